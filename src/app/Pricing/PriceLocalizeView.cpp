#include "PriceLocalizeView.h"

#include "Widgets/ButtonText.h"

#include "PricePublishView.h"
#include "PricingRules.h"
#include "PricingTable.h"

#include "AppModel/UserChanges.h"
#include "Generation/UserPerceivedText.h"
#include "Settings/AppStoreConnectConfigurationView.h"
#include "Widgets/BusyButton.h"
#include "Widgets/FocusRing.h"
#include "Widgets/ViewMessages.h"
#include "Widgets/WriteWaitNotice.h"
#include "Widgets/ViewStyle.h"
#include "Widgets/ContentUnavailableView.h"
#include "Widgets/CompactActivityIndicator.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace obrel {

namespace {

// The target menu at least this wide; its names, shortened as the menu's
// rule shortens them, read whole beside a title that does too.
constexpr int targetButtonWidth = 174;
// In a window too narrow for all, the menu's names give way (its tool tip
// reads them whole) before the pane's title does, and before the base price
// box, which never does: down to the menu's symbols beside a shortened name.

// A button as wide as the names it shows, that may be narrowed.
class TargetMenuButton : public QToolButton {
public:
    using QToolButton::QToolButton;
    void setNaturalWidth(int width)
    {
        m_natural = width;
        updateGeometry();
    }
    QSize sizeHint() const override { return {m_natural, 36}; }
    QSize minimumSizeHint() const override
    {
        const int narrowest = layout() ? layout()->minimumSize().width() : m_natural;
        return {std::min(m_natural, narrowest), 36};
    }

private:
    int m_natural = targetButtonWidth;
};

// The base price field is as wide as this many digits and a point:
// "10000.00", the highest price with its cents. A longer text scrolls
// inside it; the header around it never moves.
constexpr int basePriceFieldDigits = 7;


constexpr int largeControlHeight = 30;

QString colorText(NamedColor name, qreal opacity)
{
    const QColor color = Theme::color(name, opacity);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

} // namespace

PricingSummaryCard::PricingSummaryCard(QWidget *parent)
    : QWidget(parent),
      m_title(new ThemedLabel(QString(), Theme::font(10.5, QFont::Medium), NamedColor::secondary, this)),
      m_value(new ThemedLabel(QString(), Theme::roundedFont(20, QFont::Bold), NamedColor::accent, this)),
      m_detail(new ThemedLabel(QString(), Theme::font(9.5), NamedColor::tertiary, this))
{
    setObjectName(QStringLiteral("pricingSummaryCard"));
    setMinimumHeight(72);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(13, 0, 13, 0);
    column->setSpacing(4);
    column->addStretch();
    column->addWidget(m_title);
    column->addWidget(m_value);
    column->addWidget(m_detail);
    column->addStretch();
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void PricingSummaryCard::set(const PricingSummary &summary)
{
    m_summary = summary;
    m_title->setText(summary.title);
    m_value->setText(summary.value);
    m_value->setColor(summary.tint);
    m_detail->setText(summary.detail);
}

void PricingSummaryCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    painter.fillPath(shape, Theme::color(NamedColor::primary, 0.055));
    painter.setPen(QPen(Theme::color(NamedColor::primary, 0.08), 1));
    painter.drawPath(shape);
}

PriceLocalizeView::PriceLocalizeView(AppModel *model, const TrackedApp &app, QWidget *parent)
    : QWidget(parent), m_model(model), m_app(app)
{
    setObjectName(QStringLiteral("priceLocalizeView"));
    viewstyle::useWindowBackground(this);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(makeHeader());
    stack->addWidget(makeBasePriceLine());
    stack->addWidget(viewstyle::divider(this));
    m_body = new QStackedWidget(this);
    m_emptyState = makeEmptyState();
    m_planArea = makePlanArea();
    m_datasetLoading = makeDatasetLoading();
    m_body->addWidget(m_emptyState);
    m_body->addWidget(m_planArea);
    m_body->addWidget(m_datasetLoading);
    stack->addWidget(m_body, 1);

    for (auto signal : {&AppModel::pricingPlanChanged, &AppModel::pricingTargetsChanged,
                        &AppModel::selectedPricingTargetIDChanged, &AppModel::appStoreConnectAccountChanged,
                        &AppModel::isRefreshingPurchasingPowerRatesChanged,
                        &AppModel::isSynchronizingSubscriptionsChanged, &AppModel::purchasingPowerDatasetChanged,
                        &AppModel::isLoadingPurchasingPowerDatasetChanged, &AppModel::pendingPriceChangesChanged,
                        &AppModel::isWaitingForAnotherProgramChanged}) {
        connect(model, signal, this, &PriceLocalizeView::refresh);
    }
    connect(model, &AppModel::appStoreConnectAppLinkChanged, this, [this] {
        refresh();
        restartAutoSynchronization();
    });
    connect(model, &AppModel::appsChanged, this, &PriceLocalizeView::followApp);
    connect(model, &AppModel::pricingPlanChanged, this, [this] {
        const auto &plan = m_model->pricingPlan();
        const std::optional<Decimal> base = plan ? std::optional(plan->basePriceUSD) : std::nullopt;
        if (base != m_shownBasePrice) {
            syncBasePriceFromPlan();
        }
    });
    connect(&Theme::shared(), &Theme::changed, this, &PriceLocalizeView::applyTheme);
    applyTheme();
    refresh();
}

// A synchronisation the view started runs to its end whatever becomes of the
// view: taken back once its request is out, it would only be sent again the
// next time the view shows (the model starts no second one meanwhile).
PriceLocalizeView::~PriceLocalizeView() = default;

QWidget *PriceLocalizeView::makeHeader()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("priceHeader"));
    header->setFixedHeight(68);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(18, 0, 18, 0);
    // Close enough that the target menu reads whole beside the rest in the
    // narrowest window.
    row->setSpacing(10);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addStretch();
    auto *heading = new ThemedLabel(title(AppModel::Mode::priceLocalize), Theme::font(17, QFont::DemiBold),
                                    NamedColor::primary, header);
    titles->addWidget(heading);
    m_subtitle = new ThemedLabel(QString(), Theme::font(11), NamedColor::secondary, header);
    m_subtitle->setObjectName(QStringLiteral("priceSubtitle"));
    titles->addWidget(m_subtitle);
    // The controls keep their sizes in a narrow window; the subtitle gives
    // way, the title reads whole.
    heading->setElideMode(Qt::ElideRight);
    heading->setMinimumWidth(QFontMetrics(heading->font()).horizontalAdvance(heading->text()) + 2);
    m_subtitle->setElideMode(Qt::ElideRight);
    titles->addStretch();
    // The titles take the flexible room themselves: being elided they ask for
    // no width of their own, and a spacer beside them would take it all.
    row->addLayout(titles, 1);

    // The target menu: a borderless pull-down whose label names the target.
    m_targetButton = new TargetMenuButton(header);
    m_targetButton->setObjectName(QStringLiteral("pricingTargetMenu"));
    addFocusRing(m_targetButton, 6);
    m_targetButton->setPopupMode(QToolButton::InstantPopup);
    m_targetButton->setAutoRaise(true);
    m_targetButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_targetButton->setFixedHeight(36);
    m_targetButton->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"
                                                 "QToolButton::menu-indicator { image: none; width: 0; }"));
    m_targetMenu = new QMenu(m_targetButton);
    m_targetMenu->setToolTipsVisible(true);
    m_targetButton->setMenu(m_targetMenu);
    auto *label = new QHBoxLayout(m_targetButton);
    label->setContentsMargins(0, 0, 0, 0);
    label->setSpacing(6);
    m_targetSymbol = new SymbolLabel(QStringLiteral("app.badge"), 15, NamedColor::accent, m_targetButton);
    label->addWidget(m_targetSymbol);
    auto *names = new QVBoxLayout;
    names->setSpacing(1);
    names->addStretch();
    auto *targetTitle =
        new ThemedLabel(QString(), Theme::font(12, QFont::DemiBold), NamedColor::primary, m_targetButton);
    m_targetTitle = targetTitle;
    names->addWidget(m_targetTitle);
    m_targetSubtitle = new ThemedLabel(QString(), Theme::font(8.5), NamedColor::secondary, m_targetButton);
    m_targetSubtitle->setObjectName(QStringLiteral("pricingTargetSubtitle"));
    names->addWidget(m_targetSubtitle);
    names->addStretch();
    // The names take the room between the symbols; what still does not fit
    // is shortened with "…", and the chevron keeps its place.
    targetTitle->setElideMode(Qt::ElideRight);
    m_targetSubtitle->setElideMode(Qt::ElideRight);
    label->addLayout(names, 1);
    auto *chevron = new SymbolLabel(QStringLiteral("chevron.up.chevron.down"), 8, NamedColor::secondary, m_targetButton);
    chevron->setObjectName(QStringLiteral("pricingTargetChevron"));
    label->addWidget(chevron);
    for (QWidget *child : m_targetButton->findChildren<QWidget *>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    row->addWidget(m_targetButton);

    // The US base price.
    m_basePriceBox = new QFrame(header);
    m_basePriceBox->setObjectName(QStringLiteral("basePriceBox"));
    m_basePriceBox->setFixedHeight(28);
    m_basePriceBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *price = new QHBoxLayout(m_basePriceBox);
    price->setContentsMargins(8, 0, 8, 0);
    price->setSpacing(5);
    auto *flag = new QLabel(QStringLiteral("\U0001F1FA\U0001F1F8"), m_basePriceBox);
    flag->setFont(Theme::font(12.5));
    price->addWidget(flag);
    m_basePriceField = new QLineEdit(m_heldBasePrice, m_basePriceBox);
    m_basePriceField->setObjectName(QStringLiteral("basePriceField"));
    m_basePriceField->setAccessibleName(QStringLiteral("US base price"));
    m_basePriceField->setPlaceholderText(QStringLiteral("9.99"));
    m_basePriceField->setFrame(false);
    m_basePriceField->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_basePriceField->setFont(Theme::roundedFont(13.5, QFont::DemiBold));
    // A price is judged by its value, never by the width of its text: the
    // field is as wide as the highest price with its cents; a longer text
    // scrolls inside it, its tool tip reading it whole. A value App Store
    // Connect would refuse is said on the field's line while it is typed;
    // Return says any other refusal there too.
    m_basePriceField->ensurePolished();
    fitBasePriceField();
    connect(m_basePriceField, &QLineEdit::textChanged, this, [this](const QString &text) {
        showBasePriceWhole(text);
        // A refused price stays only while it is being corrected: any new
        // text is read afresh, and leaving the field shows the price held
        // again. What the program puts in the field is not judged.
        const PriceReading reading = readBasePrice(text, currentBasePriceLimit());
        m_basePriceRefused = m_basePriceField->isModified() && reading.tooHigh();
        sayBasePriceRefusal(m_basePriceRefused ? reading.refusal : QString());
    });
    // Nothing else filters what is typed: the text is read as typed when the plan is generated,
    // and what cannot be read is refused there rather than quietly rewritten.
    connect(m_basePriceField, &QLineEdit::returnPressed, this, &PriceLocalizeView::generatePlan);
    m_basePriceField->installEventFilter(this);
    watchBasePriceField();
    price->addWidget(m_basePriceField);
    auto *usd = new ThemedLabel(QStringLiteral("USD"), Theme::font(9.5, QFont::DemiBold), NamedColor::secondary,
                                m_basePriceBox);
    usd->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    price->addWidget(usd);
    row->addWidget(m_basePriceBox);

    m_planButton = new QPushButton(QStringLiteral("Generate"), header);
    m_planButton->setObjectName(QStringLiteral("planButton"));
    m_planButton->setMinimumHeight(largeControlHeight);
    m_planButton->setAutoDefault(false);
    viewstyle::makeProminent(m_planButton);
    // As wide as its longer title from the start: the first plan turns it to
    // "Recalculate" and nothing beside it moves.
    m_planButton->setText(QStringLiteral("Recalculate"));
    m_planButton->ensurePolished();
    const int recalculate = m_planButton->sizeHint().width();
    m_planButton->setText(QStringLiteral("Generate"));
    m_planButton->setMinimumWidth(std::max(recalculate, m_planButton->sizeHint().width()));
    connect(m_planButton, &QPushButton::clicked, this, &PriceLocalizeView::generatePlan);
    row->addWidget(m_planButton);

    m_ratesButton = new BusyButton(symbolIcon(QStringLiteral("arrow.triangle.2.circlepath")),
                                   QStringLiteral("Update Rates"), header);
    m_ratesButton->setObjectName(QStringLiteral("ratesButton"));
    m_ratesButton->setMinimumHeight(largeControlHeight);
    connect(m_ratesButton, &QPushButton::clicked, this, &PriceLocalizeView::updateRates);
    row->addWidget(m_ratesButton);

    m_configureButton = new QPushButton(QStringLiteral("Configure"), header);
    m_configureButton->setObjectName(QStringLiteral("configureButton"));
    m_configureButton->setMinimumHeight(largeControlHeight);
    m_configureButton->setAutoDefault(false);
    connect(m_configureButton, &QPushButton::clicked, this, [this] { configure(std::nullopt); });
    row->addWidget(m_configureButton);

    m_syncButton = new BusyButton(symbolIcon(QStringLiteral("arrow.triangle.2.circlepath")), QString(), header);
    m_syncButton->setObjectName(QStringLiteral("syncButton"));
    m_syncButton->setToolTip(QStringLiteral("Synchronize subscription products"));
    m_syncButton->setMinimumHeight(largeControlHeight);
    m_syncButton->setMinimumWidth(36);
    connect(m_syncButton, &QPushButton::clicked, this, &PriceLocalizeView::synchronizeSubscriptions);
    row->addWidget(m_syncButton);

    m_publishButton = new QPushButton(QStringLiteral("Publish"), header);
    m_publishButton->setObjectName(QStringLiteral("publishButton"));
    m_publishButton->setMinimumHeight(largeControlHeight);
    m_publishButton->setAutoDefault(false);
    connect(m_publishButton, &QPushButton::clicked, this, &PriceLocalizeView::openPublishSheet);
    row->addWidget(m_publishButton);
    return header;
}

