/*
 * Pins down how strictly App Store Connect JSON bodies are decoded into typed documents. A table
 * of bodies goes through decodesDocument, which reduces decodeDocument to accepted or rejected,
 * and a second test reads the decoded values themselves. Together they show that unknown keys are
 * ignored, that a missing or wrongly typed required field rejects the whole document, and that
 * optional fields may be absent or null.
 */
#include "Connect/AppStoreConnectDocuments.h"

#include <gtest/gtest.h>

using namespace obrel;
using namespace obrel::ascdocs;

namespace {

// Only JsonDecodeError counts as a rejection. Another exception type passes through and fails the
// test, so it can't be mistaken for an expected refusal. The decoded value is dropped, because the
// table only asks whether the body has an acceptable shape.
template <class Document>
bool decodesDocument(const char *body)
{
    try {
        decodeDocument<Document>(QByteArray(body));
        return true;
    } catch (const JsonDecodeError &) {
        return false;
    }
}

} // namespace

// One bad element is enough to lose the document: in the "second app broken" row the first app is
// complete, yet the empty attributes of the second reject the list. Callers therefore get a full
// result or an exception, not a shortened list.
TEST(AppStoreConnectDocuments, DecodeStrictlyOrFailAsAWhole)
{
    struct Case {
        const char *what;
        // The instantiations of decodesDocument share this signature whatever the document type,
        // so a single table can mix apps, subscriptions, prices and errors.
        bool (*decode)(const char *);
        const char *body;
        bool accepted;
    };
    // Keys are case-sensitive, with different results by field: "bundleID" is rejected because the
    // required "bundleId" is then missing, while "productID" passes because the product id is
    // optional and the misspelled key is merely unknown. Values are not converted: 4.99 without
    // quotes is no price string, and neither "true" nor 1 is a boolean. A relationships object may
    // be left out, but once present it must hold its member, so a group without it passes and one
    // with an empty object fails. Presence is checked rather than content, which is why an empty
    // schedule id is accepted.
    const Case cases[] = {
        {"empty app list", decodesDocument<AppListResponse>, R"({"data":[]})", true},
        {"empty body", decodesDocument<AppListResponse>, "", false},
        {"top-level array", decodesDocument<AppListResponse>, "[]", false},
        {"data null", decodesDocument<AppListResponse>, R"({"data":null})", false},
        {"bundleID spelled with capital D", decodesDocument<AppListResponse>,
         R"({"data":[{"id":"1","attributes":{"name":"A","bundleID":"x"}}]})", false},
        {"app with meta and links ignored", decodesDocument<AppListResponse>,
         R"({"data":[{"id":"1","type":"apps","attributes":{"name":"A","bundleId":"x"},"links":{"self":"u"}}],"meta":{}})",
         true},
        {"app id a number", decodesDocument<AppListResponse>, R"({"data":[{"id":1,"attributes":{"name":"A","bundleId":"x"}}]})",
         false},
        {"second app broken", decodesDocument<AppListResponse>,
         R"({"data":[{"id":"1","attributes":{"name":"A","bundleId":"x"}},{"id":"2","attributes":{}}]})", false},

        {"subscription with productID (capital D) ignored", decodesDocument<SubscriptionsResponse>,
         R"({"data":[{"type":"subscriptions","id":"s","attributes":{"productID":"p"}}]})", true},
        {"subscription name a number", decodesDocument<SubscriptionsResponse>,
         R"({"data":[{"type":"subscriptions","id":"s","attributes":{"name":4}}]})", false},
        {"subscription without attributes", decodesDocument<SubscriptionsResponse>,
         R"({"data":[{"type":"subscriptions","id":"s"}]})", false},
        {"links.next null", decodesDocument<SubscriptionsResponse>, R"({"data":[],"links":{"next":null}})", true},
        {"links.next a number", decodesDocument<SubscriptionsResponse>, R"({"data":[],"links":{"next":1}})", false},

        {"group without relationships", decodesDocument<SubscriptionGroupsResponse>, R"({"data":[{"id":"g","attributes":{}}]})",
         true},
        {"group with empty linkage list", decodesDocument<SubscriptionGroupsResponse>,
         R"({"data":[{"id":"g","attributes":{},"relationships":{"subscriptions":{"data":[]}}}]})", true},
        {"group subscriptions with links only", decodesDocument<SubscriptionGroupsResponse>,
         R"({"data":[{"id":"g","attributes":{},"relationships":{"subscriptions":{"links":{"related":"u"}}}}]})", false},
        {"group relationships without subscriptions", decodesDocument<SubscriptionGroupsResponse>,
         R"({"data":[{"id":"g","attributes":{},"relationships":{}}]})", false},
        {"included without attributes", decodesDocument<SubscriptionGroupsResponse>,
         R"({"data":[],"included":[{"type":"subscriptions","id":"s"}]})", false},
        {"included without type", decodesDocument<SubscriptionGroupsResponse>,
         R"({"data":[],"included":[{"id":"s","attributes":{}}]})", false},
        {"linkage without id", decodesDocument<SubscriptionGroupsResponse>,
         R"({"data":[{"id":"g","attributes":{},"relationships":{"subscriptions":{"data":[{"type":"subscriptions"}]}}}]})",
         false},

        {"price point price a number", decodesDocument<PricePointResponse>, R"({"data":[{"id":"p","attributes":{"customerPrice":4.99}}]})",
         false},
        {"price point price null", decodesDocument<PricePointResponse>, R"({"data":[{"id":"p","attributes":{"customerPrice":null}}]})",
         true},
        {"price point without attributes", decodesDocument<PricePointResponse>, R"({"data":[{"id":"p"}]})", false},
        {"price point relationships empty", decodesDocument<PricePointResponse>,
         R"({"data":[{"id":"p","attributes":{},"relationships":{}}]})", false},
        {"price point territory linkage with type", decodesDocument<PricePointResponse>,
         R"({"data":[{"id":"p","attributes":{},"relationships":{"territory":{"data":{"type":"territories","id":"USA"}}}}]})",
         true},
        {"included territory without attributes", decodesDocument<PricePointResponse>, R"({"data":[],"included":[{"id":"USA"}]})",
         false},

        {"preserveCurrentPrice a string", decodesDocument<SubscriptionPricesResponse>,
         R"({"data":[{"id":"x","attributes":{"preserveCurrentPrice":"true"}}]})", false},
        {"preserveCurrentPrice a number", decodesDocument<SubscriptionPricesResponse>,
         R"({"data":[{"id":"x","attributes":{"preserveCurrentPrice":1}}]})", false},
        {"preserveCurrentPrice null", decodesDocument<SubscriptionPricesResponse>,
         R"({"data":[{"id":"x","attributes":{"preserveCurrentPrice":null}}]})", true},
        {"subscription price with id only", decodesDocument<SubscriptionPricesResponse>, R"({"data":[{"id":"x"}]})", true},

        {"schedule with empty id", decodesDocument<PriceScheduleResponse>, R"({"data":{"id":""}})", true},
        {"schedule data an array", decodesDocument<PriceScheduleResponse>, R"({"data":[{"id":"x"}]})", false},
        {"errors empty", decodesDocument<AppStoreConnectErrorResponse>, R"({"errors":[]})", true},
        {"errors missing", decodesDocument<AppStoreConnectErrorResponse>, R"({})", false},
        {"errors null", decodesDocument<AppStoreConnectErrorResponse>, R"({"errors":null})", false},
        {"error an empty object", decodesDocument<AppStoreConnectErrorResponse>, R"({"errors":[{}]})", true},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // label tells which row failed.
    for (const auto &c : cases) {
        EXPECT_EQ(c.decode(c.body), c.accepted) << c.what;
    }
}

TEST(AppStoreConnectDocuments, ValuesStayAsSent)
{
    // The first point carries territoryID and currencyCode twice with different values, inside
    // attributes and on the item itself. This shows which place is read: the item's "USA" and
    // "USD" are expected, and the "X" and "Y" in attributes are ignored.
    const auto points = decodeDocument<PricePointResponse>(R"({"data":[
        {"id":"p1","attributes":{"customerPrice":"0.99","territoryID":"X","currencyCode":"Y"},"territoryID":"USA","currencyCode":"USD"},
        {"id":"p2","attributes":{}}],"links":{"next":"https://example.com/next"}})");
    // This has to be an ASSERT, because the lines below index both elements and would read past
    // the end of a shorter list.
    ASSERT_EQ(points.data.size(), 2);
    EXPECT_EQ(points.data[0].attributes.customerPrice, QStringLiteral("0.99"));
    EXPECT_EQ(points.data[0].territoryID, QStringLiteral("USA"));
    EXPECT_EQ(points.data[0].currencyCode, QStringLiteral("USD"));
    // The second point has empty attributes and no territory. Absent values must come out as
    // nullopt, not as empty strings, so that callers can tell "not sent" from "sent empty".
    EXPECT_EQ(points.data[1].attributes.customerPrice, std::nullopt);
    EXPECT_EQ(points.data[1].territoryID, std::nullopt);
    EXPECT_EQ(points.links->next, QStringLiteral("https://example.com/next"));

    const auto subscriptions = decodeDocument<SubscriptionsResponse>(
        R"({"data":[{"type":"subscriptions","id":"s","attributes":{"name":"","productId":"pro.monthly"},
            "relationships":{"group":{"data":{"type":"subscriptionGroups","id":"g"}}}}]})");
    // The counterpart of the nullopt checks above: a name sent as an empty string stays present
    // and empty. An unset optional would not compare equal here.
    EXPECT_EQ(subscriptions.data[0].attributes.name, QString(""));
    // The JSON key is "productId" although the member is spelled productID. Renaming either side
    // to match the other would break decoding without an error, since the field is optional.
    EXPECT_EQ(subscriptions.data[0].attributes.productID, QStringLiteral("pro.monthly"));
    EXPECT_EQ(subscriptions.data[0].relationships->group->data->id, QStringLiteral("g"));
    // Leaving out "links" leaves the member unset, so code that follows pages has to test links
    // before it reads next.
    EXPECT_FALSE(subscriptions.links.has_value());
}
