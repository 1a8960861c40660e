/*
 * Drives the add-app sheet and its storefront picker through their real widgets, and checks the
 * requests that reach a stub server, the labels on screen and the apps in the model. A search test
 * first sets the stub's reply for a path with on(), then opens the sheet, fills the search field,
 * ends the typing pause with endPause() and waits for results or an error. That order matters: the
 * search starts only once the pause is over, and the reply has to be in place by then. Results
 * arrive through the event loop, so checks on them follow waitUntil(), while drainEvents() comes
 * before checks that nothing more has happened or that the layout has settled.
 */
#include "Model/Json.h"
#include "Platform/HttpTransport.h"
#include "Platform/UserFacingError.h"
#include "ShellFixture.h"

#include "Shell/AddAppView.h"
#include "Shell/StorefrontPicker.h"
#include "Widgets/CompactActivityIndicator.h"
#include "Widgets/PopoverFrame.h"
#include "Widgets/WriteWaitNotice.h"
#include "Widgets/ThemedLabel.h"
#include "WidgetQueries.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QToolButton>
#include <QUrlQuery>

#include <stdexcept>

using namespace obrel;
using namespace obrel::test;

namespace {

// Turns pairs of id and name into a search reply with one result each, in the order given. The
// lookup test uses it too, since both paths are answered with the same shape.
StubResponse searchReply(std::initializer_list<std::pair<qint64, const char *>> apps)
{
    // Made an array explicitly: a default json value is null and would stay null for an empty
    // list, as in the test with no results, where the reply has to carry an empty array.
    nlohmann::json results = nlohmann::json::array();
    for (const auto &[id, name] : apps) {
        results.push_back(appResult(id, name));
    }
    return StubResponse::json(resultsBody(results));
}

// Reads the names from the labels on screen, not from results(), so a test that compares them also
// proves that the rows were built, and in the right order.
QStringList shownNames(AddAppView *sheet)
{
    QStringList names;
    for (QLabel *label : sheet->resultsArea()->findChildren<QLabel *>(QStringLiteral("name"))) {
        names << label->text();
    }
    return names;
}

// Joins title and description as "title: description". If either label is missing the result is an
// empty string, so a comparison fails with a readable message instead of a null dereference.
QString shownError(AddAppView *sheet)
{
    auto *title = sheet->resultsArea()->findChild<QLabel *>(QStringLiteral("unavailableTitle"));
    auto *text = sheet->resultsArea()->findChild<QLabel *>(QStringLiteral("unavailableDescription"));
    return title && text ? title->text() + QStringLiteral(": ") + text->text() : QString();
}

class AddAppTest : public ShellTest {
protected:
    // Starts a fresh main window and opens the sheet on it. A test that needs the sheet a second
    // time calls showAddAppSheet() on the same window instead, which keeps the model and its apps.
    AddAppView *openSheet()
    {
        window = startWithWindow();
        window->showAddAppSheet();
        return window->addAppSheet();
    }
    // Null until a test has started its window. The lock test relies on this to tell its first
    // round from its second.
    MainWindow *window = nullptr;
};

// The pause after typing ends now, through the sheet's own timer path. No
// search waiting for it ends the test (thrown: an ASSERT would only leave here).
void endPause(AddAppView *sheet)
{
    // Without this check a test would carry on and run into a wait for a search that was never
    // scheduled, far from the cause.
    if (!sheet->searchWaitsForPause()) {
        throw std::logic_error("no search waits for the pause");
    }
    sheet->endPauseNow();
}

} // namespace

