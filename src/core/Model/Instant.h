#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTimeZone>

#include <optional>

namespace obrel {

// Stored instants: ISO 8601 in UTC with exactly three fraction digits and "Z",
// for example 2025-03-04T05:06:07.123Z.
QString formatInstant(const QDateTime &instant);
// The same text into `text` (24 characters, no terminator added), for years 1 to
// 9999; false for any other instant, whose text only formatInstant gives.
bool formatInstantInto(const QDateTime &instant, char *text);

// Internet date-time with a required fraction ("2025-03-04T05:06:07.5Z" or
// "...07.123+01:00"), converted to UTC with millisecond precision. Text
// without a fraction, or in any other form, gives no value.
std::optional<QDateTime> parseInstant(QStringView text);
// Internet date-time without a fraction ("2025-03-04T05:06:07Z" or
// "...07+01:00"), converted to UTC. Hour 24 and other out-of-range fields
// give no value.
std::optional<QDateTime> parseWholeSecondInstant(QStringView text);

// 0001-01-01T00:00:00Z: what a required stored instant reads as when its text
// does not parse.
QDateTime distantPast();

// The instant as a UTC QDateTime truncated to whole milliseconds.
QDateTime utcMilliseconds(const QDateTime &instant);

// Seconds since 2001-01-01T00:00:00Z, the form of instants inside record JSON.
double referenceSeconds(const QDateTime &instant);
QDateTime fromReferenceSeconds(double seconds);

// "yyyy-MM-dd" of the instant in the given time zone (the user's by default),
// Gregorian, ASCII digits.
QString dayKey(const QDateTime &instant, const QTimeZone &zone = QTimeZone::systemTimeZone());

} // namespace obrel
