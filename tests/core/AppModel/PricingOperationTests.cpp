/*
 * Takes price validation and publishing from the app model down to stored rows and sent requests,
 * with App Store Connect, the dataset backend and the clock under the tests' control. The usual
 * path is that a calculated plan is validated, which maps its rows to Apple price points, the
 * validated rows become entries, and a publish sends those and records a run with an item for each
 * territory. Entries therefore have to be built after validation, and stubbed replies set before
 * the operation that meets them. Later tests break into this path by cancelling, switching,
 * deleting, quitting, killing a copy of the program, holding the database lock or changing the
 * dataset. They check that the stored statuses still say truthfully what Apple confirmed, refused
 * or may have taken.
 */
#include "ConnectedAppFixture.h"

#include "Connect/PriceScheduleDates.h"
#include "Model/Json.h"

#include "OtherProcess.h"
#include "StoredRows.h"

#include <QTimer>

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>

using namespace obrel;
using namespace obrel::test;
using namespace std::chrono_literals;

namespace {

// Each test starts connected, with an app purchase plan of three rows: USA at 4.99, DEU and JPN.
// By default Apple's points for Japan come in USD, so that row cannot be validated unless a test
// supplies points in yen.
class PricingOperations : public ConnectedAppTest {
protected:
    void SetUp() override
    {
        ConnectedAppTest::SetUp();
        connectApp();
    }

    int pricePointRequests() const
    {
        int count = 0;
        for (const auto &request : server.requests()) {
            // App price points are read from a path ending in "appPricePoints" and subscription
            // ones from a path ending in "/pricePoints". The comparison respects case, so a path
            // matches one of the two at most and adds 0 or 1.
            count += request.path().endsWith(QLatin1String("PricePoints"))
                     || request.path().endsWith(QLatin1String("/pricePoints"));
        }
        return count;
    }

    // Validates every row of the shown plan.
    void validateAll() { run(model->validatePricesAsync(std::nullopt)); }

    // The subscription's plan with every territory validated (Apple prices
    // Japan in yen here), so each can be published.
    void switchToSubscription()
    {
        // Has to be in place before the validation, or Japan's row would be blocked by the
        // currency mismatch.
        pricePoints.insert(QStringLiteral("JPN"),
                           {QStringLiteral("JPY"), {QStringLiteral("300"), QStringLiteral("500"), QStringLiteral("800")}});
        // The target is selected before recalculating, because recalculation and validation work
        // on the plan that is shown.
        run(model->selectPricingTargetAsync(subscriptionTarget().id));
        run(model->recalculatePricingPlanAsync(dec("4.99")));
        validateAll();
        // Japan is the row that fails by default, so its status shows whether the yen points were
        // used.
        ASSERT_EQ(row("JPN").mappingStatus, ApplePriceMappingStatus::validated);
    }

    // Starts a publish as the review sheet does and keeps its result.
    TaskRef startPublish(const QList<AppPriceScheduleEntry> &entries, std::optional<bool> *result,
                         std::optional<ExistingSubscriberPolicy> policy = std::nullopt)
    {
        // The date is long past on purpose: tests check that the model replaces it by a permitted
        // one. The completion writes through `result`, which must outlive the task and stays empty
        // until the completion runs.
        return model->publishPrices(entries, QStringLiteral("2000-01-01"), policy, QStringLiteral("USA"),
                                    Completion<bool>(nullptr, [result](bool value) { *result = value; }));
    }
};

} // namespace

TEST_F(PricingOperations, RecalculatingOverridingAndValidatingAgainstApplePricePoints)
{
    const Decimal usPrice = *row("USA").calculatedPrice;
    EXPECT_EQ(usPrice, dec("4.99"));

    run(model->setOverridePriceAsync(row("DEU").id, dec("-0.01")));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Enter a valid price greater than or equal to zero."));
    EXPECT_FALSE(row("DEU").overridePrice);
    // Half-way between 4.49 and 4.99: the lower point wins.
    run(model->setOverridePriceAsync(row("DEU").id, dec("4.74")));
    // 4.74 is 0.25 away from both 4.49 and 4.99. The override is kept exactly as entered; the
    // Apple point chosen for it goes to separate fields during validation.
    EXPECT_EQ(row("DEU").overridePrice, dec("4.74"));

    // Created after the overrides, so it counts the validation alone: three rows with two changes
    // each and one final clearing make 3 * 2 + 1 = 7.
    QSignalSpy progress(model.get(), &AppModel::priceValidationProgressChanged);
    validateAll();

    EXPECT_EQ(row("USA").applePricePointID, QStringLiteral("pp-USA-4.99"));
    EXPECT_EQ(row("USA").mappingStatus, ApplePriceMappingStatus::validated);
    // Apple's currency codes count regardless of letter case.
    EXPECT_EQ(row("DEU").applePricePointID, QStringLiteral("pp-DEU-4.49"));
    EXPECT_EQ(row("DEU").appleCustomerPrice, dec("4.49"));
    // One row's mismatch does not stop the others. It is stored on the row and becomes the message
    // of the whole run.
    const QString mismatch = QStringLiteral("Publishing is blocked for JPN because the PPP dataset uses JPY, but Apple "
                                            "uses USD. Refresh the PPP dataset and validate again.");
    EXPECT_EQ(row("JPN").validationError, mismatch);
    EXPECT_FALSE(row("JPN").applePricePointID);

    const PriceValidationRun validation = *model->lastPriceValidationRun();
    EXPECT_EQ(validation.status, PriceValidationRun::Status::partial);
    // Counts the rows that were worked through, including Japan's with its error. Whether they all
    // succeeded is told by the status, which is partial here.
    EXPECT_EQ(validation.completedCount, 3);
    EXPECT_EQ(validation.errorMessage, mismatch);
    EXPECT_FALSE(model->priceValidationProgress());
    // Before each row and after it, then cleared.
    EXPECT_EQ(progress.count(), 7);
    // The stored run has to agree with the one in memory. `completed_at IS NOT NULL` reads as 1,
    // so a partial run counts as ended.
    SQLite::Statement stored(db(), "SELECT status, completed_count, total_count, error_message, completed_at IS NOT NULL "
                                   "FROM target_price_validation_runs");
    ASSERT_TRUE(stored.executeStep());
    EXPECT_EQ(stored.getColumn(0).getString(), "partial");
    EXPECT_EQ(stored.getColumn(1).getInt(), 3);
    EXPECT_EQ(stored.getColumn(2).getInt(), 3);
    EXPECT_EQ(QString::fromStdString(stored.getColumn(3).getString()), mismatch);
    EXPECT_EQ(stored.getColumn(4).getInt(), 1);

    // Within a day the stored points answer again; only the row asked for runs.
    const int requestsBefore = pricePointRequests();
    run(model->validatePricesAsync(row("USA").id));
    EXPECT_EQ(pricePointRequests(), requestsBefore);
    // Japan's row is not part of this run, so the run succeeds where the previous one was partial.
    EXPECT_EQ(model->lastPriceValidationRun()->status, PriceValidationRun::Status::succeeded);
    EXPECT_EQ(model->lastPriceValidationRun()->totalCount, 1);

    // A row the plan does not hold is refused before any run starts.
    run(model->validatePricesAsync(QUuid::createUuid()));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("There are no supported prices to validate."));
}

TEST_F(PricingOperations, PublishingTheAppPriceRecordsEachOutcome)
{
    validateAll();
    const auto entries = entriesFor({QStringLiteral("USA"), QStringLiteral("DEU")});
    const QString timedOut = AppStoreConnectError::publishingTimedOut().message();
    // `cancel` tells the loop to cancel once the request has arrived. `shown` is the message the
    // user should see, empty for a success and for the user's own cancellation.
    struct Case {
        const char *name;
        StubResponse reply;
        bool cancel;
        bool result;
        PricePublishRun::Status status;
        QString itemStatus;
        std::optional<QString> resourceID;
        std::optional<QString> shown;
    };
    const QList<Case> cases = {
        {"accepted", StubResponse::json(R"({"data":{"type":"appPriceSchedules","id":"sched-9"}})", 201), false, true,
         PricePublishRun::Status::succeeded, QStringLiteral("succeeded"), QStringLiteral("sched-9"), std::nullopt},
        {"a conflict",
         StubResponse::json(R"({"errors":[{"status":"409","title":"Conflict","detail":"A schedule is pending."}]})", 409),
         false, false, PricePublishRun::Status::failed, QStringLiteral("failed"), std::nullopt,
         AppStoreConnectError::publishingFailed(409, QStringLiteral("Conflict: A schedule is pending.")).message()},
        {"cancelled while waiting", hangingReply(), true, false, PricePublishRun::Status::cancelled,
         QStringLiteral("cancelled"), std::nullopt, std::nullopt},
        // Last: the only request that waits for its time-out.
        {"no answer in time", hangingReply(), false, false, PricePublishRun::Status::failed, QStringLiteral("failed"),
         std::nullopt, timedOut},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        model->clearErrorMessage();
        // The latest run is the one started last.
        clock.setNow(clock.now().addSecs(60));
        // Set for each case before the publish starts, since the stub answers with whatever is
        // stored here when the request comes in.
        scheduleReply = c.reply;
        // A held reply that nobody cancels has to run into the time limit, so the limit is
        // shortened. The cancelled case keeps the normal one, or the time-out might end it first.
        if (c.reply.hang && !c.cancel) {
            shortenPublishingTimeout();
        }
        // The request log runs on through the cases, so the number sent so far is the base for the
        // checks below.
        const int sent = int(requestsTo(QStringLiteral("/v1/appPriceSchedules")).size());
        std::optional<bool> result;
        const TaskRef task = startPublish(entries, &result);
        // Busy as soon as the publish is started, before the event loop has run.
        EXPECT_TRUE(model->isPublishingPrices());
        if (c.cancel) {
            // Cancelling before the request has arrived would test a publish that was never sent.
            // The wait makes sure that Apple is already being asked.
            waitUntil([&] { return requestsTo(QStringLiteral("/v1/appPriceSchedules")).size() > sent; });
            task->cancel();
        }
        settle();

        // Comparing the optional with a plain bool also fails if the completion never ran.
        EXPECT_EQ(result, c.result);
        EXPECT_FALSE(model->isPublishingPrices());
        EXPECT_EQ(model->errorMessage(), c.shown);
        const auto &published = *model->lastPricePublishRun();
        EXPECT_EQ(published.status, c.status);
        EXPECT_EQ(published.appPriceScheduleID, c.resourceID);
        // Today in Los Angeles, whatever day the sheet passed.
        EXPECT_EQ(published.effectiveDate, pacificDateString(clock.now()));
        EXPECT_EQ(storedRunStatus(published.id), rawValue(c.status));
        // One schedule carries both territories, so both items share its outcome and, when
        // accepted, its ID.
        for (const auto &item : storedItems(published.id)) {
            EXPECT_EQ(item.status, c.itemStatus);
            EXPECT_EQ(item.resourceID, c.resourceID);
        }
        // One request for each case: neither the conflict nor the time-out is answered by sending
        // again.
        EXPECT_EQ(requestsTo(QStringLiteral("/v1/appPriceSchedules")).size(), sent + 1);
    }
}

