/*
 * Feeds hand-made datasets to the calculator and checks the list it returns: the amounts, the
 * order of the entries, and what is carried over from an earlier list. Small helpers build rates
 * and datasets from text, so that prices stay exact decimals and a null pointer stands for an
 * absent value. An earlier list goes back in as the last argument of calculatePrices, and entries
 * are matched to it by territory. Refusals are compared by their message. One test changes the
 * process-wide default locale and has to put it back.
 */
#include "Pricing/PriceLocalizationCalculator.h"
#include "Pricing/PriceLocalizationError.h"

#include <gtest/gtest.h>
#include "TestValues.h"

using namespace obrel;
using obrel::test::dec;

namespace {

// A null pointer gives an empty optional, so the tables below can write nullptr for a missing
// factor or price. The explicit optional type gives both branches of the conditional a common
// type.
std::optional<Decimal> optDec(const char *text)
{
    return text ? std::optional<Decimal>(dec(text)) : std::nullopt;
}

// The name is read as UTF-8 because the sorting test passes "Åland Islands"; the codes are plain
// ASCII. A null factor makes a rate without one.
PurchasingPowerRate rate(const char *iso2, const char *territory, const char *name, const char *currency,
                         const char *factor, std::optional<qint64> year = 2023)
{
    return PurchasingPowerRate{QString::fromLatin1(iso2), QString::fromLatin1(territory), QString::fromUtf8(name),
                               QString::fromLatin1(currency), optDec(factor), year};
}

// The metadata is the same for each dataset, so two results can differ only through their rates,
// base price, previous prices or locale.
PurchasingPowerDataset dataset(QList<PurchasingPowerRate> rates)
{
    return PurchasingPowerDataset{2, "2025.03", "PA.NUS.PPPC.RF", "https://example.org/ppp",
                                  QDateTime(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC), std::move(rates)};
}

const QUuid planID(QStringLiteral("{11111111-2222-4333-8444-555555555555}"));

// Returns the first match, or null if there is none. The pointer refers into the list passed in,
// so that list must outlive it: pass a named list, not a temporary. When a territory occurs twice,
// the later entry cannot be reached this way.
const LocalizedPrice *byTerritory(const QList<LocalizedPrice> &prices, const char *territory)
{
    for (const auto &price : prices) {
        if (price.appleTerritoryID == QLatin1String(territory)) {
            return &price;
        }
    }
    return nullptr;
}

// Turns a refusal into its message, and a run without one into a text that matches no expected
// message. Exceptions of another type are not caught and fail the test by themselves.
QString failure(const Decimal &base, const PurchasingPowerDataset &data)
{
    try {
        PriceLocalizationCalculator().calculatePrices(base, data, planID, {});
    } catch (const PriceLocalizationError &error) {
        return error.message();
    }
    return QStringLiteral("(no failure)");
}

} // namespace

