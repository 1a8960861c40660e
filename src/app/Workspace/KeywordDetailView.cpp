/*
 * Shows one keyword's latest snapshot as a window-modal sheet with score cards, tier cards, a
 * download forecast chart and the list of ranking apps. The constructor lays out the header and
 * then calls buildBody, which fills a scroll area or, without a snapshot, a placeholder. Cards and
 * chart are widgets that paint themselves from values given at construction. The app list pairs a
 * model with a delegate that asks the shared image loader for icons while painting; the loader's
 * finished signal brings the repaint that shows them. In the chart, plotRect and axisMaximum set
 * the geometry that bars, grid and labels share.
 */
#include "KeywordDetailView.h"

#include "CellPainting.h"

#include "Widgets/Formatting.h"
#include "Widgets/RemoteImageLoader.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"
#include "Widgets/ViewStyle.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <cmath>

namespace obrel {

namespace {

// The default stroke opacity of 0 means a tile without an outline. The half-pixel inset keeps a
// 1-wide outline inside the rectangle.
void fillTile(QPainter &painter, const QRectF &rect, qreal radius, qreal fillOpacity, qreal strokeOpacity = 0)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Theme::color(NamedColor::quaternaryFill, fillOpacity));
    if (strokeOpacity > 0) {
        painter.setPen(QPen(Theme::color(NamedColor::separator, strokeOpacity), 1));
    } else {
        painter.setPen(Qt::NoPen);
    }
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.restore();
}

QLabel *sectionHeading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(Theme::font(10, QFont::Bold));
    viewstyle::makeSecondary(label);
    return label;
}

// The value then a smaller suffix, sharing one baseline.
void paintValueWithSuffix(QPainter &painter, const QPointF &baselineStart, const QString &value, const QFont &valueFont,
                          const QColor &valueColor, const QString &suffix, const QFont &suffixFont, qreal spacing)
{
    painter.save();
    painter.setFont(valueFont);
    painter.setPen(valueColor);
    painter.drawText(baselineStart, value);
    if (!suffix.isEmpty()) {
        // Measured with the value's font, not the suffix's, because it is the value's width that
        // decides where the suffix starts.
        const qreal width = QFontMetricsF(valueFont).horizontalAdvance(value);
        painter.setFont(suffixFont);
        painter.setPen(Theme::textColorFor(NamedColor::tertiary, suffixFont));
        painter.drawText(QPointF(baselineStart.x() + width + spacing, baselineStart.y()), suffix);
    }
    painter.restore();
}

// A flat, fixed list of the snapshot's apps. The delegate takes whole records through at(), while
// data() serves the one-line text that Qt asks for, such as for accessibility.
class CompetitorListModel : public QAbstractListModel {
public:
    CompetitorListModel(QList<RankedCompetitor> competitors, QObject *parent)
        : QAbstractListModel(parent), m_competitors(std::move(competitors))
    {
    }
    int rowCount(const QModelIndex &parent = {}) const override
    {
        // A valid parent is an app row, and rows have no children.
        return parent.isValid() ? 0 : int(m_competitors.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid()) {
            return {};
        }
        const RankedCompetitor &c = m_competitors.at(index.row());
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            return QStringLiteral("#") + QString::number(c.position) + QLatin1Char(' ') + c.name;
        }
        return {};
    }
    // No range check: the row has to come from an index of this model.
    const RankedCompetitor &at(int row) const { return m_competitors.at(row); }

private:
    QList<RankedCompetitor> m_competitors;
};

