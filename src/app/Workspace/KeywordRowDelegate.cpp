/*
 * Paints the cells of the keyword table column by column and supplies their tooltips. Painting and
 * tooltip lookup share the same geometry helpers, so the area that reacts to the pointer matches
 * what is drawn; sizes and gaps should be changed in those helpers, not in one of the users. Both
 * read the row straight from the KeywordTableModel behind the index and handle a missing snapshot
 * themselves. The loading capsule and the spinner are drawn from the delegate's current opacity
 * and rotation, so they appear to move only when those values change and the cells are repainted.
 */
#include "KeywordRowDelegate.h"

#include "CellPainting.h"

#include "Widgets/Formatting.h"
#include "Widgets/RemoteImageLoader.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/ToolTipText.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace obrel {

namespace {

// Null when the index is invalid or belongs to another model, such as a proxy placed in between.
// Callers have to check before using it.
const KeywordTableModel *tableModel(const QModelIndex &index)
{
    return qobject_cast<const KeywordTableModel *>(index.model());
}

// Draws the cached icon cropped to a rounded square, or a placeholder with a symbol when there is
// no image. The save and restore pair keeps the clip, pen, brush and render hints from leaking
// into the cells painted next.
void paintIcon(QPainter *painter, const QRect &rect, const std::optional<QString> &url)
{
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect), 5, 5);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QImage image;
    if (url && !url->isEmpty()) {
        const QUrl address(*url);
        auto &loader = RemoteImageLoader::shared();
        image = loader.cachedImage(address);
        // Nothing is waited for: the placeholder is drawn now, and the icon can appear only in a
        // later repaint, once the cache holds it. Until then each paint requests it again.
        if (image.isNull()) {
            loader.request(address);
        }
    }
    if (!image.isNull()) {
        // Fill the square keeping the aspect ratio; the clip crops the rest.
        const QSizeF scaled = QSizeF(image.size()).scaled(QSizeF(rect.size()), Qt::KeepAspectRatioByExpanding);
        // QRect::center() is a whole pixel: for a 23 wide square at 0 it is 11, while the true
        // middle is 11.5, hence the added 0.5. A 46 by 23 image then spans -11.5 to 34.5, and the
        // clip keeps 0 to 23.
        const QRectF target(rect.center().x() - scaled.width() / 2 + 0.5, rect.center().y() - scaled.height() / 2 + 0.5,
                            scaled.width(), scaled.height());
        painter->setClipPath(clip);
        painter->drawImage(target, image);
        // The clip has to be off before the outline is drawn, or it would cut away the outer half
        // of the stroke.
        painter->setClipping(false);
        // The alpha is int(255 * 0.16) = 40, a faint white edge.
        painter->setPen(QPen(QColor(255, 255, 255, int(255 * 0.16)), 0.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(clip);
    } else {
        painter->setPen(Qt::NoPen);
        painter->setBrush(Theme::color(NamedColor::quaternaryFill));
        painter->drawPath(clip);
        const QPixmap symbol = symbolPixmap(QStringLiteral("app.dashed"), 9, Theme::color(NamedColor::tertiary));
        // A pixmap's size is in device pixels, so it is divided by the pixel ratio to get layout
        // units: 18 pixels at a ratio of 2 cover 9.
        const QSizeF size = QSizeF(symbol.size()) / symbol.devicePixelRatio();
        painter->drawPixmap(QRectF(rect.center().x() - size.width() / 2 + 0.5, rect.center().y() - size.height() / 2 + 0.5,
                                   size.width(), size.height()),
                            symbol, symbol.rect());
    }
    painter->restore();
}

void paintSymbol(QPainter *painter, const QRect &rect, const QString &name, int size, const QColor &color)
{
    const QPixmap pixmap = symbolPixmap(name, size, color);
    const QSizeF s = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
    painter->drawPixmap(QRectF(rect.center().x() - s.width() / 2 + 0.5, rect.center().y() - s.height() / 2 + 0.5,
                               s.width(), s.height()),
                        pixmap, pixmap.rect());
}

} // namespace

