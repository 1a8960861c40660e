/*
 * Checks the basic values that records are built from: decimals, instants, ids and their JSON
 * form. The first tests take each value alone, comparing parsed and printed text with fixed
 * expectations. The later ones put them together in a small sample record, encode it, alter the
 * bytes or the parsed JSON and decode it again. Exactness is the common theme: digits,
 * milliseconds and characters must come back unchanged, and input outside the accepted form must
 * be refused rather than adjusted.
 */
#include "Model/Decimal.h"
#include "Model/Instant.h"
#include "Model/Json.h"
#include "Model/Uuid.h"

#include <gtest/gtest.h>
#include "TestValues.h"

using namespace obrel;
using obrel::test::dec;

TEST(Decimal, ParsesPlainTextAndRefusesEverythingElse)
{
    struct Case {
        const char *text;
        const char *printed;  // nullptr: does not parse
    };
    // Printing gives the shortest form: "007.10" becomes "7.1" and "-0" loses its sign. One side
    // of the point may be empty but not both. Exponents, separators, spaces, a plus sign and
    // digits from other scripts are refused.
    const Case cases[] = {
        {"4.99", "4.99"},   {"0.5", "0.5"},     {"12", "12"},      {"12.50", "12.5"},  {"-3.250", "-3.25"},
        {"0.000", "0"},     {"-0", "0"},        {".5", "0.5"},     {"5.", "5"},        {"007.10", "7.1"},
        {"123456789012345678901234567890.123456789", "123456789012345678901234567890.123456789"},
        {"", nullptr},      {"-", nullptr},     {".", nullptr},    {"1e3", nullptr},   {"1,000", nullptr},
        {" 1", nullptr},    {"1 ", nullptr},    {"+1", nullptr},   {"1.2.3", nullptr}, {"inf", nullptr},
        {"NaN", nullptr},   {"١٢", nullptr},
    };
    for (const auto &c : cases) {
        const auto parsed = Decimal::parse(QString::fromUtf8(c.text));
        if (!c.printed) {
            EXPECT_FALSE(parsed.has_value()) << c.text;
        } else {
            // Stops here on a failed parse, because the next line reads the optional.
            ASSERT_TRUE(parsed.has_value()) << c.text;
            EXPECT_EQ(parsed->toString(), QString::fromLatin1(c.printed)) << c.text;
        }
    }
}

// Values with different numbers of trailing zeros are equal and so must hash alike, or hash
// containers would hold the same number twice.
TEST(Decimal, EqualityAndHashAreNumeric)
{
    EXPECT_EQ(dec("1.5"), dec("1.50"));
    EXPECT_EQ(qHash(dec("1.5")), qHash(dec("1.50")));
    EXPECT_EQ(dec("0"), dec("-0.00"));
    EXPECT_NE(dec("1.5"), dec("1.05"));
    EXPECT_LT(dec("-2"), dec("-1.99"));
    EXPECT_LT(dec("0.1"), dec("0.10001"));
    EXPECT_GT(dec("10"), dec("9.999999999999999999999"));
}

// Sums and products such as 0.1 + 0.2 carry no binary rounding error. A quotient without an end,
// like 1 / 3, is cut to a finite run of digits, and dividing by zero throws instead of giving
// infinity.
TEST(Decimal, ArithmeticIsExact)
{
    EXPECT_EQ(dec("0.1") + dec("0.2"), dec("0.3"));
    EXPECT_EQ((dec("0.1") + dec("0.2")).toString(), QStringLiteral("0.3"));
    EXPECT_EQ(dec("4.99") - dec("5"), dec("-0.01"));
    EXPECT_EQ(dec("4.99") * dec("0.5"), dec("2.495"));
    EXPECT_EQ(dec("1") / dec("4"), dec("0.25"));
    EXPECT_EQ(dec("10") / dec("0.5"), dec("20"));
    EXPECT_EQ((dec("1") / dec("3")).toString(), QStringLiteral("0.33333333333333333333333333333333333333"));
    EXPECT_EQ((dec("2") / dec("3")).rounded(2), dec("0.67"));
    EXPECT_THROW(dec("1") / dec("0"), std::domain_error);
}