TEST_F(PricingOperations, PublishingIsRefusedBeforeAnythingIsSent)
{
    validateAll();
    const auto entries = entriesFor({QStringLiteral("USA")});
    std::optional<bool> result;

    // Germany's price is validated, but the first publish also needs the United States, which is
    // not among the entries.
    startPublish(entriesFor({QStringLiteral("DEU")}), &result);
    settle();
    EXPECT_EQ(result, false);
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Validate the United States price before publishing."));

    // A plan made from an older dataset: the new dataset is kept, nothing sent.
    datasetVersion = "2025.04";
    // The publish asks for the dataset before anything else and finds a later version than the
    // plan was calculated from.
    startPublish(entries, &result);
    settle();
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Refresh the PPP dataset, recalculate prices, and validate them "
                                                    "with Apple before publishing."));
    EXPECT_EQ(model->purchasingPowerDataset()->datasetVersion, QStringLiteral("2025.04"));
    EXPECT_TRUE(requestsTo(QStringLiteral("/v1/appPriceSchedules")).isEmpty());
    // A refusal at this stage comes before a run is created, so there is nothing to record as
    // failed.
    EXPECT_FALSE(model->lastPricePublishRun());
    EXPECT_FALSE(model->isPublishingPrices());
}

TEST_F(PricingOperations, SubscriptionPricesArePublishedTerritoryByTerritory)
{
    // A request that times out inside the curl transport corrupts the heap
    // when its waiting work resumes.
    switchToSubscription();
    // Replies are keyed by price point ID, which a row has after validation only; `value()` throws
    // if it is missing. This one makes Apple refuse Germany.
    subscriptionPriceReplies.insert(row("DEU").applePricePointID.value(),
                                    StubResponse::json(R"({"errors":[{"title":"Invalid","detail":"Not allowed."}]})", 409));
    subscriptionPriceReplies.insert(row("JPN").applePricePointID.value_or(QStringLiteral("pp-JPN")), hangingReply());
    // Japan's request alone waits for its time-out: the limit is shortened
    // once Germany's, the one before it, is answered.
    routes.prepend({QStringLiteral("/v1/subscriptionPrices"), [this](const RecordedRequest &request) {
                        const StubResponse reply = appStoreConnect(request);
                        // Germany is recognised by its price point ID in the request body. The
                        // answer is still built by the fixture, so this route changes the time
                        // limit and nothing else.
                        if (request.body.contains(row("DEU").applePricePointID.value().toUtf8())) {
                            shortenPublishingTimeout();
                        }
                        return reply;
                    }});
    // The time-out's price exists after all.
    existingSubscriptionPrices.insert(
        QStringLiteral("JPN"),
        QStringLiteral(R"({"data":[{"id":"found-1","relationships":{"subscriptionPricePoint":{"data":{"id":"%1"}}}}]})")
            .arg(row("JPN").applePricePointID.value_or(QStringLiteral("pp-JPN")))
            .toUtf8());

    std::optional<bool> result;
    startPublish(entriesFor({QStringLiteral("USA"), QStringLiteral("DEU"), QStringLiteral("JPN")}), &result,
                 ExistingSubscriberPolicy::preserve);
    settle();

    // One refused territory is enough for a false result, though the other two are live.
    EXPECT_EQ(result, false);
    const QString conflict = AppStoreConnectError::publishingFailed(409, QStringLiteral("Invalid: Not allowed.")).message();
    // Japan's time-out is not mentioned, because it was settled; Germany's conflict is the one
    // message.
    EXPECT_EQ(model->errorMessage(), conflict);
    const auto &published = *model->lastPricePublishRun();
    EXPECT_EQ(published.status, PricePublishRun::Status::partial);
    // The sheet's date lies in the past: the earliest allowed day is used.
    EXPECT_EQ(published.effectiveDate, earliestEffectiveDate(clock.now()));
    EXPECT_EQ(published.errorMessage, conflict);
    const auto items = storedItems(published.id);
    // The stub names a created price "price-" followed by its price point ID.
    EXPECT_EQ(items.value(QStringLiteral("USA")),
              (StoredItem{QStringLiteral("succeeded"), QStringLiteral("price-spp-USA-4.99"), std::nullopt}));
    EXPECT_EQ(items.value(QStringLiteral("DEU")), (StoredItem{QStringLiteral("failed"), std::nullopt, conflict}));
    // The request timed out, yet Apple's list holds a price at the same price point. The territory
    // therefore counts as published and takes the ID found there.
    EXPECT_EQ(items.value(QStringLiteral("JPN")), (StoredItem{QStringLiteral("succeeded"), QStringLiteral("found-1"),
                                                              std::nullopt}));
    const auto sent = requestsTo(QStringLiteral("/v1/subscriptionPrices"));
    // Three requests mean that Germany's refusal did not keep Japan from being sent.
    ASSERT_EQ(sent.size(), 3);
    // The policy given at the start travels in each price request; `preserve` becomes a true flag.
    // The United States is sent first, so it is the request looked at.
    EXPECT_TRUE(sent[0].body.contains(R"("preserveCurrentPrice":true)"));
    EXPECT_TRUE(sent[0].body.contains(("\"startDate\":\"" + earliestEffectiveDate(clock.now()) + "\"").toUtf8()));
}

TEST_F(PricingOperations, ResumingASubscriptionSendsOnlyThePricesThatAreNotLiveYet)
{
    switchToSubscription();
    // Kept for later, to give Germany its refusal and to recognise its request among those sent.
    const QString germany = row("DEU").applePricePointID.value();
    std::optional<bool> result;

    // Nothing live yet: the United States is part of the first publish.
    startPublish(entriesFor({QStringLiteral("DEU")}), &result, ExistingSubscriberPolicy::preserve);
    settle();
    EXPECT_EQ(result, false);
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Validate the United States price before publishing."));
    EXPECT_TRUE(requestsTo(QStringLiteral("/v1/subscriptionPrices")).isEmpty());

    // With Germany refused, the first publish leaves the United States live and Germany open,
    // which is the state a resume starts from.
    subscriptionPriceReplies.insert(germany, StubResponse::json(R"({"errors":[{"title":"Invalid"}]})", 409));
    startPublish(entriesFor({QStringLiteral("USA"), QStringLiteral("DEU")}), &result, ExistingSubscriberPolicy::preserve);
    settle();
    ASSERT_EQ(model->lastPricePublishRun()->status, PricePublishRun::Status::partial);

    // The resume sends Germany alone: the United States price is live.
    subscriptionPriceReplies.clear();
    model->clearErrorMessage();
    // Runs are ordered by their start, so the resume needs a later time than the partial run to
    // count as the latest.
    clock.advance(60s);
    startPublish(entriesFor({QStringLiteral("DEU")}), &result, ExistingSubscriberPolicy::preserve);
    settle();
    EXPECT_EQ(result, true);
    EXPECT_FALSE(model->errorMessage());
    const auto sent = requestsTo(QStringLiteral("/v1/subscriptionPrices"));
    // Two requests from the first publish and one from the resume; index 2 is the resumed one.
    ASSERT_EQ(sent.size(), 3);
    EXPECT_TRUE(sent[2].body.contains(germany.toUtf8()));
    EXPECT_EQ(model->lastPricePublishRun()->status, PricePublishRun::Status::succeeded);
    // The new run holds just what it was asked to send, not the items of the run it continues.
    EXPECT_EQ(model->lastPricePublishRun()->items.size(), 1);

    // Nothing left to resume: a new publish carries the United States again.
    model->clearErrorMessage();
    startPublish(entriesFor({QStringLiteral("DEU")}), &result, ExistingSubscriberPolicy::preserve);
    settle();
    EXPECT_EQ(result, false);
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Validate the United States price before publishing."));
    // Still three: the refused publish sent nothing.
    EXPECT_EQ(requestsTo(QStringLiteral("/v1/subscriptionPrices")).size(), 3);
}

