/*
 * Turns pricing data into what the price view shows and decides what it accepts: filtered rows,
 * grouped targets, badges, summary cards, limits, refusals and publishing readiness. Typed money
 * runs through parseTypedPrice, then readBasePrice or readOverridePrice judges the number against
 * a limit that basePriceLimit or overrideLimit worked out beforehand. A refusal comes back as a
 * finished sentence beside the value, so callers need no error codes. canPublishPrices holds the
 * publishing conditions, and publishHelp explains the first blocker it finds. The functions change
 * none of their arguments; the values they share are constant.
 */
#include "PricingRules.h"

#include "AppModel/AppModel.h"
#include "Connect/PriceScheduleDates.h"
#include "Generation/UserPerceivedText.h"
#include "Widgets/Formatting.h"

#include <QMap>

#include <algorithm>

namespace obrel {

// These strings are kept apart from the ones title() gives, so the wording shown to the user can
// change without altering them.
QString rawValue(PricingFilter filter)
{
    switch (filter) {
    case PricingFilter::all: return QStringLiteral("all");
    case PricingFilter::overridden: return QStringLiteral("overridden");
    case PricingFilter::unavailable: return QStringLiteral("unavailable");
    case PricingFilter::needsValidation: return QStringLiteral("needsValidation");
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler that
    // checks switches can point out an enumerator added later but not handled here.
    return {};
}

QString title(PricingFilter filter)
{
    switch (filter) {
    case PricingFilter::all: return QStringLiteral("All markets");
    case PricingFilter::overridden: return QStringLiteral("Overridden");
    case PricingFilter::unavailable: return QStringLiteral("Rate unavailable");
    case PricingFilter::needsValidation: return QStringLiteral("Needs validation");
    }
    return {};
}

// Overridden looks at the override itself, while the two status filters look at the mapping
// status. One price can therefore pass several filters: an overridden price that still needs
// validation is listed under both.
bool matches(PricingFilter filter, const LocalizedPrice &price)
{
    switch (filter) {
    case PricingFilter::all: return true;
    case PricingFilter::overridden: return price.overridePrice.has_value();
    case PricingFilter::unavailable: return price.mappingStatus == ApplePriceMappingStatus::unavailable;
    case PricingFilter::needsValidation: return price.mappingStatus == ApplePriceMappingStatus::needsValidation;
    }
    return false;
}

QList<LocalizedPrice> filteredPrices(const std::optional<PricingPlan> &plan, const QString &search,
                                     PricingFilter filter)
{
    QList<LocalizedPrice> shown;
    if (!plan) {
        return shown;
    }
    // A price stays if any one of the three fields contains the search, in either case. "us" keeps
    // the code US and the currency USD, but also Australia, because the match may start in the
    // middle of a name.
    for (const LocalizedPrice &price : plan->prices) {
        // The search is used as typed: a text of spaces is a search too.
        if (!search.isEmpty() && !price.countryName.contains(search, Qt::CaseInsensitive)
            && !price.iso2Code.contains(search, Qt::CaseInsensitive)
            && !price.currencyCode.contains(search, Qt::CaseInsensitive)) {
            continue;
        }
        // Search and filter must both pass. Appending during a single walk is what keeps the
        // plan's order.
        if (matches(filter, price)) {
            shown.append(price);
        }
    }
    return shown;
}

QString countryFlag(const QString &code)
{
    // Counted in code points rather than UTF-16 units, so a character outside the basic plane
    // counts as one.
    const QList<uint> scalars = code.toUcs4();
    if (scalars.size() != 2) {
        return QStringLiteral("\U0001F310");
    }
    QList<uint> flag;
    for (uint scalar : scalars) {
        // The offset moves A to Z onto the regional indicators: U is 85 and becomes 127482
        // (U+1F1FA), S is 83 and becomes 127480 (U+1F1F8), which together show as the US flag.
        // Lower-case letters are not raised first, so the code must come in capitals to give a
        // flag. The sum is made in 64 bits so that it cannot wrap before the range check.
        const quint64 shifted = quint64(scalar) + 127397;
        // Anything past the last Unicode code point is dropped, so the result can be shorter than
        // two characters.
        if (shifted <= 0x10FFFF) {
            flag.append(uint(shifted));
        }
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(flag.constData()), flag.size());
}

QString truncatedText(const QString &text, int limit)
{
    // Cut by user-perceived characters, so an emoji or an accented letter made of several code
    // points is not split.
    const QList<QStringView> characters = userPerceivedCharacters(text);
    if (characters.size() <= limit) {
        return text;
    }
    QString shortened;
    for (int i = 0; i < limit - 1; ++i) {
        shortened += characters[i];
    }
    return shortened + QStringLiteral("\u2026");
}

QString targetHelp(const PricingTarget &target)
{
    const auto subtitle = target.subtitle();
    return subtitle ? target.title() + u'\n' + *subtitle : target.title();
}

QList<PricingTargetSection> subscriptionSections(const QList<PricingTarget> &targets)
{
    // Keyed by code points, so "Zeta" comes before "alpha".
    QMap<std::u32string, PricingTargetSection> sections;
    for (const PricingTarget &target : targets) {
        if (target.kind != PricingTargetKind::subscription) {
            continue;
        }
        const QString name = target.subscriptionGroupName.value_or(QStringLiteral("Subscriptions"));
        // A QString compares by UTF-16 units, which would put characters beyond the basic plane
        // before some within it. The UTF-32 key gives true code-point order.
        const QList<uint> scalars = name.toUcs4();
        const std::u32string key(scalars.cbegin(), scalars.cend());
        // The first target of a group creates its section and later ones join it. Targets without
        // a group name share the section of a group that is really called "Subscriptions".
        PricingTargetSection &section = sections[key];
        section.name = name;
        section.targets.append(target);
    }
    return sections.values();
}

// Strips at most one currency form from the text, then leaves it to typedDecimalText to say
// whether the rest is a number. The sign is not judged here; the two readers refuse negative
// values.
std::optional<Decimal> parseTypedPrice(const QString &text, const QString &currencyCode)
{
    QString number = trimmedWhiteSpaceAndLineBreaks(text);
    // The currency's own forms beside the amount, before or after it.
    for (const QString &form : currencyForms(currencyCode)) {
        // The first form that matches ends the loop, so the order of currencyForms decides when
        // several would fit. For "5.55 EUR" the code is cut from the end and the space before it
        // trimmed, leaving "5.55". A second form left in the text stays part of what is parsed.
        if (number.startsWith(form, Qt::CaseInsensitive)) {
            number = trimmedWhiteSpaceAndLineBreaks(number.mid(form.size()));
            break;
        }
        if (number.endsWith(form, Qt::CaseInsensitive)) {
            number = trimmedWhiteSpaceAndLineBreaks(number.chopped(form.size()));
            break;
        }
    }
    const std::optional<QString> plain = typedDecimalText(number);
    return plain ? Decimal::parse(*plain) : std::nullopt;
}

Decimal maximumBasePrice()
{
    // Parsed once, on the first call. The result is dereferenced unchecked, so the literal must
    // remain a valid decimal.
    static const Decimal maximum = *Decimal::parse(u"10000");
    return maximum;
}

namespace {
// Shared by the base price and US override refusals so that both word the same bound alike. It has
// no full stop because each sentence adds its own.
const QString ownLimitUntilValidated =
    QStringLiteral("obrel\u2019s own limit until prices are validated with App Store Connect");
} // namespace

BasePriceLimit basePriceLimit(const std::optional<Decimal> &highestUSPricePoint)
{
    // The flag records whose bound the amount is, and basePriceLimitMessage picks its wording from
    // it. The two must be set together.
    return highestUSPricePoint ? BasePriceLimit{*highestUSPricePoint, true} : BasePriceLimit{maximumBasePrice(), false};
}

QString basePriceLimitMessage(const BasePriceLimit &limit)
{
    // Both placeholders are filled by one arg call, so the inserted amount is not itself searched
    // for placeholders.
    return QStringLiteral("Enter a US price no higher than %1, %2.")
        .arg(groupedAmount(limit.amount),
             limit.appStoreConnects ? QStringLiteral("the highest price App Store Connect offers in the United States")
                                    : ownLimitUntilValidated);
}

PriceReading readBasePrice(const QString &text, const BasePriceLimit &limit)
{
    PriceReading reading{parseTypedPrice(text, QStringLiteral("USD")), {}};
    // An unreadable or negative entry returns no value, which keeps tooHigh() false for it; zero
    // is accepted.
    if (!reading.value || reading.value->isNegative()) {
        return {std::nullopt, QStringLiteral("Enter a valid US price greater than or equal to zero.")};
    }
    // The limit itself is allowed: with 10000, an entry of 10000 passes and 10000.01 is refused.
    // The value stays in the reading next to the refusal, and that pair is what tooHigh() tests.
    if (limit.amount < *reading.value) {
        reading.refusal = basePriceLimitMessage(limit);
    }
    return reading;
}

std::optional<Decimal> highestOverridePrice(const LocalizedPrice &price, const PricingPlan &plan)
{
    // Answered before any factor is looked up, so the US row has a bound even in a plan without
    // factors.
    if (price.iso2Code == QLatin1String("US")) {
        return maximumBasePrice();
    }
    const auto us = std::find_if(plan.prices.cbegin(), plan.prices.cend(),
                                 [](const LocalizedPrice &each) { return each.iso2Code == QLatin1String("US"); });
    // The US factor is the divisor: zero would make the division impossible and a negative one
    // would turn the bound below zero. Without a usable ratio there is no bound at all, which is
    // different from a bound of zero.
    if (!price.pppFactor || us == plan.prices.cend() || !us->pppFactor || us->pppFactor->isZero()
        || us->pppFactor->isNegative()) {
        return std::nullopt;
    }
    // With a factor of 20 here and 1 for the United States, the bound is 10000 * 20 / 1 = 200000.
    // Multiplying first and rounding last keeps the rounding to cents out of the ratio.
    return (maximumBasePrice() * *price.pppFactor / *us->pppFactor).rounded(2);
}

std::optional<OverrideLimit> overrideLimit(const LocalizedPrice &price, const PricingPlan &plan,
                                           const std::optional<Decimal> &highestPricePoint)
{
    // A known price point wins over the program's own bound, on the US row too.
    if (highestPricePoint) {
        return OverrideLimit{*highestPricePoint, OverrideLimit::Kind::pricePoint};
    }
    const auto highest = highestOverridePrice(price, plan);
    if (!highest) {
        return std::nullopt;
    }
    // Only the wording of the refusal depends on this; the amount has already been chosen by the
    // same US test in highestOverridePrice.
    const bool base = price.iso2Code == QLatin1String("US");
    return OverrideLimit{*highest, base ? OverrideLimit::Kind::basePrice : OverrideLimit::Kind::purchasingPower};
}

PriceReading readOverridePrice(const QString &text, const QString &currencyCode,
                               const std::optional<OverrideLimit> &limit)
{
    const QString trimmed = trimmedWhiteSpaceAndLineBreaks(text);
    if (trimmed.isEmpty()) {
        // An empty reading counts as taken, which lets the user clear an override. It must be told
        // apart before parsing, where empty text would be refused as no number.
        return {};
    }
    PriceReading reading{parseTypedPrice(trimmed, currencyCode), {}};
    if (!reading.value || reading.value->isNegative()) {
        return {std::nullopt, QStringLiteral("Enter a valid ") + currencyCode + QStringLiteral(" price.")};
    }
    // Without a limit, any readable price from zero up is taken. An amount equal to the limit is
    // taken too.
    if (!limit || !(limit->amount < *reading.value)) {
        return reading;
    }
    // The common start of the refusal, left without an ending; each case below completes the
    // sentence with whose bound it is.
    const QString enter =
        QStringLiteral("Enter a %1 price no higher than %2").arg(currencyCode, groupedAmount(limit->amount));
    switch (limit->kind) {
    case OverrideLimit::Kind::pricePoint:
        reading.refusal = enter + QStringLiteral(", the highest price App Store Connect offers in this country.");
        break;
    case OverrideLimit::Kind::basePrice:
        // The same bound as the base price's, said as that is.
        reading.refusal = enter + QStringLiteral(", ") + ownLimitUntilValidated + u'.';
        break;
    case OverrideLimit::Kind::purchasingPower:
        // The arg call binds to the literal alone, before the joining, so it fills only the USD
        // amount and leaves the text already built untouched.
        reading.refusal = enter
                          + QStringLiteral(", the purchasing-power equal of %1 USD (obrel\u2019s own limit until "
                                           "prices are validated with App Store Connect).")
                                .arg(groupedAmount(maximumBasePrice()));
        break;
    }
    return reading;
}

QString groupedAmount(const Decimal &amount)
{
    QString text = amount.toString();
    const qsizetype point = text.indexOf(u'.');
    const qsizetype first = text.startsWith(u'-') ? 1 : 0;
    // Starts three digits left of the point, or of the end, and moves left, so an insertion does
    // not shift the places still to come. "1234567" gets commas at 4 and then 1, giving
    // "1,234,567". Stopping above the first digit keeps "-100" from becoming "-,100".
    for (qsizetype at = (point < 0 ? text.size() : point) - 3; at > first; at -= 3) {
        text.insert(at, u',');
    }
    return text;
}

bool canPublishPrices(const TrackedApp &app, const AppModel &model)
{
    if (app.kind != TrackedAppKind::real) {
        return false;
    }
    // The dataset on its way re-prices the plan when it comes.
    if (model.isLoadingPurchasingPowerDataset()) {
        return false;
    }
    const auto target = model.selectedPricingTarget();
    if (!target) {
        return false;
    }
    // Availability is tested for subscriptions only; other kinds of target pass whatever theirs
    // is.
    if (target->kind == PricingTargetKind::subscription && target->availability != PricingTargetAvailability::current) {
        return false;
    }
    const auto &account = model.appStoreConnectAccount();
    if (!account || account->verificationStatus != AppStoreConnectVerificationStatus::verified) {
        return false;
    }
    if (!model.appStoreConnectAppLink()) {
        return false;
    }
    const auto &plan = model.pricingPlan();
    if (!plan || plan->prices.isEmpty()) {
        return false;
    }
    // The status alone is not enough: a price also needs the identifier of its Apple price point.
    const auto validated = [](const LocalizedPrice &price) {
        return price.mappingStatus == ApplePriceMappingStatus::validated && price.applePricePointID.has_value();
    };
    // The base territory decides alone; prices elsewhere may still be unvalidated. It is matched
    // by Apple's territory code USA, not by the two-letter US used for the limits.
    return std::any_of(plan->prices.cbegin(), plan->prices.cend(), [&](const LocalizedPrice &price) {
        return price.appleTerritoryID == baseTerritoryID && validated(price);
    });
}

// The order of the checks is the order in which blockers are named: an unlinked app is told to
// link first, even while the dataset is loading. Conditions of canPublishPrices without a sentence
// of their own share the last one, so a new condition there may need a check here.
QString publishHelp(const TrackedApp &app, const AppModel &model)
{
    if (app.kind == TrackedAppKind::temporary) {
        return QStringLiteral("Temporary apps cannot publish App Store prices.");
    }
    if (!model.appStoreConnectAppLink()) {
        return QStringLiteral("Configure and link this app first.");
    }
    const auto target = model.selectedPricingTarget();
    if (target && target->availability == PricingTargetAvailability::removed) {
        return QStringLiteral("Synchronize and select a current subscription.");
    }
    if (model.isLoadingPurchasingPowerDataset()) {
        return QStringLiteral("Prices can be published once the purchasing-power dataset has loaded.");
    }
    if (canPublishPrices(app, model)) {
        return QStringLiteral("Review and publish the validated prices to App Store Connect.");
    }
    return QStringLiteral("Validate the United States and at least one Apple price before publishing.");
}

QList<PricingSummary> summaryCards(const PricingPlan &plan)
{
    const qint64 markets = plan.prices.size();
    const qint64 coverage = std::count_if(plan.prices.cbegin(), plan.prices.cend(),
                                          [](const LocalizedPrice &price) { return price.calculatedPrice.has_value(); });
    const qint64 overrides = std::count_if(plan.prices.cbegin(), plan.prices.cend(),
                                           [](const LocalizedPrice &price) { return price.overridePrice.has_value(); });
    // Counted from missing calculated prices, not from the mapping status the unavailable filter
    // uses. With 10 markets and 8 calculated prices the card shows 2, in orange; at 0 it takes the
    // secondary colour.
    const qint64 unavailable = markets - coverage;
    return {
        {QStringLiteral("Markets"), wholeNumberText(markets), QStringLiteral("Apple territories"), NamedColor::accent},
        {QStringLiteral("PPP coverage"), wholeNumberText(coverage),
         QStringLiteral("World Bank ") + QString::number(plan.datasetYear), NamedColor::green},
        {QStringLiteral("Overrides"), wholeNumberText(overrides), QStringLiteral("Manually adjusted"), NamedColor::purple},
        {QStringLiteral("Unavailable"), wholeNumberText(unavailable), QStringLiteral("No rate guessed"),
         unavailable > 0 ? NamedColor::orange : NamedColor::secondary},
    };
}

namespace LocalizedPriceRow {

QString factorText(const std::optional<Decimal> &factor)
{
    if (!factor) {
        return missingValueText;
    }
    const double value = factor->toDouble();
    return value >= 1000 ? compactNumberText(value) : decimalText(value, 0, 4);
}

QString amountText(const std::optional<Decimal> &amount, const QString &currencyCode)
{
    return amount ? amount->toString() + u' ' + currencyCode : missingValueText;
}

Badge badge(const LocalizedPrice &price)
{
    // Starts from the defaults of Badge, so the validated case, which sets its fields one by one,
    // leaves opensSetup false.
    Badge badge;
    switch (price.mappingStatus) {
    case ApplePriceMappingStatus::needsValidation:
        badge = {QStringLiteral("exclamationmark.triangle"), QStringLiteral("Needs Apple validation"), NamedColor::orange,
                 QStringLiteral("Click to connect App Store Connect and validate this price."), true};
        break;
    case ApplePriceMappingStatus::validated:
        badge.symbol = QStringLiteral("checkmark.seal.fill");
        // Shows the price Apple charges the customer where it is known, which may differ from the
        // calculated or overridden one.
        badge.title = price.appleCustomerPrice
                          ? QStringLiteral("Apple ") + price.appleCustomerPrice->toString() + u' ' + price.currencyCode
                          : QStringLiteral("Apple validated");
        badge.color = NamedColor::green;
        badge.tooltip = price.validatedAt ? QStringLiteral("Validated with Apple on ")
                                                + dateText(*price.validatedAt, DateStyle::abbreviated,
                                                           TimeStyle::shortened)
                                                + u'.'
                                          : QStringLiteral("Matched to a canonical Apple price point.");
        break;
    case ApplePriceMappingStatus::unavailable:
        badge = {QStringLiteral("minus.circle"), QStringLiteral("Rate unavailable"), NamedColor::secondary,
                 QStringLiteral("No PPP target is available. Enter an override before validation."), false};
        break;
    }
    // Comes after the switch so that an error replaces the tooltip of whichever status was chosen;
    // symbol, title and colour stay.
    if (price.validationError) {
        badge.tooltip = *price.validationError;
    }
    return badge;
}

QString overrideText(const LocalizedPrice &price)
{
    // No currency and no dash here, since this is the editable text and a missing override must
    // leave the field empty.
    return price.overridePrice ? price.overridePrice->toString() : QString();
}

QString overridePlaceholder(const LocalizedPrice &price)
{
    return amountText(price.overridePrice ? price.overridePrice : price.calculatedPrice, price.currencyCode);
}

} // namespace LocalizedPriceRow

QString scheduleDateString(const QDate &date)
{
    // QDate counts in the Gregorian calendar whatever calendar the user reads
    // dates in, which is what App Store Connect expects.
    return dayText(date);
}

// The statuses from which a territory can be taken up again; a succeeded one is not among them.
bool isResumable(TerritoryPublishStatus status)
{
    return status == TerritoryPublishStatus::pending || status == TerritoryPublishStatus::failed
           || status == TerritoryPublishStatus::verificationRequired;
}

QString runSummary(const PricePublishRun &run)
{
    const qint64 succeeded = std::count_if(run.items.cbegin(), run.items.cend(), [](const TerritoryPublishResult &item) {
        return item.status == TerritoryPublishStatus::succeeded;
    });
    // Everything that has not succeeded, whatever its status: 5 items with 2 succeeded give "2
    // published, 3 ...". An empty error message is treated like none, so the line does not end in
    // a bare separator.
    const qint64 unresolved = run.items.size() - succeeded;
    if (run.errorMessage && !run.errorMessage->isEmpty()) {
        return QString::number(succeeded) + QStringLiteral(" published, ") + QString::number(unresolved)
               + QStringLiteral(" unresolved \u00B7 ") + *run.errorMessage;
    }
    return QString::number(succeeded) + QStringLiteral(" published, ") + QString::number(unresolved)
           + QStringLiteral(" territories can be resumed.");
}

} // namespace obrel
