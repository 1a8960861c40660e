#pragma once

#include "Connect/PricePublishRun.h"
#include "Model/Decimal.h"
#include "Model/LocalizedPrice.h"
#include "Model/PricingPlan.h"
#include "Model/PricingTarget.h"
#include "Model/RawValue.h"
#include "Model/TrackedApp.h"
#include "Widgets/Theme.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace obrel {

class AppModel;

// The text rules of the price localization mode, apart from the widgets that
// show them.

// Which prices the price table lists.
enum class PricingFilter { all, overridden, unavailable, needsValidation };

QString rawValue(PricingFilter filter);
template <>
struct EnumCases<PricingFilter> {
    using F = PricingFilter;
    static constexpr F values[] = {F::all, F::overridden, F::unavailable, F::needsValidation};
};
// "All markets", "Overridden", "Rate unavailable", "Needs validation".
QString title(PricingFilter filter);
bool matches(PricingFilter filter, const LocalizedPrice &price);

// The prices of `plan` (none without one) that contain `search` in their
// country name, code or currency (when it is not empty) and pass `filter`,
// in the plan's order.
QList<LocalizedPrice> filteredPrices(const std::optional<PricingPlan> &plan, const QString &search,
                                     PricingFilter filter);

// The regional-indicator flag of a two-character code, "🌐" for any other length.
QString countryFlag(const QString &code);

// A text of more than `limit` characters as its first `limit` - 1 and "…".
QString truncatedText(const QString &text, int limit);

// Title and subtitle of a target on two lines.
QString targetHelp(const PricingTarget &target);

// The subscription targets grouped by group name ("Subscriptions" without
// one), the groups in code-point order of their names, the targets in the
// given order.
struct PricingTargetSection {
    QString name;
    QList<PricingTarget> targets;
};
QList<PricingTargetSection> subscriptionSections(const QList<PricingTarget> &targets);

// Money typed by the user in `currencyCode`: the number as the user's
// locale writes it or as the program shows it, alone or beside the
// currency's code or symbol ("5,55", "5.55 EUR", "€5.57", "1,234.50"); none
// for anything else.
std::optional<Decimal> parseTypedPrice(const QString &text, const QString &currencyCode);
// obrel's own bound on a US price while App Store Connect's is not known.
Decimal maximumBasePrice();

// A price typed into a price field, judged by its value alone.
struct PriceReading {
    // The number read, also when it is refused for being too high; none when
    // the text is no number (or empty).
    std::optional<Decimal> value;
    // Why the price is not taken; empty when it is.
    QString refusal;
    bool taken() const { return refusal.isEmpty(); }
    // Refused though it reads as a number: said while it is still typed.
    bool tooHigh() const { return value && !refusal.isEmpty(); }
};
// The highest US price, and whose bound that is: App Store Connect's highest
// US price point where validation has read them, else obrel's own.
struct BasePriceLimit {
    Decimal amount;
    bool appStoreConnects = false;
    bool operator==(const BasePriceLimit &) const = default;
};
BasePriceLimit basePriceLimit(const std::optional<Decimal> &highestUSPricePoint);
// The sentence that refuses a base price above `limit`.
QString basePriceLimitMessage(const BasePriceLimit &limit = {maximumBasePrice(), false});
// The US base price typed by the user, read as above; refused when
// unreadable, below zero or above `limit`.
PriceReading readBasePrice(const QString &text, const BasePriceLimit &limit = {maximumBasePrice(), false});
// The highest override a price takes, and whose bound that is.
struct OverrideLimit {
    enum class Kind {
        // The highest of App Store Connect's price points in the territory.
        pricePoint,
        // The US row: the highest base price.
        basePrice,
        // obrel's own bound while App Store Connect's is not known: the highest
        // base price at the country's purchasing power.
        purchasingPower,
    };
    Decimal amount;
    Kind kind = Kind::purchasingPower;
    bool operator==(const OverrideLimit &) const = default;
};
// The highest US price at the purchasing-power ratio of the price's country to
// the United States, as the calculator would price it; the highest base
// price itself on the US row. None for a country without a factor, or a plan
// without a US factor.
std::optional<Decimal> highestOverridePrice(const LocalizedPrice &price, const PricingPlan &plan);
// The limit of `price`'s override: App Store Connect's highest price point
// in its territory where that is known (`highestPricePoint`), else the bound
// above.
std::optional<OverrideLimit> overrideLimit(const LocalizedPrice &price, const PricingPlan &plan,
                                           const std::optional<Decimal> &highestPricePoint);
// The override typed for a price in `currencyCode`, trimmed: an empty text
// is taken as no override (no value, no refusal); refused when unreadable,
// below zero or above `limit`, the refusal saying whose limit it is.
PriceReading readOverridePrice(const QString &text, const QString &currencyCode,
                               const std::optional<OverrideLimit> &limit);
// An amount with its thousands grouped by commas: "10,000", "7,012.5".
QString groupedAmount(const Decimal &amount);

// Whether the Publish button of the price view is enabled for `app`, and its help text.
bool canPublishPrices(const TrackedApp &app, const AppModel &model);
QString publishHelp(const TrackedApp &app, const AppModel &model);

// One of the four summary cards above the price table.
struct PricingSummary {
    QString title;
    QString value;
    QString detail;
    NamedColor tint = NamedColor::accent;
    bool operator==(const PricingSummary &) const = default;
};
QList<PricingSummary> summaryCards(const PricingPlan &plan);

// The cells of one price row.
namespace LocalizedPriceRow {

// A purchasing-power factor: compact from 1000 up, else up to 4 fraction digits; "—" without one.
QString factorText(const std::optional<Decimal> &factor);
// "4.99 EUR"; "—" without an amount.
QString amountText(const std::optional<Decimal> &amount, const QString &currencyCode);

struct Badge {
    QString symbol;
    QString title;
    NamedColor color = NamedColor::secondary;
    QString tooltip;
    // Only a price that needs validation opens the App Store Connect setup.
    bool opensSetup = false;
};
Badge badge(const LocalizedPrice &price);

// What the override field holds for a price: its override, plain, or nothing.
QString overrideText(const LocalizedPrice &price);
// The field's placeholder: the override, else the calculated price.
QString overridePlaceholder(const LocalizedPrice &price);

} // namespace LocalizedPriceRow

// Publishing.
inline const QString baseTerritoryID = QStringLiteral("USA");
// "yyyy-MM-dd" of a (Gregorian) date.
QString scheduleDateString(const QDate &date);
// "2 published, 3 territories can be resumed." or "2 published, 3 unresolved · <error>".
QString runSummary(const PricePublishRun &run);
bool isResumable(TerritoryPublishStatus status);

} // namespace obrel