KeywordRowDelegate::KeywordRowDelegate(QObject *parent) : QStyledItemDelegate(parent)
{
    showsOwnToolTips(this);
}

// Insets only the outer side of the first and last columns. Pass the full cell rect, since a rect
// that has already been inset would be padded again.
QRect KeywordRowDelegate::contentRect(const QRect &cell, int column)
{
    if (column == 0) {
        return cell.adjusted(keywordTableEdgePadding, 0, 0, 0);
    }
    if (column == keywordColumnCount - 1) {
        return cell.adjusted(0, 0, -keywordTableEdgePadding, 0);
    }
    return cell;
}

QRect KeywordRowDelegate::refreshRect(const QRect &cell)
{
    // Takes the full cell and applies the edge padding itself, which is why callers pass
    // option.rect. The pair is 16 + 8 + 18 = 42 wide, so with the centre at 100 the refresh symbol
    // starts at 79.
    const QRect content = contentRect(cell, int(KeywordColumn::actions));
    // Refresh (16) and menu (18) side by side, 8 apart, centred.
    const int left = content.center().x() - (16 + 8 + 18) / 2;
    return QRect(left, content.center().y() - 8, 16, 16);
}

QRect KeywordRowDelegate::menuRect(const QRect &cell)
{
    const QRect refresh = refreshRect(cell);
    // QRect::right() is the last pixel inside the rect, so 1 is added before the gap. A refresh
    // rect covering 79 to 94 puts the menu at 103 to 120.
    return QRect(refresh.right() + 1 + 8, refresh.top(), 18, 16);
}

// Lays out up to five 23 pixel squares with gaps of 5, centred in the given rect, hence the step
// of 28. Three icons take 3 * 23 + 2 * 5 = 79 pixels. A count of 0 gives an empty list, with
// std::max keeping the gap count from going negative. The rects follow list order, so rect i
// belongs to competitor i.
QList<QRect> KeywordRowDelegate::topAppIconRects(const QRect &cell, int count)
{
    const int shown = std::min(count, 5);
    const int width = shown * 23 + std::max(0, shown - 1) * 5;
    int x = cell.center().x() - width / 2;
    QList<QRect> rects;
    for (int i = 0; i < shown; ++i) {
        rects.append(QRect(x, cell.center().y() - 11, 23, 23));
        x += 28;
    }
    return rects;
}

QSize KeywordRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    return QSize(keywordSectionWidth(index.column()), 44);
}

void KeywordRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const KeywordTableModel *model = tableModel(index);
    // The base class paint is not called anywhere here, so a cell of any other model stays blank.
    if (!model) {
        return;
    }
    const int row = index.row();
    const auto column = KeywordColumn(index.column());
    const TrackedKeyword &k = model->keywordAt(row);
    const auto &snapshot = k.latestSnapshot;
    // Contents use the inset rect, while the divider below uses the whole option.rect so that it
    // runs unbroken through the edge padding.
    const QRect cell = contentRect(option.rect, index.column());
    const QRectF cellF(cell);

    // The divider after each row, filled rather than stroked: a stroked line
    // goes through the raster engine's threaded span filling.
    painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1),
                      Theme::color(NamedColor::separator));

    // Comes after the divider, so a loading row keeps its line. helpText makes the same test, so a
    // placeholder does not offer help for a value that is not drawn.
    if (keywordColumnInfo(column).hasLoadingPlaceholder && model->isAwaitingAt(row)) {
        paintLoadingCapsule(painter, cellF, m_pulseOpacity);
        return;
    }
    const QFont rowFont = Theme::font(11);
    const QColor primary = Theme::textColor(NamedColor::primary);
    const QColor secondary = Theme::textColor(NamedColor::secondary);
    const QColor tertiary = Theme::textColor(NamedColor::tertiary);
    const QRectF padded = cellF.adjusted(9, 0, -9, 0);

    switch (column) {
    case KeywordColumn::keyword:
        paintText(painter, padded, k.text, Theme::font(12, QFont::Medium), primary, Qt::AlignLeft | Qt::AlignVCenter);
        break;
    case KeywordColumn::notes: {
        // Works on a copy, so joining the lines for display leaves the stored note unchanged.
        QString notes = k.notes;
        notes.replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (notes.isEmpty()) {
            paintText(painter, padded, QStringLiteral("Add note"), rowFont, tertiary, Qt::AlignLeft | Qt::AlignVCenter);
        } else {
            paintText(painter, padded, notes, rowFont, secondary, Qt::AlignLeft | Qt::AlignVCenter);
        }
        break;
    }
    case KeywordColumn::popularity:
        // A missing snapshot and a snapshot without a score both arrive as an empty optional.
        paintScoreProgress(painter, cellF, snapshot ? snapshot->estimatedPopularity : std::nullopt,
                           ScoreDirection::higherIsBetter);
        break;
    case KeywordColumn::overallDifficulty:
        paintScoreProgress(painter, cellF, snapshot ? snapshot->estimatedDifficulty : std::nullopt,
                           ScoreDirection::lowerIsBetter);
        break;
    case KeywordColumn::rankingDifficulty:
        paintRankingTiers(painter, cellF, snapshot ? snapshot->rankingTiers : QList<RankingTier>());
        break;
    case KeywordColumn::position: {
        const QString text = rowPositionText(model->selectedApp(), k);
        paintText(painter, cellF, text, rowFont, primary, Qt::AlignCenter);
        break;
    }
    case KeywordColumn::estimatedDownloads:
        paintText(painter, cellF, estimatedDownloadsText(k), Theme::roundedFont(10.5, QFont::Medium),
                  snapshot ? secondary : tertiary, Qt::AlignCenter);
        break;
    case KeywordColumn::insight:
        paintInsightBadge(painter, cellF, snapshot ? snapshot->classification : std::nullopt);
        break;
    case KeywordColumn::country:
        paintText(painter, cellF.adjusted(4, 0, -4, 0), k.storefront.flag + QLatin1Char(' ') + k.storefront.name,
                  rowFont, secondary, Qt::AlignCenter);
        break;
    case KeywordColumn::competitor:
        paintText(painter, cellF, competitorCountText(k), rowFont, snapshot ? secondary : tertiary, Qt::AlignCenter);
        break;
    case KeywordColumn::lastUpdate:
        paintText(painter, padded, snapshot ? relativeDateText(snapshot->capturedAt) : QStringLiteral("Never"),
                  rowFont, secondary, Qt::AlignLeft | Qt::AlignVCenter);
        break;
    case KeywordColumn::topApps: {
        // The limit of five matches topAppIconRects, so there is one rect for each competitor
        // taken. Shorter lists are used whole.
        const QList<RankedCompetitor> competitors =
            snapshot ? snapshot->competitors.mid(0, 5) : QList<RankedCompetitor>();
        if (competitors.isEmpty()) {
            paintText(painter, cellF, missingValueText, rowFont, tertiary, Qt::AlignCenter);
            break;
        }
        const QList<QRect> icons = topAppIconRects(cell, int(competitors.size()));
        for (int i = 0; i < icons.size(); ++i) {
            paintIcon(painter, icons.at(i), competitors.at(i).iconURL);
        }
        break;
    }
    case KeywordColumn::actions: {
        const QRect refresh = refreshRect(option.rect);
        // The spinner takes the place of the refresh symbol, 14 pixels wide inside its 16 pixel
        // rect, while the menu symbol stays in both states.
        if (model->isBusyAt(row)) {
            paintSpinner(painter, QRectF(refresh.center().x() - 7 + 0.5, refresh.center().y() - 7 + 0.5, 14, 14),
                         m_spinnerRotation);
        } else {
            paintSymbol(painter, refresh, QStringLiteral("arrow.clockwise"), 13, secondary);
        }
        paintSymbol(painter, menuRect(option.rect), QStringLiteral("ellipsis"), 13, secondary);
        break;
    }
    }
}