// Under the header, at the base price's end: why a typed price is not
// taken, shown only while it stands, in one line of room kept for it so
// nothing under it moves while the price is typed.
QWidget *PriceLocalizeView::makeBasePriceLine()
{
    m_basePriceLineRow = new QWidget(this);
    m_basePriceLineRow->setObjectName(QStringLiteral("basePriceLine"));
    auto *row = new QHBoxLayout(m_basePriceLineRow);
    row->setContentsMargins(18, 0, 18, 6);
    row->setSpacing(5);
    row->addStretch();
    m_basePriceLineSymbol =
        new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 12, NamedColor::red, m_basePriceLineRow);
    row->addWidget(m_basePriceLineSymbol);
    m_basePriceLine = new ThemedLabel(QString(), Theme::font(11.5), NamedColor::red, m_basePriceLineRow);
    // Too long for the pane, it ends in "…", its tool tip reading it whole.
    m_basePriceLine->setElideMode(Qt::ElideRight);
    row->addWidget(m_basePriceLine, 1);
    m_basePriceLineRow->setFixedHeight(QFontMetrics(m_basePriceLine->font()).height() + 6);
    QSizePolicy policy = m_basePriceLineRow->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    m_basePriceLineRow->setSizePolicy(policy);
    m_basePriceLineRow->hide();
    return m_basePriceLineRow;
}

