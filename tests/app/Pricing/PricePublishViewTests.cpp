#include "PricingTestSupport.h"

#include "Widgets/WriteWaitNotice.h"
#include "StoredRows.h"

#include "Connect/AppStoreConnectError.h"
#include "Connect/PriceScheduleDates.h"
#include "Shell/MainWindow.h"
#include "Widgets/BusyButton.h"
#include "Widgets/ThemedLabel.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>

using namespace obrel;
using namespace obrel::test;
using namespace std::chrono_literals;

namespace {

class PricePublishViewTest : public PricingViewTest {
protected:
    // The subscription's plan, validated: the United States and Germany are
    // publishable, Japan's currency differs at Apple.
    void validatedSubscription()
    {
        ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
        run(model->selectPricingTargetAsync(subscriptionTarget().id));
        run(model->recalculatePricingPlanAsync(dec("4.99")));
        run(model->validatePricesAsync(std::nullopt));
        model->clearErrorMessage();
    }

    PricePublishView *openSheet(PriceLocalizeView &view)
    {
        click(view.publishButton());
        settleAll();
        PricePublishView *sheet = view.publishSheet();
        EXPECT_NE(sheet, nullptr);
        return sheet;
    }

    static QStringList selectedTerritories(PricePublishView &sheet)
    {
        QStringList territories;
        for (const LocalizedPrice &price : sheet.selectedPrices()) {
            territories << price.appleTerritoryID;
        }
        return territories;
    }

    static QModelIndex checkbox(PricePublishView &sheet, const char *territory)
    {
        QAbstractItemModel *list = sheet.priceList()->model();
        for (int row = 0; row < list->rowCount(); ++row) {
            if (static_cast<PublishablePriceModel *>(list)->price(row).appleTerritoryID == QLatin1String(territory)) {
                return list->index(row, PublishablePriceModel::check);
            }
        }
        return {};
    }

    int subscriptionPriceRequests() { return int(requestsTo(QStringLiteral("/v1/subscriptionPrices")).size()); }
};

} // namespace

