/*
 * Paints the small pieces that keyword cells are made of: score bars, tier lines, insight badges,
 * placeholder capsules and spinner arcs. The painters lay out parts of fixed size inside the
 * rectangle they get and take their tints from the cell rules by way of namedColor and the theme.
 * paintText draws plain text directly and sends text with emoji through paintCached, so the costly
 * glyphs are rendered once per look into a pixmap. What survives between calls is the
 * application-wide QPixmapCache, so a cache key has to name everything that changes the picture.
 */
#include "CellPainting.h"

#include <QPainter>
#include <QPixmapCache>
#include <QtMath>

#include <algorithm>
#include <QPainterPath>

namespace obrel {

NamedColor namedColor(CellColor color)
{
    // No default label, so a compiler can warn when a new CellColor is left out; the return after
    // the switch covers a value outside the enumerators.
    switch (color) {
    case CellColor::green: return NamedColor::green;
    case CellColor::yellow: return NamedColor::yellow;
    case CellColor::orange: return NamedColor::orange;
    case CellColor::red: return NamedColor::red;
    case CellColor::blue: return NamedColor::blue;
    case CellColor::purple: return NamedColor::purple;
    case CellColor::gray: return NamedColor::gray;
    case CellColor::secondary: return NamedColor::secondary;
    }
    return NamedColor::secondary;
}

void paintBar(QPainter *painter, const QRectF &track, qreal trackOpacity, double fraction, const QColor &fill)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    const qreal radius = track.height() / 2;
    painter->setBrush(Theme::color(NamedColor::primary, trackOpacity));
    painter->drawRoundedRect(track, radius, radius);
    // The fraction is not clamped here. Callers in this code pass scoreFraction, which stays
    // within 0 to 1; a larger value would draw past the track.
    const qreal width = track.width() * fraction;
    // A score of 0 shows the bare track.
    if (width > 0) {
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(track.left(), track.top(), width, track.height()), radius, radius);
    }
    painter->restore();
}

namespace {

// Emoji (flags, insight badges) come from a colour font whose glyphs are PNG
// images: FreeType decodes one every time the text is measured or drawn.
bool hasImageGlyphs(const QString &text)
{
    // Emoji beyond U+FFFF arrive as surrogate pairs, while the sword and check mark badges are
    // single units above U+2190. The em dash (U+2014) lies below the limit, so the missing-value
    // text is drawn without the cache.
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate() || c.unicode() >= 0x2190; });
}

void drawElidedText(QPainter *painter, const QRectF &rect, const QString &text, const QFont &font, const QColor &color,
                    Qt::Alignment alignment)
{
    painter->save();
    painter->setFont(font);
    painter->setPen(color);
    const QString elided = QFontMetricsF(font).elidedText(text, Qt::ElideRight, rect.width());
    painter->drawText(rect, int(alignment) | Qt::TextSingleLine, elided);
    painter->restore();
}

} // namespace

