/*
 * Shows the rating history as a two-column list, newest snapshot first, padded with faint bars
 * when there are few. setHistory hands the snapshots to a list model, which reverses them on
 * access and appends placeholder rows; the delegate asks the model which kind a row is before
 * sizing and painting it. The header sits outside the scrolling list and repeats the delegate's
 * column arithmetic, so the two must be changed together.
 */
#include "RatingHistoryTable.h"

#include "RatingTablePainting.h"

#include "Widgets/Formatting.h"
#include "Widgets/Theme.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace obrel {

namespace {

constexpr int minimumRows = 6;
constexpr int historyRowHeight = 31;
constexpr int placeholderHeight = 34;
constexpr int padding = 16;


// "Date | Value" between a divider above and one below, its columns over
// those of the rows (which lose the scroll bar's width when it shows).
class TableHeader : public RatingRowsHeader {
public:
    TableHeader(QAbstractScrollArea *rows, QWidget *parent) : RatingRowsHeader(rows, 34, parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(Theme::font(10.5, QFont::DemiBold));
        painter.setPen(Theme::textColor(NamedColor::primary));
        // Same split as in the delegate: for rows 400 px wide each column is 184, so Date starts
        // at 16 and Value at 200, with the divider in the pixel before it. Taking width() instead
        // would shift the columns off the rows while the scroll bar shows.
        const qreal column = (rowsWidth() - 2 * padding) / 2.0;
        const qreal valueLeft = padding + column;
        paintRatingCell(painter, QRectF(padding, 0, column - 1, height()), QStringLiteral("Date"));
        paintRatingLine(painter, QRectF(valueLeft - 1, height() / 2.0 - 8.5, 1, 17));
        paintRatingCell(painter, QRectF(valueLeft, 0, column, height()), QStringLiteral("Value"));
        paintRatingLine(painter, QRectF(0, 0, width(), 1));
        paintRatingLine(painter, QRectF(0, height() - 1, width(), 1));
    }
};

} // namespace

// The history newest first, then the placeholder bars, as list rows.
class RatingHistoryRows : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    void set(const QList<RatingSnapshot> &snapshots, RatingChartMetric metric)
    {
        if (snapshots == m_snapshots && metric == m_metric) {
            return;  // a redraw without news keeps the scroll position
        }
        // Views rely on the data changing only between the two reset calls. After the reset the
        // list asks again for the row count and the heights, which differ between snapshots and
        // placeholders.
        beginResetModel();
        m_snapshots = snapshots;
        m_metric = metric;
        endResetModel();
    }

    int snapshotCount() const { return int(m_snapshots.size()); }
    // Fills the list up to six rows: two snapshots give four placeholders, six or more give none.
    int placeholderCount() const { return std::max(0, minimumRows - snapshotCount()); }
    bool isPlaceholder(int row) const { return row >= snapshotCount(); }

    // The snapshot of a display row: the input read backwards.
    const RatingSnapshot &snapshot(int row) const { return m_snapshots[m_snapshots.size() - 1 - row]; }

    // The row must hold a snapshot. With three of them row 0 reads index 2 and row 2 reads index
    // 0, while row 3, a placeholder, would read index -1.
    QStringList texts(int row) const
    {
        const RatingSnapshot &shown = snapshot(row);
        return {dateText(shown.capturedAt, DateStyle::numeric), rowValueText(shown, m_metric)};
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : snapshotCount() + placeholderCount();
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || isPlaceholder(index.row())) {
            return {};
        }
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            return texts(index.row()).join(QStringLiteral(", "));
        }
        return {};
    }

private:
    QList<RatingSnapshot> m_snapshots;
    RatingChartMetric m_metric = RatingChartMetric::count;
};

namespace {

class HistoryRowDelegate : public QStyledItemDelegate {
public:
    HistoryRowDelegate(const RatingHistoryRows *rows, QObject *parent) : QStyledItemDelegate(parent), m_rows(rows) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        return {200, m_rows->isPlaceholder(index.row()) ? placeholderHeight : historyRowHeight};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF rect = option.rect;
        const int row = index.row();
        if (m_rows->isPlaceholder(row)) {
            // Counted from the first placeholder, so the alternating tint starts at 0.07 whatever
            // the number of snapshots: after two snapshots, row 2 is placeholder 0 and row 3, at
            // 0.095, is placeholder 1.
            const int placeholder = row - m_rows->snapshotCount();
            painter->setPen(Qt::NoPen);
            painter->setBrush(Theme::color(NamedColor::primary, RatingHistoryTable::placeholderOpacity(placeholder)));
            painter->drawRoundedRect(rect.adjusted(10, 5, -10, -5), 7, 7);
            // This early exit needs its own restore to balance the save above, or the pen and
            // brush would carry over into the next row.
            painter->restore();
            return;
        }
        if (const qreal stripe = RatingHistoryTable::rowFillOpacity(row); stripe > 0) {
            painter->fillRect(rect, Theme::color(NamedColor::primary, stripe));
        }
        const QStringList texts = m_rows->texts(row);
        painter->setFont(Theme::font(11.5, QFont::Medium));
        painter->setPen(Theme::textColor(NamedColor::primary));
        const QRectF content = rect.adjusted(padding, 0, -padding, 0);
        const qreal column = content.width() / 2;
        paintRatingCell(*painter, QRectF(content.left(), rect.top(), column, rect.height()), texts[0]);
        paintRatingCell(*painter, QRectF(content.left() + column, rect.top(), column, rect.height()), texts[1]);
        painter->restore();
    }

private:
    const RatingHistoryRows *m_rows;
};

} // namespace

RatingHistoryTable::RatingHistoryTable(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ratingHistoryTable"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_rows = new RatingHistoryRows(this);
    m_list = new QListView(this);
    // The header needs the list to follow the rows' width, so the list is created first although
    // it comes second in the layout.
    column->addWidget(new TableHeader(m_list, this));
    m_list->setObjectName(QStringLiteral("ratingHistoryRows"));
    m_list->setModel(m_rows);
    // The list is the delegate's parent because setItemDelegate takes no ownership. The delegate
    // keeps a plain pointer to the model, which is a child of this widget.
    m_list->setItemDelegate(new HistoryRowDelegate(m_rows, m_list));
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    // An item view paints into its viewport, so that is the widget to update for the rows to pick
    // up new theme colours.
    connect(&Theme::shared(), &Theme::changed, m_list->viewport(), [this] { m_list->viewport()->update(); });
    column->addWidget(m_list, 1);
    // RatingHistoryPane::layoutContent reads this minimum and keeps to it even where its split
    // gives the table less.
    setMinimumHeight(210);
}

void RatingHistoryTable::setHistory(const QList<RatingSnapshot> &snapshots, RatingChartMetric metric)
{
    m_rows->set(snapshots, metric);
}

// Counts snapshots only: with two of them the list itself still has six rows. Rows passed to
// rowTexts must be below this number.
int RatingHistoryTable::rowCount() const
{
    return m_rows->snapshotCount();
}

int RatingHistoryTable::placeholderCount() const
{
    return m_rows->placeholderCount();
}

QStringList RatingHistoryTable::rowTexts(int row) const
{
    return m_rows->texts(row);
}

qreal RatingHistoryTable::rowFillOpacity(int row)
{
    return row % 2 == 1 ? 0.065 : 0.0;
}

qreal RatingHistoryTable::placeholderOpacity(int placeholder)
{
    return placeholder % 2 == 1 ? 0.095 : 0.07;
}

} // namespace obrel
