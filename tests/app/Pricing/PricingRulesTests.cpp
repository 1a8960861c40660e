/*
 * Runs the pricing rules as plain functions over values built in memory, with no model, store or
 * window. Typed text is parsed to an exact decimal, then held against a limit, and the reading
 * that comes back carries the number and the refusal separately. Going the other way, rows, plans,
 * targets and publish runs are turned into the text that badges, cards and menus show. Two helpers
 * build rows and targets with few fields set, and a test fills in what its rule looks at. The
 * default locale belongs to the whole process, so the test that changes it also puts it back.
 */
#include "PricingTestSupport.h"

#include <QScopeGuard>

using namespace obrel;
using namespace obrel::test;

namespace {

// Sets the identity and currency and nothing else: factor, prices and mapping status keep their
// defaults, which several tests count on. The id is new on every call, so two rows built from the
// same texts still differ.
LocalizedPrice price(const char *iso, const char *territory, const char *country, const char *currency)
{
    LocalizedPrice p;
    p.id = QUuid::createUuid();
    p.iso2Code = QString::fromUtf8(iso);
    p.appleTerritoryID = QString::fromUtf8(territory);
    p.countryName = QString::fromUtf8(country);
    p.currencyCode = QString::fromUtf8(currency);
    return p;
}

// A group of std::nullopt stands for a subscription that has no group name, which is not the same
// as an empty one.
PricingTarget subscription(const char *name, std::optional<QString> group)
{
    PricingTarget target;
    target.id = QUuid::createUuid();
    target.kind = PricingTargetKind::subscription;
    target.name = QString::fromUtf8(name);
    target.subscriptionGroupName = std::move(group);
    return target;
}

} // namespace

