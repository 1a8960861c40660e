/*
 * Turns numbers and dates into text by building an ICU formatter for the current locale on each
 * call, running it and copying its UTF-16 result into a QString. No formatter is cached, so a
 * changed default QLocale takes effect with the next call. When ICU reports an error, number texts
 * fall back to QString::number and date texts come back empty. The date functions only choose a
 * skeleton of fields and leave their order and punctuation to the locale, while typedDecimalText
 * goes the other way, from typed text to a number.
 */
#include "Formatting.h"

#include <QLocale>
#include <QTimeZone>

#include <unicode/datefmt.h>
#include <unicode/decimfmt.h>
#include <unicode/fmtable.h>
#include <unicode/parsepos.h>
#include <unicode/ucurr.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace obrel {

namespace {

namespace number = icu::number;

icu::Locale currentLocale()
{
    const QLocale locale;
    // "C" is no ICU locale: it would fall back to root, whose plural rules
    // know no "one" ("1 seconds ago").
    if (locale.language() == QLocale::C) {
        return icu::Locale::getEnglish();
    }
    // QLocale's name ("en_US") is an ICU locale id as it stands.
    return icu::Locale(locale.name().toStdString().c_str());
}

// Both classes hold UTF-16, so the cast needs no conversion. The length is passed because ICU's
// buffer need not end in a null character; the QString gets its own copy.
QString toQString(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

icu::UnicodeString toUnicode(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), static_cast<int32_t>(text.size()));
}

QString format(const number::LocalizedNumberFormatter &formatter, double value)
{
    UErrorCode status = U_ZERO_ERROR;
    // One status runs through both calls: ICU functions do nothing once it holds a failure, so a
    // single check afterwards covers formatting and conversion.
    const icu::UnicodeString text = formatter.formatDouble(value, status).toString(status);
    if (U_FAILURE(status)) {
        return QString::number(value);
    }
    return toQString(text);
}

// A date formatted by the locale's best pattern for an ICU skeleton, in the
// local time zone; empty for an empty skeleton.
QString skeletonDateText(const QDateTime &date, const QString &skeleton)
{
    if (skeleton.isEmpty()) {
        return {};
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = currentLocale();
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) {
        return {};
    }
    // The skeleton names fields, not their order: "yMMMd" becomes "MMM d, y" in US English. A
    // failure here stays in the status and is caught after the formatter is built.
    const icu::UnicodeString pattern = generator->getBestPattern(toUnicode(skeleton), status);
    icu::SimpleDateFormat formatter(pattern, locale, status);
    if (U_FAILURE(status)) {
        return {};
    }
    const QByteArray zoneId = QTimeZone::systemTimeZoneId();
    // The formatter takes ownership of the zone. Without it, ICU's own default zone would apply,
    // which need not be the one Qt reports.
    formatter.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId.toStdString())));
    icu::UnicodeString text;
    formatter.format(static_cast<UDate>(date.toMSecsSinceEpoch()), text);
    return toQString(text);
}

} // namespace

QString compactNumberText(double value)
{
    if (!std::isfinite(value)) {
        return QString::number(value);
    }
    return compactNumberText(value, 1);
}

QString compactNumberText(double value, int maximumFractionDigits)
{
    if (!std::isfinite(value)) {
        return QString::number(value);
    }
    const auto formatter = number::NumberFormatter::with()
                               .notation(number::Notation::compactShort())
                               .precision(number::Precision::minMaxFraction(0, maximumFractionDigits))
                               .roundingMode(UNUM_ROUND_HALFEVEN)
                               .locale(currentLocale());
    // Ties go to the even digit: with one fraction digit, 1250 is 1.25 thousand and reads "1.2K",
    // while 1350 reads "1.4K".
    return format(formatter, value);
}

QString ratingText(double value)
{
    const auto formatter = number::NumberFormatter::with()
                               .precision(number::Precision::fixedFraction(1))
                               .locale(currentLocale());
    return format(formatter, value);
}

QString wholeNumberText(qint64 value)
{
    // The value goes through formatInt rather than the double helper, since a double cannot hold
    // every whole number beyond 2^53.
    const auto formatter = number::NumberFormatter::with()
                               .grouping(UNUM_GROUPING_OFF)
                               .precision(number::Precision::integer())
                               .locale(currentLocale());
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = formatter.formatInt(value, status).toString(status);
    return U_FAILURE(status) ? QString::number(value) : toQString(text);
}

