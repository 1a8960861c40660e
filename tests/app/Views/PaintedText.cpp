/*
 * Renders a window into a paint device that draws nothing but keeps each text run with its box,
 * reachable region and colour, then judges those records for text that is cut, hidden or not the
 * value its field holds. An event filter notes whose paint event is running, so the engine can tie
 * a run to its widget. The audits that take only a window make a recording and pass it to their
 * overload, so one recording can also serve several audits. Boxes and regions are in the window's
 * coordinates, which is what lets them be compared with widget rectangles. The sheet check needs
 * no recording: it compares the frames of two windows.
 */
#include "PaintedText.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QTextItem>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace obrel::test {

namespace {

// Glyph boxes are whole font heights; a pixel or two of them past a clip is
// the line's leading, not a letter.
constexpr qreal horizontalSlack = 1;
constexpr qreal verticalSlack = 3;

// Draws nothing; keeps every text with where it went and what it could reach.
class RecordingEngine : public QPaintEngine {
public:
    // Claims every feature so that QPainter hands text over as text; emulating a missing one could
    // turn it into a path or image, which is not recorded.
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    // State is not tracked here: drawTextItem asks the painter for its transform, clip, pen and
    // opacity when a text arrives.
    void updateState(const QPaintEngineState &) override {}
    // Shapes and images are dropped, so a fill painted over a text leaves that text's record as it
    // was.
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath &) override {}
    void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override {}
    Type type() const override { return QPaintEngine::User; }

    // `p` lies on the baseline, so the box starts one ascent above it: at y 20 with ascent 12 and
    // descent 4 it spans 8 to 24. Blank runs are not recorded.
    void drawTextItem(const QPointF &p, const QTextItem &item) override
    {
        const QString text = item.text();
        if (text.trimmed().isEmpty() || !painter()) {
            return;
        }
        // The device transform includes the offset of the widget within the window being rendered,
        // so the mapped box lands in window coordinates.
        const QTransform transform = painter()->deviceTransform();
        const QRectF logical(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        // The system clip is the part of the device the widget may paint on, already in device
        // coordinates. An empty one means no limit was set, so the whole device counts as
        // reachable.
        QRegion visible = systemClip();
        if (visible.isEmpty()) {
            visible = QRegion(m_bounds);
        }
        // The painter's own clip is in logical coordinates and must be mapped before it can be
        // intersected with the system clip.
        if (painter()->hasClipping()) {
            visible &= transform.map(painter()->clipRegion());
        }
        // A pen of alpha 1.0 under opacity 0.5 is kept with alpha 0.5, so a reader of the record
        // needs no painter state.
        QColor color = painter()->pen().color();
        color.setAlphaF(color.alphaF() * painter()->opacity());
        texts.append({current, text, item.font(), transform.mapRect(logical), visible, color});
    }

    QRect m_bounds;
    // Set by PaintWatcher before each paint event and left standing until the next one; a
    // QPointer, so a record goes null if its widget is destroyed.
    QPointer<QWidget> current;
    QList<PaintedText> texts;
};

// Stands in for the window's surface: it reports the window's size and DPI so that fonts get the
// pixel sizes they have on screen.
class RecordingDevice : public QPaintDevice {
public:
    RecordingDevice(QSize size, int dpiX, int dpiY) : m_size(size), m_dpiX(dpiX), m_dpiY(dpiY)
    {
        m_engine.m_bounds = QRect(QPoint(0, 0), size);
    }
    // The engine must be mutable though this method is const; the cast holds as long as the device
    // itself is not declared const.
    QPaintEngine *paintEngine() const override { return const_cast<RecordingEngine *>(&m_engine); }
    RecordingEngine &engine() { return m_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        // Pixels over DPI gives inches, times 25.4 gives millimetres: 960 px at 96 DPI is 254 mm.
        case PdmWidthMM: return int(m_size.width() * 25.4 / m_dpiX);
        case PdmHeightMM: return int(m_size.height() * 25.4 / m_dpiY);
        case PdmNumColors: return INT_MAX;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmPhysicalDpiX: return m_dpiX;
        case PdmDpiY:
        case PdmPhysicalDpiY: return m_dpiY;
        case PdmDevicePixelRatio: return 1;
        // The same ratio in fixed point, where the scale itself stands for 1; it must agree with
        // the plain ratio above.
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize m_size;
    int m_dpiX;
    int m_dpiY;
    RecordingEngine m_engine;
};

// Notes which widget's paint event is running.
class PaintWatcher : public QObject {
public:
    // A filter on the application sees an event before its receiver does, so `current` is right by
    // the time the widget starts to draw.
    explicit PaintWatcher(RecordingEngine &engine) : m_engine(engine) { qApp->installEventFilter(this); }
    ~PaintWatcher() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            m_engine.current = static_cast<QWidget *>(watched);
        }
        // The event must go on to the widget: returning true would swallow it and nothing would be
        // painted or recorded.
        return false;
    }

private:
    RecordingEngine &m_engine;
};

