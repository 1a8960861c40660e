/*
 * Checks the pricing records: the texts they show, how they compare and hash, and which JSON they
 * accept. Builders supply targets and prices with fixed contents, and the tests change a single
 * member or a piece of JSON text and look at the effect. Valid records go through roundTrip() from
 * the shared test helpers, while raw JSON goes to json::decode, where JsonDecodeError counts as a
 * refusal. A recurring rule is that an absent optional differs from one that holds zero or an
 * empty text.
 */
#include "Model/ExistingSubscriberPolicy.h"
#include "Model/Json.h"
#include "Model/PricingPlan.h"
#include "Model/PricingTarget.h"
#include "Model/PurchasingPowerDataset.h"
#include "Model/SubscriptionGroup.h"

#include <gtest/gtest.h>
#include "TestValues.h"

using namespace obrel;
using obrel::test::dec;
using obrel::test::uuid;
using obrel::test::roundTrip;

namespace {

QDateTime atMSecs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// Only JsonDecodeError means "no"; another exception leaves the function and fails the test, so an
// unexpected kind of error is not mistaken for a proper refusal.
template <class T>
bool decodes(const char *text)
{
    try {
        (void)json::decode<T>(QByteArrayView(text));
        return true;
    } catch (const JsonDecodeError &) {
        return false;
    }
}

// Members not set here keep their defaults, and a missing argument leaves its member absent. The
// ids and dates are fixed, so two calls with the same arguments give equal targets.
PricingTarget subscriptionTarget(std::optional<QString> productID, std::optional<QString> period)
{
    PricingTarget target;
    target.id = uuid(1);
    target.appID = uuid(2);
    target.kind = PricingTargetKind::subscription;
    target.productID = std::move(productID);
    // Tests presence, not content: an empty period text would still be stored as a period.
    if (period) {
        target.period = SubscriptionPeriod{*period};
    }
    target.name = QStringLiteral("Pro Monthly");
    target.createdAt = atMSecs(1000);
    target.updatedAt = atMSecs(2000);
    return target;
}

// Only the id depends on n, so fullPrice(1) and fullPrice(2) differ in nothing else and lists of
// them can be told apart by order. The optional members are filled, the failure text included,
// although the status is validated.
LocalizedPrice fullPrice(int n)
{
    return LocalizedPrice{uuid(n),           uuid(99),        QStringLiteral("DE"),
                          QStringLiteral("DEU"), QStringLiteral("Germany"), QStringLiteral("EUR"),
                          dec("0.73"),       2023,            dec("7.29"),
                          dec("6.99"),       QStringLiteral("eyJzIjoiMSJ9"), dec("6.99"),
                          ApplePriceMappingStatus::validated, atMSecs(1'700'000'000'123), QStringLiteral("Old failure.")};
}

} // namespace

// Raw values are matched letter for letter: neither a capital first letter nor an underscore in
// place of camel case is accepted.
TEST(PricingRecords, EnumerationsMatchRawValuesExactly)
{
    EXPECT_EQ(fromRawValue<ApplePriceMappingStatus>(u"validated"), ApplePriceMappingStatus::validated);
    EXPECT_EQ(fromRawValue<ApplePriceMappingStatus>(u"Validated"), std::nullopt);
    EXPECT_EQ(fromRawValue<PricingTargetAvailability>(u"localOnly"), PricingTargetAvailability::localOnly);
    EXPECT_EQ(rawValue(PricingTargetAvailability::localOnly), u"localOnly"_qs);
    EXPECT_EQ(fromRawValue<PricingTargetKind>(u"appPurchase"), PricingTargetKind::appPurchase);
    EXPECT_EQ(fromRawValue<PricingTargetKind>(u"app_purchase"), std::nullopt);
    EXPECT_EQ(fromRawValue<ExistingSubscriberPolicy>(u"preserve"), ExistingSubscriberPolicy::preserve);
    EXPECT_EQ(fromRawValue<ExistingSubscriberPolicy>(u"applyChange"), ExistingSubscriberPolicy::applyChange);
    EXPECT_EQ(fromRawValue<ExistingSubscriberPolicy>(u"Preserve"), std::nullopt);
}

