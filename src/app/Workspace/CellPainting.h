#pragma once

#include "KeywordCellRules.h"
#include "Widgets/Theme.h"

#include <QRectF>

#include <functional>

class QPainter;

namespace obrel {

// Drawing shared by the keyword rows, the add-keywords sheet and the detail
// sheet; each paints into the rectangle it is given.

NamedColor namedColor(CellColor color);

// A capsule track with a coloured capsule of `fraction` of its width on it.
void paintBar(QPainter *painter, const QRectF &track, qreal trackOpacity, double fraction, const QColor &fill);

// The score as a number and a coloured bar, or "—" without a value.
void paintScoreProgress(QPainter *painter, const QRectF &rect, std::optional<int> value, ScoreDirection direction);

// Up to three tier lines ("T5", bar, score), or "—" without tiers. Gives the
// rectangle of each line drawn, for hover help.
QList<QRectF> paintRankingTiers(QPainter *painter, const QRectF &rect, const QList<RankingTier> &tiers);
QList<QRectF> rankingTierLineRects(const QRectF &rect, int tierCount);

// The insight badge, or "—" without a classification.
void paintInsightBadge(QPainter *painter, const QRectF &rect, const std::optional<QString> &classification);
// The badge itself, drawn afresh.
void paintInsightBadgeShape(QPainter *painter, const QRectF &rect, const QString &classification);

// Draws what `paint` draws into a rectangle of the given size, through a
// pixmap kept in the pixmap cache under `key` (the size and the device's pixel
// ratio are added to it); `paint` is given a rectangle at the origin.
void paintCached(QPainter *painter, const QRectF &rect, const QString &key,
                 const std::function<void(QPainter *, const QRectF &)> &paint);

// The pulsing placeholder capsule of a cell awaiting its first measurement.
void paintLoadingCapsule(QPainter *painter, const QRectF &rect, qreal opacity);

// A spinner arc like the compact activity indicator's, at a rotation in degrees.
void paintSpinner(QPainter *painter, const QRectF &rect, qreal rotation);

// Text in one line, elided at the end.
void paintText(QPainter *painter, const QRectF &rect, const QString &text, const QFont &font, const QColor &color,
               Qt::Alignment alignment);

} // namespace obrel
