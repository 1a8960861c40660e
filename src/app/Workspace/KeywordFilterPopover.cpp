/*
 * Builds a panel of keyword filter controls and keeps them in step with one KeywordFilters value,
 * m_filters. A user's action copies that value, changes one part of the copy and passes it to
 * write(), which stores it, redraws the controls through refresh() and emits filtersChanged.
 * setFilters() takes the same path without the signal, so an owner can push a value in without
 * getting it echoed back. OptionalFilterSlider follows the same split on a smaller scale:
 * setValue() is silent, while assign() reports a changed value.
 */
#include "KeywordFilterPopover.h"
#include "Widgets/ButtonText.h"

#include "KeywordCellRules.h"

#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace obrel {

namespace {

// The colour sits in a style sheet, which doesn't follow the theme by itself, so the lambda runs
// once now and again on each Theme::changed. HexArgb keeps the separator's alpha, which a plain
// hex name would drop.
QFrame *themedDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    const auto colour = [line] {
        line->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::color(NamedColor::separator).name(QColor::HexArgb)));
    };
    colour();
    // With the line as context object, the connection ends when the line is destroyed, so the
    // captured pointer is not used after that.
    QObject::connect(&Theme::shared(), &Theme::changed, line, colour);
    return line;
}

QLabel *themedLabel(const QString &text, const QFont &font, NamedColor colour, QWidget *parent)
{
    // Its colour follows a change of scheme while the popover is open.
    return new ThemedLabel(text, font, colour, parent);
}

} // namespace

// Adds to whatever the menu already holds, so call it once per menu. The storefront entries are
// checkable and carry their code as data, which is how checkStorefronts() finds them again; "All
// Countries" is a plain action.
void fillStorefrontMenu(QMenu *menu, const QList<Storefront> &storefronts, const std::function<void()> &clearAll,
                        const std::function<void(const Storefront &)> &toggle)
{
    menu->addAction(QStringLiteral("All Countries"), menu, clearAll);
    menu->addSeparator();
    for (const Storefront &storefront : storefronts) {
        QAction *action = menu->addAction(literalButtonText(storefront.flag + QStringLiteral("  ") + storefront.name));
        action->setCheckable(true);
        action->setData(storefront.code);
        // Connects to triggered, not toggled: setChecked() in checkStorefronts() doesn't emit
        // triggered, so syncing the marks can't toggle a filter. The lambda copies the callback
        // and the storefront because both references are gone by the time the user clicks.
        QObject::connect(action, &QAction::triggered, menu, [toggle, storefront] { toggle(storefront); });
    }
}

// Makes the check marks match the codes exactly, clearing those not in the set. An empty set
// leaves no country checked. The separator and "All Countries" aren't checkable and are skipped.
void checkStorefronts(QMenu *menu, const QSet<QString> &codes)
{
    for (QAction *action : menu->actions()) {
        if (action->isCheckable()) {
            action->setChecked(codes.contains(action->data().toString()));
        }
    }
}