TEST(Decimal, RoundsHalvesAwayFromZero)
{
    struct Case {
        const char *value;
        int places;
        const char *expected;
    };
    // A half goes away from zero on both sides: 2.675 becomes 2.68 and -2.675 becomes -2.68, while
    // 2.674999 stays below the half and gives 2.67. Rounding 9.995 carries through to 10, and
    // asking for more places than the value has adds no zeros.
    const Case cases[] = {
        {"2.675", 2, "2.68"},  {"2.665", 2, "2.67"}, {"-2.675", 2, "-2.68"}, {"2.674999", 2, "2.67"},
        {"0.005", 2, "0.01"},  {"0.0049", 2, "0"},   {"1.5", 0, "2"},        {"-0.5", 0, "-1"},
        {"12", 2, "12"},       {"9.995", 2, "10"},   {"4.99", 5, "4.99"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dec(c.value).rounded(c.places).toString(), QString::fromLatin1(c.expected))
            << c.value << " to " << c.places;
    }
}

TEST(Instant, WritesThreeFractionDigitsAndZ)
{
    const QDateTime instant(QDate(2025, 3, 4), QTime(5, 6, 7, 123), Qt::UTC);
    EXPECT_EQ(formatInstant(instant), QStringLiteral("2025-03-04T05:06:07.123Z"));
    // An instant given in another zone is written in UTC, never with an offset.
    const QDateTime berlin = instant.toTimeZone(QTimeZone("Europe/Berlin"));
    EXPECT_EQ(formatInstant(berlin), QStringLiteral("2025-03-04T05:06:07.123Z"));
    // The fraction is written even when it is zero, so the text always has the three digits that
    // parseInstant() needs.
    EXPECT_EQ(formatInstant(QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC)),
              QStringLiteral("2025-01-01T00:00:00.000Z"));
}

// Takes Qt's own formatting as the reference, so agreement is checked without a table of expected
// texts.
TEST(Instant, WritesEveryDateAsQtsGregorianCalendarDoes)
{
    const auto qtText = [](const QDateTime &instant) {
        return instant.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
    };
    // Picks days where calendar arithmetic tends to slip: the last millisecond before 1970, the
    // end of February in 1900, which has no leap day, and the leap day of 2000, which has one. The
    // date in October 1582 belongs to the ten days skipped in the historical switch but exists in
    // Qt's calendar.
    const QList<QDateTime> edges{
        QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC),
        QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC),
        QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999), Qt::UTC),
        QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC),
        QDateTime(QDate(1900, 2, 28), QTime(12, 0), Qt::UTC),
        QDateTime(QDate(1900, 3, 1), QTime(12, 0), Qt::UTC),
        QDateTime(QDate(2000, 2, 29), QTime(1, 2, 3, 4), Qt::UTC),
        QDateTime(QDate(2024, 2, 29), QTime(23, 0), Qt::UTC),
        QDateTime(QDate(1582, 10, 10), QTime(6, 30), Qt::UTC),
        // Beyond four digits of year: Qt's own text.
        QDateTime(QDate(-1, 12, 31), QTime(0, 0), Qt::UTC),
        QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC),
    };
    for (const QDateTime &instant : edges) {
        EXPECT_EQ(formatInstant(instant), qtText(instant)) << qPrintable(qtText(instant));
    }
    // Every 13th day of eight centuries, each at another millisecond.
    QDateTime instant(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
    for (int step = 0; instant.date().year() < 2401; ++step) {
        // An ASSERT ends the loop at the first mismatch, so one fault does not produce thousands
        // of messages.
        ASSERT_EQ(formatInstant(instant), qtText(instant));
        // The extra time grows by 7919 ms per step and wraps below one day: step 1 adds 7919 ms,
        // while step 10911 is back at 4209 ms. The times of day thus spread out while each move
        // stays under 14 days.
        instant = instant.addDays(13).addMSecs(qint64(step) * 7919 % 86'400'000);
    }
    // For an invalid QDateTime Qt's text is empty, so the expected result is just "Z".
    EXPECT_EQ(formatInstant(QDateTime()), qtText(QDateTime()));
}

TEST(Instant, ReadsInternetDateTimeWithRequiredFraction)
{
    const QDateTime expected(QDate(2025, 3, 4), QTime(5, 6, 7, 123), Qt::UTC);
    struct Case {
        const char *text;
        std::optional<QDateTime> value;
    };
    // Offsets are applied, so 06:06:07+01:00 is 05:06:07 in UTC. One fraction digit is enough, .5
    // being 500 ms, and digits past the third are dropped. A missing fraction, a missing zone, an
    // offset without its colon and a day that does not exist are refused.
    const Case cases[] = {
        {"2025-03-04T05:06:07.123Z", expected},
        {"2025-03-04T06:06:07.123+01:00", expected},
        {"2025-03-04T00:06:07.123-05:00", expected},
        {"2025-03-04T05:06:07.1234567Z", expected},
        {"2025-03-04T05:06:07.5Z", QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 500), Qt::UTC)},
        {"2025-03-04T05:06:07Z", std::nullopt},
        {"2025-03-04 05:06:07.123Z", std::nullopt},
        {"2025-03-04T05:06:07.123", std::nullopt},
        {"2025-03-04T05:06:07.123+0100", std::nullopt},
        {"2025-02-30T05:06:07.123Z", std::nullopt},
        {"2025-03-04T05:06:07.123Z ", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parseInstant(QString::fromLatin1(c.text)), c.value) << c.text;
    }
    EXPECT_EQ(formatInstant(distantPast()), QStringLiteral("0001-01-01T00:00:00.000Z"));
}

