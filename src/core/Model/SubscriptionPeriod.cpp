/*
 * Turns a billing period's raw text into a display name, and hashes and codes the period as that
 * text alone. No step checks the text against the known periods, so an unknown one is kept as it
 * came.
 */
#include "SubscriptionPeriod.h"

#include "Json.h"

namespace obrel {

QString SubscriptionPeriod::displayName() const
{
    struct Known {
        const char *raw;
        const char *name;
    };
    static constexpr Known known[] = {
        {"ONE_WEEK", "Weekly"},
        {"ONE_MONTH", "Monthly"},
        {"TWO_MONTHS", "Every 2 months"},
        {"THREE_MONTHS", "Every 3 months"},
        {"SIX_MONTHS", "Every 6 months"},
        {"ONE_YEAR", "Yearly"},
    };
    for (const Known &entry : known) {
        // The match is exact: "one_month" misses the table and comes out below as "One Month".
        if (rawValue == QLatin1String(entry.raw)) {
            return QString::fromLatin1(entry.name);
        }
    }

    // Locale-independent capitalization: QChar case mapping ignores the locale.
    QString text = rawValue;
    text.replace(u'_', u' ');
    bool wordStart = true;
    for (QChar &c : text) {
        if (c == u' ') {
            wordStart = true;
            continue;
        }
        // A digit uses up the word start too: "3MONTHS" becomes "3months".
        c = wordStart ? c.toUpper() : c.toLower();
        wordStart = false;
    }
    return text;
}

size_t qHash(const SubscriptionPeriod &value, size_t seed)
{
    return qHash(value.rawValue, seed);
}

Json JsonCoder<SubscriptionPeriod>::encode(const SubscriptionPeriod &value)
{
    return JsonCoder<QString>::encode(value.rawValue);
}

SubscriptionPeriod JsonCoder<SubscriptionPeriod>::decode(const Json &json)
{
    return {JsonCoder<QString>::decode(json)};
}

} // namespace obrel