TEST(PricingRecords, TargetTitleAndSubtitle)
{
    struct Case {
        std::optional<QString> productID;
        std::optional<QString> period;
        std::optional<QString> subtitle;
    };
    // The middle dot joins the parts only when both are present. An empty product ID still counts
    // as present, which gives " · Weekly" with its leading space, and with neither part the
    // subtitle is an empty text rather than nullopt.
    const Case cases[] = {
        {u"com.example.pro.monthly"_qs, u"ONE_MONTH"_qs, u"com.example.pro.monthly \u00B7 Monthly"_qs},
        {u"com.example.pro"_qs, std::nullopt, u"com.example.pro"_qs},
        {std::nullopt, u"ONE_YEAR"_qs, u"Yearly"_qs},
        {std::nullopt, std::nullopt, u""_qs},
        {u""_qs, u"ONE_WEEK"_qs, u" \u00B7 Weekly"_qs},
        {u"p"_qs, u"UNKNOWN"_qs, u"p \u00B7 Unknown"_qs},
    };
    for (const Case &c : cases) {
        const PricingTarget target = subscriptionTarget(c.productID, c.period);
        // Both sides are optionals, so an empty subtitle and a missing one do not pass for each
        // other.
        EXPECT_EQ(target.subtitle(), c.subtitle) << c.productID.value_or(u"-"_qs).toStdString();
        EXPECT_EQ(target.title(), u"Pro Monthly"_qs);
    }
    // Two spaces of one byte each and a dot of two bytes in UTF-8 make 4, which confirms that the
    // escape yields a single character.
    EXPECT_EQ(u" \u00B7 "_qs.toUtf8().size(), 4);

    // The product ID and period are filled in on purpose: an app purchase has to ignore them and
    // its own name, giving no subtitle and a fixed title.
    PricingTarget purchase = subscriptionTarget(u"com.example.pro"_qs, u"ONE_MONTH"_qs);
    purchase.kind = PricingTargetKind::appPurchase;
    EXPECT_EQ(purchase.subtitle(), std::nullopt);
    EXPECT_EQ(purchase.title(), u"App Price"_qs);
}

TEST(PricingRecords, SubscriptionPeriodDisplayNames)
{
    // Known periods have fixed names. Other texts are split at underscores and each word gets a
    // capital first letter and small remaining ones, so "TWO_WEEKS" becomes "Two Weeks". The
    // lookup is case-sensitive: "one_month" becomes "One Month", not "Monthly". Empty pieces keep
    // their place, which is why "__A" starts with two spaces.
    const std::pair<QString, QString> cases[] = {
        {u"ONE_WEEK"_qs, u"Weekly"_qs},
        {u"ONE_MONTH"_qs, u"Monthly"_qs},
        {u"TWO_MONTHS"_qs, u"Every 2 months"_qs},
        {u"THREE_MONTHS"_qs, u"Every 3 months"_qs},
        {u"SIX_MONTHS"_qs, u"Every 6 months"_qs},
        {u"ONE_YEAR"_qs, u"Yearly"_qs},
        {u"UNKNOWN"_qs, u"Unknown"_qs},
        {u"TWO_WEEKS"_qs, u"Two Weeks"_qs},
        {u"one_month"_qs, u"One Month"_qs},
        {u"One_Month"_qs, u"One Month"_qs},
        {u""_qs, u""_qs},
        {u"__A"_qs, u"  A"_qs},
        {u"X_2_MONTHS"_qs, u"X 2 Months"_qs},
    };
    for (const auto &[raw, shown] : cases) {
        EXPECT_EQ(SubscriptionPeriod{raw}.displayName(), shown) << raw.toStdString();
    }
}

