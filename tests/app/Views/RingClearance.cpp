/*
 * Measures how many pixels lie between a control's painted text and its focus ring. Text places
 * come from the PaintedText list and shrink to tight glyph boxes; ring places come from grabs of
 * the surface, as the difference of two grabs for a button and as accent-coloured pixels for a
 * field. roomBetween joins the two, and too little room becomes a finding. The audit moves focus,
 * activation, scroll bars and a window attribute on its way, so the restoring steps at its end
 * belong to it. readRing grabs in a similar way, but reports the ring's colour and contrast.
 */
#include "RingClearance.h"

#include "PaintedText.h"

#include "Widgets/FocusRing.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace obrel::test {

namespace {

// Below this many pixels of room the text reads as touching its ring.
constexpr double leastRoom = 2.0;
// Rings lie just inside a control's edge, or a few pixels around it.
constexpr int ringReach = 6;

// mapTo needs `surface` to be an ancestor of `control` or the control itself. The rectangle is not
// cut to the parents in between.
QRect shownArea(const QWidget *control, const QWidget *surface)
{
    return QRect(control->mapTo(surface, QPoint(0, 0)), control->size());
}

// Where the glyphs of the texts `control` painted lie, tight, in the
// surface's coordinates, cut to what of them shows.
QList<QRectF> inkOf(const QWidget *control, const QList<PaintedText> &texts)
{
    QList<QRectF> ink;
    for (const PaintedText &painted : texts) {
        // Text painted by a child widget counts as the control's own, as a button may hold a
        // label. A text whose widget is gone is passed over.
        if (!painted.widget || (painted.widget != control && !control->isAncestorOf(painted.widget))) {
            continue;
        }
        const QFontMetricsF metrics(painted.font);
        // tightBoundingRect measures from the baseline, where glyph tops are negative, so the box
        // moves down by the ascent as well. With a rect top of 10, an ascent of 12 and capitals 9
        // high, the glyphs start at 10 + 12 - 9 = 13.
        const QRectF tight = metrics.tightBoundingRect(painted.text)
                                 .translated(painted.rect.left(), painted.rect.top() + metrics.ascent());
        const QRectF shown = tight & QRectF(painted.visible.boundingRect()).adjusted(0, 0, 1, 1);
        if (!shown.isEmpty()) {
            ink.append(shown);
        }
    }
    return ink;
}

// The room between the ink and the nearest ring pixel (negative where they
// meet), and where that is.
struct Room {
    // Starts at the largest double, so without ink, or without a ring pixel that counts, no caller
    // finds the room too small.
    double pixels = std::numeric_limits<double>::max();
    QRectF ink;
    QPoint ring;
};

// Takes each ring pixel as a square from q to q + 1 and measures its gap to each ink box along x
// and y; the larger gap is the room. Ink ending at x 50 with a ring pixel at x 53 in the same rows
// has 3 px of room. Where both gaps are 0, even if the edges only meet, the room is -1, a mark
// rather than a distance.
Room roomBetween(const QList<QRectF> &ink, const QList<QPoint> &ring, bool sidesOnly = false)
{
    Room least;
    for (const QRectF &r : ink) {
        for (const QPoint &q : ring) {
            // Read at the sides only, the ring counts beside the glyphs.
            if (sidesOnly && (q.y() + 1 <= r.top() || q.y() >= r.bottom())) {
                // For ink from y 10 to 20 the ring rows 10 to 19 count, so the ring's lines above
                // and below the text are left out.
                continue;
            }
            const double dx = std::max({r.left() - (q.x() + 1), q.x() - r.right(), 0.0});
            const double dy = std::max({r.top() - (q.y() + 1), q.y() - r.bottom(), 0.0});
            const double room = dx == 0 && dy == 0 ? -1.0 : std::max(dx, dy);
            if (room < least.pixels) {
                least = {room, r, q};
            }
        }
    }
    return least;
}

// A negative room is only the mark for meeting, so that message gives no distance. Both messages
// end with the glyph box and the ring pixel that came closest.
ViewFinding touching(const QWidget *control, const Room &room)
{
    const QString where = QStringLiteral(" (glyphs %1,%2 to %3,%4; ring at %5,%6)")
                              .arg(room.ink.left(), 0, 'f', 1)
                              .arg(room.ink.top(), 0, 'f', 1)
                              .arg(room.ink.right(), 0, 'f', 1)
                              .arg(room.ink.bottom(), 0, 'f', 1)
                              .arg(room.ring.x())
                              .arg(room.ring.y());
    return {ViewFinding::Kind::cutText, describeWidget(control),
            (room.pixels < 0 ? QStringLiteral("its text runs into its focus ring")
                             : QStringLiteral("its text lies %1 px from its focus ring (needs %2)")
                                   .arg(room.pixels, 0, 'f', 1)
                                   .arg(leastRoom, 0, 'f', 0))
                + where};
}

// A button read with its ring and without: the pixels that change are the ring.
std::optional<Room> buttonRoom(QWidget *surface, QPushButton *button, const QList<QRectF> &ink)
{
    // The events are run before the area is measured, because taking the focus can scroll the
    // button to another place.
    button->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    if (!button->hasFocus()) {
        return std::nullopt;
    }
    const QRect area = shownArea(button, surface).adjusted(-ringReach, -ringReach, ringReach, ringReach) & surface->rect();
    // The button keeps the focus through both grabs and only this attribute differs between them.
    // Its text and fill therefore look alike in both, and drop out of the comparison.
    surface->setAttribute(Qt::WA_KeyboardFocusChange, true);
    const QImage ringed = surface->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    surface->setAttribute(Qt::WA_KeyboardFocusChange, false);
    const QImage plain = surface->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    QList<QPoint> ring;
    for (int y = 0; y < ringed.height() && y < plain.height(); ++y) {
        for (int x = 0; x < ringed.width() && x < plain.width(); ++x) {
            // Changes below 48 are taken for noise. The image position is added to the area's
            // corner unscaled, which takes one image pixel for one surface pixel.
            if (channelDistance(ringed.pixel(x, y), plain.pixel(x, y)) >= 48) {
                ring.append(area.topLeft() + QPoint(x, y));
            }
        }
    }
    // No changed pixel means no ring to measure against, and the caller then reports nothing for
    // this button.
    if (ring.isEmpty()) {
        return std::nullopt;
    }
    return roomBetween(ink, ring);
}

// A field's ring is the accent, along its edge (a selection inside is not).
std::optional<Room> fieldRoom(QWidget *surface, QLineEdit *field, const QList<QRectF> &ink)
{
    const QRect edge = shownArea(field, surface);
    const QRect area = edge.adjusted(-ringReach, -ringReach, ringReach, ringReach) & surface->rect();
    // The ring is looked for in a band reaching 6 px to either side of the edge. A field of 100 by
    // 30 leaves an inner part of 88 by 18 where accent pixels are ignored.
    const QRect inner = edge.adjusted(ringReach, ringReach, -ringReach, -ringReach);
    const QImage image = surface->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb accent = focusRingColor(false).rgb();
    QList<QPoint> ring;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QPoint at = area.topLeft() + QPoint(x, y);
            // One grab is enough here, since the ring is known by its colour: pixels within 40 of
            // the accent count.
            if (!inner.contains(at) && channelDistance(image.pixel(x, y), accent) <= 40) {
                ring.append(at);
            }
        }
    }
    if (ring.isEmpty()) {
        return std::nullopt;
    }
    // Sides only: in a low field the ring's top and bottom lines run close to the glyphs whatever
    // the padding is.
    return roomBetween(ink, ring, true);
}