// The accepted texts have at least one point with a non-empty part on each side, and letters are
// not limited to ASCII. A leading, trailing or doubled point, a space or an underscore rules a
// text out, and so does having no point, as in "1234567", which leaves plain numbers free to be
// looked up as ids.
TEST(BundleIDRuleTest, PointsBetweenLettersNumbersAndHyphens)
{
    const std::pair<const char *, bool> cases[] = {
        {"com.example.app", true}, {"com.example", true},     {"de.müller.app", true}, {"com.ex-ample.app2", true},
        {".com.example", false},    {"com.example.", false},   {"com..example", false},  {"example", false},
        {"com.exa mple", false},    {"com_example.app", false}, {"1234567", false},      {"", false},
    };
    for (const auto &[text, expected] : cases) {
        // Decoded as UTF-8 because of "de.müller.app": read as Latin-1, the two bytes of "ü" would
        // become two other characters and the case would test something else.
        EXPECT_EQ(looksLikeBundleID(QString::fromUtf8(text)), expected) << text;
    }
}

TEST_F(AddAppTest, BurstOfTypingSendsOneSearchAfterTheDebounce)
{
    on(QStringLiteral("/search"), [](const RecordedRequest &) {
        return searchReply({{101, "Focus Timer"}, {102, "Focus Flow"}});
    });
    AddAppView *sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->showsResultsArea()) << "an empty sheet is its header alone";
    // Sends five separate key presses, so the field changes five times. The single request counted
    // further down shows that they were merged.
    QTest::keyClicks(sheet->searchField(), QStringLiteral("Focus"));
    // Until the debounce ends, the empty-search placeholder shows the text.
    EXPECT_TRUE(sheet->showsResultsArea());
    EXPECT_FALSE(sheet->isSearching());
    // Nothing may have been sent before the pause ends; otherwise the count of one below could
    // come from the first letter alone.
    EXPECT_TRUE(requestsTo(QStringLiteral("/search")).isEmpty());
    endPause(sheet);
    waitUntil([&] { return sheet->results().size() == 2; });

    const auto searches = requestsTo(QStringLiteral("/search"));
    ASSERT_EQ(searches.size(), 1);
    // Compared as raw text, so the order and the encoding of the parameters are fixed too, not
    // only their values.
    EXPECT_EQ(searches.first().rawQuery(), "term=Focus&country=us&media=software&entity=software&limit=25&version=2");
    EXPECT_EQ(shownNames(sheet), (QStringList{"Focus Timer", "Focus Flow"}));
    EXPECT_FALSE(sheet->isSearching());
    saveTestScreenshot(sheet, QStringLiteral("shell"), QStringLiteral("add-app-results"));

    // The platform alone changes the key and searches again.
    sheet->setPlatform(ApplePlatform::iPad);
    // Also proves that a change of platform goes through the same pause as typing, because
    // endPause() throws when no search is waiting.
    endPause(sheet);
    // The record of requests keeps growing, so 2 means the first search plus one new one, and
    // last() below is the new one.
    waitUntil([&] { return requestsTo(QStringLiteral("/search")).size() == 2; });
    EXPECT_EQ(QUrlQuery(requestsTo(QStringLiteral("/search")).last().url).queryItemValue(QStringLiteral("entity")),
              "iPadSoftware");
}