TEST_F(PricePublishViewTest, APartialRunIsSummarisedAndResumesOnlyItsUnresolvedTerritories)
{
    ASSERT_NO_FATAL_FAILURE(validatedSubscription());
    // Long enough to need more than the footer's two lines.
    const QString conflict = QStringLiteral(
        "Not allowed: a price change for this subscription is already scheduled to take effect in this territory on "
        "the same date, so the duplicate schedule was refused; remove it in App Store Connect and resume.");
    subscriptionPriceReplies.insert(
        row("DEU").applePricePointID.value(),
        StubResponse::json(QStringLiteral(R"({"errors":[{"title":"Invalid","detail":"%1"}]})").arg(conflict).toUtf8(), 409));
    auto view = openView();
    ASSERT_TRUE(view->publishButton()->isEnabled());
    PricePublishView *sheet = openSheet(*view);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->size(), QSize(720, 600));
    EXPECT_TRUE(showsText(sheet, QStringLiteral("Review Pro Monthly for Photo Lab \u00B7 pro.monthly \u00B7 Monthly")));

    // Only validated rows with an Apple price point are listed; all start selected.
    EXPECT_EQ(sheet->priceList()->model()->rowCount(), 2);
    EXPECT_EQ(selectedTerritories(*sheet), (QStringList{QStringLiteral("DEU"), QStringLiteral("USA")}));
    EXPECT_EQ(sheet->countLabel()->text(), QStringLiteral("2 of 2 selected"));
    EXPECT_EQ(sheet->selectAllButton()->text(), QStringLiteral("Deselect All"));
    EXPECT_EQ(sheet->priceList()->model()->index(0, PublishablePriceModel::applePrice).data().toString(),
              QStringLiteral("3.99 EUR"));

    // The United States row is locked in the selection.
    const QModelIndex usa = checkbox(*sheet, "USA");
    EXPECT_FALSE(usa.flags() & Qt::ItemIsEnabled);
    EXPECT_FALSE(sheet->priceList()->model()->setData(usa, Qt::Unchecked, Qt::CheckStateRole));
    click(sheet->selectAllButton());
    EXPECT_EQ(selectedTerritories(*sheet), QStringList{QStringLiteral("USA")});
    EXPECT_EQ(sheet->selectAllButton()->text(), QStringLiteral("Select All"));
    EXPECT_EQ(sheet->countLabel()->text(), QStringLiteral("1 of 2 selected"));
    EXPECT_TRUE(sheet->priceList()->model()->setData(checkbox(*sheet, "DEU"), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(selectedTerritories(*sheet), (QStringList{QStringLiteral("DEU"), QStringLiteral("USA")}));
    // Both ticked, but the one that cannot be unticked is drawn disabled: its
    // mark is clearly lighter than an enabled one (the sheet is light here).
    QTableView *list = sheet->priceList();
    const QImage cells = list->viewport()->grab().toImage();
    const auto darkest = [&](const QRect &area) {
        int value = 255;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                value = std::min(value, qGray(cells.pixel(x, y)));
            }
        }
        return value;
    };
    EXPECT_GE(darkest(list->visualRect(usa)) - darkest(list->visualRect(checkbox(*sheet, "DEU"))), 40);

    // A subscription needs a policy, and no day before the earliest Apple takes.
    const QDate earliest = earliestEffectiveDay(clock.now()).date();
    EXPECT_EQ(sheet->datePicker()->minimumDate(), earliest);
    EXPECT_EQ(sheet->effectiveDate(), earliest);
    EXPECT_EQ(sheet->policyPicker()->currentText(), QStringLiteral("Choose\u2026"));
    EXPECT_FALSE(sheet->publishButton()->isEnabled());
    sheet->policyPicker()->setCurrentIndex(1);
    Q_EMIT sheet->policyPicker()->activated(1);
    EXPECT_EQ(sheet->subscriberPolicy(), ExistingSubscriberPolicy::preserve);
    ASSERT_TRUE(sheet->publishButton()->isEnabled());
    EXPECT_EQ(sheet->publishButton()->title(), QStringLiteral("Publish 2 Prices"));
    screenshot(sheet, "publish-sheet-before");
    Theme::shared().apply(QStringLiteral("dark"), 13);
    screenshot(sheet, "publish-sheet-before-dark");
    Theme::shared().apply(QStringLiteral("light"), 13);
    // Publish again in the header while the sheet is up: the same sheet.
    view->openPublishSheet();
    EXPECT_EQ(view->publishSheet(), sheet);
    EXPECT_EQ(view->findChildren<PricePublishView *>().size(), 1);

    // A double click asks once and publishes once.
    ModalSeam::answerNext(QStringLiteral("Publish to Apple"));
    QTest::mouseClick(sheet->publishButton(), Qt::LeftButton);
    QTest::mouseDClick(sheet->publishButton(), Qt::LeftButton);
    QTest::mouseClick(sheet->publishButton(), Qt::LeftButton);
    settleAll();
    ASSERT_EQ(ModalSeam::askedQuestions().size(), 1);
    EXPECT_EQ(ModalSeam::askedQuestions()[0].title, QStringLiteral("Publish Price Schedule?"));
    EXPECT_EQ(ModalSeam::askedQuestions()[0].message,
              QStringLiteral("This sends 2 production prices for Pro Monthly to App Store Connect, effective ")
                  + dayText(earliest) + QStringLiteral(". Apple may apply the schedule across live storefronts."));
    EXPECT_EQ(subscriptionPriceRequests(), 2);

    // Germany failed: the review stays, with the run's summary and a resume
    // of Germany alone; the United States price is live and is not sent again.
    const PricePublishRun partial = *model->lastPricePublishRun();
    EXPECT_EQ(partial.status, PricePublishRun::Status::partial);
    EXPECT_FALSE(sheet->didPublish());
    EXPECT_FALSE(sheet->showsResult());
    EXPECT_TRUE(sheet->runSummaryLabel()->isVisibleTo(sheet));
    EXPECT_TRUE(sheet->runSummaryLabel()->text().startsWith(QStringLiteral("1 published, 1 unresolved \u00B7 ")));
    EXPECT_TRUE(sheet->runSummaryLabel()->text().endsWith(conflict));
    // At most two lines in the footer, the rest elided; nothing cut.
    auto *summary = qobject_cast<ThemedLabel *>(sheet->runSummaryLabel());
    ASSERT_NE(summary, nullptr);
    const QStringList lines = summary->shownText().split(u'\n');
    EXPECT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("\u2026"))) << lines.last().toStdString();
    for (const QString &line : lines) {
        EXPECT_LE(summary->fontMetrics().horizontalAdvance(line), summary->contentsRect().width()) << line.toStdString();
    }
    EXPECT_GE(summary->contentsRect().height(), 2 * summary->fontMetrics().lineSpacing());
    EXPECT_EQ(selectedTerritories(*sheet), QStringList{QStringLiteral("DEU")});
    EXPECT_EQ(sheet->countLabel()->text(), QStringLiteral("1 of 2 selected"));
    EXPECT_EQ(sheet->publishButton()->title(), QStringLiteral("Resume 1 Territories"));
    EXPECT_TRUE(sheet->publishButton()->isEnabled());
    screenshot(sheet, "publish-sheet-partial");
    model->clearErrorMessage();
    click(sheet->closeButton());
    settleAll();
    EXPECT_FALSE(view->isPublishing());

    // Reopened: the same, Germany alone.
    subscriptionPriceReplies.clear();
    // The latest run is the one started last.
    clock.setNow(clock.now().addSecs(60));
    sheet = openSheet(*view);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(selectedTerritories(*sheet), QStringList{QStringLiteral("DEU")});
    EXPECT_EQ(sheet->subscriberPolicy(), ExistingSubscriberPolicy::preserve);
    EXPECT_EQ(sheet->publishButton()->title(), QStringLiteral("Resume 1 Territories"));
    ASSERT_TRUE(sheet->publishButton()->isEnabled());
    ModalSeam::answerNext(QStringLiteral("Publish to Apple"));
    click(sheet->publishButton());
    settleAll();
    EXPECT_EQ(subscriptionPriceRequests(), 3);
    EXPECT_EQ(model->lastPricePublishRun()->status, PricePublishRun::Status::succeeded);
    EXPECT_TRUE(sheet->didPublish());
    EXPECT_TRUE(sheet->showsResult());
    EXPECT_FALSE(sheet->publishButton()->isVisibleTo(sheet));
    EXPECT_TRUE(showsText(sheet, QStringLiteral("Subscription prices published")));
    EXPECT_TRUE(showsText(sheet, QStringLiteral("Apple accepted the reviewed prices effective ") + dayText(earliest)
                                     + u'.'));
    EXPECT_FALSE(sheet->runSummaryLabel()->isVisibleTo(sheet));
    screenshot(sheet, "publish-sheet-published");
}

