/*
 * Builds the dialog in which the validated prices of one pricing target are checked and sent to
 * App Store Connect. A plan's prices are filtered into publishable rows, the user's choice lives
 * in a set of price IDs that the view owns and the table model only reads, and a click on a check
 * box goes from the model as a signal to the view, which changes the set and has the rows
 * repainted. Publishing passes through a confirmation, then the app model; its signals lead back
 * to one refresh that derives texts, colours and button states afresh. A run that ended partly
 * done, cancelled or failed narrows the selection to what is unresolved, and success swaps the
 * review page for the result page.
 */
#include "PricePublishView.h"

#include "PricingSymbols.h"

#include "AppModel/AppModel.h"
#include "Connect/PriceScheduleDates.h"
#include "Widgets/BusyButton.h"
#include "Widgets/ElidingComboBox.h"
#include "Widgets/StatusLabel.h"
#include "Widgets/ViewMessages.h"
#include "Widgets/ViewStyle.h"
#include "Widgets/ModalSeam.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"
#include "Widgets/WriteWaitNotice.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace obrel {

namespace {

// Both the label of the confirming button and the value its answer is compared with in
// `requestPublish`. With two separate texts, a change to one would leave the confirmation without
// effect.
const QString publishToApple = QStringLiteral("Publish to Apple");

// Wide enough for any day of any month in the picker's own format and font
// (a two-digit day, the widest month name), and never below the design's 104.
void fitDatePicker(QDateEdit *picker)
{
    // Starts from the style's own size hint, which includes the frame and the drop-down button,
    // and adds only the width by which the widest month exceeds the text already counted in it. If
    // the widest month measures 120 and the hinted text 112, the field grows by 8; if the hinted
    // text is the wider one, nothing is added.
    const QFontMetrics metrics(picker->font());
    const QString format = picker->displayFormat();
    const auto advance = [&](const QDate &date) {
        return metrics.horizontalAdvance(picker->locale().toString(date, format));
    };
    int widest = 0;
    for (int month = 1; month <= 12; ++month) {
        // Day 28 exists in every month and has two digits, so the loop needs no month lengths and
        // compares the month names alone.
        widest = std::max(widest, advance(QDate(2000, month, 28)));
    }
    // The size hint holds the text of the earliest and latest dates.
    const int hinted = std::max(advance(picker->minimumDate()), advance(picker->maximumDate()));
    picker->setFixedWidth(std::max(104, picker->sizeHint().width() + std::max(0, widest - hinted)));
}

// The gate for the whole sheet: a price needs the validated status and both Apple values.
// `publish` dereferences the two optionals, so loosening this test would put rows on screen that
// are then dropped from the request.
bool isPublishable(const LocalizedPrice &price)
{
    return price.mappingStatus == ApplePriceMappingStatus::validated && price.applePricePointID.has_value()
           && price.appleCustomerPrice.has_value();
}

// Only a subscription is called by its own name; any other kind of target reads "App Price". The
// header and the confirmation share this label, so the user sees the same wording in both.
QString targetLabel(const PricingTarget &target)
{
    return target.kind == PricingTargetKind::subscription ? target.name : QStringLiteral("App Price");
}

// A thin line in the separator colour.
class VerticalDivider : public QWidget {
public:
    explicit VerticalDivider(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(1, 38);
        // The colour is looked up at paint time, so a repaint is enough to follow a theme change.
        // `update` is overloaded, hence the explicit choice of the version without arguments.
        connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), Theme::color(NamedColor::separator));
    }
};

QWidget *verticalDivider(QWidget *parent)
{
    return new VerticalDivider(parent);
}

// A caption over a value, as the top row of the review shows them; the value
// is added by the caller, then `endBlock`.
QVBoxLayout *block(const QString &caption, QWidget *parent)
{
    // The stretch added here and the one added by `endBlock` centre the caption and its value
    // vertically in the row. Without the closing call the block would sink to the bottom.
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    column->addStretch();
    column->addWidget(new ThemedLabel(caption, Theme::font(11, QFont::DemiBold), NamedColor::primary, parent));
    return column;
}

void endBlock(QVBoxLayout *column)
{
    column->addStretch();
}

} // namespace

// Keeps a pointer to the caller's selection instead of a copy, so a change of the set is seen at
// the next read without being handed over. The model does not own the set and cannot alter it;
// whoever changes it must call `selectionChanged`.
PublishablePriceModel::PublishablePriceModel(QList<LocalizedPrice> prices, const QSet<QUuid> *selection,
                                             QObject *parent)
    : QAbstractTableModel(parent), m_prices(std::move(prices)), m_selection(selection)
{
}

// A full reset, since a new plan or a waiting save can change the number of rows, their order and
// their contents at once. The selection is left alone: it is keyed by price ID, not by row.
void PublishablePriceModel::setPrices(QList<LocalizedPrice> prices)
{
    beginResetModel();
    m_prices = std::move(prices);
    endResetModel();
}

// Announces every cell, not just the check column, because `data` also tints the background of a
// selected row. The last index is inclusive: three prices give rows 0 to 2. An empty list is
// skipped, as it would ask for row -1.
void PublishablePriceModel::selectionChanged()
{
    if (!m_prices.isEmpty()) {
        Q_EMIT dataChanged(index(0, 0), index(int(m_prices.size()) - 1, columnTotal - 1));
    }
}

int PublishablePriceModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent means a cell, and cells of a table have no children. Qt's models answer 0
    // there, or a view could take the table for a tree.
    return parent.isValid() ? 0 : int(m_prices.size());
}

int PublishablePriceModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(columnTotal);
}