TEST_F(AddAppTest, IdsLookUpAndBundleIDsAskAppStoreConnect)
{
    on(QStringLiteral("/lookup"), [](const RecordedRequest &) { return searchReply({{4242, "Looked Up"}}); });
    AddAppView *sheet = openSheet();
    // The spaces around the number are deliberate: the request below has to carry id=4242, so the
    // text is trimmed before it is judged and sent.
    sheet->searchField()->setText(QStringLiteral("  4242 "));
    endPause(sheet);
    waitUntil([&] { return sheet->results().size() == 1; });
    ASSERT_EQ(requestsTo(QStringLiteral("/lookup")).size(), 1);
    EXPECT_EQ(requestsTo(QStringLiteral("/lookup")).first().rawQuery(), "id=4242&country=us");

    // Typed while the looked-up app is still listed, so the empty results below show that an error
    // also removes what an earlier search had found.
    sheet->searchField()->setText(QStringLiteral("com.example.app"));
    endPause(sheet);
    waitUntil([&] { return sheet->searchError().has_value(); });
    EXPECT_EQ(shownError(sheet),
              "Search unavailable: Configure App Store Connect credentials in Settings before searching by bundle ID.");
    EXPECT_TRUE(sheet->results().isEmpty());

    // Emptying the query clears results and error without a request.
    const auto before = server.requests().size();
    // Spaces only, not an empty string: the query counts as empty after trimming. The checks that
    // follow run without returning to the event loop, so clearing has to happen at once inside the
    // text change.
    sheet->searchField()->setText(QStringLiteral("   "));
    EXPECT_FALSE(sheet->searchError());
    EXPECT_TRUE(sheet->results().isEmpty());
    EXPECT_FALSE(sheet->searchWaitsForPause()) << "an empty query never searches";
    // Gives a request that was queued by mistake the chance to go out before the count is
    // compared.
    drainEvents();
    // Counts requests on all paths, since a stray lookup would be as wrong as a stray search.
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(AddAppTest, SupersededSearchNeverFillsTheList)
{
    // The first search hangs; a newer query answers at once.
    on(QStringLiteral("/search"), [](const RecordedRequest &request) {
        if (QUrlQuery(request.url).queryItemValue(QStringLiteral("term")) == QLatin1String("slow")) {
            // The fourth value, true, makes the server hold the request open without answering, so
            // the search stays in flight for as long as the test needs.
            return StubResponse{200, {}, {}, true, Misbehaviour::none};
        }
        return searchReply({{7, "Fresh"}});
    });
    AddAppView *sheet = openSheet();
    sheet->searchField()->setText(QStringLiteral("slow"));
    endPause(sheet);
    // Waits until the slow search is really running. Replacing the text earlier would only restart
    // the pause and never test the replacement of a search in flight.
    waitUntil([&] { return sheet->isSearching(); });
    sheet->searchField()->setText(QStringLiteral("fresh"));
    endPause(sheet);
    waitUntil([&] { return sheet->results().size() == 1; });
    EXPECT_EQ(shownNames(sheet), QStringList{"Fresh"});

    // Second way to supersede a search: the field is cleared while the request is in flight. No
    // new search follows that could end the old one, so clearing itself has to reset
    // isSearching().
    sheet->searchField()->setText(QStringLiteral("slow"));
    endPause(sheet);
    waitUntil([&] { return sheet->isSearching(); });
    sheet->searchField()->clear();
    EXPECT_FALSE(sheet->searchWaitsForPause()) << "an empty query never searches";
    drainEvents();
    EXPECT_TRUE(sheet->results().isEmpty());
    EXPECT_FALSE(sheet->isSearching());
}

TEST_F(AddAppTest, FailedSearchShowsSearchUnavailable)
{
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return StubResponse{503, {}, "down", false, Misbehaviour::none}; });
    AddAppView *sheet = openSheet();
    sheet->searchField()->setText(QStringLiteral("anything"));
    endPause(sheet);
    waitUntil([&] { return sheet->searchError().has_value(); });
    // Only the title is fixed here; the description after it depends on how the failure is worded.
    // The whole text is printed if the check fails.
    EXPECT_TRUE(shownError(sheet).startsWith(QStringLiteral("Search unavailable: "))) << shownError(sheet).toStdString();
}