QWidget *PriceLocalizeView::makeEmptyState()
{
    auto *generate = new QPushButton(QStringLiteral("Generate Prices"));
    generate->setObjectName(QStringLiteral("generatePricesButton"));
    m_generatePricesButton = generate;
    generate->setAutoDefault(false);
    generate->setMinimumHeight(28);
    viewstyle::makeProminent(generate);
    connect(generate, &QPushButton::clicked, this, &PriceLocalizeView::generatePlan);
    QWidget *empty = contentUnavailableView(
        QStringLiteral("globe.americas.fill"), QStringLiteral("Create a localized price plan"),
        QStringLiteral("Enter the US customer price to calculate purchasing-power-equivalent prices without AI."), this,
        generate);
    empty->setObjectName(QStringLiteral("priceEmptyState"));
    return empty;
}

// In place of the empty state until the dataset the prices come from arrives.
QWidget *PriceLocalizeView::makeDatasetLoading()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("priceDatasetLoading"));
    auto *column = new QVBoxLayout(page);
    column->setSpacing(10);
    column->addStretch();
    column->addWidget(new CompactActivityIndicator(page), 0, Qt::AlignHCenter);
    auto *text = new ThemedLabel(QStringLiteral("Loading purchasing-power dataset\u2026"), Theme::font(12),
                                 NamedColor::secondary, page);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addStretch();
    return page;
}