TEST(PricingRecords, LatestObservationYear)
{
    // Only the year matters to this test; the other members are fillers derived from the code or
    // held constant.
    auto rate = [](const char *code, std::optional<qint64> year) {
        return PurchasingPowerRate{QString::fromLatin1(code), QString::fromLatin1(code) + u"X"_qs, u"C"_qs,
                                   u"USD"_qs, dec("1"), year};
    };
    struct Case {
        QList<PurchasingPowerRate> rates;
        qint64 latest;
    };
    // The largest present year wins wherever it stands in the list, and 0 is returned only when no
    // rate has a year. The row with -5 would give 0 if the search started from 0 and merely took
    // the maximum.
    const Case cases[] = {
        {{rate("AA", 2019), rate("BB", std::nullopt), rate("CC", 2022)}, 2022},
        {{rate("AA", 2022), rate("BB", 2019)}, 2022},
        {{}, 0},
        {{rate("AA", std::nullopt)}, 0},
        {{rate("AA", -5)}, -5},  // a present year is used even when it is below 0
    };
    for (const Case &c : cases) {
        PurchasingPowerDataset dataset{2, u"v"_qs, u"i"_qs, u"https://example.com"_qs, atMSecs(0), c.rates};
        EXPECT_EQ(dataset.latestObservationYear(), c.latest);
    }
}

// Decimals count by numeric value, so trailing zeros must change neither equality nor the hash.
TEST(PricingRecords, DecimalsCompareAndHashByValueOptionalsByPresence)
{
    LocalizedPrice a = fullPrice(1);
    LocalizedPrice b = a;
    a.calculatedPrice = dec("2.5");
    b.calculatedPrice = dec("2.50");
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));

    PurchasingPowerRate r1{u"DE"_qs, u"DEU"_qs, u"Germany"_qs, u"EUR"_qs, dec("0.5"), 2022};
    PurchasingPowerRate r2 = r1;
    r2.factor = dec("0.50");
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(qHash(r1), qHash(r2));
    // A missing factor and a factor of 0 must stay distinct in both equality and hash. A hash that
    // fed in 0 for an absent value would make the two collide.
    r2.factor = std::nullopt;
    PurchasingPowerRate r3 = r1;
    r3.factor = dec("0");
    EXPECT_NE(r2, r3);
    EXPECT_NE(qHash(r2), qHash(r3));
    // The factor is no part of the id, so rates that differ only there keep the same one.
    EXPECT_EQ(r2.id(), r3.id());

    PricingPlan plan{uuid(5), uuid(6), uuid(7), dec("9.99"), u"ppp"_qs, u"2024.1"_qs, 2023, atMSecs(1), atMSecs(2),
                     {fullPrice(1), fullPrice(2)}};
    // Same prices, other order: the list is compared as a sequence, and the hash has to depend on
    // the order as well.
    PricingPlan reordered = plan;
    reordered.prices = {fullPrice(2), fullPrice(1)};
    EXPECT_NE(plan, reordered);
    EXPECT_NE(qHash(plan), qHash(reordered));
}

