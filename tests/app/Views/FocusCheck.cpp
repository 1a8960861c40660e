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

// Pixels that differ clearly between two readings of one area, outside `skip`.
int changedPixels(const QImage &a, const QImage &b, const QRect &skip)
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
            if (skip.contains(x, y)) {
                continue;
            }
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

QStringList checkFocusVisible(QWidget *window, const QString &view, const QString &state)
{
    QStringList order;
    if (!window) {
        ADD_FAILURE() << view.toStdString() << " / " << state.toStdString() << ": no window";
        return order;
    }
    Theme &theme = Theme::shared();
    const qreal fontSize = theme.baseFontSize();
    // A caret that blinks would make the reading depend on the moment.
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    // The keys go to the application's active window: this one (offscreen,
    // nothing activates a window by itself).
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }))
        << view.toStdString() << ": the window never became active";
    const bool trace = qEnvironmentVariableIsSet("OBREL_FOCUS_TRACE");
    for (const char *scheme : {"light", "dark"}) {
        theme.apply(QString::fromLatin1(scheme), fontSize);
        settle();
        const QString where = QStringLiteral("%1 / %2 / %3").arg(view, state, QLatin1String(scheme));
        // From the window itself, the first Tab lands on the first stop.
        window->setFocus(Qt::OtherFocusReason);
        settle();
        pressTab();
        QList<QPointer<QWidget>> visited;
        QPointer<QWidget> current = QApplication::focusWidget();
        for (int stop = 0; stop < 150; ++stop) {
            if (!current || current->window() != window || visited.contains(current)) {
                break;
            }
            visited.append(current);
            const QString name = describeWidget(current);
            if (trace) {
                qInfo().noquote() << where << stop << name;
            }
            if (qstrcmp(scheme, "light") == 0) {
                order.append(name);
            }
            const QRect area = areaOf(window, current);
            const QImage withFocus = window->grab(area).toImage();
            const QString file = QStringLiteral("%1-%2")
                                     .arg(where.section(u'/', 0).trimmed() + u'-' + state + u'-' + QLatin1String(scheme))
                                     .arg(stop, 2, 10, QLatin1Char('0'))
                                     .replace(u' ', u'-')
                                     .toLower();
            const QString folder = QStringLiteral(OBREL_SCREENSHOT_DIR "/focus");
            QDir().mkpath(folder);
            withFocus.save(folder + u'/' + file + QStringLiteral(".png"));
            // Moving on takes the focus away; the same area is read again,
            // less where the next stop (now focused) lies.
            pressTab();
            QPointer<QWidget> next = QApplication::focusWidget();
            if (next == current) {
                ADD_FAILURE() << where.toStdString() << ": Tab does not leave " << name.toStdString();
                break;
            }
            if (current && current->isVisible()) {
                QRect skip;
                if (next && next->window() == window) {
                    skip = areaOf(window, next).translated(-area.topLeft());
                }
                const int changed = changedPixels(withFocus, window->grab(area).toImage(), skip);
                if (changed < visiblePixels) {
                    ADD_FAILURE() << where.toStdString() << ": focus shows nothing: " << name.toStdString() << " ("
                                  << changed << " pixels change)";
                }
            }
            current = next;
        }
    }
    theme.apply(QStringLiteral("light"), fontSize);
    QApplication::setCursorFlashTime(flashTime);
    settle();
    return order;
}

} // namespace obrel::test