// Against an App Store that takes the search and never answers, the sheet
// says so in its results after the first time-out, not after the third, and
// keeps trying: a retry that answers replaces the words with its results.
// Time-outs are fired through the transport's own path.
TEST_F(AddAppTest, ASilentAppStoreIsSaidInTheSheetAfterOneTimeOut)
{
    // Counts the searches that have reached the server, the first one and its retries alike.
    int held = 0;
    on(QStringLiteral("/search"), [&](const RecordedRequest &) {
        ++held;
        return StubResponse{200, {}, {}, true, Misbehaviour::none};
    });
    AddAppView *sheet = openSheet();
    sheet->searchField()->setText(QStringLiteral("silent"));
    endPause(sheet);
    int rounds = 0;
    int fired = 0;
    while (!sheet->searchError()) {
        // Waits for a request that has not been timed out yet, or for the error. At first held is
        // 1 and fired is 0, so the loop goes on to fire a time-out.
        waitUntil([&] { return held > fired || sheet->searchError(); });
        if (sheet->searchError()) {
            break;
        }
        // Taken before the time-out is fired, so that a retry arriving afterwards makes held
        // larger than fired and is seen as new.
        fired = held;
        // Adds 1 only if at least one transfer was really cut off, so a call that finds nothing
        // idle does not count as a round.
        rounds += transport.timeOutIdleTransfersNow(server.baseUrl()) > 0;
    }
    EXPECT_EQ(rounds, 1);
    // The expected text takes the time-out's wording from errorDescription(), so a change of that
    // wording does not break the test, but a sheet that words it differently does.
    EXPECT_EQ(shownError(sheet),
              QStringLiteral("Search unavailable: The App Store is not answering. ")
                  + errorDescription(HttpTransportError(HttpTransportError::Kind::TimedOut, {})));
    EXPECT_TRUE(sheet->isSearching()) << "the search still tries";
    saveTestScreenshot(sheet, QStringLiteral("shell"), QStringLiteral("add-app-silent-app-store"));

    // The retry has to be at the server before answerHeld() can answer it. With the first request
    // timed out, the second one is the retry.
    waitUntil([&] { return held == 2; });
    ASSERT_TRUE(server.answerHeld(searchReply({{9, "Answered At Last"}})));
    waitUntil([&] { return sheet->results().size() == 1; });
    EXPECT_FALSE(sheet->searchError());
    EXPECT_EQ(shownNames(sheet), QStringList{"Answered At Last"});
    EXPECT_FALSE(sheet->isSearching());
}

TEST_F(AddAppTest, AddingARealOrATemporaryAppSelectsItAndCloses)
{
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return searchReply({{555, "Real One"}}); });
    AddAppView *sheet = openSheet();
    sheet->searchField()->setText(QStringLiteral("real"));
    endPause(sheet);
    waitUntil([&] { return sheet->results().size() == 1; });
    // Without an object name findChild() returns any tool button in the results area. The reply
    // holds a single app, so its "+" is the one expected, and the accessible name below confirms
    // it.
    auto *add = sheet->resultsArea()->findChild<QToolButton *>();
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->accessibleName(), "Add Real One");
    add->click();
    waitUntil([&] { return window->addAppSheet() == nullptr; });
    AppModel *model = application->model();
    ASSERT_TRUE(model->selectedApp());
    EXPECT_EQ(model->selectedApp()->name, "Real One");
    EXPECT_EQ(model->selectedApp()->kind, TrackedAppKind::real);

    window->showAddAppSheet();
    sheet = window->addAppSheet();
    // Sets a platform other than the one the sheet was opened with, so the check on the selected
    // app shows that the choice is carried over into the temporary app.
    sheet->setPlatform(ApplePlatform::vision);
    sheet->addTemporaryButton()->click();
    waitUntil([&] { return window->addAppSheet() == nullptr; });
    ASSERT_TRUE(model->selectedApp());
    EXPECT_EQ(model->selectedApp()->kind, TrackedAppKind::temporary);
    EXPECT_EQ(model->selectedApp()->platform, ApplePlatform::vision);
    // The real app added first is still there beside the temporary one: 1 + 1 = 2.
    EXPECT_EQ(model->apps().size(), 2);
}