// The program quit while the United States price (last in plan order) was
// out and Germany's was live. Started again, the sheet sums the run up and
// offers the United States alone, with a word that it may be live already.
TEST_F(PricePublishViewTest, AfterAQuitDuringPublishingTheReopenedSheetOffersOnlyTheUnresolvedTerritory)
{
    ASSERT_NO_FATAL_FAILURE(validatedSubscription());
    subscriptionPriceReplies.insert(row("USA").applePricePointID.value(), hangingReply());
    {
        auto view = openView();
        PricePublishView *sheet = openSheet(*view);
        ASSERT_NE(sheet, nullptr);
        ASSERT_EQ(selectedTerritories(*sheet), (QStringList{QStringLiteral("DEU"), QStringLiteral("USA")}));
        sheet->policyPicker()->setCurrentIndex(1);
        Q_EMIT sheet->policyPicker()->activated(1);
        ModalSeam::answerNext(QStringLiteral("Publish to Apple"));
        click(sheet->publishButton());
        waitUntil([&] { return subscriptionPriceRequests() == 2; });
        click(sheet->closeButton());
        QCoreApplication::processEvents();
    }
    releaseModel();

    makeModel();
    run(model->startAsync());
    run(model->selectAppAsync(app.id));
    run(model->selectModeAsync(AppModel::Mode::priceLocalize));
    run(model->selectPricingTargetAsync(subscriptionTarget().id));
    subscriptionPriceReplies.clear();
    clock.setNow(clock.now().addSecs(60));
    auto view = openView();
    PricePublishView *sheet = openSheet(*view);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->runSummaryLabel()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->runSummaryLabel()->text(),
              QStringLiteral("1 published, 1 unresolved \u00B7 Interrupted before Apple confirmed this price; it may "
                             "already be live. Check App Store Connect before resuming."));
    EXPECT_EQ(selectedTerritories(*sheet), QStringList{QStringLiteral("USA")});
    EXPECT_EQ(sheet->countLabel()->text(), QStringLiteral("1 of 2 selected"));
    EXPECT_EQ(sheet->subscriberPolicy(), ExistingSubscriberPolicy::preserve);
    EXPECT_EQ(sheet->publishButton()->title(), QStringLiteral("Resume 1 Territories"));
    screenshot(sheet, "publish-sheet-after-quit");

    ModalSeam::answerNext(QStringLiteral("Publish to Apple"));
    click(sheet->publishButton());
    settleAll();
    const auto sent = requestsTo(QStringLiteral("/v1/subscriptionPrices"));
    ASSERT_EQ(sent.size(), 3);
    EXPECT_TRUE(sent.last().body.contains(row("USA").applePricePointID.value().toUtf8()));
    EXPECT_TRUE(sheet->showsResult());
    EXPECT_EQ(model->lastPricePublishRun()->status, PricePublishRun::Status::succeeded);
}

