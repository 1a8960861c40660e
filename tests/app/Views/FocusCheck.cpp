#include "FocusCheck.h"

#include "ViewAudit.h"

#include "Widgets/Screenshot.h"
#include "Widgets/Theme.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QStyleHints>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace obrel::test {

namespace {

// Room around a control for a ring drawn just outside it.
constexpr int margin = 5;
// A change a reader sees: this many pixels, each clearly different.
constexpr int visiblePixels = 12;
constexpr int visibleChannelStep = 40;

QRect areaOf(QWidget *window, QWidget *control)
{
    const QRect area(control->mapTo(window, QPoint(0, 0)), control->size());
    return area.adjusted(-margin, -margin, margin, margin).intersected(window->rect());
}

int changedPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size()) {
        return a.width() * a.height();
    }
    const QImage first = a.convertToFormat(QImage::Format_ARGB32);
    const QImage second = b.convertToFormat(QImage::Format_ARGB32);
    int changed = 0;
    for (int y = 0; y < first.height(); ++y) {
        const auto *p = reinterpret_cast<const QRgb *>(first.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(second.constScanLine(y));
        for (int x = 0; x < first.width(); ++x) {
            const int step = std::max({std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                                       std::abs(qBlue(p[x]) - qBlue(q[x]))});
            if (step >= visibleChannelStep) {
                ++changed;
            }
        }
    }
    return changed;
}

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
    }
}

void pressTab()
{
    QWidget *target = QApplication::focusWidget();
    if (!target) {
        target = QApplication::activeWindow();
    }
    if (target) {
        QTest::keyClick(target, Qt::Key_Tab);
    }
    settle();
}

} // namespace

QList<QPointer<QWidget>> checkFocusVisible(QWidget *window, const QString &view, const QString &state)
{
    QList<QPointer<QWidget>> order;
    if (!window) {
        ADD_FAILURE() << view.toStdString() << " / " << state.toStdString() << ": no window";
        return order;
    }
    Theme &theme = Theme::shared();
    const qreal fontSize = theme.baseFontSize();
    // A caret that blinks would make the reading depend on the moment.
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window)) << view.toStdString();
    for (const char *scheme : {"light", "dark"}) {
        theme.apply(QString::fromLatin1(scheme), fontSize);
        settle();
        // From the window itself, the first Tab lands on the first stop.
        window->setFocus(Qt::OtherFocusReason);
        settle();
        QList<QPointer<QWidget>> visited;
        for (int stop = 0; stop < 120; ++stop) {
            pressTab();
            QPointer<QWidget> focused = QApplication::focusWidget();
            qDebug() << "stop" << stop << focused << (focused ? focused->window() : nullptr);
            if (!focused || focused->window() != window || visited.contains(focused)) {
                break;
            }
            visited.append(focused);
            const QString name = describeWidget(focused);
            if (qstrcmp(scheme, "light") == 0) {
                order.append(focused);
            }
            const QRect area = areaOf(window, focused);
            const QImage withFocus = window->grab(area).toImage();
            const QString file = QStringLiteral("%1-%2-%3-%4")
                                     .arg(view, state, QLatin1String(scheme))
                                     .arg(stop, 2, 10, QLatin1Char('0'))
                                     .replace(u' ', u'-')
                                     .toLower();
            const QString folder = QStringLiteral(OBREL_SCREENSHOT_DIR "/focus");
            QDir().mkpath(folder);
            withFocus.save(folder + u'/' + file + QStringLiteral(".png"));
            // Moving on takes the focus away; the same area is read again.
            pressTab();
            if (!focused || !focused->isVisible()) {
                break;
            }
            if (QApplication::focusWidget() == focused) {
                ADD_FAILURE() << QStringLiteral("%1 / %2 / %3").arg(view, state, QLatin1String(scheme)).toStdString()
                              << ": Tab does not leave " << name.toStdString();
                break;
            }
            const QImage without = window->grab(area).toImage();
            const int changed = changedPixels(withFocus, without);
            if (changed < visiblePixels) {
                ADD_FAILURE() << QStringLiteral("%1 / %2 / %3").arg(view, state, QLatin1String(scheme)).toStdString()
                              << ": focus shows nothing: " << name.toStdString() << " (" << changed
                              << " pixels change)";
            }
            // Back to the stop just left's successor: the next round presses
            // Tab from the one before it.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Backtab);
            settle();
        }
    }
    theme.apply(QStringLiteral("light"), fontSize);
    QApplication::setCursorFlashTime(flashTime);
    settle();
    return order;
}

} // namespace obrel::test