// Faults of the publishing algorithm as first written, each mended.

TEST_F(PricingOperations, AnAcceptedScheduleStaysPublishedWhenALaterLocalStepFails)
{
    validateAll();
    // Recording the accepted schedule fails locally.
    db().exec("CREATE TRIGGER disk_full BEFORE UPDATE OF status ON target_price_publish_runs "
              "WHEN NEW.status = 'succeeded' BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    // The trigger aborts just the change of the run to "succeeded", which comes after Apple's
    // acceptance. Creating the run and marking its items are not affected.
    std::optional<bool> result;
    startPublish(entriesFor({QStringLiteral("USA"), QStringLiteral("DEU")}), &result);
    settle();

    // Apple has the schedule, and a local write cannot undo that, so the caller is told that it
    // worked.
    EXPECT_EQ(result, true);
    ASSERT_TRUE(model->lastPricePublishRun());
    const PricePublishRun published = *model->lastPricePublishRun();
    EXPECT_EQ(published.status, PricePublishRun::Status::succeeded);
    EXPECT_EQ(published.appPriceScheduleID, QStringLiteral("sched-1"));
    // The file may lag behind, but it must not claim a failure: that would invite the user to
    // publish the same prices again.
    EXPECT_NE(storedRunStatus(published.id), QStringLiteral("failed"));
    // The items live in another table, which the trigger does not watch, so they are stored in
    // full.
    const auto items = storedItems(published.id);
    EXPECT_EQ(items.size(), 2);
    for (const auto &item : items) {
        EXPECT_EQ(item, (StoredItem{QStringLiteral("succeeded"), QStringLiteral("sched-1"), std::nullopt}));
    }
    // The trigger's refusal is a constraint, not a storage failure: its words
    // are only ever quoted as the refusal's reason, never said as the program's.
    const QString said = model->errorMessage().value_or(QString());
    EXPECT_TRUE(!said.contains(QStringLiteral("disk is full")) ||
                said == QStringLiteral("The database refused the change: \u201Cdisk is full\u201D."))
        << said.toStdString();
    EXPECT_FALSE(model->isPublishingPrices());
}

TEST_F(PricingOperations, ASubscriptionPriceCreatedByAppleCountsEvenWhenItsResultCannotBeStored)
{
    switchToSubscription();
    db().exec("CREATE TRIGGER disk_full AFTER UPDATE OF status ON price_publish_run_items "
              "WHEN NEW.status = 'succeeded' AND NEW.territory_id = 'DEU' BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    std::optional<bool> result;
    // Two territories with the trigger watching one: the United States is recorded normally, and
    // Germany's result is rolled back by the abort.
    startPublish(entriesFor({QStringLiteral("USA"), QStringLiteral("DEU")}), &result, ExistingSubscriberPolicy::applyChange);
    settle();

    EXPECT_EQ(result, true);
    const auto &published = *model->lastPricePublishRun();
    // The run in memory goes by Apple's answers, both of which were acceptances.
    EXPECT_EQ(published.status, PricePublishRun::Status::succeeded);
    EXPECT_NE(storedItems(published.id).value(QStringLiteral("DEU")).status, QStringLiteral("failed"));
    // The trigger's refusal is a constraint, not a storage failure: its words
    // are only ever quoted as the refusal's reason, never said as the program's.
    const QString said = model->errorMessage().value_or(QString());
    EXPECT_TRUE(!said.contains(QStringLiteral("disk is full")) ||
                said == QStringLiteral("The database refused the change: \u201Cdisk is full\u201D."))
        << said.toStdString();
}

TEST_F(PricingOperations, CancellingDuringASubscriptionRequestMarksItCancelledAndShowsNothing)
{
    switchToSubscription();
    // Germany's request is held, while the one for the United States before it is answered.
    subscriptionPriceReplies.insert(row("DEU").applePricePointID.value(), hangingReply());
    std::optional<bool> result;
    const TaskRef task = startPublish(entriesFor({QStringLiteral("USA"), QStringLiteral("DEU"), QStringLiteral("JPN")}),
                                      &result, ExistingSubscriberPolicy::preserve);
    // Territories are sent one after another, so two requests mean that the first is settled, the
    // second is out and Japan has not been tried.
    waitUntil([&] { return requestsTo(QStringLiteral("/v1/subscriptionPrices")).size() == 2; });
    task->cancel();
    settle();

    EXPECT_EQ(result, false);
    // The user asked for the cancellation, so it is not reported as an error.
    EXPECT_FALSE(model->errorMessage());
    const auto &published = *model->lastPricePublishRun();
    EXPECT_EQ(published.status, PricePublishRun::Status::cancelled);
    const auto items = storedItems(published.id);
    // Three territories, three states: confirmed before the cancel, interrupted by it, and never
    // sent. A later publish depends on telling them apart.
    EXPECT_EQ(items.value(QStringLiteral("USA")).status, QStringLiteral("succeeded"));
    EXPECT_EQ(items.value(QStringLiteral("DEU")), (StoredItem{QStringLiteral("cancelled"), std::nullopt, std::nullopt}));
    EXPECT_EQ(items.value(QStringLiteral("JPN")).status, QStringLiteral("pending"));
}

TEST_F(PricingOperations, ASubscriptionThatCannotBePublishedEndsItsRun)
{
    switchToSubscription();
    // Changed straight in the database, so the model does not know of it until it reads its
    // targets again.
    db().exec("UPDATE pricing_targets SET subscription_id = NULL WHERE kind = 'subscription'");
    // Re-reads the targets as stored.
    ASSERT_TRUE(run(model->updateSelectedAppDetailsAsync(QStringLiteral("Photo Lab"), QString::fromLatin1(bundleID))));
    // Makes sure that the model has taken over the missing ID; otherwise the publish below would
    // run normally.
    ASSERT_FALSE(subscriptionTarget().subscriptionID);

    std::optional<bool> result;
    startPublish(entriesFor({QStringLiteral("USA")}), &result, ExistingSubscriberPolicy::preserve);
    settle();

    EXPECT_EQ(result, false);
    EXPECT_EQ(model->errorMessage(), QStringLiteral("The selected subscription cannot be published."));
    // This refusal comes after the run was created, unlike those for a missing United States price
    // or an older dataset. The run must therefore be closed as failed, or it would stay running.
    ASSERT_TRUE(model->lastPricePublishRun());
    EXPECT_EQ(model->lastPricePublishRun()->status, PricePublishRun::Status::failed);
    EXPECT_EQ(storedRunStatus(model->lastPricePublishRun()->id), QStringLiteral("failed"));
    EXPECT_TRUE(requestsTo(QStringLiteral("/v1/subscriptionPrices")).isEmpty());
}

TEST_F(PricingOperations, ASecondClickWhileTheDatasetIsFetchedPublishesNothing)
{
    validateAll();
    const auto entries = entriesFor({QStringLiteral("USA")});
    std::optional<bool> first;
    std::optional<bool> second;
    // Both starts happen before the event loop runs, so the first is still waiting for the dataset
    // when the second arrives.
    startPublish(entries, &first);
    startPublish(entries, &second);
    // Checked before settle(): the second start is turned down on the spot and not queued behind
    // the first.
    EXPECT_EQ(second, false);
    settle();

    EXPECT_EQ(first, true);
    EXPECT_EQ(requestsTo(QStringLiteral("/v1/appPriceSchedules")).size(), 1);
    SQLite::Statement runs(db(), "SELECT COUNT(*) FROM target_price_publish_runs");
    ASSERT_TRUE(runs.executeStep());
    EXPECT_EQ(runs.getColumn(0).getInt(), 1);
}

TEST_F(PricingOperations, AValidationThatEndsAtOnceLeavesNoTaskBehind)
{
    model->clearErrorMessage();
    // No row has this random ID, so the validation ends almost as soon as it begins. The model
    // must not go on holding a task that is already over, or a later start would join it.
    const TaskRef task = model->startPriceValidation(QUuid::createUuid());
    settle();
    EXPECT_TRUE(task->isFinished());
    EXPECT_EQ(model->errorMessage(), QStringLiteral("There are no supported prices to validate."));
    EXPECT_FALSE(model->priceValidationTask());

    // A running one is kept, a second start joins it, and cancelling ends it.
    const TaskRef running = model->startPriceValidation(std::nullopt);
    // Compares the task references: the second call hands out the task that is already running.
    EXPECT_EQ(model->startPriceValidation(std::nullopt), running);
    running->cancel();
    settle();
    EXPECT_FALSE(model->priceValidationTask());
    ASSERT_TRUE(model->lastPriceValidationRun());
    EXPECT_EQ(model->lastPriceValidationRun()->status, PriceValidationRun::Status::cancelled);
    // The file has just one run, from the cancelled validation; the attempt with the unknown row
    // stored none.
    EXPECT_EQ(scalar(db(), "SELECT status FROM target_price_validation_runs"), QStringLiteral("cancelled"));
}

// The price view synchronizes a linked app's subscriptions on its own when the
// link appears, while linking runs a synchronisation of its own: whichever
// starts first brings the subscriptions, once, and nothing is refused.
class LinkingWhileThePriceViewShows : public ConnectedAppTest {
protected:
    // A real app, as one added from the store is: the automatic
    // synchronisation does not wait for the link to make it real.
    void prepare()
    {
        // Replaces the fixture's app, so helpers that go by `app` work on this one.
        app = addRealApp(4242, QStringLiteral("Photo Lab"));
        // The app was added behind the model's back; it has to be loaded before it can be
        // selected.
        run(model->reloadLibraryAsync());
        run(model->selectAppAsync(app.id));
        ASSERT_TRUE(run(model->saveAppStoreConnectCredentialsAsync(credentials())));
        // The preparation stops short of linking, so each test can install its hook before the
        // link appears.
        ASSERT_TRUE(run(model->updateSelectedAppDetailsAsync(QStringLiteral("Photo Lab"), QString::fromLatin1(bundleID))));
    }
    void linkAndCheck()
    {
        ASSERT_TRUE(run(model->linkSelectedAppAsync()));
        settle();
        EXPECT_EQ(model->errorMessage(), std::nullopt);
        // One request, whichever synchronisation came first: the other must notice it and not
        // fetch the groups again.
        EXPECT_EQ(requestsTo(QStringLiteral("/v1/apps/6447/subscriptionGroups")).size(), 1);
        // The lookup throws when the app has no subscription target, so this shows that the
        // targets arrived.
        EXPECT_NO_THROW(subscriptionTarget());
        // Once the targets are in, the automatic one has nothing left to do.
        model->autoSynchronizeSubscriptions();
        settle();
        EXPECT_EQ(requestsTo(QStringLiteral("/v1/apps/6447/subscriptionGroups")).size(), 1);
        EXPECT_EQ(model->errorMessage(), std::nullopt);
    }
};

TEST_F(LinkingWhileThePriceViewShows, TheViewsSynchronisationStartsFirst)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    // Stands in for the price view: the automatic synchronisation starts from within the signal
    // that announces the link, ahead of the one that linking runs itself.
    QObject::connect(model.get(), &AppModel::appStoreConnectAppLinkChanged, model.get(), [this] {
        // The signal tells of a change only, so the handler checks that there is a link now.
        if (model->appStoreConnectAppLink()) {
            model->autoSynchronizeSubscriptions();
        }
    });
    linkAndCheck();
}

TEST_F(LinkingWhileThePriceViewShows, TheLinksSynchronisationIsRunning)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    bool wasRunning = false;
    meanwhilePath = QStringLiteral("/subscriptionGroups");
    meanwhile = [this, &wasRunning] {
        // Noted inside the hook, while the link's own request is being answered. It proves that
        // the automatic start really met a running synchronisation.
        wasRunning = model->isSynchronizingSubscriptions();
        model->autoSynchronizeSubscriptions();
    };
    linkAndCheck();
    EXPECT_TRUE(wasRunning);
}

