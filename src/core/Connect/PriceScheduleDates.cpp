#include "PriceScheduleDates.h"

namespace obrel {

QString dayText(const QDate &date)
{
    return QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day());
}

namespace {

QDate earliestEffectiveGregorianDate(const QDateTime &instant)
{
    return instant.toUTC().date().addDays(2);
}

} // namespace

QString earliestEffectiveDate(const QDateTime &instant)
{
    return dayText(earliestEffectiveGregorianDate(instant));
}

QString pacificDateString(const QDateTime &instant)
{
    static const QTimeZone pacific = [] {
        QTimeZone zone("America/Los_Angeles");
        // Without time-zone data, standard time is the better guess than UTC.
        return zone.isValid() ? zone : QTimeZone(-8 * 3600);
    }();
    return dayText(instant.toTimeZone(pacific).date());
}

QDateTime earliestEffectiveDay(const QDateTime &instant, const QTimeZone &zone)
{
    // startOfDay handles zones whose midnight falls into a daylight-saving gap.
    return earliestEffectiveGregorianDate(instant).startOfDay(zone);
}

} // namespace obrel
