/*
 * Checks the fixed list of storefronts, the lookup by code and the JSON form. Lookup folds case
 * and answers with a listed entry, using the United States when nothing matches. Decoding JSON is
 * looser: it keeps the texts as given and does not consult the list.
 */
#include "Model/Json.h"
#include "Model/Storefront.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace obrel;

namespace {

// Maps each letter to its regional indicator by its distance from A: U is 20 places on, so 0x1F1E6
// + 20 gives U+1F1FA. This holds only for capital letters A to Z.
QString regionalIndicators(const QString &code)
{
    QString flag;
    for (QChar letter : code) {
        const char32_t symbol = 0x1F1E6 + char32_t(letter.unicode() - 'A');
        // The symbols lie above U+FFFF and take two UTF-16 units each, so they go through fromUcs4
        // rather than a single QChar.
        flag += QString::fromUcs4(&symbol, 1);
    }
    return flag;
}

} // namespace

TEST(Storefront, ListIsCompleteUniqueAndSortedByEnglishName)
{
    const QList<Storefront> &all = Storefront::all();
    // Stops the test on a wrong size, because index 83 is read further down.
    ASSERT_EQ(all.size(), 85);
    QStringList codes;
    QSet<QString> names;
    for (const Storefront &storefront : all) {
        codes.append(storefront.code);
        names.insert(storefront.name);
        EXPECT_EQ(storefront.flag, regionalIndicators(storefront.code)) << storefront.code.toStdString();
    }
    EXPECT_EQ(names.size(), 85);
    // The order follows the names, not the codes: KH stands before CA because Cambodia sorts
    // before Canada.
    EXPECT_EQ(codes.join(u' '),
              u"AL AR AM AU AT AZ BH BE BO BR BG KH CA CL CN CO CR HR CY CZ DK DO EC EG SV EE FI FR DE GH GR GT "
              u"HK HU IS IN ID IE IL IT JP JO KZ KE KW LV LB LT LU MO MY MX MN MA NL NZ NG NO OM PK PA PY PE PH "
              u"PL PT QA RO SA SG SK SI ZA KR ES SE CH TW TH TR UA AE GB US VN"_qs);
    EXPECT_EQ(all[83].flag, QString::fromUtf8("\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8"));  // U+1F1FA U+1F1F8
    EXPECT_EQ(&Storefront::all(), &all);  // built once, shared
}

TEST(Storefront, LookupIgnoresCaseOnlyAndFallsBackToTheUnitedStates)
{
    struct Case {
        const char16_t *text;
        const char16_t *expectedName;
    };
    // "uk" is not a listed code and falls back, while "gb" is found. Spaces are not trimmed, and
    // "deu" does not match by its first two letters.
    const Case cases[] = {
        {u"us", u"United States"}, {u"US", u"United States"},  {u"uS", u"United States"},
        {u"gb", u"United Kingdom"}, {u"uk", u"United States"}, {u"DE", u"Germany"},
        {u"de", u"Germany"},        {u"de ", u"United States"}, {u" de", u"United States"},
        {u"", u"United States"},    {u"xx", u"United States"},  {u"deu", u"United States"},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        const Storefront found = Storefront::forCode(text);
        EXPECT_EQ(found.name, QString::fromUtf16(c.expectedName)) << text.toStdString();
        // Always the listed entry itself, upper-case code and all.
        EXPECT_TRUE(Storefront::all().contains(found)) << text.toStdString();
    }
    const Storefront us = Storefront::unitedStates();
    EXPECT_EQ(us, Storefront::all()[83]);
    EXPECT_EQ(us.code, u"US"_qs);
    // The id is the code in lower case.
    EXPECT_EQ(us.id(), u"us"_qs);
}

TEST(Storefront, JsonTakesTextsAsTheyStand)
{
    const Storefront us = Storefront::unitedStates();
    EXPECT_EQ(json::decode<Storefront>(json::encode(us)), us);

    Json lower = us.toJson();
    // Lower case leaves the id unchanged but not the stored code, which equality compares as
    // written.
    lower["code"] = "us";
    const Storefront decoded = json::decode<Storefront>(json::dump(lower));
    EXPECT_EQ(decoded.id(), us.id());
    EXPECT_NE(decoded, us);  // same id, different code text
    EXPECT_EQ(json::parse(json::encode(decoded))["code"], "us");

    Json extra = us.toJson();
    extra["currency"] = "USD";
    EXPECT_EQ(json::decode<Storefront>(json::dump(extra)), us);

    // Not checked against the list either.
    Json unlisted = us.toJson();
    unlisted["code"] = "ZZ";
    EXPECT_EQ(json::decode<Storefront>(json::dump(unlisted)).code, u"ZZ"_qs);

    // Each key is tried missing, with a number and with null, each time on a fresh copy, so one
    // fault is tested at a time.
    for (const char *key : {"code", "name", "flag"}) {
        Json missing = us.toJson();
        missing.erase(key);
        EXPECT_THROW(json::decode<Storefront>(json::dump(missing)), JsonDecodeError) << key;
        Json wrongType = us.toJson();
        wrongType[key] = 1;
        EXPECT_THROW(json::decode<Storefront>(json::dump(wrongType)), JsonDecodeError) << key;
        Json null = us.toJson();
        null[key] = nullptr;
        EXPECT_THROW(json::decode<Storefront>(json::dump(null)), JsonDecodeError) << key;
    }
}