// Finds the help for the spot under the pointer, with cell and pos in the same coordinates. An
// empty result means this cell has no special help there, and helpEvent then turns to the model's
// tooltip text.
QString KeywordRowDelegate::helpText(const KeywordTableModel &model, int row, KeywordColumn column, const QRect &cell,
                                     const QPoint &pos)
{
    const TrackedKeyword &k = model.keywordAt(row);
    const auto &snapshot = k.latestSnapshot;
    if (keywordColumnInfo(column).hasLoadingPlaceholder && model.isAwaitingAt(row)) {
        return {};
    }
    const QRect content = contentRect(cell, int(column));
    switch (column) {
    case KeywordColumn::popularity:
    case KeywordColumn::overallDifficulty: {
        // The snapshot is tested first because both other branches dereference it. A score of 42
        // reads "42 out of 100", and a missing one gives no text.
        const auto value = !snapshot ? std::nullopt
                           : column == KeywordColumn::popularity ? snapshot->estimatedPopularity
                                                                 : snapshot->estimatedDifficulty;
        return value ? QString::number(*value) + QStringLiteral(" out of 100") : QString();
    }
    case KeywordColumn::rankingDifficulty: {
        if (!snapshot) {
            return {};
        }
        const QList<QRectF> lines = rankingTierLineRects(QRectF(content), int(snapshot->rankingTiers.size()));
        for (int i = 0; i < lines.size(); ++i) {
            // Each line's rect is extended by 1.5 above and below to make it easier to hit. Where
            // extended rects overlap, the earlier tier wins.
            if (lines.at(i).adjusted(0, -1.5, 0, 1.5).contains(pos)) {
                const RankingTier &tier = snapshot->rankingTiers.at(i);
                return tier.title + QStringLiteral(": ") + tier.interpretation;
            }
        }
        return {};
    }
    case KeywordColumn::country: {
        // Its code, and the whole name too when the cell cuts it.
        const QString shown = model.data(model.index(row, int(column)), Qt::DisplayRole).toString();
        // The font size and the 4 pixel insets repeat those used in paint for this column. If they
        // differ, the test no longer tells whether the painted name is cut.
        if (QFontMetricsF(Theme::font(11)).horizontalAdvance(shown) > QRectF(content).adjusted(4, 0, -4, 0).width()) {
            return shown + QStringLiteral(" (") + k.storefront.code + QLatin1Char(')');
        }
        return k.storefront.code;
    }
    case KeywordColumn::topApps: {
        if (!snapshot) {
            return {};
        }
        // Must take the same first five as paint, or the name shown would belong to a different
        // icon.
        const QList<RankedCompetitor> competitors = snapshot->competitors.mid(0, 5);
        const QList<QRect> icons = topAppIconRects(content, int(competitors.size()));
        for (int i = 0; i < icons.size(); ++i) {
            if (icons.at(i).contains(pos)) {
                const RankedCompetitor &c = competitors.at(i);
                return QStringLiteral("#") + QString::number(c.position) + QLatin1Char(' ') + c.name;
            }
        }
        return {};
    }
    case KeywordColumn::actions:
        // Only the refresh symbol has help, and only while it is actually drawn; a busy row shows
        // the spinner there.
        if (!model.isBusyAt(row) && refreshRect(cell).contains(pos)) {
            return QStringLiteral("Refresh ") + k.text;
        }
        return {};
    default: return {};
    }
}

// Tooltip requests are answered in two steps, first from helpText and then from the model's
// ToolTipRole. Other events and other models go to the base class.
bool KeywordRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                   const QModelIndex &index)
{
    const KeywordTableModel *model = tableModel(index);
    if (!model || event->type() != QEvent::ToolTip) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    // The event position is relative to the viewport, as is option.rect, so the two can be
    // compared directly.
    QString text = helpText(*model, index.row(), KeywordColumn(index.column()), option.rect, event->pos());
    if (text.isEmpty()) {
        // A cell with no help of its own reads its whole text from the model.
        text = index.data(Qt::ToolTipRole).toString();
    }
    if (text.isEmpty()) {
        // Removes a tip still showing from a neighbouring cell. Returning true marks the request
        // as handled, although there is nothing to show.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    showToolTip(event->globalPos(), text, view->viewport(), option.rect);
    return true;
}

} // namespace obrel
