#include "Connect/AppPriceScheduleEntry.h"
#include "Connect/AppStoreConnectAccount.h"
#include "Connect/AppStoreConnectAppLink.h"
#include "Connect/AppStoreConnectOwnedApp.h"
#include "Connect/AppleSubscriptionPrice.h"
#include "Connect/PricePublishRun.h"
#include "Connect/PriceValidationRun.h"
#include "Model/Json.h"

#include <gtest/gtest.h>

#include <functional>
#include "TestValues.h"

using namespace obrel;
using obrel::test::dec;
using obrel::test::uuid;
using obrel::test::roundTrip;

namespace {

QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

AppStoreConnectAccount account()
{
    return AppStoreConnectAccount{uuid(1),
                                  u"App Store Connect"_qs,
                                  u"69a6de7e-aaaa-47e3-e053-5b8c7c11a4d1"_qs,
                                  u"2X9R4HXF34"_qs,
                                  u"AuthKey_2X9R4HXF34.p8"_qs,
                                  u"0123456789abcdef"_qs,
                                  AppStoreConnectVerificationStatus::verified,
                                  at(1'700'000'000'250),
                                  at(1'600'000'000'000),
                                  at(1'700'000'000'250)};
}

TerritoryPublishResult result(int n, const char *price)
{
    return TerritoryPublishResult{uuid(n),  uuid(50),         uuid(100 + n), u"DEU"_qs,
                                  u"Germany"_qs, u"eyJzIjoiNjQ1MCJ9"_qs, dec(price), TerritoryPublishStatus::succeeded,
                                  u"res-1"_qs, std::nullopt, at(1000 + n), at(2000 + n)};
}

PricePublishRun subscriptionRun()
{
    return PricePublishRun{uuid(50),
                           uuid(2),
                           uuid(3),
                           uuid(4),
                           PricingTargetKind::subscription,
                           u"6450000000"_qs,
                           ExistingSubscriberPolicy::applyChange,
                           PricePublishRun::Status::partial,
                           2,
                           u"2026-12-14"_qs,
                           std::nullopt,
                           u"Some territories failed."_qs,
                           at(5000),
                           at(6000),
                           {result(1, "4.99"), result(2, "5.49")}};
}

template <class T>
bool decodes(const Json &json)
{
    try {
        (void)JsonCoder<T>::decode(json);
        return true;
    } catch (const JsonDecodeError &) {
        return false;
    }
}

} // namespace

TEST(ConnectRecords, StatusesMatchRawValuesExactly)
{
    EXPECT_EQ(fromRawValue<PricePublishRun::Status>(u"partial"), PricePublishRun::Status::partial);
    EXPECT_EQ(fromRawValue<PriceValidationRun::Status>(u"cancelled"), PriceValidationRun::Status::cancelled);
    EXPECT_EQ(fromRawValue<TerritoryPublishStatus>(u"verificationRequired"),
              TerritoryPublishStatus::verificationRequired);
    EXPECT_EQ(rawValue(TerritoryPublishStatus::verificationRequired), u"verificationRequired"_qs);
    for (const char16_t *text : {u"Verified", u"VERIFIED", u"verified "}) {
        EXPECT_EQ(fromRawValue<AppStoreConnectVerificationStatus>(text), std::nullopt);
    }
    for (const char16_t *text : {u"Running", u"RUNNING"}) {
        EXPECT_EQ(fromRawValue<PricePublishRun::Status>(text), std::nullopt);
        EXPECT_EQ(fromRawValue<PriceValidationRun::Status>(text), std::nullopt);
    }
    EXPECT_EQ(fromRawValue<TerritoryPublishStatus>(u"verification_required"), std::nullopt);
}

TEST(ConnectRecords, EqualityAndHashing)
{
    AppStoreConnectAccount unverified = account();
    unverified.lastVerifiedAt = std::nullopt;
    EXPECT_NE(unverified, account());

    EXPECT_EQ(result(1, "1.5"), result(1, "1.50"));
    EXPECT_EQ(qHash(result(1, "1.5")), qHash(result(1, "1.50")));

    PricePublishRun reordered = subscriptionRun();
    std::swap(reordered.items[0], reordered.items[1]);
    EXPECT_NE(reordered, subscriptionRun());
    EXPECT_NE(qHash(reordered), qHash(subscriptionRun()));

    AppleSubscriptionPrice emptyTerritory{u"p"_qs, u""_qs, std::nullopt, std::nullopt, false};
    AppleSubscriptionPrice noTerritory{u"p"_qs, std::nullopt, std::nullopt, std::nullopt, false};
    EXPECT_NE(emptyTerritory, noTerritory);
    EXPECT_NE(qHash(emptyTerritory), qHash(noTerritory));

    const PriceValidationProgress progress{3, 175, u"Germany"_qs};
    EXPECT_EQ(progress, (PriceValidationProgress{3, 175, u"Germany"_qs}));
    EXPECT_NE(progress, (PriceValidationProgress{3, 175, std::nullopt}));
}

