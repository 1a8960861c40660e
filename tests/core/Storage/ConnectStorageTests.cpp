/*
 * Checks how the store keeps an App Store Connect account, its app links, the price mappings that
 * depend on them, and the runs that validate or publish. SetUp builds one linked and one unlinked
 * app with matching price rows, so a test can show that a change reaches the first and stops short
 * of the second. Tests act through the store and often compare raw rows through SQL, which also
 * shows what the store's own readers leave out. Timestamps come from a clock that tests advance by
 * hand, so they are compared exactly. The recovery tests close the store and open the same file
 * again.
 */
#include "StorageFixture.h"

#include <SQLiteCpp/Exception.h>
#include "TestValues.h"

using namespace obrel;
using obrel::test::dec;
using namespace obrel::test;

namespace {

class ConnectStorageTest : public StoreTest {
protected:
    void SetUp() override
    {
        // The base class must be set up first, since the next statements already use the store.
        StoreTest::SetUp();
        linked = store->createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates());
        other = store->createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates());
        // The length is passed explicitly because the bytes begin with a NUL, which would
        // otherwise end the C string at once. The 8 bytes are the NUL, the six letters and 0xff,
        // so a store that treated the key as text would fail the round trip.
        account = store->saveAccount(QStringLiteral("Team"), QStringLiteral("issuer"), QStringLiteral("KEY1"),
                                     QByteArray("\x00sealed\xff", 8), QStringLiteral("AuthKey_KEY1.p8"),
                                     QStringLiteral("fp1"));
        // The link is made before any price rows exist, so linking cannot disturb the mappings
        // inserted below. Each test therefore starts with validated mappings on both apps.
        link = store->linkApp(linked.id, account.id, owned("asc-1", "com.example.linked"));
        // Each app has a validated price and a cached point; ids end in 1 for
        // the linked app and in 2 for the other.
        for (const TrackedApp &app : {linked, other}) {
            // For the linked app n is "1", giving target e1, plan f1, prices a1 and b1, and cache
            // row c1. The other app gets e2, f2, a2, b2 and c2. Tests address the rows by these
            // endings.
            const std::string id = uuidLower(app.id).toStdString();
            const std::string n = app.id == linked.id ? "1" : "2";
            const std::string target = "00000000-0000-0000-0000-0000000000e" + n;
            const std::string plan = "00000000-0000-0000-0000-0000000000f" + n;
            // The parent rows go in before the rows that name them: target, then plan, then prices
            // and cache. The two prices differ on purpose. The US row fills three columns after
            // the currency that the India row leaves NULL, and only the US row has a validation
            // error, so a reset has to treat them differently and clear that text.
            exec("INSERT INTO pricing_targets (id, app_id, kind, availability, name, created_at, updated_at) VALUES ('"
                 + target + "', '" + id + "', 'appPurchase', 'current', 'App Price', 't', 't');"
                 "INSERT INTO target_pricing_plans VALUES ('" + plan + "', '" + target + "', '" + id
                 + "', '1', 'i', 'v', 2024, 't', 't');"
                 "INSERT INTO target_localized_prices VALUES "
                 "('00000000-0000-0000-0000-0000000000a" + n + "', '" + plan + "', 'US', 'USA', 'United States', "
                 "'USD', '1', 2024, '1', NULL, 'pp', '0.99', 'validated', 'v', 'e'),"
                 "('00000000-0000-0000-0000-0000000000b" + n + "', '" + plan + "', 'IN', 'IND', 'India', 'INR', "
                 "NULL, NULL, NULL, '79', 'pp', '79', 'validated', 'v', NULL);"
                 "INSERT INTO target_apple_price_point_cache VALUES ('c" + n + "', '" + target
                 + "', 'USA', 'appPricePoints', 'pp', '0.99', 'USD', 't')");
        }
    }

    // Builds the UUID of a seeded row from its last two characters: id("e1") is the linked app's
    // target and id("b2") the other app's India price.
    static QUuid id(const char *lastTwo)
    {
        return QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-0000000000") + QLatin1String(lastTwo));
    }

    static AppStoreConnectOwnedApp owned(const char *id, const char *bundleID)
    {
        return AppStoreConnectOwnedApp{QString::fromLatin1(id), QStringLiteral("Owned"), QString::fromLatin1(bundleID)};
    }

    // Reduces each mapping to one line whose first field is the last character of the plan ID, "1"
    // for the linked app and "2" for the other. Ordering by plan and then territory puts IND
    // before USA, the order the expected lists rely on.
    QStringList mappings()
    {
        return rows(db(), "SELECT substr(plan_id, -1), apple_territory_id, apple_price_point_id, mapping_status, "
                          "validated_at, validation_error FROM target_localized_prices ORDER BY plan_id, "
                          "apple_territory_id");
    }

    // These are the values returned during SetUp and do not follow later changes in the store. In
    // particular, linked was taken before linkApp ran, so its kind and bundle ID must be read
    // again from the store.
    TrackedApp linked;
    TrackedApp other;
    AppStoreConnectAccount account;
    AppStoreConnectAppLink link;
};