TEST_F(PricePublishViewTest, TheAppPriceIsPublishedAtOnceAndCancellingSendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    run(model->recalculatePricingPlanAsync(dec("4.99")));
    run(model->validatePricesAsync(std::nullopt));
    model->clearErrorMessage();
    auto view = openView();
    PricePublishView *sheet = openSheet(*view);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->datePicker(), nullptr);
    EXPECT_EQ(sheet->policyPicker(), nullptr);
    EXPECT_TRUE(showsText(sheet, QStringLiteral("Immediately")));
    EXPECT_TRUE(showsText(sheet, QStringLiteral("Review App Price for Photo Lab \u00B7 Paid download")));

    ModalSeam::answerNext(QStringLiteral("Cancel"));
    click(sheet->publishButton());
    settleAll();
    EXPECT_TRUE(ModalSeam::askedQuestions()[0].message.contains(QStringLiteral("App Price to App Store Connect, immediately.")));
    EXPECT_TRUE(requestsTo(QStringLiteral("/v1/appPriceSchedules")).isEmpty());
    EXPECT_FALSE(sheet->isConfirming());

    ModalSeam::answerNext(QStringLiteral("Publish to Apple"));
    click(sheet->publishButton());
    settleAll();
    EXPECT_EQ(requestsTo(QStringLiteral("/v1/appPriceSchedules")).size(), 1);
    EXPECT_TRUE(sheet->showsResult());
    EXPECT_TRUE(showsText(sheet, QStringLiteral("Price schedule published")));
    EXPECT_TRUE(showsText(sheet, QStringLiteral("Apple accepted the reviewed prices for immediate publication.")));
    EXPECT_TRUE(showsText(sheet, QStringLiteral("sched-1")));
}

// Return confirms nothing here: the sheet sends production prices, so only a
// click on its publish button starts that (and then asks first).
TEST_F(PricePublishViewTest, ReturnInTheSheetNeverPublishes)
{
    ASSERT_NO_FATAL_FAILURE(validatedSubscription());
    auto view = openView();
    PricePublishView *sheet = openSheet(*view);
    ASSERT_NE(sheet, nullptr);
    sheet->policyPicker()->setCurrentIndex(1);
    Q_EMIT sheet->policyPicker()->activated(1);
    ASSERT_TRUE(sheet->publishButton()->isEnabled());
    EXPECT_FALSE(sheet->publishButton()->isDefault());
    // Were Return to reach the button, the confirmation would be answered.
    ModalSeam::answerNext(QStringLiteral("Publish to Apple"));
    for (QWidget *target : {static_cast<QWidget *>(sheet->datePicker()), static_cast<QWidget *>(sheet->policyPicker()),
                            static_cast<QWidget *>(sheet->publishButton()), static_cast<QWidget *>(sheet)}) {
        SCOPED_TRACE(target->metaObject()->className());
        target->setFocus();
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(target, key);
            settleAll();
        }
        EXPECT_TRUE(ModalSeam::hasPendingAnswers());
        EXPECT_EQ(subscriptionPriceRequests(), 0);
        EXPECT_TRUE(sheet->isVisible());
    }
    ModalSeam::reset();
}

