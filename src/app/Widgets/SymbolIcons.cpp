/*
 * Turns a symbol name into an icon or a pixmap by two routes. Without a tint, the name leads
 * through mappings() to the icon theme and, failing that, to a standard icon of the style. With a
 * valid tint, symbolPixmap() first asks drawnSymbol() for a shape painted here from glyphs(), and
 * recolours the theme's icon only when there is none. The tables are built once, on first use, and
 * only read afterwards. Finished pixmaps go into the application-wide QPixmapCache, so repeated
 * requests skip both lookup and painting.
 */
#include "SymbolIcons.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QStyle>
#include <QtMath>

#include <cmath>
#include <functional>
#include <optional>

namespace obrel {

namespace {

// Where one symbol leads: themeName is tried first, and fallback serves when the theme gives a
// null icon. themeName is a bare pointer, so it must point at text that outlives the table, as
// string literals do.
struct Mapping {
    const char *themeName;
    QStyle::StandardPixmap fallback;
};

// Several symbols may share a theme name: "house" and "house.fill" both lead to "go-home" and look
// the same without a tint. The table is a function static, so the returned reference and iterators
// into it stay good between calls.
const QHash<QString, Mapping> &mappings()
{
    static const QHash<QString, Mapping> table = {
        {QStringLiteral("house.fill"), {"go-home", QStyle::SP_DirHomeIcon}},
        {QStringLiteral("house"), {"go-home", QStyle::SP_DirHomeIcon}},
        {QStringLiteral("sidebar.left"), {"sidebar-collapse-left", QStyle::SP_ToolBarHorizontalExtensionButton}},
        {QStringLiteral("arrow.clockwise"), {"view-refresh", QStyle::SP_BrowserReload}},
        {QStringLiteral("arrow.counterclockwise"), {"edit-undo", QStyle::SP_ArrowBack}},
        {QStringLiteral("arrow.triangle.2.circlepath"), {"view-refresh", QStyle::SP_BrowserReload}},
        {QStringLiteral("folder"), {"folder", QStyle::SP_DirIcon}},
        {QStringLiteral("folder.fill"), {"folder", QStyle::SP_DirIcon}},
        {QStringLiteral("folder.badge.plus"), {"folder-new", QStyle::SP_FileDialogNewFolder}},
        {QStringLiteral("plus"), {"list-add", QStyle::SP_FileDialogNewFolder}},
        {QStringLiteral("plus.circle"), {"list-add", QStyle::SP_FileDialogNewFolder}},
        {QStringLiteral("plus.circle.fill"), {"list-add", QStyle::SP_FileDialogNewFolder}},
        {QStringLiteral("minus"), {"list-remove", QStyle::SP_TrashIcon}},
        {QStringLiteral("minus.circle"), {"list-remove", QStyle::SP_TrashIcon}},
        {QStringLiteral("magnifyingglass"), {"edit-find", QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("star"), {"rating-unrated", QStyle::SP_DialogYesButton}},
        {QStringLiteral("star.fill"), {"rating", QStyle::SP_DialogYesButton}},
        {QStringLiteral("star.slash"), {"rating-unrated", QStyle::SP_DialogNoButton}},
        {QStringLiteral("app"), {"application-x-executable", QStyle::SP_DesktopIcon}},
        {QStringLiteral("app.badge.checkmark"), {"checkmark", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("app.dashed"), {"application-x-executable", QStyle::SP_FileIcon}},
        {QStringLiteral("arrow.right"), {"go-next", QStyle::SP_ArrowRight}},
        {QStringLiteral("checkmark.seal"), {"checkmark", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("circle.dashed"), {"content-loading-symbolic", QStyle::SP_BrowserReload}},
        {QStringLiteral("doc.text.magnifyingglass"), {"document-preview", QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("key.slash"), {"dialog-password", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("link.badge.plus"), {"insert-link", QStyle::SP_FileLinkIcon}},
        {QStringLiteral("lock.circle"), {"object-locked", QStyle::SP_VistaShield}},
        {QStringLiteral("arrow.down.circle"), {"download", QStyle::SP_ArrowDown}},
        {QStringLiteral("chevron.up.chevron.down"), {"arrow-down", QStyle::SP_TitleBarUnshadeButton}},
        {QStringLiteral("doc.text"), {"text-x-generic", QStyle::SP_FileIcon}},
        {QStringLiteral("lock.shield"), {"security-high", QStyle::SP_VistaShield}},
        {QStringLiteral("shippingbox"), {"package-x-generic", QStyle::SP_DriveHDIcon}},
        {QStringLiteral("checkmark"), {"checkmark", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("checkmark.circle"), {"checkmark", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("checkmark.circle.fill"), {"checkmark", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("checkmark.seal.fill"), {"checkmark", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("book.closed"), {"help-contents", QStyle::SP_DialogHelpButton}},
        {QStringLiteral("questionmark.circle"), {"help-about", QStyle::SP_MessageBoxQuestion}},
        {QStringLiteral("lightbulb"), {"games-hint", QStyle::SP_MessageBoxInformation}},
        {QStringLiteral("gearshape"), {"configure", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("gearshape.fill"), {"configure", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("slider.horizontal.3"), {"settings-configure", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("apple.logo"), {"applications-development", QStyle::SP_ComputerIcon}},
        {QStringLiteral("key"), {"dialog-password", QStyle::SP_DialogOkButton}},
        {QStringLiteral("key.fill"), {"dialog-password", QStyle::SP_DialogOkButton}},
        {QStringLiteral("iphone"), {"smartphone", QStyle::SP_ComputerIcon}},
        {QStringLiteral("ipad"), {"tablet", QStyle::SP_ComputerIcon}},
        {QStringLiteral("macbook"), {"computer-laptop", QStyle::SP_ComputerIcon}},
        {QStringLiteral("visionpro"), {"view-preview", QStyle::SP_ComputerIcon}},
        {QStringLiteral("wifi.exclamationmark"), {"network-wireless-disconnected", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("trash"), {"edit-delete", QStyle::SP_TrashIcon}},
        {QStringLiteral("trash.fill"), {"edit-delete", QStyle::SP_TrashIcon}},
        {QStringLiteral("pencil"), {"document-edit", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("square.and.pencil"), {"document-edit", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("note.text"), {"view-pim-notes", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("xmark"), {"window-close", QStyle::SP_DialogCloseButton}},
        {QStringLiteral("xmark.circle.fill"), {"edit-clear", QStyle::SP_DialogCloseButton}},
        {QStringLiteral("square.and.arrow.up"), {"document-export", QStyle::SP_DialogSaveButton}},
        {QStringLiteral("square.and.arrow.down"), {"document-import", QStyle::SP_DialogOpenButton}},
        {QStringLiteral("doc.on.doc"), {"edit-copy", QStyle::SP_FileIcon}},
        {QStringLiteral("line.3.horizontal.decrease.circle"), {"view-filter", QStyle::SP_FileDialogListView}},
        {QStringLiteral("line.3.horizontal.decrease.circle.fill"), {"view-filter", QStyle::SP_FileDialogListView}},
        {QStringLiteral("arrow.up.arrow.down"), {"view-sort", QStyle::SP_ArrowUp}},
        {QStringLiteral("chevron.down"), {"go-down", QStyle::SP_ArrowDown}},
        {QStringLiteral("chevron.up"), {"go-up", QStyle::SP_ArrowUp}},
        {QStringLiteral("chevron.right"), {"go-next", QStyle::SP_ArrowRight}},
        {QStringLiteral("chevron.left"), {"go-previous", QStyle::SP_ArrowLeft}},
        {QStringLiteral("arrow.up.right"), {"go-up", QStyle::SP_ArrowUp}},
        {QStringLiteral("arrow.down.right"), {"go-down", QStyle::SP_ArrowDown}},
        {QStringLiteral("exclamationmark.triangle"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("exclamationmark.triangle.fill"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("exclamationmark.circle"), {"dialog-error", QStyle::SP_MessageBoxCritical}},
        {QStringLiteral("exclamationmark.circle.fill"), {"dialog-error", QStyle::SP_MessageBoxCritical}},
        {QStringLiteral("info.circle"), {"dialog-information", QStyle::SP_MessageBoxInformation}},
        {QStringLiteral("globe"), {"globe", QStyle::SP_DriveNetIcon}},
        {QStringLiteral("globe.americas.fill"), {"globe", QStyle::SP_DriveNetIcon}},
        {QStringLiteral("repeat.circle"), {"media-playlist-repeat", QStyle::SP_BrowserReload}},
        {QStringLiteral("app.badge"), {"application-x-executable", QStyle::SP_DesktopIcon}},
        {QStringLiteral("arrow.uturn.backward"), {"edit-undo", QStyle::SP_ArrowBack}},
        {QStringLiteral("link"), {"internet-web-browser", QStyle::SP_DriveNetIcon}},
        {QStringLiteral("sparkles"), {"tools-wizard", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("wand.and.stars"), {"tools-wizard", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("chart.line.uptrend.xyaxis"), {"office-chart-line", QStyle::SP_FileDialogInfoView}},
        {QStringLiteral("chart.bar"), {"view-statistics", QStyle::SP_FileDialogInfoView}},
        {QStringLiteral("calendar"), {"view-calendar", QStyle::SP_FileDialogInfoView}},
        {QStringLiteral("clock"), {"chronometer", QStyle::SP_FileDialogInfoView}},
        {QStringLiteral("tag"), {"tag", QStyle::SP_FileIcon}},
        {QStringLiteral("flag"), {"flag", QStyle::SP_FileIcon}},
        {QStringLiteral("ellipsis"), {"overflow-menu", QStyle::SP_ToolBarHorizontalExtensionButton}},
        {QStringLiteral("ellipsis.circle"), {"overflow-menu", QStyle::SP_ToolBarHorizontalExtensionButton}},
        {QStringLiteral("list.bullet"), {"view-list-details", QStyle::SP_FileDialogListView}},
        {QStringLiteral("play.fill"), {"media-playback-start", QStyle::SP_MediaPlay}},
        {QStringLiteral("character.bubble"), {"preferences-desktop-locale", QStyle::SP_FileDialogInfoView}},
        {QStringLiteral("dollarsign.circle"), {"wallet-open", QStyle::SP_FileDialogInfoView}},
        {QStringLiteral("eye"), {"view-visible", QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("eye.slash"), {"view-hidden", QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("lock"), {"object-locked", QStyle::SP_DialogOkButton}},
        {QStringLiteral("lock.fill"), {"object-locked", QStyle::SP_DialogOkButton}},
        {QStringLiteral("network"), {"network-connect", QStyle::SP_DriveNetIcon}},
        {QStringLiteral("person.crop.circle"), {"user-identity", QStyle::SP_DirHomeIcon}},
        {QStringLiteral("text.magnifyingglass"), {"edit-find", QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("square.grid.2x2"), {"view-grid", QStyle::SP_FileDialogListView}},
    };
    return table;
}

// Symbols drawn here when one colour is asked for: the theme's icons for
// them are full-colour badges whose outline alone is a plain square or disc.
// Each draws in a 24 × 24 box.
using Glyph = std::function<void(QPainter &)>;

// Erases what `draw` covers instead of painting it: Clear mode takes the alpha away, so the
// pixmap's transparent ground shows through. Only the composition mode is put back afterwards; a
// pen or brush that `draw` sets stays set for whatever is painted next.
void knockOut(QPainter &painter, const std::function<void()> &draw)
{
    const QPainter::CompositionMode mode = painter.compositionMode();
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    draw();
    painter.setCompositionMode(mode);
}

QPen strokePen(qreal width)
{
    QPen pen(Qt::black, width);
    // Round caps reach half the pen's width past each end, which counts when a stroke is placed
    // near an edge: a line ending at 13.8 with a 2.4 pen ends at 15.
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// `a` starts the short arm, `b` is the corner at the bottom and `c` ends the long arm. It works
// inside knockOut() too, where the same stroke cuts the tick out of a filled shape. Pen and brush
// stay changed on return.
void drawCheck(QPainter &painter, const QPointF &a, const QPointF &b, const QPointF &c, qreal width)
{
    painter.setPen(strokePen(width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF{a, b, c});
}

// The scalloped badge of the seal symbols.
QPainterPath sealPath()
{
    QPolygonF points;
    const int count = 24;
    for (int i = 0; i < count; ++i) {
        // Steps of 15 degrees, turned back by a quarter so that the first point lies at the top: i
        // = 0 gives (12, 1.2).
        const qreal angle = 2 * M_PI * i / count - M_PI / 2;
        // Even points lie outside and odd ones inside, so 24 points give 12 tips. The count must
        // stay even, or two outer points would meet where the path closes. The tips end at 22.8,
        // which leaves room in the box for half of the outline's 1.7 pen.
        const qreal radius = i % 2 == 0 ? 10.8 : 9.0;
        points << QPointF(12 + radius * std::cos(angle), 12 + radius * std::sin(angle));
    }
    QPainterPath path;
    path.addPolygon(points);
    path.closeSubpath();
    return path;
}

// Used by the plain, the filled and the slashed key alike. It leaves no pen and a black brush
// behind, so a caller that strokes something afterwards has to set its own pen.
void drawKey(QPainter &painter)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    QPainterPath key;
    key.addEllipse(QPointF(7.5, 12), 5.5, 5.5);
    key.addRect(QRectF(11, 10.6, 11, 2.8));
    key.addRect(QRectF(16.5, 12, 2.4, 4.8));
    key.addRect(QRectF(19.8, 12, 2.2, 3.6));
    painter.drawPath(key.simplified());
    // The hole relies on the brush set above: without one the ellipse would cover nothing and
    // erase nothing. Its centre lies at 6.4, left of the bow's 7.5, away from the shaft.
    knockOut(painter, [&] { painter.drawEllipse(QPointF(6.4, 12), 1.9, 1.9); });
}

// Two chain links across the box, centred on `centre`.
void drawLink(QPainter &painter, const QPointF &centre, qreal scale)
{
    // Saved because translate, scale and rotate would otherwise carry over: the plus of
    // "link.badge.plus" is drawn after this in plain box coordinates.
    painter.save();
    // The painter's scale also multiplies the pen, so the width is divided by it first: at 0.8 the
    // pen is 2.75, which comes out as 2.2 again, the same as the plus beside it.
    painter.setPen(strokePen(2.2 / scale));
    painter.setBrush(Qt::NoBrush);
    painter.translate(centre);
    painter.scale(scale, scale);
    // Applied to the points before the scale and the move, so the links turn about their own
    // middle. They span -9.5 to 1 and -1 to 9.5 and overlap by 2 units there; the turn lifts the
    // right end.
    painter.rotate(-45);
    painter.drawRoundedRect(QRectF(-9.5, -3.4, 10.5, 6.8), 3.4, 3.4);
    painter.drawRoundedRect(QRectF(-1, -3.4, 10.5, 6.8), 3.4, 3.4);
    painter.restore();
}

// A cog of eight teeth; the outline keeps its hub open, the filled one
// knocks the hub out.
void drawGear(QPainter &painter, bool filled)
{
    QPainterPath outline;
    const int teeth = 8;
    // Tooth and gap take turns, 16 arcs of 22.5 degrees each drawn as a straight edge. The first
    // tooth runs from -11.25 to 11.25 degrees at radius 10.8, the gap after it from 11.25 to 33.75
    // at 8.2.
    for (int i = 0; i < teeth * 2; ++i) {
        const qreal from = 2 * M_PI * i / (teeth * 2) - M_PI / (teeth * 2);
        const qreal to = 2 * M_PI * (i + 1) / (teeth * 2) - M_PI / (teeth * 2);
        const qreal radius = i % 2 == 0 ? 10.8 : 8.2;
        const QPointF start(12 + radius * std::cos(from), 12 + radius * std::sin(from));
        const QPointF end(12 + radius * std::cos(to), 12 + radius * std::sin(to));
        if (i == 0) {
            outline.moveTo(start);
        } else {
            // Each arc starts at the angle where the last one ended but at the other radius, so
            // this line is the tooth's flank.
            outline.lineTo(start);
        }
        outline.lineTo(end);
    }
    // Draws the one flank the loop leaves open, from the last gap's end at radius 8.2 up to the
    // first tooth at 10.8.
    outline.closeSubpath();
    if (filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawPath(outline);
        knockOut(painter, [&] { painter.drawEllipse(QPointF(12, 12), 3.6, 3.6); });
        return;
    }
    painter.setPen(strokePen(1.7));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    painter.drawEllipse(QPointF(12, 12), 3.4, 3.4);
}

// Shapes by symbol name, looked up only when a tint is asked for. A glyph may leave pen, brush and
// transform changed, because drawnSymbol() gives each one a fresh painter. Apart from the numbered
// rings, each name here is also in mappings(), which serves it when no tint is given.
const QHash<QString, Glyph> &glyphs()
{
    static const QHash<QString, Glyph> table = {
        {QStringLiteral("checkmark"),
         [](QPainter &p) { drawCheck(p, {5, 12.5}, {10, 17.5}, {19.5, 6.5}, 2.6); }},
        {QStringLiteral("checkmark.circle.fill"),
         [](QPainter &p) {
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::black);
             p.drawEllipse(QPointF(12, 12), 10.5, 10.5);
             // The tick is a hole, not a second colour: whatever lies behind the pixmap shows
             // through it, so the symbol works in a single tint on different grounds.
             knockOut(p, [&] { drawCheck(p, {7.2, 12.4}, {10.6, 15.8}, {16.8, 8.6}, 2.4); });
         }},
        {QStringLiteral("checkmark.seal.fill"),
         [](QPainter &p) {
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::black);
             p.drawPath(sealPath());
             knockOut(p, [&] { drawCheck(p, {7.6, 12.3}, {10.7, 15.4}, {16.4, 9}, 2.2); });
         }},
        {QStringLiteral("checkmark.seal"),
         [](QPainter &p) {
             p.setPen(strokePen(1.7));
             p.setBrush(Qt::NoBrush);
             p.drawPath(sealPath());
             drawCheck(p, {7.8, 12.3}, {10.8, 15.3}, {16.2, 9.2}, 1.9);
         }},
        {QStringLiteral("exclamationmark.triangle.fill"),
         [](QPainter &p) {
             QPainterPath triangle;
             triangle.moveTo(12, 2.5);
             triangle.lineTo(22.5, 20.5);
             triangle.lineTo(1.5, 20.5);
             triangle.closeSubpath();
             // Stroked as well as filled: the pen's round joins soften the three corners and widen
             // the triangle by 1 unit on each side.
             p.setPen(strokePen(2));
             p.setBrush(Qt::black);
             p.drawPath(triangle);
             knockOut(p, [&] {
                 p.setPen(strokePen(2.4));
                 p.drawLine(QPointF(12, 8.8), QPointF(12, 13.8));
                 // Without this the 2.4 pen would also run round the dot and widen its radius from
                 // 1.4 to 2.6, closing the gap of 0.8 between it and the bar above.
                 p.setPen(Qt::NoPen);
                 p.setBrush(Qt::black);
                 p.drawEllipse(QPointF(12, 17.2), 1.4, 1.4);
             });
         }},
        {QStringLiteral("key.fill"), [](QPainter &p) { drawKey(p); }},
        {QStringLiteral("key"), [](QPainter &p) { drawKey(p); }},
        {QStringLiteral("key.slash"),
         [](QPainter &p) {
             drawKey(p);
             // In one colour a slash drawn straight over the key would merge with it. A 5 wide
             // band is cleared first and a 2 wide line laid in its middle, which leaves a gap of
             // 1.5 on either side. The order matters: cleared later, the band would take the slash
             // with it.
             knockOut(p, [&] {
                 p.setPen(strokePen(5));
                 p.drawLine(QPointF(3, 3), QPointF(21, 21));
             });
             p.setPen(strokePen(2));
             p.drawLine(QPointF(3, 3), QPointF(21, 21));
         }},
        {QStringLiteral("link"), [](QPainter &p) { drawLink(p, QPointF(12, 12), 1.0); }},
        {QStringLiteral("link.badge.plus"),
         [](QPainter &p) {
             drawLink(p, QPointF(10, 10), 0.8);
             p.setPen(strokePen(2.2));
             p.drawLine(QPointF(19, 14.5), QPointF(19, 22.5));
             p.drawLine(QPointF(15, 18.5), QPointF(23, 18.5));
         }},
        {QStringLiteral("apple.logo"),
         [](QPainter &p) {
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::black);
             QPainterPath body;
             body.addEllipse(QRectF(3, 7, 10.5, 15));
             body.addEllipse(QRectF(10.5, 7, 10.5, 15));
             p.drawPath(body.simplified());
             // The circle spans from 18.8 to past the body's right edge at 21, so only a shallow
             // bite is taken from that side.
             knockOut(p, [&] { p.drawEllipse(QPointF(22.6, 13.5), 3.8, 3.8); });
             // The transform is changed without a save, so this ellipse has to be the last thing
             // drawn; drawnSymbol() resets the transform afterwards.
             p.translate(14.5, 4);
             p.rotate(-40);
             p.drawEllipse(QRectF(-3.4, -1.6, 6.8, 3.2));
         }},
        {QStringLiteral("plus.circle.fill"),
         [](QPainter &p) {
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::black);
             p.drawEllipse(QPointF(12, 12), 10.5, 10.5);
             knockOut(p, [&] {
                 p.setPen(strokePen(2.4));
                 p.drawLine(QPointF(12, 6.8), QPointF(12, 17.2));
                 p.drawLine(QPointF(6.8, 12), QPointF(17.2, 12));
             });
         }},
        // The placeholder of an app icon: an empty rounded square, nothing
        // that reads as a warning.
        {QStringLiteral("app"),
         [](QPainter &p) {
             p.setPen(strokePen(1.8));
             p.setBrush(Qt::NoBrush);
             p.drawRoundedRect(QRectF(3, 3, 18, 18), 5, 5);
         }},
        {QStringLiteral("app.badge.checkmark"),
         [](QPainter &p) {
             p.setPen(strokePen(1.8));
             p.setBrush(Qt::NoBrush);
             p.drawRoundedRect(QRectF(2, 4, 16, 16), 4.5, 4.5);
             // Clears a disc of radius 6.8 from the square's outline before the badge of 5.4 is
             // painted on the same centre, which leaves a clear ring of 1.4 between the two.
             knockOut(p, [&] {
                 p.setPen(Qt::NoPen);
                 p.setBrush(Qt::black);
                 p.drawEllipse(QPointF(17.5, 6.5), 6.8, 6.8);
             });
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::black);
             p.drawEllipse(QPointF(17.5, 6.5), 5.4, 5.4);
             // Must follow the badge's fill, since it cuts the tick out of that disc.
             knockOut(p, [&] { drawCheck(p, {14.8, 6.7}, {16.8, 8.7}, {20.3, 4.6}, 1.7); });
         }},
        {QStringLiteral("gearshape"), [](QPainter &p) { drawGear(p, false); }},
        {QStringLiteral("gearshape.fill"), [](QPainter &p) { drawGear(p, true); }},
        // Three sliders, each a rule with its knob at another place.
        {QStringLiteral("slider.horizontal.3"),
         [](QPainter &p) {
             for (const QPointF &slider : {QPointF(15.5, 6), QPointF(8, 12), QPointF(13, 18)}) {
                 const qreal knob = slider.x();
                 const qreal y = slider.y();
                 p.setPen(strokePen(1.8));
                 p.setBrush(Qt::NoBrush);
                 p.drawLine(QPointF(3, y), QPointF(21, y));
                 // Removes the rule under the knob, so that it doesn't run through the open ring.
                 // The ring drawn next has radius 2.4 and a 1.6 pen and reaches 3.2, just inside
                 // the 3.4 cleared here.
                 knockOut(p, [&] {
                     p.setPen(Qt::NoPen);
                     p.setBrush(Qt::black);
                     p.drawEllipse(QPointF(knob, y), 3.4, 3.4);
                 });
                 p.setPen(strokePen(1.6));
                 p.setBrush(Qt::NoBrush);
                 p.drawEllipse(QPointF(knob, y), 2.4, 2.4);
             }
         }},
        {QStringLiteral("circle.dashed"),
         [](QPainter &p) {
             QPen pen = strokePen(2);
             // Caps are added to each dash: round ones would lengthen it by 1 unit at both ends
             // and shrink the gaps from 3.6 to 1.6.
             pen.setCapStyle(Qt::FlatCap);
             // Qt measures dashes in pen widths: at width 2 this is 4.4 drawn and 3.6 left open.
             // One turn of the ring is about 56.5 units, so roughly seven dashes fit.
             pen.setDashPattern({2.2, 1.8});
             p.setPen(pen);
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QPointF(12, 12), 9, 9);
         }},
    };
    // Built by copying the finished table and adding the rings in a loop, so it has to come after
    // `table`. Callers see this extended copy.
    static const QHash<QString, Glyph> withNumbers = [] {
        QHash<QString, Glyph> all = table;
        // "1.circle" … "9.circle": the digit in an outlined ring.
        for (int n = 1; n <= 9; ++n) {
            // `n` is captured by value, because the function is stored and runs long after the
            // loop has ended.
            all.insert(QStringLiteral("%1.circle").arg(n), [n](QPainter &p) {
                p.setPen(strokePen(1.9));
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(QPointF(12, 12), 9.8, 9.8);
                QFont font;
                font.setPixelSize(13);
                font.setBold(true);
                QPainterPath digit;
                // The text's origin is its baseline, not its corner, so it is laid out at (0, 0)
                // first and its outline measured. Moving that box's centre to (12, 12) centres the
                // visible digit whatever the font's side bearings are.
                digit.addText(0, 0, font, QString::number(n));
                const QRectF box = digit.boundingRect();
                p.setPen(Qt::NoPen);
                p.setBrush(Qt::black);
                p.drawPath(digit.translated(QPointF(12, 12) - box.center()));
            });
        }
        return all;
    }();
    return withNumbers;
}

// Paints a glyph at the wanted size in `tint`, or returns nullopt for a name without one so that
// the caller can turn to the icon theme. `tint` must be valid; symbolPixmap() checks that first.
std::optional<QPixmap> drawnSymbol(const QString &symbolName, int pixelSize, const QColor &tint)
{
    const auto found = glyphs().constFind(symbolName);
    if (found == glyphs().constEnd()) {
        return std::nullopt;
    }
    // Without an application object there is no ratio to ask for, so one device pixel per unit is
    // assumed.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // The pixmap is allocated in device pixels while the painting below counts in logical ones: 12
    // at a ratio of 2 gives 24 × 24 pixels, still shown 12 wide.
    QPixmap pixmap(QSize(pixelSize, pixelSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined, and the recolouring below takes its shape from the
    // alpha, so the ground has to start fully transparent.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Maps the 24 unit box onto the requested size: at 12 each unit becomes half a logical pixel,
    // so a pen of 2 is drawn 1 wide.
    painter.scale(pixelSize / 24.0, pixelSize / 24.0);
    (*found)(painter);
    // Drops the box scale, and whatever a glyph left in the transform, so that the rectangle below
    // is measured in logical pixels and covers the whole pixmap.
    painter.resetTransform();
    // SourceIn paints the tint only as far as something is already there, multiplied by its alpha.
    // Smoothed edges stay smooth, erased parts stay empty, and a see-through tint gives a
    // see-through symbol.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, pixelSize, pixelSize), tint);
    // Ends the painting before the pixmap is handed over; the painter would otherwise still be
    // active on it while the return value is made.
    painter.end();
    return pixmap;
}

} // namespace

// Looks in mappings() alone, so a name such as "1.circle", which exists only as a glyph, gives an
// empty string too.
QString themeIconName(const QString &symbolName)
{
    const auto found = mappings().constFind(symbolName);
    return found == mappings().constEnd() ? QString() : QString::fromLatin1(found->themeName);
}

// Follows a fixed order: the mapped theme icon, then the mapped standard icon, or an empty icon
// when there is no style. The shapes in glyphs() play no part here.
QIcon symbolIcon(const QString &symbolName)
{
    const auto found = mappings().constFind(symbolName);
    if (found != mappings().constEnd()) {
        const QIcon themed = QIcon::fromTheme(QString::fromLatin1(found->themeName));
        if (!themed.isNull()) {
            return themed;
        }
        if (QApplication::style()) {
            return QApplication::style()->standardIcon(found->fallback);
        }
        return {};
    }
    // An unmapped name may itself be a theme icon's name, so it is tried as it stands. If that
    // fails, the style's file icon takes its place, so an unknown symbol still shows something.
    const QIcon themed = QIcon::fromTheme(symbolName);
    if (!themed.isNull() || !QApplication::style()) {
        return themed;
    }
    return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
}

// Gives a square pixmap request one of three results: the cached copy, a glyph drawn in the tint,
// or the theme's icon, recoloured if a tint is given. An invalid colour, the default, means the
// icon keeps its own colours.
QPixmap symbolPixmap(const QString &symbolName, int pixelSize, const QColor &tint)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // Painted cells ask for the same few symbols on every repaint; the icon
    // theme would decode and scale its image file each time.
    const QString key = QStringLiteral("obrel-symbol:%1:%2:%3:%4")
                            .arg(symbolName)
                            .arg(pixelSize)
                            .arg(tint.isValid() ? tint.rgba() : 0u)
                            .arg(ratio);
    // The key joins name, size, tint and ratio, such as "obrel-symbol:plus:16:0:1" for an untinted
    // 16 pixel plus at ratio 1. The ratio has to be in it, or a screen of another density could
    // get a pixmap with the wrong number of pixels.
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        return cached;
    }
    // Glyphs have no colours of their own, so they serve only tinted requests. A name without a
    // glyph falls through to the theme's icon below.
    if (tint.isValid()) {
        if (std::optional<QPixmap> drawn = drawnSymbol(symbolName, pixelSize, tint)) {
            QPixmapCache::insert(key, *drawn);
            return *drawn;
        }
    }
    QPixmap pixmap = symbolIcon(symbolName).pixmap(QSize(pixelSize, pixelSize), ratio);
    // Without a tint the icon is finished. A null pixmap leaves here too, as there is nothing to
    // recolour and a painter can't be opened on a pixmap of no size.
    if (!tint.isValid() || pixmap.isNull()) {
        QPixmapCache::insert(key, pixmap);
        return pixmap;
    }
    // Monochrome rendering: keep the shape, paint it in one colour.
    QPixmap tinted(pixmap.size());
    // Size and ratio come from the pixmap received, not from the request, since an icon may hand
    // back a smaller image than asked for. With equal ratios the copy below maps pixel to pixel.
    tinted.setDevicePixelRatio(pixmap.devicePixelRatio());
    tinted.fill(Qt::transparent);
    QPainter painter(&tinted);
    painter.drawPixmap(0, 0, pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // rect() counts device pixels while the painter counts logical ones, so at a ratio of 2 the
    // fill reaches twice as far as needed. The surplus is clipped, and the whole image is covered.
    painter.fillRect(tinted.rect(), tint);
    painter.end();
    QPixmapCache::insert(key, tinted);
    return tinted;
}

// The tint is painted into the pixmaps now, so the icon doesn't follow a later change of colour
// scheme; a caller has to ask for a new one.
QIcon symbolIcon(const QString &symbolName, const QColor &tint)
{
    QIcon icon;
    // A QIcon scales a pixmap down but not up, so each common size is rendered on its own and
    // stays sharp. Asked for 20, it can shrink the 22; above 48 it gives no more than the 48.
    for (const int size : {12, 16, 22, 24, 32, 48}) {
        icon.addPixmap(symbolPixmap(symbolName, size, tint));
    }
    return icon;
}

// The four names returned are keys of mappings() but not of glyphs(), so platform symbols come
// from the icon theme or the style even when tinted.
QString platformSymbolName(ApplePlatform platform)
{
    switch (platform) {
    case ApplePlatform::iPhone:
        return QStringLiteral("iphone");
    case ApplePlatform::iPad:
        return QStringLiteral("ipad");
    case ApplePlatform::mac:
        return QStringLiteral("macbook");
    case ApplePlatform::vision:
        return QStringLiteral("visionpro");
    }
    // Reached only by a value outside the named platforms. The switch has no default, which lets a
    // compiler warn when a platform is added without a symbol.
    return {};
}

} // namespace obrel