QWidget *PriceLocalizeView::makePlanArea()
{
    auto *area = new QWidget(this);
    area->setObjectName(QStringLiteral("pricePlanArea"));
    auto *stack = new QVBoxLayout(area);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto *cards = new QHBoxLayout;
    cards->setContentsMargins(16, 12, 16, 12);
    cards->setSpacing(10);
    for (int i = 0; i < 4; ++i) {
        auto *card = new PricingSummaryCard(area);
        m_cards.append(card);
        cards->addWidget(card);
    }
    stack->addLayout(cards);

    auto *filters = new QHBoxLayout;
    filters->setContentsMargins(16, 0, 16, 10);
    filters->setSpacing(10);
    m_searchCapsule = new QFrame(area);
    m_searchCapsule->setObjectName(QStringLiteral("priceSearchCapsule"));
    m_searchCapsule->setFixedSize(270, 30);
    auto *capsule = new QHBoxLayout(m_searchCapsule);
    capsule->setContentsMargins(10, 0, 10, 0);
    capsule->setSpacing(7);
    capsule->addWidget(new SymbolLabel(QStringLiteral("magnifyingglass"), 12, NamedColor::secondary, m_searchCapsule));
    m_searchField = new QLineEdit(m_searchCapsule);
    m_searchField->setObjectName(QStringLiteral("priceSearchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Search countries or currencies"));
    m_searchField->setFrame(false);
    m_searchField->setFont(Theme::font(12));
    connect(m_searchField, &QLineEdit::textChanged, this, &PriceLocalizeView::setSearch);
    capsule->addWidget(m_searchField);
    filters->addWidget(m_searchCapsule);

    m_filterPicker = new QComboBox(area);
    m_filterPicker->setObjectName(QStringLiteral("priceFilterPicker"));
    m_filterPicker->setAccessibleName(QStringLiteral("Filter"));
    m_filterPicker->setFixedWidth(155);
    for (PricingFilter filter : allCases<PricingFilter>()) {
        m_filterPicker->addItem(title(filter), rawValue(filter));
    }
    connect(m_filterPicker, &QComboBox::activated, this, [this](int index) {
        if (const auto filter = fromRawValue<PricingFilter>(m_filterPicker->itemData(index).toString())) {
            setFilter(*filter);
        }
    });
    filters->addWidget(m_filterPicker);
    filters->addStretch();
    m_datasetLabel = new ThemedLabel(QString(), Theme::font(10.5), NamedColor::secondary, area);
    m_datasetLabel->setObjectName(QStringLiteral("datasetLabel"));
    filters->addWidget(m_datasetLabel);
    stack->addLayout(filters);

    m_table = new PricingTableView(area);
    LocalizedPriceRowDelegate *rows = m_table->rowDelegate();
    connect(rows, &LocalizedPriceRowDelegate::commitRequested, this, &PriceLocalizeView::commitOverride);
    connect(rows, &LocalizedPriceRowDelegate::leaveRequested, this, &PriceLocalizeView::leaveOverride);
    connect(rows, &LocalizedPriceRowDelegate::fieldOpened, this, &PriceLocalizeView::watchOverrideField);
    m_table->priceModel()->setOverrideLimits([this](const LocalizedPrice &price) { return overrideLimit(price); });
    connect(rows, &LocalizedPriceRowDelegate::resetRequested, this, &PriceLocalizeView::resetOverride);
    connect(rows, &LocalizedPriceRowDelegate::configureRequested, this,
            [this](const QUuid &priceID) { configure(priceID); });
    stack->addWidget(m_table, 1);
    return area;
}

void PriceLocalizeView::applyTheme()
{
    m_basePriceBox->setStyleSheet(QStringLiteral("#basePriceBox { background: %1; border: 1px solid %2; border-radius: 8px; }"
                                                 "#basePriceBox QLineEdit { background: transparent; }"
                                                 "#basePriceBox QLabel { color: %3; }")
                                      .arg(colorText(NamedColor::primary, 0.07), colorText(NamedColor::primary, 0.12),
                                           // The unit reads on the box's own tint, not on the window.
                                           Theme::textColor(NamedColor::secondary, Theme::color(NamedColor::primary, 0.07))
                                               .name(QColor::HexArgb)));
    m_searchCapsule->setStyleSheet(QStringLiteral("#priceSearchCapsule { background: %1; border-radius: 15px; }"
                                                  "#priceSearchCapsule QLineEdit { background: transparent; }")
                                       .arg(colorText(NamedColor::primary, 0.06)));
}

// ---- presentation state ----

QString PriceLocalizeView::basePrice() const
{
    return m_basePriceField->text();
}

void PriceLocalizeView::setBasePrice(const QString &text)
{
    m_basePriceField->setText(text);
    showBasePriceStart();
}

void PriceLocalizeView::setSearch(const QString &search)
{
    if (m_search == search) {
        return;
    }
    m_search = search;
    if (m_searchField->text() != search) {
        m_searchField->setText(search);
    }
    refreshTable();
}

void PriceLocalizeView::setFilter(PricingFilter filter)
{
    m_filter = filter;
    m_filterPicker->setCurrentIndex(m_filterPicker->findData(rawValue(filter)));
    refreshTable();
}

bool PriceLocalizeView::isConfiguring() const
{
    return m_configuration != nullptr;
}

bool PriceLocalizeView::isPublishing() const
{
    return m_publishing != nullptr;
}

AppStoreConnectConfigurationView *PriceLocalizeView::configurationSheet() const
{
    return m_configuration;
}

PricePublishView *PriceLocalizeView::publishSheet() const
{
    return m_publishing;
}

// ---- actions ----

