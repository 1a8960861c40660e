/*
 * Checks the date helpers for price changes: the earliest day a change can take effect, as text
 * and as a local midnight, and the current day in Pacific time. The rule underneath is that the
 * day is counted in UTC, two days on from the given instant, and only the presentation depends on
 * a zone.
 */
#include "Connect/PriceScheduleDates.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace obrel;

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC); }

} // namespace

TEST(PriceScheduleDates, EarliestEffectiveDateIsTheSecondUtcDayAfter)
{
    // The time of day does not matter: 00:00 and 23:59 on 31 December both give 2 January. Years
    // are padded to four digits. In the last row 20:00 at UTC-8 is already 04:00 on 11 March in
    // UTC, hence the 13th.
    const std::pair<QDateTime, const char *> cases[] = {
        {utc(2025, 12, 31, 23, 59), "2026-01-02"},
        {utc(2025, 12, 31, 0, 0), "2026-01-02"},
        {utc(2024, 2, 27, 12, 0), "2024-02-29"},
        {utc(2025, 2, 27, 12, 0), "2025-03-01"},
        {utc(999, 5, 1, 12, 0), "0999-05-03"},
        // An instant given in another zone counts by its UTC day.
        {QDateTime(QDate(2025, 3, 10), QTime(20, 0), QTimeZone(-8 * 3600)), "2025-03-13"},
    };
    for (const auto &[instant, expected] : cases) {
        EXPECT_EQ(earliestEffectiveDate(instant), QString::fromLatin1(expected)) << instant.toString(Qt::ISODate).toStdString();
    }
}

TEST(PriceScheduleDates, PacificDayFollowsDaylightSavingTime)
{
    // 07:30 UTC is 23:30 the day before in winter (UTC-8) but 00:30 the same day in summer
    // (UTC-7). An hour earlier, both fall on the day before.
    EXPECT_EQ(pacificDateString(utc(2025, 1, 15, 7, 30)), QStringLiteral("2025-01-14"));
    EXPECT_EQ(pacificDateString(utc(2025, 7, 15, 7, 30)), QStringLiteral("2025-07-15"));
    EXPECT_EQ(pacificDateString(utc(2025, 1, 15, 6, 30)), QStringLiteral("2025-01-14"));
    EXPECT_EQ(pacificDateString(utc(2025, 7, 15, 6, 30)), QStringLiteral("2025-07-14"));
}

TEST(PriceScheduleDates, EarliestEffectiveDayIsLocalMidnightOfThatDay)
{
    const QTimeZone west(-8 * 3600);
    const QDateTime evening(QDate(2025, 3, 10), QTime(20, 0), west);
    EXPECT_EQ(earliestEffectiveDay(evening, west), QDateTime(QDate(2025, 3, 13), QTime(0, 0), west));
    const QDateTime morning(QDate(2025, 3, 10), QTime(10, 0), west);
    EXPECT_EQ(earliestEffectiveDay(morning, west), QDateTime(QDate(2025, 3, 12), QTime(0, 0), west));
    // 02:00 at UTC+9 is 17:00 on 9 March in UTC, so the result is the 11th, only one local day
    // ahead.
    const QTimeZone east(9 * 3600);
    const QDateTime early(QDate(2025, 3, 10), QTime(2, 0), east);
    EXPECT_EQ(earliestEffectiveDay(early, east), QDateTime(QDate(2025, 3, 11), QTime(0, 0), east));
}

// Day texts and the picker day are Gregorian with ASCII digits whatever the
// user's locale and calendar (Buddhist, Islamic, Persian users included).
TEST(PriceScheduleDates, DaysAreGregorianWhateverTheUsersCalendar)
{
    // The default locale is shared by the whole process, so it must be put back or later tests
    // would run under the last one set.
    const QLocale saved;
    for (const char *name : {"th_TH", "ar_SA", "fa_IR", "ja_JP"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        EXPECT_EQ(earliestEffectiveDate(utc(2025, 3, 10, 12, 0)), QStringLiteral("2025-03-12")) << name;
        EXPECT_EQ(pacificDateString(utc(2025, 3, 10, 12, 0)), QStringLiteral("2025-03-10")) << name;
        EXPECT_EQ(earliestEffectiveDay(utc(2025, 3, 10, 12, 0), QTimeZone::utc()).date(), QDate(2025, 3, 12)) << name;
        EXPECT_EQ(dayText(QDate(2025, 3, 12)), QStringLiteral("2025-03-12")) << name;
    }
    QLocale::setDefault(saved);
    // The picker day names the same day as the text, in the user's zone.
    const QTimeZone tehran("Asia/Tehran");
    // 21:00 UTC is already 00:30 on the 21st in Tehran. Counting from the local day would give the
    // 23rd; the UTC day gives the 22nd.
    const QDateTime day = earliestEffectiveDay(utc(2025, 3, 20, 21, 0), tehran);
    EXPECT_EQ(dayText(day.toTimeZone(tehran).date()), earliestEffectiveDate(utc(2025, 3, 20, 21, 0)));
    EXPECT_EQ(day.toTimeZone(tehran).time(), QTime(0, 0));
}