// The validation is the model's one run, whatever app a second window selects
// while it runs: it still ends its progress and shows its end (so the next
// validation of any app can start); only the plan it re-reads stays with its app.
TEST_F(PricingOperations, AValidationEndingWhileAnotherAppIsSelectedStillEndsItsRun)
{
    const TrackedApp other = addRealApp(99, QStringLiteral("Other"));
    run(model->reloadLibraryAsync());
    // The first request for price points triggers the hook, so the other app is selected while the
    // validation still has rows to do.
    meanwhilePath = QStringLiteral("/appPricePoints");
    meanwhile = [this, other] { model->selectApp(other.id); };

    const TaskRef validation = model->startPriceValidation(std::nullopt);
    settle();

    ASSERT_EQ(model->selectedAppID(), other.id);
    EXPECT_TRUE(validation->isFinished());
    EXPECT_FALSE(model->priceValidationTask());
    EXPECT_FALSE(model->priceValidationProgress());
    ASSERT_TRUE(model->lastPriceValidationRun());
    EXPECT_EQ(model->lastPriceValidationRun()->status, PriceValidationRun::Status::partial);
    // All three rows are finished even though their app is no longer shown.
    EXPECT_EQ(model->lastPriceValidationRun()->completedCount, 3);
    // The run keeps the app it was started for, not the one selected when it ended.
    EXPECT_EQ(model->lastPriceValidationRun()->appID, app.id);
    EXPECT_EQ(scalar(db(), "SELECT status FROM target_price_validation_runs"), QStringLiteral("partial"));
    // The other app is on screen, and the validated plan must not be put in its place.
    EXPECT_FALSE(model->pricingPlan());

    // Back on the validated app, the stored results are there and a new run starts and ends.
    run(model->selectAppAsync(app.id));
    run(model->selectModeAsync(AppModel::Mode::priceLocalize));
    EXPECT_EQ(row("USA").applePricePointID, QStringLiteral("pp-USA-4.99"));
    // The United States alone, so this run can succeed; with Japan's row it would be partial
    // again.
    model->startPriceValidation(row("USA").id);
    settle();
    EXPECT_FALSE(model->priceValidationProgress());
    EXPECT_EQ(model->lastPriceValidationRun()->status, PriceValidationRun::Status::succeeded);
}

// Switching the pricing target while a write of the validation is under way
// on the store's thread (held in its commit, as a slow sync holds it): the
// switch returns at once, that write ends on its own afterwards, and the
// validation ends cancelled, its run recorded so behind it.
TEST_F(PricingOperations, SwitchingTheTargetWhileAValidationWriteIsUnderWayReturnsAtOnce)
{
    // Shared by the test's thread and the store's, so each flag is touched with the mutex held.
    // The test arms it, the next commit reports that it is holding, and `released` lets that
    // commit go on.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool armed = false;
        bool holding = false;
        bool released = false;
    } hold;
    // The hook is set through SQLite's C interface, which needs the raw handle of the model's
    // connection.
    sqlite3 *const handle = model->database().connection().getHandle();
    // SQLite calls the hook on the committing thread, before the commit is done. It takes a plain
    // function pointer, so the lambda captures nothing and gets `hold` through the context
    // argument.
    sqlite3_commit_hook(
        handle,
        [](void *context) {
            auto &hold = *static_cast<Hold *>(context);
            std::unique_lock lock(hold.mutex);
            // Reads the flag and clears it in one step, so a single commit is held and later ones
            // pass straight through.
            if (std::exchange(hold.armed, false)) {
                // Set before waiting, so the test can see that the write is stuck. The wait gives
                // up the mutex, which lets the test's thread check and release it.
                hold.holding = true;
                // Bounded: a switch that waited for this would never return.
                hold.changed.wait_for(lock, std::chrono::seconds(10), [&] { return hold.released; });
                hold.holding = false;
            }
            // Zero lets the commit proceed; any other value would turn it into a rollback.
            return 0;
        },
        &hold);
    // The next commit, the first row's price points, is held.
    meanwhilePath = QStringLiteral("/appPricePoints");
    // Arming from the request hook lets the commits that come before it, such as storing the new
    // run, pass freely.
    meanwhile = [&hold] {
        const std::lock_guard lock(hold.mutex);
        hold.armed = true;
    };

    const TaskRef validation = model->startPriceValidation(std::nullopt);
    // The lock is taken anew for each check, so the store's thread can get in between and report.
    waitUntil([&] {
        const std::lock_guard lock(hold.mutex);
        return hold.holding;
    });
    // The variant that returns at once: the question is whether this call itself waits for the
    // store's thread.
    model->selectPricingTarget(subscriptionTarget().id);
    {
        const std::lock_guard lock(hold.mutex);
        // Still holding means that the switch returned while the commit was stuck. The flag is
        // read and the commit released under one lock, so nothing can change in between.
        EXPECT_TRUE(hold.holding) << "the switch waited for the write";
        hold.released = true;
    }
    hold.changed.notify_all();
    settle();
    // Removed after everything has settled and before `hold` goes out of scope, as the hook keeps
    // a pointer to it.
    sqlite3_commit_hook(handle, nullptr, nullptr);

    EXPECT_TRUE(validation->isFinished());
    EXPECT_FALSE(model->priceValidationTask());
    EXPECT_EQ(model->selectedPricingTargetID(), subscriptionTarget().id);
    EXPECT_EQ(scalar(db(), "SELECT status FROM target_price_validation_runs"), QStringLiteral("cancelled"));
    EXPECT_FALSE(model->errorMessage());
}

// Deleted from a second window while its prices are validated and another app
// is shown: the validation ends at the answer that arrives after the deletion,
// with nothing stored, nothing asked further and nothing shown.
TEST_F(PricingOperations, AValidationOfAnAppDeletedWhileAnotherIsShownEndsQuietly)
{
    const TrackedApp other = addRealApp(99, QStringLiteral("Other"));
    run(model->reloadLibraryAsync());
    QStringList shown;
    // Messages are collected as they appear, so one that is shown and cleared again is noticed
    // too.
    QObject::connect(model.get(), &AppModel::errorMessageChanged, model.get(), [&] {
        if (const auto message = model->errorMessage()) {
            shown.append(*message);
        }
    });
    meanwhilePath = QStringLiteral("/appPricePoints");
    meanwhile = [this, other] {
        // The other app is selected first, so the deletion hits an app that is not on screen.
        model->selectApp(other.id);
        model->deleteApp(app.id);
    };

    const TaskRef validation = model->startPriceValidation(std::nullopt);
    settle();

    EXPECT_FALSE(meanwhile);
    ASSERT_EQ(model->selectedAppID(), other.id);
    ASSERT_EQ(model->apps().size(), 1);
    EXPECT_TRUE(validation->isFinished());
    EXPECT_FALSE(model->priceValidationTask());
    EXPECT_FALSE(model->priceValidationProgress());
    // The run went with its app, so there is no cancelled or failed one to show either.
    EXPECT_FALSE(model->lastPriceValidationRun());
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
    // The deletion happens at the first row's request; the two rows after it are never asked for.
    EXPECT_EQ(pricePointRequests(), 1);
    EXPECT_EQ(count(db(), "target_price_validation_runs"), 0);
    // The answer arrived after the deletion and must not be cached for a target that no longer
    // exists.
    EXPECT_EQ(count(db(), "target_apple_price_point_cache"), 0);
}