// Another program holds the write lock while an app is added, from a row's
// "+" or by "Add Temporary App": the "+" becomes a spinner (the other
// button gets the one beside it), no add can be pressed twice, and the sheet
// says why it waits in the store's own sentence; once the lock goes the app
// is added and the sheet closes.
TEST_F(AddAppTest, AnAddBehindAnotherProgramsLockShowsItWaitsAndWhy)
{
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return searchReply({{555, "Real One"}}); });
    const std::pair<const char *, bool> roads[] = {{"a row's +", true}, {"Add Temporary App", false}};
    qsizetype apps = 0;
    for (const auto &[name, fromRow] : roads) {
        SCOPED_TRACE(name);
        AddAppView *sheet = nullptr;
        // The first round has to start the window; the second reuses it, so the app added in the
        // first round stays in the model.
        if (!window) {
            sheet = openSheet();
        } else {
            window->showAddAppSheet();
            sheet = window->addAppSheet();
        }
        AppModel *model = application->model();
        // Taken anew in each round, 0 in the first and 1 in the second, so the final check
        // measures what this round alone has added.
        apps = model->apps().size();
        QAbstractButton *pressed = sheet->addTemporaryButton();
        if (fromRow) {
            sheet->searchField()->setText(QStringLiteral("real"));
            endPause(sheet);
            waitUntil([&] { return sheet->results().size() == 1; });
            pressed = sheet->resultsArea()->findChild<QToolButton *>();
            ASSERT_NE(pressed, nullptr);
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, int(hungAfter.count())));
        SQLite::Database other(libraryFile().toStdString(), SQLite::OPEN_READWRITE, 60'000);
        // BEGIN IMMEDIATE takes the write lock at once. A plain BEGIN would take it only at the
        // first write, and the add would go through without waiting.
        other.exec("BEGIN IMMEDIATE");
        // Turns null when the sheet is destroyed, which the raw pointer cannot show. The end of
        // the round waits for exactly that.
        QPointer<AddAppView> shown(sheet);
        pressed->click();
        waitUntil([&] { return model->isWaitingForAnotherProgram(); });
        drainEvents();

        // Has to stop the test here if the sheet is gone, because the lines below use the raw
        // pointer.
        ASSERT_TRUE(shown && shown->isVisible());
        EXPECT_TRUE(sheet->isAdding());
        EXPECT_TRUE(sheet->addWaitNotice()->isVisible());
        EXPECT_EQ(sheet->addWaitNotice()->text(), WriteWaitNotice::message);
        EXPECT_FALSE(sheet->addTemporaryButton()->isEnabled());
        for (QToolButton *add : sheet->resultsArea()->findChildren<QToolButton *>()) {
            // A "+" may be hidden or disabled while the add waits; it fails only when it is both
            // visible and enabled, and so could be pressed.
            EXPECT_FALSE(add->isVisible() && add->isEnabled()) << add->accessibleName().toStdString();
        }
        bool spinning = false;
        // One visible spinner anywhere in the sheet is enough, as its place depends on which
        // button was pressed. Hidden ones do not count.
        for (CompactActivityIndicator *spinner : sheet->findChildren<CompactActivityIndicator *>()) {
            spinning = spinning || spinner->isVisible();
        }
        EXPECT_TRUE(spinning);
        if (fromRow) {
            EXPECT_FALSE(pressed->isVisible()) << "the + is a spinner now";
        }
        saveTestScreenshot(sheet, QStringLiteral("shell"),
                           QStringLiteral("add-app-waits-for-another-program-") + (fromRow ? "row" : "temporary"));
        // A second press adds nothing more.
        sheet->addTemporaryApp();

        other.exec("COMMIT");
        // Starts the next attempt now that the lock is free, so the test does not depend on when
        // the store would try again by itself.
        model->database().retryNow();
        waitUntil([&] { return !shown; });
        // Exactly one more: the waiting add went through, and the second call made while it waited
        // left no app of its own.
        EXPECT_EQ(model->apps().size(), apps + 1);
    }
}

