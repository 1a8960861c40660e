/*
 * Shows one app's ratings by storefront: two summary figures, column titles, a painted list or an
 * empty state, and a footer with either refresh progress or a count and age. Data comes in through
 * setCountries, which fills RatingCountryListModel first and then derives the current row, the
 * body page, the totals and the footer from it. A click or a key move in the list goes out as
 * storefrontSelected and changes no highlight itself; that follows when setCountries brings the
 * new code. The column titles and the row delegate work from the same width constants, so a change
 * to the arithmetic of one has to be made in the other. Signals from AppModel refresh the footer
 * alone.
 */
#include "RatingCountriesPane.h"

#include "RatingTablePainting.h"

#include "AppModel/AppModel.h"
#include "Widgets/FocusRing.h"
#include "Widgets/Formatting.h"
#include "Widgets/OverlayScrollBar.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/ThemedLabel.h"

#include <QAbstractListModel>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace obrel {

namespace {

constexpr int countryRowHeight = 24;
// The count and average columns are measured back from the right edge and the name takes what is
// left. In a row 400 wide the text ends at 388, the average starts at 280 and the count at 176,
// which leaves 164 for the name.
constexpr int countColumnWidth = 104;
constexpr int averageColumnWidth = 108;
// Inset of the text from the row's ends. The fill and the focus ring are inset by 8, so they reach
// 4 beyond the text on both sides.
constexpr int rowPadding = 12;

QString nameText(const RatingCountrySummary &summary)
{
    return summary.storefront.flag + QStringLiteral("  ") + summary.storefront.name;
}

QString countText(const RatingCountrySummary &summary)
{
    // The count passes through double for compactNumberText, which is exact for whole numbers up
    // to 2^53.
    return textOrPlaceholder(summary.ratingCount, [](qint64 count) { return compactNumberText(double(count)); });
}

QString averageText(const RatingCountrySummary &summary)
{
    return textOrPlaceholder(summary.averageRating, twoFractionText);
}

// The font and pen stay set on the painter afterwards, so a caller that was lent its painter has
// to save and restore it, as the row delegate does.
void paintCell(QPainter &painter, const QRectF &rect, const QString &text, const QFont &font, const QColor &color)
{
    painter.setFont(font);
    painter.setPen(color);
    paintRatingCell(painter, rect, text);
}

// "Country | Ratings | Average Rating", with a divider along its bottom; its
// columns over those of the rows.
class ColumnHeader : public RatingRowsHeader {
public:
    ColumnHeader(QAbstractScrollArea *rows, QWidget *parent) : RatingRowsHeader(rows, 32, parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Columns are laid out in the width of the rows, not of this widget; only the bottom
        // divider runs the full width.
        const QRectF row = QRectF(0, 0, rowsWidth(), height()).adjusted(rowPadding, 0, -rowPadding, 0);
        const QFont font = Theme::font(10.5, QFont::DemiBold);
        const QColor color = Theme::textColor(NamedColor::primary);
        // The same steps as in CountryRowDelegate::paint, which keep each title over its figures.
        const qreal averageLeft = row.right() - averageColumnWidth;
        const qreal countLeft = averageLeft - countColumnWidth;
        const qreal middle = height() / 2.0;
        // Stops 1 short of the count column, which leaves that strip to the divider drawn next.
        paintCell(painter, QRectF(row.left(), 0, countLeft - 1 - row.left(), height()), QStringLiteral("Country"), font,
                  color);
        // Centred on the middle: with a height of 32 the 17 high line runs from 7.5 to 24.5.
        paintRatingLine(painter, QRectF(countLeft - 1, middle - 8.5, 1, 17));
        paintCell(painter, QRectF(countLeft, 0, countColumnWidth - 1, height()), QStringLiteral("Ratings"), font, color);
        paintRatingLine(painter, QRectF(averageLeft - 1, middle - 8.5, 1, 17));
        paintCell(painter, QRectF(averageLeft, 0, averageColumnWidth, height()), QStringLiteral("Average Rating"), font,
                  color);
        paintRatingLine(painter, QRectF(0, height() - 1, width(), 1));
    }
};

// The footer's frame: a divider along its top.
class FooterFrame : public QStackedWidget {
public:
    using QStackedWidget::QStackedWidget;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The base paints first so that the line lies on top of the frame. The pages are child
        // widgets and paint later still, so a page with an opaque background would cover the line.
        QStackedWidget::paintEvent(event);
        QPainter painter(this);
        paintRatingLine(painter, QRectF(0, 0, width(), 1));
    }
};