// One ranking app: position, icon, name and seller, rating and rating count.
class CompetitorRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height of 42 is also used by buildBody to size the whole list, so the two must change
    // together.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {600, 42}; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The cast is unchecked. It holds because buildBody gives the view a CompetitorListModel
        // directly; a proxy model in between would break it.
        const auto *model = static_cast<const CompetitorListModel *>(index.model());
        const RankedCompetitor &app = model->at(index.row());
        const QRect row = option.rect;
        const int centreY = row.center().y();
        QRectF cursor(row.left(), row.top(), 34, row.height());
        paintText(painter, cursor, QStringLiteral("#") + QString::number(app.position), Theme::roundedFont(11),
                  Theme::textColor(NamedColor::primary), Qt::AlignRight | Qt::AlignVCenter);
        // The position column is 34 wide and a gap of 10 follows, so the icon spans 44 to 76 from
        // the row's left edge.
        const QRectF icon(cursor.right() + 10, centreY - 16 + 0.5, 32, 32);
        paintIcon(painter, icon, app.iconURL);

        // Trailing figures first, so the name knows its room.
        qreal right = row.right();
        const QFont caption = Theme::font(10);
        const QColor secondary = Theme::textColor(NamedColor::secondary);
        // `right` moves left only past figures that exist. Without a rating count the rating takes
        // the trailing edge, and without both the name gets the whole room.
        if (app.ratingCount) {
            const QRectF count(right - 54, row.top(), 54, row.height());
            paintText(painter, count, compactNumberText(double(*app.ratingCount)), caption, secondary,
                      Qt::AlignRight | Qt::AlignVCenter);
            right = count.left() - 10;
        }
        if (app.averageRating) {
            const QString rating = ratingText(*app.averageRating);
            const qreal width = QFontMetricsF(caption).horizontalAdvance(rating);
            // The extra 1 keeps the elision in paintText from cutting text that fits its measured
            // width exactly.
            const QRectF text(right - width, row.top(), width + 1, row.height());
            paintText(painter, text, rating, caption, secondary, Qt::AlignRight | Qt::AlignVCenter);
            const QPixmap star = symbolPixmap(QStringLiteral("star.fill"), 10, secondary);
            // The pixmap's size is in device pixels, so it is divided by the ratio: 20 by 20 at
            // ratio 2 is drawn 10 by 10.
            const QSizeF size = QSizeF(star.size()) / star.devicePixelRatio();
            painter->drawPixmap(QRectF(text.left() - 4 - size.width(), centreY - size.height() / 2, size.width(),
                                       size.height()),
                                star, star.rect());
            right = text.left() - 4 - size.width() - 10;
        }
        const qreal left = icon.right() + 10;
        // Worked example for a row 600 wide at 0: right() is 599, the count starts at 545 and the
        // rating ends at 535. A rating 20 wide and a star 10 wide move the limit to 491. Names
        // start at 86, which leaves them 405. The maximum with 0 avoids a negative width in a very
        // narrow row.
        const QRectF names(left, centreY - 15, std::max<qreal>(0, right - left), 30);
        paintText(painter, QRectF(names.left(), names.top(), names.width(), 16), app.name, Theme::font(12),
                  Theme::textColor(NamedColor::primary), Qt::AlignLeft | Qt::AlignVCenter);
        paintText(painter, QRectF(names.left(), names.top() + 17, names.width(), 13),
                  app.sellerName.value_or(QStringLiteral("Unknown Developer")), caption, secondary,
                  Qt::AlignLeft | Qt::AlignVCenter);
        // The divider, indented past the position and icon.
        painter->fillRect(QRect(row.left() + 46, row.bottom(), row.width() - 46, 1), Theme::color(NamedColor::separator));
    }

private:
    // Draws the cached image, or asks the loader for it and fills the square with grey for now.
    // Nothing here waits: the finished handler set up in buildBody repaints the list, and the next
    // pass finds the image in the cache. An app without a URL keeps the grey square.
    static void paintIcon(QPainter *painter, const QRectF &rect, const std::optional<QString> &url)
    {
        QImage image;
        if (url && !url->isEmpty()) {
            auto &loader = RemoteImageLoader::shared();
            image = loader.cachedImage(QUrl(*url));
            if (image.isNull()) {
                loader.request(QUrl(*url));
            }
        }
        // The save and restore confine the rounded clip to the icon; otherwise the rest of the row
        // would be clipped away.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(rect, 7, 7);
        painter->setClipPath(clip);
        if (image.isNull()) {
            painter->fillRect(rect, Theme::color(NamedColor::quaternaryFill));
        } else {
            // Stretched to the square, no aspect rule.
            painter->drawImage(rect, image);
        }
        painter->restore();
    }
};

} // namespace

DetailScoreCard::DetailScoreCard(const QString &title, std::optional<int> value, ScoreDirection direction,
                                 QWidget *parent)
    : QWidget(parent), m_title(title), m_value(value), m_direction(direction)
{
    setMinimumHeight(82);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(title);
}

void DetailScoreCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    fillTile(painter, rect(), 9, 0.32);
    const QRectF inner = QRectF(rect()).adjusted(14, 14, -14, -14);
    paintText(&painter, QRectF(inner.left(), inner.top(), inner.width(), 13), m_title, Theme::font(10, QFont::DemiBold),
              Theme::textColor(NamedColor::secondary), Qt::AlignLeft | Qt::AlignVCenter);
    const QFont valueFont = Theme::roundedFont(20, QFont::Bold);
    // Below the padding come 13 for the title and a gap of 9. Adding the ascent turns that top
    // edge into the baseline that drawText expects.
    const qreal baseline = inner.top() + 13 + 9 + QFontMetricsF(valueFont).ascent();
    // Without a value the card keeps its layout: the missing-value text in the secondary colour,
    // no "/100", and a bar with only its track.
    const NamedColor tint = m_value ? namedColor(scoreColor(*m_value, m_direction)) : NamedColor::secondary;
    paintValueWithSuffix(painter, QPointF(inner.left(), baseline), m_value ? QString::number(*m_value) : missingValueText,
                         valueFont, Theme::textColor(tint), m_value ? QStringLiteral("/100") : QString(), Theme::font(9), 3);
    // Placed from the font's descent, so the bar keeps its distance of 9 when the font's metrics
    // change.
    const QRectF track(inner.left(), baseline + QFontMetricsF(valueFont).descent() + 9, inner.width(), 6);
    paintBar(&painter, track, 0.14, m_value ? scoreFraction(*m_value) : 0.0, Theme::color(tint));
}

DetailStatCard::DetailStatCard(const QString &title, const QString &value, QWidget *parent)
    : QWidget(parent), m_title(title), m_value(value)
{
    setMinimumHeight(82);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(title);
}

// The value arrives as finished text, so unlike the score card there is no tint or bar; the two
// share height and padding so that they line up in one row.
void DetailStatCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    fillTile(painter, rect(), 9, 0.32);
    const QRectF inner = QRectF(rect()).adjusted(14, 14, -14, -14);
    paintText(&painter, QRectF(inner.left(), inner.top(), inner.width(), 14), m_title, Theme::font(10),
              Theme::textColor(NamedColor::secondary), Qt::AlignLeft | Qt::AlignVCenter);
    paintText(&painter, QRectF(inner.left(), inner.top() + 18, inner.width(), 24), m_value,
              Theme::roundedFont(17, QFont::DemiBold), Theme::textColor(NamedColor::primary),
              Qt::AlignLeft | Qt::AlignVCenter);
}

RankingTierCard::RankingTierCard(const RankingTier &tier, QWidget *parent) : QWidget(parent), m_tier(tier)
{
    // Taken from the font metrics once, at construction, so the layout reserves room for all the
    // lines that paintEvent draws.
    setMinimumHeight(contentHeight());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(tier.title);
}

int RankingTierCard::contentHeight()
{
    // Padding, score row, bar, interpretation, divider, three lines; 7 apart.
    const qreal scoreRow = QFontMetricsF(Theme::roundedFont(17, QFont::Bold)).height();
    // The parts besides the score row add up to 124, so a row 20.4 high gives 144.4, rounded up to
    // 145. paintEvent steps through the same numbers; a change to a step there needs the same
    // change here, or the last line loses its room.
    const qreal height = 11 + scoreRow + 7 + 6 + 7 + 14 + 7 + 1 + 7 + 3 * 13 + 2 * 7 + 11;
    return std::max(112, int(std::ceil(height)));
}

// contentHeight reserves room for exactly three lines, so a fourth needs a change there too. The
// last line reads like "4/10 title matches • 2 under 1K", with the title matches set against all
// apps of the tier.
QStringList RankingTierCard::detailLines() const
{
    return {QStringLiteral("Median ") + compactNumberText(double(m_tier.medianReviews)) + QStringLiteral(" ratings"),
            QStringLiteral("Weakest: ") + m_tier.weakestApp + QStringLiteral(" (")
                + compactNumberText(double(m_tier.minimumReviews)) + QStringLiteral(")"),
            QString::number(m_tier.titleMatchCount) + QLatin1Char('/') + QString::number(m_tier.totalApps)
                + QStringLiteral(" title matches \u2022 ") + QString::number(m_tier.weakAppCount)
                + QStringLiteral(" under 1K")};
}