// A two-digit day in the C locale's format, and an app name longer than the
// header: every day shows whole, the name ends in "…".
TEST_F(PricePublishViewTest, TwoDigitDaysAndLongNamesFitTheSheet)
{
    struct RestoredLocale {
        QLocale saved;
        ~RestoredLocale() { QLocale::setDefault(saved); }
    } restored;
    QLocale::setDefault(QLocale::c());
    ASSERT_NO_FATAL_FAILURE(validatedSubscription());
    // Longer than the sheet's whole width, even with its subtitle under "Connected".
    ASSERT_TRUE(run(model->updateSelectedAppDetailsAsync(
        QStringLiteral("Photo Lab Pro: RAW Editor, Film Filters & Collage Maker for Creators, Studios and Agencies"),
        QString::fromLatin1(bundleID))));
    auto view = openView();
    PricePublishView *sheet = openSheet(*view);
    ASSERT_NE(sheet, nullptr);
    QDateEdit *picker = sheet->datePicker();
    auto *field = picker->findChild<QLineEdit *>();
    ASSERT_NE(field, nullptr);
    for (const QDate &day : {QDate(2025, 12, 15), QDate(2026, 5, 28), QDate(2026, 8, 31), QDate(2026, 3, 6)}) {
        picker->setDate(day);
        settleAll();
        const QString shown = picker->text();
        SCOPED_TRACE(shown.toStdString());
        EXPECT_EQ(shown, QLocale::c().toString(day, picker->displayFormat()));
        // QLineEdit keeps 2 px clear on either side of its text.
        EXPECT_LE(field->fontMetrics().horizontalAdvance(shown), field->contentsRect().width() - 4);
    }
    auto *subtitle = sheet->findChild<ThemedLabel *>(QStringLiteral("publishSubtitle"));
    ASSERT_NE(subtitle, nullptr);
    EXPECT_TRUE(subtitle->shownText().endsWith(QStringLiteral("\u2026"))) << subtitle->shownText().toStdString();
    EXPECT_LE(subtitle->fontMetrics().horizontalAdvance(subtitle->shownText()), subtitle->contentsRect().width());
    screenshot(sheet, "publish-sheet-long-name");
}

namespace {

// Another program (a second SQLite connection) takes the file's write lock
// while App Store Connect answers the first subscription price; the parameter
// says whether it holds it longer than the model waits for a write.
class PublishingWhileAnotherProgramHoldsTheLock : public PricePublishViewTest,
                                                  public ::testing::WithParamInterface<bool> {};

} // namespace