void PriceLocalizeView::generatePlan()
{
    // Prices are calculated from the dataset: not before it has arrived.
    if (m_model->isLoadingPurchasingPowerDataset()) {
        return;
    }
    // Read as typed, with a point as the separator whatever the user's locale.
    const auto price = readBasePrice(m_basePriceField->text(), currentBasePriceLimit());
    if (!price.taken()) {
        // The refused text is left in the field to be corrected, the keys
        // still going to it; its line says why.
        m_basePriceField->setFocus(Qt::OtherFocusReason);
        m_basePriceRefused = true;
        sayBasePriceRefusal(price.refusal);
        return;
    }
    m_basePriceRefused = false;
    sayBasePriceRefusal({});
    const QString typed = m_basePriceField->text();
    const QString heldBefore = m_heldBasePrice;
    m_heldBasePrice = typed;
    const Decimal value = *price.value;
    const TaskRef task = m_model->recalculatePricingPlan(value);
    // A price the store refused (or another program's lock kept out) is not
    // left in the field as if it were the plan's: once the recalculation
    // ends without it, the field shows the price that is stored, unless the
    // user has typed on meanwhile.
    whenFinished(task, this, [this, typed, heldBefore, value] {
        const auto &plan = m_model->pricingPlan();
        if (!plan || plan->basePriceUSD == value || m_basePriceField->text() != typed) {
            if (!plan && m_heldBasePrice == typed) {
                m_heldBasePrice = heldBefore;
            }
            return;
        }
        syncBasePriceFromPlan();
    });
}

void PriceLocalizeView::selectTarget(const QUuid &targetID)
{
    m_model->selectPricingTarget(targetID);
}

void PriceLocalizeView::synchronizeSubscriptions()
{
    m_model->synchronizeSubscriptions();
}

void PriceLocalizeView::updateRates()
{
    m_model->refreshPurchasingPowerRates();
}

void PriceLocalizeView::configure(const std::optional<QUuid> &priceID)
{
    if (m_configuration) {
        m_configuration->raise();
        return;
    }
    m_validationTargetID = priceID;
    auto *sheet = new AppStoreConnectConfigurationView(m_model, m_app, m_validationTargetID,
                                                       AppStoreConnectConfigurationView::Purpose::pricing, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] { m_validationTargetID.reset(); });
    m_configuration = sheet;
    sheet->open();
}