// Counterpart of parseInstant(): here a fraction is refused instead of required, so a text that
// one function accepts is rejected by the other.
TEST(Instant, ReadsWholeSecondInternetDateTime)
{
    struct Case {
        const char *text;
        std::optional<QDateTime> value;
    };
    const QDateTime expected(QDate(2024, 5, 1), QTime(23, 59, 59), Qt::UTC);
    // The offset can change the day: 01:59:59 on 2 May at +02:00 is 23:59:59 on 1 May in UTC. Hour
    // 24 is refused with or without an offset, and so is an offset of 24 hours.
    const Case cases[] = {
        {"2024-05-01T23:59:59Z", expected},
        {"2024-05-02T01:59:59+02:00", expected},
        {"2024-05-01T18:59:59-05:00", expected},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T24:00:00+01:00", std::nullopt},
        {"2024-05-01T23:60:00Z", std::nullopt},
        {"2024-02-30T00:00:00Z", std::nullopt},
        {"2024-05-01T23:59:59.5Z", std::nullopt},
        {"2024-05-01T23:59:59", std::nullopt},
        {"2024-05-01T23:59:59+24:00", std::nullopt},
        {"2024-05-01", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parseWholeSecondInstant(QString::fromLatin1(c.text)), c.value) << c.text;
    }
}

// Reference seconds count from the start of 2001 in UTC, with milliseconds as the fraction, and
// are negative before it.
TEST(Instant, ReferenceSecondsAndDayKeys)
{
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(referenceSeconds(reference), 0.0);
    EXPECT_EQ(referenceSeconds(reference.addMSecs(1500)), 1.5);
    EXPECT_EQ(fromReferenceSeconds(-0.25), reference.addMSecs(-250));
    // 23:30 UTC is already 08:30 on the next day in Tokyo but still 15:30 on the same day in Los
    // Angeles, so the key depends on the zone passed in.
    const QDateTime lateUtc(QDate(2025, 3, 4), QTime(23, 30), Qt::UTC);
    EXPECT_EQ(dayKey(lateUtc, QTimeZone::utc()), QStringLiteral("2025-03-04"));
    EXPECT_EQ(dayKey(lateUtc, QTimeZone("Asia/Tokyo")), QStringLiteral("2025-03-05"));
    EXPECT_EQ(dayKey(lateUtc, QTimeZone("America/Los_Angeles")), QStringLiteral("2025-03-04"));
}

