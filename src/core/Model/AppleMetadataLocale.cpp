/*
 * Looks up the display name and flag of a metadata locale code in a fixed table. The first call to
 * all builds the table from the rows, deriving each flag from a region and sorting by name; later
 * calls return the same list. displayName and flag scan it through find and fall back to a default
 * for an unlisted code.
 */
#include "AppleMetadataLocale.h"

#include <algorithm>

namespace obrel::AppleMetadataLocale {

using namespace Qt::StringLiterals;

namespace {

// A flag emoji from its region: the two regional indicator symbols.
QString regionFlag(QStringView region)
{
    QString flag;
    for (const QChar letter : region) {
        // The region must consist of capital letters A to Z, as nothing checks it. For DE, D is 3
        // past A and gives U+1F1E9, E is 4 past and gives U+1F1EA; side by side they form the
        // German flag.
        const char32_t symbol = U'\U0001F1E6' + (letter.unicode() - u'A');
        flag += QString::fromUcs4(&symbol, 1);
    }
    return flag;
}

// The region is kept apart from the code because many codes name none: ca takes the flag of ES and
// zh-Hans that of CN. Regions may repeat, as en-CA and fr-CA show.
struct Row {
    QString code;
    QString name;
    QString region;
};

QList<Item> build()
{
    const Row rows[] = {
        {u"ar-SA"_s, u"Arabic"_s, u"SA"_s},
        {u"ca"_s, u"Catalan"_s, u"ES"_s},
        {u"zh-Hans"_s, u"Chinese (Simplified)"_s, u"CN"_s},
        {u"zh-Hant"_s, u"Chinese (Traditional)"_s, u"TW"_s},
        {u"hr"_s, u"Croatian"_s, u"HR"_s},
        {u"cs"_s, u"Czech"_s, u"CZ"_s},
        {u"da"_s, u"Danish"_s, u"DK"_s},
        {u"nl-NL"_s, u"Dutch"_s, u"NL"_s},
        {u"en-AU"_s, u"English (Australia)"_s, u"AU"_s},
        {u"en-CA"_s, u"English (Canada)"_s, u"CA"_s},
        {u"en-GB"_s, u"English (U.K.)"_s, u"GB"_s},
        {u"en-US"_s, u"English (U.S.)"_s, u"US"_s},
        {u"fi"_s, u"Finnish"_s, u"FI"_s},
        {u"fr-FR"_s, u"French"_s, u"FR"_s},
        {u"fr-CA"_s, u"French (Canada)"_s, u"CA"_s},
        {u"de-DE"_s, u"German"_s, u"DE"_s},
        {u"el"_s, u"Greek"_s, u"GR"_s},
        {u"hi"_s, u"Hindi"_s, u"IN"_s},
        {u"hu"_s, u"Hungarian"_s, u"HU"_s},
        {u"id"_s, u"Indonesian"_s, u"ID"_s},
        {u"it"_s, u"Italian"_s, u"IT"_s},
        {u"ja"_s, u"Japanese"_s, u"JP"_s},
        {u"ko"_s, u"Korean"_s, u"KR"_s},
        {u"ms"_s, u"Malay"_s, u"MY"_s},
        {u"no"_s, u"Norwegian"_s, u"NO"_s},
        {u"pl"_s, u"Polish"_s, u"PL"_s},
        {u"pt-BR"_s, u"Portuguese (Brazil)"_s, u"BR"_s},
        {u"pt-PT"_s, u"Portuguese (Portugal)"_s, u"PT"_s},
        {u"ro"_s, u"Romanian"_s, u"RO"_s},
        {u"ru"_s, u"Russian"_s, u"RU"_s},
        {u"sk"_s, u"Slovak"_s, u"SK"_s},
        {u"es-MX"_s, u"Spanish (Mexico)"_s, u"MX"_s},
        {u"es-ES"_s, u"Spanish (Spain)"_s, u"ES"_s},
        {u"sv"_s, u"Swedish"_s, u"SE"_s},
        {u"th"_s, u"Thai"_s, u"TH"_s},
        {u"tr"_s, u"Turkish"_s, u"TR"_s},
        {u"uk"_s, u"Ukrainian"_s, u"UA"_s},
        {u"vi"_s, u"Vietnamese"_s, u"VN"_s},
    };
    QList<Item> items;
    for (const Row &row : rows) {
        items.append(Item{row.code, row.name, regionFlag(row.region)});
    }
    // Plain text order of the canonical names; the list above is already in
    // it, the sort keeps the table right if a row is ever added out of place.
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        // Comparing code points in composed form makes the order case-sensitive and independent of
        // the user's locale.
        return a.name.normalized(QString::NormalizationForm_C).toUcs4()
            < b.name.normalized(QString::NormalizationForm_C).toUcs4();
    });
    return items;
}

// Matches the whole code exactly, so "de" or "de-de" does not find "de-DE". The pointer leads into
// the constant static table, so it stays valid after the call.
const Item *find(const QString &code)
{
    for (const Item &item : all()) {
        if (item.code == code) {
            return &item;
        }
    }
    return nullptr;
}

} // namespace

const QList<Item> &all()
{
    static const QList<Item> table = build();  // thread-safe one-time build
    return table;
}

QString displayName(const QString &code)
{
    const Item *item = find(code);
    return item ? item->name : code;
}

QString flag(const QString &code)
{
    const Item *item = find(code);
    // An unlisted code gets the globe symbol, as no region is known for it.
    return item ? item->flag : u"\U0001F310"_s;
}

} // namespace obrel::AppleMetadataLocale