// Works downwards with `y` as the top of the next part. With a score row 21 high the bar starts at
// 39, the interpretation at 52, the divider at 73 and the detail lines at 81, 101 and 121. The
// last one ends at 134, and the padding of 11 completes the 145 from contentHeight.
void RankingTierCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    fillTile(painter, rect(), 9, 0.38, 0.55);
    const QRectF inner = QRectF(rect()).adjusted(11, 11, -11, -11);
    // Uses the sheet's three-colour rule, not the table's four-colour one.
    const NamedColor tint = namedColor(detailTierColor(m_tier.score));
    const QColor colour = Theme::color(tint);
    const QColor text = Theme::textColor(tint);
    qreal y = inner.top();
    paintText(&painter, QRectF(inner.left(), y, inner.width() / 2, 20), m_tier.title, Theme::font(12, QFont::DemiBold),
              Theme::textColor(NamedColor::primary), Qt::AlignLeft | Qt::AlignVCenter);
    const QFont scoreFont = Theme::roundedFont(17, QFont::Bold);
    const QFont suffixFont = Theme::font(8);
    const QString score = QString::number(m_tier.score);
    // The score and its suffix are measured together so that the pair can end at the right edge.
    // The 2 is the gap passed as the spacing below; the two must agree.
    const qreal width = QFontMetricsF(scoreFont).horizontalAdvance(score) + 2
                        + QFontMetricsF(suffixFont).horizontalAdvance(QStringLiteral("/100"));
    paintValueWithSuffix(painter, QPointF(inner.right() - width, y + QFontMetricsF(scoreFont).ascent()), score,
                         scoreFont, text, QStringLiteral("/100"), suffixFont, 2);
    y += QFontMetricsF(scoreFont).height() + 7;
    paintBar(&painter, QRectF(inner.left(), y, inner.width(), 6), 0.14, scoreFraction(m_tier.score), colour);
    y += 6 + 7;
    paintText(&painter, QRectF(inner.left(), y, inner.width(), 14), m_tier.interpretation, Theme::font(10, QFont::Medium),
              text, Qt::AlignLeft | Qt::AlignVCenter);
    y += 14 + 7;
    painter.setPen(QPen(Theme::color(NamedColor::separator), 1));
    // The half-pixel offset puts the 1-wide line on one row of pixels instead of smearing it over
    // two.
    painter.drawLine(QPointF(inner.left(), y + 0.5), QPointF(inner.right(), y + 0.5));
    y += 1 + 7;
    for (const QString &line : detailLines()) {
        paintText(&painter, QRectF(inner.left(), y, inner.width(), 13), line, Theme::font(9.5),
                  Theme::textColor(NamedColor::primary), Qt::AlignLeft | Qt::AlignVCenter);
        y += 13 + 7;
    }
}

DownloadForecastChart::DownloadForecastChart(const DownloadForecast &forecast, QWidget *parent)
    : QWidget(parent), m_forecast(forecast)
{
    setObjectName(QStringLiteral("downloadForecastChart"));
    setMinimumHeight(330);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Padding, header line, gap, chart, gap, legend and padding: 321 in all. plotRect and the
    // legend in paintEvent count down the same parts, so a change to one of them belongs in all
    // three places.
    setFixedHeight(14 + 14 + 10 + 245 + 10 + 14 + 14);
}

QString DownloadForecastChart::dailySearchesText() const
{
    return QStringLiteral("Estimated daily searches: ") + compactNumberText(m_forecast.dailySearches);
}

// Gives evenly spaced marks from 0 up to the maximum or just past it. For 90 the rough step is
// 22.5 and the magnitude 10; 10 and 20 are too small, so the step is 25 and the marks are 0, 25,
// 50, 75 and 100.
QList<double> DownloadForecastChart::axisTicks(double maximum)
{
    // Written as a negation so that NaN is caught too, since any comparison with it is false. The
    // fallback ends in 1, which keeps callers that divide by the last mark away from zero.
    if (!(maximum > 0) || !std::isfinite(maximum)) {
        return {0, 1};
    }
    // A 1-2-5 step giving four or five intervals.
    const double rough = maximum / 4;
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step = magnitude;
    // The factors rise, so the first step that reaches the rough one is the smallest that will do.
    for (double factor : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        step = factor * magnitude;
        if (step >= rough) {
            break;
        }
    }
    QList<double> ticks;
    // Runs almost one step past the maximum so that the last mark covers it: with 90 and a step of
    // 25, 100 is in and 125 is out. The 0.999 stops an exact multiple such as 100 from gaining
    // another mark.
    for (double value = 0; value < maximum + step * 0.999; value += step) {
        ticks.append(value);
    }
    return ticks;
}