// The widget's full rectangle in window coordinates, not trimmed by the ancestors that may hide
// part of it.
QRectF shownRect(const QWidget *widget, const QWidget *window)
{
    return QRectF(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()));
}

// Typed text scrolls inside its field by design.
bool scrollsItsOwnText(const QWidget *widget)
{
    // Ancestors are searched because the painter is often an inner widget: a text edit's text is
    // drawn by its viewport, a spin box's by its line edit. The search ends with the window
    // itself.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (qobject_cast<const QLineEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w)
            || qobject_cast<const QTextEdit *>(w) || qobject_cast<const QPlainTextEdit *>(w)) {
            return true;
        }
        if (w->isWindow()) {
            break;
        }
    }
    return false;
}

// The scroll area whose viewport `widget` is, if any.
const QAbstractScrollArea *scrollAreaOfViewport(const QWidget *widget)
{
    // A scroll area's other children, such as its scroll bars, have the same parent, so the
    // viewport is compared as well.
    auto *area = qobject_cast<const QAbstractScrollArea *>(widget->parentWidget());
    return area && area->viewport() == widget ? area : nullptr;
}

enum class Edge { left, right, top, bottom };

QString edgeName(Edge edge)
{
    switch (edge) {
    case Edge::left: return QStringLiteral("left");
    case Edge::right: return QStringLiteral("right");
    case Edge::top: return QStringLiteral("top");
    case Edge::bottom: return QStringLiteral("bottom");
    }
    return {};
}

qreal edgeOf(const QRectF &rect, Edge edge)
{
    switch (edge) {
    case Edge::left: return rect.left();
    case Edge::right: return rect.right();
    case Edge::top: return rect.top();
    case Edge::bottom: return rect.bottom();
    }
    return 0;
}

// Whether a cut along `edge` at `position` is the edge of a scroll area the
// reader scrolls to see the rest: down in any view, sideways in a list or a
// table (with its header) but not across a whole view.
bool scrollsIntoView(const QWidget *painter, const QWidget *window, Edge edge, qreal position)
{
    // Climbs from the painter to the first viewport whose edge lies within 2 px of the cut, and
    // that one alone decides. With a right edge at 300, a cut at 299 belongs to it; a cut at 280
    // was made by something else, so the climb goes on.
    for (const QWidget *w = painter; w && w != window; w = w->parentWidget()) {
        const QAbstractScrollArea *area = scrollAreaOfViewport(w);
        if (!area) {
            continue;
        }
        if (std::abs(edgeOf(shownRect(w, window), edge) - position) > 2) {
            continue;
        }
        const bool vertical = edge == Edge::top || edge == Edge::bottom;
        if (vertical) {
            return area->verticalScrollBar()->maximum() > 0;
        }
        // A header moves with its table, so the table's scroll bar is asked rather than the
        // header's own.
        const QAbstractScrollArea *scrolled = area;
        if (qobject_cast<const QHeaderView *>(area)) {
            if (auto *table = qobject_cast<const QAbstractScrollArea *>(area->parentWidget())) {
                scrolled = table;
            }
        }
        return qobject_cast<const QAbstractItemView *>(scrolled) && scrolled->horizontalScrollBar()->maximum() > 0;
    }
    return false;
}