// The storefront list: a little room above the first and below the last row.
// The arrow keys move the current row, and a row moved to is chosen, as a
// click chooses it.
class CountryListView : public QListView {
public:
    explicit CountryListView(QWidget *parent) : QListView(parent) { setViewportMargins(0, 2, 0, 2); }

    // Called with the new current index after a key has changed it; may be empty. Setting the
    // current index from code does not call it, so setCountries can move the row without reporting
    // a choice back.
    std::function<void(const QModelIndex &)> moved;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // The base class does the moving, so the row is compared before and after instead of
        // testing for particular keys. Up on the first row changes nothing and reports nothing.
        const QModelIndex current = currentIndex();
        QListView::keyPressEvent(event);
        if (currentIndex() != current && currentIndex().isValid() && moved) {
            moved(currentIndex());
        }
    }

    void focusInEvent(QFocusEvent *event) override
    {
        // The focus ring is part of how the delegate paints a row, so the rows have to be
        // repainted for it to appear, and again below for it to go.
        QListView::focusInEvent(event);
        viewport()->update();
    }

    void focusOutEvent(QFocusEvent *event) override
    {
        QListView::focusOutEvent(event);
        viewport()->update();
    }
};

} // namespace

// The listed storefronts and the highlighted one, for the list view.
class RatingCountryListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces rows and selection together. The same storefronts in the same order count as a
    // refresh; an added, removed or moved one resets the model. Going from A, B to A, B with new
    // figures is a refresh, from A, B to B, A a reset.
    void set(const QList<RatingCountrySummary> &countries, const std::optional<QString> &selectedCode)
    {
        // The sizes are compared first because std::equal is given no end for the second list and
        // would read past a shorter one.
        const bool sameRows = countries.size() == m_countries.size() &&
                              std::equal(countries.cbegin(), countries.cend(), m_countries.cbegin(),
                                         [](const RatingCountrySummary &a, const RatingCountrySummary &b) {
                                             return a.id() == b.id();
                                         });
        if (sameRows) {
            // A refresh that changes figures only keeps the scroll position.
            m_countries = countries;
            // The selection may change on this path too. Announcing the whole range repaints both
            // the row that loses the highlight and the one that gains it.
            m_selectedCode = selectedCode;
            // With no rows there is no valid index to announce.
            if (!m_countries.isEmpty()) {
                emit dataChanged(index(0), index(int(m_countries.size()) - 1));
            }
            return;
        }
        // A reset makes the view drop its current index, which is why setCountries sets it again
        // after calling this.
        beginResetModel();
        m_countries = countries;
        m_selectedCode = selectedCode;
        endResetModel();
    }

    const QList<RatingCountrySummary> &countries() const { return m_countries; }
    const std::optional<QString> &selectedCode() const { return m_selectedCode; }

    bool isSelected(int row) const
    {
        // The selection is kept as a code, not a row, so it stays with its storefront when the
        // order changes. A code that is not listed highlights nothing, and a row out of range is
        // never looked up.
        return m_selectedCode && row >= 0 && row < m_countries.size() && m_countries[row].id() == *m_selectedCode;
    }

    qreal fillOpacity(int row) const
    {
        // The selection wins over the stripe: row 1 has 0.065 and, once selected, 0.13, while row
        // 0 has no fill until it is selected.
        if (isSelected(row)) {
            return 0.13;
        }
        return row % 2 == 1 ? 0.065 : 0.0;
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // A flat list: a valid parent is itself a row, and rows have no children.
        return parent.isValid() ? 0 : int(m_countries.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_countries.size()) {
            return {};
        }
        const RatingCountrySummary &summary = m_countries[index.row()];
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
        // A name too long for the pane ends in "…": its tool tip reads it whole.
        case Qt::ToolTipRole:
            return nameText(summary);
        // The storefront's id, which the pane reads back from the index to say which one was
        // chosen.
        case Qt::UserRole:
            return summary.id();
        default:
            return {};
        }
    }