// Answers from the stored prices and the shared selection set on each call, with nothing cached.
// Roles and columns that are not handled return an empty value, which leaves the view its default.
QVariant PublishablePriceModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_prices.size()) {
        return {};
    }
    const LocalizedPrice &price = m_prices[index.row()];
    const bool selected = m_selection->contains(price.id);
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case country: return countryFlag(price.iso2Code) + QStringLiteral("  ") + price.countryName;
        case pppTarget:
            // An override entered by the user takes precedence over the calculated price. If 7.99
            // was calculated and 6.99 entered, the column shows 6.99, while the Apple price beside
            // it stays the one that is sent.
            return LocalizedPriceRow::amountText(price.overridePrice ? price.overridePrice : price.calculatedPrice,
                                                 price.currencyCode);
        case applePrice: return LocalizedPriceRow::amountText(price.appleCustomerPrice, price.currencyCode);
        case pricePoint: return price.applePricePointID.value_or(QStringLiteral("\u2014"));
        default: return {};
        }
    case Qt::CheckStateRole:
        if (index.column() == check) {
            return selected ? Qt::Checked : Qt::Unchecked;
        }
        return {};
    case Qt::AccessibleTextRole:
        // The check box has no text of its own, so assistive technology is given the country it
        // belongs to.
        return index.column() == check ? price.countryName : QVariant();
    case Qt::TextAlignmentRole:
        return index.column() == country ? QVariant(Qt::AlignLeft | Qt::AlignVCenter) : QVariant(Qt::AlignCenter);
    case Qt::ForegroundRole:
        // A text colour would also colour the check mark, in every state:
        // the locked United States box would look like the others.
        if (index.column() == check) {
            return {};
        }
        if (index.column() == applePrice) {
            return Theme::textColor(NamedColor::green);
        }
        if (index.column() == pricePoint) {
            return Theme::textColor(NamedColor::secondary);
        }
        return Theme::textColor(NamedColor::primary);
    case Qt::BackgroundRole:
        return selected ? QVariant(Theme::color(NamedColor::accent, 0.035)) : QVariant();
    case Qt::FontRole:
        return Theme::font(11.5, QFont::Medium);
    default:
        return {};
    }
}

// Writes nothing itself. It emits `toggled`, the view's `setSelected` updates the set, and that in
// turn calls `selectionChanged`, which repaints the rows. Returning false tells the view that the
// edit was not taken.
bool PublishablePriceModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() != check || role != Qt::CheckStateRole) {
        return false;
    }
    const LocalizedPrice &price = m_prices[index.row()];
    const bool on = value.value<Qt::CheckState>() == Qt::Checked;
    // The base territory never leaves the selection.
    if (!on && price.appleTerritoryID == baseTerritoryID) {
        return false;
    }
    Q_EMIT toggled(price.id, on);
    return true;
}

// The box of the base territory stays checkable but is not enabled, so it is drawn with its mark
// yet ignores clicks. The other cells are enabled only, neither selectable nor editable.
Qt::ItemFlags PublishablePriceModel::flags(const QModelIndex &index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    if (index.column() == check) {
        Qt::ItemFlags flags = Qt::ItemIsUserCheckable;
        if (m_prices[index.row()].appleTerritoryID != baseTerritoryID) {
            flags |= Qt::ItemIsEnabled;
        }
        return flags;
    }
    return Qt::ItemIsEnabled;
}