QString groupedNumberText(qint64 value)
{
    // Grouping is left at ICU's automatic setting, which follows the locale's minimum: Spanish
    // writes 1234 without a separator but 12.345 with one.
    const auto formatter = number::NumberFormatter::with()
                               .precision(number::Precision::integer())
                               .locale(currentLocale());
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = formatter.formatInt(value, status).toString(status);
    return U_FAILURE(status) ? QString::number(value) : toQString(text);
}

QString positionText(qint64 position)
{
    return QStringLiteral("#") + wholeNumberText(position);
}

QString decimalText(double value, int minimumFractionDigits, int maximumFractionDigits)
{
    // Ties round away from zero here, unlike in the compact form: 0.125 with at most two digits
    // reads "0.13", not "0.12". A minimum above the maximum is an ICU error and ends in the plain
    // fallback.
    const auto formatter = number::NumberFormatter::with()
                               .precision(number::Precision::minMaxFraction(minimumFractionDigits, maximumFractionDigits))
                               .roundingMode(UNUM_ROUND_HALFUP)
                               .locale(currentLocale());
    return format(formatter, value);
}

QString percentText(double fraction, int maximumFractionDigits)
{
    // The percent unit only adds the sign and does not multiply, so the scale moves the point two
    // places: 0.125 becomes 12.5 before rounding.
    const auto formatter = number::NumberFormatter::with()
                               .unit(icu::NoUnit::percent())
                               .scale(number::Scale::powerOfTen(2))
                               .precision(number::Precision::minMaxFraction(0, maximumFractionDigits))
                               .locale(currentLocale());
    return format(formatter, fraction);
}

std::optional<QString> typedDecimalText(const QString &text)
{
    const icu::UnicodeString typed = toUnicode(text);
    // The user's locale comes first and wins where both could read the text: in German "1,234" is
    // 1.234, not 1234. "1,234.50" stops the German reader at the point, so the US one gets it and
    // gives 1234.5.
    for (const icu::Locale &locale : {currentLocale(), icu::Locale::getUS()}) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::NumberFormat> reader(icu::NumberFormat::createInstance(locale, status));
        if (U_FAILURE(status) || !reader) {
            continue;
        }
        // Strict: grouping only where the locale groups, so "5.55" is no
        // German 555 and "4.4.9" no number at all.
        reader->setLenient(false);
        // No "1e3" for a thousand: nobody writes a price so.
        if (auto *decimal = dynamic_cast<icu::DecimalFormat *>(reader.get())) {
            decimal->setParseNoExponent(true);
        }
        icu::Formattable number;
        icu::ParsePosition position(0);
        reader->parse(typed, number, position);
        // The parser stops quietly at the first character it cannot use, so the end position must
        // be checked to reject trailing text. Empty text ends at its own length, and only the
        // error index tells it apart.
        if (position.getIndex() != typed.length() || position.getErrorIndex() >= 0) {
            continue;
        }
        // This keeps the digits as typed instead of passing them through a double. The piece
        // points into `number`, which must stay unchanged until the text is written.
        const icu::StringPiece exact = number.getDecimalNumber(status);
        if (U_FAILURE(status)) {
            continue;
        }
        // The exact number may come in scientific form: written out plain.
        const auto plain = number::NumberFormatter::with()
                               .grouping(UNUM_GROUPING_OFF)
                               .precision(number::Precision::unlimited())
                               .locale(icu::Locale::getRoot());
        // The root locale writes a point and ASCII digits whatever the user's language. Unlimited
        // precision matters because the default would round to six fraction digits.
        const icu::UnicodeString written = plain.formatDecimal(exact, status).toString(status);
        if (U_SUCCESS(status)) {
            return toQString(written);
        }
    }
    return std::nullopt;
}

QStringList currencyForms(const QString &currencyCode)
{
    // The code stays first and as given, even in lower case; only the lookup uses capitals.
    QStringList forms{currencyCode};
    const std::u16string code = currencyCode.toUpper().toStdU16String();
    if (code.size() != 3) {
        return forms;
    }
    for (const icu::Locale &locale : {currentLocale(), icu::Locale::getEnglish()}) {
        for (const UCurrNameStyle style : {UCURR_SYMBOL_NAME, UCURR_NARROW_SYMBOL_NAME}) {
            UErrorCode status = U_ZERO_ERROR;
            int32_t length = 0;
            // ICU hands back the code itself when it knows no symbol, and the duplicate check then
            // drops it. For USD in Canadian English the list becomes "USD", "US$", "$".
            const UChar *name = ucurr_getName(code.c_str(), locale.getName(), style, nullptr, &length, &status);
            if (U_SUCCESS(status) && name && length > 0) {
                const QString symbol(reinterpret_cast<const QChar *>(name), length);
                if (!forms.contains(symbol)) {
                    forms.append(symbol);
                }
            }
        }
    }
    return forms;
}