private:
    QList<RatingCountrySummary> m_countries;
    std::optional<QString> m_selectedCode;
};

namespace {

// Paints one storefront row: the fill, then name, count and average with its
// green star.
class CountryRowDelegate : public QStyledItemDelegate {
public:
    // The delegate reads whole summaries straight from the model instead of through roles. Its row
    // numbers must therefore be the model's own, so a sorting or filtering proxy between model and
    // view would make it paint the wrong rows.
    CountryRowDelegate(const RatingCountryListModel *rows, QObject *parent) : QStyledItemDelegate(parent), m_rows(rows)
    {
    }

    // One size for each index, which the view's uniform item sizes depend on.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {300, countryRowHeight}; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const RatingCountrySummary &summary = m_rows->countries()[index.row()];
        // The view lends one painter to row after row, so the hint, pen, brush and font set here
        // must not carry over to the next.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF row = option.rect;
        const qreal fill = m_rows->fillOpacity(index.row());
        if (fill > 0) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(Theme::color(NamedColor::primary, fill));
            painter->drawRoundedRect(row.adjusted(8, 0, -8, 0), 6, 6);
        }
        const QRectF label = row.adjusted(rowPadding, 0, -rowPadding, 0);
        const QFont font = Theme::font(11.5, QFont::Medium);
        const QColor color = Theme::textColor(NamedColor::primary);
        const qreal averageLeft = label.right() - averageColumnWidth;
        const qreal countLeft = averageLeft - countColumnWidth;
        paintCell(*painter, QRectF(label.left(), row.top(), countLeft - label.left(), row.height()), nameText(summary),
                  font, color);
        paintCell(*painter, QRectF(countLeft, row.top(), countColumnWidth, row.height()), countText(summary), font,
                  color);
        const QString average = averageText(summary);
        const qreal averageWidth = QFontMetricsF(font).horizontalAdvance(average);
        // The cell is as wide as its text plus 1, not as wide as the column, because the star
        // follows the text: an average 30 wide puts the star 37 from the column's left edge.
        paintCell(*painter, QRectF(averageLeft, row.top(), averageWidth + 1, row.height()), average, font, color);
        const int star = 11;
        const QPixmap symbol = symbolPixmap(QStringLiteral("star.fill"), star, Theme::color(NamedColor::green));
        // The source rectangle is in the pixmap's own pixels, so a pixmap made for a denser screen
        // still comes out 11 by 11.
        painter->drawPixmap(QRectF(averageLeft + averageWidth + 7, row.center().y() - star / 2.0, star, star), symbol,
                            QRectF(symbol.rect()));
        // The row the arrow keys stand on, while the list has the keyboard's focus.
        const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
        // The cast gives null when the option has no item view as its widget, and the row is then
        // painted without a ring.
        if (view && showsKeyboardFocus(view) && view->currentIndex() == index) {
            paintFocusRing(*painter, row.adjusted(8, 0, -8, 0), 6);
        }
        painter->restore();
    }

private:
    const RatingCountryListModel *m_rows;
};

} // namespace

RatingSummaryValue::RatingSummaryValue(const QString &title, NamedColor tint, QWidget *parent)
    : QWidget(parent), m_value(missingValueText), m_title(title), m_tint(tint)
{
}

// An unchanged text causes no repaint, so a refresh that brings the same figures costs nothing
// here.
void RatingSummaryValue::setValue(const QString &value)
{
    if (value != m_value) {
        m_value = value;
        update();
    }
}

void RatingSummaryValue::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont valueFont = Theme::roundedFont(22, QFont::Bold);
    const QFont titleFont = Theme::font(10.5);
    const QFontMetricsF valueMetrics(valueFont);
    const QFontMetricsF titleMetrics(titleFont);
    // Value, gap and title are centred as one block. If the fonts were 27 and 13 high, the block
    // would be 45 and start at 15.5 in a height of 76.
    const qreal total = valueMetrics.height() + 5 + titleMetrics.height();
    const qreal top = (height() - total) / 2;
    painter.setFont(valueFont);
    painter.setPen(Theme::textColor(m_tint));
    painter.drawText(QRectF(0, top, width(), valueMetrics.height()), Qt::AlignCenter, m_value);
    painter.setFont(titleFont);
    painter.setPen(Theme::textColor(NamedColor::secondary));
    painter.drawText(QRectF(0, top + valueMetrics.height() + 5, width(), titleMetrics.height()), Qt::AlignCenter,
                     m_title);
}