TEST_F(ShellTest, StorefrontPickerFiltersAndChooses)
{
    QWidget host;
    host.resize(300, 60);
    // The host on the stack is the parent and deletes the picker when the test ends, so there is
    // no delete here.
    auto *picker = new StorefrontPicker(Storefront::unitedStates(), &host);
    host.show();
    EXPECT_EQ(picker->text(), Storefront::unitedStates().flag + QStringLiteral("  US"));
    EXPECT_EQ(picker->toolTip(), "United States");
    picker->click();
    ASSERT_TRUE(picker->isPopoverOpen());
    EXPECT_EQ(picker->listModel()->rowCount(), 85);
    saveTestScreenshot(picker->popover(), QStringLiteral("shell"), QStringLiteral("storefront-picker"));

    // Reads the names from the model afresh at each call, so it reflects the filter set just
    // before.
    const auto names = [&] {
        QStringList result;
        for (const Storefront &storefront : picker->listModel()->storefronts()) {
            result << storefront.name;
        }
        return result;
    };
    // Upper and lower case have to give the same three names, in the same order.
    for (const char *filter : {"UNITED", "united"}) {
        picker->searchField()->setText(QString::fromLatin1(filter));
        EXPECT_EQ(names(), (QStringList{"United Arab Emirates", "United Kingdom", "United States"}));
    }
    // "Germany" does not contain "de", so only the match on its code DE can bring it into the
    // list.
    picker->searchField()->setText(QStringLiteral("de"));
    EXPECT_TRUE(names().contains("Germany")) << "matched by its code";
    picker->searchField()->setText(QStringLiteral("zzz"));
    EXPECT_EQ(picker->listModel()->rowCount(), 0);

    picker->searchField()->setText(QStringLiteral("germ"));
    // Also shows that a filter is applied to the whole list and not to the rows left by the last
    // one: "zzz" had left none. It stops the test if there is no single row for chooseRow(0) to
    // take.
    ASSERT_EQ(picker->listModel()->rowCount(), 1);
    picker->chooseRow(0);
    EXPECT_FALSE(picker->isPopoverOpen());
    EXPECT_EQ(picker->selection().code, "DE");
    EXPECT_EQ(picker->toolTip(), "Germany");
    // The filter is kept for the next opening.
    picker->click();
    EXPECT_EQ(picker->searchField()->text(), "germ");
}

TEST_F(AddAppTest, LongNamesAndSellersAreElidedAndEveryRowCanBeAdded)
{
    // Seventy letters without a space, so there is nowhere to break the line and the name has to
    // be shortened instead.
    const std::string longName(70, 'N');
    on(QStringLiteral("/search"), [&](const RecordedRequest &) {
        nlohmann::json results = nlohmann::json::array();
        nlohmann::json first = appResult(701, "Deep Focus Timer & Pomodoro Study Planner for Students, Teams and Remote Workers");
        first["sellerName"] = "Mindful Productivity Laboratories International Holdings GmbH & Co. KG";
        first["averageUserRating"] = 4.6;
        results.push_back(first);
        results.push_back(appResult(702, longName.c_str()));
        return StubResponse::json(resultsBody(results));
    });
    AddAppView *sheet = openSheet();
    // Taken before there are any results, as the width that the long texts must not change.
    const int width = sheet->width();
    sheet->searchField()->setText(QStringLiteral("focus"));
    endPause(sheet);
    waitUntil([&] { return sheet->results().size() == 2; });
    drainEvents();
    EXPECT_EQ(sheet->width(), width) << "the results never widen the sheet";
    const QRect sheetRect = sheet->rect();
    for (auto *row : sheet->resultsArea()->findChildren<QWidget *>(QStringLiteral("searchResultRow"))) {
        for (const char *name : {"name", "seller"}) {
            auto *label = row->findChild<ThemedLabel *>(QString::fromLatin1(name));
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->elideMode(), Qt::ElideRight);
            const QString shown = label->shownText();
            // Measures the text as it is drawn, so it catches a label that is cut off at its edge
            // without being shortened properly.
            EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width()) << shown.toStdString();
            // An ellipsis is demanded only where the full text is wider than the label; a short
            // seller that fits may be shown whole.
            if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width()) {
                EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026"))) << shown.toStdString();
            }
        }
        // The "+" is on screen, inside the sheet.
        auto *add = row->findChild<QToolButton *>();
        ASSERT_NE(add, nullptr);
        // The button's position is relative to its parent, so its corner is mapped to the sheet
        // first. The whole rectangle has to fit, not just the corner.
        EXPECT_TRUE(sheetRect.contains(QRect(add->mapTo(sheet, QPoint(0, 0)), add->size())));
    }
}

