/*
 * Pins down the plain values around price localization: the exact error texts, and the equality,
 * hash and JSON form of a price point. Price points are encoded and decoded again, then decoded
 * from broken input to show which fields are required.
 */
#include "Model/Json.h"
#include "Pricing/ApplePricePoint.h"
#include "Pricing/PriceLocalizationCalculating.h"
#include "Pricing/PriceLocalizationError.h"

#include <gtest/gtest.h>

using namespace obrel;

TEST(PriceLocalizationError, Messages)
{
    // The first two rows differ only in their detail, which is appended to a fixed prefix; the
    // other errors have a fixed text.
    const std::pair<PriceLocalizationError, QString> cases[] = {
        {PriceLocalizationError::invalidDataset(u"Duplicate country codes."_qs),
         u"The purchasing-power dataset is invalid: Duplicate country codes."_qs},
        {PriceLocalizationError::invalidDataset(u"A positive United States factor is required."_qs),
         u"The purchasing-power dataset is invalid: A positive United States factor is required."_qs},
        {PriceLocalizationError::datasetMissing(), u"The cached purchasing-power dataset is missing."_qs},
        {PriceLocalizationError::datasetUnavailable(),
         u"The purchasing-power dataset could not be downloaded and no cached copy is available."_qs},
        {PriceLocalizationError::invalidBasePrice(), u"Enter a valid US price greater than or equal to zero."_qs},
    };
    for (const auto &[error, message] : cases) {
        EXPECT_EQ(error.message(), message);
        EXPECT_EQ(errorDescription(error), message);
        // The comparison is made on UTF-8 bytes, so what() has to carry the same text as
        // message().
        EXPECT_STREQ(error.what(), message.toUtf8().constData());
    }
    EXPECT_EQ(PriceLocalizationError::invalidDataset(u"x"_qs).errorCase(), PriceLocalizationError::Case::invalidDataset);
    EXPECT_EQ(PriceLocalizationError::invalidDataset(u"x"_qs).detail(), u"x"_qs);
}

TEST(ApplePricePoint, ValueAndJson)
{
    const ApplePricePoint point{u"eyJzIjoiNjQ1MCIsInQiOiJERVUiLCJwIjoiMTAwNTAifQ"_qs, u"DEU"_qs,
                                *Decimal::parse(u"2.5"), u"EUR"_qs};
    ApplePricePoint padded = point;
    padded.customerPrice = *Decimal::parse(u"2.50");
    EXPECT_EQ(point, padded);
    // Equal values must have equal hashes, or a QHash or QSet would treat 2.5 and 2.50 as two
    // keys.
    EXPECT_EQ(qHash(point), qHash(padded));
    ApplePricePoint otherCurrency = point;
    otherCurrency.currencyCode = u"eur"_qs;
    EXPECT_NE(point, otherCurrency);

    EXPECT_EQ(json::decode<ApplePricePoint>(json::encode(point)), point);
    // The literal fixes the order of the keys and the price as a bare number, not a string.
    EXPECT_EQ(json::encode(point),
              R"({"id":"eyJzIjoiNjQ1MCIsInQiOiJERVUiLCJwIjoiMTAwNTAifQ","appleTerritoryID":"DEU","customerPrice":2.5,"currencyCode":"EUR"})");

    // In turn: a quoted price, a null price, no currency, no id. None of them may fall back to a
    // default.
    const char *failures[] = {
        R"({"id":"p","appleTerritoryID":"DEU","customerPrice":"2.50","currencyCode":"EUR"})",
        R"({"id":"p","appleTerritoryID":"DEU","customerPrice":null,"currencyCode":"EUR"})",
        R"({"id":"p","appleTerritoryID":"DEU","customerPrice":2.5})",
        R"({"appleTerritoryID":"DEU","customerPrice":2.5,"currencyCode":"EUR"})",
    };
    for (const char *text : failures) {
        EXPECT_THROW(json::decode<ApplePricePoint>(QByteArrayView(text)), JsonDecodeError) << text;
    }
    EXPECT_EQ(json::decode<ApplePricePoint>(R"({"id":"p","appleTerritoryID":"JPN","customerPrice":800,"currencyCode":"JPY"})")
                  .customerPrice,
              Decimal(800));
}