// A button filled with a tint of its own (the accent, red).
bool isTinted(const QPushButton *button)
{
    // Saturation runs from 0 to 255, and greys have 0. A pale rgb(200, 200, 210) comes to about 12
    // and is no tint; a red rgb(255, 59, 48) comes to 207 and is one.
    return button->palette().color(QPalette::Button).hsvSaturation() > 100;
}

} // namespace

namespace {

// Shared body of both audits; a null `given` means the texts are read here. The focused field is
// measured before the buttons, because measuring a button takes the focus away from it.
QList<ViewFinding> ringClearance(QWidget *surface, const QList<PaintedText> *given)
{
    QList<ViewFinding> findings;
    // The ring shows only in the active window.
    QPointer<QWidget> wasActive = QApplication::activeWindow();
    if (wasActive != surface) {
        QApplication::setActiveWindow(surface);
        QApplication::processEvents();
    }
    // Activated just now, the window may draw otherwise than it was read.
    const QList<PaintedText> texts = given && wasActive == surface ? *given : readPaintedTexts(surface);
    QPointer<QWidget> focus = QApplication::focusWidget();
    if (auto *field = qobject_cast<QLineEdit *>(focus.data()); field && field->window() == surface && field->isVisible()) {
        const QList<QRectF> ink = inkOf(field, texts);
        // Without ink the grab is skipped, as there is nothing to measure.
        if (const std::optional<Room> room = ink.isEmpty() ? std::nullopt : fieldRoom(surface, field, ink);
            room && room->pixels < leastRoom) {
            findings.append(touching(field, *room));
        }
    }
    // Focusing a button may scroll it into view: every scroll bar is put back.
    QList<std::pair<QPointer<QScrollBar>, int>> scrolled;
    for (QScrollBar *bar : surface->findChildren<QScrollBar *>()) {
        scrolled.append({bar, bar->value()});
    }
    // Saved because buttonRoom leaves the attribute off after each button it grabs.
    const bool keyboardFocus = surface->testAttribute(Qt::WA_KeyboardFocusChange);
    for (QPushButton *button : surface->findChildren<QPushButton *>()) {
        // A button reaching past the surface is left out, since its ring could not be grabbed
        // whole.
        if (!button->isVisible() || button->window() != surface || !button->isEnabled() || button->text().isEmpty()
            || !isTinted(button)
            || !(button->focusPolicy() & Qt::TabFocus) || !surface->rect().contains(shownArea(button, surface))) {
            continue;
        }
        const QList<QRectF> ink = inkOf(button, texts);
        if (ink.isEmpty()) {
            continue;
        }
        if (const std::optional<Room> room = buttonRoom(surface, button, ink); room && room->pixels < leastRoom) {
            findings.append(touching(button, *room));
        }
    }
    // The focus goes back to its old holder. If there was none, or it has been deleted, the last
    // measured button must not keep the focus.
    if (focus) {
        focus->setFocus(Qt::OtherFocusReason);
    } else if (QWidget *now = QApplication::focusWidget(); now && now->window() == surface) {
        now->clearFocus();
    }
    QApplication::processEvents();
    // Written after the focus events have run, so that the saved value is the last one set.
    surface->setAttribute(Qt::WA_KeyboardFocusChange, keyboardFocus);
    // Scroll bars come after the focus, because giving the focus back may scroll a view once more.
    for (const auto &[bar, value] : std::as_const(scrolled)) {
        if (bar) {
            bar->setValue(value);
        }
    }
    if (wasActive && wasActive != surface) {
        QApplication::setActiveWindow(wasActive);
    }
    QApplication::processEvents();
    return findings;
}

} // namespace