TEST(PriceLocalizationCalculator, PricesEachCountryByItsFactorAgainstTheUnitedStates)
{
    // Worked by hand: base × factor ÷ US factor, then two places, halves away from zero.
    struct Case {
        const char *base;
        const char *usFactor;
        // Also decides the expected status: without a factor the price is unavailable, otherwise
        // it needs validation.
        const char *factor;  // nullptr: the rate has no factor
        const char *expected;
    };
    // Some rows catch rounding done too early. For factor 2.5, rounding 24.975 to 24.98 before
    // dividing by 0.8 would give 31.225 and so 31.23, not 31.22. For base 2, rounding the ratio
    // 0.333… to 0.33 first would give 0.66, not 0.67.
    const Case cases[] = {
        {"9.99", "1.0", "0.5", "5.00"},       // 4.995
        {"9.99", "0.8", "0.36", "4.50"},      // 3.5964 / 0.8 = 4.4955
        {"9.99", "0.8", "0.4", "5.00"},       // 3.996 / 0.8 = 4.995
        {"9.99", "0.8", "0.123", "1.54"},     // 1.22877 / 0.8 = 1.5359625
        {"9.99", "0.8", "2.5", "31.22"},      // 24.975 / 0.8 = 31.21875
        {"9.99", "0.8", "0.8", "9.99"},
        {"1", "0.3", "0.1", "0.33"},          // 0.1 / 0.3 = 0.333…
        {"2", "0.3", "0.1", "0.67"},          // 0.2 / 0.3 = 0.666…
        {"0.01", "1", "0.5", "0.01"},         // 0.005
        {"0.01", "1", "0.4", "0"},            // 0.004
        {"0", "0.8", "0.36", "0"},
        {"9.99", "0.8", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // The previous list is empty, so no entry can inherit a validated mapping and the status
        // depends on the factor alone.
        const auto prices = PriceLocalizationCalculator().calculatePrices(
            dec(c.base),
            dataset({rate("US", "USA", "United States", "USD", c.usFactor), rate("XX", "XXX", "Country", "XXX", c.factor)}),
            planID, {});
        const LocalizedPrice *price = byTerritory(prices, "XXX");
        // Has to stop the test here, since the checks below dereference the pointer.
        ASSERT_NE(price, nullptr);
        // Decimals compare by value, not by their digits, so an expected "0" also matches 0.00.
        // For the row without a factor both sides are empty optionals.
        EXPECT_EQ(price->calculatedPrice, optDec(c.expected)) << c.base << " " << c.usFactor << " " << (c.factor ? c.factor : "-");
        EXPECT_EQ(price->mappingStatus,
                  c.factor ? ApplePriceMappingStatus::needsValidation : ApplePriceMappingStatus::unavailable);
        EXPECT_EQ(price->pppFactor, optDec(c.factor));
        EXPECT_EQ(price->planID, planID);
    }

    // The United States gets the base price to two places, whatever its factor.
    const auto prices = PriceLocalizationCalculator().calculatePrices(
        dec("9.999"), dataset({rate("US", "USA", "United States", "USD", "0.37")}), planID, {});
    // The dataset has a single rate, so the first entry is the United States. The factor 0.37
    // cancels out and 9.999 rounds up to 10.00.
    EXPECT_EQ(prices.first().calculatedPrice, dec("10.00"));
}

TEST(PriceLocalizationCalculator, RefusesANegativeBasePriceAndADatasetWithoutAPositiveUnitedStatesFactor)
{
    // Nothing is wrong with this dataset, so the refusal below can only come from the base price.
    // Zero itself is accepted, as the row with base 0 in the test above shows.
    const auto valid = dataset({rate("US", "USA", "United States", "USD", "1")});
    EXPECT_EQ(failure(dec("-0.01"), valid), "Enter a valid US price greater than or equal to zero.");
    // The base price is checked before the dataset.
    EXPECT_EQ(failure(dec("-1"), dataset({})), "Enter a valid US price greater than or equal to zero.");
    const QString required = "The purchasing-power dataset is invalid: A positive United States factor is required.";
    // Four ways to lack the reference factor: no rates at all, a US rate without a factor, a
    // factor of zero, which could not be divided by, and a lower-case code. The code is matched
    // exactly, so "us" does not count even with territory USA and factor 1.
    EXPECT_EQ(failure(dec("1"), dataset({})), required);
    EXPECT_EQ(failure(dec("1"), dataset({rate("US", "USA", "United States", "USD", nullptr)})), required);
    EXPECT_EQ(failure(dec("1"), dataset({rate("US", "USA", "United States", "USD", "0")})), required);
    EXPECT_EQ(failure(dec("1"), dataset({rate("us", "USA", "United States", "USD", "1")})), required);
    // The first US rate counts.
    EXPECT_EQ(failure(dec("1"), dataset({rate("US", "USA", "United States", "USD", nullptr),
                                         rate("US", "USB", "United States", "USD", "1")})),
              required);
}

TEST(PriceLocalizationCalculator, SortsByCountryNameInTheUserLocaleKeepingTheDatasetOrderOfEqualNames)
{
    struct Case {
        QLocale locale;
        QStringList territories;
    };
    // The names are chosen to expose a plain comparison of code points: that would put lower-case
    // "afghanistan" after "Zambia", and "Åland Islands" last in each locale. "CONGO" and "Congo"
    // count as equal, so CO1 stays before CO2, as in the dataset.
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), {"AFG", "ALA", "ALB", "CO1", "CO2", "USA", "ZMB"}},
        // No collation of its own: the root rules, not code-point order.
        {QLocale::c(), {"AFG", "ALA", "ALB", "CO1", "CO2", "USA", "ZMB"}},
        // Å is a letter after Z in Swedish.
        {QLocale(QLocale::Swedish, QLocale::Sweden), {"AFG", "ALB", "CO1", "CO2", "USA", "ZMB", "ALA"}},
    };
    // A default-constructed QLocale takes the current default, so this has to come before the
    // first setDefault.
    const QLocale saved;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        // The calculator gets no locale as an argument, so the default must be in place before the
        // call.
        QLocale::setDefault(c.locale);
        const auto prices = PriceLocalizationCalculator().calculatePrices(
            dec("1"),
            dataset({rate("ZM", "ZMB", "Zambia", "ZMW", "0.4"), rate("US", "USA", "United States", "USD", "1"),
                     rate("AX", "ALA", "Åland Islands", "EUR", "0.9"), rate("AL", "ALB", "Albania", "ALL", "0.4"),
                     rate("C1", "CO1", "CONGO", "XAF", "0.5"), rate("C2", "CO2", "Congo", "XAF", "0.5"),
                     rate("AF", "AFG", "afghanistan", "AFN", "0.2")}),
            planID, {});
        QStringList territories;
        for (const auto &price : prices) {
            territories.append(price.appleTerritoryID);
        }
        // A mismatch here does not leave the function, so the loop goes on and the saved locale is
        // still restored.
        EXPECT_EQ(territories, c.territories);
    }
    QLocale::setDefault(saved);
}