TEST(Uuid, ParsesOnlyTheStrictForm)
{
    const auto upper = parseUuid(u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    const auto lower = parseUuid(u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    // Both optionals are read below, so a failed parse has to end the test here.
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(*upper, *lower);
    EXPECT_EQ(uuidLower(*upper), QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    EXPECT_EQ(uuidUpper(*lower), QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    // Each text departs from the accepted form in one way: braces, a trailing space, no hyphens, a
    // letter that is not hexadecimal, one digit too few, or nothing at all.
    for (const char *bad : {"{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f ",
                            "e621e1f8c36c495a93fc0c247a3e6e5f", "g621e1f8-c36c-495a-93fc-0c247a3e6e5f",
                            "e621e1f8-c36c-495a-93fc-0c247a3e6e5", ""}) {
        EXPECT_FALSE(parseUuid(QString::fromLatin1(bad)).has_value()) << bad;
    }
}

namespace {

// A small enumeration of the test's own, which lets the JSON helpers be checked without relying on
// the library's enumerations.
enum class Shade { light, dark };
QString rawValue(Shade s) { return s == Shade::light ? QStringLiteral("light") : QStringLiteral("dark"); }

// Has one member for each kind of value the JSON helpers are tested with: id, text, optional
// number, decimal, instant, enumeration and list. The defaulted comparison covers them all, so a
// single equality check confirms a whole round trip.
struct Sample {
    QUuid id;
    QString name;
    std::optional<int> count;
    Decimal price;
    QDateTime at;
    Shade shade = Shade::light;
    QList<QString> tags;

    bool operator==(const Sample &) const = default;

    Json toJson() const
    {
        Json j = Json::object();
        json::put(j, "id", id);
        json::put(j, "name", name);
        // With no value, put() adds no key at all, which the record test checks in the encoded
        // text.
        json::put(j, "count", count);
        json::put(j, "price", price);
        json::put(j, "at", at);
        json::put(j, "shade", shade);
        json::put(j, "tags", tags);
        return j;
    }
    static Sample fromJson(const Json &j)
    {
        // The values are listed in the order in which the members are declared, because aggregate
        // initialization goes by position; reordering the members means reordering these calls.
        return Sample{json::get<QUuid>(j, "id"),         json::get<QString>(j, "name"),
                      json::getOptional<int>(j, "count"), json::get<Decimal>(j, "price"),
                      json::get<QDateTime>(j, "at"),      json::get<Shade>(j, "shade"),
                      json::get<QList<QString>>(j, "tags")};
    }
};

} // namespace

// Lists the cases of Shade for the library's enumeration helpers. It stands outside the unnamed
// namespace because a template of obrel can only be specialized from a scope that encloses it.
template <>
struct obrel::EnumCases<Shade> {
    static constexpr Shade values[] = {Shade::light, Shade::dark};
};

TEST(Json, RecordConventions)
{
    const Sample sample{*parseUuid(u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"),
                        QStringLiteral("Ünïcode \"quoted\""),
                        std::nullopt,
                        dec("4.99"),
                        QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 123), Qt::UTC),
                        Shade::dark,
                        {QStringLiteral("a"), QStringLiteral("b")}};
    const QByteArray encoded = json::encode(sample);
    // Absent optionals are left out; ids upper case; instants as reference seconds.
    EXPECT_FALSE(encoded.contains("count"));
    EXPECT_TRUE(encoded.contains("\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\""));
    // From the start of 2001 to 4 March 2025 are 8828 days, or 762739200 seconds; 05:06:07 adds
    // 18367, giving 762757567, with the milliseconds after the point.
    EXPECT_TRUE(encoded.contains("\"at\":762757567.123"));
    EXPECT_TRUE(encoded.contains("\"price\":4.99"));
    EXPECT_EQ(json::decode<Sample>(encoded), sample);

    // Parses the encoded text anew for each call, so the changes do not affect one another.
    const auto mutate = [&](auto change) {
        Json j = json::parse(encoded);
        change(j);
        return json::dump(j);
    };
    // Unknown keys are ignored; a present optional of the wrong type fails.
    EXPECT_EQ(json::decode<Sample>(mutate([](Json &j) { j["extra"] = 1; })), sample);
    // The sample has no count, so the two count rows add the key: a present optional must still
    // have the right type, and 2.5 is not cut to 2. The last two rows are JSON of the wrong shape
    // and text that is not JSON at all.
    const QByteArray failures[] = {
        mutate([](Json &j) { j.erase("name"); }),
        mutate([](Json &j) { j["name"] = nullptr; }),
        mutate([](Json &j) { j["name"] = 5; }),
        mutate([](Json &j) { j["shade"] = "Dark"; }),
        mutate([](Json &j) { j["id"] = "not-a-uuid"; }),
        mutate([](Json &j) { j["count"] = "3"; }),
        mutate([](Json &j) { j["count"] = 2.5; }),
        mutate([](Json &j) { j["price"] = "4.99"; }),
        mutate([](Json &j) { j["tags"] = Json::array({1}); }),
        QByteArray("[]"),
        QByteArray("{not json"),
    };
    for (const QByteArray &text : failures) {
        EXPECT_THROW(json::decode<Sample>(text), JsonDecodeError) << text.constData();
    }
    // Null in an optional reads as absent, which is just what the sample holds.
    EXPECT_EQ(json::decode<Sample>(mutate([](Json &j) { j["count"] = nullptr; })), sample);
    EXPECT_EQ(json::decode<Sample>(mutate([](Json &j) { j["count"] = 3; })).count, 3);
}

TEST(Json, DecimalsKeepTheirExactDigits)
{
    const Sample base{*parseUuid(u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), QStringLiteral("a/b"), 3, dec("0"),
                      QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 123), Qt::UTC), Shade::light, {}};
    // Includes values that a double cannot hold exactly, such as a 30-digit integer, and a small
    // one that could tempt a writer into exponent form.
    for (const char *digits : {"4.99", "0.5", "12", "-3.25", "0.0000001", "0.12345678901234567890123",
                               "123456789012345678901234567890", "100000000000000000000", "1.10000000000000000001"}) {
        Sample sample = base;
        sample.price = dec(digits);
        const QByteArray encoded = json::encode(sample);
        // The comma belongs to the search: without it 0.5 would also be found at the start of a
        // longer number such as 0.50.
        EXPECT_TRUE(encoded.contains(QByteArray("\"price\":") + digits + ',')) << encoded.constData();
        EXPECT_EQ(json::decode<Sample>(encoded).price.toString(), QString::fromLatin1(digits)) << digits;
    }
    // Digits beyond a double's reach are read as written, exponents included.
    const QByteArray text = json::encode(base).replace("\"price\":0", "\"price\":0.30000000000000000000001");
    EXPECT_EQ(json::decode<Sample>(text).price, dec("0.30000000000000000000001"));
    const QByteArray exponent = json::encode(base).replace("\"price\":0", "\"price\":25E-1");
    EXPECT_EQ(json::decode<Sample>(exponent).price, dec("2.5"));
    // Other numbers read as before from the same exact text.
    const QByteArray fractions = json::encode(base).replace("\"count\":3", "\"count\":3.0");
    EXPECT_EQ(json::decode<Sample>(fractions).count, 3);
    EXPECT_EQ(json::decode<Sample>(json::encode(base)), base);
    // The slash is written plainly, without the optional backslash escape.
    EXPECT_TRUE(json::encode(base).contains("\"name\":\"a/b\""));
}

TEST(Json, DatesOutOfRangeFailDecoding)
{
    const Sample base{*parseUuid(u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), QStringLiteral("n"), std::nullopt,
                      dec("1"), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC), Shade::light, {}};
    const QByteArray encoded = json::encode(base);
    // The base instant is the reference moment itself, hence 0.0. The replacements below search
    // for this text, so the test ends if it is not there.
    ASSERT_TRUE(encoded.contains("\"at\":0.0,"));
    // 1e400 exceeds even the range of a double. The last value fits 64 bits as seconds but not
    // once turned into milliseconds. Each must be reported as a decoding error instead of wrapping
    // to some other date.
    for (const char *at : {"1e300", "-1e300", "1e400", "9223372036854775807"}) {
        QByteArray text = encoded;
        text.replace("\"at\":0.0", QByteArray("\"at\":") + at);
        EXPECT_THROW(json::decode<Sample>(text), JsonDecodeError) << at;
    }
    QByteArray late = encoded;
    // A date far ahead but in range still works: 4102358400 seconds are 47481 days, which lead
    // from 2001 to the start of 2131, and the .5 becomes 500 ms.
    late.replace("\"at\":0.0", "\"at\":4102358400.5");
    EXPECT_EQ(json::decode<Sample>(late).at, QDateTime(QDate(2131, 1, 1), QTime(0, 0, 0, 500), Qt::UTC));
}