TEST(PricingRules, FlagsFactorsAndAmounts)
{
    // A flag is two regional indicator symbols, one per letter, counted from U+1F1E6 for A: D is
    // three further on, U+1F1E9, and E four, U+1F1EA. A code that is not two letters long has no
    // such pair and gets the globe.
    EXPECT_EQ(countryFlag(QStringLiteral("DE")), QStringLiteral("\U0001F1E9\U0001F1EA"));
    EXPECT_EQ(countryFlag(QStringLiteral("D")), QStringLiteral("\U0001F310"));
    EXPECT_EQ(countryFlag(QStringLiteral("DEU")), QStringLiteral("\U0001F310"));

    // Below 1,000 a factor keeps up to four decimals, so 0.123456 rounds to 0.1235, and 999.5
    // stays as it is instead of rounding up to 1K. From 1,000 on it is divided down to one
    // decimal: 15320.4 is 15.3204 thousand, shown as 15.3K. No factor gives a dash, not a zero.
    const struct {
        std::optional<Decimal> factor;
        QString shown;
    } factors[] = {{std::nullopt, QStringLiteral("\u2014")},
                   {dec("0.75"), QStringLiteral("0.75")},
                   {dec("999.5"), QStringLiteral("999.5")},
                   {dec("0.123456"), QStringLiteral("0.1235")},
                   {dec("1000"), QStringLiteral("1K")},
                   {dec("15320.4"), QStringLiteral("15.3K")}};
    for (const auto &c : factors) {
        EXPECT_EQ(LocalizedPriceRow::factorText(c.factor), c.shown);
    }
    // Exact decimals: no binary rounding on the way to the screen.
    EXPECT_EQ(LocalizedPriceRow::amountText(dec("0.1") + dec("0.2"), QStringLiteral("EUR")), QStringLiteral("0.3 EUR"));
    // The zero at the end is dropped, so an amount does not always show two decimals.
    EXPECT_EQ(LocalizedPriceRow::amountText(dec("12.50"), QStringLiteral("USD")), QStringLiteral("12.5 USD"));
    EXPECT_EQ(LocalizedPriceRow::amountText(std::nullopt, QStringLiteral("USD")), QStringLiteral("\u2014"));
    // Twenty significant digits are more than a double holds; a parser that went through one would
    // return 20.
    EXPECT_EQ(parseTypedPrice(QStringLiteral("19.999999999999999999"), QStringLiteral("USD")),
              dec("19.999999999999999999"));
    // A base price is read as typed up to obrel's own bound of 10,000 while
    // App Store Connect's highest US price is not known; past it the refusal
    // names it as obrel's, the number still read. Its width counts for nothing.
    const QString unreadable = QStringLiteral("Enter a valid US price greater than or equal to zero.");
    // The typographic apostrophe is part of the text, and the comparison is exact, so a straight
    // one here would fail.
    const QString tooHigh = QStringLiteral("Enter a US price no higher than 10,000, obrel\u2019s own limit until prices "
                                           "are validated with App Store Connect.");
    // Value and refusal are expected separately because they vary separately: 10000.01 is refused
    // but still read, while -1 is refused and gives no number. The limit itself is allowed, and it
    // is compared by value, so 00010000.00 passes as 10000. The row of ten thousand nines shows
    // that a very long number gets the same refusal as 10000.01 and is not called unreadable.
    const struct {
        QString typed;
        std::optional<Decimal> value;
        QString refusal;
    } bases[] = {
        {QStringLiteral("19.999999999999999999"), dec("19.999999999999999999"), {}},
        {QStringLiteral("0.0000001"), dec("0.0000001"), {}},
        {QStringLiteral("0"), dec("0"), {}},
        {QStringLiteral("00010000.00"), dec("10000"), {}},
        {QStringLiteral("10000.01"), dec("10000.01"), tooHigh},
        {QStringLiteral("1234567"), dec("1234567"), tooHigh},
        {u'9' + QString(9999, u'9'), Decimal::parse(u'9' + QString(9999, u'9')), tooHigh},
        {QStringLiteral("-1"), std::nullopt, unreadable},
        {QStringLiteral("-1000000.5"), std::nullopt, unreadable},
        {QStringLiteral("9,99"), std::nullopt, unreadable},
    };
    for (const auto &c : bases) {
        // The trace is cut to twelve characters, or the row with ten thousand digits would fill
        // the failure message.
        SCOPED_TRACE(c.typed.left(12).toStdString());
        const PriceReading reading = readBasePrice(c.typed);
        EXPECT_EQ(reading.value, c.value);
        EXPECT_EQ(reading.refusal, c.refusal);
        // tooHigh() has to tell the two refusals apart: it is true for a number past the limit and
        // false for text that gave no number, though both carry a message.
        EXPECT_EQ(reading.tooHigh(), c.refusal == tooHigh);
    }
    // Once validation has read App Store Connect's US price points, the base
    // price is held to the highest of them, as the US row is.
    const BasePriceLimit known = basePriceLimit(dec("9999.99"));
    // The known limit is inclusive as well. The next call shows that it replaces the bound of
    // 10,000: a typed 10000 passed above and is refused here, being 0.01 over 9999.99.
    EXPECT_EQ(readBasePrice(QStringLiteral("9999.99"), known).refusal, QString());
    EXPECT_EQ(readBasePrice(QStringLiteral("10000"), known).refusal,
              QStringLiteral("Enter a US price no higher than 9,999.99, the highest price App Store Connect offers in "
                             "the United States."));
    // Without a highest price point the limit falls back to 10,000, the bound that the calls with
    // one argument met above.
    EXPECT_EQ(basePriceLimit(std::nullopt), (BasePriceLimit{dec("10000"), false}));
}