// The viewport of a whole view (not a list or table) that scrolls sideways
// and has `glyphs` beside it, at a height it shows.
const QWidget *sidewaysViewport(const QWidget *painter, const QWidget *window, const QRectF &glyphs)
{
    // Lists, tables and views with no sideways range are passed over; the first view left decides,
    // even when the glyphs are not beside it.
    for (const QWidget *w = painter; w && w != window; w = w->parentWidget()) {
        const QAbstractScrollArea *area = scrollAreaOfViewport(w);
        if (!area || qobject_cast<const QAbstractItemView *>(area) || area->horizontalScrollBar()->maximum() == 0) {
            continue;
        }
        const QRectF shown = shownRect(w, window);
        // Level means the heights overlap: glyphs at 10 to 26 are level with a viewport at 0 to
        // 200, those at 210 to 226 are merely scrolled away down.
        const bool level = glyphs.top() < shown.bottom() && glyphs.bottom() > shown.top();
        const bool beside = glyphs.left() >= shown.right() || glyphs.right() <= shown.left();
        return level && beside ? w : nullptr;
    }
    return nullptr;
}

QString describeText(const PaintedText &painted)
{
    // Line breaks and repeated blanks are folded first. A text of 41 characters becomes 37 and
    // three dots, 40 in all.
    QString text = painted.text.simplified();
    if (text.size() > 40) {
        text = text.left(37) + QStringLiteral("...");
    }
    // Both arguments go in one call, so a "%2" inside the painted text is not taken for a
    // placeholder.
    return QStringLiteral("painted \"%1\" by %2").arg(text, painted.widget ? describeWidget(painted.widget) : QStringLiteral("?"));
}

} // namespace