TEST_F(AddAppTest, ReturnInTheSearchFieldDoesNothingOfItsOwn)
{
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return searchReply({{555, "Real One"}}); });
    AddAppView *sheet = openSheet();
    auto *picker = sheet->findChild<StorefrontPicker *>();
    ASSERT_NE(picker, nullptr);
    QTest::keyClicks(sheet->searchField(), QStringLiteral("real"));
    QTest::keyClick(sheet->searchField(), Qt::Key_Return);
    // Key_Enter is the key on the number pad, a different code from Key_Return, so both are tried.
    QTest::keyClick(sheet->searchField(), Qt::Key_Enter);
    drainEvents();
    EXPECT_FALSE(picker->isPopoverOpen());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(application->model()->apps().size(), 0);
    for (auto *button : sheet->findChildren<QPushButton *>()) {
        // In a Qt dialog Return presses the default button, so a button that became the default
        // would react to the key typed in the search field.
        EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
    }
}

// At the window's minimum size the sheet, opened as its header alone, stays
// inside the window when the results make it grow, and again when the
// window moves or grows under it.
TEST_F(AddAppTest, TheSheetStaysInsideItsWindowWhileItGrows)
{
    on(QStringLiteral("/search"), [](const RecordedRequest &) {
        return searchReply({{101, "Focus Timer"}, {102, "Focus Flow"}, {103, "Focus Keeper"}, {104, "Focus Plant"},
                            {105, "Focus To-Do"}, {106, "Focus Matrix"}});
    });
    // openSheet() is not used here, because the window has to be shrunk before the sheet opens on
    // it.
    window = startWithWindow();
    window->resize(window->minimumSize());
    drainEvents();
    // The growth below is a real test only in a window this low, so the test stops if the minimum
    // size is another.
    ASSERT_EQ(window->size(), QSize(1180, 590));
    window->showAddAppSheet();
    AddAppView *sheet = window->addAppSheet();
    ASSERT_NE(sheet, nullptr);
    drainEvents();
    // The height without results, against which the growth is measured.
    const int headerHeight = sheet->height();
    EXPECT_TRUE(window->frameGeometry().contains(sheet->frameGeometry()));

    QTest::keyClicks(sheet->searchField(), QStringLiteral("Focus"));
    endPause(sheet);
    waitUntil([&] { return sheet->results().size() == 6; });
    drainEvents();
    EXPECT_GE(sheet->height(), headerHeight + 300) << "the results make it grow";
    EXPECT_TRUE(window->frameGeometry().contains(sheet->frameGeometry()))
        << "sheet " << sheet->frameGeometry().y() << "+" << sheet->frameGeometry().height() << " in window "
        << window->frameGeometry().y() << "+" << window->frameGeometry().height();
    // Besides staying inside, the sheet has to remain centred from left to right on its window.
    EXPECT_EQ(sheet->frameGeometry().center().x(), window->geometry().center().x());

    window->move(window->pos() + QPoint(40, 30));
    window->resize(1400, 820);
    drainEvents();
    EXPECT_TRUE(window->frameGeometry().contains(sheet->frameGeometry()));
    EXPECT_EQ(sheet->frameGeometry().center().x(), window->geometry().center().x());
}