RatingCountriesPane::RatingCountriesPane(AppModel *model, const QUuid &appID, QWidget *parent)
    : QWidget(parent), m_model(model), m_appID(appID)
{
    setObjectName(QStringLiteral("ratingCountriesPane"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Holds the empty state and the list as two pages; setCountries picks the one shown.
    m_body = new QStackedWidget(this);
    m_emptyState = new QWidget(m_body);
    m_emptyState->setObjectName(QStringLiteral("noRatingSnapshots"));
    auto *empty = new QVBoxLayout(m_emptyState);
    empty->setSpacing(9);
    empty->addStretch();
    empty->addWidget(new SymbolLabel(QStringLiteral("star.slash"), 23, NamedColor::secondary, m_emptyState), 0,
                     Qt::AlignHCenter);
    auto *emptyTitle = new ThemedLabel(QStringLiteral("No rating snapshots yet"), Theme::font(12, QFont::DemiBold),
                                       NamedColor::primary, m_emptyState);
    emptyTitle->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyTitle);
    auto *emptyText = new ThemedLabel(QStringLiteral("Use Refresh to capture this app\u2019s ratings."),
                                      Theme::font(10.5), NamedColor::secondary, m_emptyState);
    emptyText->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyText);
    empty->addStretch();
    m_body->addWidget(m_emptyState);

    m_rows = new RatingCountryListModel(this);
    m_list = new CountryListView(m_body);
    m_list->setObjectName(QStringLiteral("ratingCountryList"));
    m_list->setModel(m_rows);
    ringsItsCurrentRow(m_list);
    m_list->setItemDelegate(new CountryRowDelegate(m_rows, m_list));
    m_list->setUniformItemSizes(true);
    // The highlight comes from the model's selected code through the delegate. The view keeps no
    // selection of its own, which could disagree with it.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setFocusPolicy(Qt::StrongFocus);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Laid over the rows' trailing padding: a long list keeps its name column.
    useOverlayScrollBar(m_list);
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    // One handler for clicks and key moves, so both choose a storefront in the same way.
    const auto choose = [this](const QModelIndex &index) {
        if (index.isValid()) {
            emit storefrontSelected(index.data(Qt::UserRole).toString());
        }
    };
    connect(m_list, &QListView::clicked, this, choose);
    // The cast holds because the list was created as a CountryListView above.
    static_cast<CountryListView *>(m_list)->moved = choose;
    // Rows take their colours while painting, so a repaint is enough to follow a theme change. The
    // viewport as context ends the connection when it is destroyed.
    connect(&Theme::shared(), &Theme::changed, m_list->viewport(), [this] { m_list->viewport()->update(); });
    m_body->addWidget(m_list);

    column->addWidget(buildHeader());
    // Needs the list to exist already, as it takes its columns' width from it.
    m_columnHeader = new ColumnHeader(m_list, this);
    column->addWidget(m_columnHeader);
    column->addWidget(m_body, 1);
    column->addWidget(buildFooter());

    connect(m_model, &AppModel::ratingRefreshProgressChanged, this, &RatingCountriesPane::updateFooter);
    connect(m_model, &AppModel::isWaitingForAnotherProgramChanged, this, &RatingCountriesPane::updateFooter);
    // Comes last: it writes to the totals, the column titles and both footer pages, which have to
    // be built by then.
    setCountries({}, std::nullopt);
}

QWidget *RatingCountriesPane::buildHeader()
{
    auto *header = new QWidget(this);
    header->setFixedHeight(76);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_total = new RatingSummaryValue(QStringLiteral("Ratings"), NamedColor::primary, header);
    m_total->setObjectName(QStringLiteral("ratingsTotal"));
    // Equal stretch here and for the average gives each figure half of the width.
    row->addWidget(m_total, 1);
    m_average = new RatingSummaryValue(QStringLiteral("Average Rating"), NamedColor::green, header);
    m_average->setObjectName(QStringLiteral("averageRatingTotal"));
    row->addWidget(m_average, 1);
    return header;
}

