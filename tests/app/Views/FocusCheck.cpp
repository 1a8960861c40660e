#include "FocusCheck.h"

#include "ViewAudit.h"

#include "Widgets/Screenshot.h"
#include "Widgets/Theme.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QScrollArea>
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

// Every scroll area around `control` shows it whole (as far as it fits).
bool shownWhole(QWidget *control)
{
    const QRect own = control->rect();
    for (QWidget *outer = control->parentWidget(); outer; outer = outer->parentWidget()) {
        const QRect seen(outer->mapFromGlobal(control->mapToGlobal(QPoint(0, 0))), own.size());
        const QRect inside = seen.intersected(outer->rect());
        if (inside.width() < std::min(seen.width(), outer->width())
            || inside.height() < std::min(seen.height(), outer->height())) {
            return false;
        }
        if (outer->isWindow()) {
            break;
        }
    }
    return true;
}

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
    }
}

// Scrolls every scroll area around `control` so that it shows.
void bringIntoView(QWidget *control)
{
    for (QWidget *outer = control->parentWidget(); outer && !outer->isWindow(); outer = outer->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(outer); scroll && scroll->widget()
            && scroll->widget()->isAncestorOf(control)) {
            scroll->ensureWidgetVisible(control, margin, margin);
        }
    }
    settle();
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
            const QString file = QStringLiteral("%1-%2-%3-%4")
                                     .arg(view, state, QLatin1String(scheme))
                                     .arg(stop, 2, 10, QLatin1Char('0'))
                                     .replace(u' ', u'-')
                                     .toLower();
            const QString folder = QStringLiteral(OBREL_SCREENSHOT_DIR "/focus");
            QDir().mkpath(folder);
            withFocus.save(folder + u'/' + file + QStringLiteral(".png"), "PNG");
            // Moving on takes the focus away; the control is read again where
            // it now lies, less where the next stop (now focused) lies.
            pressTab();
            QPointer<QWidget> next = QApplication::focusWidget();
            if (next == current) {
                ADD_FAILURE() << where.toStdString() << ": Tab does not leave " << name.toStdString();
                break;
            }
            if (next && next->window() != window) {
                ADD_FAILURE() << where.toStdString() << ": Tab from " << name.toStdString()
                              << " moves the focus out of the window, to " << describeWidget(next).toStdString()
                              << " in " << describeWidget(next->window()).toStdString();
                break;
            }
            if (next && !shownWhole(next)) {
                ADD_FAILURE() << where.toStdString() << ": the focus reaches " << describeWidget(next).toStdString()
                              << " out of view";
            }
            if (current && current->isVisible()) {
                // The next stop may have scrolled this one aside; bring it
                // back to read it whole.
                bringIntoView(current);
                const QRect after = areaOf(window, current);
                QRect skip;
                if (next) {
                    skip = areaOf(window, next).translated(-after.topLeft());
                }
                const int changed = changedPixels(withFocus, window->grab(after).toImage(), skip);
                if (changed < visiblePixels) {
                    ADD_FAILURE() << where.toStdString() << ": focus shows nothing: " << name.toStdString() << " ("
                                  << changed << " pixels change)";
                }
                if (next) {
                    bringIntoView(next);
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