QString relativeDateText(const QDateTime &date, const QDateTime &now, RelativeStyle style)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(currentLocale(), nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) {
        return {};
    }
    // The largest unit that is at least one whole step away, like the
    // system's relative formatter; calendar days and months in local time.
    const qint64 seconds = now.secsTo(date);
    // Units are cut from the magnitude and the sign is put back afterwards: 90 minutes ago is 5400
    // seconds, 5400 / 3600 gives 1, and the offset is -1 hour.
    const qint64 magnitude = std::llabs(seconds);
    const int sign = seconds < 0 ? -1 : 1;
    double offset = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    const QDate localDate = date.toLocalTime().date();
    const QDate localNow = now.toLocalTime().date();
    // Days are counted between local calendar dates, not in spans of 24 hours: from Monday 23:00
    // to Wednesday 01:00 is 26 hours but two days.
    const qint64 days = localNow.daysTo(localDate);
    const int months = (localDate.year() - localNow.year()) * 12 + (localDate.month() - localNow.month());
    if (magnitude < 60) {
        offset = static_cast<double>(seconds);
        unit = UDAT_REL_UNIT_SECOND;
    } else if (magnitude < 3600) {
        offset = static_cast<double>(sign * (magnitude / 60));
        unit = UDAT_REL_UNIT_MINUTE;
    } else if (magnitude < 86400) {
        offset = static_cast<double>(sign * (magnitude / 3600));
        unit = UDAT_REL_UNIT_HOUR;
    } else if (std::llabs(days) < 7) {
        // A local day of 25 hours, when the clocks go back, can hold two times 24 hours apart on
        // one date; the sign then makes it one day instead of zero.
        offset = static_cast<double>(days == 0 ? sign : days);
        unit = UDAT_REL_UNIT_DAY;
    } else if (std::abs(months) < 1 || std::llabs(days) < 28) {
        // Weeks also cover 28 days or more inside one calendar month: March 1 seen from March 31
        // is 30 days, 30 / 7 gives 4 weeks, where the month count would be 0.
        offset = static_cast<double>(days / 7);
        unit = UDAT_REL_UNIT_WEEK;
    } else if (std::abs(months) < 12) {
        // Only the month numbers count, not the days in them: January 31 seen from March 1 is two
        // months ago.
        offset = static_cast<double>(months);
        unit = UDAT_REL_UNIT_MONTH;
    } else {
        // Whole years only: 23 months back still gives -1.
        offset = static_cast<double>(months / 12);
        unit = UDAT_REL_UNIT_YEAR;
    }
    icu::UnicodeString text;
    if (style == RelativeStyle::numeric) {
        formatter.formatNumeric(offset, unit, text, status);
    } else {
        formatter.format(offset, unit, text, status);
    }
    return U_FAILURE(status) ? QString() : toQString(text);
}

QString dateText(const QDateTime &date, DateStyle dateStyle, TimeStyle timeStyle)
{
    // Date and time fields are joined in one skeleton, so the locale also decides how the two
    // parts are linked. With both styles none it stays empty, and so does the result.
    QString skeleton;
    switch (dateStyle) {
    case DateStyle::none:
        break;
    case DateStyle::numeric:
        skeleton = QStringLiteral("yMd");
        break;
    case DateStyle::abbreviated:
        skeleton = QStringLiteral("yMMMd");
        break;
    case DateStyle::longStyle:
        skeleton = QStringLiteral("yMMMMd");
        break;
    case DateStyle::complete:
        skeleton = QStringLiteral("yMMMMEEEEd");
        break;
    }
    switch (timeStyle) {
    case TimeStyle::none:
        break;
    case TimeStyle::shortened:
        // "j" asks for the hour in the locale's preferred cycle: 1:05 PM in US English, 13:05 in
        // German.
        skeleton += QStringLiteral("jmm");
        break;
    case TimeStyle::standard:
        skeleton += QStringLiteral("jmmss");
        break;
    }
    return skeletonDateText(date, skeleton);
}

QString dayMonthText(const QDateTime &date)
{
    return skeletonDateText(date, QStringLiteral("MMMd"));
}

} // namespace obrel