// Starts without a value; defaultValue is what ticking the checkbox applies. The closing refresh()
// touches the checkbox, the value label and the slider, so it has to come after they are created.
OptionalFilterSlider::OptionalFilterSlider(const QString &title, int defaultValue, int minimum, int maximum,
                                           QWidget *parent)
    : QWidget(parent), m_default(defaultValue)
{
    // Checked in debug builds only, so callers must pass the bounds in order.
    Q_ASSERT(minimum <= maximum);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    auto *top = new QHBoxLayout;
    top->setSpacing(6);
    m_toggle = new QCheckBox(title, this);
    m_toggle->setFont(Theme::font(11, QFont::Medium));
    top->addWidget(m_toggle);
    top->addStretch();
    m_valueLabel = themedLabel(QString(), Theme::roundedFont(10, QFont::DemiBold), NamedColor::secondary, this);
    top->addWidget(m_valueLabel);
    column->addLayout(top);

    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(6);
    const QLocale locale;
    m_lower = themedLabel(locale.toString(minimum), Theme::font(9), NamedColor::secondary, this);
    m_upper = themedLabel(locale.toString(maximum), Theme::font(9), NamedColor::secondary, this);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(minimum, maximum);
    m_slider->setSingleStep(1);
    // Qt's default page step is 10; with 1, a page key or a click in the groove also moves by a
    // single unit.
    m_slider->setPageStep(1);
    bottom->addWidget(m_lower);
    bottom->addWidget(m_slider, 1);
    bottom->addWidget(m_upper);
    column->addLayout(bottom);

    connect(m_toggle, &QCheckBox::toggled, this, [this](bool on) { setEnabled(on); });
    connect(m_slider, &QSlider::valueChanged, this, [this](int position) {
        // While the filter is off, a slider movement is ignored, so it can't switch the filter on.
        if (m_value) {
            setSliderValue(position);
        }
    });
    refresh();
}

// For values coming from outside: updates the widgets and emits nothing. The popover's refresh()
// relies on this, as a signal here would lead back into write().
void OptionalFilterSlider::setValue(std::optional<int> value)
{
    m_value = value;
    refresh();
}

// Route for user changes. The new value is stored and shown before the signal goes out, so a
// listener that reads the slider back sees the new state.
void OptionalFilterSlider::assign(std::optional<int> value)
{
    // An unchanged value is not reported, but the widgets are still redrawn, which puts back a
    // checkbox or handle that has moved away from the stored value.
    if (value == m_value) {
        refresh();
        return;
    }
    m_value = value;
    refresh();
    emit valueChanged(m_value);
}

void OptionalFilterSlider::setEnabled(bool enabled)
{
    // Switching on always applies the default, never an earlier value.
    assign(enabled ? std::optional(m_default) : std::nullopt);
}

// Rounds the position before comparing, so movements that round to the value already held emit
// nothing.
void OptionalFilterSlider::setSliderValue(double position)
{
    assign(roundedSliderValue(position));
}

// Derives the widgets' state from the stored value and never changes that value.
void OptionalFilterSlider::refresh()
{
    // Without the blockers these setters would come back as user input. For example, setValue(70)
    // on a slider that was off ticks the checkbox, whose toggled signal would run setEnabled(true)
    // and replace the 70 with the default 50.
    const QSignalBlocker toggleBlock(m_toggle);
    const QSignalBlocker sliderBlock(m_slider);
    m_toggle->setChecked(isEnabled());
    m_valueLabel->setVisible(isEnabled());
    m_valueLabel->setText(m_value ? QString::number(*m_value) : QString());
    m_slider->setEnabled(isEnabled());
    m_slider->setValue(int(sliderValue()));
}