TEST(PricingRecords, JsonRoundTripsAndLeavesAbsentOptionalsOut)
{
    PricingTarget target = subscriptionTarget(u"com.example.pro"_qs, u"ONE_MONTH"_qs);
    target.subscriptionGroupID = u"2100"_qs;
    target.subscriptionGroupName = u"Pro"_qs;
    target.subscriptionID = u"6450"_qs;
    target.appleState = u"APPROVED"_qs;
    target.lastSyncedAt = atMSecs(1'700'000'000'500);
    // With neither product nor period, this target shows which keys disappear when their optionals
    // are empty.
    PricingTarget bare = subscriptionTarget(std::nullopt, std::nullopt);
    bare.kind = PricingTargetKind::appPurchase;
    EXPECT_EQ(roundTrip(target), target);
    EXPECT_EQ(roundTrip(bare), bare);
    const Json bareJson = bare.toJson();
    for (const char *key : {"subscriptionGroupID", "productID", "period", "appleState", "lastSyncedAt"}) {
        EXPECT_FALSE(bareJson.contains(key)) << key;
    }
    EXPECT_EQ(target.toJson()["period"], "ONE_MONTH");  // the bare text, not an object
    EXPECT_EQ(target.toJson()["kind"], "subscription");

    // Fills only the members that are not optional: two ids, four texts and the mapping status.
    // That makes the seven keys counted below, so an optional written as null would raise the
    // count.
    LocalizedPrice unmatched{uuid(3), uuid(4), u"XK"_qs, u"XKS"_qs, u"Kosovo"_qs, u"EUR"_qs, std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                             ApplePriceMappingStatus::unavailable, std::nullopt, std::nullopt};
    PricingPlan plan{uuid(5), uuid(6), uuid(7), dec("9.99"), u"ppp"_qs, u"2024.1"_qs, 0, atMSecs(1), atMSecs(2),
                     {fullPrice(1), unmatched}};
    EXPECT_EQ(roundTrip(plan), plan);
    // The dump shows 7.29 without quotes, so the decimal is written as a JSON number with its own
    // digits.
    EXPECT_EQ(plan.toJson()["prices"][0]["calculatedPrice"].dump(), "7.29");
    EXPECT_EQ(plan.toJson()["prices"][1].size(), 7u);
    // A plan without prices must come back with an empty list rather than fail.
    PricingPlan empty = plan;
    empty.prices.clear();
    EXPECT_EQ(roundTrip(empty), empty);

    // The middle rate lacks both factor and year while its neighbours have them, so presence is
    // shown to be handled per rate.
    PurchasingPowerDataset dataset{2,
                                   u"2024.2"_qs,
                                   u"PA.NUS.PPPC.RF"_qs,
                                   u"https://data.example.org/indicator?x=1"_qs,
                                   atMSecs(1'717'200'000'000),
                                   {{u"US"_qs, u"USA"_qs, u"United States"_qs, u"USD"_qs, dec("1"), 2023},
                                    {u"ER"_qs, u"ERI"_qs, u"Eritrea"_qs, u"ERN"_qs, std::nullopt, std::nullopt},
                                    {u"IN"_qs, u"IND"_qs, u"India"_qs, u"INR"_qs, dec("0.2385"), 2022}}};
    EXPECT_EQ(roundTrip(dataset), dataset);
    EXPECT_FALSE(dataset.toJson()["rates"][1].contains("factor"));
    EXPECT_EQ(dataset.toJson()["rates"][2]["factor"].dump(), "0.2385");

    // One subscription has a last member and the other has none, and the period "UNKNOWN" is kept
    // as plain text.
    SubscriptionGroup group{u"21000"_qs,
                            u"Pro"_qs,
                            {{u"1"_qs, u"21000"_qs, u"Pro"_qs, u"Monthly"_qs, u"p.m"_qs, {u"UNKNOWN"_qs}, std::nullopt},
                             {u"2"_qs, u"21000"_qs, u"Pro"_qs, u"Yearly"_qs, u"p.y"_qs, {u"ONE_YEAR"_qs},
                              u"READY_TO_SUBMIT"_qs}}};
    EXPECT_EQ(roundTrip(group), group);
    EXPECT_EQ(group.toJson()["subscriptions"][0]["period"], "UNKNOWN");
}