// A price is read as the user writes it in their own locale or as the
// program shows it, beside its currency's code or symbol or alone; grouping
// is taken only where it belongs, so nothing else reads as a number.
TEST(PricingRules, APriceIsReadInTheUsersFormOrTheProgramsOwn)
{
    // A default-constructed QLocale is a copy of the current default, so this has to be taken
    // before the loop sets another.
    const QLocale before;
    // The guard restores the locale on every way out of the test, a thrown exception included.
    // Without it, later tests in the same process would parse and format in German, the last
    // locale set. It refers to the variable above, which is declared first and therefore outlives
    // it.
    const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    // The currency is EUR throughout, so "5.55 USD" is refused for its code while "eur" in lower
    // case is taken. "5,55" fails under C because a comma there separates thousands and needs
    // three digits after it; in French and German it is the decimal mark. "5.55" still reads as
    // 5.55 in German, where the dot is the grouping mark, because the program's own form is
    // accepted too. "5 55" fails everywhere, as a group of two digits is no group.
    const struct {
        const char *typed;
        const char *c;       // read under the C locale; "" for none
        const char *french;  // fr_FR
        const char *german;  // de_DE
    } cases[] = {
        {"5.55", "5.55", "5.55", "5.55"},
        {"5,55", "", "5.55", "5.55"},
        {"5.55 EUR", "5.55", "5.55", "5.55"},
        {"EUR 5.55", "5.55", "5.55", "5.55"},
        {"5,55 eur", "", "5.55", "5.55"},
        {"\u20AC5.57", "5.57", "5.57", "5.57"},
        {"5,57 \u20AC", "", "5.57", "5.57"},
        {"1,234.50", "1234.5", "1234.5", "1234.5"},
        {"1.234,50", "", "1234.5", "1234.5"},
        {"1234.5", "1234.5", "1234.5", "1234.5"},
        {"4.4.9", "", "", ""},
        {"5.55 USD", "", "", ""},
        {"abc", "", "", ""},
        {"5 55", "", "", ""},
        {"", "", "", ""},
        {"999999999999", "999999999999", "999999999999", "999999999999"},
    };
    // The number beside the locale picks the column of expectations. The first entry names
    // std::pair so that the bare braces after it can take the same type.
    for (const auto &[locale, column] : {std::pair{QLocale::c(), 0}, {QLocale(QStringLiteral("fr_FR")), 1},
                                         {QLocale(QStringLiteral("de_DE")), 2}}) {
        // The calls below name no locale, so the default is what carries it to the parser.
        QLocale::setDefault(locale);
        for (const auto &c : cases) {
            const char *expected = column == 0 ? c.c : column == 1 ? c.french : c.german;
            SCOPED_TRACE(locale.name().toStdString() + " " + c.typed);
            const auto read = parseTypedPrice(QString::fromUtf8(c.typed), QStringLiteral("EUR"));
            // An empty expectation means that nothing may be read. It is tested first, so dec() is
            // not called on an empty text.
            EXPECT_EQ(read, *expected ? std::optional(dec(expected)) : std::nullopt);
            // With no limit given, the override reader must return just what the parser returned,
            // so the two cannot drift apart in what they accept.
            EXPECT_EQ(readOverridePrice(QString::fromUtf8(c.typed), QStringLiteral("EUR"), std::nullopt).value,
                      read);
        }
    }
}

