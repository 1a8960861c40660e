/*
 * Pins the exact strings the formatting functions give for numbers, dates and relative dates.
 * Tables of input and expected text run through one function each, and a relative date takes its
 * "now" as an argument, so no result hangs on the clock. The functions read the process-wide
 * default locale, which LocaleGuard swaps for the length of a scope. The tests without a guard
 * expect US English forms.
 */
#include "Widgets/Formatting.h"

#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace obrel;

namespace {

// Restores the process locale after a test that changes it.
struct LocaleGuard {
    // Holds the default locale in force before the swap: QLocale's default constructor copies it,
    // and members are initialised before the constructor body runs.
    QLocale saved;
    explicit LocaleGuard(const QLocale &locale) { QLocale::setDefault(locale); }
    ~LocaleGuard() { QLocale::setDefault(saved); }
};

// The trailing Z in the text makes the result a UTC time, so the instants compared do not shift
// with the machine's time zone.
QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

} // namespace

TEST(FormattingTest, CompactNumbersKeepAtMostOneFractionDigit)
{
    // Rounding can carry into the next unit: 999999 would be 1000K at one digit and has to read
    // 1M. 1250 is 1.25K, a tie that goes down to 1.2K.
    const std::pair<double, const char *> cases[] = {
        {0, "0"},        {999, "999"},     {1000, "1K"},      {1234, "1.2K"},    {1250, "1.2K"},
        {15600, "15.6K"}, {999999, "1M"},  {2500000, "2.5M"}, {-1234, "-1.2K"},  {12.34, "12.3"},
    };
    for (const auto &[value, expected] : cases) {
        EXPECT_EQ(compactNumberText(value), QString::fromUtf8(expected)) << value;
    }
}

TEST(FormattingTest, NumbersFollowTheCurrentLocale)
{
    {
        // The inner scope ends the German locale before the English expectations below are read.
        LocaleGuard german(QLocale(QLocale::German, QLocale::Germany));
        EXPECT_EQ(ratingText(4.66), "4,7");
        EXPECT_EQ(compactNumberText(2500000), QString::fromUtf8("2,5\u00A0Mio."));
    }
    EXPECT_EQ(ratingText(4.66), "4.7");
    // A rating keeps its one fraction digit even when it is whole, and 4.95 carries over to 5.0.
    EXPECT_EQ(ratingText(4), "4.0");
    EXPECT_EQ(ratingText(4.95), "5.0");
    // A whole number takes no group separator, while decimalText below does group its thousands.
    EXPECT_EQ(wholeNumberText(12345), "12345");
    EXPECT_EQ(positionText(7), "#7");
    EXPECT_EQ(decimalText(1234.5, 2, 2), "1,234.50");
    EXPECT_EQ(percentText(0.125, 1), "12.5%");
    EXPECT_EQ(missingValueText, QString::fromUtf8("\u2014"));
}

TEST(FormattingTest, RelativeDatesUseNamedFormsAndFullUnits)
{
    const QDateTime now = utc("2026-12-12T12:00:00.000Z");
    // Units are counted in full and the rest is dropped: 30 November is 12 days back, one full
    // week and so "last week"; June 2024 is two and a half years back and reads 2 years, not 3.
    const std::pair<const char *, const char *> cases[] = {
        {"2026-12-12T12:00:00.000Z", "now"},
        {"2026-12-12T11:59:30.000Z", "30 seconds ago"},
        {"2026-12-12T11:58:00.000Z", "2 minutes ago"},
        {"2026-12-12T09:00:00.000Z", "3 hours ago"},
        {"2026-12-11T10:00:00.000Z", "yesterday"},
        {"2026-12-15T12:00:00.000Z", "in 3 days"},
        {"2026-11-30T12:00:00.000Z", "last week"},
        {"2026-10-01T12:00:00.000Z", "2 months ago"},
        {"2024-06-01T12:00:00.000Z", "2 years ago"},
    };
    for (const auto &[date, expected] : cases) {
        EXPECT_EQ(relativeDateText(utc(date), now), QString::fromUtf8(expected)) << date;
    }
}

TEST(FormattingTest, RelativeDatesCountInTheNumericStyle)
{
    const QDateTime now = utc("2026-12-12T12:00:00.000Z");
    // The second and fourth rows are the instants that read "yesterday" and "last week" in the
    // default style.
    const std::pair<const char *, const char *> cases[] = {
        {"2026-12-12T11:59:59.000Z", "1 second ago"},
        {"2026-12-11T10:00:00.000Z", "1 day ago"},
        {"2026-12-13T12:00:00.000Z", "in 1 day"},
        {"2026-11-30T12:00:00.000Z", "1 week ago"},
    };
    for (const auto &[date, expected] : cases) {
        EXPECT_EQ(relativeDateText(utc(date), now, RelativeStyle::numeric), QString::fromUtf8(expected)) << date;
    }
}

TEST(FormattingTest, TheCLocaleReadsAsEnglish)
{
    // The C/POSIX locale of a minimal system has no rules of its own.
    LocaleGuard c(QLocale::c());
    const QDateTime now = utc("2026-12-12T12:00:00.000Z");
    EXPECT_EQ(relativeDateText(utc("2026-12-12T11:59:59.000Z"), now), "1 second ago");
    EXPECT_EQ(relativeDateText(utc("2026-12-12T11:00:00.000Z"), now), "1 hour ago");
    EXPECT_EQ(relativeDateText(utc("2026-12-11T10:00:00.000Z"), now), "yesterday");
    EXPECT_EQ(relativeDateText(utc("2026-12-11T10:00:00.000Z"), now, RelativeStyle::numeric), "1 day ago");
    EXPECT_EQ(compactNumberText(1234), "1.2K");
    EXPECT_EQ(ratingText(4.66), "4.7");
    EXPECT_EQ(decimalText(1234.5, 2, 2), "1,234.50");
    EXPECT_EQ(dateText(utc("2026-12-12T23:30:05.000Z"), DateStyle::abbreviated), "Dec 12, 2026");
}

TEST(FormattingTest, DatesInTheLocalTimeZone)
{
    // Half an hour before midnight, so a zone one hour east of UTC would already print 13
    // December.
    const QDateTime instant = utc("2026-12-12T23:30:05.000Z");
    // TZ is UTC for the suite; the time zone matters only for the date line.
    EXPECT_EQ(dateText(instant, DateStyle::numeric), "12/12/2026");
    EXPECT_EQ(dateText(instant, DateStyle::abbreviated), "Dec 12, 2026");
    EXPECT_EQ(dateText(instant, DateStyle::longStyle), "December 12, 2026");
    // The short time drops the seconds and sets a narrow no-break space before PM.
    EXPECT_EQ(dateText(instant, DateStyle::none, TimeStyle::shortened), QString::fromUtf8("11:30\u202FPM"));
}