// The window must have its final size and layout before this is called, since the recording shows
// it as it is at that moment.
QList<PaintedText> readPaintedTexts(QWidget *window)
{
    RecordingDevice device(window->size(), window->logicalDpiX(), window->logicalDpiY());
    {
        // The watcher has to live through the whole render, or the records would name no widget;
        // the block removes the filter as soon as painting ends.
        PaintWatcher watcher(device.engine());
        window->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    return device.engine().texts;
}

QList<ViewFinding> auditPaintedTexts(QWidget *window)
{
    return auditPaintedTexts(window, readPaintedTexts(window));
}

QList<ViewFinding> auditPaintedTexts(QWidget *window, const QList<PaintedText> &texts)
{
    QList<ViewFinding> findings;
    for (const PaintedText &painted : texts) {
        // Without a widget there is no ancestor chain to judge by. Fields that scroll their own
        // text are left to auditShownValues and auditHeldValues.
        if (!painted.widget || scrollsItsOwnText(painted.widget)) {
            continue;
        }
        const QRectF glyphs = painted.rect;
        const QRectF seen = QRectF(painted.visible.boundingRect()) & glyphs;
        if (seen.isEmpty()) {
            // Scrolled away down or covered whole: nothing to misread. Beside
            // a whole view that scrolls sideways, it is missed.
            if (const QWidget *viewport = sidewaysViewport(painted.widget, window, glyphs)) {
                findings.append({ViewFinding::Kind::cutText, describeText(painted),
                                 QStringLiteral("out of sight beside %1, which scrolls sideways")
                                     .arg(describeWidget(viewport->parentWidget()))});
            }
            continue;
        }
        // The region's rectangles cover whole pixels: [left, right + 1).
        const QRectF reach = QRectF(painted.visible.boundingRect()).adjusted(0, 0, 1, 1) & glyphs;
        // `cut` is how much of the box is lost at the edge, `slack` how much may be, and `at`
        // where the loss falls, for scrollsIntoView to match with a viewport's edge.
        const struct {
            Edge edge;
            qreal cut;
            qreal slack;
            qreal at;
        } cuts[] = {
            {Edge::left, reach.left() - glyphs.left(), horizontalSlack, reach.left()},
            {Edge::right, glyphs.right() - reach.right(), horizontalSlack, reach.right() - 1},
            {Edge::top, reach.top() - glyphs.top(), verticalSlack, reach.top()},
            {Edge::bottom, glyphs.bottom() - reach.bottom(), verticalSlack, reach.bottom() - 1},
        };
        for (const auto &cut : cuts) {
            // A loss equal to the slack still passes: 3 px at the top is let go, 4 px is not. An
            // edge excused by scrolling does not excuse the others.
            if (cut.cut <= cut.slack || scrollsIntoView(painted.widget, window, cut.edge, cut.at)) {
                continue;
            }
            findings.append({ViewFinding::Kind::cutText, describeText(painted),
                             QStringLiteral("%1 px of its %2×%3 px cut at its %4 edge")
                                 .arg(std::lround(cut.cut))
                                 .arg(std::lround(glyphs.width()))
                                 .arg(std::lround(glyphs.height()))
                                 .arg(edgeName(cut.edge))});
            // One finding a text is enough: the first edge at fault, in the order left, right,
            // top, bottom, is the one named.
            break;
        }
    }
    return findings;
}

QList<ViewFinding> auditShownValues(QWidget *window)
{
    return auditShownValues(window, readPaintedTexts(window));
}

QList<ViewFinding> auditShownValues(QWidget *window, const QList<PaintedText> &texts)
{
    QList<ViewFinding> findings;
    for (QLineEdit *field : window->findChildren<QLineEdit *>()) {
        // Child windows are found too but are not in this recording. A focused field may be
        // scrolled to its cursor, and an empty one may be painting its placeholder, so neither is
        // judged.
        if (!field->isVisible() || field->window() != window || field->hasFocus() || field->displayText().isEmpty()) {
            continue;
        }
        QRectF glyphs;
        QRect reach;
        for (const PaintedText &painted : texts) {
            if (painted.widget == field) {
                // A field may paint its value in several runs; their united box stands for the
                // whole value.
                glyphs |= painted.rect;
                reach = painted.visible.boundingRect();
            }
        }
        if (glyphs.isEmpty()) {
            continue;
        }
        // The region's rectangles cover whole pixels: [left, right + 1).
        const QRectF shown = QRectF(reach).adjusted(0, 0, 1, 1);
        const qreal left = shown.left() - glyphs.left();
        const qreal right = glyphs.right() - shown.right();
        // Either side alone is enough for a finding. A negative figure is spare room and is told
        // as 0: left -4 and right 12 read as 0 px and 12 px.
        if (left > horizontalSlack || right > horizontalSlack) {
            findings.append({ViewFinding::Kind::valueCut, describeWidget(field),
                             QStringLiteral("holds \"%1\" but shows only part of it: %2 px cut at its left, %3 px "
                                            "at its right")
                                 .arg(field->displayText())
                                 .arg(std::lround(std::max<qreal>(0, left)))
                                 .arg(std::lround(std::max<qreal>(0, right)))});
        }
    }
    return findings;
}

QList<ViewFinding> auditHeldValues(QWidget *window, const QList<HeldValue> &held)
{
    return auditHeldValues(window, held, readPaintedTexts(window));
}

QList<ViewFinding> auditHeldValues(QWidget *window, const QList<HeldValue> &held, const QList<PaintedText> &texts)
{
    QList<ViewFinding> findings;
    for (const HeldValue &value : held) {
        // A field that was destroyed is reported as well, with an empty name, since a held value
        // that cannot be seen is a failure and not a case to skip.
        if (!value.field || !value.field->isVisible()) {
            findings.append({ViewFinding::Kind::valueNotHeld, value.field ? describeWidget(value.field) : QString(),
                             QStringLiteral("holds \"%1\" but is not shown").arg(value.text)});
            continue;
        }
        // The runs the field painted, left to right, and what of them shows.
        const QRect own = value.area ? value.area() : QRect();
        // Moves the area into window coordinates, where the records are: a field at 10,40 with an
        // area at 0,28 gives 10,68. A missing or invalid area leaves this null, and then the whole
        // field is read.
        const QRect area = own.isValid() ? QRect(value.field->mapTo(window, own.topLeft()), own.size()) : QRect();
        QList<PaintedText> runs;
        for (const PaintedText &painted : texts) {
            // Descendants count because a table's cells are painted by its viewport. A run belongs
            // to the area that holds its centre, so a text slightly wider than its cell is still
            // read there.
            if ((painted.widget == value.field || value.field->isAncestorOf(painted.widget))
                && (area.isNull() || area.contains(painted.rect.center().toPoint()))) {
                runs.append(painted);
            }
        }
        // Runs may be painted in any order; sorting by left edge restores the reading order of a
        // single line, so "12" at x 30 and "$" at x 20 join as "$12".
        std::sort(runs.begin(), runs.end(),
                  [](const PaintedText &a, const PaintedText &b) { return a.rect.left() < b.rect.left(); });
        QString shown;
        qreal cut = 0;
        for (const PaintedText &run : std::as_const(runs)) {
            shown += run.text;
            // The region's rectangles cover whole pixels: [left, right + 1).
            const QRectF reach = QRectF(run.visible.boundingRect()).adjusted(0, 0, 1, 1);
            // Keeps the worst overhang of any run at either side; starting from 0, runs with room
            // to spare do not count.
            cut = std::max({cut, reach.left() - run.rect.left(), run.rect.right() - reach.right()});
        }
        // Only the painted side is trimmed, so `text` must be given without outer blanks or it can
        // never match. An elided value fails here too, and a wrong text is told in place of a cut.
        if (shown.trimmed() != value.text) {
            findings.append({ViewFinding::Kind::valueNotHeld, describeWidget(value.field),
                             QStringLiteral("reads \"%1\" while it holds \"%2\"").arg(shown.trimmed(), value.text)});
        } else if (cut > horizontalSlack && !qobject_cast<QLineEdit *>(value.field)) {
            // (A line field's cut is read by auditShownValues.)
            findings.append({ViewFinding::Kind::valueCut, describeWidget(value.field),
                             QStringLiteral("holds \"%1\" but %2 px of it are cut").arg(value.text).arg(std::lround(cut))});
        }
    }
    return findings;
}

QList<ViewFinding> auditSheetPlacement(QWidget *mainWindow, QWidget *sheet)
{
    // Anything but a dialog that is a window of its own gives no finding, as does a missing window
    // or sheet.
    if (!mainWindow || !sheet || sheet == mainWindow || !sheet->isWindow() || !qobject_cast<QDialog *>(sheet)) {
        return {};
    }
    // Frame geometry takes in the title bar and borders and, for top-level windows, is in screen
    // coordinates, so the two can be compared directly.
    const QRect window = mainWindow->frameGeometry();
    const QRect frame = sheet->frameGeometry();
    if (window.contains(frame)) {
        return {};
    }
    // A sheet taller than its window can only hang from the window's top.
    const QRect client = mainWindow->geometry();
    // The exception is narrow: the sheet must be taller than the client area, start exactly at its
    // top and stay within the window's sides.
    if (frame.height() > client.height() && frame.top() == client.top() && frame.left() >= window.left()
        && frame.right() <= window.right()) {
        return {};
    }
    // The side that sticks out furthest gives the figure: 20 px past the left and 5 px past the
    // bottom is told as 20. Sides that are inside give zero or less.
    const int past = std::max({window.left() - frame.left(), frame.right() - window.right(), window.top() - frame.top(),
                               frame.bottom() - window.bottom()});
    return {{ViewFinding::Kind::pastParent, describeWidget(sheet),
             QStringLiteral("sheet %1,%2 %3×%4 hangs %5 px out of its window %6,%7 %8×%9")
                 .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()).arg(past)
                 .arg(window.x()).arg(window.y()).arg(window.width()).arg(window.height())}};
}

} // namespace obrel::test