TEST(Json, TextsKeepEveryCharacterAndIntegersTheirRange)
{
    // A leading U+FEFF is a character of the text, not a byte-order mark.
    Sample sample{*parseUuid(u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), QStringLiteral("\uFEFF"), std::nullopt,
                  dec("1"), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC), Shade::light,
                  {QStringLiteral("\uFEFFtag"), QStringLiteral("a\uFEFF")}};
    // Covers the character alone, at the front and at the end of a text; a decoder that skips a
    // byte-order mark would lose the leading ones.
    EXPECT_EQ(json::decode<Sample>(json::encode(sample)), sample);
    EXPECT_EQ(json::get<QString>(json::parse(R"({"s": "\ufeffx"})"), "s"), QStringLiteral("\uFEFFx"));

    struct Case {
        const char *text;
        std::optional<qint64> value;
    };
    // Both limits of the signed 64-bit range are accepted and the next integer beyond each is
    // refused. 9223372036854775808 would still fit an unsigned 64-bit number, so a plain cast
    // would turn it negative instead of failing.
    const Case cases[] = {
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775809", std::nullopt},
        {"-1e19", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"-4.0", -4},
    };
    for (const auto &c : cases) {
        const Json j = json::parse(QByteArray("{\"n\": ") + c.text + "}");
        if (c.value) {
            EXPECT_EQ(json::get<qint64>(j, "n"), *c.value) << c.text;
        } else {
            EXPECT_THROW(json::get<qint64>(j, "n"), JsonDecodeError) << c.text;
        }
    }
}

// JSON has no notation for infinity or NaN, so put() throws as the value is added and the fault
// surfaces before any text is written.
TEST(Json, NonFiniteNumbersFailEncoding)
{
    Json j = Json::object();
    EXPECT_THROW(json::put(j, "x", std::numeric_limits<double>::infinity()), JsonEncodeError);
    EXPECT_THROW(json::put(j, "x", std::nan("")), JsonEncodeError);
}