QStringList DownloadForecastChart::axisTickTexts(const QList<double> &ticks)
{
    // The lowest decimal place the step reaches (a 2.5 × 10ⁿ step reaches one
    // place further than its magnitude); every mark is a multiple of it. A
    // compact figure ("12.5K") moves the point left by at most the largest
    // mark's magnitude, so that many more fraction digits are all a mark can
    // need; trailing zeros are dropped.
    const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0;
    int lowest = 0;
    if (step > 0 && std::isfinite(step)) {
        // The small addition keeps a logarithm that lands just under a whole number from being
        // floored one place too low.
        lowest = int(std::floor(std::log10(step) + 1e-9));
        const auto whole = [&] {
            const double scaled = step / std::pow(10.0, lowest);
            return std::abs(scaled - std::round(scaled)) < 1e-6;
        };
        // For a step of 2500 this starts at place 3, where 2.5 is not whole, and stops at 2, where
        // 25 is. The limit of -15 ends the search when rounding never yields a whole number.
        while (!whole() && lowest > -15) {
            --lowest;
        }
    }
    const double largest = ticks.isEmpty() ? 0 : ticks.back();
    const int magnitude = largest >= 1 ? int(std::floor(std::log10(largest) + 1e-9)) : 0;
    // Marks up to 10000 in steps of 2500 have magnitude 4 and lowest place 2, so 2 digits. With
    // steps of 0.00025 up to 0.001 the magnitude is 0 and the place -5, so 5 digits.
    const int digits = std::max(0, magnitude - lowest);
    QStringList texts;
    for (double tick : ticks) {
        texts << compactNumberText(tick, digits);
    }
    return texts;
}

// The scale of the axis is the top mark, not the largest estimate: 90 gives 100, so the tallest
// bar ends inside the plot. Without estimates the result is 1, so the bar heights never divide by
// zero.
double DownloadForecastChart::axisMaximum() const
{
    double maximum = 0;
    for (const PositionDownloadEstimate &estimate : m_forecast.positions) {
        maximum = std::max({maximum, estimate.high, estimate.low});
    }
    return axisTicks(maximum).back();
}

// The area that bars and grid lines fill. The left inset holds the tick labels and the turned axis
// title, and the 34 below holds the position numbers and their caption, which paintEvent places
// from this rectangle's edges.
QRectF DownloadForecastChart::plotRect() const
{
    const QRectF inner = QRectF(rect()).adjusted(14, 14, -14, -14);
    // Header line, 10 spacing, then the 245-point chart with its axes inside.
    const QRectF chart(inner.left(), inner.top() + 14 + 10, inner.width(), 245);
    return chart.adjusted(tickLabelWidth() + 18, 6, -4, -34);
}

// plotRect calls this, so it must not use plotRect itself, or the two would call each other
// without end; it works from the marks and the font alone.
qreal DownloadForecastChart::tickLabelWidth() const
{
    // Marks of small volumes carry several fraction digits ("0.00025"): the
    // plot moves right rather than eliding them.
    const QFontMetricsF metrics(Theme::font(9));
    // The starting value of 34 is a minimum, so charts with short labels share the same left edge.
    qreal widest = 34;
    for (const QString &text : axisTickTexts(axisMarks())) {
        widest = std::max(widest, std::ceil(metrics.horizontalAdvance(text)));
    }
    return widest;
}

// The plot is split into 20 equal slots, and the bar takes the middle 60 percent of its own. In a
// plot 800 wide a slot is 40 and a bar 24, so position 3 starts 88 from the left: two slots plus a
// margin of 8. An estimate of 50 on an axis up to 100 is half the plot high. A position without an
// estimate gives an empty rectangle.
QRectF DownloadForecastChart::optimisticBar(int position) const
{
    for (const PositionDownloadEstimate &e : m_forecast.positions) {
        if (e.position == position) {
            const QRectF plot = plotRect();
            const qreal slot = plot.width() / 20;
            const qreal width = slot * 0.6;
            const qreal x = plot.left() + slot * (position - 1) + (slot - width) / 2;
            const qreal height = plot.height() * (e.high / axisMaximum());
            return QRectF(x, plot.bottom() - height, width, height);
        }
    }
    return {};
}

QRectF DownloadForecastChart::conservativeBar(int position) const
{
    for (const PositionDownloadEstimate &e : m_forecast.positions) {
        if (e.position == position) {
            // Takes its left edge and width from the optimistic bar so that the two always overlap
            // exactly; only the height, from the low estimate, is its own.
            const QRectF optimistic = optimisticBar(position);
            const qreal height = plotRect().height() * (e.low / axisMaximum());
            return QRectF(optimistic.left(), plotRect().bottom() - height, optimistic.width(), height);
        }
    }
    return {};
}