namespace {

// Quitting while a request to App Store Connect is out, for each kind of
// request: the file keeps exactly what it recorded before (a run still
// running, a price still publishing: Apple may have taken it, so it is never
// called cancelled or failed), nothing is announced and nothing more is sent.
enum class PriceRequest { validation, appPriceSchedule, subscriptionPrice };

// The parameter picks the request that is left out at the quit. The fixture's own app and plan
// serve all three.
class QuittingWithAPriceRequestOut : public PricingOperations, public ::testing::WithParamInterface<PriceRequest> {};

} // namespace

TEST_P(QuittingWithAPriceRequestOut, LeavesEveryStoredRowAsItWas)
{
    TaskRef task;
    // Stays empty to the end: a quit must not report a result, neither true nor false.
    std::optional<bool> published;
    switch (GetParam()) {
    case PriceRequest::validation:
        // The first row's points come, the second row's stay out.
        routes.prepend({QStringLiteral("/v1/apps/6447/appPricePoints"), [this](const RecordedRequest &request) {
                            // The count includes the request being answered. It is 1 for the first
                            // row, which gets its points, and 2 for the second, which is held.
                            return pricePointRequests() == 2 ? hangingReply() : appStoreConnect(request);
                        }});
        task = model->startPriceValidation(std::nullopt);
        waitUntil([&] { return pricePointRequests() == 2; });
        break;
    case PriceRequest::appPriceSchedule:
        validateAll();
        // Set after the validation and before the publish, whose single request then hangs.
        scheduleReply = hangingReply();
        task = startPublish(entriesFor({QStringLiteral("USA"), QStringLiteral("DEU")}), &published);
        waitUntil([&] { return requestsTo(QStringLiteral("/v1/appPriceSchedules")).size() == 1; });
        break;
    case PriceRequest::subscriptionPrice:
        switchToSubscription();
        subscriptionPriceReplies.insert(row("DEU").applePricePointID.value(), hangingReply());
        task = startPublish(entriesFor({QStringLiteral("USA"), QStringLiteral("DEU"), QStringLiteral("JPN")}), &published,
                            ExistingSubscriberPolicy::preserve);
        // The United States is confirmed and Germany is out, so the file holds a finished, an open
        // and an untouched territory at the quit.
        waitUntil([&] { return requestsTo(QStringLiteral("/v1/subscriptionPrices")).size() == 2; });
        break;
    }
    ASSERT_FALSE(task->isFinished());

    const Release release = releaseModel();
    EXPECT_TRUE(task->isFinished());
    EXPECT_FALSE(published);
    EXPECT_EQ(release.announcements, 0);
    EXPECT_EQ(release.laterRequests, 0);
    // Compares the stored rows from before and after the release, so a status rewritten on the way
    // out would show.
    EXPECT_EQ(release.rowsAfter, release.rowsBefore);

    SQLite::Database reopened(modelFile().toStdString(), SQLite::OPEN_READONLY);
    switch (GetParam()) {
    case PriceRequest::validation:
        // "running 1": the first row's progress was saved before the second was asked for, and it
        // survives the quit.
        EXPECT_EQ(scalar(reopened, "SELECT status || ' ' || completed_count FROM target_price_validation_runs"),
                  QStringLiteral("running 1"));
        break;
    case PriceRequest::appPriceSchedule:
        EXPECT_EQ(scalar(reopened, "SELECT status FROM target_price_publish_runs"), QStringLiteral("running"));
        // Both territories went out in the one schedule, so a single distinct status covers both.
        EXPECT_EQ(column(reopened, "SELECT DISTINCT status FROM price_publish_run_items"),
                  QStringList{QStringLiteral("publishing")});
        break;
    case PriceRequest::subscriptionPrice:
        EXPECT_EQ(scalar(reopened, "SELECT status FROM target_price_publish_runs"), QStringLiteral("running"));
        // The status of each territory tells the next start what is live, what is uncertain and
        // what was never sent.
        EXPECT_EQ(column(reopened, "SELECT territory_id || ' ' || status FROM price_publish_run_items "
                                   "ORDER BY territory_id"),
                  (QStringList{QStringLiteral("DEU publishing"), QStringLiteral("JPN pending"),
                               QStringLiteral("USA succeeded")}));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(PricingOperations, QuittingWithAPriceRequestOut,
                         ::testing::Values(PriceRequest::validation, PriceRequest::appPriceSchedule,
                                           PriceRequest::subscriptionPrice),
                         [](const ::testing::TestParamInfo<PriceRequest> &info) {
                             switch (info.param) {
                             case PriceRequest::validation: return std::string("Validation");
                             case PriceRequest::appPriceSchedule: return std::string("AppPriceSchedule");
                             case PriceRequest::subscriptionPrice: return std::string("SubscriptionPrice");
                             }
                             // Each of the three values returns inside the switch; this line gives
                             // the lambda a return on the path after it.
                             return std::string();
                         });

namespace {

// The program quit while one price request was out; the next start opens the
// same file. Apple may have taken that price, so it is offered again only as
// unconfirmed; prices it confirmed are never sent again.
struct InterruptedPublish {
    const char *name;
    // Decides the shape of the publish: a subscription sends one request for each territory, an
    // app price one request for all of them.
    bool subscription;
    // The territory, in plan order, whose request was out at the quit.
    int outAt;
};

// GoogleTest finds this by the argument's type and prints the name in reports instead of the raw
// bytes of the struct.
void PrintTo(const InterruptedPublish &c, std::ostream *os)
{
    *os << c.name;
}

class ReopeningAfterAnInterruptedPublish : public PricingOperations,
                                           public ::testing::WithParamInterface<InterruptedPublish> {
protected:
    // Every row validated, in plan order, as the review sheet sends them.
    QList<AppPriceScheduleEntry> validatedEntries() const
    {
        // The order of the plan is kept, because `outAt` is an index into the resulting entries.
        QStringList territories;
        for (const auto &price : model->pricingPlan()->prices) {
            if (price.mappingStatus == ApplePriceMappingStatus::validated) {
                territories << price.appleTerritoryID;
            }
        }
        return entriesFor(territories);
    }
};

} // namespace

TEST_P(ReopeningAfterAnInterruptedPublish, OffersTheUnresolvedTerritoriesAndResumesOnlyThem)
{
    const InterruptedPublish c = GetParam();
    // Gives Japan points in yen, so that all three rows can be validated for the app price as
    // well. The subscription branch replaces them with its own.
    pricePoints[QStringLiteral("JPN")] = {QStringLiteral("JPY"), {QStringLiteral("480"), QStringLiteral("500")}};
    if (c.subscription) {
        switchToSubscription();
    } else {
        validateAll();
    }
    const QList<AppPriceScheduleEntry> entries = validatedEntries();
    // `outAt` goes up to 2, so fewer than three entries would make the index below invalid.
    ASSERT_EQ(entries.size(), 3);
    const std::optional<ExistingSubscriberPolicy> policy =
        c.subscription ? std::optional(ExistingSubscriberPolicy::preserve) : std::nullopt;
    const QString requestPath = c.subscription ? QStringLiteral("/v1/subscriptionPrices")
                                               : QStringLiteral("/v1/appPriceSchedules");
    if (c.subscription) {
        // Only the chosen territory's request hangs; those before it are answered, and those after
        // it are not reached.
        subscriptionPriceReplies.insert(entries[c.outAt].pricePointID, hangingReply());
    } else {
        scheduleReply = hangingReply();
    }
    std::optional<bool> result;
    // A start on the file, up to the price view of the same target.
    const auto openPriceView = [&] {
        // Used for the copy that is killed and for the start after it, so both open the file in
        // the same way. The plan is shown once the app, the price mode and, for a subscription,
        // its target are selected, in that order.
        makeModel();
        run(model->startAsync());
        run(model->selectAppAsync(app.id));
        run(model->selectModeAsync(AppModel::Mode::priceLocalize));
        if (c.subscription) {
            run(model->selectPricingTargetAsync(subscriptionTarget().id));
        }
        settle();
    };
    // The publish runs in another copy of the program, started on the file
    // once this one quit (forked once the store's and the transport's threads
    // have ended), and is killed while the request is out: only the kernel
    // lets go of its claim on the file, and of nothing else.
    model.reset();
    liveTransport.reset();
    {
        // The lambda runs in the forked process. What it writes to `result` or the model stays
        // there, and the file is what both processes have in common.
        OtherProcess copy([&] {
            liveTransport.emplace();
            openPriceView();
            startPublish(entries, &result, policy);
            // Ready once the chosen request is out: with `outAt` 1 that is the second request, the
            // first having been answered. An app price has one request only. If the wait runs out,
            // the copy reports that it is not ready.
            return QTest::qWaitFor(
                [&] { return requestsTo(requestPath).size() == (c.subscription ? c.outAt + 1 : 1); },
                int(hungAfter.count()));
        });
        ASSERT_TRUE(copy.ready());
        copy.kill();
    }

    // Started again on the same file.
    liveTransport.emplace();
    openPriceView();
    ASSERT_TRUE(model->lastPricePublishRun());
    const PricePublishRun interrupted = *model->lastPricePublishRun();
    // Territories before `outAt` were confirmed before the kill. With `outAt` 0, or with a single
    // schedule, there are none, and the run ends as cancelled instead of partial.
    const bool anyPublished = c.subscription && c.outAt > 0;
    EXPECT_EQ(interrupted.status,
              anyPublished ? PricePublishRun::Status::partial : PricePublishRun::Status::cancelled);
    const QString unconfirmed = QStringLiteral(
        "Interrupted before Apple confirmed this price; it may already be live. Check App Store Connect before "
        "resuming.");
    EXPECT_EQ(interrupted.errorMessage, unconfirmed);
    ASSERT_EQ(interrupted.items.size(), 3);
    QStringList unresolved;
    for (int i = 0; i < entries.size(); ++i) {
        const auto item = std::find_if(interrupted.items.cbegin(), interrupted.items.cend(), [&](const auto &candidate) {
            return candidate.territoryID == entries[i].territoryID;
        });
        ASSERT_NE(item, interrupted.items.cend());
        SCOPED_TRACE(entries[i].territoryID.toStdString());
        // For a subscription with `outAt` 1 this gives succeeded, verificationRequired and pending
        // for entries 0, 1 and 2. An app price has its one request out for all three, so each of
        // them needs verification.
        const TerritoryPublishStatus expected = !c.subscription || i == c.outAt ? TerritoryPublishStatus::verificationRequired
                                                : i < c.outAt                   ? TerritoryPublishStatus::succeeded
                                                                                : TerritoryPublishStatus::pending;
        EXPECT_EQ(item->status, expected);
        EXPECT_EQ(item->errorMessage,
                  expected == TerritoryPublishStatus::verificationRequired ? std::optional(unconfirmed) : std::nullopt);
        // Uncertain and unsent territories are both left to do; confirmed ones are not.
        if (expected != TerritoryPublishStatus::succeeded) {
            unresolved << entries[i].territoryID;
        }
    }

    // Resuming what is unresolved sends exactly that.
    subscriptionPriceReplies.clear();
    scheduleReply = StubResponse::json(R"({"data":{"type":"appPriceSchedules","id":"sched-2"}})", 201);
    // Emptied so that the requests read below are those of the resume alone.
    server.clearRequests();
    clock.advance(60s);
    startPublish(entriesFor(unresolved), &result, policy);
    settle();
    EXPECT_EQ(result, true);
    EXPECT_FALSE(model->errorMessage());
    QStringList sent;
    for (const auto &request : requestsTo(requestPath)) {
        const Json body = Json::parse(request.body.toStdString());
        if (c.subscription) {
            // The ID names the price point, and its second part is the territory: "pp-USA-4.99"
            // split at the dashes gives "USA". The same holds for the IDs of the schedule's prices
            // below.
            sent << QString::fromStdString(
                        body["data"]["relationships"]["subscriptionPricePoint"]["data"]["id"].get<std::string>())
                        .section(u'-', 1, 1);
        } else {
            for (const auto &price : body["included"]) {
                sent << QString::fromStdString(
                    price["relationships"]["appPricePoint"]["data"]["id"].get<std::string>()).section(u'-', 1, 1);
            }
        }
    }
    // Compares order as well as content, so a confirmed territory sent again would fail here, and
    // so would a missing one.
    EXPECT_EQ(sent, unresolved);
    EXPECT_EQ(model->lastPricePublishRun()->status, PricePublishRun::Status::succeeded);
}

INSTANTIATE_TEST_SUITE_P(PricingOperations, ReopeningAfterAnInterruptedPublish,
                         ::testing::Values(InterruptedPublish{"SubscriptionWithTheLastTerritoryOut", true, 2},
                                           InterruptedPublish{"SubscriptionWithTheFirstTerritoryOut", true, 0},
                                           InterruptedPublish{"SubscriptionWithAMiddleTerritoryOut", true, 1},
                                           InterruptedPublish{"AppPriceScheduleOut", false, 0}),
                         [](const ::testing::TestParamInfo<InterruptedPublish> &info) {
                             return std::string(info.param.name);
                         });

namespace {

// The territory of a subscription price request ("spp-DEU-4.49" → "DEU").
QString requestedTerritory(const RecordedRequest &request)
{
    return QString::fromStdString(Json::parse(request.body.toStdString())["data"]["relationships"]
                                               ["subscriptionPricePoint"]["data"]["id"]
                                                   .get<std::string>())
        .section(u'-', 1, 1);
}

// Another program takes the database's write lock while App Store Connect
// answers the first subscription price, and lets go after a few of the
// queue's retries or never.
struct LockDuringPublish {
    const char *name;
    // False: the lock goes while the write is still being retried. True: the write gives up first.
    bool outlastsTheWait;
};

void PrintTo(const LockDuringPublish &c, std::ostream *os)
{
    *os << c.name;
}

class PublishingWhileAnotherProgramHoldsTheLock : public PricingOperations,
                                                  public ::testing::WithParamInterface<LockDuringPublish> {};

} // namespace

TEST_P(PublishingWhileAnotherProgramHoldsTheLock, SendsAPriceOnlyAfterItsMarkIsStored)
{
    const LockDuringPublish c = GetParam();
    switchToSubscription();
    QStringList shown;
    // A lock that goes in time must not show even a passing message, so each one is collected.
    QObject::connect(model.get(), &AppModel::errorMessageChanged, model.get(), [&] {
        if (const auto message = model->errorMessage()) {
            shown.append(*message);
        }
    });
    if (c.outlastsTheWait) {
        // The lock is never released in this case, so a short wait keeps the test from lasting as
        // long as the normal one.
        store().setLockWait(300ms);
    }
    // The file as another connection sees it when each request arrives.
    SQLite::Database reader(modelFile().toStdString(), SQLite::OPEN_READONLY);
    // The third argument is a busy time-out in milliseconds: this connection waits for the write
    // lock if the model holds it, instead of failing at once.
    SQLite::Database other(modelFile().toStdString(), SQLite::OPEN_READWRITE, 60'000);
    QStringList storedWhenSent;
    routes.prepend({QStringLiteral("/v1/subscriptionPrices"), [&](const RecordedRequest &request) {
                        // Read through a separate connection, which sees committed rows only. "USA
                        // publishing" therefore means that the mark was on disk before the request
                        // was answered.
                        storedWhenSent << storedPublishStatus(reader, requestedTerritory(request));
                        if (storedWhenSent.size() == 1) {
                            // IMMEDIATE takes the write lock at once, where a plain BEGIN would
                            // wait for the first write. It happens before the answer, so storing
                            // the first price's outcome is what meets the lock.
                            other.exec("BEGIN IMMEDIATE");
                            if (!c.outlastsTheWait) {
                                // The commit comes from the event loop, so it can happen only if
                                // the model leaves the loop running while its write is retried.
                                QTimer::singleShot(350ms, model.get(), [&] { other.exec("COMMIT"); });
                            }
                        }
                        return appStoreConnect(request);
                    }});

    std::optional<bool> result;
    startPublish(entriesFor({QStringLiteral("USA"), QStringLiteral("DEU"), QStringLiteral("JPN")}), &result,
                 ExistingSubscriberPolicy::preserve);
    settle();
    if (c.outlastsTheWait) {
        // Only after everything has settled, so the lock has really outlasted the whole publish.
        other.exec("ROLLBACK");
    }

    // The completion has to run in both cases; the value is dereferenced below.
    ASSERT_TRUE(result);
    EXPECT_FALSE(model->isPublishingPrices());
    if (!c.outlastsTheWait) {
        // Each territory is marked before its own request goes out. If the program ended at that
        // moment, the next start would know that the price may be live.
        EXPECT_EQ(storedWhenSent, (QStringList{QStringLiteral("USA publishing"), QStringLiteral("DEU publishing"),
                                               QStringLiteral("JPN publishing")}));
        EXPECT_EQ(*result, true);
        EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
        EXPECT_EQ(column(reader, "SELECT DISTINCT status FROM price_publish_run_items"),
                  QStringList{QStringLiteral("succeeded")});
        return;
    }
    // The first price's outcome could not be stored: nothing more was sent,
    // and the file still says the first one may be live.
    EXPECT_EQ(storedWhenSent, QStringList{QStringLiteral("USA publishing")});
    EXPECT_EQ(requestsTo(QStringLiteral("/v1/subscriptionPrices")).size(), 1);
    // The first price was accepted, but that could not be recorded and the others were not sent,
    // so the publish as a whole did not succeed.
    EXPECT_EQ(*result, false);
    EXPECT_EQ(shown, QStringList{lockedMessage});
    EXPECT_EQ(column(reader, "SELECT territory_id || ' ' || status FROM price_publish_run_items ORDER BY territory_id"),
              (QStringList{QStringLiteral("DEU pending"), QStringLiteral("JPN pending"),
                           QStringLiteral("USA publishing")}));
}

INSTANTIATE_TEST_SUITE_P(PricingOperations, PublishingWhileAnotherProgramHoldsTheLock,
                         ::testing::Values(LockDuringPublish{"LetGoWithinTheWait", false},
                                           LockDuringPublish{"OutlastingTheWait", true}),
                         [](const ::testing::TestParamInfo<LockDuringPublish> &info) {
                             return std::string(info.param.name);
                         });

namespace {

// The program ended while a subscription price request was out, after App
// Store Connect took it or before.
struct UnansweredPrice {
    const char *name;
    bool takenByApple;
};

void PrintTo(const UnansweredPrice &c, std::ostream *os)
{
    *os << c.name;
}

class ResumingAnUnconfirmedTerritory : public PricingOperations,
                                       public ::testing::WithParamInterface<UnansweredPrice> {};

} // namespace

TEST_P(ResumingAnUnconfirmedTerritory, ReadsApplesPricesBeforeSendingAgain)
{
    const UnansweredPrice c = GetParam();
    switchToSubscription();
    const auto entries = entriesFor({QStringLiteral("USA"), QStringLiteral("DEU"), QStringLiteral("JPN")});
    // The entries keep the order in which the territories were asked for, so index 2 is Japan, the
    // last to be sent.
    const QString point = entries[2].pricePointID;
    subscriptionPriceReplies.insert(point, hangingReply());
    // Here Apple lists a price at the very point that was being sent: the request had arrived and
    // just its answer was lost.
    if (c.takenByApple) {
        existingSubscriptionPrices.insert(
            QStringLiteral("JPN"),
            QStringLiteral(R"({"data":[{"id":"live-1","relationships":{"subscriptionPricePoint":{"data":{"id":"%1"}}}}]})")
                .arg(point)
                .toUtf8());
    }
    std::optional<bool> result;
    startPublish(entries, &result, ExistingSubscriberPolicy::preserve);
    // Three requests mean that the United States and Germany were answered and Japan's is the one
    // left open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(QStringLiteral("/v1/subscriptionPrices")).size() == 3; },
                                int(hungAfter.count())));
    // The model is released with Japan's request out, which leaves its item publishing in the
    // file. The next start turns that into verificationRequired.
    releaseModel();

    makeModel();
    run(model->startAsync());
    run(model->selectAppAsync(app.id));
    run(model->selectModeAsync(AppModel::Mode::priceLocalize));
    run(model->selectPricingTargetAsync(subscriptionTarget().id));
    settle();
    ASSERT_TRUE(model->lastPricePublishRun());
    ASSERT_EQ(storedItems(model->lastPricePublishRun()->id).value(QStringLiteral("JPN")).status,
              QStringLiteral("verificationRequired"));

    subscriptionPriceReplies.clear();
    server.clearRequests();
    clock.advance(60s);
    // Emptied so that the value checked below can come from the resume alone.
    result.reset();
    startPublish(entriesFor({QStringLiteral("JPN")}), &result, ExistingSubscriberPolicy::preserve);
    settle();

    EXPECT_EQ(result, true);
    EXPECT_FALSE(model->errorMessage());
    int reads = 0;
    for (const auto &request : server.requests()) {
        // Counts the reads of the subscription's prices that are limited to Japan.
        reads += request.path().endsWith(QLatin1String("/prices")) && filterValue(request, "filter[territory]") == "JPN";
    }
    EXPECT_EQ(reads, 1);
    // If Apple already has the price, nothing is sent; if not, it is sent once. The read above
    // decides which.
    EXPECT_EQ(requestsTo(QStringLiteral("/v1/subscriptionPrices")).size(), c.takenByApple ? 0 : 1);
    ASSERT_TRUE(model->lastPricePublishRun());
    EXPECT_EQ(model->lastPricePublishRun()->status, PricePublishRun::Status::succeeded);
    // The ID shows where the success came from: "live-1" was found in Apple's list, while "price-"
    // and the point is what the stub gives a newly created price.
    EXPECT_EQ(storedItems(model->lastPricePublishRun()->id).value(QStringLiteral("JPN")),
              (StoredItem{QStringLiteral("succeeded"),
                          c.takenByApple ? QStringLiteral("live-1") : QStringLiteral("price-") + point, std::nullopt}));
}

INSTANTIATE_TEST_SUITE_P(PricingOperations, ResumingAnUnconfirmedTerritory,
                         ::testing::Values(UnansweredPrice{"TakenByApple", true},
                                           UnansweredPrice{"NeverReachedApple", false}),
                         [](const ::testing::TestParamInfo<UnansweredPrice> &info) {
                             return std::string(info.param.name);
                         });

// A later dataset (another factor for Germany) arrives while a validation
// started right after a restart waits for Apple: no row ends validated at a
// price point of the price it had before.
TEST_F(PricingOperations, ADatasetArrivingDuringAValidationDoesNotLeaveARowValidatedForItsOldPrice)
{
    // Taken before the model goes, to prove later that the new dataset really changed this price.
    const Decimal germanyBefore = *row("DEU").calculatedPrice;
    releaseModel();
    datasetVersion = "2025.04";
    germanyFactor = "1.0";
    // The dataset request of the coming start is held, so the plan is first shown with its stored,
    // older prices.
    routes.prepend({QStringLiteral("/api/query"), [](const RecordedRequest &) { return hangingReply(); }});
    int usaRequests = 0;
    routes.prepend({QStringLiteral("/v1/apps/6447/appPricePoints"), [&](const RecordedRequest &request) {
                        // The counter is raised for the United States only, because the right side
                        // of && is skipped for other territories. Its first request is held and a
                        // repeated one is answered.
                        if (filterValue(request, "filter[territory]") == QLatin1String("USA") && ++usaRequests == 1) {
                            return hangingReply();
                        }
                        return appStoreConnect(request);
                    }});

    server.clearRequests();
    makeModel();
    // Started without waiting: the start cannot end while its dataset request is held.
    const TaskRef startUp = model->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(QStringLiteral("/api/query")).size() == 1; },
                                int(hungAfter.count())));
    run(model->selectAppAsync(app.id));
    run(model->selectModeAsync(AppModel::Mode::priceLocalize));
    ASSERT_TRUE(model->pricingPlan());
    // The validation has to begin on the old plan, or there would be no change in the middle of
    // it.
    ASSERT_EQ(model->pricingPlan()->datasetVersion, QStringLiteral("2025.03"));

    const TaskRef validation = model->startPriceValidation(std::nullopt);
    // The order of the two answers is the point. The dataset comes first and re-prices the plan,
    // and only then does Apple answer the request that was made for the old one.
    ASSERT_TRUE(server.answerHeld(datasetReply()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return startUp->isFinished() && usaRequests == 1; }, int(hungAfter.count())));
    ASSERT_TRUE(server.answerHeld(pricePointsReply("pp", QStringLiteral("USA"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return validation->isFinished(); }, int(hungAfter.count())));
    settle();

    ASSERT_EQ(model->pricingPlan()->datasetVersion, QStringLiteral("2025.04"));
    const LocalizedPrice germany = row("DEU");
    ASSERT_NE(germany.calculatedPrice, germanyBefore);
    // With a factor of 1.0 Germany gets the United States price of 4.99, and the point it is
    // validated at has to be 4.99 too.
    EXPECT_EQ(germany.calculatedPrice, dec("4.99"));
    EXPECT_EQ(germany.mappingStatus, ApplePriceMappingStatus::validated);
    EXPECT_EQ(germany.appleCustomerPrice, dec("4.99"));
    // The file is checked as well, since an old point written there would come back with the next
    // start.
    const auto stored = store().pricingPlan(model->selectedPricingTarget()->id);
    ASSERT_TRUE(stored);
    for (const auto &price : stored->prices) {
        if (price.appleTerritoryID == QLatin1String("DEU")) {
            EXPECT_EQ(price.appleCustomerPrice, dec("4.99"));
        }
    }
    EXPECT_FALSE(model->errorMessage());
}