void PriceLocalizeView::openPublishSheet()
{
    // A second click while the sheet is up brings the same sheet forward.
    if (m_publishing) {
        m_publishing->raise();
        return;
    }
    const auto &plan = m_model->pricingPlan();
    const auto target = m_model->selectedPricingTarget();
    if (!plan || !target) {
        return;
    }
    auto *sheet = new PricePublishView(m_model, m_app, *target, *plan, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_publishing = sheet;
    sheet->open();
}

std::optional<LocalizedPrice> PriceLocalizeView::storedPrice(const QUuid &priceID) const
{
    const auto &plan = m_model->pricingPlan();
    if (!plan) {
        return std::nullopt;
    }
    const auto price = std::find_if(plan->prices.cbegin(), plan->prices.cend(),
                                    [&](const LocalizedPrice &each) { return each.id == priceID; });
    return price == plan->prices.cend() ? std::nullopt : std::optional(*price);
}

std::optional<OverrideLimit> PriceLocalizeView::overrideLimit(const LocalizedPrice &price) const
{
    const auto &plan = m_model->pricingPlan();
    if (!plan) {
        return std::nullopt;
    }
    return obrel::overrideLimit(price, *plan, m_model->highestCachedPricePoint(price.appleTerritoryID, price.currencyCode));
}

void PriceLocalizeView::commitOverride(const QUuid &priceID, const QString &text)
{
    const auto price = storedPrice(priceID);
    if (!price) {
        return;
    }
    const PriceReading reading = readOverridePrice(text, price->currencyCode, overrideLimit(*price));
    if (!reading.taken()) {
        // Nothing is stored: the row's field opens again with the text, its
        // line saying why; the row itself goes on showing the stored price.
        if (QLineEdit *field = m_table->editOverride(priceID)) {
            field->setText(text);
        }
        m_table->sayOverrideRefusal(priceID, price->countryName + QStringLiteral(": ") + reading.refusal);
        return;
    }
    storeOverride(priceID, text, reading.value);
}

void PriceLocalizeView::leaveOverride(const QUuid &priceID, const QString &text)
{
    const auto price = storedPrice(priceID);
    if (!price) {
        return;
    }
    // Left by Tab or a click elsewhere, the field's price is stored as
    // Return stores it, unless it is the one stored (a field only passed
    // through keeps the price's validation). A refused text gives way to
    // the stored price: its line said why while it was typed.
    const PriceReading reading = readOverridePrice(text, price->currencyCode, overrideLimit(*price));
    if (!reading.taken() || reading.value == price->overridePrice) {
        m_table->priceModel()->restoreOverrideText(priceID);
        return;
    }
    m_table->priceModel()->setOverrideText(priceID, text);
    storeOverride(priceID, text, reading.value);
}

void PriceLocalizeView::storeOverride(const QUuid &priceID, const QString &text, const std::optional<Decimal> &value)
{
    const TaskRef task = m_model->setOverridePrice(priceID, value);
    // Not stored (the store refused it, another program's lock outlasted
    // the wait; the failure is said): the row shows the stored price again,
    // not the text as if it were one.
    whenFinished(task, this, [this, priceID, text] {
        if (m_table->priceModel()->overrideText(priceID) == text) {
            m_table->priceModel()->restoreOverrideText(priceID);
        }
    });
}

void PriceLocalizeView::resetOverride(const QUuid &priceID)
{
    m_model->setOverridePrice(priceID, std::nullopt);
}

// ---- derived ----

void PriceLocalizeView::watchOverrideField(QLineEdit *field, const QUuid &priceID)
{
    // A price typed and neither stored nor left yet: a quit, a window's
    // close or a switch asks about it; one that is taken is stored first
    // where the field's leaving would store it.
    const QPointer<PriceLocalizeView> view(this);
    const QPointer<QLineEdit> watched(field);
    m_model->userChanges().watch(
        field,
        [view, watched, priceID]() -> std::optional<QString> {
            if (!view || !watched || watched->isHidden() || !watched->isVisible()) {
                return std::nullopt;
            }
            const auto price = view->storedPrice(priceID);
            if (!price) {
                return std::nullopt;
            }
            const PriceReading reading = readOverridePrice(watched->text(), price->currencyCode, std::nullopt);
            if (reading.taken() && reading.value == price->overridePrice) {
                return std::nullopt;
            }
            return QStringLiteral("the price in %1 of %2")
                .arg(price->countryName, view->m_model->quotedAppName(view->m_app.id));
        },
        [view, watched, priceID]() -> std::optional<QString> {
            const auto price = view ? view->storedPrice(priceID) : std::nullopt;
            if (!price || !watched) {
                return std::nullopt;
            }
            const PriceReading reading =
                readOverridePrice(watched->text(), price->currencyCode, view->overrideLimit(*price));
            return reading.taken() ? std::nullopt : std::optional(reading.refusal);
        },
        [view, watched] {
            if (view && watched && !watched->isHidden() && !view->m_table->refusalOf(watched)) {
                view->m_table->rowDelegate()->submit(watched);
            }
        });
}

void PriceLocalizeView::watchBasePriceField()
{
    const QPointer<PriceLocalizeView> view(this);
    m_model->userChanges().watch(
        m_basePriceField,
        [view]() -> std::optional<QString> {
            if (!view || !view->basePriceTyped()) {
                return std::nullopt;
            }
            return QStringLiteral("the base price of ") + view->m_model->quotedAppName(view->m_app.id);
        },
        [view]() -> std::optional<QString> {
            if (!view) {
                return std::nullopt;
            }
            const PriceReading reading = readBasePrice(view->m_basePriceField->text(), view->currentBasePriceLimit());
            return reading.taken() ? std::nullopt : std::optional(reading.refusal);
        });
}

bool PriceLocalizeView::basePriceTyped() const
{
    const QString text = trimmedWhiteSpaceAndLineBreaks(m_basePriceField->text());
    if (text == m_heldBasePrice) {
        return false;
    }
    const auto typed = parseTypedPrice(text, QStringLiteral("USD"));
    return !typed || typed != parseTypedPrice(m_heldBasePrice, QStringLiteral("USD"));
}

BasePriceLimit PriceLocalizeView::currentBasePriceLimit() const
{
    return basePriceLimit(m_model->highestCachedPricePoint(baseTerritoryID, QStringLiteral("USD")));
}

bool PriceLocalizeView::canPublish() const
{
    // Every price changes with the base price: none is sent before it is saved.
    return !pendingBasePrice() && canPublishPrices(m_app, *m_model);
}

QString PriceLocalizeView::publishHelp() const
{
    if (pendingBasePrice() && canPublishPrices(m_app, *m_model)) {
        return QStringLiteral("Prices can be published once the new base price is saved.")
               + (waitingSentence() ? u' ' + *waitingSentence() : QString());
    }
    return obrel::publishHelp(m_app, *m_model);
}

QList<LocalizedPrice> PriceLocalizeView::filteredPrices() const
{
    return obrel::filteredPrices(shownPlan(), m_search, m_filter);
}

std::optional<PricingPlan> PriceLocalizeView::shownPlan() const
{
    std::optional<PricingPlan> plan = m_model->pricingPlan();
    if (!plan) {
        return plan;
    }
    // An override whose save waits shows as it will be stored: the price
    // typed, to be validated again.
    for (LocalizedPrice &price : plan->prices) {
        if (const PendingPriceChange *pending =
                latestPendingChange(m_model->pendingPriceChanges(), plan->targetID, price.id)) {
            price.overridePrice = pending->price;
            price.mappingStatus = ApplePriceMappingStatus::needsValidation;
            price.applePricePointID.reset();
            price.appleCustomerPrice.reset();
            price.validatedAt.reset();
            price.validationError.reset();
        }
    }
    return plan;
}

std::optional<QString> PriceLocalizeView::waitingSentence() const
{
    return m_model->isWaitingForAnotherProgram() ? std::optional(WriteWaitNotice::message) : std::nullopt;
}

bool PriceLocalizeView::showsEmptyState() const
{
    return m_body->currentWidget() == m_emptyState;
}

QString PriceLocalizeView::targetMenuTitle() const
{
    return m_targetTitle->text();
}

QString PriceLocalizeView::targetMenuSubtitle() const
{
    return m_targetSubtitle->isHidden() ? QString() : m_targetSubtitle->text();
}

// ---- refresh ----

void PriceLocalizeView::followApp()
{
    // Linking turns a temporary app into a real one: read the app again.
    for (const TrackedApp &app : m_model->apps()) {
        if (app.id == m_app.id) {
            m_app = app;
            refresh();
            return;
        }
    }
}

void PriceLocalizeView::rebuildTargetMenu()
{
    m_targetMenu->clear();
    const auto &targets = m_model->pricingTargets();
    const auto &selectedID = m_model->selectedPricingTargetID();
    const auto addItem = [&](const PricingTarget &target) {
        QString text = truncatedText(target.title(), 36);
        if (const auto subtitle = target.subtitle()) {
            // After the tab: drawn apart from the title, in the menu's second column.
            text += u'\t' + truncatedText(*subtitle, 42);
        }
        QAction *item = m_targetMenu->addAction(literalButtonText(text));
        item->setToolTip(targetHelp(target));
        if (target.availability == PricingTargetAvailability::removed) {
            item->setIcon(symbolIcon(QStringLiteral("exclamationmark.triangle")));
        }
        item->setCheckable(true);
        item->setChecked(selectedID == target.id);
        item->setData(target.id);
        connect(item, &QAction::triggered, this, [this, id = target.id] { selectTarget(id); });
    };
    for (const PricingTarget &target : targets) {
        if (target.kind == PricingTargetKind::appPurchase) {
            addItem(target);
        }
    }
    const QList<PricingTargetSection> sections = subscriptionSections(targets);
    for (const PricingTargetSection &section : sections) {
        m_targetMenu->addSection(section.name);
        for (const PricingTarget &target : section.targets) {
            addItem(target);
        }
    }
    if (!sections.isEmpty()) {
        return;
    }
    m_targetMenu->addSeparator();
    if (m_app.kind == TrackedAppKind::temporary) {
        m_targetMenu->addAction(QStringLiteral("Subscriptions require a real app"))->setEnabled(false);
    } else if (!m_model->appStoreConnectAppLink()) {
        m_targetMenu->addAction(QStringLiteral("Connect App Store Connect to load subscriptions"))->setEnabled(false);
    } else if (m_model->isSynchronizingSubscriptions()) {
        m_targetMenu->addAction(QStringLiteral("Loading subscriptions\u2026"))->setEnabled(false);
    } else {
        m_targetMenu->addAction(symbolIcon(QStringLiteral("arrow.triangle.2.circlepath")),
                                QStringLiteral("Sync Subscriptions"), this, &PriceLocalizeView::synchronizeSubscriptions);
    }
}

void PriceLocalizeView::refresh()
{
    m_subtitle->setText(QStringLiteral("Purchasing-power pricing for ") + m_app.name);

    const auto target = m_model->selectedPricingTarget();
    const bool subscription = target && target->kind == PricingTargetKind::subscription;
    m_targetSymbol->setSymbol(subscription ? QStringLiteral("repeat.circle") : QStringLiteral("app.badge"));
    m_targetTitle->setText(truncatedText(subscription ? target->name : QStringLiteral("App Price"), 24));
    const auto subtitle = target ? target->subtitle() : std::nullopt;
    m_targetSubtitle->setText(subtitle ? truncatedText(*subtitle, 30) : QString());
    m_targetSubtitle->setVisible(subtitle.has_value());
    m_targetButton->setToolTip(target ? targetHelp(*target) : QStringLiteral("App Price"));
    // As wide as its names (a product ID may need more than its usual
    // width): the room it does not use goes to the pane's title beside it.
    int names = QFontMetrics(m_targetTitle->font()).horizontalAdvance(m_targetTitle->text());
    if (subtitle) {
        names = std::max(names, QFontMetrics(m_targetSubtitle->font()).horizontalAdvance(m_targetSubtitle->text()));
    }
    const int spacing = m_targetButton->layout()->spacing();
    const int chevron = m_targetButton->findChild<QWidget *>(QStringLiteral("pricingTargetChevron"))->sizeHint().width();
    static_cast<TargetMenuButton *>(m_targetButton)
        ->setNaturalWidth(m_targetSymbol->sizeHint().width() + spacing + names + 2 + spacing + chevron);
    rebuildTargetMenu();

    const auto &plan = m_model->pricingPlan();
    m_planButton->setText(plan ? QStringLiteral("Recalculate") : QStringLiteral("Generate"));
    // The start-up load fetching the dataset is the rates arriving too.
    const bool loadingDataset = m_model->isLoadingPurchasingPowerDataset();
    const bool refreshing = m_model->isRefreshingPurchasingPowerRates() || loadingDataset;
    m_ratesButton->setBusy(refreshing);
    m_ratesButton->setEnabled(!refreshing);
    m_planButton->setEnabled(!loadingDataset);
    m_generatePricesButton->setEnabled(!loadingDataset);
    m_configureButton->setToolTip(m_app.kind == TrackedAppKind::temporary
                                      ? QStringLiteral("Link an existing App Store Connect app using its bundle ID.")
                                      : QStringLiteral("Connect and validate prices with App Store Connect."));
    const bool synchronizing = m_model->isSynchronizingSubscriptions();
    m_syncButton->setVisible(m_model->appStoreConnectAppLink().has_value());
    m_syncButton->setBusy(synchronizing);
    m_syncButton->setEnabled(!synchronizing);
    m_publishButton->setEnabled(canPublish());
    m_publishButton->setToolTip(publishHelp());

    m_body->setCurrentWidget(plan ? m_planArea : loadingDataset ? m_datasetLoading : m_emptyState);
    if (plan) {
        const QList<PricingSummary> cards = obrel::summaryCards(*shownPlan());
        for (int i = 0; i < m_cards.size() && i < cards.size(); ++i) {
            m_cards[i]->set(cards[i]);
        }
    }
    const auto &dataset = m_model->purchasingPowerDataset();
    m_datasetLabel->setVisible(dataset.has_value() || loadingDataset);
    if (loadingDataset) {
        // A stored plan stays readable meanwhile; its label says what is awaited.
        m_datasetLabel->setText(QStringLiteral("Loading purchasing-power dataset\u2026"));
        m_datasetLabel->setToolTip(QString());
    } else if (dataset) {
        m_datasetLabel->setText(dataset->indicator + QStringLiteral(" \u00B7 ") + dataset->datasetVersion);
        m_datasetLabel->setToolTip(dataset->sourceURL);
    }
    refreshTable();
}

bool PriceLocalizeView::showsDatasetLoading() const
{
    return m_body->currentWidget() == m_datasetLoading
        || (m_body->currentWidget() == m_planArea && m_model->isLoadingPurchasingPowerDataset());
}

void PriceLocalizeView::refreshTable()
{
    m_table->priceModel()->setPrices(filteredPrices());
    QSet<QUuid> waiting;
    const auto &plan = m_model->pricingPlan();
    if (plan && waitingSentence()) {
        for (const PendingPriceChange &change : m_model->pendingPriceChanges()) {
            if (change.targetID == plan->targetID && change.localizedPriceID) {
                waiting.insert(*change.localizedPriceID);
            }
        }
    }
    m_table->priceModel()->setWaitingPrices(waiting);
    sayBasePriceWait();
}

const PendingPriceChange *PriceLocalizeView::pendingBasePrice() const
{
    const auto target = m_model->selectedPricingTargetID();
    return target ? latestPendingChange(m_model->pendingPriceChanges(), *target, std::nullopt) : nullptr;
}

void PriceLocalizeView::sayBasePriceWait()
{
    // A refusal of what is typed now is said before a wait of what was applied.
    if (m_basePriceRefused && !basePriceRefusal().isEmpty()) {
        return;
    }
    const std::optional<QString> waiting = pendingBasePrice() ? waitingSentence() : std::nullopt;
    if (waiting) {
        sayBasePriceLine(*waiting, NamedColor::secondary);
    } else if (m_basePriceLine->color() == NamedColor::secondary) {
        sayBasePriceLine({}, NamedColor::red);
    }
}

void PriceLocalizeView::syncBasePriceFromPlan()
{
    const auto &plan = m_model->pricingPlan();
    m_shownBasePrice = plan ? std::optional(plan->basePriceUSD) : std::nullopt;
    // A base price whose save waits is the one the field holds meanwhile.
    const PendingPriceChange *pending = pendingBasePrice();
    if (!plan && !pending) {
        return;
    }
    const Decimal held = pending && pending->price ? *pending->price : plan->basePriceUSD;
    // What the user typed and has not applied stays in the field.
    const bool typed = basePriceTyped();
    m_heldBasePrice = held.toString();
    if (!typed) {
        m_basePriceRefused = false;
        m_basePriceField->setText(m_heldBasePrice);
        showBasePriceStart();
    }
}

void PriceLocalizeView::fitBasePriceField()
{
    const QFontMetrics metrics(m_basePriceField->font());
    int widestDigit = 0;
    for (char digit = '0'; digit <= '9'; ++digit) {
        widestDigit = std::max(widestDigit, metrics.horizontalAdvance(QChar::fromLatin1(digit)));
    }
    const int highest = basePriceFieldDigits * widestDigit + metrics.horizontalAdvance(QLatin1Char('.'));
    const QMargins margins = m_basePriceField->textMargins();
    // QLineEdit keeps 2 px of its own at each end of the text, and a
    // cursor's width past its end.
    m_basePriceField->setFixedWidth(highest + margins.left() + margins.right() + 4 + 2);
}

void PriceLocalizeView::showBasePriceWhole(const QString &text)
{
    // A text wider than the field reads whole in its tool tip; left, the
    // field shows its first digits.
    const bool cut = m_basePriceField->fontMetrics().horizontalAdvance(text) > m_basePriceField->width() - 4 - 2
                                                                                      - m_basePriceField->textMargins().left()
                                                                                      - m_basePriceField->textMargins().right();
    m_basePriceField->setToolTip(cut ? text : QString());
}

void PriceLocalizeView::showBasePriceStart()
{
    if (!m_basePriceField->hasFocus()) {
        m_basePriceField->setCursorPosition(0);
    }
}

void PriceLocalizeView::sayBasePriceRefusal(const QString &refusal)
{
    sayBasePriceLine(refusal, NamedColor::red);
    if (refusal.isEmpty()) {
        sayBasePriceWait();
    }
}

void PriceLocalizeView::sayBasePriceLine(const QString &text, NamedColor color)
{
    m_basePriceLine->setText(text.isEmpty() ? QString() : QStringLiteral("US base price: ") + text);
    m_basePriceLine->setColor(color);
    m_basePriceLineSymbol->setSymbol(color == NamedColor::red ? QStringLiteral("exclamationmark.triangle.fill")
                                                              : QStringLiteral("clock"));
    m_basePriceLineSymbol->setColor(color);
    // No wider than its text, so its symbol stays beside it at the end.
    m_basePriceLine->setMaximumWidth(m_basePriceLine->fontMetrics().horizontalAdvance(m_basePriceLine->text()) + 2);
    m_basePriceLine->setToolTip(m_basePriceLine->text());
    m_basePriceLineRow->setVisible(!text.isEmpty());
}

QString PriceLocalizeView::basePriceRefusal() const
{
    return m_basePriceLineRow->isHidden() || m_basePriceLine->color() != NamedColor::red ? QString()
                                                                                         : m_basePriceLine->text();
}

QString PriceLocalizeView::basePriceWait() const
{
    return m_basePriceLineRow->isHidden() || m_basePriceLine->color() != NamedColor::secondary
               ? QString()
               : m_basePriceLine->text();
}

bool PriceLocalizeView::eventFilter(QObject *watched, QEvent *event)
{
    // Left inside the window (not for an alert over it or another window)
    // with a text that is no price it takes: the text stays, its line says
    // why, as Return says it.
    if (watched == m_basePriceField && event->type() == QEvent::FocusOut && basePriceTyped()) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        const PriceReading reading = readBasePrice(m_basePriceField->text(), currentBasePriceLimit());
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && !reading.taken()) {
            m_basePriceRefused = true;
            sayBasePriceRefusal(reading.refusal);
        }
    }
    if (watched == m_basePriceField && event->type() == QEvent::FocusOut) {
        // Once the focus has gone (QLineEdit keeps its place until then).
        QTimer::singleShot(0, this, &PriceLocalizeView::showBasePriceStart);
    }
    return QWidget::eventFilter(watched, event);
}

void PriceLocalizeView::restartAutoSynchronization()
{
    if (!isVisible()) {
        return;
    }
    const auto &link = m_model->appStoreConnectAppLink();
    const std::optional<QString> key = link ? std::optional(link->appStoreConnectAppID) : std::nullopt;
    if (m_autoSync && key == m_autoSyncKey) {
        return;
    }
    m_autoSyncKey = key;
    m_autoSync = m_model->autoSynchronizeSubscriptions();
}

void PriceLocalizeView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    syncBasePriceFromPlan();
    m_autoSync.reset();
    restartAutoSynchronization();
}

void PriceLocalizeView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_autoSync.reset();
}

} // namespace obrel