// The seeded state as mappings() prints it. The trailing "e" is the validation error on the US
// rows.
const QStringList untouched{"1|IND|pp|validated|v|NULL", "1|USA|pp|validated|v|e", "2|IND|pp|validated|v|NULL",
                            "2|USA|pp|validated|v|e"};
// After a reset the linked app's rows lose their price point, validation time and error. The
// statuses differ: USA can be validated again, while IND becomes unavailable. Plan 2 must stay
// exactly as seeded.
const QStringList linkedReset{"1|IND|NULL|unavailable|NULL|NULL", "1|USA|NULL|needsValidation|NULL|NULL",
                              "2|IND|pp|validated|v|NULL", "2|USA|pp|validated|v|e"};

} // namespace

TEST_F(ConnectStorageTest, SavingTheKeyAgainReplacesTheAccountInPlace)
{
    // A newly saved account starts unverified, with both timestamps taken from the same clock
    // instant.
    EXPECT_EQ(account.verificationStatus, AppStoreConnectVerificationStatus::unverified);
    EXPECT_EQ(account.createdAt, account.updatedAt);
    EXPECT_EQ(store->currentAccount(), account);
    EXPECT_EQ(store->encryptedPrivateKey(account.id), QByteArray("\x00sealed\xff", 8));
    // An unknown account ID gives no key rather than an exception.
    EXPECT_EQ(store->encryptedPrivateKey(QUuid::createUuid()), std::nullopt);

    // A successful verification is recorded first, so that the empty lastVerifiedAt expected after
    // the next save proves the save cleared it.
    clock.advance(std::chrono::minutes(1));
    store->updateVerificationStatus(account.id, true);
    EXPECT_EQ(store->currentAccount()->lastVerifiedAt, clock.now());

    struct Case {
        const char *name;
        const char *issuer;
        const char *keyID;
        const char *fingerprint;
        bool keyChanged;
    };
    // The order matters. The first case needs the link and mappings intact to show they survive,
    // and the second then removes them. A new label, file name and sealed bytes do not count as
    // another key, but a new key ID does, even with the same fingerprint.
    const Case cases[] = {
        {"same key, new label", "issuer", "KEY1", "fp1", false},
        {"another key ID", "issuer", "KEY2", "fp1", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(std::chrono::minutes(1));
        const AppStoreConnectAccount saved =
            store->saveAccount(QStringLiteral("Renamed"), QString::fromLatin1(c.issuer), QString::fromLatin1(c.keyID),
                               QByteArray("new"), QStringLiteral("f.p8"), QString::fromLatin1(c.fingerprint));
        // The ID and creation time survive both saves, while updatedAt moves on and verification
        // starts over, even when the key is the same.
        EXPECT_EQ(saved.id, account.id);
        EXPECT_EQ(saved.createdAt, account.createdAt);
        EXPECT_EQ(saved.updatedAt, clock.now());
        EXPECT_EQ(saved.verificationStatus, AppStoreConnectVerificationStatus::unverified);
        EXPECT_EQ(saved.lastVerifiedAt, std::nullopt);
        EXPECT_EQ(store->currentAccount(), saved);
        EXPECT_EQ(count(db(), "app_store_connect_accounts"), 1);
        // Another key ID drops the link and clears what was derived from it: the mappings are
        // reset and cache row c1 is deleted. The unlinked app's row c2 remains.
        if (c.keyChanged) {
            EXPECT_EQ(store->appLink(linked.id), std::nullopt);
            EXPECT_EQ(mappings(), linkedReset);
            EXPECT_EQ(column(db(), "SELECT id FROM target_apple_price_point_cache"), QStringList{"c2"});
            // The app stays real with its bundle ID.
            EXPECT_EQ(rows(db(), "SELECT kind, bundle_id FROM apps WHERE id = '" + uuidLower(linked.id).toStdString()
                                     + "'"),
                      QStringList{"real|com.example.linked"});
        } else {
            EXPECT_EQ(store->appLink(linked.id), link);
            EXPECT_EQ(mappings(), untouched);
            EXPECT_EQ(count(db(), "target_apple_price_point_cache"), 2);
        }
    }
}

TEST_F(ConnectStorageTest, VerificationAndTheCurrentAccount)
{
    // A success is followed a minute later by a failure. The failure must erase the earlier
    // lastVerifiedAt and still move updatedAt forward.
    clock.advance(std::chrono::minutes(1));
    store->updateVerificationStatus(account.id, true);
    clock.advance(std::chrono::minutes(1));
    store->updateVerificationStatus(account.id, false);
    AppStoreConnectAccount current = *store->currentAccount();
    EXPECT_EQ(current.verificationStatus, AppStoreConnectVerificationStatus::failed);
    EXPECT_EQ(current.lastVerifiedAt, std::nullopt);
    EXPECT_EQ(current.updatedAt, clock.now());

    // With two rows the later update wins; an unreadable latest row reads as none.
    exec("INSERT INTO app_store_connect_accounts VALUES ('00000000-0000-0000-0000-0000000000aa', 'Old', 'i', 'k', "
         "x'00', 'f', 'fp', 'verified', NULL, 't', '2000-01-01T00:00:00.000Z')");
    EXPECT_EQ(store->currentAccount()->id, account.id);
    exec("UPDATE app_store_connect_accounts SET updated_at = '2999-01-01T00:00:00.000Z' WHERE label = 'Old'");
    EXPECT_EQ(store->currentAccount()->label, QStringLiteral("Old"));
    // The "Team" row is still readable, yet it is not used as a fallback: the latest row is chosen
    // first and only then interpreted.
    exec("UPDATE app_store_connect_accounts SET verification_status = 'pending' WHERE label = 'Old'");
    EXPECT_EQ(store->currentAccount(), std::nullopt);
}

TEST_F(ConnectStorageTest, DeletingTheAccountResetsLinkedPricesAndKeepsRuns)
{
    // This finished run belongs to the linked app, so the count of 1 below shows that deleting the
    // account does not take the validation history with it.
    exec("INSERT INTO target_price_validation_runs VALUES ('v', '" + uuidLower(linked.id).toStdString()
         + "', '00000000-0000-0000-0000-0000000000f1', '00000000-0000-0000-0000-0000000000e1', 'succeeded', 1, 1, NULL, "
         "'t', 't')");
    store->deleteAccount(account.id);
    EXPECT_EQ(store->currentAccount(), std::nullopt);
    EXPECT_EQ(count(db(), "app_store_connect_app_links"), 0);
    EXPECT_EQ(mappings(), linkedReset);
    EXPECT_EQ(column(db(), "SELECT id FROM target_apple_price_point_cache"), QStringList{"c2"});
    EXPECT_EQ(count(db(), "target_price_validation_runs"), 1);
    // Losing the account removes the link but does not turn the app back into a temporary one.
    EXPECT_EQ(store->loadApps().first().kind, TrackedAppKind::real);
}

TEST_F(ConnectStorageTest, LinkingMakesTheAppRealAndKeepsTheFirstLinkInstant)
{
    // The clock has not moved since SetUp, so the link instant still equals now.
    EXPECT_EQ(link.linkedAt, clock.now());
    EXPECT_EQ(store->appLink(linked.id), link);
    const TrackedApp app = store->loadApps().first();
    EXPECT_EQ(app.kind, TrackedAppKind::real);
    EXPECT_EQ(app.bundleID, QStringLiteral("com.example.linked"));

    // Linking the same app again replaces the App Store Connect ID and bundle ID. After two hours
    // linkedAt keeps its first value, and only lastSyncedAt moves.
    clock.advance(std::chrono::hours(2));
    const AppStoreConnectAppLink relinked = store->linkApp(linked.id, account.id, owned("asc-2", "com.example.two"));
    EXPECT_EQ(relinked.linkedAt, link.linkedAt);
    EXPECT_EQ(relinked.lastSyncedAt, clock.now());
    EXPECT_EQ(store->appLink(linked.id), relinked);

    // An unknown app and an unknown account are both refused by the database. The second call
    // names an existing app, so the checks after it show that a failed link leaves no partial
    // change: there is no link and the app is still temporary.
    EXPECT_THROW(store->linkApp(QUuid::createUuid(), account.id, owned("x", "y")), SQLite::Exception);
    EXPECT_THROW(store->linkApp(other.id, QUuid::createUuid(), owned("x", "y")), SQLite::Exception);
    EXPECT_EQ(store->appLink(other.id), std::nullopt);
    EXPECT_EQ(store->loadApps().last().kind, TrackedAppKind::temporary);
}

TEST_F(ConnectStorageTest, ValidationRunsAreRecordedAndUpdated)
{
    PriceValidationRun run;
    run.id = QUuid::createUuid();
    run.appID = linked.id;
    run.planID = id("f1");
    // The count of 7 and the error text are set to show that inserting ignores them. A new run is
    // stored with 0 completed, no error and no completion time; only the total of 12 is taken
    // over.
    run.completedCount = 7;
    run.totalCount = 12;
    run.errorMessage = QStringLiteral("not written");
    run.startedAt = clock.now();
    // The target is passed separately from the run, and one that does not exist is refused.
    // Nothing is left behind, since the query below finds a single row.
    EXPECT_THROW(store->insertValidationRun(run, QUuid::createUuid()), SQLite::Exception);
    store->insertValidationRun(run, id("e1"));
    EXPECT_EQ(rows(db(), "SELECT status, completed_count, total_count, error_message, completed_at FROM "
                         "target_price_validation_runs"),
              QStringList{"running|0|12|NULL|NULL"});
    // The last argument decides whether the run is finished. With false completed_at stays NULL;
    // with true, as in the next update, it takes the clock's current instant.
    store->updateValidationRun(run.id, PriceValidationRun::Status::running, 3, QStringLiteral("USA failed"), false);
    EXPECT_EQ(rows(db(), "SELECT status, completed_count, error_message, completed_at FROM "
                         "target_price_validation_runs"),
              QStringList{"running|3|USA failed|NULL"});
    clock.advance(std::chrono::seconds(30));
    // Passing no message clears the earlier "USA failed" instead of keeping it.
    store->updateValidationRun(run.id, PriceValidationRun::Status::partial, 12, std::nullopt, true);
    EXPECT_EQ(rows(db(), "SELECT status, completed_count, error_message, completed_at FROM "
                         "target_price_validation_runs"),
              QStringList{"partial|12|NULL|" + formatInstant(clock.now())});
}

TEST_F(ConnectStorageTest, PublishRunsComeBackWithTheirItems)
{
    const QUuid planId = id("f1");
    PricingTarget target = store->pricingTargets(linked.id).first();
    // The entries and the plan belong to target e1, so the test stops here if the first target is
    // a different one.
    ASSERT_EQ(target.id, id("e1"));
    const QList<AppPriceScheduleEntry> entries{
        {id("a1"), "USA", "United States", "USD", dec("0.99"), "pp-us"},
        {id("b1"), "IND", "India", "INR", dec("79"), "pp-in"},
    };

    // An earlier run whose start lies later, as from a clock that ran ahead.
    exec("INSERT INTO target_price_publish_runs VALUES ('00000000-0000-0000-0000-0000000000cc', '"
         + uuidLower(linked.id).toStdString() + "', '00000000-0000-0000-0000-0000000000f1', "
         "'00000000-0000-0000-0000-0000000000e1', 'appPurchase', NULL, NULL, 'failed', 1, '2025-01-01', NULL, "
         "'Old', '2999-01-01T00:00:00.000Z', NULL)");
    // The returned run must be the one just inserted. Looking up the run with the latest start
    // would yield the row dated 2999 instead.
    const PricePublishRun run =
        store->startPublishRun(linked.id, planId, target, entries, QStringLiteral("2025-03-05"), std::nullopt);
    EXPECT_NE(run.id, QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-0000000000cc")));
    EXPECT_EQ(run.status, PricePublishRun::Status::running);
    EXPECT_EQ(run.territoryCount, 2);
    EXPECT_EQ(run.startedAt, clock.now());
    ASSERT_EQ(run.items.size(), 2);
    // Items come back ordered by territory, not in the order of the entries: USA was passed first,
    // but IND is at index 0.
    EXPECT_EQ(run.items[0].territoryID, QStringLiteral("IND"));
    EXPECT_EQ(run.items[0].status, TerritoryPublishStatus::pending);
    EXPECT_EQ(run.items[1].customerPrice, dec("0.99"));
    EXPECT_EQ(run.items[1].runID, run.id);

    // The row dated 2999 has to go before latestPublishRun is asked, because its start would
    // outrank the new run.
    exec("DELETE FROM target_price_publish_runs WHERE error_message = 'Old'");
    EXPECT_EQ(store->latestPublishRun(target.id), run);
    clock.advance(std::chrono::seconds(10));
    store->updatePublishItem(run.id, QStringLiteral("USA"), TerritoryPublishStatus::succeeded,
                             QStringLiteral("sched-1"), std::nullopt);
    // Updating a run stamps completedAt even when the status passed is still running, so the value
    // expected below is the advanced clock.
    store->updatePublishRun(run.id, PricePublishRun::Status::running, std::nullopt, std::nullopt);
    const PricePublishRun updated = *store->latestPublishRun(target.id);
    EXPECT_EQ(updated.completedAt, clock.now());
    EXPECT_EQ(updated.items[1].status, TerritoryPublishStatus::succeeded);
    EXPECT_EQ(updated.items[1].appleResourceID, QStringLiteral("sched-1"));
    EXPECT_EQ(updated.items[1].updatedAt, clock.now());
    // Updating the USA item must leave the IND item equal in every compared field, including its
    // older update time.
    EXPECT_EQ(updated.items[0], run.items[0]);

    // A subscription run with a policy; an empty one; a failing one records nothing.
    target.kind = PricingTargetKind::subscription;
    target.subscriptionID = QStringLiteral("sub-1");
    // The target keeps ID e1, so the later start makes this run the latest one for the same
    // target.
    clock.advance(std::chrono::seconds(10));
    const PricePublishRun subscription = store->startPublishRun(linked.id, planId, target, {},
                                                                QStringLiteral("2025-03-06"),
                                                                ExistingSubscriberPolicy::preserve);
    EXPECT_EQ(subscription.territoryCount, 0);
    EXPECT_TRUE(subscription.items.isEmpty());
    EXPECT_EQ(subscription.existingSubscriberPolicy, ExistingSubscriberPolicy::preserve);
    EXPECT_EQ(subscription.subscriptionID, QStringLiteral("sub-1"));
    // The entry names a price ID that no row has, so storing its item fails. The count of 2
    // afterwards, the first run and the subscription run, shows that the run row was rolled back
    // with it.
    EXPECT_THROW(store->startPublishRun(linked.id, planId, target,
                                        {{QUuid::createUuid(), "USA", "US", "USD", dec("1"), "pp"}},
                                        QStringLiteral("d"), std::nullopt),
                 SQLite::Exception);
    EXPECT_EQ(count(db(), "target_price_publish_runs"), 2);

    // Unknown texts: a policy reads as none, a status hides the run, an item drops out.
    exec("UPDATE target_price_publish_runs SET subscriber_policy = 'keep' WHERE effective_date = '2025-03-06'");
    EXPECT_EQ(store->latestPublishRun(target.id)->existingSubscriberPolicy, std::nullopt);
    // An unreadable latest run gives no result, although the first run is still stored for this
    // target. The first run is returned again only after this row is deleted.
    exec("UPDATE target_price_publish_runs SET status = 'paused' WHERE effective_date = '2025-03-06'");
    EXPECT_EQ(store->latestPublishRun(target.id), std::nullopt);
    exec("DELETE FROM target_price_publish_runs WHERE effective_date = '2025-03-06';"
         "UPDATE price_publish_run_items SET customer_price = 'free' WHERE territory_id = 'IND'");
    EXPECT_EQ(store->latestPublishRun(target.id)->items.size(), 1);
}

// A process that quit, crashed or lost power while it published or validated
// left its runs running. Opening the file again ends them: a price that was
// sent but never answered may be live and can be sent again only on purpose;
// prices Apple confirmed stay published; what was never sent stays pending.
TEST_F(ConnectStorageTest, RunsLeftRunningByAnEarlierProcessEndWhenTheFileIsOpened)
{
    // The expected text is written out here, so a change to the wording the store saves must be
    // repeated here.
    const QString unconfirmed = QStringLiteral(
        "Interrupted before Apple confirmed this price; it may already be live. Check App Store Connect before "
        "resuming.");
    const PricingTarget appPrice = store->pricingTargets(linked.id).first();
    // The kind is changed only in this copy and reaches the database through startPublishRun.
    // Using the other app keeps the subscription cases on target e2 and plan f2.
    PricingTarget subscription = store->pricingTargets(other.id).first();
    subscription.kind = PricingTargetKind::subscription;
    subscription.subscriptionID = QStringLiteral("sub-1");
    const auto entries = [&](const char *n) {
        return QList<AppPriceScheduleEntry>{
            {id((std::string("a") + n).c_str()), "USA", "United States", "USD", dec("0.99"), "pp-us"},
            {id((std::string("b") + n).c_str()), "IND", "India", "INR", dec("79"), "pp-in"},
        };
    };

    struct Case {
        const char *name;
        const PricingTarget &target;
        // The item statuses when the process ended: United States, India.
        TerritoryPublishStatus usa;
        TerritoryPublishStatus india;
        // What the reopened file holds: the run, then "USA|…", "IND|…".
        QString run;
        QStringList items;
    };
    using S = TerritoryPublishStatus;
    const QString m = unconfirmed;
    // The run's status follows from its items. One confirmed and one unanswered price give
    // partial, an unanswered price with nothing confirmed gives cancelled, and all confirmed gives
    // succeeded with no message. The targets are held by reference, so they must be declared
    // before this table and outlive it.
    const Case cases[] = {
        {"subscription, quit while the last territory was out", subscription, S::publishing, S::succeeded,
         "partial|NULL|" + m, {"USA|verificationRequired|NULL|" + m, "IND|succeeded|price-in|NULL"}},
        {"subscription, quit while the first territory was out", subscription, S::pending, S::publishing,
         "cancelled|NULL|" + m, {"USA|pending|NULL|NULL", "IND|verificationRequired|NULL|" + m}},
        {"subscription, every price confirmed", subscription, S::succeeded, S::succeeded, "succeeded|NULL|NULL",
         {"USA|succeeded|price-us|NULL", "IND|succeeded|price-in|NULL"}},
        {"app price schedule, quit while it was out", appPrice, S::publishing, S::publishing, "cancelled|NULL|" + m,
         {"USA|verificationRequired|NULL|" + m, "IND|verificationRequired|NULL|" + m}},
        // The schedule is one request: a territory recorded with its id means
        // Apple took every one; sending the rest alone would replace it.
        {"app price schedule, power lost while its acceptance was recorded", appPrice, S::publishing, S::succeeded,
         "succeeded|sched-1|NULL", {"USA|succeeded|sched-1|NULL", "IND|succeeded|sched-1|NULL"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The copy made further down selects from the whole table without a filter, so the table
        // must hold only this case's run by then.
        exec("DELETE FROM target_price_publish_runs");
        const bool schedule = c.target.kind == PricingTargetKind::appPurchase;
        const PricePublishRun run =
            store->startPublishRun(c.target.appID, schedule ? id("f1") : id("f2"), c.target,
                                   entries(schedule ? "1" : "2"), QStringLiteral("2025-03-05"),
                                   schedule ? std::nullopt : std::optional(ExistingSubscriberPolicy::preserve));
        for (const auto &[territory, status] : {std::pair{"USA", c.usa}, std::pair{"IND", c.india}}) {
            // A schedule has one ID shared by its territories, while a subscription has one per
            // territory: USA gives "price-us" and IND gives "price-in". The ID is passed only for
            // a succeeded item.
            const QString resource = schedule ? QStringLiteral("sched-1")
                                              : QStringLiteral("price-") + QString::fromLatin1(territory).left(2).toLower();
            store->updatePublishItem(run.id, QString::fromLatin1(territory), status,
                                     status == S::succeeded ? std::optional(resource) : std::nullopt, std::nullopt);
        }
        // A finished run of the same target is left as it ended.
        exec("INSERT INTO target_price_publish_runs SELECT '00000000-0000-0000-0000-0000000000dd', app_id, plan_id, "
             "target_id, target_kind, subscription_id, subscriber_policy, 'failed', 0, effective_date, NULL, 'Old', "
             "started_at, started_at FROM target_price_publish_runs");

        // The old store must be gone before the new one is constructed. Without the reset, the
        // assignment would run the constructor first, while the file is still claimed, and the
        // opening would be refused. The five minutes separate the completion time from the start.
        store.reset();
        clock.advance(std::chrono::minutes(5));
        store = std::make_unique<DatabaseStore>(dbPath(), clock);

        const std::string runID = uuidLower(run.id).toStdString();
        EXPECT_EQ(rows(db(), "SELECT status, asc_schedule_id, error_message FROM target_price_publish_runs WHERE id = '"
                                 + runID + "'"),
                  QStringList{c.run});
        EXPECT_EQ(scalar(db(), "SELECT completed_at FROM target_price_publish_runs WHERE id = '" + runID + "'"),
                  formatInstant(clock.now()));
        // Descending order puts USA before IND, as in the expected lists.
        EXPECT_EQ(rows(db(), "SELECT territory_id, status, apple_resource_id, error_message FROM "
                             "price_publish_run_items WHERE run_id = '" + runID + "' ORDER BY territory_id DESC"),
                  c.items);
        // The copy was completed at its own start time, so finding that value rather than the
        // reopening time shows it was not touched.
        EXPECT_EQ(rows(db(), "SELECT status, error_message, completed_at FROM target_price_publish_runs WHERE id = "
                             "'00000000-0000-0000-0000-0000000000dd'"),
                  QStringList{"failed|Old|" + formatInstant(run.startedAt)});
        // The stored run reads back whole, as the review sheet gets it.
        ASSERT_TRUE(store->latestPublishRun(c.target.id));
        // The finished copy has the same start but no items, so a size of 2 also shows that the
        // recovered run is the one returned.
        EXPECT_EQ(store->latestPublishRun(c.target.id)->items.size(), 2);
    }
}

TEST_F(ConnectStorageTest, ValidationAndPagePublishRunsLeftRunningEndWhenTheFileIsOpened)
{
    const std::string app = uuidLower(linked.id).toStdString();
    // Each table gets one running row and one finished row. The finished ones carry "done" as
    // their completion time, which would be overwritten if recovery touched them. Run v1 must keep
    // its count of 7 but lose its error text.
    exec("INSERT INTO target_price_validation_runs VALUES "
         "('v1', '" + app + "', '00000000-0000-0000-0000-0000000000f1', '00000000-0000-0000-0000-0000000000e1', "
         "'running', 7, 12, 'IND failed', 't', NULL),"
         "('v2', '" + app + "', '00000000-0000-0000-0000-0000000000f1', '00000000-0000-0000-0000-0000000000e1', "
         "'partial', 12, 12, 'IND failed', 't', 'done');"
         "INSERT INTO metadata_publish_runs VALUES ('m1', '" + app + "', 'running', 1, 't', NULL, NULL),"
         "('m2', '" + app + "', 'succeeded', 1, 't', 'done', NULL);"
         "INSERT INTO metadata_publish_items (id, run_id, locale, status, updated_at) VALUES "
         "('i1', 'm1', 'en-US', 'running', 't'), ('i2', 'm2', 'en-US', 'succeeded', 't')");

    store.reset();
    clock.advance(std::chrono::minutes(5));
    store = std::make_unique<DatabaseStore>(dbPath(), clock);

    const QString now = formatInstant(clock.now());
    // Validation only read from Apple: what it stored per price stays, and
    // the run ends the way a cancelled one does.
    EXPECT_EQ(rows(db(), "SELECT id, status, completed_count, error_message, completed_at FROM "
                         "target_price_validation_runs ORDER BY id"),
              (QStringList{"v1|cancelled|7|NULL|" + now, "v2|partial|12|IND failed|done"}));
    const QString page = QStringLiteral(
        "Publishing was interrupted before App Store Connect confirmed it. Pull the page to see what was published.");
    // The extra parentheses around the expected list keep the macro from splitting its arguments
    // at the comma between the two strings.
    EXPECT_EQ(rows(db(), "SELECT id, status, error_message, completed_at FROM metadata_publish_runs ORDER BY id"),
              (QStringList{"m1|failed|" + page + "|" + now, "m2|succeeded|NULL|done"}));
    EXPECT_EQ(rows(db(), "SELECT id, status, error_message, updated_at FROM metadata_publish_items ORDER BY id"),
              (QStringList{"i1|failed|" + page + "|" + now, "i2|succeeded|NULL|t"}));
}

// A run is interrupted only when the process that started it is gone. While
// it is under way no other opening can end it: a second opening of the file,
// in another process or in the same one, is refused and touches nothing.
// Once that process is gone, however it ended (the kernel drops its claim),
// the next opening ends its runs.
TEST_F(ConnectStorageTest, ARunUnderWayIsLeftAloneUntilItsProcessIsGone)
{
    const std::string app = uuidLower(linked.id).toStdString();
    const std::string run = "INSERT INTO target_price_validation_runs VALUES "
                            "('v1', '" + app + "', '00000000-0000-0000-0000-0000000000f1', "
                            "'00000000-0000-0000-0000-0000000000e1', 'running', 7, 12, NULL, 't', NULL)";
    const QString refusal = QStringLiteral("The database file ") + dbPath()
        + QStringLiteral(" is open in another copy of obrel. The file was left untouched.");
    const auto expectRefused = [&] {
        // The fingerprint is taken before the attempt and compared afterwards, so even a refused
        // opening that wrote to the file would be noticed.
        const auto before = storeFingerprint(dbPath());
        try {
            DatabaseStore second(dbPath(), clock);
            ADD_FAILURE() << "a second opening of a claimed file was let in";
        } catch (const DatabaseStore::OpenError &error) {
            EXPECT_EQ(error.which(), DatabaseStore::OpenError::Case::claimed);
            EXPECT_EQ(error.message(), refusal);
        }
        EXPECT_EQ(storeFingerprint(dbPath()), before);
    };
    const auto status = [&] {
        // Reads the file through a plain read-only connection. Opening a DatabaseStore instead
        // would be refused while the claim is held, or would end the very run being inspected.
        SQLite::Database reader(dbPath().toStdString(), SQLite::OPEN_READONLY);
        return scalar(reader, "SELECT status FROM target_price_validation_runs");
    };

    // Another opening in this process.
    exec(run);
    expectRefused();
    store.reset();
    // Closing the store does not end the run; that happens at the next opening.
    EXPECT_EQ(status(), "running");

    // Another process, ended by a kill or by exiting without closing.
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "exited");
        // On the second pass the store opened at the end of the first still holds the claim.
        // Opening and deleting then clears the old row, so v1 can be inserted again, and the
        // second reset frees the file for the other process.
        store.reset();
        store = std::make_unique<DatabaseStore>(dbPath(), clock);
        exec("DELETE FROM target_price_validation_runs");
        store.reset();
        // The run is inserted through the other process's own store, so that process holds the
        // claim. The local name hides the fixture's member of the same name.
        OtherProcess other(openStore(dbPath(), [&](DatabaseStore &opened) { opened.connection().exec(run); }));
        ASSERT_TRUE(other.ready());
        expectRefused();
        EXPECT_EQ(status(), "running");
        if (killed) {
            other.kill();
        } else {
            other.exitWithoutClosing();
        }
        clock.advance(std::chrono::minutes(5));
        store = std::make_unique<DatabaseStore>(dbPath(), clock);
        // Both endings must give the same result: the opening succeeds and the run is cancelled at
        // the time of reopening, not at the time the process ended.
        EXPECT_EQ(rows(db(), "SELECT status, completed_at FROM target_price_validation_runs"),
                  QStringList{"cancelled|" + formatInstant(clock.now())});
    }
}