QWidget *RatingCountriesPane::buildFooter()
{
    m_footer = new FooterFrame(this);
    m_footer->setObjectName(QStringLiteral("ratingCountriesFooter"));
    m_footer->setFixedHeight(56);

    m_progressPage = new QWidget(m_footer);
    auto *progress = new QVBoxLayout(m_progressPage);
    progress->setSpacing(4);
    progress->addStretch();
    m_progressBar = new QProgressBar(m_progressPage);
    m_progressBar->setObjectName(QStringLiteral("ratingRefreshProgress"));
    m_progressBar->setFixedSize(150, 6);
    m_progressBar->setTextVisible(false);
    // The colours are written into the style sheet as text, so the sheet has to be built anew on
    // each theme change. HexArgb keeps the opacity of the track's colour, which a plain RGB name
    // would lose.
    const auto styleBar = [bar = m_progressBar] {
        bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                          "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                               .arg(Theme::color(NamedColor::primary, 0.1).name(QColor::HexArgb),
                                    Theme::color(NamedColor::accent).name(QColor::HexArgb)));
    };
    styleBar();
    connect(&Theme::shared(), &Theme::changed, m_progressBar, styleBar);
    progress->addWidget(m_progressBar, 0, Qt::AlignHCenter);
    m_progressText = new ThemedLabel(QString(), Theme::font(10.5), NamedColor::secondary, m_progressPage);
    m_progressText->setObjectName(QStringLiteral("ratingRefreshProgressText"));
    m_progressText->setAlignment(Qt::AlignCenter);
    // Whole on two lines when another program holds the refresh up.
    m_progressText->setWordWrap(true);
    progress->addWidget(m_progressText);
    progress->addStretch();
    m_footer->addWidget(m_progressPage);

    // Not kept in a member: updateFooter finds this page as the parent of m_countText, so that
    // label has to remain its direct child.
    auto *countPage = new QWidget(m_footer);
    auto *count = new QVBoxLayout(countPage);
    count->setSpacing(4);
    count->addStretch();
    m_countText = new ThemedLabel(QString(), Theme::font(11, QFont::DemiBold), NamedColor::primary, countPage);
    m_countText->setObjectName(QStringLiteral("ratingCountriesCount"));
    m_countText->setAlignment(Qt::AlignCenter);
    count->addWidget(m_countText);
    m_updatedText = new ThemedLabel(QString(), Theme::font(10.5), NamedColor::secondary, countPage);
    m_updatedText->setObjectName(QStringLiteral("ratingCountriesUpdated"));
    m_updatedText->setAlignment(Qt::AlignCenter);
    count->addWidget(m_updatedText);
    count->addStretch();
    m_footer->addWidget(countPage);
    return m_footer;
}

// Takes a new list and selection. The model is filled first because the row lookup, the totals and
// the footer all read from it.
void RatingCountriesPane::setCountries(const QList<RatingCountrySummary> &countries,
                                       const std::optional<QString> &selectedCode)
{
    m_rows->set(countries, selectedCode);
    // The keyboard carries on from the storefront shown, however it was chosen.
    const auto selectedRow = std::find_if(countries.cbegin(), countries.cend(), [&](const RatingCountrySummary &summary) {
        return selectedCode && summary.id() == *selectedCode;
    });
    // The distance from the start is the row: a match on the third summary gives row 2. No match
    // gives an invalid index, and the current row is then left as it is.
    const QModelIndex selected =
        selectedRow == countries.cend() ? QModelIndex() : m_rows->index(int(selectedRow - countries.cbegin()));
    if (selected.isValid() && selected != m_list->currentIndex()) {
        // NoUpdate moves the current row without selecting it. No key event is involved, so this
        // sends no storefrontSelected and cannot loop back here.
        m_list->selectionModel()->setCurrentIndex(selected, QItemSelectionModel::NoUpdate);
    }
    // Nothing to say "no ratings" about until the app's ratings are read.
    const bool none = countries.isEmpty() && !m_model->isLoadingSelection();
    m_body->setCurrentWidget(none ? m_emptyState : static_cast<QWidget *>(m_list));
    m_columnHeader->update();
    updateTotals();
    updateFooter();
}

const QList<RatingCountrySummary> &RatingCountriesPane::countries() const
{
    return m_rows->countries();
}

const std::optional<QString> &RatingCountriesPane::selectedCode() const
{
    return m_rows->selectedCode();
}