// The order matters: the list model is created before `makeReview`, which hands it to the table,
// and it needs the plan, target and app model set in the initialiser list. The closing
// `applyTheme` and `refresh` touch widgets from all the make methods, so they come after them. The
// effective date starts as today in local time and is raised to the earliest allowed day when the
// sheet is shown.
PricePublishView::PricePublishView(AppModel *model, const TrackedApp &app, const PricingTarget &target,
                                   const PricingPlan &plan, QWidget *parent)
    : QDialog(parent), m_model(model), m_app(app), m_target(target), m_plan(plan),
      m_effectiveDate(model->clock().now().toLocalTime().date())
{
    setObjectName(QStringLiteral("pricePublishView"));
    setWindowTitle(QStringLiteral("Publish Prices"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(720, 600);
    viewstyle::useWindowBackground(this);

    m_listModel = new PublishablePriceModel(publishablePrices(), &m_selectedIDs, this);
    connect(m_listModel, &PublishablePriceModel::toggled, this, &PricePublishView::setSelected);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(makeHeader());
    stack->addWidget(viewstyle::divider(this));
    m_body = new QStackedWidget(this);
    m_review = makeReview();
    m_result = makeResult();
    m_body->addWidget(m_review);
    m_body->addWidget(m_result);
    stack->addWidget(m_body, 1);
    stack->addWidget(viewstyle::divider(this));
    stack->addWidget(makeFooter());

    connect(model, &AppModel::lastPricePublishRunChanged, this, &PricePublishView::refresh);
    // The window's alert reads the message once the turn that set it ends:
    // a failure of this sheet's publish that its line says is taken back
    // first, whichever of the two came second.
    connect(model, &AppModel::lastPricePublishRunChanged, this, &PricePublishView::keepFailureOnItsLine);
    connect(model, &AppModel::errorMessageChanged, this, &PricePublishView::keepFailureOnItsLine);
    // These signals change only texts and button states, so `refresh` is enough. The plan and the
    // pending changes can alter which rows exist, so they go through `followPlan`, which refills
    // the list first.
    connect(model, &AppModel::isPublishingPricesChanged, this, &PricePublishView::refresh);
    // A change of the user's saved, or still waiting, changes what may be sent.
    connect(model, &AppModel::pricingPlanChanged, this, &PricePublishView::followPlan);
    connect(model, &AppModel::pendingPriceChangesChanged, this, &PricePublishView::followPlan);
    connect(model, &AppModel::isWaitingForAnotherProgramChanged, this, &PricePublishView::refresh);
    connect(model, &AppModel::isLoadingPurchasingPowerDatasetChanged, this, &PricePublishView::refresh);
    connect(&Theme::shared(), &Theme::changed, this, &PricePublishView::applyTheme);
    applyTheme();
    refresh();
}

QWidget *PricePublishView::makeHeader()
{
    auto *header = new QWidget(this);
    header->setFixedHeight(62);
    auto *grid = new QGridLayout(header);
    grid->setContentsMargins(20, 0, 20, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(3);
    // Rows 0 and 3 are empty and take the spare height equally, which centres the title and the
    // line below it within the fixed 62 pixels.
    grid->setRowStretch(0, 1);
    grid->setRowStretch(3, 1);
    grid->addWidget(new ThemedLabel(QStringLiteral("Publish Prices"), Theme::font(16, QFont::DemiBold),
                                    NamedColor::primary, header),
                    1, 0);
    auto *connected = new QHBoxLayout;
    connected->setSpacing(4);
    connected->addWidget(new PricingSymbolLabel(QStringLiteral("checkmark.circle.fill"), 12, NamedColor::green, header));
    connected->addWidget(
        new ThemedLabel(QStringLiteral("Connected"), Theme::font(11, QFont::DemiBold), NamedColor::green, header));
    grid->addLayout(connected, 1, 1, Qt::AlignRight | Qt::AlignVCenter);
    const QString detail = m_target.subtitle().value_or(QStringLiteral("Paid download"));
    auto *subtitle = new ThemedLabel(QStringLiteral("Review ") + targetLabel(m_target) + QStringLiteral(" for ")
                                         + m_app.name + QStringLiteral(" \u00B7 ") + detail,
                                     Theme::font(11), NamedColor::secondary, header);
    subtitle->setObjectName(QStringLiteral("publishSubtitle"));
    // "Connected" stands on the title's line: the line below, long with a
    // long app name, takes the sheet's whole width before it is shortened.
    subtitle->setElideMode(Qt::ElideRight);
    grid->addWidget(subtitle, 2, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    return header;
}

// Lays out the page from top to bottom. Only the list frame has a stretch factor, so when the line
// about left-out prices appears the list gives up the height and the fixed sheet keeps its size.
// The date and policy pickers are created for a subscription only; other code must check them for
// null.
QWidget *PricePublishView::makeReview()
{
    const bool subscription = m_target.kind == PricingTargetKind::subscription;
    auto *review = new QWidget(this);
    review->setObjectName(QStringLiteral("publishReview"));
    auto *stack = new QVBoxLayout(review);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto *top = new QWidget(review);
    top->setFixedHeight(78);
    auto *row = new QHBoxLayout(top);
    row->setContentsMargins(20, 0, 20, 0);
    // Tighter than the 18 points of the design: the system font here runs wider.
    row->setSpacing(11);
    auto *timing = block(subscription ? QStringLiteral("Effective date") : QStringLiteral("Timing"), top);
    if (subscription) {
        m_datePicker = new QDateEdit(top);
        m_datePicker->setObjectName(QStringLiteral("effectiveDatePicker"));
        m_datePicker->setAccessibleName(QStringLiteral("Effective date"));
        m_datePicker->setCalendarPopup(true);
        m_datePicker->setMaximumDate(QDate(9999, 12, 31));
        // `dateChanged` also fires when the code sets the date, so this calls back into
        // `setEffectiveDate`. The comparison there ends the round trip.
        connect(m_datePicker, &QDateEdit::dateChanged, this, &PricePublishView::setEffectiveDate);
        timing->addWidget(m_datePicker);
    } else {
        timing->addWidget(new ThemedLabel(QStringLiteral("Immediately"), Theme::font(12), NamedColor::primary, top));
    }
    endBlock(timing);
    row->addLayout(timing);
    if (subscription) {
        row->addWidget(verticalDivider(top));
        auto *policy = block(QStringLiteral("Existing subscribers"), top);
        m_policyPicker = new ElidingComboBox(top);
        m_policyPicker->setObjectName(QStringLiteral("subscriberPolicyPicker"));
        m_policyPicker->setAccessibleName(QStringLiteral("Existing subscribers"));
        // Up to 210 wide; narrower when the row needs it, its text elided.
        m_policyPicker->setMinimumWidth(150);
        m_policyPicker->setMaximumWidth(210);
        m_policyPicker->addItem(QStringLiteral("Choose\u2026"), QString());
        m_policyPicker->addItem(QStringLiteral("Preserve current prices"), rawValue(ExistingSubscriberPolicy::preserve));
        m_policyPicker->addItem(QStringLiteral("Apply change to eligible subscribers"),
                                rawValue(ExistingSubscriberPolicy::applyChange));
        // `activated` fires only for a choice made by the user, so the `setCurrentIndex` in
        // `setSubscriberPolicy` does not come back through this handler.
        connect(m_policyPicker, &QComboBox::activated, this, [this](int index) {
            setSubscriberPolicy(fromRawValue<ExistingSubscriberPolicy>(m_policyPicker->itemData(index).toString()));
        });
        policy->addWidget(m_policyPicker);
        endBlock(policy);
        row->addLayout(policy);
    }
    row->addWidget(verticalDivider(top));
    auto *base = block(QStringLiteral("Base territory"), top);
    base->addWidget(new ThemedLabel(QStringLiteral("\U0001F1FA\U0001F1F8 United States \u00B7 USD"), Theme::font(12),
                                    NamedColor::primary, top));
    endBlock(base);
    row->addLayout(base);
    row->addWidget(verticalDivider(top));
    auto *count = block(QStringLiteral("Validated prices"), top);
    m_countLabel = new ThemedLabel(QString(), Theme::font(12), NamedColor::primary, top);
    m_countLabel->setObjectName(QStringLiteral("publishCount"));
    count->addWidget(m_countLabel);
    endBlock(count);
    row->addLayout(count);
    row->addStretch();
    m_selectAllButton = new QPushButton(top);
    m_selectAllButton->setObjectName(QStringLiteral("selectAllButton"));
    // In a dialog push buttons are auto-default, so Return could trigger this one. Switching that
    // off keeps the key from changing the selection.
    m_selectAllButton->setAutoDefault(false);
    connect(m_selectAllButton, &QPushButton::clicked, this, &PricePublishView::toggleSelectAll);
    row->addWidget(m_selectAllButton);
    stack->addWidget(top);

    m_columnHeader = new QWidget(review);
    m_columnHeader->setObjectName(QStringLiteral("publishColumnHeader"));
    m_columnHeader->setAutoFillBackground(true);
    m_columnHeader->setFixedHeight(30);
    auto *titles = new QHBoxLayout(m_columnHeader);
    titles->setContentsMargins(16, 0, 16, 0);
    titles->setSpacing(0);
    // A positive width makes a fixed, centred title; 0 makes the one that stretches. The numbers
    // must match the section widths of the table below, or the titles drift away from their
    // columns.
    const auto columnTitle = [&](const QString &text, int width) {
        auto *label = new ThemedLabel(text, Theme::font(10.5, QFont::DemiBold), NamedColor::secondary, m_columnHeader);
        if (width > 0) {
            label->setFixedWidth(width);
            label->setAlignment(Qt::AlignCenter);
        }
        titles->addWidget(label, width > 0 ? 0 : 1);
    };
    columnTitle(QString(), 34);
    columnTitle(QStringLiteral("Country"), 0);
    columnTitle(QStringLiteral("PPP target"), 130);
    columnTitle(QStringLiteral("Apple price"), 130);
    columnTitle(QStringLiteral("Price point"), 170);
    stack->addWidget(m_columnHeader);
    stack->addWidget(viewstyle::divider(review));

    // The rows are inset like the column titles above them.
    auto *listFrame = new QWidget(review);
    auto *listInset = new QHBoxLayout(listFrame);
    // The same 16 pixels as in the title row. Of the 720 pixel sheet 688 remain; the four fixed
    // columns take 34 + 130 + 130 + 170 = 464, which leaves 224 for the country, less a vertical
    // scroll bar if the style gives it room of its own.
    listInset->setContentsMargins(16, 0, 16, 0);
    m_list = new QTableView(listFrame);
    listInset->addWidget(m_list);
    m_list->setObjectName(QStringLiteral("publishPriceList"));
    m_list->setModel(m_listModel);
    m_list->horizontalHeader()->hide();
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_list->verticalHeader()->setDefaultSectionSize(34);
    m_list->setShowGrid(false);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // This stops cell editors, not the check boxes: the delegate handles a click on a checkable,
    // enabled cell before edit triggers are considered.
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Eliding in the middle keeps both ends of a long price point ID readable, so two IDs that
    // share a beginning can still be told apart.
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setWordWrap(false);
    QHeaderView *columns = m_list->horizontalHeader();
    // A style may set a larger minimum section width, which would widen the 34 pixel check column
    // and push it out of line with its title.
    columns->setMinimumSectionSize(20);
    for (auto [column, width] : {std::pair{PublishablePriceModel::check, 34}, {PublishablePriceModel::pppTarget, 130},
                                 {PublishablePriceModel::applePrice, 130}, {PublishablePriceModel::pricePoint, 170}}) {
        columns->setSectionResizeMode(column, QHeaderView::Fixed);
        columns->resizeSection(column, width);
    }
    columns->setSectionResizeMode(PublishablePriceModel::country, QHeaderView::Stretch);
    stack->addWidget(listFrame, 1);

    m_warning = new QWidget(review);
    m_warning->setObjectName(QStringLiteral("publishWarning"));
    m_warning->setAutoFillBackground(true);
    m_warning->setFixedHeight(48);
    auto *warning = new QHBoxLayout(m_warning);
    warning->setContentsMargins(18, 0, 18, 0);
    warning->setSpacing(8);
    warning->addWidget(
        new PricingSymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 14, NamedColor::orange, m_warning));
    auto *text = new ThemedLabel(
        QStringLiteral("Publishing creates a production price schedule. PPP recommendations stay local; Apple receives "
                       "only the validated canonical price-point IDs shown above."),
        Theme::font(10.5), NamedColor::secondary, m_warning);
    text->setWordWrap(true);
    warning->addWidget(text, 1);
    stack->addWidget(m_warning);

    m_leftOut = new QWidget(review);
    m_leftOut->setObjectName(QStringLiteral("publishLeftOut"));
    auto *leftOut = new QHBoxLayout(m_leftOut);
    leftOut->setContentsMargins(18, 8, 18, 8);
    leftOut->setSpacing(8);
    leftOut->addWidget(new PricingSymbolLabel(QStringLiteral("clock"), 14, NamedColor::secondary, m_leftOut), 0,
                       Qt::AlignTop);
    m_leftOutText = new ThemedLabel(QString(), Theme::font(10.5), NamedColor::secondary, m_leftOut);
    m_leftOutText->setObjectName(QStringLiteral("publishLeftOutText"));
    m_leftOutText->setWordWrap(true);
    leftOut->addWidget(m_leftOutText, 1);
    // Hidden until `refresh` finds prices that wait for a save; it sets the text and the
    // visibility together.
    m_leftOut->hide();
    stack->addWidget(m_leftOut);
    return review;
}

// The page shown after success. Its title is fixed here, as the target does not change during the
// sheet's life, while the message and the schedule ID depend on the finished run and are filled in
// by `refresh`.
QWidget *PricePublishView::makeResult()
{
    auto *result = new QWidget(this);
    result->setObjectName(QStringLiteral("publishResult"));
    auto *column = new QVBoxLayout(result);
    column->setSpacing(14);
    column->addStretch();
    column->addWidget(new PricingSymbolLabel(QStringLiteral("checkmark.circle.fill"), 46, NamedColor::green, result),
                      0, Qt::AlignHCenter);
    m_resultTitle = new ThemedLabel(m_target.kind == PricingTargetKind::subscription
                                        ? QStringLiteral("Subscription prices published")
                                        : QStringLiteral("Price schedule published"),
                                    Theme::font(19, QFont::DemiBold), NamedColor::primary, result);
    column->addWidget(m_resultTitle, 0, Qt::AlignHCenter);
    m_resultMessage = new ThemedLabel(QString(), Theme::font(12), NamedColor::secondary, result);
    m_resultMessage->setObjectName(QStringLiteral("resultMessage"));
    m_resultMessage->setAlignment(Qt::AlignCenter);
    m_resultMessage->setWordWrap(true);
    m_resultMessage->setFixedWidth(520);
    column->addWidget(m_resultMessage, 0, Qt::AlignHCenter);
    m_scheduleRow = new QWidget(result);
    m_scheduleRow->setMaximumWidth(430);
    auto *schedule = new QHBoxLayout(m_scheduleRow);
    schedule->setContentsMargins(0, 0, 0, 0);
    schedule->setSpacing(8);
    schedule->addWidget(new ThemedLabel(QStringLiteral("Apple schedule ID"), Theme::font(11), NamedColor::secondary,
                                        m_scheduleRow));
    m_scheduleID = new ThemedLabel(QString(), Theme::font(11), NamedColor::primary, m_scheduleRow);
    m_scheduleID->setObjectName(QStringLiteral("scheduleID"));
    // Lets the user select the ID with the mouse and copy it.
    m_scheduleID->setTextInteractionFlags(Qt::TextSelectableByMouse);
    schedule->addWidget(m_scheduleID);
    column->addWidget(m_scheduleRow, 0, Qt::AlignHCenter);
    column->addStretch();
    return result;
}

QWidget *PricePublishView::makeFooter()
{
    auto *footer = new QWidget(this);
    footer->setFixedHeight(58);
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(10);
    m_summary = new QWidget(footer);
    auto *summary = new QHBoxLayout(m_summary);
    summary->setContentsMargins(0, 0, 0, 0);
    summary->setSpacing(5);
    m_summarySymbol = new PricingSymbolLabel(QStringLiteral("exclamationmark.circle.fill"), 12, NamedColor::orange,
                                             m_summary);
    summary->addWidget(m_summarySymbol, 0, Qt::AlignVCenter);
    m_summaryText = new ThemedLabel(QString(), Theme::font(10.5), NamedColor::orange, m_summary);
    m_summaryText->setObjectName(QStringLiteral("runSummary"));
    // Two lines at most, the rest elided.
    m_summaryText->setElideMode(Qt::ElideRight, 2);
    summary->addWidget(m_summaryText, 1);
    row->addWidget(m_summary, 1);
    // While the summary is hidden this spacer takes the free width and keeps both buttons at the
    // right edge.
    row->addStretch();
    m_closeButton = new QPushButton(QStringLiteral("Close"), footer);
    m_closeButton->setAutoDefault(false);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(m_closeButton);
    // Created without a title, since `publishTitle` depends on the selection and on whether a run
    // can be resumed. The minimum width keeps the button from jumping as the count in its title
    // changes.
    m_publishButton = new BusyButton(QString(), footer);
    m_publishButton->setObjectName(QStringLiteral("publishPricesButton"));
    m_publishButton->setMinimumWidth(150);
    connect(m_publishButton, &QPushButton::clicked, this, &PricePublishView::requestPublish);
    row->addWidget(m_publishButton);
    return footer;
}

// Palettes hold fixed colours, so they have to be written again at each theme change. Each one is
// copied from the widget, changed in the needed roles and set back, which leaves its other roles
// as they were. The closing `refresh` recolours the run summary and repeats the state of the
// buttons.
void PricePublishView::applyTheme()
{
    QPalette header = m_columnHeader->palette();
    header.setColor(QPalette::Window, Theme::color(NamedColor::primary, 0.035));
    m_columnHeader->setPalette(header);
    QPalette warning = m_warning->palette();
    warning.setColor(QPalette::Window, Theme::color(NamedColor::orange, 0.055));
    m_warning->setPalette(warning);
    QPalette list = m_list->palette();
    list.setColor(QPalette::Base, Theme::color(NamedColor::windowBackground));
    m_list->setPalette(list);
    // Prominent and tinted red: it changes live storefronts.
    // Disabled, it takes the theme's disabled fill and text like every button.
    QPalette publish = m_publishButton->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        publish.setColor(group, QPalette::Button, Theme::color(NamedColor::red));
        publish.setColor(group, QPalette::ButtonText, Theme::textOn(Theme::color(NamedColor::red)));
    }
    m_publishButton->setPalette(publish);
    if (m_datePicker) {
        // Measured here and not just once at construction, because the font and the style's size
        // hint it depends on can change with the theme.
        fitDatePicker(m_datePicker);
    }
    refresh();
}

// ---- state ----

void PricePublishView::setEffectiveDate(const QDate &date)
{
    m_effectiveDate = date;
    if (m_datePicker && m_datePicker->date() != date) {
        m_datePicker->setDate(date);
    }
}

// Where a click on a check box ends up. The set is changed first, then the model told to repaint
// from it, then the count, title and buttons derived anew. Inserting an ID twice or removing an
// absent one does no harm, since the selection is a set.
void PricePublishView::setSelected(const QUuid &priceID, bool selected)
{
    if (selected) {
        m_selectedIDs.insert(priceID);
    } else {
        m_selectedIDs.remove(priceID);
    }
    m_listModel->selectionChanged();
    refresh();
}

void PricePublishView::setSubscriberPolicy(const std::optional<ExistingSubscriberPolicy> &policy)
{
    m_subscriberPolicy = policy;
    if (m_policyPicker) {
        // The entry is found by its stored data and not by position, so the entries can be
        // reordered without touching this line. A missing policy is looked up with the same data
        // as the "Choose…" entry.
        m_policyPicker->setCurrentIndex(m_policyPicker->findData(policy ? rawValue(*policy) : QString()));
    }
    refresh();
}

// ---- derived ----

QList<LocalizedPrice> PricePublishView::publishablePrices() const
{
    QList<LocalizedPrice> publishable;
    std::copy_if(m_plan.prices.cbegin(), m_plan.prices.cend(), std::back_inserter(publishable),
                 [this](const LocalizedPrice &price) { return isPublishable(price) && !waits(price); });
    return publishable;
}

// Looks for a pending change twice: one filed for the target without a price ID, and one for this
// very price. The first lookup does not depend on the price, so a single hit there holds back the
// whole plan, not one row.
bool PricePublishView::waits(const LocalizedPrice &price) const
{
    const QList<PendingPriceChange> &pending = m_model->pendingPriceChanges();
    return latestPendingChange(pending, m_target.id, std::nullopt)
           || latestPendingChange(pending, m_target.id, price.id);
}

QList<LocalizedPrice> PricePublishView::waitingPrices() const
{
    QList<LocalizedPrice> waiting;
    std::copy_if(m_plan.prices.cbegin(), m_plan.prices.cend(), std::back_inserter(waiting),
                 [this](const LocalizedPrice &price) { return isPublishable(price) && waits(price); });
    return waiting;
}

// Empty when nothing waits, which is also how `refresh` decides to hide the line. With Japan and
// Brazil waiting it reads "Left out until the prices you changed are saved: Japan, Brazil.",
// followed by the notice about another program if that is what the save waits for.
QString PricePublishView::leftOutText() const
{
    const QList<LocalizedPrice> waiting = waitingPrices();
    if (waiting.isEmpty()) {
        return {};
    }
    QStringList countries;
    for (const LocalizedPrice &price : waiting) {
        countries.append(price.countryName);
    }
    QString text = QStringLiteral("Left out until the prices you changed are saved: ")
                   + countries.join(QStringLiteral(", ")) + u'.';
    if (m_model->isWaitingForAnotherProgram()) {
        text += u' ' + WriteWaitNotice::message;
    }
    return text;
}

// Takes over the model's plan only if it belongs to this target and no publish is running or done,
// so what was sent stays what the sheet shows. The rows are refilled even when the plan is kept,
// because a pending change that came or went moves prices in or out of the list.
void PricePublishView::followPlan()
{
    const auto &plan = m_model->pricingPlan();
    if (plan && plan->targetID == m_target.id && !m_publishStarted && !m_didPublish) {
        m_plan = *plan;
    }
    m_listModel->setPrices(publishablePrices());
    refresh();
}

// The intersection of the selection and the publishable rows. An ID may stay in the set while its
// price waits for a save; it is then neither counted nor sent, and counts again once the price is
// back in the list.
QList<LocalizedPrice> PricePublishView::selectedPrices() const
{
    QList<LocalizedPrice> selected;
    for (const LocalizedPrice &price : publishablePrices()) {
        if (m_selectedIDs.contains(price.id)) {
            selected.append(price);
        }
    }
    return selected;
}

bool PricePublishView::includesBaseTerritory() const
{
    const QList<LocalizedPrice> selected = selectedPrices();
    return std::any_of(selected.cbegin(), selected.cend(),
                       [](const LocalizedPrice &price) { return price.appleTerritoryID == baseTerritoryID; });
}

// Collects the items of the last run whose status can be resumed. It does not look at the run's
// target; `runOfThisTarget` does that, which is why `canResume` asks both.
QList<TerritoryPublishResult> PricePublishView::resumableResults() const
{
    QList<TerritoryPublishResult> resumable;
    if (const auto &run = m_model->lastPricePublishRun()) {
        for (const TerritoryPublishResult &item : run->items) {
            if (isResumable(item.status)) {
                resumable.append(item);
            }
        }
    }
    return resumable;
}

// The last run, if it belongs to this target and ended as partial, cancelled or failed. Any other
// status gives nothing, so a run that went through neither shows a summary line nor turns the
// button into "Resume". The result is a copy, independent of later changes in the model.
std::optional<PricePublishRun> PricePublishView::runOfThisTarget() const
{
    const auto &run = m_model->lastPricePublishRun();
    if (!run || run->targetID != m_target.id) {
        return std::nullopt;
    }
    if (run->status != PricePublishRun::Status::partial && run->status != PricePublishRun::Status::cancelled
        && run->status != PricePublishRun::Status::failed) {
        return std::nullopt;
    }
    return run;
}

// Both parts are needed: a failed run may have no item that can be resumed, and then the button
// offers an ordinary publish again.
bool PricePublishView::canResume() const
{
    return runOfThisTarget().has_value() && !resumableResults().isEmpty();
}

// The lower bound for the effective date. For a subscription the scheduling helper decides from
// the current moment; for an app price, which goes out immediately, it is today in local time. The
// model's clock is used instead of the system's, so a replaced clock governs this as well.
QDate PricePublishView::earliestSelectableDate() const
{
    const QDateTime now = m_model->clock().now();
    if (m_target.kind == PricingTargetKind::subscription) {
        return earliestEffectiveDay(now).date();
    }
    return now.toLocalTime().date();
}

QString PricePublishView::countText() const
{
    return QString::number(selectedPrices().size()) + QStringLiteral(" of ")
           + QString::number(publishablePrices().size()) + QStringLiteral(" selected");
}

QString PricePublishView::publishTitle() const
{
    const QString n = QString::number(selectedPrices().size());
    return canResume() ? QStringLiteral("Resume ") + n + QStringLiteral(" Territories")
                       : QStringLiteral("Publish ") + n + QStringLiteral(" Prices");
}

// True if a subscription run can be resumed and the selection holds nothing but its unresolved
// prices. With Germany and Japan unresolved, selecting Germany alone qualifies; adding France,
// which is not among them, does not, and then the base territory is required again. An empty
// selection also passes `all_of`, so `canStartPublish` rules that out beforehand.
bool PricePublishView::resumesUnresolvedOnly() const
{
    if (m_target.kind != PricingTargetKind::subscription || !canResume()) {
        return false;
    }
    QSet<QUuid> resumable;
    for (const TerritoryPublishResult &item : resumableResults()) {
        resumable.insert(item.localizedPriceID);
    }
    const QList<LocalizedPrice> selected = selectedPrices();
    return std::all_of(selected.cbegin(), selected.cend(),
                       [&](const LocalizedPrice &price) { return resumable.contains(price.id); });
}

// The single test behind both the button's enabled state and `requestPublish`. It demands that
// nothing is being published or loaded, that something is selected, and that the United States is
// included unless only unresolved subscription prices are resumed. A subscription also needs an
// explicit choice for existing subscribers.
bool PricePublishView::canStartPublish() const
{
    // Each subscription price is a request of its own: resuming one sends
    // what is unresolved, never a United States price that went live.
    if (m_model->isPublishingPrices() || m_model->isLoadingPurchasingPowerDataset() || m_publishStarted
        || selectedPrices().isEmpty()
        || (!includesBaseTerritory() && !resumesUnresolvedOnly())) {
        return false;
    }
    return m_target.kind != PricingTargetKind::subscription || m_subscriberPolicy.has_value();
}

QString PricePublishView::confirmationMessage() const
{
    const QString timing = m_target.kind == PricingTargetKind::subscription
                               ? QStringLiteral("effective ") + scheduleDateString(m_effectiveDate)
                               : QStringLiteral("immediately");
    return QStringLiteral("This sends ") + QString::number(selectedPrices().size())
           + QStringLiteral(" production prices for ") + targetLabel(m_target)
           + QStringLiteral(" to App Store Connect, ") + timing
           + QStringLiteral(". Apple may apply the schedule across live storefronts.");
}

// Prefers the date recorded in the run over the one in the picker, so the message names what was
// sent. The picker's date stands in only while the model has no run.
QString PricePublishView::resultMessage() const
{
    if (m_target.kind != PricingTargetKind::subscription) {
        return QStringLiteral("Apple accepted the reviewed prices for immediate publication.");
    }
    const auto &run = m_model->lastPricePublishRun();
    const QString date = run ? run->effectiveDate : scheduleDateString(m_effectiveDate);
    return QStringLiteral("Apple accepted the reviewed prices effective ") + date + u'.';
}

QString PricePublishView::shownRunSummary() const
{
    const auto run = runOfThisTarget();
    return run ? runSummary(*run) : QString();
}

bool PricePublishView::showsResult() const
{
    return m_body->currentWidget() == m_result;
}

// ---- actions ----

void PricePublishView::selectResumableRows()
{
    QSet<QUuid> resumable;
    for (const TerritoryPublishResult &item : resumableResults()) {
        resumable.insert(item.localizedPriceID);
    }
    const QList<LocalizedPrice> publishable = publishablePrices();
    if (!resumable.isEmpty()) {
        // An app price schedule is one request that must carry the base
        // territory's price, so resuming one sends the United States again.
        const bool resumesAny = std::any_of(publishable.cbegin(), publishable.cend(),
                                            [&](const LocalizedPrice &price) { return resumable.contains(price.id); });
        if (resumesAny && m_target.kind != PricingTargetKind::subscription) {
            for (const LocalizedPrice &price : publishable) {
                if (price.appleTerritoryID == baseTerritoryID) {
                    resumable.insert(price.id);
                }
            }
        }
        m_selectedIDs = resumable;
    } else {
        m_selectedIDs.clear();
        for (const LocalizedPrice &price : publishable) {
            m_selectedIDs.insert(price.id);
        }
    }
}

// Runs each time the sheet is opened and sets the proposed rows, the policy of the last run and a
// valid date. Choices of rows and policy left from an earlier showing are overwritten.
void PricePublishView::prepareSelection()
{
    selectResumableRows();
    const auto &run = m_model->lastPricePublishRun();
    m_subscriberPolicy = run ? run->existingSubscriberPolicy : std::nullopt;
    const QDate earliest = earliestSelectableDate();
    if (m_datePicker) {
        // If the picker stands on an earlier day, raising the minimum moves it and emits
        // `dateChanged`, which already updates the stored date.
        m_datePicker->setMinimumDate(earliest);
    }
    // Keeps a later day and lifts an earlier one: with the 10th as the earliest day, the 15th
    // stays and the 9th becomes the 10th. Without a picker this line is what applies the bound.
    setEffectiveDate(std::max(m_effectiveDate, earliest));
    setSubscriberPolicy(m_subscriberPolicy);
    m_listModel->selectionChanged();
    refresh();
}

// Clears the set and fills it again. With five prices on offer and three selected, all five become
// selected; with all five selected, only the United States remains, the same rule that locks its
// check box.
void PricePublishView::toggleSelectAll()
{
    const QList<LocalizedPrice> publishable = publishablePrices();
    const bool allSelected = m_selectedIDs.size() == publishable.size();
    m_selectedIDs.clear();
    for (const LocalizedPrice &price : publishable) {
        if (!allSelected || price.appleTerritoryID == baseTerritoryID) {
            m_selectedIDs.insert(price.id);
        }
    }
    m_listModel->selectionChanged();
    refresh();
}

void PricePublishView::requestPublish()
{
    // One confirmation at a time: the second click of a double click asks nothing.
    if (m_isConfirming || !canStartPublish()) {
        return;
    }
    m_isConfirming = true;
    refresh();
    ModalSeam::ask(this,
                   ModalQuestion{QStringLiteral("Publish Price Schedule?"), confirmationMessage(),
                                 {ModalButton{QStringLiteral("Cancel"), ModalButtonRole::cancel},
                                  ModalButton{publishToApple, ModalButtonRole::destructive}}},
                   [this](const QString &button) {
                       // The flag is cleared for either answer, or a cancelled question would
                       // block every later one. It comes before `publish`, which guards itself
                       // with a flag of its own.
                       m_isConfirming = false;
                       if (button == publishToApple) {
                           publish();
                       }
                       refresh();
                   });
}

// Turns the selected prices into schedule entries and starts the operation. A second call while
// one is running returns at once. What arrives later is handled in two places: the completion
// takes the answer, and `whenFinished` takes the end of the task.
void PricePublishView::publish()
{
    if (m_publishStarted) {
        return;
    }
    QList<AppPriceScheduleEntry> entries;
    for (const LocalizedPrice &price : selectedPrices()) {
        // `isPublishable` already requires both values; the check stays next to the dereferences
        // below so that they do not rely on a filter elsewhere.
        if (!price.appleCustomerPrice || !price.applePricePointID) {
            continue;
        }
        entries.append(AppPriceScheduleEntry{price.id, price.appleTerritoryID, price.countryName, price.currencyCode,
                                             *price.appleCustomerPrice, *price.applePricePointID});
    }
    // Set before the model is called, because signals it sends during the call must already find
    // it: `followPlan` then keeps the plan, `keepFailureOnItsLine` treats an error as this
    // sheet's, and the button stays disabled.
    m_publishStarted = true;
    const auto &before = m_model->lastPricePublishRun();
    // Remembered to tell a new run from an old one. If publishing fails before a run is recorded,
    // the last run is still the previous one, its ID matches, and the user's selection is left as
    // it was.
    const std::optional<QUuid> previousRun = before ? std::optional(before->id) : std::nullopt;
    const TaskRef task = m_model->publishPrices(
        entries, scheduleDateString(m_effectiveDate), m_subscriberPolicy, baseTerritoryID,
        Completion<bool>(this, [this, previousRun](bool published) {
            m_didPublish = published;
            // A run of this target that left territories unresolved: what is
            // offered next is those, never the ones that just went live.
            const auto run = runOfThisTarget();
            if (!published && run && run->id != previousRun) {
                selectResumableRows();
                m_listModel->selectionChanged();
            }
        }));
    // Cleared however the operation ends, also when it failed before answering.
    whenFinished(task, this, [this] {
        m_publishStarted = false;
        refresh();
    });
    refresh();
}

// Connected to both signals, as the run and the message can arrive in either order; the call that
// finds both does the work. The message is cleared only if this sheet has a publish under way, is
// visible, and its run carries the very same text. Other errors are left for the window's alert.
void PricePublishView::keepFailureOnItsLine()
{
    if (!m_publishStarted || !isVisible()) {
        return;
    }
    const std::optional<QString> message = m_model->errorMessage();
    const auto run = runOfThisTarget();
    if (message && run && run->errorMessage == *message) {
        m_model->clearErrorMessage();
    }
}

void PricePublishView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Preparing again then would discard the rows and the policy the user had chosen.
    if (!event->spontaneous()) {
        prepareSelection();
        m_closeButton->setFocus();
    }
}

// The one place where state reaches the widgets. It changes no state of the view and can be called
// at any time and repeatedly, so the other methods just change a member and call it.
void PricePublishView::refresh()
{
    // The publish button is made by `makeFooter`, the last of the building steps, so once it
    // exists the widgets of both pages used below exist too.
    if (!m_publishButton || !m_body) {
        return;
    }
    m_body->setCurrentWidget(m_didPublish ? m_result : m_review);
    m_countLabel->setText(countText());
    const QString leftOut = leftOutText();
    m_leftOutText->setText(leftOut);
    m_leftOut->setVisible(!leftOut.isEmpty());
    m_selectAllButton->setText(m_selectedIDs.size() == publishablePrices().size() ? QStringLiteral("Deselect All")
                                                                                  : QStringLiteral("Select All"));
    const bool busy = m_model->isPublishingPrices();
    // After success there is nothing left to send, so only "Close" remains beside the result.
    m_publishButton->setVisible(!m_didPublish);
    m_publishButton->setTitle(publishTitle());
    m_publishButton->setBusy(busy);
    m_publishButton->setEnabled(canStartPublish());

    if (const auto run = runOfThisTarget()) {
        // Orange says that some prices went through; a cancelled or failed run is red.
        const NamedColor color = run->status == PricePublishRun::Status::partial ? NamedColor::orange : NamedColor::red;
        m_summarySymbol->set(QStringLiteral("exclamationmark.circle.fill"), color);
        m_summaryText->setColor(color);
        m_summaryText->setText(runSummary(*run));
        // The label shows two lines at most, so the tooltip carries the full text.
        m_summaryText->setToolTip(runSummary(*run));
        m_summary->show();
    } else {
        m_summaryText->clear();
        m_summary->hide();
    }

    m_resultMessage->setText(resultMessage());
    const auto &run = m_model->lastPricePublishRun();
    // The row needs a run that carries a schedule ID; without one it is hidden and its text
    // emptied, so no ID of an earlier run is left behind.
    m_scheduleRow->setVisible(run && run->appPriceScheduleID);
    m_scheduleID->setText(run && run->appPriceScheduleID ? *run->appPriceScheduleID : QString());
}

} // namespace obrel