// Controls are created and connected first, and the single refresh() at the end fills them from
// the filters passed in. That call uses nearly every member widget, so new controls belong before
// it.
KeywordFilterPopover::KeywordFilterPopover(const KeywordFilters &filters, const QList<Storefront> &storefronts,
                                           const QStringList &insights, QWidget *parent)
    : QWidget(parent), m_filters(filters), m_storefronts(storefronts), m_insights(insights)
{
    setObjectName(QStringLiteral("keywordFilterPopover"));
    setFixedWidth(330);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    auto *header = new QHBoxLayout;
    header->addWidget(themedLabel(QStringLiteral("Filters"), Theme::font(15, QFont::DemiBold), NamedColor::primary, this));
    header->addStretch();
    m_active = themedLabel(QString(), Theme::font(10, QFont::Medium), NamedColor::secondary, this);
    header->addWidget(m_active);
    column->addLayout(header);

    auto *countries = new QVBoxLayout;
    countries->setSpacing(6);
    countries->addWidget(themedLabel(QStringLiteral("Countries"), Theme::font(11, QFont::DemiBold), NamedColor::primary, this));
    // A push button: unlike a tool button it lays its title at the leading edge.
    m_countries = new QPushButton(this);
    m_countries->setObjectName(QStringLiteral("countriesMenu"));
    m_countries->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_countries->setFixedHeight(28);
    // The colours are the scheme's of the moment: set again when it changes.
    const auto countriesStyle = [button = m_countries] {
        button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px; "
                                             "padding: 0 9px; text-align: left; } "
                                             "QPushButton::menu-indicator { image: none; width: 0; }")
                                  .arg(Theme::color(NamedColor::quaternaryFill, 0.5).name(QColor::HexArgb),
                                       Theme::color(NamedColor::primary).name(QColor::HexArgb)));
    };
    countriesStyle();
    connect(&Theme::shared(), &Theme::changed, m_countries, countriesStyle);
    m_countries->setMenu(new QMenu(m_countries));
    // The menu is filled once from m_storefronts; later changes to the filters only alter its
    // check marks.
    fillStorefrontMenu(
        m_countries->menu(), m_storefronts, [this] { clearStorefronts(); },
        [this](const Storefront &storefront) { toggleStorefront(storefront); });
    // The up-and-down chevron at the trailing end of the menu's label.
    auto *chevronRow = new QHBoxLayout(m_countries);
    chevronRow->setContentsMargins(9, 0, 9, 0);
    chevronRow->addStretch();
    auto *chevron = new SymbolLabel(QStringLiteral("chevron.up.chevron.down"), 9, NamedColor::secondary, m_countries);
    // The chevron lies on top of the button, so it must let mouse events through or clicks on it
    // wouldn't open the menu.
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevronRow->addWidget(chevron);
    countries->addWidget(m_countries);
    column->addLayout(countries);
    column->addWidget(themedDivider(this));

    m_minimumPopularity = new OptionalFilterSlider(QStringLiteral("Minimum Popularity"), 50, 0, 100, this);
    m_maximumDifficulty = new OptionalFilterSlider(QStringLiteral("Maximum Difficulty"), 50, 0, 100, this);
    // Positions start at 1, not 0. Ticking this one applies 100, the middle of the range to 200.
    m_maximumPosition = new OptionalFilterSlider(QStringLiteral("Maximum Position"), 100, 1, 200, this);
    column->addWidget(m_minimumPopularity);
    column->addWidget(m_maximumDifficulty);
    column->addWidget(m_maximumPosition);
    connect(m_minimumPopularity, &OptionalFilterSlider::valueChanged, this, [this](std::optional<int> v) {
        // Starts from the current filters at the time of the signal, so the other criteria
        // survive. An empty v, sent when the box is unticked, removes this criterion.
        KeywordFilters next = m_filters;
        next.minimumPopularity = v;
        write(next);
    });
    connect(m_maximumDifficulty, &OptionalFilterSlider::valueChanged, this, [this](std::optional<int> v) {
        KeywordFilters next = m_filters;
        next.maximumDifficulty = v;
        write(next);
    });
    connect(m_maximumPosition, &OptionalFilterSlider::valueChanged, this, [this](std::optional<int> v) {
        KeywordFilters next = m_filters;
        next.maximumPosition = v;
        write(next);
    });
    column->addWidget(themedDivider(this));

    auto *ranking = new QHBoxLayout;
    ranking->setSpacing(0);
    ranking->addWidget(themedLabel(QStringLiteral("Ranking"), Theme::font(11), NamedColor::primary, this));
    ranking->addSpacing(8);
    m_ranking = new QButtonGroup(this);
    m_ranking->setExclusive(true);
    for (KeywordRankingStatus status : allKeywordRankingStatuses()) {
        auto *segment = new QToolButton(this);
        segment->setText(title(status));
        segment->setCheckable(true);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segment->setObjectName(QStringLiteral("ranking_") + rawValue(status));
        // The status doubles as the button id: the click handler casts it back, and refresh() uses
        // it to find the segment to check.
        m_ranking->addButton(segment, int(status));
        ranking->addWidget(segment, 1);
    }
    // idClicked comes from clicks and not from setChecked(), so refresh() can select a segment
    // without causing another write.
    connect(m_ranking, &QButtonGroup::idClicked, this, [this](int id) {
        KeywordFilters next = m_filters;
        next.rankingStatus = KeywordRankingStatus(id);
        write(next);
    });
    column->addLayout(ranking);

    auto *insight = new QHBoxLayout;
    insight->addWidget(themedLabel(QStringLiteral("Insight"), Theme::font(11), NamedColor::primary, this));
    m_insight = new QComboBox(this);
    // This entry has no data and must stay at index 0, which both the handler below and refresh()
    // treat as "no insight filter".
    m_insight->addItem(QStringLiteral("Any Insight"));
    for (const QString &name : m_insights) {
        m_insight->addItem(name, name);
    }
    insight->addWidget(m_insight, 1);
    // activated is emitted for a user's choice only, so setCurrentIndex() in refresh() doesn't
    // lead back here.
    connect(m_insight, &QComboBox::activated, this, [this](int index) {
        KeywordFilters next = m_filters;
        next.insight = index <= 0 ? std::nullopt : std::optional(m_insight->itemData(index).toString());
        write(next);
    });
    column->addLayout(insight);

    auto *footer = new QHBoxLayout;
    footer->addStretch();
    m_reset = new QPushButton(QStringLiteral("Reset All"), this);
    connect(m_reset, &QPushButton::clicked, this, &KeywordFilterPopover::resetAll);
    footer->addWidget(m_reset);
    column->addLayout(footer);

    refresh();
}