// Paints from back to front: tile, headings, grid and labels, bars, legend. All positions come
// from plotRect, and the same maximum scales the marks and the bars, so a bar's top can be read
// against the grid.
void DownloadForecastChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillTile(painter, rect(), 10, 0.22, 0.45);
    const QRectF inner = QRectF(rect()).adjusted(14, 14, -14, -14);
    const QColor secondary = Theme::textColor(NamedColor::secondary);
    paintText(&painter, QRectF(inner.left(), inner.top(), inner.width() / 2, 14),
              QStringLiteral("ESTIMATED DOWNLOADS BY POSITION"), Theme::font(10, QFont::Bold), secondary,
              Qt::AlignLeft | Qt::AlignVCenter);
    paintText(&painter, QRectF(inner.center().x(), inner.top(), inner.width() / 2, 14), dailySearchesText(),
              Theme::font(10, QFont::Medium), secondary, Qt::AlignRight | Qt::AlignVCenter);

    const QRectF plot = plotRect();
    const double maximum = axisMaximum();
    const QFont axisFont = Theme::font(9);
    const QColor axisText = Theme::fineTextColor(NamedColor::secondary);
    // Downloads axis on the leading side.
    const QList<double> ticks = axisTicks(maximum);
    const QStringList tickTexts = axisTickTexts(ticks);
    const qreal labelWidth = tickLabelWidth();
    for (qsizetype i = 0; i < ticks.size(); ++i) {
        // Widget coordinates grow downwards, so heights are taken off the bottom edge: mark 0 lies
        // on it and the last mark on the top edge.
        const qreal y = plot.bottom() - plot.height() * (ticks[i] / maximum);
        painter.setPen(QPen(Theme::color(NamedColor::separator, 0.12), 1));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        paintText(&painter, QRectF(plot.left() - 6 - labelWidth, y - 7, labelWidth, 14), tickTexts[i], axisFont, axisText,
                  Qt::AlignRight | Qt::AlignVCenter);
    }
    // The origin moves to the plot's mid-height and then turns, so the text runs upwards; the
    // plot's height therefore becomes the width of the text rectangle. Without the restore, the
    // rest of the chart would be drawn turned as well.
    painter.save();
    painter.translate(plot.left() - 12 - labelWidth, plot.center().y());
    painter.rotate(-90);
    paintText(&painter, QRectF(-plot.height() / 2, -8, plot.height(), 12), QStringLiteral("Downloads / day"), axisFont,
              axisText, Qt::AlignCenter);
    painter.restore();
    // Position axis: a grid line and a label at each of 1 to 20.
    const qreal slot = plot.width() / 20;
    for (int position = 1; position <= 20; ++position) {
        // The half slot puts the line through the middle of the bar: with slots of 40, position 3
        // gives 100, and its bar runs from 88 to 112.
        const qreal x = plot.left() + slot * (position - 0.5);
        painter.setPen(QPen(Theme::color(NamedColor::separator, 0.12), 1));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        paintText(&painter, QRectF(x - slot / 2, plot.bottom() + 4, slot, 12), QString::number(position), axisFont,
                  axisText, Qt::AlignCenter);
    }
    paintText(&painter, QRectF(plot.left(), plot.bottom() + 18, plot.width(), 12), QStringLiteral("Ranking Position"),
              axisFont, axisText, Qt::AlignCenter);
    // Bars: the optimistic one first, the conservative one over it.
    painter.setPen(Qt::NoPen);
    // Both bars stand on the same base in the same colour. The dense one covers the faint one up
    // to the low estimate, so the pale part left above it shows the range up to the high estimate.
    for (const PositionDownloadEstimate &e : m_forecast.positions) {
        const NamedColor colour = namedColor(forecastPositionColor(e.position));
        painter.setBrush(Theme::color(colour, 0.3));
        painter.drawRoundedRect(optimisticBar(e.position), 2, 2);
        painter.setBrush(Theme::color(colour, 0.9));
        painter.drawRoundedRect(conservativeBar(e.position), 2, 2);
    }
    // Legend.
    const qreal legendY = plot.bottom() + 34 + 10;
    qreal x = inner.left();
    const QFont legendFont = Theme::font(9.5);
    // These colours and groups are written out by hand and have to follow the limits in
    // forecastPositionColor, which tints the bars.
    for (const auto &[colour, label] : {std::pair{NamedColor::purple, QStringLiteral("Top 5")},
                                        std::pair{NamedColor::blue, QStringLiteral("Top 6\u201310")},
                                        std::pair{NamedColor::gray, QStringLiteral("Top 11\u201320")}}) {
        painter.setBrush(Theme::color(colour));
        painter.drawRoundedRect(QRectF(x, legendY + 4, 12, 6), 2, 2);
        const qreal width = QFontMetricsF(legendFont).horizontalAdvance(label) + 1;
        paintText(&painter, QRectF(x + 16, legendY, width, 14), label, legendFont, secondary, Qt::AlignLeft | Qt::AlignVCenter);
        // Each entry moves on by its own measured width: 16 for the swatch and its gap, then the
        // label, then 18 before the next.
        x += 16 + width + 18;
    }
    paintText(&painter, QRectF(inner.center().x(), legendY, inner.width() / 2, 14),
              QStringLiteral("Range: conservative\u2013optimistic"), Theme::font(9), Theme::fineTextColor(NamedColor::tertiary),
              Qt::AlignRight | Qt::AlignVCenter);
}