// An override is held to App Store Connect's highest price point in its
// country where validation has read them; else to obrel's own bound, the
// highest US price at the country's purchasing power (the highest base price
// itself on the US row); a country without a factor has no known limit.
// Each refusal says whose limit it is.
TEST(PricingRules, AnOverrideIsJudgedByItsValue)
{
    // The US row is part of the rule: the bound in another country is the base bound times that
    // country's factor over the US factor. For GB that is 10000 × 0.7 / 1.5 = 4666.666…, rounded
    // to 4666.67.
    PricingPlan plan;
    LocalizedPrice us = price("US", "USA", "United States", "USD");
    us.pppFactor = dec("1.5");
    LocalizedPrice gb = price("GB", "GBR", "United Kingdom", "GBP");
    gb.pppFactor = dec("0.7");
    LocalizedPrice none = price("XK", "XKX", "Kosovo", "EUR");
    plan.prices = {us, gb, none};
    EXPECT_EQ(highestOverridePrice(us, plan), dec("10000"));
    EXPECT_EQ(highestOverridePrice(gb, plan), dec("4666.67"));
    // A row without a factor has no ratio to scale by, so it gets no bound instead of falling back
    // to 10,000.
    EXPECT_EQ(highestOverridePrice(none, plan), std::nullopt);
    PricingPlan withoutUS;
    withoutUS.prices = {gb};
    // GB has its factor here, but the plan has no US row to divide by, so again there is no bound.
    EXPECT_EQ(highestOverridePrice(gb, withoutUS), std::nullopt);

    using Kind = OverrideLimit::Kind;
    // Covers a US row, a row with a factor and a row without one, each with and without a known
    // price point. The price point wins whenever there is one, even when it is the higher figure:
    // GB takes 11999.99, not the smaller 4666.67. The kind decides the wording of the refusal, so
    // it is compared along with the amount.
    const struct {
        const char *name;
        // A reference to one of the rows above, which live until the end of the test.
        const LocalizedPrice &price;
        std::optional<Decimal> highestPricePoint;
        std::optional<OverrideLimit> limit;
        QString refusal;  // of a price past the limit
    } reasons[] = {
        {"the US row, no price points", us, std::nullopt, OverrideLimit{dec("10000"), Kind::basePrice},
         QStringLiteral("Enter a USD price no higher than 10,000, obrel\u2019s own limit until prices are validated "
                        "with App Store Connect.")},
        {"the US row, price points", us, dec("9999.99"), OverrideLimit{dec("9999.99"), Kind::pricePoint},
         QStringLiteral("Enter a USD price no higher than 9,999.99, the highest price App Store Connect offers in "
                        "this country.")},
        {"another row, no price points", gb, std::nullopt, OverrideLimit{dec("4666.67"), Kind::purchasingPower},
         QStringLiteral("Enter a GBP price no higher than 4,666.67, the purchasing-power equal of 10,000 USD "
                        "(obrel\u2019s own limit until prices are validated with App Store Connect).")},
        {"another row, price points", gb, dec("11999.99"), OverrideLimit{dec("11999.99"), Kind::pricePoint},
         QStringLiteral("Enter a GBP price no higher than 11,999.99, the highest price App Store Connect offers in "
                        "this country.")},
        {"no factor, no price points", none, std::nullopt, std::nullopt, {}},
        {"no factor, price points", none, dec("12"), OverrideLimit{dec("12"), Kind::pricePoint},
         QStringLiteral("Enter a EUR price no higher than 12, the highest price App Store Connect offers in this "
                        "country.")},
    };
    for (const auto &c : reasons) {
        SCOPED_TRACE(c.name);
        const auto limit = overrideLimit(c.price, plan, c.highestPricePoint);
        EXPECT_EQ(limit, c.limit);
        // This amount is past every limit in the table. In the row without a limit it must come
        // back with no refusal, and in all rows the number is kept.
        const PriceReading past = readOverridePrice(QStringLiteral("999999999999"), c.price.currencyCode, limit);
        EXPECT_EQ(past.refusal, c.refusal);
        EXPECT_EQ(past.value, dec("999999999999"));
        // The limit's own text must be accepted, or a user who typed the very figure named in the
        // refusal would be refused again.
        if (limit) {
            EXPECT_TRUE(readOverridePrice(limit->amount.toString(), c.price.currencyCode, limit).taken());
        }
    }

    const OverrideLimit ownLimit{dec("4666.67"), Kind::purchasingPower};
    const QString tooHigh = QStringLiteral("Enter a GBP price no higher than 4,666.67, the purchasing-power equal of "
                                           "10,000 USD (obrel\u2019s own limit until prices are validated with App "
                                           "Store Connect).");
    // Empty input is neither a number nor an error: both expectations are empty. Blanks and a line
    // break around the number are ignored. 4666.671 is refused, so the comparison uses the price
    // as typed and does not round it to 4666.67 first. Without a limit the largest amount passes.
    const struct {
        QString typed;
        std::optional<OverrideLimit> limit;
        std::optional<Decimal> value;
        QString refusal;
    } cases[] = {
        {QStringLiteral(" 7.5 \n"), ownLimit, dec("7.5"), {}},
        {QString(), ownLimit, std::nullopt, {}},
        {QStringLiteral("4666.67"), ownLimit, dec("4666.67"), {}},
        {QStringLiteral("0.0000001"), ownLimit, dec("0.0000001"), {}},
        {QStringLiteral("4666.671"), ownLimit, dec("4666.671"), tooHigh},
        {QStringLiteral("999999999999"), ownLimit, dec("999999999999"), tooHigh},
        {QStringLiteral("999999999999"), std::nullopt, dec("999999999999"), {}},
        {QStringLiteral("-1"), ownLimit, std::nullopt, QStringLiteral("Enter a valid GBP price.")},
        {QStringLiteral("4.4.9"), ownLimit, std::nullopt, QStringLiteral("Enter a valid GBP price.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const PriceReading reading = readOverridePrice(c.typed, QStringLiteral("GBP"), c.limit);
        EXPECT_EQ(reading.value, c.value);
        EXPECT_EQ(reading.refusal, c.refusal);
    }
    // Commas start at four whole digits. The decimals are left ungrouped, as in 1,234,567.891, and
    // the minus sign does not count as a digit, so -10000 becomes -10,000.
    for (const auto &[amount, grouped] : {std::pair{"0.5", "0.5"}, {"999", "999"}, {"1000", "1,000"},
                                          {"4666.67", "4,666.67"}, {"1234567.891", "1,234,567.891"},
                                          {"-10000", "-10,000"}}) {
        EXPECT_EQ(groupedAmount(dec(amount)), QString::fromLatin1(grouped));
    }
}

TEST(PricingRules, BadgesFollowTheMappingStatus)
{
    // One row is changed step by step below, so a value set early is still there in the later
    // checks, and the order of the steps matters.
    LocalizedPrice p = price("DE", "DEU", "Germany", "EUR");
    p.mappingStatus = ApplePriceMappingStatus::validated;
    EXPECT_EQ(LocalizedPriceRow::badge(p).title, QStringLiteral("Apple validated"));
    EXPECT_EQ(LocalizedPriceRow::badge(p).tooltip, QStringLiteral("Matched to a canonical Apple price point."));
    // Once the row has a customer price, the title shows that amount with its currency in place of
    // the general wording.
    p.appleCustomerPrice = dec("4.49");
    EXPECT_EQ(LocalizedPriceRow::badge(p).title, QStringLiteral("Apple 4.49 EUR"));
    EXPECT_FALSE(LocalizedPriceRow::badge(p).opensSetup);
    // The customer price of 4.49 is still set; the status decides, and the price no longer shows.
    p.mappingStatus = ApplePriceMappingStatus::unavailable;
    EXPECT_EQ(LocalizedPriceRow::badge(p).title, QStringLiteral("Rate unavailable"));
    EXPECT_EQ(LocalizedPriceRow::badge(p).tooltip,
              QStringLiteral("No PPP target is available. Enter an override before validation."));
    // An error text replaces the tooltip whatever the status is, so the loop goes through every
    // status, including those that have a tooltip of their own.
    p.validationError = QStringLiteral("Apple returned no price points for DEU.");
    for (auto status : allCases<ApplePriceMappingStatus>()) {
        p.mappingStatus = status;
        EXPECT_EQ(LocalizedPriceRow::badge(p).tooltip, *p.validationError);
    }
    // The error from above is still set and does not stop this status from opening the setup.
    p.mappingStatus = ApplePriceMappingStatus::needsValidation;
    EXPECT_TRUE(LocalizedPriceRow::badge(p).opensSetup);
}

TEST(PricingRules, SearchFilterAndSummaryCards)
{
    // The four rows differ in what the filters look at: Germany has an override, Cuba is
    // unavailable and has no price, and the other two have just a calculated price. The statuses
    // that are not set here stay at their default.
    PricingPlan plan;
    plan.datasetYear = 0;
    LocalizedPrice germany = price("DE", "DEU", "Germany", "EUR");
    germany.calculatedPrice = dec("3.74");
    germany.overridePrice = dec("4");
    LocalizedPrice bangladesh = price("BD", "BGD", "Bangladesh", "BDT");
    bangladesh.calculatedPrice = dec("120");
    LocalizedPrice cuba = price("CU", "CUB", "Cuba", "CUP");
    cuba.mappingStatus = ApplePriceMappingStatus::unavailable;
    LocalizedPrice spaced = price("XX", "XXX", "Name with space", "USD");
    spaced.calculatedPrice = dec("1");
    plan.prices = {bangladesh, cuba, germany, spaced};

    // Reduces the result to territory codes in the order returned, so a check covers the order as
    // well as the choice of rows.
    const auto countries = [&](const QString &search, PricingFilter filter) {
        QStringList shown;
        for (const auto &p : filteredPrices(plan, search, filter)) {
            shown << p.appleTerritoryID;
        }
        return shown;
    };
    // Bangladesh matches through the "de" inside its name and Germany through its code, so both
    // are searched, without regard to case.
    EXPECT_EQ(countries(QStringLiteral("de"), PricingFilter::all),
              (QStringList{QStringLiteral("BGD"), QStringLiteral("DEU")}));
    // Search and filter both have to hold: Bangladesh matches the text but has no override.
    EXPECT_EQ(countries(QStringLiteral("de"), PricingFilter::overridden), QStringList{QStringLiteral("DEU")});
    // The blank counts. Were the search trimmed to "h", Bangladesh would match as well.
    EXPECT_EQ(countries(QStringLiteral("h "), PricingFilter::all), QStringList{QStringLiteral("XXX")});
    EXPECT_EQ(countries(QString(), PricingFilter::unavailable), QStringList{QStringLiteral("CUB")});
    // These are the three rows whose status was left at its default; Cuba is the one left out.
    EXPECT_EQ(countries(QString(), PricingFilter::needsValidation).size(), 3);
    EXPECT_TRUE(filteredPrices(std::nullopt, QString(), PricingFilter::all).isEmpty());
    // Raw values compare exactly, so a capital letter is enough to make one unknown.
    EXPECT_EQ(fromRawValue<PricingFilter>(QStringLiteral("Overridden")), std::nullopt);

    const auto cards = summaryCards(plan);
    // Stops the test here if the number of cards is wrong, since the lines below index into the
    // list.
    ASSERT_EQ(cards.size(), 4);
    EXPECT_EQ(cards[0], (PricingSummary{QStringLiteral("Markets"), QStringLiteral("4"), QStringLiteral("Apple territories"),
                                        NamedColor::accent}));
    EXPECT_EQ(cards[1].value, QStringLiteral("3"));
    // The year is printed as the plan holds it, even when it is 0.
    EXPECT_EQ(cards[1].detail, QStringLiteral("World Bank 0"));
    EXPECT_EQ(cards[2].value, QStringLiteral("1"));
    EXPECT_EQ(cards[3].value, QStringLiteral("1"));
    EXPECT_EQ(cards[3].tint, NamedColor::orange);
}

TEST(PricingRules, MenuSectionsTruncationAndRunSummaries)
{
    // The targets come in neither name nor group order, so the order checked below is made by the
    // function. Names sort by character code, which puts the capitals of "Zeta" before the small b
    // of "basic". The target without a group joins the group that is really called
    // "Subscriptions", and within it the order given is kept: n1, then s1.
    const QList<PricingTarget> targets = {subscription("b1", QStringLiteral("basic")),
                                          subscription("a1", QStringLiteral("Annual")),
                                          subscription("z1", QStringLiteral("Zeta")),
                                          subscription("n1", std::nullopt),
                                          subscription("s1", QStringLiteral("Subscriptions"))};
    QStringList sections;
    for (const auto &section : subscriptionSections(targets)) {
        QStringList names;
        for (const auto &target : section.targets) {
            names << target.name;
        }
        sections << section.name + u':' + names.join(u',');
    }
    EXPECT_EQ(sections, (QStringList{QStringLiteral("Annual:a1"), QStringLiteral("Subscriptions:n1,s1"),
                                     QStringLiteral("Zeta:z1"), QStringLiteral("basic:b1")}));

    const QString thirty = QStringLiteral("Premium Annual Family Plan XYZ");
    ASSERT_EQ(thirty.size(), 30);
    // The ellipsis counts towards the limit: 23 characters of the name and one ellipsis make 24.
    EXPECT_EQ(truncatedText(thirty, 24), QStringLiteral("Premium Annual Family P\u2026"));
    EXPECT_EQ(truncatedText(thirty, 36), thirty);
    // Two flags take eight UTF-16 units. With room for one character, the ellipsis uses it up and
    // no broken piece of a flag is left in front.
    EXPECT_EQ(truncatedText(QStringLiteral("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7"), 1), QStringLiteral("\u2026"));

    // Failed, pending and cancelled territories are counted together as what is left to do: 5
    // items less 2 succeeded gives 3.
    PricePublishRun run;
    for (auto status : {TerritoryPublishStatus::succeeded, TerritoryPublishStatus::succeeded,
                        TerritoryPublishStatus::failed, TerritoryPublishStatus::pending,
                        TerritoryPublishStatus::cancelled}) {
        TerritoryPublishResult item;
        item.status = status;
        run.items.append(item);
    }
    EXPECT_EQ(runSummary(run), QStringLiteral("2 published, 3 territories can be resumed."));
    // An error message that is set but empty reads like none; otherwise the summary would end in a
    // bare separator.
    run.errorMessage = QString();
    EXPECT_EQ(runSummary(run), QStringLiteral("2 published, 3 territories can be resumed."));
    run.errorMessage = QStringLiteral("Apple rate-limited the request.");
    EXPECT_EQ(runSummary(run), QStringLiteral("2 published, 3 unresolved \u00B7 Apple rate-limited the request."));

    // The date sent is Gregorian, with zero-padded month and day.
    EXPECT_EQ(scheduleDateString(QDate(2026, 1, 5)), QStringLiteral("2026-01-05"));
    // A day the user reads in another calendar still goes out as its Gregorian date.
    const QDate day(2026, 12, 12);
    // Makes sure the next check can fail: if this day had the year 2026 in the Jalali calendar
    // too, using the wrong calendar could go unnoticed.
    ASSERT_NE(day.year(QCalendar(QCalendar::System::Jalali)), 2026);
    EXPECT_EQ(scheduleDateString(day), QStringLiteral("2026-12-12"));
}