TEST(PricingRecords, JsonDecodingFailures)
{
    // The smallest accepted target plus one unknown key. The cases below are cut from this text,
    // so a change here has to keep the pieces they search for.
    const char *target = R"({"id":"00000000-0000-4000-8000-000000000001","appID":"00000000-0000-4000-8000-000000000002",
        "kind":"subscription","availability":"removed","name":"Pro","createdAt":0,"updatedAt":1.5,"extra":[1]})";
    EXPECT_TRUE(decodes<PricingTarget>(target));  // appleState and the other optionals missing, extra key ignored
    EXPECT_FALSE(json::decode<PricingTarget>(QByteArrayView(target)).appleState.has_value());

    struct Case {
        const char *name;
        QByteArray text;
        bool decodes;
    };
    const QByteArray t(target);
    // Each call edits its own copy of the base text. If the searched piece does not occur, the
    // text stays unchanged; a row expecting a refusal would then fail visibly, but a row expecting
    // success would pass without testing anything.
    auto replaced = [&](const char *from, const char *to) { return QByteArray(t).replace(from, to); };
    // The closing brace is left off so that rows can append a further key or just end the object.
    const QByteArray rate = R"({"iso2Code":"DE","appleTerritoryID":"DEU","countryName":"Germany","currencyCode":"EUR")";
    const QByteArray dataset = R"({"schemaVersion":2,"datasetVersion":"v","indicator":"i","retrievedAt":0,"rates":[]})";
    // Ends right after the colon, so each row supplies the URL value and the closing brace.
    const QByteArray withUrl = R"({"schemaVersion":2,"datasetVersion":"v","indicator":"i","retrievedAt":0,"rates":[],"sourceURL":)";
    const QByteArray product = R"({"id":"1","groupID":"g","groupReferenceName":"G","name":"N","productID":"p")";
    // The last member of a row says whether decoding should succeed. The malformed id is one digit
    // short, with 11 instead of 12 in its last group. Null is fine for an optional such as
    // appleState but not for the name, and a source URL has to be present and absolute, whereas a
    // period may be any text.
    const Case cases[] = {
        {"target without name", replaced(R"("name":"Pro",)", ""), false},
        {"target with null name", replaced(R"("name":"Pro")", R"("name":null)"), false},
        {"target kind in other case", replaced("\"subscription\"", "\"Subscription\""), false},
        {"target availability unknown", replaced("\"removed\"", "\"gone\""), false},
        {"target malformed id", replaced("000000000001\"", "00000000001\""), false},
        {"target null optional", replaced(R"("name":"Pro")", R"("name":"Pro","appleState":null)"), true},
        {"target period not text", replaced(R"("name":"Pro")", R"("name":"Pro","period":{"rawValue":"ONE_MONTH"})"), false},
        {"rate without factor", rate + "}", true},
        {"rate with null factor", rate + R"(,"factor":null})", true},
        {"rate with factor as text", rate + R"(,"factor":"0.5"})", false},
        {"rate with fractional year", rate + R"(,"observationYear":2022.5})", false},
        {"rate without currency", R"({"iso2Code":"DE","appleTerritoryID":"DEU","countryName":"Germany"})", false},
        {"dataset without sourceURL", dataset, false},
        {"dataset with sourceURL", withUrl + R"("https://example.org/a"})", true},
        {"dataset with invalid sourceURL", withUrl + R"("not a url"})", false},
        {"dataset with relative sourceURL", withUrl + R"("/relative/path"})", false},
        {"dataset with empty sourceURL", withUrl + R"(""})", false},
        {"product with any period", product + R"(,"period":"FORTNIGHTLY"})", true},
        {"product without period", product + "}", false},
        {"price with status in other case",
         R"({"id":"00000000-0000-4000-8000-000000000001","planID":"00000000-0000-4000-8000-000000000002",
             "iso2Code":"DE","appleTerritoryID":"DEU","countryName":"Germany","currencyCode":"EUR",
             "mappingStatus":"Validated"})",
         false},
    };
    for (const Case &c : cases) {
        bool ok = true;
        try {
            // The first word of the case name picks the record type to decode, and a name with
            // none of these prefixes is decoded as LocalizedPrice. A new row must be named
            // accordingly or it tests the wrong type.
            if (QByteArray(c.name).startsWith("target")) {
                (void)json::decode<PricingTarget>(c.text);
            } else if (QByteArray(c.name).startsWith("rate")) {
                (void)json::decode<PurchasingPowerRate>(c.text);
            } else if (QByteArray(c.name).startsWith("dataset")) {
                (void)json::decode<PurchasingPowerDataset>(c.text);
            } else if (QByteArray(c.name).startsWith("product")) {
                (void)json::decode<SubscriptionProduct>(c.text);
            } else {
                (void)json::decode<LocalizedPrice>(c.text);
            }
        } catch (const JsonDecodeError &) {
            ok = false;
        }
        EXPECT_EQ(ok, c.decodes) << c.name;
    }
}