// On a miss, `paint` runs before this returns, so a lambda passed here may capture locals by
// reference. On a hit it does not run at all: anything that alters its output must be in the key,
// or a stale picture is drawn.
void paintCached(QPainter *painter, const QRectF &rect, const QString &key,
                 const std::function<void(QPainter *, const QRectF &)> &paint)
{
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    const QSize size(qCeil(rect.width()), qCeil(rect.height()));
    // A rectangle without area draws nothing and leaves no entry in the cache.
    if (size.isEmpty()) {
        return;
    }
    const QString fullKey = QStringLiteral("obrel-cell:%1x%2@%3:").arg(size.width()).arg(size.height()).arg(ratio) + key;
    QPixmap pixmap;
    if (!QPixmapCache::find(fullKey, &pixmap)) {
        // The pixmap is allocated in device pixels but painted in logical ones: a 24 by 11
        // rectangle at ratio 2 gets 48 by 22 pixels, and `paint` still sees 24 by 11.
        pixmap = QPixmap(size * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter offscreen(&pixmap);
        offscreen.setRenderHints(painter->renderHints());
        paint(&offscreen, QRectF(QPointF(0, 0), QSizeF(size)));
        // Painting has to end before the pixmap is handed to the cache and drawn.
        offscreen.end();
        QPixmapCache::insert(fullKey, pixmap);
    }
    painter->drawPixmap(rect.topLeft(), pixmap);
}

void paintText(QPainter *painter, const QRectF &rect, const QString &text, const QFont &font, const QColor &color,
               Qt::Alignment alignment)
{
    if (!hasImageGlyphs(text)) {
        drawElidedText(painter, rect, text, font, color, alignment);
        return;
    }
    // Font, colour and alignment all shape the result, so each is in the key; a theme change gives
    // another colour and so another entry.
    const QString key = QStringLiteral("text:%1:%2:%3:").arg(font.key()).arg(color.rgba()).arg(int(alignment)) + text;
    paintCached(painter, rect, key, [&](QPainter *p, const QRectF &local) {
        drawElidedText(p, local, text, font, color, alignment);
    });
}

namespace {

void paintMissing(QPainter *painter, const QRectF &rect)
{
    paintText(painter, rect, QStringLiteral("\u2014"), Theme::font(11), Theme::textColor(NamedColor::tertiary),
              Qt::AlignCenter);
}

} // namespace

void paintScoreProgress(QPainter *painter, const QRectF &rect, std::optional<int> value, ScoreDirection direction)
{
    if (!value) {
        paintMissing(painter, rect);
        return;
    }
    const QRectF inner = rect.adjusted(8, 0, -8, 0);
    const QRectF number(inner.left(), inner.top(), 24, inner.height());
    paintText(painter, number, QString::number(*value), Theme::roundedFont(11, QFont::DemiBold),
              Theme::textColor(NamedColor::primary), Qt::AlignRight | Qt::AlignVCenter);
    const qreal barLeft = number.right() + 7;
    // In a cell 100 wide starting at 0, the number takes 8 to 32 and the bar 39 to 92. A cell too
    // narrow for a bar gets width 0 instead of a negative one.
    const QRectF track(barLeft, inner.center().y() - 2.5, std::max<qreal>(0, inner.right() - barLeft), 5);
    paintBar(painter, track, 0.16, scoreFraction(*value), Theme::color(namedColor(scoreColor(*value, direction))));
}

QList<QRectF> rankingTierLineRects(const QRectF &rect, int tierCount)
{
    const int lines = std::min(tierCount, 3);
    // Three lines of 11 with two gaps of 3 make 39, centred in the cell; the step of 14 below is
    // one line plus one gap.
    const qreal height = lines * 11 + std::max(0, lines - 1) * 3;
    qreal y = rect.center().y() - height / 2;
    QList<QRectF> rects;
    for (int i = 0; i < lines; ++i) {
        rects.append(QRectF(rect.left() + 8, y, rect.width() - 16, 11));
        y += 14;
    }
    return rects;
}

QList<QRectF> paintRankingTiers(QPainter *painter, const QRectF &rect, const QList<RankingTier> &tiers)
{
    if (tiers.isEmpty()) {
        paintMissing(painter, rect);
        return {};
    }
    // There are at most as many lines as tiers, so tiers.at(i) stays in range; tiers after the
    // third are not drawn.
    const QList<QRectF> lines = rankingTierLineRects(rect, int(tiers.size()));
    for (int i = 0; i < lines.size(); ++i) {
        const RankingTier &tier = tiers.at(i);
        const QRectF &line = lines.at(i);
        const NamedColor tint = namedColor(rankingTierColor(tier.score));
        const QColor colour = Theme::color(tint);
        const QRectF titleRect(line.left(), line.top(), 24, line.height());
        paintText(painter, titleRect, shortTierTitle(tier.title), Theme::roundedFont(9.5, QFont::Medium),
                  Theme::textColor(NamedColor::secondary), Qt::AlignLeft | Qt::AlignVCenter);
        const QRectF scoreRect(line.right() - 24, line.top(), 24, line.height());
        paintText(painter, scoreRect, QString::number(tier.score), Theme::roundedFont(10, QFont::Bold),
                  Theme::textColor(tint), Qt::AlignRight | Qt::AlignVCenter);
        const qreal barLeft = titleRect.right() + 6;
        // The bar fills what the two 24-wide columns leave, with 6 on each side: in a cell 100
        // wide starting at 0 it runs from 38 to 62.
        const QRectF track(barLeft, line.center().y() - 2.5, std::max<qreal>(0, scoreRect.left() - 6 - barLeft), 5);
        paintBar(painter, track, 0.14, scoreFraction(tier.score), colour);
    }
    return lines;
}

void paintInsightBadge(QPainter *painter, const QRectF &rect, const std::optional<QString> &classification)
{
    if (!classification) {
        paintMissing(painter, rect);
        return;
    }
    // Measuring the emoji is what costs; the whole badge is drawn once per look.
    const QString key = QStringLiteral("insight:%1:%2:")
                            .arg(Theme::color(namedColor(insightColor(classification))).rgba())
                            .arg(Theme::textColor(NamedColor::primary).rgba())
                        + *classification;
    paintCached(painter, rect, key, [&classification](QPainter *p, const QRectF &local) {
        paintInsightBadgeShape(p, local, *classification);
    });
}

void paintInsightBadgeShape(QPainter *painter, const QRectF &rect, const QString &classificationText)
{
    const std::optional<QString> classification = classificationText;
    const QString text = insightEmoji(classification) + QLatin1Char(' ') + *classification;
    const QFont font = Theme::font(10, QFont::Medium);
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text);
    // The 14 is the 7 of padding on each side. Long text is held to the cell width less 4 and then
    // elided.
    const qreal width = std::min(rect.width() - 4, textWidth + 14);
    const QRectF badge(rect.center().x() - width / 2, rect.center().y() - 11, width, 22);
    const QColor tint = Theme::color(namedColor(insightColor(classification)));
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QColor fill = tint;
    fill.setAlphaF(tint.alphaF() * 0.12);
    QColor stroke = tint;
    stroke.setAlphaF(tint.alphaF() * 0.28);
    painter->setBrush(fill);
    painter->setPen(QPen(stroke, 1));
    // The half-pixel inset keeps the 1-wide outline inside the badge; 10.5 is half of the
    // remaining height of 21, which gives round ends.
    painter->drawRoundedRect(badge.adjusted(0.5, 0.5, -0.5, -0.5), 10.5, 10.5);
    painter->restore();
    // Calls drawElidedText and not paintText: the badge is already being drawn into a cached
    // pixmap, and paintText would store its emoji text a second time.
    drawElidedText(painter, badge.adjusted(7, 0, -7, 0), text, font, Theme::textColor(NamedColor::primary),
                   Qt::AlignCenter);
}

void paintLoadingCapsule(QPainter *painter, const QRectF &rect, qreal opacity)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Theme::color(NamedColor::secondary, opacity));
    const QRectF capsule(rect.center().x() - 15, rect.center().y() - 3, 30, 6);
    painter->drawRoundedRect(capsule, 3, 3);
    painter->restore();
}

// Rotation 0 starts the arc at twelve o'clock, and growing values turn it clockwise. The span of
// -0.7 of a circle is 252 degrees, leaving a gap of 108. The inset of 1 makes room for half of the
// 1.7-wide pen.
void paintSpinner(QPainter *painter, const QRectF &rect, qreal rotation)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::color(NamedColor::secondary), 1.7);
    pen.setCapStyle(Qt::RoundCap);
    painter->setPen(pen);
    const QRectF arc = rect.adjusted(1, 1, -1, -1);
    // Qt angles run counter-clockwise in sixteenths of a degree.
    painter->drawArc(arc, int((90 - rotation) * 16), int(-0.7 * 360 * 16));
    painter->restore();
}

} // namespace obrel