KeywordDetailView::KeywordDetailView(const TrackedKeyword &keyword, QWidget *parent)
    : QDialog(parent), m_keyword(keyword)
{
    setObjectName(QStringLiteral("keywordDetail"));
    setWindowTitle(keyword.text);
    setWindowModality(Qt::WindowModal);
    setFixedSize(900, 720);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(18, 18, 18, 18);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(3);
    // A keyword too long for the line ends in "…" before "Done".
    auto *title = new ThemedLabel(keyword.text, Theme::font(18, QFont::DemiBold), NamedColor::primary, this);
    title->setObjectName(QStringLiteral("keywordDetailTitle"));
    // The keyword is free text, so anything that looks like markup is shown as typed.
    title->setTextFormat(Qt::PlainText);
    title->setElideMode(Qt::ElideRight);
    titles->addWidget(title);
    auto *subtitle = new QLabel(QStringLiteral("Apps in Ranking \u2022 ") + keyword.storefront.name, this);
    subtitle->setFont(Theme::font(11));
    viewstyle::makeSecondary(subtitle);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    header->addSpacing(12);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    // Buttons in a QDialog are auto-default, which would let Enter press "Done" from elsewhere in
    // the sheet.
    m_done->setAutoDefault(false);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(m_done, 0, Qt::AlignTop);
    column->addLayout(header);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A style sheet holds a fixed colour, so it is written once now and again at each theme
    // change. The line is the connection's context object, so the connection ends with it and the
    // captured pointer is not used afterwards.
    const auto colour = [line] {
        line->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::color(NamedColor::separator).name(QColor::HexArgb)));
    };
    colour();
    QObject::connect(&Theme::shared(), &Theme::changed, line, colour);
    column->addWidget(line);
    // The body is built here once, from the snapshot the keyword holds now. The stretch of 1 gives
    // it all the height the header leaves.
    column->addWidget(buildBody(), 1);
}

