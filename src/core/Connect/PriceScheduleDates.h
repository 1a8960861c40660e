#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace obrel {

// "yyyy-MM-dd" of a Gregorian date, ASCII digits, the year to at least four
// digits; day texts compare character by character in date order.
QString dayText(const QDate &date);

// The UTC day two days after the instant's UTC day: the earliest start day
// App Store Connect accepts for a subscription price change.
QString earliestEffectiveDate(const QDateTime &instant);

// The instant's calendar day in Pacific time (standard or daylight).
QString pacificDateString(const QDateTime &instant);

// The day of earliestEffectiveDate at local midnight in `zone`, for the
// publishing view's date picker. The day is the Gregorian one whatever
// calendar the user reads dates in.
QDateTime earliestEffectiveDay(const QDateTime &instant, const QTimeZone &zone = QTimeZone::systemTimeZone());

} // namespace obrel