TEST_P(PublishingWhileAnotherProgramHoldsTheLock, TheSheetSendsOnlyWhatIsMarkedAndOffersWhatWasNotSent)
{
    const bool outlastsTheWait = GetParam();
    // Japan priced in yen at Apple too: three territories to publish.
    pricePoints.insert(QStringLiteral("JPN"),
                       {QStringLiteral("JPY"), {QStringLiteral("480"), QStringLiteral("500"), QStringLiteral("520")}});
    ASSERT_NO_FATAL_FAILURE(validatedSubscription());
    // The program's window, whose alert says what the model reports.
    MainWindow window(model.get());
    window.resize(1280, 800);
    window.show();
    settleAll();
    auto *view = window.findChild<PriceLocalizeView *>();
    ASSERT_NE(view, nullptr);
    PricePublishView *sheet = openSheet(*view);
    ASSERT_NE(sheet, nullptr);
    const QStringList territories{QStringLiteral("DEU"), QStringLiteral("JPN"), QStringLiteral("USA")};
    ASSERT_EQ(selectedTerritories(*sheet), territories);
    sheet->policyPicker()->setCurrentIndex(1);
    Q_EMIT sheet->policyPicker()->activated(1);
    ASSERT_TRUE(sheet->publishButton()->isEnabled());

    if (outlastsTheWait) {
        store().setLockWait(300ms);
    }
    QHash<QByteArray, QString> territoryOfPoint;
    for (const QString &territory : territories) {
        territoryOfPoint.insert(row(territory.toLatin1().constData()).applePricePointID.value().toUtf8(), territory);
    }
    // The file as another program sees it when each price request arrives
    // (the latest run's row of the territory).
    SQLite::Database reader(modelFile().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Database other(modelFile().toStdString(), SQLite::OPEN_READWRITE, 60'000);
    bool locked = false;
    QStringList storedWhenSent;
    routes.prepend({QStringLiteral("/v1/subscriptionPrices"), [&](const RecordedRequest &request) {
                        QString territory;
                        for (const auto &[point, name] : territoryOfPoint.asKeyValueRange()) {
                            if (request.body.contains(point)) {
                                territory = name;
                            }
                        }
                        storedWhenSent << storedPublishStatus(reader, territory);
                        if (storedWhenSent.size() == 1) {
                            other.exec("BEGIN IMMEDIATE");
                            locked = true;
                            if (!outlastsTheWait) {
                                QTimer::singleShot(350ms, model.get(), [&] {
                                    other.exec("COMMIT");
                                    locked = false;
                                });
                            }
                        }
                        return appStoreConnect(request);
                    }});

    ModalSeam::answerNext(QStringLiteral("Publish to Apple"));
    click(sheet->publishButton());
    settleAll();
    if (locked) {
        other.exec("ROLLBACK");
        locked = false;
    }
    // Whatever still waited for the file has had it by now.
    settleAll();

    QStringList alerts;
    for (const ModalQuestion &question : ModalSeam::askedQuestions()) {
        if (question.title == QLatin1String("obrel")) {
            alerts << question.message;
        }
    }
    if (!outlastsTheWait) {
        EXPECT_EQ(storedWhenSent, (QStringList{QStringLiteral("DEU publishing"), QStringLiteral("JPN publishing"),
                                               QStringLiteral("USA publishing")}));
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'|').toStdString();
        EXPECT_TRUE(sheet->showsResult());
        EXPECT_TRUE(showsText(sheet, QStringLiteral("Subscription prices published")));
        EXPECT_EQ(model->lastPricePublishRun()->status, PricePublishRun::Status::succeeded);
        EXPECT_EQ(column(reader, "SELECT DISTINCT status FROM price_publish_run_items"),
                  QStringList{QStringLiteral("succeeded")});
        screenshot(sheet, "publish-sheet-lock-let-go");
        return;
    }

    // Germany's outcome could not be stored: Japan and the United States
    // were never sent, and nothing more goes out once the lock is gone. The
    // sheet's line says why, once: no alert over it says it again.
    const QString lockedMessage =
        QStringLiteral("The change could not be saved: another program is using the database.");
    EXPECT_EQ(storedWhenSent, QStringList{QStringLiteral("DEU publishing")});
    EXPECT_EQ(subscriptionPriceRequests(), 1);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'|').toStdString();
    EXPECT_TRUE(ModalSeam::openMessageBoxes().isEmpty());
    EXPECT_FALSE(model->errorMessage());
    EXPECT_FALSE(sheet->showsResult());
    EXPECT_EQ(selectedTerritories(*sheet), (QStringList{QStringLiteral("JPN"), QStringLiteral("USA")}));
    EXPECT_EQ(sheet->runSummaryLabel()->text(), QStringLiteral("1 published, 2 unresolved \u00B7 ") + lockedMessage);
    EXPECT_EQ(sheet->publishButton()->title(), QStringLiteral("Resume 2 Territories"));
    EXPECT_TRUE(sheet->publishButton()->isEnabled());
    screenshot(sheet, "publish-sheet-lock-outlasted");
    settleAll();
    EXPECT_EQ(subscriptionPriceRequests(), 1);

    // Resumed with the file free: the two, each marked before it goes.
    ModalSeam::answerNext(QStringLiteral("Publish to Apple"));
    click(sheet->publishButton());
    settleAll();
    EXPECT_EQ(storedWhenSent, (QStringList{QStringLiteral("DEU publishing"), QStringLiteral("JPN publishing"),
                                           QStringLiteral("USA publishing")}));
    EXPECT_TRUE(sheet->showsResult());
}

INSTANTIATE_TEST_SUITE_P(PricePublishViewTest, PublishingWhileAnotherProgramHoldsTheLock, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "OutlastingTheWait" : "LetGoWithinTheWait");
                         });