void RatingCountriesPane::updateTotals()
{
    // Both figures are worked out from the model's rows, so the model has to be filled before this
    // runs.
    m_total->setValue(
        textOrPlaceholder(totalRatingCount(countries()), [](qint64 total) { return compactNumberText(double(total)); }));
    m_average->setValue(textOrPlaceholder(weightedAverageRating(countries()), twoFractionText));
}

QString RatingCountriesPane::countriesCountText(qsizetype count)
{
    // Only exactly 1 takes the singular; an empty list reads "0 Countries".
    return QString::number(count) + (count == 1 ? QStringLiteral(" Country") : QStringLiteral(" Countries"));
}

// Chooses the footer page from the present state on each call, so it does not matter which signal
// or caller came first. Progress that belongs to another app is passed over and the count is
// shown.
void RatingCountriesPane::updateFooter()
{
    const auto &progress = m_model->ratingRefreshProgress();
    if (progress && progress->appID == m_appID) {
        // A total of 0 becomes a range of 0 to 1, since QProgressBar shows a busy animation when
        // both ends are 0. The value is kept inside the range, while the text below gives the
        // figures as they came.
        m_progressBar->setRange(0, std::max(progress->total, 1));
        m_progressBar->setValue(std::clamp(progress->completed, 0, std::max(progress->total, 1)));
        QString text = QStringLiteral("Loading countries %1/%2").arg(progress->completed).arg(progress->total);
        if (m_model->isWaitingForAnotherProgram()) {
            // Fetched, and held up only by another program's lock on the file.
            text += QStringLiteral(": another program is using the database");
        }
        m_progressText->setText(text);
        m_footer->setCurrentWidget(m_progressPage);
        return;
    }
    const auto &listed = countries();
    // While the selection is still loading, an empty list leaves the title blank instead of
    // claiming "0 Countries".
    m_countText->setText(listed.isEmpty() && m_model->isLoadingSelection() ? QString()
                                                                            : countriesCountText(listed.size()));
    if (listed.isEmpty()) {
        m_updatedText->clear();
        // Without rows there is no capture time to tell. Hiding the label also makes footerDetail
        // return an empty text.
        m_updatedText->hide();
    } else {
        // The newest capture dates the whole list: 9:00, 11:30 and 10:00 give 11:30. The list is
        // not empty here, so its first entry can start the search. The relative text is worked out
        // once and stays until the next call.
        QDateTime latest = listed.first().capturedAt;
        for (const RatingCountrySummary &summary : listed) {
            latest = std::max(latest, summary.capturedAt);
        }
        m_updatedText->setText(QStringLiteral("Updated ") + relativeDateText(latest, m_model->clock().now(), RelativeStyle::numeric));
        m_updatedText->show();
    }
    m_footer->setCurrentWidget(m_countText->parentWidget());
}

bool RatingCountriesPane::isShowingEmptyState() const
{
    return m_body->currentWidget() == m_emptyState;
}

QRect RatingCountriesPane::rowRect(int row) const
{
    // In the coordinates of the list's viewport, so it shifts with scrolling. A row that does not
    // exist gives an empty rectangle.
    return m_list->visualRect(m_rows->index(row));
}

qreal RatingCountriesPane::rowFillOpacity(int row) const
{
    return m_rows->fillOpacity(row);
}

QStringList RatingCountriesPane::rowTexts(int row) const
{
    // The row must exist, as at() does not accept one out of range. The texts come from the
    // functions the delegate paints with, but whole, before any shortening to fit.
    const RatingCountrySummary &summary = countries().at(row);
    return {nameText(summary), countText(summary), averageText(summary)};
}

bool RatingCountriesPane::isShowingProgress() const
{
    // The page on show is itself the state; no separate flag has to be kept in step with it.
    return m_footer->currentWidget() == m_progressPage;
}

QString RatingCountriesPane::footerTitle() const
{
    return isShowingProgress() ? m_progressText->text() : m_countText->text();
}

QString RatingCountriesPane::footerDetail() const
{
    // isHidden tells whether the label itself was hidden, so the answer is right even before the
    // pane is on screen, when isVisible would be false.
    return isShowingProgress() || m_updatedText->isHidden() ? QString() : m_updatedText->text();
}

} // namespace obrel