// Grabs the control with keyboard focus and again after clearFocus, and reads the ring from the
// pixels that differ. Unlike the audit it restores nothing: the control ends without focus and the
// attribute stays on.
RingReading readRing(QWidget *surface, QWidget *control)
{
    control->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    const QRect area = QRect(control->mapTo(surface, QPoint(0, 0)), control->size()).adjusted(-6, -6, 6, 6)
                       & surface->rect();
    surface->setAttribute(Qt::WA_KeyboardFocusChange, true);
    const QImage ringed = surface->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    control->clearFocus();
    QApplication::processEvents();
    const QImage plain = surface->grab(area).toImage().convertToFormat(QImage::Format_RGB32);

    const int w = std::min(ringed.width(), plain.width());
    const int h = std::min(ringed.height(), plain.height());
    const auto changed = [&](int x, int y) { return channelDistance(ringed.pixel(x, y), plain.pixel(x, y)); };
    // A ring line laid over a rim of nearly its own colour (a button's
    // darker edge) changes it little, yet is the ring there: a pixel in a
    // ring's own colour counts once it changed at all.
    const QRgb pens[] = {focusRingColor(false).rgb(), focusRingColor(true).rgb()};
    // A change of 20 counts if the pixel is now within 8 of a ring pen, and does not count in
    // another colour. From 48 on, the colour no longer matters.
    const auto isRing = [&](int x, int y) {
        const int change = changed(x, y);
        return change >= 48
               || (change >= 8 && std::any_of(std::cbegin(pens), std::cend(pens), [&](QRgb pen) {
                      return channelDistance(ringed.pixel(x, y), pen) <= 8;
                  }));
    };
    QHash<QRgb, int> colours;
    RingReading reading;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (isRing(x, y)) {
                ++colours[ringed.pixel(x, y)];
                ++reading.pixels;
            }
        }
    }
    // With no ring, `pixels` stays 0 and `weakest` keeps its default of 21, the highest contrast
    // ratio there is. A caller must look at `pixels` first, or a missing ring reads as a perfect
    // one.
    if (colours.isEmpty()) {
        return reading;
    }
    // Comparing hash iterators' values compares the counts, so key() gives the colour of the most
    // ring pixels.
    reading.ring = std::max_element(colours.cbegin(), colours.cend()).key();
    QList<std::pair<double, QRgb>> beside;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!isRing(x, y)) {
                continue;
            }
            for (const QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                const int nx = x + step.x();
                const int ny = y + step.y();
                // A neighbour counts only if it stayed nearly as it was. Pixels that changed by 8
                // or more, such as the ring's soft edges, are not taken for its surroundings.
                if (nx >= 0 && ny >= 0 && nx < w && ny < h && changed(nx, ny) < 8) {
                    beside.append({contrastRatio(ringed.pixel(x, y), ringed.pixel(nx, ny)), ringed.pixel(nx, ny)});
                }
            }
        }
    }
    // Pairs sort by contrast first, so the weakest neighbours lead the list.
    std::sort(beside.begin(), beside.end());
    if (!beside.isEmpty()) {
        // Of 200 pairs this takes index 20, so a few stray pixels at a corner do not decide the
        // reading. With fewer than ten pairs it is the weakest one.
        const auto &tenth = beside.at(beside.size() / 10);
        reading.weakest = tenth.first;
        reading.weakestBeside = tenth.second;
    }
    return reading;
}

QList<ViewFinding> auditRingClearance(QWidget *surface)
{
    return ringClearance(surface, nullptr);
}

QList<ViewFinding> auditRingClearance(QWidget *surface, const QList<PaintedText> &texts)
{
    return ringClearance(surface, &texts);
}

} // namespace obrel::test
