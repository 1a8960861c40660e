/*
 * Provides the fixed list of storefronts, looks them up by code and converts them to and from
 * JSON. The constant table holds codes and English names; flags are computed from the codes when a
 * storefront is made. The list is built and sorted on first use and then shared, and lookups scan
 * it in order.
 */
#include "Storefront.h"

#include "Hashing.h"
#include "Json.h"
#include "TextCollator.h"

#include <QLocale>

#include <algorithm>

namespace obrel {

namespace {

struct Entry {
    const char *code;
    const char *name;
};

// Codes must be uppercase A-Z, because the flag is computed from the letters without a check. The
// row order matters only for names the collator treats as equal, as the list is sorted later.
constexpr Entry kEntries[] = {
    {"AL", "Albania"},       {"AR", "Argentina"},      {"AM", "Armenia"},
    {"AU", "Australia"},     {"AT", "Austria"},        {"AZ", "Azerbaijan"},
    {"BH", "Bahrain"},       {"BE", "Belgium"},        {"BO", "Bolivia"},
    {"BR", "Brazil"},        {"BG", "Bulgaria"},       {"KH", "Cambodia"},
    {"CA", "Canada"},        {"CL", "Chile"},          {"CN", "China"},
    {"CO", "Colombia"},      {"CR", "Costa Rica"},     {"HR", "Croatia"},
    {"CY", "Cyprus"},        {"CZ", "Czech Republic"}, {"DK", "Denmark"},
    {"DO", "Dominican Republic"}, {"EC", "Ecuador"},   {"EG", "Egypt"},
    {"SV", "El Salvador"},   {"EE", "Estonia"},        {"FI", "Finland"},
    {"FR", "France"},        {"DE", "Germany"},        {"GH", "Ghana"},
    {"GR", "Greece"},        {"GT", "Guatemala"},      {"HK", "Hong Kong"},
    {"HU", "Hungary"},       {"IS", "Iceland"},        {"IN", "India"},
    {"ID", "Indonesia"},     {"IE", "Ireland"},        {"IL", "Israel"},
    {"IT", "Italy"},         {"JP", "Japan"},          {"JO", "Jordan"},
    {"KZ", "Kazakhstan"},    {"KE", "Kenya"},          {"KW", "Kuwait"},
    {"LV", "Latvia"},        {"LB", "Lebanon"},        {"LT", "Lithuania"},
    {"LU", "Luxembourg"},    {"MO", "Macao"},          {"MY", "Malaysia"},
    {"MX", "Mexico"},        {"MN", "Mongolia"},       {"MA", "Morocco"},
    {"NL", "Netherlands"},   {"NZ", "New Zealand"},    {"NG", "Nigeria"},
    {"NO", "Norway"},        {"OM", "Oman"},           {"PK", "Pakistan"},
    {"PA", "Panama"},        {"PY", "Paraguay"},       {"PE", "Peru"},
    {"PH", "Philippines"},   {"PL", "Poland"},         {"PT", "Portugal"},
    {"QA", "Qatar"},         {"RO", "Romania"},        {"SA", "Saudi Arabia"},
    {"SG", "Singapore"},     {"SK", "Slovakia"},       {"SI", "Slovenia"},
    {"ZA", "South Africa"},  {"KR", "South Korea"},    {"ES", "Spain"},
    {"SE", "Sweden"},        {"CH", "Switzerland"},    {"TW", "Taiwan"},
    {"TH", "Thailand"},      {"TR", "Turkey"},         {"UA", "Ukraine"},
    {"AE", "United Arab Emirates"}, {"GB", "United Kingdom"}, {"US", "United States"},
    {"VN", "Vietnam"},
};

// Each letter A-Z becomes the regional indicator symbol U+1F1E6 + (letter - 'A').
QString flagFor(const char *code)
{
    QString flag;
    for (const char *c = code; *c; ++c) {
        // For "US", U is 20 letters after A and gives U+1F1FA, and S is 18 after it and gives
        // U+1F1F8; shown together they form the flag. These symbols lie above U+FFFF, so each
        // takes two QString units, and a two-letter code gives a flag of size 4.
        const char32_t symbol = char32_t(0x1F1E6 + (*c - 'A'));
        flag += QString::fromUcs4(&symbol, 1);
    }
    return flag;
}

Storefront make(const Entry &entry)
{
    return Storefront{QString::fromLatin1(entry.code), QString::fromLatin1(entry.name), flagFor(entry.code)};
}

} // namespace

QString Storefront::id() const
{
    return code.toLower();
}

// The returned reference stays valid until the program's static objects are destroyed.
const QList<Storefront> &Storefront::all()
{
    // A function-local static: concurrent first uses build the list once.
    static const QList<Storefront> list = [] {
        QList<Storefront> storefronts;
        storefronts.reserve(std::size(kEntries));
        for (const Entry &entry : kEntries) {
            storefronts.append(make(entry));
        }
        // One collator serves all comparisons of the sort. The order is by name, not by code, and
        // the stable sort keeps table order for ties.
        const TextCollator collator;
        std::stable_sort(storefronts.begin(), storefronts.end(),
                         [&collator](const Storefront &a, const Storefront &b) {
                             return collator.compare(a.name, b.name) < 0;
                         });
        return storefronts;
    }();
    return list;
}

// Ignores case, so both "gb" and the lowercase form from id() find the United Kingdom. An unknown
// or empty code yields the United States, so callers cannot tell from the result that a lookup
// failed.
Storefront Storefront::forCode(QStringView code)
{
    for (const Storefront &storefront : all()) {
        if (QStringView(storefront.code).compare(code, Qt::CaseInsensitive) == 0) {
            return storefront;
        }
    }
    return unitedStates();
}

// Built directly rather than taken from the list; its code and name must stay the same as in the
// table row so that both give the same value.
Storefront Storefront::unitedStates()
{
    return make(Entry{"US", "United States"});
}

Json Storefront::toJson() const
{
    Json j = Json::object();
    json::put(j, "code", code);
    json::put(j, "name", name);
    json::put(j, "flag", flag);
    return j;
}

// Takes code, name and flag as stored, without consulting the table. An unlisted code is therefore
// kept and does not become the United States as in forCode.
Storefront Storefront::fromJson(const Json &j)
{
    return Storefront{json::get<QString>(j, "code"), json::get<QString>(j, "name"), json::get<QString>(j, "flag")};
}

size_t qHash(const Storefront &value, size_t seed)
{
    return hashFields(seed, value.code, value.name, value.flag);
}

} // namespace obrel