TEST(PriceLocalizationCalculator, CarriesOverridesAndStillValidMappingsOfThePreviousPrices)
{
    const QDateTime validatedAt(QDate(2025, 2, 1), QTime(9, 30), Qt::UTC);
    // Builds an entry of an earlier result. With a price point, the four mapping fields are filled
    // together as after a successful validation; with nullptr they keep their defaults.
    const auto existing = [&](const char *territory, const char *currency, const char *calculated,
                              const char *overridePrice, const char *pricePoint) {
        LocalizedPrice price;
        price.id = QUuid::createUuid();
        price.planID = planID;
        price.appleTerritoryID = QString::fromLatin1(territory);
        price.currencyCode = QString::fromLatin1(currency);
        price.calculatedPrice = optDec(calculated);
        price.overridePrice = optDec(overridePrice);
        if (pricePoint) {
            price.applePricePointID = QString::fromLatin1(pricePoint);
            price.appleCustomerPrice = dec("4.99");
            price.validatedAt = validatedAt;
            price.mappingStatus = ApplePriceMappingStatus::validated;
        }
        return price;
    };
    // Base 10, US factor 1: DEU 0.5 → 5.00, FRA 0.4 → 4.00, HRV 0.3 → 3.00, ITA 0.45 → 4.50.
    const QList<LocalizedPrice> previous = {
        existing("DEU", "EUR", "5.0", nullptr, "pp-deu"),   // same price (5.0 = 5.00): kept
        existing("FRA", "EUR", "3.80", "3.49", "pp-fra"),   // override unchanged: kept
        existing("HRV", "HRK", "3.00", "2.99", "pp-hrv"),   // currency changed: dropped, override kept
        existing("ITA", "EUR", "4.00", nullptr, "pp-ita"),  // price changed: dropped
        existing("VEN", "USD", "1.50", "1.99", "pp-ven"),   // factor gone: kept, but unavailable
        existing("RUS", "RUB", "2.00", nullptr, "pp-rus"),  // not in the dataset any more
        existing("ESP", "EUR", "4.00", nullptr, nullptr),   // price changed, never validated
    };
    // A mapping survives while the currency and the price in force stay the same, and the override
    // is in force where there is one. France moves from 3.80 to 4.00 but keeps its override of
    // 3.49, and with it pp-fra. Italy has no override, so the move from 4.00 to 4.50 costs it
    // pp-ita. Croatia's price is unchanged, but HRK became EUR.
    const auto prices = PriceLocalizationCalculator().calculatePrices(
        dec("10"),
        dataset({rate("US", "USA", "United States", "USD", "1"), rate("DE", "DEU", "Germany", "EUR", "0.5"),
                 rate("FR", "FRA", "France", "EUR", "0.4"), rate("HR", "HRV", "Croatia", "EUR", "0.3"),
                 rate("IT", "ITA", "Italy", "EUR", "0.45"), rate("VE", "VEN", "Venezuela", "USD", nullptr),
                 rate("ES", "ESP", "Spain", "EUR", "0.4")}),
        planID, previous);
    // One entry for each rate, the United States included. An earlier price whose territory has
    // left the dataset is not appended.
    ASSERT_EQ(prices.size(), 7);
    EXPECT_EQ(byTerritory(prices, "RUS"), nullptr);

    struct Expected {
        const char *territory;
        const char *calculated;
        const char *overridePrice;
        // A null price point also means that validatedAt must be empty: the two are kept or
        // dropped together.
        const char *pricePoint;
        ApplePriceMappingStatus status;
    };
    using S = ApplePriceMappingStatus;
    const Expected expected[] = {
        {"DEU", "5", nullptr, "pp-deu", S::validated},        {"FRA", "4", "3.49", "pp-fra", S::validated},
        {"HRV", "3", "2.99", nullptr, S::needsValidation},    {"ITA", "4.5", nullptr, nullptr, S::needsValidation},
        {"VEN", nullptr, "1.99", "pp-ven", S::unavailable},   {"ESP", "4", nullptr, nullptr, S::needsValidation},
        {"USA", "10", nullptr, nullptr, S::needsValidation},
    };
    for (const Expected &e : expected) {
        const LocalizedPrice *price = byTerritory(prices, e.territory);
        ASSERT_NE(price, nullptr) << e.territory;
        EXPECT_EQ(price->calculatedPrice, optDec(e.calculated)) << e.territory;
        EXPECT_EQ(price->overridePrice, optDec(e.overridePrice)) << e.territory;
        EXPECT_EQ(price->applePricePointID, e.pricePoint ? std::optional<QString>(e.pricePoint) : std::nullopt)
            << e.territory;
        EXPECT_EQ(price->validatedAt.has_value(), e.pricePoint != nullptr) << e.territory;
        EXPECT_EQ(price->mappingStatus, e.status) << e.territory;
        // Looks the territory up in the earlier list. The United States is the one row without an
        // entry there, so it must get a new id that is not null.
        const LocalizedPrice *before = byTerritory(previous, e.territory);
        if (before) {
            EXPECT_EQ(price->id, before->id) << e.territory;  // identity survives
        } else {
            EXPECT_FALSE(price->id.isNull());
        }
    }

    // Recalculating with the same inputs keeps every price as it is.
    const auto again = PriceLocalizationCalculator().calculatePrices(
        dec("10"),
        dataset({rate("US", "USA", "United States", "USD", "1"), rate("DE", "DEU", "Germany", "EUR", "0.5"),
                 rate("FR", "FRA", "France", "EUR", "0.4"), rate("HR", "HRV", "Croatia", "EUR", "0.3"),
                 rate("IT", "ITA", "Italy", "EUR", "0.45"), rate("VE", "VEN", "Venezuela", "USD", nullptr),
                 rate("ES", "ESP", "Spain", "EUR", "0.4")}),
        planID, prices);
    // The first result went back in as the previous prices, so nothing may count as changed: the
    // United States keeps the id it was just given, and Venezuela its price point despite being
    // unavailable.
    EXPECT_EQ(again, prices);
}

TEST(PriceLocalizationCalculator, PricesEveryRateOfARepeatedTerritory)
{
    const auto prices = PriceLocalizationCalculator().calculatePrices(
        dec("10"),
        dataset({rate("US", "USA", "United States", "USD", "1"), rate("GP", "FRA", "Guadeloupe", "EUR", "0.6"),
                 rate("FR", "FRA", "France", "EUR", "0.4")}),
        planID, {});
    // The two rates with territory FRA are not merged. With the United States that makes three
    // entries, sorted by name, so France comes before Guadeloupe although the dataset lists it
    // later.
    ASSERT_EQ(prices.size(), 3);
    EXPECT_EQ(prices[0].calculatedPrice, dec("4"));  // France
    EXPECT_EQ(prices[1].calculatedPrice, dec("6"));  // Guadeloupe
    // The entries share a territory but must not share an identity, so an id cannot be derived
    // from the territory alone.
    EXPECT_NE(prices[0].id, prices[1].id);
}