// Publish pressed right after a restart, while the backend still holds the
// dataset (another factor for Germany): the dataset re-prices the plan while
// the publish waits, so the entries built before it are no longer validated
// prices, and nothing is sent.
TEST_F(PricingOperations, APublishThatWaitedForTheDatasetSendsNothingTheDatasetRepriced)
{
    validateAll();
    releaseModel();
    datasetVersion = "2025.04";
    germanyFactor = "1.0";
    int datasetRequests = 0;
    routes.prepend({QStringLiteral("/api/query"), [&](const RecordedRequest &) {
                        // The first request is the start's own and is held. Later ones are
                        // answered at once, so a publish that asks for itself is not stuck.
                        return ++datasetRequests == 1 ? hangingReply() : datasetReply();
                    }});

    server.clearRequests();
    makeModel();
    const TaskRef startUp = model->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return datasetRequests == 1; }, int(hungAfter.count())));
    run(model->selectAppAsync(app.id));
    run(model->selectModeAsync(AppModel::Mode::priceLocalize));
    ASSERT_EQ(model->pricingPlan()->datasetVersion, QStringLiteral("2025.03"));
    // The entries below are built from this point, which no longer fits once Germany's factor
    // changes.
    ASSERT_EQ(row("DEU").applePricePointID, QStringLiteral("pp-DEU-3.99"));
    model->clearErrorMessage();

    std::optional<bool> published;
    // The publish starts while the dataset is still on its way, so it has passed its start with
    // entries of the old plan.
    const TaskRef publish =
        startPublish(entriesFor({QStringLiteral("USA"), QStringLiteral("DEU")}), &published);
    ASSERT_TRUE(server.answerHeld(datasetReply()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return startUp->isFinished() && publish->isFinished(); },
                                int(hungAfter.count())));
    settle();

    EXPECT_EQ(published, false);
    EXPECT_TRUE(requestsTo(QStringLiteral("/v1/appPriceSchedules")).isEmpty());
    // The reason given is that the prices changed, not that the dataset is old: by now the plan is
    // already on the new version.
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Prices changed before they were sent. Validate them with Apple "
                                                    "again before publishing."));
    ASSERT_EQ(model->pricingPlan()->datasetVersion, QStringLiteral("2025.04"));
    EXPECT_EQ(row("DEU").calculatedPrice, dec("4.99"));
    // The new price was not validated, and nothing validates it on the quiet.
    EXPECT_EQ(row("DEU").mappingStatus, ApplePriceMappingStatus::needsValidation);
    EXPECT_FALSE(model->isPublishingPrices());
}