// Returns either the placeholder or a scroll area with the sections from top to bottom: scores,
// tiers, forecast, apps. Tiers and forecast are left out when there is nothing to show, heading
// included.
QWidget *KeywordDetailView::buildBody()
{
    // Returning early here is what allows the snapshot to be dereferenced below.
    if (!m_keyword.latestSnapshot) {
        auto *empty = new QWidget(this);
        empty->setObjectName(QStringLiteral("noSnapshot"));
        auto *box = new QVBoxLayout(empty);
        box->addStretch();
        auto *icon = new QLabel(empty);
        icon->setPixmap(symbolPixmap(QStringLiteral("arrow.clockwise"), 32, Theme::color(NamedColor::secondary)));
        box->addWidget(icon, 0, Qt::AlignHCenter);
        auto *title = new QLabel(QStringLiteral("No Snapshot"), empty);
        title->setFont(Theme::font(17, QFont::DemiBold));
        box->addWidget(title, 0, Qt::AlignHCenter);
        auto *description = new QLabel(QStringLiteral("Refresh this keyword to collect ranking data."), empty);
        description->setFont(Theme::font(12));
        viewstyle::makeSecondary(description);
        box->addWidget(description, 0, Qt::AlignHCenter);
        box->addStretch();
        return empty;
    }
    const KeywordSnapshot &snapshot = *m_keyword.latestSnapshot;
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the body follow the width of the viewport, which matters because the horizontal scroll
    // bar is switched off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget(scroll);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(18);

    auto *scores = new QHBoxLayout;
    scores->setSpacing(12);
    // For popularity and opportunity a high score is good, for difficulty a low one, so the same
    // number can be green on one card and red on the next. The equal stretch keeps the four cards
    // the same width.
    scores->addWidget(new DetailScoreCard(QStringLiteral("Estimated Popularity"), snapshot.estimatedPopularity,
                                          ScoreDirection::higherIsBetter, body), 1);
    scores->addWidget(new DetailScoreCard(QStringLiteral("Overall Difficulty"), snapshot.estimatedDifficulty,
                                          ScoreDirection::lowerIsBetter, body), 1);
    scores->addWidget(new DetailScoreCard(QStringLiteral("Opportunity"), snapshot.opportunity,
                                          ScoreDirection::higherIsBetter, body), 1);
    scores->addWidget(new DetailStatCard(QStringLiteral("Position"), detailPositionText(snapshot.position), body), 1);
    column->addLayout(scores);

    if (!snapshot.rankingTiers.isEmpty()) {
        auto *tiers = new QVBoxLayout;
        tiers->setSpacing(8);
        tiers->addWidget(sectionHeading(QStringLiteral("HOW HARD IS IT TO RANK?"), body));
        auto *cards = new QHBoxLayout;
        cards->setSpacing(10);
        for (const RankingTier &tier : snapshot.rankingTiers) {
            cards->addWidget(new RankingTierCard(tier, body), 1);
        }
        tiers->addLayout(cards);
        column->addLayout(tiers);
    }

    // A missing popularity is passed on as an empty optional, and whether there is a chart depends
    // on the result of make. Code that uses m_chart has to allow for a sheet without one.
    std::optional<qint64> popularity;
    if (snapshot.estimatedPopularity) {
        popularity = *snapshot.estimatedPopularity;
    }
    if (const auto forecast = DownloadForecast::make(popularity, m_keyword.storefront.code)) {
        m_chart = new DownloadForecastChart(*forecast, body);
        column->addWidget(m_chart);
    }

    auto *apps = new QVBoxLayout;
    apps->setSpacing(8);
    apps->addWidget(sectionHeading(QStringLiteral("TOP APPS"), body));
    auto *listFrame = new QFrame(body);
    listFrame->setObjectName(QStringLiteral("topAppsFrame"));
    // The selector names the frame, so the background and rounded corners do not spread to the
    // widgets inside it.
    listFrame->setStyleSheet(QStringLiteral("#topAppsFrame { background: %1; border-radius: 10px; }")
                                 .arg(Theme::color(NamedColor::quaternaryFill, 0.22).name(QColor::HexArgb)));
    auto *listBox = new QVBoxLayout(listFrame);
    listBox->setContentsMargins(12, 0, 12, 0);
    m_competitors = new QListView(listFrame);
    m_competitors->setObjectName(QStringLiteral("competitorList"));
    // A view does not take ownership of its model or delegate. Making the view their parent
    // deletes them along with it.
    m_competitors->setModel(new CompetitorListModel(snapshot.competitors, m_competitors));
    m_competitors->setItemDelegate(new CompetitorRowDelegate(m_competitors));
    // All rows have the delegate's fixed height, so the view need not measure each one.
    m_competitors->setUniformItemSizes(true);
    m_competitors->setSelectionMode(QAbstractItemView::NoSelection);
    m_competitors->setFocusPolicy(Qt::NoFocus);
    m_competitors->setFrameShape(QFrame::NoFrame);
    m_competitors->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_competitors->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_competitors->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // Every app is listed; the sheet's scroll view scrolls them, and the list
    // paints only the rows in view.
    m_competitors->setFixedHeight(int(snapshot.competitors.size()) * 42);
    // Repaints the rows in view when an image has loaded, whichever one it was; paintIcon then
    // finds it in the cache. A failed load changes nothing and the grey square stays. The viewport
    // is the context object, so the connection ends when the list is destroyed and the captured
    // pointer is not used after that.
    connect(&RemoteImageLoader::shared(), &RemoteImageLoader::finished, m_competitors->viewport(),
            [list = m_competitors](const QUrl &, bool ok) {
                if (ok) {
                    list->viewport()->update();
                }
            });
    listBox->addWidget(m_competitors);
    apps->addWidget(listFrame);
    column->addLayout(apps);
    column->addStretch();
    // Comes after the layout is filled, because QScrollArea needs the widget's layout in place
    // before it takes it over. The scroll area owns the body from here on.
    scroll->setWidget(body);
    return scroll;
}

QList<RankingTierCard *> KeywordDetailView::tierCards() const
{
    // The search is recursive, so it finds the cards deep inside the scroll area. Without a
    // snapshot or tiers the list is empty.
    return findChildren<RankingTierCard *>();
}

} // namespace obrel