TEST_F(AddAppTest, StorefrontPickerIsChosenWithTheKeyboard)
{
    AddAppView *sheet = openSheet();
    auto *picker = sheet->findChild<StorefrontPicker *>();
    ASSERT_NE(picker, nullptr);
    // The sheet is the window the keys go to (offscreen, nothing activates it by itself).
    sheet->activateWindow();
    waitUntil([&] { return QApplication::activeWindow() == sheet; });
    // Sends each key to whichever widget has the focus, as a real keyboard would, so a focus that
    // went to the wrong place makes the test fail. The ASSERT leaves only this lambda, not the
    // test.
    const auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        QTest::keyClick(focused, key, modifiers);
        drainEvents();
    };
    // Opens the picker by keyboard alone and requires the focus to land in its search field, which
    // the key presses after it depend on.
    const auto open = [&] {
        picker->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Space);
        ASSERT_TRUE(picker->isPopoverOpen());
        ASSERT_EQ(QApplication::focusWidget(), picker->searchField());
    };

    // Typing narrows the list; Return takes the first match.
    open();
    QTest::keyClicks(picker->searchField(), QStringLiteral("ice"));
    press(Qt::Key_Return);
    EXPECT_FALSE(picker->isPopoverOpen());
    EXPECT_EQ(picker->selection().code, "IS");

    // Down and Up walk the whole list from the storefront chosen; Return takes the row reached.
    open();
    // The picker keeps its filter between openings, so "ice" is still in the field; selecting it
    // all and deleting it brings back the whole list.
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_Backspace);
    ASSERT_EQ(picker->listModel()->rowCount(), 85);
    EXPECT_FALSE(picker->list()->currentIndex().isValid()) << "nothing to take before an arrow";
    press(Qt::Key_Return);
    EXPECT_TRUE(picker->isPopoverOpen()) << "Return with no row reached chooses nothing";
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    press(Qt::Key_Up);
    // No row was current, so the first Down reaches row 0, the next two rows 1 and 2, and Up goes
    // back to row 1.
    EXPECT_EQ(picker->list()->currentIndex().row(), 1);
    saveTestScreenshot(picker->popover(), QStringLiteral("shell"), QStringLiteral("storefront-picker-keyboard"));
    // A copy taken before Return, so the comparisons below do not depend on what the list holds
    // after the picker has closed.
    const Storefront second = picker->listModel()->storefronts().at(1);
    press(Qt::Key_Return);
    EXPECT_FALSE(picker->isPopoverOpen());
    EXPECT_EQ(picker->selection(), second);

    // Reopened, the list stands on the storefront chosen: Return keeps it.
    open();
    // The filter was left empty, so the list is whole again and the chosen storefront is found at
    // the same row, 1.
    EXPECT_EQ(picker->list()->currentIndex().row(), 1);
    press(Qt::Key_Return);
    EXPECT_EQ(picker->selection(), second);
    EXPECT_TRUE(sheet->isVisible()) << "the sheet is not confirmed by the picker's Return";
}

// A search too long for the results area is cut inside its quotes: "No Results
// for" stays, and the whole search reads in the title's tool tip.
TEST_F(AddAppTest, NoResultsForALongSearchKeepsWhatItSays)
{
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return searchReply({}); });
    AddAppView *sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    QString query;
    // Each round adds 12 characters, so the loop ends after 17 rounds at 204, and the cut to 200
    // ends the query in "focus ti".
    while (query.size() < 200) {
        query += QStringLiteral("focus timer ");
    }
    // Trimmed so that the query has no outer spaces, since the tool tip is compared with it in
    // full and the sheet trims what is typed.
    query = query.left(200).trimmed();
    sheet->searchField()->setText(query);
    endPause(sheet);
    ThemedLabel *title = nullptr;
    waitUntil([&] {
        // The placeholder shown before the search may use a label of the same name, so the right
        // one is picked by being visible and by its first words.
        for (auto *label : sheet->resultsArea()->findChildren<ThemedLabel *>(QStringLiteral("unavailableTitle"))) {
            if (label->isVisible() && label->text().startsWith(QStringLiteral("No Results for"))) {
                title = label;
            }
        }
        return title != nullptr;
    });
    drainEvents();
    const QString shown = title->shownText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("No Results for \u201Cfocus timer"))) << shown.toStdString();
    // The ellipsis comes before the closing quote: the cut is made in the search text, and the
    // quote after it is kept.
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026\u201D"))) << shown.toStdString();
    // Maps the title's right edge into the sheet's coordinates, to show that the long search does
    // not push the label past the sheet.
    EXPECT_LE(title->mapTo(sheet, QPoint(title->width(), 0)).x(), sheet->width());
    const auto tip = toolTipAt(title, title->rect().center());
    EXPECT_EQ(tip.text, QStringLiteral("No Results for \u201C") + query + QStringLiteral("\u201D"));
    saveTestScreenshot(sheet, QStringLiteral("shell"), QStringLiteral("add-app-no-results-long"));
}
