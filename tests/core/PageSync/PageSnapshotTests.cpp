/*
 * Checks that a page snapshot comes back unchanged from JSON, with or without its optional ids,
 * and that a change of one field shows in equality and hash.
 */
#include "Model/Json.h"
#include "PageSync/AppStorePageSnapshot.h"

#include <gtest/gtest.h>

using namespace obrel;

TEST(AppStorePageSnapshot, JsonRoundTripAndEquality)
{
    AppStorePageDraft draft;
    draft.id = QUuid(u"7d3a1f0e-1111-4222-8333-944455566677"_qs);
    draft.appID = QUuid(u"0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3"_qs);
    draft.locale = u"en-US"_qs;
    draft.platform = u"IOS"_qs;
    draft.remote.title = u"Focus Timer"_qs;
    draft.draft = draft.remote;
    draft.remoteHash = QString(64, u'a');
    draft.updatedAt = QDateTime::fromMSecsSinceEpoch(1'781'000'000'000, Qt::UTC);

    const AppStorePageSnapshot pulled{u"app-info-1"_qs, u"version-1"_qs, u"2.1"_qs, u"IOS"_qs, true, {draft}};
    const AppStorePageSnapshot empty{std::nullopt, std::nullopt, std::nullopt, u"MAC_OS"_qs, false, {}};
    // Covers both forms: all optional fields set with one draft, and none set with no drafts.
    for (const AppStorePageSnapshot &snapshot : {pulled, empty}) {
        EXPECT_EQ(json::decode<AppStorePageSnapshot>(json::encode(snapshot)), snapshot);
    }
    // Unset optional fields are left out of the JSON, not written as null, and the key order is
    // fixed.
    EXPECT_EQ(json::encode(empty), R"({"platform":"MAC_OS","editable":false,"drafts":[]})");

    AppStorePageSnapshot notEditable = pulled;
    notEditable.editable = false;
    EXPECT_NE(notEditable, pulled);
    EXPECT_NE(qHash(notEditable), qHash(pulled));
}
