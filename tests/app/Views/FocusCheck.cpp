#include "FocusCheck.h"

#include "PaintedText.h"
#include "ViewAudit.h"
#include "ViewCheck.h"
#include "WaitUntil.h"

#include "Widgets/Screenshot.h"
#include "Widgets/Theme.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QScrollArea>
#include <QStyleHints>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>
#include <optional>

namespace obrel::test {

namespace {

// Room around a control for a ring drawn just outside it.
constexpr int margin = 5;
// A change a reader sees: this many pixels, each clearly different.
constexpr int visiblePixels = 12;
constexpr int visibleChannelStep = 40;
// A ring at full strength moves some channel of the pixels it covers by
// about half the range; one drawn faded (through a dimmed control) does not.
constexpr int strongChannelStep = 120;
// A ring that crosses a text's glyph box by this many pixels runs into it.
constexpr int textCrossingPixels = 8;

QRect areaOf(QWidget *window, QWidget *control)
{
    const QRect area(control->mapTo(window, QPoint(0, 0)), control->size());
    return area.adjusted(-margin, -margin, margin, margin).intersected(window->rect());
}

// The band along the inside of `area` where a ring around it lies.
QList<QRect> edgesOf(const QRect &area)
{
    const int band = 2 * margin;
    return {QRect(area.left(), area.top(), area.width(), band),
            QRect(area.left(), area.bottom() - band + 1, area.width(), band),
            QRect(area.left(), area.top(), band, area.height()),
            QRect(area.right() - band + 1, area.top(), band, area.height())};
}

struct Change {
    int pixels = 0;  // clearly different
    int strong = 0;  // of those, changed by a ring drawn at full strength
};

// The largest step of one colour channel between two pixels.
inline int channelStep(QRgb p, QRgb q)
{
    const int red = std::abs(int((p >> 16) & 0xff) - int((q >> 16) & 0xff));
    const int green = std::abs(int((p >> 8) & 0xff) - int((q >> 8) & 0xff));
    const int blue = std::abs(int(p & 0xff) - int(q & 0xff));
    return red > green ? (red > blue ? red : blue) : (green > blue ? green : blue);
}

// A reading as 32-bit pixels; one already so is shared, not copied.
QImage asArgb(const QImage &image)
{
    return image.format() == QImage::Format_ARGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
}

// Pixels that differ between two readings of one area of one size, outside
// the `skip` rectangles. Rows drawn alike are passed over whole.
Change changedPixels(const QImage &a, const QImage &b, const QList<QRect> &skip)
{
    const QImage first = asArgb(a);
    const QImage second = asArgb(b);
    Change change;
    const int width = first.width();
    std::vector<char> skipped(size_t(std::max(width, 0)));
    for (int y = 0; y < first.height(); ++y) {
        const auto *p = reinterpret_cast<const QRgb *>(first.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(second.constScanLine(y));
        if (std::memcmp(p, q, size_t(width) * sizeof(QRgb)) == 0) {
            continue;
        }
        std::fill(skipped.begin(), skipped.end(), 0);
        for (const QRect &r : skip) {
            if (y >= r.top() && y <= r.bottom()) {
                const int from = std::max(r.left(), 0);
                const int to = std::min(r.right(), width - 1);
                if (from <= to) {
                    std::fill(skipped.begin() + from, skipped.begin() + to + 1, 1);
                }
            }
        }
        for (int x = 0; x < width; ++x) {
            if (skipped[size_t(x)] || p[x] == q[x]) {
                continue;
            }
            const int step = channelStep(p[x], q[x]);
            if (step >= visibleChannelStep) {
                ++change.pixels;
                if (step >= strongChannelStep) {
                    ++change.strong;
                }
            }
        }
    }
    return change;
}

// The text caret of a focused editor, in `window`'s coordinates, widened by
// its antialiasing; empty for a control without one.
QRect caretRect(QWidget *window, QWidget *control)
{
    QWidget *editor = nullptr;
    if (qobject_cast<QLineEdit *>(control) || qobject_cast<QPlainTextEdit *>(control)
        || qobject_cast<QTextEdit *>(control)) {
        editor = control;
    } else if (auto *combo = qobject_cast<QComboBox *>(control); combo && combo->lineEdit()) {
        editor = combo->lineEdit();
    } else if (qobject_cast<QAbstractSpinBox *>(control)) {
        editor = control->findChild<QLineEdit *>();
    }
    if (!editor || !editor->testAttribute(Qt::WA_InputMethodEnabled)) {
        return {};
    }
    const QRect caret = editor->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    if (!caret.isValid() && caret.height() <= 0) {
        return {};
    }
    QRect shown(editor->mapTo(window, caret.topLeft()), QSize(std::max(1, caret.width()), caret.height()));
    // A multi-line editor gives it in its page's coordinates, inside its frame.
    return shown.adjusted(-2, -1, 2, 1) | shown.translated(editor->contentsRect().topLeft()).adjusted(-2, -1, 2, 1);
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

// Focus rings laid over controls that are showing now.
int ringsShown(QWidget *window)
{
    int shown = 0;
    for (QWidget *ring : window->findChildren<QWidget *>(QStringLiteral("focusRing"))) {
        if (ring->isVisible()) {
            ++shown;
        }
    }
    return shown;
}

// Whether a ring is laid around `control` from outside it (by its parent):
// then the control itself draws no focus of its own.
bool ringAround(QWidget *control)
{
    QWidget *parent = control->parentWidget();
    if (!parent) {
        return false;
    }
    for (QWidget *ring : parent->findChildren<QWidget *>(QStringLiteral("focusRing"), Qt::FindDirectChildrenOnly)) {
        const QRect around = ring->geometry();
        const int outset = control->geometry().left() - around.left();
        if (outset > 0 && around == control->geometry().adjusted(-outset, -outset, outset, outset)) {
            return true;
        }
    }
    return false;
}

// The default button of `window` that is showing, if any.
QPushButton *shownDefault(QWidget *window)
{
    for (QPushButton *button : window->findChildren<QPushButton *>()) {
        if (button->window() == window && button->isDefault() && button->isVisible() && button->isEnabled()) {
            return button;
        }
    }
    return nullptr;
}

// A button a keyboard user could take for the one Return presses: its window
// has a default button and `control` is another, plain one.
QPushButton *besideDefault(QWidget *window, QWidget *control)
{
    auto *button = qobject_cast<QPushButton *>(control);
    if (!button || button->isDefault() || button->isFlat() || !shownDefault(window)) {
        return nullptr;
    }
    return button;
}

// `button`'s area of `window` drawn as it would be were it the default one;
// the window's own default buttons are made default again after.
QImage grabAsDefault(QWidget *window, QPushButton *button)
{
    QList<QPushButton *> defaults;
    for (QPushButton *other : window->findChildren<QPushButton *>()) {
        if (other->window() == window && other->isDefault()) {
            defaults.append(other);
        }
    }
    button->setDefault(true);
    const QImage drawn = asArgb(window->grab(areaOf(window, button)).toImage());
    button->setDefault(false);
    for (QPushButton *other : defaults) {
        other->setDefault(true);
    }
    return drawn;
}

// The ring laid over `control`, if one is showing.
QWidget *shownRingOf(QWidget *window, QWidget *control)
{
    for (QWidget *ring : window->findChildren<QWidget *>(QStringLiteral("focusRing"))) {
        if (!ring->isVisible()) {
            continue;
        }
        QWidget *parent = ring->parentWidget();
        if (parent == control || (parent && parent == control->parentWidget() && ring->geometry().contains(control->geometry()))) {
            return ring;
        }
    }
    return nullptr;
}

// The widget around `control` whose edge cuts the ring drawn for it: a ring
// laid over it, or one the style draws just inside its edge. A control larger
// than the area around it (a long text in a scroll area) is let be.
QWidget *ringCutBy(QWidget *window, QWidget *control)
{
    QWidget *ring = shownRingOf(window, control);
    QWidget *drawn = ring ? ring : control;
    QRect r = drawn->geometry();
    for (QWidget *outer = drawn->parentWidget(); outer; outer = outer->parentWidget()) {
        if (r.width() <= outer->width() && r.height() <= outer->height() && !outer->rect().contains(r)) {
            return outer;
        }
        if (outer == window || outer->isWindow()) {
            break;
        }
        r.translate(outer->pos());
    }
    return nullptr;
}

// Where `control` paints its own text, in `area`'s coordinates (a list's rows
// are its content, not its text).
QList<QRect> ownTextIn(QWidget *window, QWidget *control, const QRect &area)
{
    QList<QRect> texts;
    // A list's rows and a scroll area's content are not its own text; an
    // editor's page is.
    if (qobject_cast<QAbstractScrollArea *>(control) && !qobject_cast<QPlainTextEdit *>(control)
        && !qobject_cast<QTextEdit *>(control)) {
        return texts;
    }
    const QPoint offset = control->mapTo(window, QPoint(0, 0)) - area.topLeft();
    for (const PaintedText &painted : readPaintedTexts(control)) {
        if (painted.widget && (painted.widget == control || control->isAncestorOf(painted.widget))) {
            texts.append(painted.rect.toAlignedRect().translated(offset).adjusted(-1, 0, 1, 0));
        }
    }
    return texts;
}

// The line of text a control edits, if it is one or holds one.
QLineEdit *editorOf(QWidget *control)
{
    if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        return edit;
    }
    if (qobject_cast<QComboBox *>(control) || qobject_cast<QAbstractSpinBox *>(control)) {
        return control->findChild<QLineEdit *>();
    }
    return nullptr;
}

// Pixels that differ between two readings inside `within`, less `skip`.
int changedInside(const QImage &a, const QImage &b, const QList<QRect> &within, const QList<QRect> &skip)
{
    // The change of the whole, less that of the whole outside `within`.
    const int all = changedPixels(a, b, skip).pixels;
    QList<QRect> skipWithin = skip;
    skipWithin.append(within);
    return all - changedPixels(a, b, skipWithin).pixels;
}

// A scroll area whose content holds Tab stops of its own: the area itself is
// then no stop (the eye does not see it as a control).
QWidget *stopInside(QWidget *control)
{
    auto *scroll = qobject_cast<QScrollArea *>(control);
    if (!scroll || !scroll->widget()) {
        return nullptr;
    }
    for (QWidget *inner : scroll->widget()->findChildren<QWidget *>()) {
        if ((inner->focusPolicy() & Qt::TabFocus) && inner->isVisibleTo(scroll) && inner->isEnabled()
            && !inner->focusProxy()) {
            return inner;
        }
    }
    return nullptr;
}

// Where `control` ends, in `window`: for content scrolled in an area that
// does not hold `beside`, where the area ends (scrolling moves the content,
// not its place in the window).
int bottomInLayout(QWidget *window, QWidget *control, QWidget *beside)
{
    QWidget *placed = control;
    for (QWidget *outer = control->parentWidget(); outer && outer != window; outer = outer->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(outer); scroll && !scroll->isAncestorOf(beside)) {
            placed = scroll;
        }
    }
    return placed->mapTo(window, QPoint(0, placed->height())).y();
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

// A table moving between its cells with Tab; the walk goes on from it as
// Ctrl+Tab would. A text editor that keeps Tab is no such control: it writes
// a tab into the user's text, and a keyboard user is caught in it.
bool keepsTab(QWidget *control)
{
    if (auto *view = qobject_cast<QAbstractItemView *>(control)) {
        return view->tabKeyNavigation();
    }
    return false;
}

// The text a multi-line editor holds, to see that Tab wrote nothing into it.
std::optional<QString> editedText(QWidget *control)
{
    if (auto *edit = qobject_cast<QPlainTextEdit *>(control)) {
        return edit->toPlainText();
    }
    if (auto *edit = qobject_cast<QTextEdit *>(control)) {
        return edit->toPlainText();
    }
    return std::nullopt;
}

// The lengths of the runs of clearly changed pixels along a line one pixel
// thick, outside the `skip` rectangles.
QList<int> changedRuns(const QImage &a, const QImage &b, const QRect &line, const QList<QRect> &skip)
{
    const QImage first = asArgb(a);
    const QImage second = asArgb(b);
    QList<int> runs;
    int run = 0;
    const QRect inside = line.intersected(first.rect());
    const bool across = inside.height() == 1;
    const int length = across ? inside.width() : inside.height();
    for (int i = 0; i <= length; ++i) {
        bool changed = false;
        if (i < length) {
            const QPoint at = across ? QPoint(inside.left() + i, inside.top()) : QPoint(inside.left(), inside.top() + i);
            const bool skipped = std::any_of(skip.begin(), skip.end(), [at](const QRect &r) { return r.contains(at); });
            changed = !skipped && channelStep(first.pixel(at), second.pixel(at)) >= visibleChannelStep;
        }
        if (changed) {
            ++run;
        } else if (run > 0) {
            runs.append(run);
            run = 0;
        }
    }
    return runs;
}

// The side of a list's view where the ring drawn inside it (on its current
// row) is cut off: the ring's two lines run on into that edge, each crossing
// its outermost line of pixels in a short run, no side of the ring runs
// along it and the lines stop there (a ring around the whole list goes on
// past its view's edge). Empty when none is; a ring laid over the list from
// outside is not read here.
QString rowRingCutSide(QWidget *window, QWidget *control, const QRect &area, const QImage &focused,
                       const QImage &unfocused, const QList<QRect> &skip)
{
    auto *view = qobject_cast<QAbstractItemView *>(control);
    if (!view || shownRingOf(window, control)) {
        return {};
    }
    // A ring's line is a pixel or two wide, three with its antialiasing.
    constexpr int lineWidth = 4;
    const QRect shown = QRect(view->viewport()->mapTo(window, QPoint(0, 0)), view->viewport()->size())
                            .translated(-area.topLeft());
    struct Side {
        const char *name;
        QRect line;     // the view's outermost pixels on that side
        QPoint outward; // one pixel beyond them
    };
    const Side sides[] = {
        {"left", QRect(shown.left(), shown.top(), 1, shown.height()), QPoint(-1, 0)},
        {"right", QRect(shown.right(), shown.top(), 1, shown.height()), QPoint(1, 0)},
        {"top", QRect(shown.left(), shown.top(), shown.width(), 1), QPoint(0, -1)},
        {"bottom", QRect(shown.left(), shown.bottom(), shown.width(), 1), QPoint(0, 1)},
    };
    for (const auto &[side, line, outward] : sides) {
        const QList<int> runs = changedRuns(focused, unfocused, line, skip);
        const auto crossings = std::count_if(runs.begin(), runs.end(), [](int run) { return run <= lineWidth; });
        const bool along = std::any_of(runs.begin(), runs.end(), [](int run) { return run > 2 * lineWidth; });
        const QList<int> beyond = changedRuns(focused, unfocused, line.translated(outward), skip);
        if (crossings >= 2 && !along && beyond.size() < crossings) {
            return QString::fromLatin1(side);
        }
    }
    return {};
}

// Where `widget` lies in `window`, as on screen.
QRect rectIn(QWidget *window, QWidget *widget)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

// Every ring showing lies around the control that holds the focus, on screen:
// a ring left behind in another parent (a control moved into a toolbar) is
// drawn where the control was, around nothing.
void checkRingsAround(QWidget *window, QWidget *control, const QString &where, const QString &name)
{
    const QRect shown = rectIn(window, control);
    const auto apart = [](const QRect &around, const QRect &inside) {
        if (!around.contains(inside)) {
            return std::numeric_limits<int>::max();
        }
        return std::max({inside.left() - around.left(), inside.top() - around.top(), around.right() - inside.right(),
                         around.bottom() - inside.bottom()});
    };
    for (QWidget *ring : window->findChildren<QWidget *>(QStringLiteral("focusRing"))) {
        if (!ring->isVisible() || ring->window() != window) {
            continue;
        }
        const QRect around = rectIn(window, ring);
        // The ring of the control or of the compound control it edits for.
        int off = apart(around, shown);
        for (QWidget *outer = control->parentWidget(); outer && outer != window && off > margin + 3;
             outer = outer->parentWidget()) {
            if (outer->focusProxy()) {
                off = std::min(off, apart(around, rectIn(window, outer)));
            }
        }
        if (off > margin + 3) {
            ADD_FAILURE() << where.toStdString() << ": a focus ring is drawn at " << around.x() << "," << around.y()
                          << " " << around.width() << "x" << around.height() << " while " << name.toStdString()
                          << " lies at " << shown.x() << "," << shown.y() << " " << shown.width() << "x"
                          << shown.height();
        }
    }
}

void moveFocusOn(QWidget *control)
{
    for (QWidget *next = control->nextInFocusChain(); next && next != control; next = next->nextInFocusChain()) {
        if (next->window() == control->window() && (next->focusPolicy() & Qt::TabFocus) && next->isVisible()
            && next->isEnabled() && !next->focusProxy()) {
            next->setFocus(Qt::TabFocusReason);
            break;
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
    waitUntil([window] { return QApplication::activeWindow() == window; });
    const bool trace = qEnvironmentVariableIsSet("OBREL_FOCUS_TRACE");
    // The main window is walked at its minimum and default sizes (a ring
    // whole at one may be cut at the other), the default last; any other
    // window at the size it has.
    const QSize givenSize = window->size();
    const bool mainWindow = qobject_cast<QMainWindow *>(window) != nullptr;
    struct Reading {
        QSize size;
        const char *scheme;
    };
    QList<Reading> readings;
    for (const QSize size : mainWindow ? QList<QSize>{minimumWindowSize, defaultWindowSize} : QList<QSize>{givenSize}) {
        readings.append({size, "light"});
        readings.append({size, "dark"});
    }
    for (const Reading &reading : std::as_const(readings)) {
        const char *scheme = reading.scheme;
        window->resize(reading.size);
        theme.apply(QString::fromLatin1(scheme), fontSize);
        settle();
        const QString sizeTag = mainWindow ? QStringLiteral("%1x%2").arg(reading.size.width()).arg(reading.size.height())
                                           : QString();
        const QString where = QStringLiteral("%1 / %2 / %3%4")
                                  .arg(view, state, sizeTag.isEmpty() ? QString() : sizeTag + QStringLiteral(" / "),
                                       QLatin1String(scheme));
        // The stops as Tab reaches them, read at the last size.
        if (qstrcmp(scheme, "light") == 0) {
            order.clear();
        }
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
            // Kept as drawn for the screenshot; read as 32-bit pixels.
            const QImage shot = window->grab(area).toImage();
            const QImage withFocus = asArgb(shot);
            const QRect caret = caretRect(window, current).translated(-area.topLeft());
            const bool outerRing = ringAround(current);
            const QImage ownFocused = outerRing ? asArgb(current->grab().toImage()) : QImage();
            // Focused, a plain button must not look like the default button
            // (focused too): which one Space presses is told apart by that.
            QPointer<QPushButton> plain = besideDefault(window, current);
            const QImage defaultFocused = plain ? grabAsDefault(window, plain) : QImage();
            if (plain && changedPixels(withFocus, defaultFocused, {}).pixels < visiblePixels) {
                ADD_FAILURE() << where.toStdString() << ": focused, " << name.toStdString()
                              << " looks like the default button, as "
                              << describeWidget(shownDefault(window)).toStdString() << " is";
            }
            checkRingsAround(window, current, where, name);
            const int rings = ringsShown(window);
            if (rings > 1) {
                ADD_FAILURE() << where.toStdString() << ": " << rings << " focus rings drawn for " << name.toStdString();
            }
            if (QWidget *edge = ringCutBy(window, current)) {
                ADD_FAILURE() << where.toStdString() << ": the focus ring of " << name.toStdString()
                              << " is cut by the edge of " << describeWidget(edge).toStdString();
            }
            if (QWidget *inner = stopInside(current)) {
                ADD_FAILURE() << where.toStdString() << ": " << name.toStdString()
                              << " is a Tab stop of its own around stops such as "
                              << describeWidget(inner).toStdString();
            }
            const QList<QRect> ownText = ownTextIn(window, current, area);
            // Tab selects a field's text; read without the selection, which
            // goes with the focus too, to see the ring alone over the text.
            QImage plainFocused = withFocus;
            if (auto *edit = editorOf(current); edit && edit->hasSelectedText()) {
                edit->deselect();
                settle();
                plainFocused = asArgb(window->grab(area).toImage());
            }
            const bool list = qobject_cast<QAbstractItemView *>(current) != nullptr;
            const QString file = QStringLiteral("%1-%2-%3%4-%5")
                                     .arg(view, state, sizeTag.isEmpty() ? QString() : sizeTag + u'-',
                                          QLatin1String(scheme))
                                     .arg(stop, 2, 10, QLatin1Char('0'))
                                     .replace(u' ', u'-')
                                     .toLower();
            const QString folder = QStringLiteral(OBREL_SCREENSHOT_DIR "/focus");
            QDir().mkpath(folder);
            shot.save(folder + u'/' + file + QStringLiteral(".png"), "PNG");
            // Moving on takes the focus away; the control is read again where
            // it now lies, less where the next stop (now focused) lies.
            const std::optional<QString> textBefore = editedText(current);
            pressTab();
            QPointer<QWidget> next = QApplication::focusWidget();
            if (textBefore && current && editedText(current) != textBefore) {
                ADD_FAILURE() << where.toStdString() << ": Tab writes into the text of " << name.toStdString();
            }
            // A date's fields take Tab one after another before it leaves.
            for (int more = 0; next == current && qobject_cast<QAbstractSpinBox *>(current) && more < 6; ++more) {
                pressTab();
                next = QApplication::focusWidget();
            }
            if (next == current && keepsTab(current)) {
                moveFocusOn(current);
                next = QApplication::focusWidget();
            }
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
                if (outerRing) {
                    const QRect ownCaret = caretRect(current, current);
                    const Change own = changedPixels(ownFocused, current->grab().toImage(), {ownCaret});
                    if (own.pixels > 0) {
                        ADD_FAILURE() << where.toStdString() << ": " << name.toStdString()
                                      << " draws a focus of its own inside the ring around it (" << own.pixels
                                      << " pixels)";
                    }
                }
                const QRect after = areaOf(window, current);
                const QImage without = asArgb(window->grab(after).toImage());
                if (without.size() != withFocus.size()) {
                    ADD_FAILURE() << where.toStdString() << ": the focus changes the size of " << name.toStdString()
                                  << " (" << withFocus.width() << "x" << withFocus.height() << " focused, "
                                  << without.width() << "x" << without.height() << " after)";
                } else {
                    QList<QRect> skip;
                    if (next && next->isAncestorOf(current)) {
                        // Moved on to the area around it: only that area's
                        // ring, along its edges, is the next stop's.
                        skip.append(edgesOf(areaOf(window, next).translated(-after.topLeft())));
                    } else if (next) {
                        skip.append(areaOf(window, next).translated(-after.topLeft()));
                    }
                    const Change bare = changedPixels(withFocus, without, skip);
                    skip.append(caret);
                    const Change changed = changedPixels(withFocus, without, skip);
                    // The ring stays clear of the text it goes around.
                    if (const int crossing = changedInside(plainFocused, without, ownText, skip);
                        crossing >= textCrossingPixels) {
                        ADD_FAILURE() << where.toStdString() << ": the focus ring of " << name.toStdString()
                                      << " crosses its text (" << crossing << " pixels)";
                    }
                    // A list shows its focus once: around itself or on its
                    // current row, not both.
                    if (list) {
                        // A ring around the list runs along all four edges;
                        // a row's ring reaches three at most.
                        const QList<QRect> edges = edgesOf(after.translated(-after.topLeft()));
                        int ringedEdges = 0;
                        for (const QRect &edge : edges) {
                            ringedEdges += changedInside(withFocus, without, {edge}, skip) >= visiblePixels ? 1 : 0;
                        }
                        const int atEdge = changedInside(withFocus, without, edges, skip);
                        const int within = changed.pixels - atEdge;
                        if (ringedEdges == 4 && within >= visiblePixels) {
                            ADD_FAILURE() << where.toStdString() << ": " << name.toStdString()
                                          << " draws two focus rings, around the list (" << atEdge
                                          << " pixels) and inside it (" << within << " pixels)";
                        }
                        if (const QString side = rowRingCutSide(window, current, after, withFocus, without, skip);
                            !side.isEmpty()) {
                            ADD_FAILURE() << where.toStdString() << ": the focus ring of " << name.toStdString()
                                          << " runs past the " << side.toStdString()
                                          << " edge of its view, open there";
                        }
                    }
                    if (changed.pixels < visiblePixels) {
                        ADD_FAILURE() << where.toStdString() << ": focus shows nothing"
                                      << (bare.pixels >= visiblePixels ? " but a caret" : "") << ": "
                                      << name.toStdString() << " (" << changed.pixels << " pixels change)";
                    } else if (changed.strong < visiblePixels) {
                        ADD_FAILURE() << where.toStdString() << ": focus too faint: " << name.toStdString() << " ("
                                      << changed.strong << " of " << changed.pixels
                                      << " changed pixels change at full strength)";
                    }
                    // And the default button shows its focus as every button does.
                    if (plain) {
                        const QImage defaultUnfocused = grabAsDefault(window, plain);
                        if (defaultUnfocused.size() == defaultFocused.size()
                            && changedPixels(defaultFocused, defaultUnfocused, skip).pixels < visiblePixels) {
                            ADD_FAILURE() << where.toStdString() << ": as the default button, "
                                          << name.toStdString() << " looks the same focused and unfocused";
                        }
                    }
                }
                if (next) {
                    bringIntoView(next);
                }
            }
            current = next;
        }
        // In a sheet, its content comes before its buttons: nothing Tab
        // reaches after a button lies above it.
        if (qobject_cast<QDialog *>(window)) {
            for (qsizetype i = 0; i < visited.size(); ++i) {
                auto *button = qobject_cast<QPushButton *>(visited[i].data());
                if (!button || !button->isVisible()) {
                    continue;
                }
                const int top = button->mapTo(window, QPoint(0, 0)).y();
                for (qsizetype j = i + 1; j < visited.size(); ++j) {
                    QWidget *later = visited[j];
                    if (later && later->isVisible() && !qobject_cast<QPushButton *>(later)
                        && bottomInLayout(window, later, button) <= top) {
                        ADD_FAILURE() << where.toStdString() << ": " << describeWidget(later).toStdString()
                                      << " comes after " << describeWidget(button).toStdString()
                                      << " in the Tab order but lies above it";
                        break;
                    }
                }
            }
        }
    }
    window->resize(givenSize);
    theme.apply(QStringLiteral("light"), fontSize);
    QApplication::setCursorFlashTime(flashTime);
    settle();
    return order;
}

bool reaches(const QStringList &stops, const QWidget *control)
{
    return control && stops.contains(describeWidget(control));
}

bool keyboardRingShown(QWidget *window)
{
    const auto drawn = [window](bool byKeys) {
        window->setAttribute(Qt::WA_KeyboardFocusChange, byKeys);
        window->update();
        for (QWidget *child : window->findChildren<QWidget *>()) {
            child->update();
        }
        settle();
        return window->grab().toImage();
    };
    const bool marked = window->testAttribute(Qt::WA_KeyboardFocusChange);
    const QImage shown = drawn(marked);
    const QImage plain = drawn(false);
    drawn(marked);
    return shown != plain;
}

} // namespace obrel::test
