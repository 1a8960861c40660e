/*
 * Converts instants between UTC date-times, ISO text, seconds since 2001 and day keys. Both public
 * parsers run the same strict left-to-right scanner and differ only in whether a fraction must
 * follow the seconds. Formatting goes through a hand-written writer first and falls back to Qt for
 * instants the writer declines.
 */
#include "Instant.h"

#include <QDate>
#include <QTime>

#include <cmath>

namespace obrel {

namespace {

const QDateTime &referenceDate()
{
    // Built on first use, so it does not depend on the initialization order of other statics.
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return reference;
}

// Moves pos only on success, but may already have changed value when it fails.
bool readDigits(QStringView text, qsizetype &pos, int count, int &value)
{
    if (pos + count > text.size()) {
        return false;
    }
    value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = text[pos + i];
        if (c < u'0' || c > u'9') {
            return false;
        }
        value = value * 10 + (c.unicode() - u'0');
    }
    pos += count;
    return true;
}

// Consumes the character only when it matches, so a caller can try another form at the same
// position.
bool expect(QStringView text, qsizetype &pos, char16_t c)
{
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

enum class Fraction { required, absent };

std::optional<QDateTime> parseInternetDateTime(QStringView text, Fraction fraction)
{
    qsizetype pos = 0;
    int year, month, day, hour, minute, second;
    // The short-circuit order is the grammar itself: each call starts where the previous one left
    // pos.
    if (!readDigits(text, pos, 4, year) || !expect(text, pos, u'-') || !readDigits(text, pos, 2, month)
        || !expect(text, pos, u'-') || !readDigits(text, pos, 2, day) || !expect(text, pos, u'T')
        || !readDigits(text, pos, 2, hour) || !expect(text, pos, u':') || !readDigits(text, pos, 2, minute)
        || !expect(text, pos, u':') || !readDigits(text, pos, 2, second)) {
        return std::nullopt;
    }
    int millis = 0;
    if (fraction == Fraction::required) {
        if (!expect(text, pos, u'.')) {
            return std::nullopt;
        }
        int fractionDigits = 0;
        while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
            // Digits after the third are read but dropped, so ".1239" gives 123. Shorter fractions
            // are filled up below: ".5" goes from 5 to 500.
            if (fractionDigits < 3) {
                millis = millis * 10 + (text[pos].unicode() - u'0');
            }
            ++fractionDigits;
            ++pos;
        }
        if (fractionDigits == 0) {
            return std::nullopt;
        }
        for (int i = fractionDigits; i < 3; ++i) {
            millis *= 10;
        }
    }
    int offsetSeconds = 0;
    if (expect(text, pos, u'Z')) {
        // UTC
    } else if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
        const int sign = text[pos] == u'-' ? -1 : 1;
        ++pos;
        int offsetHours, offsetMinutes;
        if (!readDigits(text, pos, 2, offsetHours) || !expect(text, pos, u':')
            || !readDigits(text, pos, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    } else {
        return std::nullopt;
    }
    // Refuses trailing text. It is also what rejects a remainder after an otherwise complete
    // instant.
    if (pos != text.size()) {
        return std::nullopt;
    }
    // QTime refuses hour 24, which an internet date-time does not allow.
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, millis);
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    // A zone ahead of UTC has the later clock, so its offset is subtracted: 05:06:07+01:00 is
    // 04:06:07Z.
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

} // namespace

bool formatInstantInto(const QDateTime &instant, char *text)
{
    // Every stored row carries instants: written by hand from the count of
    // milliseconds, Gregorian, as Qt writes them but without its format
    // parser and calendar lookups.
    if (!instant.isValid()) {
        return false;
    }
    const qint64 msecs = instant.toMSecsSinceEpoch();
    const qint64 msecsPerDay = 86'400'000;
    qint64 days = msecs / msecsPerDay;
    qint64 ofDay = msecs % msecsPerDay;
    // Division truncates toward zero, so instants before 1970 need a borrow: -1 ms becomes day -1
    // at 86,399,999 ms, which is 23:59:59.999 on 1969-12-31.
    if (ofDay < 0) {
        ofDay += msecsPerDay;
        --days;
    }
    // Days since 1970-01-01 to a civil date, in eras of 400 years from 0000-03-01.
    days += 719'468;
    const qint64 era = (days >= 0 ? days : days - 146'096) / 146'097;
    const qint64 dayOfEra = days - era * 146'097;
    // The corrections take out the leap days before dividing by 365. 1970-01-01 is day 135,080 of
    // era 4, giving year 369 of the era and day 306 of a year that starts in March.
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1'460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Five months from March hold 153 days. Day 306 gives shifted month 10, which is January, and
    // so the year goes up by one: 369 + 1600 + 1 = 1970.
    const qint64 shiftedMonth = (5 * dayOfYear + 2) / 153;
    const qint64 day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const qint64 month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    // The layout has four columns for the year. Nothing has been written to text yet when this
    // returns false.
    if (year < 1 || year > 9999) {
        return false;
    }
    // Fills from the right, which pads short values with zeros.
    const auto put = [text](int at, qint64 value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            text[at + i] = char('0' + value % 10);
            value /= 10;
        }
    };
    put(0, year, 4);
    text[4] = '-';
    put(5, month, 2);
    text[7] = '-';
    put(8, day, 2);
    text[10] = 'T';
    put(11, ofDay / 3'600'000, 2);
    text[13] = ':';
    put(14, ofDay / 60'000 % 60, 2);
    text[16] = ':';
    put(17, ofDay / 1'000 % 60, 2);
    text[19] = '.';
    put(20, ofDay % 1'000, 3);
    text[23] = 'Z';
    return true;
}

QString formatInstant(const QDateTime &instant)
{
    char text[24];
    if (formatInstantInto(instant, text)) {
        return QString::fromLatin1(text, 24);
    }
    return instant.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
}

std::optional<QDateTime> parseInstant(QStringView text)
{
    return parseInternetDateTime(text, Fraction::required);
}

std::optional<QDateTime> parseWholeSecondInstant(QStringView text)
{
    return parseInternetDateTime(text, Fraction::absent);
}

QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

QDateTime utcMilliseconds(const QDateTime &instant)
{
    return QDateTime::fromMSecsSinceEpoch(instant.toMSecsSinceEpoch(), Qt::UTC);
}

double referenceSeconds(const QDateTime &instant)
{
    // Subtracts as integers first, so the only rounding is in the final conversion to seconds.
    return double(instant.toMSecsSinceEpoch() - referenceDate().toMSecsSinceEpoch()) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds)
{
    // Rounds because a product may land just below a whole millisecond, which the cast would cut
    // off. The result must fit 64 bits; JsonCoder<QDateTime> refuses seconds beyond 9e15 before
    // calling this.
    const double millis = std::round(seconds * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(referenceDate().toMSecsSinceEpoch() + qint64(millis), Qt::UTC);
}

QString dayKey(const QDateTime &instant, const QTimeZone &zone)
{
    // QDate is proleptic Gregorian whatever the user's calendar; format by hand
    // so no locale digits or calendar can leak in.
    const QDate date = instant.toTimeZone(zone).date();
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

} // namespace obrel
