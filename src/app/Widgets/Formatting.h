#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace obrel {

// Numbers and dates as shown to the user, in the current locale (QLocale()),
// formatted by ICU. The C/POSIX locale has no rules of its own; it gets
// English ones ("1 second ago", not "1 seconds ago").

// The placeholder of a missing value: "—" (em dash).
inline const QString missingValueText = QStringLiteral("\u2014");

// Compact-name notation with 0 to 1 fraction digits: 1234 reads "1.2K" in
// English, 2500000 "2.5M", 999 "999".
QString compactNumberText(double value);
// The same with up to `maximumFractionDigits` (axis marks: 0.25 reads "0.25").
QString compactNumberText(double value, int maximumFractionDigits);
// A rating with exactly one fraction digit: 4.66 reads "4.7", 4 reads "4.0".
QString ratingText(double value);
// A plain whole number, without grouping: 12345 reads "12345".
QString wholeNumberText(qint64 value);
// A whole number with the locale's grouping: 12345 reads "12,345".
QString groupedNumberText(qint64 value);
// A ranking position: "#" followed by the number.
QString positionText(qint64 position);
// A decimal number with grouping and the given fraction digits.
QString decimalText(double value, int minimumFractionDigits, int maximumFractionDigits);
// A fraction as a percentage: 0.125 with 1 digit reads "12.5%".
QString percentText(double fraction, int maximumFractionDigits = 0);

// A number typed by the user, read whole in the user's locale ("5,55" in
// French or German) or else in the program's own English form ("1,234.50"),
// grouping only where the locale puts it: its exact plain decimal text
// ("5.55", "1234.5"); none when neither reads all of it.
std::optional<QString> typedDecimalText(const QString &text);
// How a currency is written beside an amount: its code ("EUR") and its
// symbols in the user's locale and in English ("€").
QStringList currencyForms(const QString &currencyCode);

// Relative dates: the named style says "now", "yesterday", "last week" where
// the language has a word for it; the numeric style always counts ("1 day ago").
enum class RelativeStyle { named, numeric };

// Relative date with full unit words, measured from `now`: "now",
// "2 minutes ago", "yesterday", "in 3 days", "last week" (named).
QString relativeDateText(const QDateTime &date, const QDateTime &now = QDateTime::currentDateTimeUtc(),
                         RelativeStyle style = RelativeStyle::named);

enum class DateStyle { none, numeric, abbreviated, longStyle, complete };
enum class TimeStyle { none, shortened, standard };

// A date and/or time in the local time zone: numeric "12/12/2026",
// abbreviated "Dec 12, 2026", long "December 12, 2026", complete
// "Saturday, December 12, 2026"; time shortened "1:05 PM", standard
// "1:05:09 PM".
QString dateText(const QDateTime &date, DateStyle dateStyle, TimeStyle timeStyle = TimeStyle::none);
// The day and the abbreviated month in the local time zone: "Dec 12".
QString dayMonthText(const QDateTime &date);

// An optional value or the placeholder.
template <class T, class Format>
QString textOrPlaceholder(const std::optional<T> &value, Format format)
{
    return value ? format(*value) : missingValueText;
}

} // namespace obrel