TEST(ConnectRecords, JsonRoundTrips)
{
    EXPECT_EQ(roundTrip(account()), account());
    AppStoreConnectAccount unverified = account();
    unverified.lastVerifiedAt = std::nullopt;
    unverified.verificationStatus = AppStoreConnectVerificationStatus::unverified;
    EXPECT_EQ(roundTrip(unverified), unverified);
    EXPECT_FALSE(unverified.toJson().contains("lastVerifiedAt"));
    EXPECT_EQ(account().toJson()["verificationStatus"], "verified");

    const AppStoreConnectAppLink link{uuid(2), uuid(1), u"1234567890"_qs, u"com.example.app"_qs, u"Example"_qs,
                                      at(10), at(20)};
    EXPECT_EQ(roundTrip(link), link);
    EXPECT_TRUE(link.toJson().contains("appStoreConnectAppID"));
    const AppStoreConnectOwnedApp owned{u"1234567890"_qs, u"Example"_qs, u"com.example.app"_qs};
    EXPECT_EQ(roundTrip(owned), owned);

    const PriceValidationRun running{uuid(7), uuid(2), uuid(3), PriceValidationRun::Status::running, 0, 175,
                                     std::nullopt, at(100), std::nullopt};
    PriceValidationRun failed = running;
    failed.status = PriceValidationRun::Status::failed;
    failed.completedCount = 175;
    failed.errorMessage = u"No price points."_qs;
    failed.completedAt = at(200);
    EXPECT_EQ(roundTrip(running), running);
    EXPECT_EQ(roundTrip(failed), failed);

    EXPECT_EQ(roundTrip(subscriptionRun()), subscriptionRun());
    const Json runJson = subscriptionRun().toJson();
    EXPECT_EQ(runJson["existingSubscriberPolicy"], "applyChange");
    EXPECT_EQ(runJson["targetKind"], "subscription");
    EXPECT_EQ(runJson["items"][1]["customerPrice"].dump(), "5.49");
    PricePublishRun schedule = subscriptionRun();
    schedule.targetKind = PricingTargetKind::appPurchase;
    schedule.subscriptionID = std::nullopt;
    schedule.existingSubscriberPolicy = std::nullopt;
    schedule.appPriceScheduleID = u"eyJhIjoiMSJ9"_qs;
    schedule.items.clear();
    EXPECT_EQ(roundTrip(schedule), schedule);

    const AppPriceScheduleEntry entry{uuid(9), u"JPN"_qs, u"Japan"_qs, u"JPY"_qs, dec("800"), u"pp-1"_qs};
    EXPECT_EQ(roundTrip(entry), entry);
    EXPECT_EQ(entry.toJson()["customerPrice"].dump(), "800");
}

TEST(ConnectRecords, JsonDecodingFailures)
{
    Json run = subscriptionRun().toJson();
    run.erase("appPriceScheduleID");
    EXPECT_FALSE(PricePublishRun::fromJson(run).appPriceScheduleID.has_value());
    EXPECT_EQ(PricePublishRun::fromJson(run), subscriptionRun());

    struct Case {
        const char *name;
        std::function<void(Json &)> change;
    };
    const Case runCases[] = {
        {"without effectiveDate", [](Json &j) { j.erase("effectiveDate"); }},
        {"without items", [](Json &j) { j.erase("items"); }},
        {"status in capitals", [](Json &j) { j["status"] = "PARTIAL"; }},
        {"policy unknown", [](Json &j) { j["existingSubscriberPolicy"] = "Preserve"; }},
        {"item status unknown", [](Json &j) { j["items"][0]["status"] = "done"; }},
        {"item price as text", [](Json &j) { j["items"][0]["customerPrice"] = "4.99"; }},
        {"territory count fractional", [](Json &j) { j["territoryCount"] = 2.5; }},
        {"malformed id", [](Json &j) { j["planID"] = "not-a-uuid"; }},
    };
    for (const Case &c : runCases) {
        Json changed = subscriptionRun().toJson();
        c.change(changed);
        EXPECT_FALSE(decodes<PricePublishRun>(changed)) << c.name;
    }

    EXPECT_EQ(json::decode<AppleSubscriptionPrice>(R"({"id":"abc"})"),
              (AppleSubscriptionPrice{u"abc"_qs, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_FALSE(decodes<AppleSubscriptionPrice>(Json::parse(R"({"territoryID":"USA"})")));
    EXPECT_FALSE(decodes<AppleSubscriptionPrice>(Json::parse(R"({"id":"a","preserveCurrentPrice":"true"})")));

    Json accountJson = account().toJson();
    accountJson["verificationStatus"] = "Verified";
    EXPECT_FALSE(decodes<AppStoreConnectAccount>(accountJson));
}