namespace {

// A recalculation made just before Publish waits behind another program's
// lock; the publish's own writes wait behind it, and the entries it was
// given were built from the plan before the recalculation.
struct RepricedUnderALock {
    const char *name;
    bool subscription;
};

void PrintTo(const RepricedUnderALock &c, std::ostream *os)
{
    *os << c.name;
}

class RepricedWhileAPublishWaits : public PricingOperations,
                                   public ::testing::WithParamInterface<RepricedUnderALock> {};

} // namespace

TEST_P(RepricedWhileAPublishWaits, SendsNoPriceThePlanNoLongerHolds)
{
    const RepricedUnderALock c = GetParam();
    if (c.subscription) {
        switchToSubscription();
    } else {
        validateAll();
    }
    ASSERT_EQ(row("DEU").mappingStatus, ApplePriceMappingStatus::validated);
    const auto entries = entriesFor({QStringLiteral("USA"), QStringLiteral("DEU")});
    model->clearErrorMessage();
    QStringList shown;
    QObject::connect(model.get(), &AppModel::errorMessageChanged, model.get(), [&] {
        if (const auto message = model->errorMessage()) {
            shown.append(*message);
        }
    });

    SQLite::Database other(modelFile().toStdString(), SQLite::OPEN_READWRITE, 60'000);
    // Taken before the recalculation, so that its write and the publish's both have to queue.
    other.exec("BEGIN IMMEDIATE");
    // Queued first and therefore stored first. When the publish's write gets its turn, the plan
    // already has prices based on 5.99.
    model->recalculatePricingPlan(dec("5.99"));
    std::optional<bool> published;
    const TaskRef publish =
        startPublish(entries, &published,
                     c.subscription ? std::optional(ExistingSubscriberPolicy::preserve) : std::nullopt);
    // The publish is out of its own checks and waits in the queue.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store().queuedWrites() == 2; }, int(hungAfter.count())));
    other.exec("COMMIT");
    ASSERT_TRUE(QTest::qWaitFor([&] { return publish->isFinished(); }, int(hungAfter.count())));
    settle();

    EXPECT_EQ(published, false);
    EXPECT_TRUE(requestsTo(QStringLiteral("/v1/appPriceSchedules")).isEmpty());
    EXPECT_TRUE(requestsTo(QStringLiteral("/v1/subscriptionPrices")).isEmpty());
    const QString changed = QStringLiteral("Prices changed before they were sent. Validate them with Apple again "
                                           "before publishing.");
    // One message exactly, so neither the wait for the lock nor the ended run adds another.
    EXPECT_EQ(shown, QStringList{changed});
    EXPECT_EQ(row("USA").calculatedPrice, dec("5.99"));
    EXPECT_EQ(row("USA").mappingStatus, ApplePriceMappingStatus::needsValidation);
    // The run ends failed with that sentence: nothing of it is left publishing.
    ASSERT_TRUE(model->lastPricePublishRun());
    EXPECT_EQ(model->lastPricePublishRun()->status, PricePublishRun::Status::failed);
    // The run was started before the change was noticed, so its items have to be closed with the
    // reason too.
    const auto items = storedItems(model->lastPricePublishRun()->id);
    EXPECT_EQ(items.value(QStringLiteral("USA")).status, QStringLiteral("failed"));
    EXPECT_EQ(items.value(QStringLiteral("USA")).message, changed);
    EXPECT_FALSE(model->isPublishingPrices());
}

INSTANTIATE_TEST_SUITE_P(PricingOperations, RepricedWhileAPublishWaits,
                         ::testing::Values(RepricedUnderALock{"AppPrice", false},
                                           RepricedUnderALock{"Subscription", true}),
                         [](const ::testing::TestParamInfo<RepricedUnderALock> &info) {
                             return std::string(info.param.name);
                         });

namespace {

// The price mode shown while another program holds the database's write
// lock: what is stored, an app that has no app-purchase target yet, and a
// plan made from an older dataset.
struct ShownUnderALock {
    const char *name;
    // `stored` needs no write to be shown. The other two need one, a new target or a recalculated
    // plan, which has to wait for the lock.
    enum class Shows { stored, missingTarget, olderDataset } shows;
};

void PrintTo(const ShownUnderALock &c, std::ostream *os)
{
    *os << c.name;
}

class PriceModeShownUnderALock : public PricingOperations, public ::testing::WithParamInterface<ShownUnderALock> {};

} // namespace

TEST_P(PriceModeShownUnderALock, ShowsAtOnceAndWritesWhatIsMissingOnceTheLockGoes)
{
    const ShownUnderALock c = GetParam();
    using Shows = ShownUnderALock::Shows;
    TrackedApp shown = app;
    if (c.shows == Shows::missingTarget) {
        // Added straight to the store, so nothing has made a target for this app yet.
        shown = addRealApp(4242, QStringLiteral("Photo Lab Two"));
        run(model->reloadLibraryAsync());
    }
    // With no app selected, the selection under the lock has to load everything anew, and the
    // dataset refresh below leaves the stored plan on its old version.
    run(model->selectAppAsync(std::nullopt));
    if (c.shows == Shows::olderDataset) {
        datasetVersion = "2025.04";
        run(model->refreshPurchasingPowerRatesAsync());
        ASSERT_EQ(model->purchasingPowerDataset()->datasetVersion, QStringLiteral("2025.04"));
    }
    model->clearErrorMessage();
    // Long enough for any write to wait here, short enough to fail quickly
    // where showing the mode waits for one.
    store().setLockWait(3s);

    SQLite::Database other(modelFile().toStdString(), SQLite::OPEN_READWRITE, 60'000);
    // Readers can still read, but every write of the model now has to wait.
    other.exec("BEGIN IMMEDIATE");
    // `run` waits for the selection to end. If showing the mode depended on a write, the wait
    // would run into the lock and leave an error.
    run(model->selectAppAsync(shown.id));
    run(model->selectModeAsync(AppModel::Mode::priceLocalize));

    EXPECT_FALSE(model->isLoadingSelection());
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    switch (c.shows) {
    case Shows::stored:
        ASSERT_TRUE(model->selectedPricingTarget());
        EXPECT_EQ(model->selectedPricingTarget()->kind, PricingTargetKind::appPurchase);
        ASSERT_TRUE(model->pricingPlan());
        EXPECT_EQ(model->pricingPlan()->prices.size(), 3);
        break;
    case Shows::missingTarget:
        // There is nothing stored to show, so the view stays empty, without an error, until the
        // target can be written.
        EXPECT_TRUE(model->pricingTargets().isEmpty());
        EXPECT_FALSE(model->pricingPlan());
        break;
    case Shows::olderDataset:
        ASSERT_TRUE(model->pricingPlan());
        // The older plan is shown as it is for now; recalculating it needs the lock.
        EXPECT_EQ(model->pricingPlan()->datasetVersion, QStringLiteral("2025.03"));
        break;
    }

    other.exec("COMMIT");
    settle();
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    ASSERT_TRUE(model->selectedPricingTarget());
    EXPECT_EQ(model->selectedPricingTarget()->kind, PricingTargetKind::appPurchase);
    // The stored targets are counted against those the model shows, so one that was made twice, or
    // shown without being stored, is noticed.
    SQLite::Statement targets(db(), "SELECT COUNT(*) FROM pricing_targets WHERE app_id = ?");
    targets.bind(1, shown.id.toString(QUuid::WithoutBraces).toStdString());
    ASSERT_TRUE(targets.executeStep());
    EXPECT_EQ(targets.getColumn(0).getInt(), model->pricingTargets().size());
    // Once the lock has gone the waiting recalculation is stored and shown, without a new
    // selection.
    if (c.shows == Shows::olderDataset) {
        EXPECT_EQ(model->pricingPlan()->datasetVersion, QStringLiteral("2025.04"));
    }
}

INSTANTIATE_TEST_SUITE_P(PricingOperations, PriceModeShownUnderALock,
                         ::testing::Values(ShownUnderALock{"Stored", ShownUnderALock::Shows::stored},
                                           ShownUnderALock{"MissingTarget", ShownUnderALock::Shows::missingTarget},
                                           ShownUnderALock{"OlderDataset", ShownUnderALock::Shows::olderDataset}),
                         [](const ::testing::TestParamInfo<ShownUnderALock> &info) {
                             return std::string(info.param.name);
                         });