// Started again while the backend holds a dataset that re-prices Germany:
// Publish is not offered until the dataset is in, the re-priced row asks for
// validation again, and the schedule then carries the price the plan holds.
TEST_F(PricePublishViewTest, PublishWaitsForTheDatasetAndSendsThePricesThePlanHolds)
{
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    run(model->recalculatePricingPlanAsync(dec("4.99")));
    run(model->validatePricesAsync(std::nullopt));
    ASSERT_EQ(row("DEU").applePricePointID, QStringLiteral("pp-DEU-3.99"));
    releaseModel();
    datasetVersion = "2025.04";
    germanyFactor = "1.0";
    int datasetRequests = 0;
    routes.prepend({QStringLiteral("/api/query"), [&](const RecordedRequest &) {
                        return ++datasetRequests == 1 ? hangingReply() : datasetReply();
                    }});
    makeModel();
    const TaskRef startUp = model->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return datasetRequests == 1; }, int(hungAfter.count())));
    run(model->selectAppAsync(app.id));
    run(model->selectModeAsync(AppModel::Mode::priceLocalize));
    // Not settled: the start-up load is still waiting for the dataset.
    auto view = std::make_unique<PriceLocalizeView>(model.get(), *model->selectedApp());
    view->resize(1280, 720);
    view->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(view->showsDatasetLoading());
    EXPECT_FALSE(view->publishButton()->isEnabled());
    EXPECT_EQ(view->publishButton()->toolTip(),
              QStringLiteral("Prices can be published once the purchasing-power dataset has loaded."));
    QTest::mouseClick(view->publishButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->publishSheet(), nullptr);
    screenshot(view.get(), "publish-while-dataset-loads");

    ASSERT_TRUE(server.answerHeld(datasetReply()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return startUp->isFinished(); }, int(hungAfter.count())));
    settleAll();
    ASSERT_EQ(model->pricingPlan()->datasetVersion, QStringLiteral("2025.04"));
    EXPECT_EQ(row("DEU").mappingStatus, ApplePriceMappingStatus::needsValidation);
    EXPECT_FALSE(view->publishButton()->isEnabled()) << "re-priced rows are validated again first";

    run(model->validatePricesAsync(std::nullopt));
    settleAll();
    ASSERT_TRUE(view->publishButton()->isEnabled());
    PricePublishView *sheet = openSheet(*view);
    ASSERT_NE(sheet, nullptr);
    ModalSeam::answerNext(QStringLiteral("Publish to Apple"));
    click(sheet->publishButton());
    settleAll();
    const auto sent = requestsTo(QStringLiteral("/v1/appPriceSchedules"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent.first().body.contains("pp-DEU-4.99"));
    EXPECT_FALSE(sent.first().body.contains("pp-DEU-3.99"));
    EXPECT_TRUE(sheet->showsResult());
}

// The plan repriced while the sheet is open, its save waiting behind another
// program's lock: the sheet offers none of the prices it replaces, saying
// why, and sends nothing; once the new prices are stored they need
// validating again, so it still offers none.
TEST_F(PricePublishViewTest, ASheetOverAPlanRepricedMeanwhileOffersNothing)
{
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    run(model->recalculatePricingPlanAsync(dec("4.99")));
    run(model->validatePricesAsync(std::nullopt));
    model->clearErrorMessage();
    auto view = openView();
    PricePublishView *sheet = openSheet(*view);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->publishButton()->isEnabled());

    SQLite::Database other(modelFile().toStdString(), SQLite::OPEN_READWRITE, 60'000);
    other.exec("BEGIN IMMEDIATE");
    model->recalculatePricingPlan(dec("5.99"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->isWaitingForAnotherProgram(); }, int(hungAfter.count())));
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet->publishablePrices().isEmpty());
    EXPECT_FALSE(sheet->publishButton()->isEnabled());
    EXPECT_TRUE(sheet->leftOutLabel()->isVisibleTo(sheet));
    EXPECT_TRUE(sheet->leftOutLabel()->text().startsWith(
        QStringLiteral("Left out until the prices you changed are saved: ")));
    EXPECT_TRUE(sheet->leftOutLabel()->text().endsWith(WriteWaitNotice::message));
    screenshot(sheet, "publish-sheet-repriced-waiting");
    other.exec("COMMIT");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->pendingPriceChanges().isEmpty(); }, int(hungAfter.count())));
    settleAll();

    EXPECT_EQ(model->pricingPlan()->basePriceUSD, dec("5.99"));
    EXPECT_TRUE(sheet->publishablePrices().isEmpty()) << "the new prices are not validated yet";
    EXPECT_FALSE(sheet->leftOutLabel()->isVisibleTo(sheet));
    EXPECT_FALSE(sheet->publishButton()->isEnabled());
    EXPECT_TRUE(requestsTo(QStringLiteral("/v1/appPriceSchedules")).isEmpty());
    EXPECT_FALSE(model->errorMessage());
}

namespace {

struct TimeOutCase {
    const char *name;
    bool subscription;
    bool closedWhileWaiting;
    friend void PrintTo(const TimeOutCase &c, std::ostream *out) { *out << c.name; }
};

class PublishThatTimesOut : public PricePublishViewTest, public ::testing::WithParamInterface<TimeOutCase> {};

} // namespace