void KeywordFilterPopover::setFilters(const KeywordFilters &filters)
{
    m_filters = filters;
    refresh();
}

// Common end of every user change. It emits without comparing, so clicking the segment already
// selected also sends filtersChanged. A listener may answer with setFilters(), as that doesn't
// emit.
void KeywordFilterPopover::write(const KeywordFilters &filters)
{
    m_filters = filters;
    refresh();
    emit filtersChanged(m_filters);
}

// The clicked action has already flipped its own check mark; refresh() then sets it again from the
// resulting codes, so the filters decide what is shown.
void KeywordFilterPopover::toggleStorefront(const Storefront &storefront)
{
    KeywordFilters next = m_filters;
    next.toggleStorefront(storefront.code);
    write(next);
}

void KeywordFilterPopover::clearStorefronts()
{
    KeywordFilters next = m_filters;
    next.storefrontCodes.clear();
    write(next);
}

// Goes through write(), so a reset is announced like any other change.
void KeywordFilterPopover::resetAll()
{
    write(KeywordFilters());
}

// Copies m_filters into the controls and may run at any time after construction: the sliders are
// set silently, and the other controls are connected through signals that fire on user action
// only.
void KeywordFilterPopover::refresh()
{
    const int active = m_filters.activeFilterCount();
    m_active->setText(QString::number(active) + QStringLiteral(" active"));
    m_active->setVisible(active > 0);
    m_countries->setText(literalButtonText(countriesSummary(m_filters)));
    checkStorefronts(m_countries->menu(), m_filters.storefrontCodes);
    m_minimumPopularity->setValue(m_filters.minimumPopularity);
    m_maximumDifficulty->setValue(m_filters.maximumDifficulty);
    m_maximumPosition->setValue(m_filters.maximumPosition);
    if (QAbstractButton *segment = m_ranking->button(int(m_filters.rankingStatus))) {
        segment->setChecked(true);
    }
    const int insightIndex = m_filters.insight ? m_insight->findData(*m_filters.insight) : 0;
    // findData() returns -1 for an insight that isn't in the list; max() turns that into 0, so the
    // box shows "Any Insight" while m_filters stays as it is.
    m_insight->setCurrentIndex(std::max(insightIndex, 0));
    m_reset->setEnabled(active > 0);
}

} // namespace obrel