// App Store Connect takes the publishing request and never answers: the
// request times out (the program's own timer, fired by the test) and the
// failure is said once. With the sheet still open it is said on the sheet's
// line, in the run's summary, and no alert says it again; with the sheet
// closed while it waited, the window's alert says it, once.
TEST_P(PublishThatTimesOut, TheFailureIsSaidOnceWhereTheUserLooks)
{
    const TimeOutCase c = GetParam();
    const QString timedOut = AppStoreConnectError::publishingTimedOut().message();
    if (c.subscription) {
        ASSERT_NO_FATAL_FAILURE(validatedSubscription());
        subscriptionPriceReplies.insert(row("DEU").applePricePointID.value(), hangingReply());
    } else {
        ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
        run(model->recalculatePricingPlanAsync(dec("4.99")));
        run(model->validatePricesAsync(std::nullopt));
        model->clearErrorMessage();
        scheduleReply = hangingReply();
    }
    // The program's window, whose alert says what the model reports.
    MainWindow window(model.get());
    window.resize(1280, 800);
    window.show();
    settleAll();
    auto *view = window.findChild<PriceLocalizeView *>();
    ASSERT_NE(view, nullptr);
    QPointer<PricePublishView> sheet = openSheet(*view);
    ASSERT_TRUE(sheet);
    if (c.subscription) {
        sheet->policyPicker()->setCurrentIndex(1);
        Q_EMIT sheet->policyPicker()->activated(1);
    }
    ASSERT_TRUE(sheet->publishButton()->isEnabled());
    ModalSeam::answerNext(QStringLiteral("Publish to Apple"));
    click(sheet->publishButton());
    // The stand-in holds the request; its time-out is due only once the
    // sheet is where the case wants it (a time-out of its own could come
    // before the close on a slow machine).
    const QString held = c.subscription ? QStringLiteral("/v1/subscriptionPrices") : QStringLiteral("/v1/appPriceSchedules");
    const QByteArray heldPoint = c.subscription ? row("DEU").applePricePointID.value().toUtf8() : QByteArray();
    waitUntil([&] {
        const auto sent = requestsTo(held);
        return std::any_of(sent.cbegin(), sent.cend(), [&](const RecordedRequest &r) { return r.body.contains(heldPoint); });
    });
    EXPECT_TRUE(model->isPublishingPrices());
    EXPECT_TRUE(sheet->publishButton()->isBusy());
    if (c.closedWhileWaiting) {
        click(sheet->closeButton());
    }
    EXPECT_EQ(transport.timeOutIdleTransfersNow(server.baseUrl()), 1);
    waitUntil([&] { return !model->isPublishingPrices(); });
    settleAll();

    QStringList alerts;
    for (const ModalQuestion &question : ModalSeam::askedQuestions()) {
        if (question.title == QLatin1String("obrel")) {
            alerts << question.message;
        }
    }
    ASSERT_TRUE(model->lastPricePublishRun());
    EXPECT_EQ(model->lastPricePublishRun()->errorMessage, timedOut);
    if (c.closedWhileWaiting) {
        EXPECT_EQ(alerts, QStringList{timedOut}) << "said in the window, once";
    } else {
        EXPECT_TRUE(alerts.isEmpty()) << "said again in an alert: " << alerts.join(u'|').toStdString();
        EXPECT_FALSE(model->errorMessage());
        ASSERT_TRUE(sheet && sheet->isVisible());
        EXPECT_TRUE(sheet->runSummaryLabel()->isVisibleTo(sheet));
        EXPECT_EQ(sheet->runSummaryLabel()->text(), QStringLiteral("0 published, 2 unresolved \u00B7 ") + timedOut);
        EXPECT_FALSE(sheet->publishButton()->isBusy());
        screenshot(sheet, c.subscription ? "publish-sheet-timed-out-subscription" : "publish-sheet-timed-out");
    }
    for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
        box->close();
    }
}

INSTANTIATE_TEST_SUITE_P(PricePublishViewTest, PublishThatTimesOut,
                         ::testing::Values(TimeOutCase{"AppPriceSheetOpen", false, false},
                                           TimeOutCase{"SubscriptionSheetOpen", true, false},
                                           TimeOutCase{"AppPriceSheetClosed", false, true}),
                         [](const ::testing::TestParamInfo<TimeOutCase> &info) { return std::string(info.param.name); });
