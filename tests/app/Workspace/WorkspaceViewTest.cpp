/*
 * Drives the keyword workspace pane through its real widgets, with keys, clicks and scripted App
 * Store replies, and checks what the table, sheets, filters, tool tips and stored data show
 * afterwards. The pane is built over the model that the base fixture supplies, so an act on a
 * widget goes through that model to the store or the stub server and comes back to the table by
 * model signals. Replies are registered before the action that requests them, the app is selected
 * before the pane is built, and a wait stands between an action that works in the background and
 * the checks on its result. A few plain tests near the end need no pane: they check a suggestion
 * row's text and the axis marks of the download forecast chart.
 */
#include "WorkspaceFixture.h"
#include "HeldReads.h"

#include "Catalogue/LiveAppleStoreClient.h"
#include "Platform/HttpTransport.h"
#include "Platform/Notifications.h"
#include "Platform/UserFacingError.h"
#include "Widgets/PopoverFrame.h"
#include "Widgets/ThemedLabel.h"
#include "Widgets/TrailingIconButton.h"
#include "WidgetQueries.h"
#include "Workspace/AddKeywordsView.h"
#include "Workspace/AppWorkspaceView.h"
#include "Workspace/KeywordDetailView.h"
#include "Workspace/KeywordFilterPopover.h"
#include "Workspace/KeywordRowDelegate.h"
#include "Workspace/KeywordTableHeader.h"
#include "Workspace/KeywordTableModel.h"
#include "Workspace/KeywordsView.h"
#include "Workspace/NotesEditorView.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>
#include <QToolTip>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

using namespace obrel;
using namespace obrel::test;

namespace {

// Passed to saveTestScreenshot and used by saveImage as the folder name, so both kinds of picture
// carry the same label. Some loops and lambdas further down name a QLabel pointer label as well,
// which hides this constant inside them.
const QString label = QStringLiteral("workspace");

// Reads one column from top to bottom in the order the table has now, so the index of a text in
// the result is its row, and indexOf gives -1 for a keyword that is not shown. The list is a copy:
// after a sort, refresh or delete it has to be read again before its indexes are used as rows.
QStringList columnTexts(const KeywordTableModel &table, KeywordColumn column)
{
    QStringList texts;
    for (int row = 0; row < table.rowCount(); ++row) {
        texts << table.cellText(row, column);
    }
    return texts;
}

// Takes a finished image instead of a widget, which leaves the moment of the grab to the caller.
// mkpath also succeeds when the folder is already there, so repeated runs overwrite the picture of
// the same name.
void saveImage(const QImage &image, const QString &name)
{
    const QString folder = QStringLiteral(OBREL_SCREENSHOT_DIR "/") + label;
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Adds a pane to the workspace fixture. Nothing is built in a SetUp: a test adds its apps first
// and then calls show(), so the pane starts on data that is already there.
class WorkspacePaneTest : public WorkspaceTest {
protected:
    // Selects the app before the pane is made, so the pane opens on it, and handles pending events
    // so that layout has run before a test reads geometry. A second call replaces the pane: the
    // new one is built first and the old one is destroyed by the assignment.
    void show(const TrackedApp &app, QSize size = {1280, 760})
    {
        select(app);
        pane = std::make_unique<AppWorkspaceView>(model.get());
        pane->resize(size);
        pane->show();
        QCoreApplication::processEvents();
    }
    // Needs a pane in keywords mode, since keywordsView() is dereferenced without a check. Call it
    // anew after show(), because the former pane has gone by then.
    KeywordTableModel &table() { return *pane->keywordsView()->tableModel(); }
    // Waits for icons of the rows on screen, then renders.
    void screenshot(QWidget *widget, const QString &name)
    {
        QTest::qWait(150);
        saveTestScreenshot(widget, label, name);
    }

    void TearDown() override
    {
        // The pane was given a plain pointer to the base fixture's model, so it has to go before
        // the base takes its own state down.
        pane.reset();
        WorkspaceTest::TearDown();
        // The theme is shared by the whole process, and a test may end in the dark scheme. Setting
        // light at 13 again keeps that from reaching the next test.
        Theme::shared().apply(QStringLiteral("light"), 13);
    }

    // Null until show() has run, and null again once TearDown has reset it.
    std::unique_ptr<AppWorkspaceView> pane;
};

} // namespace

// One pane is taken through cell texts, icon geometry, column widths, scrolling by keys, header
// help and a change of scheme. The steps build on each other: the row numbers found at the start
// hold because nothing in between sorts the table or changes its keywords.
TEST_F(WorkspacePaneTest, TableShowsARealisticLibraryInBothSchemes)
{
    Theme::shared().apply(QStringLiteral("light"), 13);
    const TrackedApp app = addAppWithKeywords(QStringLiteral("Calm Focus"), realisticKeywords());
    // A pane 1500 wide is narrower than the 1723 the columns take together, which the checks on
    // sideways scrolling further down depend on.
    show(app, {1500, 640});
    ASSERT_NE(pane->keywordsView(), nullptr);
    ASSERT_EQ(table().rowCount(), 10);

    // Newest created first under "Last Change"; rows read as the cells draw them.
    const QStringList keywords = columnTexts(table(), KeywordColumn::keyword);
    EXPECT_EQ(keywords.front(), "breathing exercises");
    EXPECT_EQ(keywords.back(), "sleep sounds");
    const int meditation = int(keywords.indexOf("meditation"));
    const int sleep = int(keywords.indexOf("sleep sounds"));
    const int calm = int(keywords.indexOf("calm app"));
    EXPECT_EQ(table().cellText(meditation, KeywordColumn::position), "#4");
    EXPECT_EQ(table().cellText(sleep, KeywordColumn::position), "Not ranked");
    EXPECT_EQ(table().cellText(meditation, KeywordColumn::competitor), "200 apps");
    EXPECT_EQ(table().cellText(meditation, KeywordColumn::notes), "Hero keyword for the subtitle");
    EXPECT_EQ(table().cellText(calm, KeywordColumn::notes), "Add note");
    // "calm app" has not been measured, so the columns that come from a measurement read as a
    // dash. A zero or an empty cell would look like a result.
    for (KeywordColumn column : {KeywordColumn::popularity, KeywordColumn::position, KeywordColumn::estimatedDownloads,
                                 KeywordColumn::competitor, KeywordColumn::topApps, KeywordColumn::insight}) {
        EXPECT_EQ(table().cellText(calm, column), "\u2014") << int(column);
    }
    EXPECT_EQ(table().cellText(calm, KeywordColumn::lastUpdate), "Never");
    EXPECT_TRUE(table().cellText(meditation, KeywordColumn::estimatedDownloads).endsWith("/day"));

    // Six competitors: "6 apps" and five icons, the first five by position, no overflow mark.
    KeywordTableView *view = pane->keywordsView()->table();
    const int study = int(keywords.indexOf("study music"));
    EXPECT_EQ(table().cellText(study, KeywordColumn::competitor), "6 apps");
    EXPECT_EQ(table().cellText(study, KeywordColumn::topApps),
              "study music 1, study music 2, study music 3, study music 4, study music 5");
    const QRect studyApps = view->cellRect(study, int(KeywordColumn::topApps));
    const QList<QRect> icons = KeywordRowDelegate::topAppIconRects(
        studyApps, int(table().keywordAt(study).latestSnapshot->competitors.size()));
    ASSERT_EQ(icons.size(), 5);
    // The help text depends on the point inside the cell, not on the cell alone: the centre of the
    // last icon has to name the fifth app, and the centre of the first icon the first.
    EXPECT_EQ(KeywordRowDelegate::helpText(table(), study, KeywordColumn::topApps, studyApps, icons.back().center()),
              "#5 study music 5");
    // Five is a cap on the icons drawn. A count of 200 still gives five rects, so a long list of
    // competitors cannot run out of the cell.
    EXPECT_EQ(KeywordRowDelegate::topAppIconRects(studyApps, 200).size(), 5);
    const QRect topApps = view->cellRect(meditation, int(KeywordColumn::topApps));
    EXPECT_EQ(KeywordRowDelegate::helpText(table(), meditation, KeywordColumn::topApps, topApps,
                                           KeywordRowDelegate::topAppIconRects(topApps, 5).front().center()),
              "#1 meditation 1");

    // Every column at its width, wider than the pane: the table scrolls
    // sideways, header and rows together.
    EXPECT_EQ(keywordTableWidth(), 1723);
    QHeaderView *columns = view->horizontalHeader();
    for (int column = 0; column < keywordColumnCount; ++column) {
        EXPECT_FALSE(columns->isSectionHidden(column)) << column;
        EXPECT_EQ(columns->sectionSize(column), keywordSectionWidth(column)) << column;
    }
    // The header's length is the sum of its visible sections. That it equals the full table width
    // shows that no column was squeezed to fit the pane.
    EXPECT_EQ(columns->length(), 1723);
    EXPECT_LT(view->viewport()->width(), 1723);
    EXPECT_GT(view->horizontalScrollBar()->maximum(), 0);
    // By keys: the arrows scroll the columns sideways, the header with them;
    // moving between rows keeps the place.
    view->setFocus(Qt::TabFocusReason);
    // Starting from the left edge makes the end exact: two presses of Right followed later by two
    // of Left have to come back to 0.
    view->horizontalScrollBar()->setValue(0);
    QTest::keyClick(view, Qt::Key_Right);
    QTest::keyClick(view, Qt::Key_Right);
    const int scrolled = view->horizontalScrollBar()->value();
    EXPECT_GT(scrolled, 0);
    // The header keeps an offset of its own. If it differed from the scroll bar's value, the
    // headings would stand over the wrong columns.
    EXPECT_EQ(columns->offset(), scrolled);
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(view->horizontalScrollBar()->value(), scrolled);
    QTest::keyClick(view, Qt::Key_Left);
    QTest::keyClick(view, Qt::Key_Left);
    EXPECT_EQ(view->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(pane->keywordsView()->temporaryBanner(), nullptr);
    EXPECT_FALSE(pane->keywordsView()->isLoadingCapsuleShown());

    // The header's help box hangs below the hovered icon.
    KeywordTableHeader *header = view->keywordHeader();
    // An empty rect means that the column has no info icon. The keyword column is such a case,
    // while the difficulty column used next does open a help box.
    EXPECT_TRUE(header->infoIconRect(int(KeywordColumn::keyword)).isEmpty());
    // Calls the header's hover state directly, so no pointer has to be moved. The box exists just
    // while the column is hovered, which is why helpBox() is null again after the call with false.
    header->setHovering(int(KeywordColumn::overallDifficulty), true);
    ASSERT_NE(header->helpBox(), nullptr);
    EXPECT_EQ(header->helpBox()->width(), 250);
    screenshot(pane.get(), "table-light");
    header->setHovering(int(KeywordColumn::overallDifficulty), false);
    EXPECT_EQ(header->helpBox(), nullptr);

    // The same pane follows a change of appearance, toolbar capsules included.
    auto *group = pane->keywordControls()->findChild<QWidget *>(QStringLiteral("keywordControlsGroup"));
    ASSERT_NE(group, nullptr);
    // Kept to compare with after the switch. The toolbar group has to restyle itself in place,
    // since the pane is not built again between the two schemes.
    const QString lightGroup = group->styleSheet();
    Theme::shared().apply(QStringLiteral("dark"), 13);
    EXPECT_NE(group->styleSheet(), lightGroup);
    screenshot(pane.get(), "table-dark");
}

// The popover, the toolbar and the table all work on the pane's one set of filters. The steps add
// to it one after the other, so the count of six further down is the sum of what was switched on
// before it, and leaving a step out changes the later numbers.
TEST_F(WorkspacePaneTest, FilterPopoverWritesThePanesFilters)
{
    const TrackedApp app = addAppWithKeywords(QStringLiteral("Calm Focus"), realisticKeywords());
    show(app);
    pane->toggleFilters();
    KeywordFilterPopover *popover = pane->filterPopover();
    ASSERT_NE(popover, nullptr);
    // isVisibleTo() asks whether the label would show if the popover did, so the answer does not
    // depend on whether the popover itself is on screen.
    EXPECT_FALSE(popover->activeLabel()->isVisibleTo(popover));
    EXPECT_EQ(popover->countriesButton()->text(), "All Countries");
    EXPECT_FALSE(popover->resetButton()->isEnabled());
    EXPECT_FALSE(popover->maximumPosition()->slider()->isEnabled());
    EXPECT_EQ(popover->maximumPosition()->lowerBoundLabel()->text(), "1");
    EXPECT_EQ(popover->maximumPosition()->upperBoundLabel()->text(), "200");
    EXPECT_EQ(popover->insightPicker()->itemText(0), "Any Insight");
    // "Any Insight" sits at index 0, followed by six insights. Index 1, chosen further down, is
    // therefore the first real one.
    EXPECT_EQ(popover->insightPicker()->count(), 7);

    // Switching a limit on applies its default at once; the table follows.
    popover->minimumPopularity()->toggle()->click();
    EXPECT_EQ(pane->filters().minimumPopularity, 50);
    EXPECT_EQ(popover->minimumPopularity()->valueLabel()->text(), "50");
    // With a minimum of 50, the keywords below it drop out, and so does "calm app", which has no
    // popularity to compare. The four that stay are listed in table order.
    EXPECT_EQ(columnTexts(table(), KeywordColumn::keyword),
              (QStringList{"meditation", "mindfulness journal", "white noise", "sleep sounds"}));
    // The slider moves in fractions while the filter holds whole numbers: 63.5 has to be rounded
    // to 64, not cut to 63.
    popover->minimumPopularity()->setSliderValue(63.5);
    EXPECT_EQ(pane->filters().minimumPopularity, 64);

    popover->toggleStorefront(Storefront::forCode(QStringLiteral("DE")));
    // The first country chosen replaces "All Countries". A single country is written out in the
    // popover and shown by its code in the toolbar; with a second one, the popover's button
    // changes to a count.
    EXPECT_EQ(popover->countriesButton()->text(), "\U0001F1E9\U0001F1EA  Germany");
    EXPECT_EQ(pane->storefrontMenuTitle(), "\U0001F1E9\U0001F1EA  DE");
    popover->toggleStorefront(Storefront::forCode(QStringLiteral("US")));
    EXPECT_EQ(popover->countriesButton()->text(), "2 Countries Selected");
    // The ranking buttons are looked up by their id in the group, which is the number of the enum
    // value, so the test does not depend on how they are laid out.
    popover->rankingGroup()->button(int(KeywordRankingStatus::ranked))->click();
    popover->maximumDifficulty()->toggle()->click();
    popover->maximumPosition()->toggle()->click();
    popover->insightPicker()->setCurrentIndex(1);
    // Setting the index in code does not emit activated(), which QComboBox keeps for a choice made
    // by the user. It is emitted by hand so that the popover takes the change for such a choice.
    emit popover->insightPicker()->activated(1);
    EXPECT_EQ(pane->filters().insight, "Sweet Spot");
    EXPECT_EQ(popover->activeLabel()->text(), "6 active");
    // The six are minimum popularity, countries, ranking, maximum difficulty, maximum position and
    // insight. The two countries count as one filter.
    EXPECT_EQ(pane->filtersBadgeCount(), 6);
    // The badge sits on the button's top-trailing corner, moved 7 right and
    // 7 up: its centre is the corner, not inside the button.
    QWidget *badge = pane->filtersBadge();
    ASSERT_TRUE(badge->isVisible());
    // geometry() of the badge is in its parent's coordinates, so the button's top right corner is
    // mapped into that parent before the two are compared.
    const QPoint corner =
        pane->filtersButton()->mapTo(badge->parentWidget(), QPoint(pane->filtersButton()->width(), 0));
    EXPECT_EQ(badge->geometry(), QRect(corner.x() - 7, corner.y() - 7, 14, 14));
    EXPECT_GE(badge->y(), 0) << "not cut by its parent";
    saveTestScreenshot(pane->toolbarItems(), label, "toolbar-filter-badge");
    saveTestScreenshot(popover->window(), label, "filter-popover");

    // The toolbar's storefront menu: "All Countries", a divider, then every storefront.
    const QList<QAction *> storefronts = pane->storefrontButton()->menu()->actions();
    ASSERT_EQ(storefronts.size(), 2 + Storefront::all().size());
    EXPECT_EQ(storefronts.at(0)->text(), "All Countries");
    EXPECT_TRUE(storefronts.at(1)->isSeparator());
    const auto germany = std::find_if(storefronts.cbegin(), storefronts.cend(), [](QAction *action) {
        return action->text() == "\U0001F1E9\U0001F1EA  Germany";
    });
    ASSERT_NE(germany, storefronts.cend());
    // Germany was ticked in the popover and shows as checked in the toolbar menu too. Triggering
    // it again takes it out of the choice, which leaves the United States alone.
    EXPECT_TRUE((*germany)->isChecked());
    (*germany)->trigger();
    EXPECT_EQ(pane->storefrontMenuTitle(), "\U0001F1FA\U0001F1F8  US");
    EXPECT_EQ(popover->countriesButton()->text(), "\U0001F1FA\U0001F1F8  United States");
    // "All Countries" clears the countries and nothing else. The insight checked below has to
    // survive it.
    storefronts.at(0)->trigger();
    EXPECT_EQ(pane->storefrontMenuTitle(), "\U0001F310  All Countries");
    EXPECT_EQ(pane->filters().insight, "Sweet Spot");

    QStringList sorts;
    for (int i = 0; i < pane->sortPicker()->count(); ++i) {
        sorts << pane->sortPicker()->itemText(i);
    }
    EXPECT_EQ(sorts, (QStringList{"Last Change", "Keyword", "Popularity", "Difficulty", "Position"}));

    // Search and sort are set before the reset so that it can be seen to leave them alone: they
    // belong to the pane and are not part of its filters.
    pane->setSearch(QStringLiteral("focus"));
    pane->setSortOption(KeywordSortOption::popularity);
    popover->resetButton()->click();
    EXPECT_EQ(pane->filters(), KeywordFilters());
    EXPECT_EQ(pane->filtersBadgeCount(), 0);
    EXPECT_FALSE(pane->filtersBadge()->isVisible());
    EXPECT_FALSE(popover->minimumPopularity()->toggle()->isChecked());
    EXPECT_EQ(pane->search(), "focus");
    EXPECT_EQ(pane->sortOption(), KeywordSortOption::popularity);
}

// The app to delete is fixed when the question is asked, not when it is answered. The selection
// moves to the second app while the box is open, and the answer still has to remove the first one.
TEST_F(WorkspacePaneTest, DeleteAppDeletesTheAppSelectedWhenAsked)
{
    const TrackedApp first = addAppWithKeywords(QStringLiteral("Calm Focus"), {{QStringLiteral("meditation"), 50, 40}});
    const TrackedApp second = addAppWithKeywords(QStringLiteral("Sleep Well"), {{QStringLiteral("sleep"), 50, 40}});
    show(first);
    pane->confirmDeleteApp();
    // confirmDeleteApp() has returned although the box is still open, so the question does not
    // block. That lets the test change the selection before it answers.
    ASSERT_EQ(ModalSeam::askedQuestions().size(), 1);
    EXPECT_EQ(ModalSeam::askedQuestions().front().title, "Delete App?");
    EXPECT_EQ(ModalSeam::askedQuestions().front().message,
              "This permanently removes the app, keywords, competitors, and locally recorded history.");
    ASSERT_EQ(ModalSeam::openMessageBoxes().size(), 1);
    QMessageBox *box = ModalSeam::openMessageBoxes().front();

    // Another window selects the other app while the question is open.
    runSync(model->selectAppAsync(second.id));
    QPushButton *remove = nullptr;
    // The button is found by the text a user would read. If no button says "Delete", the pointer
    // stays null and the assertion after the loop ends the test before the click.
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == "Delete") {
            remove = qobject_cast<QPushButton *>(button);
        }
    }
    ASSERT_NE(remove, nullptr);
    remove->click();
    runSync(model->settle());

    QList<QUuid> remaining;
    for (const TrackedApp &app : model->apps()) {
        remaining << app.id;
    }
    // The app that was selected at the moment of the click is the one that stays, and it stays
    // selected.
    EXPECT_EQ(remaining, QList<QUuid>{second.id});
    EXPECT_EQ(model->selectedAppID(), std::optional(second.id));
}

// A category whose search goes a whole time-out unanswered says so in the
// sheet at once, while the search is tried again; the answer replaces it.
TEST_F(WorkspacePaneTest, TheSuggestionsSayASilentAppStoreWhileTheyStillTry)
{
    // Opening the sheet starts a discovery for all categories. An empty chart lets that one end
    // without suggestions, so the row counted at the end can only come from Games.
    on(QStringLiteral("/us/rss/topfreeapplications"), [](const RecordedRequest &) { return chartReply({}); });
    int held = 0;
    // Just the search for the term "Games" is left hanging: the last field of the reply, set to
    // true, keeps the request open until it is answered or timed out by hand. Other terms get
    // three results at once. The counter tells the first attempt from the retry.
    on(QStringLiteral("/search"), [&](const RecordedRequest &request) {
        // Decoded fully, so that a term with escaped characters compares as plain text.
        const QString term = QUrlQuery(request.url).queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
        if (term == QLatin1String("Games")) {
            ++held;
            return StubResponse{200, {}, {}, true};
        }
        return searchReplyOf(3, 7000, term.toStdString());
    });
    show(addAppWithKeywords(QStringLiteral("Focus Flow"), {}));
    Notifications::defaultCenter().post(Notifications::addKeywords);
    AddKeywordsView *sheet = pane->addKeywordsSheet();
    ASSERT_NE(sheet, nullptr);
    // The discovery begun by opening the sheet has to be over first. Otherwise the same flag, read
    // later, could speak of that one and not of Games.
    waitUntil([&] { return !model->isDiscoveringKeywordOpportunities(); });
    const QList<QAction *> categories = sheet->categoryButton()->menu()->actions();
    // The position in the menu is used as a shortcut, so the text is asserted before the entry is
    // triggered.
    ASSERT_EQ(categories.at(8)->text(), "Games");
    categories.at(8)->trigger();
    waitUntil([&] { return held == 1; });
    // The expected message is put together from the same error description the application uses
    // for a time-out, so a change in that wording does not have to be repeated here.
    const QString silence = QStringLiteral("The App Store is not answering. ")
                            + errorDescription(HttpTransportError(HttpTransportError::Kind::TimedOut, {}));
    // Searches the labels of the whole sheet, hidden ones included, so the visibility is part of
    // the match: a label that keeps an old text while hidden does not count as shown.
    const auto shows = [&](const QString &text) {
        const auto labels = sheet->findChildren<QLabel *>();
        return std::any_of(labels.cbegin(), labels.cend(),
                           [&](QLabel *label) { return label->isVisibleTo(sheet) && label->text() == text; });
    };
    EXPECT_TRUE(shows(QStringLiteral("Loading live App Store chart\u2026")));

    // Fires the idle time-out by hand, so the test does not have to wait for it. The result of 1
    // shows that exactly one transfer, the held Games search, was waiting.
    EXPECT_EQ(transport.timeOutIdleTransfersNow(server.baseUrl()), 1);
    // A second held request is the retry. Reaching it proves that the message stands while the
    // search is still going on, which the running flag below confirms.
    waitUntil([&] { return held == 2; });
    EXPECT_TRUE(model->isDiscoveringKeywordOpportunities());
    EXPECT_TRUE(shows(silence));
    EXPECT_TRUE(shows(QStringLiteral("Couldn\u2019t Load Opportunities")));
    saveTestScreenshot(sheet, label, "add-keywords-silent-app-store");

    nlohmann::json results = nlohmann::json::array();
    auto result = appResult(1, "Puzzle Quest");
    // The result carries 6014, the number Games has in the chart path checked in the next test,
    // and it becomes the single suggestion row.
    result["primaryGenreId"] = 6014;
    results.push_back(result);
    ASSERT_TRUE(server.answerHeld(StubResponse::json(resultsBody(results))));
    waitUntil([&] { return !model->isDiscoveringKeywordOpportunities(); });
    EXPECT_FALSE(shows(silence));
    ASSERT_EQ(sheet->suggestionRows().size(), 1);
    EXPECT_TRUE(sheet->suggestionRows().front()->opportunity().metrics);
}

// Follows one add from start to end: the chart gives suggestions, a click and some typing fill the
// field, the added rows show placeholders, and their scores replace these.
TEST_F(WorkspacePaneTest, AddingKeywordsFillsTheRowsAsTheyAreMeasured)
{
    on(QStringLiteral("/us/rss/topfreeapplications"), [](const RecordedRequest &) {
        return chartReply({"Habit Tracker", "Mood Journal", "Water Reminder"});
    });
    on(QStringLiteral("/search"), [](const RecordedRequest &request) {
        const QString term = QUrlQuery(request.url).queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
        // "water reminder" gets 2 results and the other terms 40. Neither keyword added below is
        // "water reminder", so both rows will read 40 apps.
        return searchReplyOf(term == "water reminder" ? 2 : 40, 7000, term.toStdString());
    });
    const TrackedApp app = addAppWithKeywords(QStringLiteral("Focus Flow"), {});
    show(app);
    EXPECT_EQ(table().rowCount(), 0);
    EXPECT_TRUE(table().hasNoKeywords());

    Notifications::defaultCenter().post(Notifications::addKeywords);
    AddKeywordsView *sheet = pane->addKeywordsSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleLabel()->text(), "Live keyword opportunities in US store");
    EXPECT_EQ(sheet->counterLabel()->text(), "0 / 100");
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    waitUntil([&] {
        // The size is asked first because all_of() is true for an empty list. A row counts as done
        // once it has either metrics or an error, so a failed measurement cannot hang the wait.
        const auto rows = sheet->suggestionRows();
        return rows.size() == 3 && std::all_of(rows.cbegin(), rows.cend(), [](SuggestionRow *row) {
                   return row->opportunity().metrics.has_value() || row->opportunity().error.has_value();
               });
    });
    saveTestScreenshot(sheet, label, "add-keywords-sheet");

    // Another category runs a new discovery over that category's chart.
    const QList<QAction *> categories = sheet->categoryButton()->menu()->actions();
    ASSERT_EQ(categories.size(), 26);
    EXPECT_EQ(categories.front()->text(), "All Categories");
    ASSERT_EQ(categories.at(8)->text(), "Games");
    categories.at(8)->trigger();
    EXPECT_EQ(sheet->categoryButton()->text(), "Games");
    // The tick of the chosen category is its icon: visible for the new choice and hidden for the
    // one before it.
    EXPECT_TRUE(categories.at(8)->isIconVisibleInMenu());
    EXPECT_FALSE(categories.front()->isIconVisibleInMenu());
    // A discovery is identified by the app together with the category, so a change of category
    // alone gives a new identity.
    EXPECT_EQ(sheet->discoveryTaskID(), (AddKeywordsView::DiscoveryTaskID{app.id, 6014}));
    // The recorded request is the proof of a second discovery. The stub answers by the start of
    // the path and gives both charts the same three apps, so the rows by themselves would look the
    // same as before.
    waitUntil([&] {
        const auto &requests = server.requests();
        return std::any_of(requests.cbegin(), requests.cend(), [](const RecordedRequest &request) {
            return request.path() == QStringLiteral("/us/rss/topfreeapplications/limit=100/genre=6014/json");
        });
    });
    // The row is clicked only after the discovery has ended, since a list still being filled could
    // replace the row between looking it up and clicking it.
    waitUntil([&] {
        const auto rows = sheet->suggestionRows();
        return !model->isDiscoveringKeywordOpportunities() && rows.size() == 3
               && rows.front()->opportunity().metrics.has_value();
    });

    // Clicking a suggestion puts its keyword into the field. The text typed after it starts with a
    // comma, which separates keywords, so the counter goes to 2.
    QTest::mouseClick(sheet->suggestionRows().at(0), Qt::LeftButton);
    EXPECT_EQ(sheet->text(), "habit tracker");
    QTest::keyClicks(sheet->field(), ", focus music");
    EXPECT_EQ(sheet->counterLabel()->text(), "2 / 100");

    // Record what the rows show as the model queues, measures and publishes.
    // The picture is taken once the views have taken the whole change in.
    bool sawPlaceholders = false;
    // The call is queued on the pane, so it runs after the signal that asked for it has returned,
    // and it is dropped if the pane is destroyed first.
    const auto picture = [&] {
        QMetaObject::invokeMethod(
            pane.get(), [&] { saveImage(pane->grab().toImage(), "rows-awaiting-scores"); }, Qt::QueuedConnection);
    };
    // A placeholder can arrive in two ways: a row already present changes, or a reset brings in a
    // row that is waiting from the start. Both signals are watched, and the shared flag lets
    // whichever comes first take the one picture. The row count is tested before row 0 is read.
    QObject::connect(&table(), &QAbstractItemModel::dataChanged, pane.get(), [&] {
        if (!sawPlaceholders && table().rowCount() > 0
            && table().cellText(0, KeywordColumn::popularity) == "Loading keyword data") {
            sawPlaceholders = true;
            picture();
        }
    });
    QObject::connect(&table(), &QAbstractItemModel::modelReset, pane.get(), [&] {
        if (!sawPlaceholders && table().rowCount() > 0 && table().isAwaitingAt(0)) {
            sawPlaceholders = true;
            picture();
        }
    });
    sheet->addButton()->click();
    // The count is compared first, so rows 0 and 1 are read only once both exist.
    waitUntil([&] {
        return table().rowCount() == 2 && table().keywordAt(0).latestSnapshot && table().keywordAt(1).latestSnapshot;
    });
    waitUntil([&] { return !pane->addKeywordsSheet(); });
    EXPECT_TRUE(sawPlaceholders);
    EXPECT_EQ(columnTexts(table(), KeywordColumn::keyword).size(), 2);
    EXPECT_EQ(table().cellText(0, KeywordColumn::competitor), "40 apps");
    // The capsule may outlast the last row by a moment, so its end is waited for before the
    // picture is taken.
    waitUntil([&] { return !pane->keywordsView()->isLoadingCapsuleShown(); });
    screenshot(pane.get(), "rows-measured");
}

// The sheet as first opened: the list its full height with the footer
// closing the sheet, the column headings over their columns once ten rows
// bring a scroll bar, and the toolbar's "+" its distance after "Add Keywords".
TEST_F(WorkspacePaneTest, AddKeywordsSheetKeepsItsProportionsFromTheFirstOpening)
{
    on(QStringLiteral("/us/rss/topfreeapplications"), [](const RecordedRequest &) {
        return chartReply({"Habit Tracker", "Mood Journal", "Water Reminder", "Sleep Sounds", "Step Counter",
                           "Budget Planner", "Recipe Box", "Flash Cards", "Photo Scanner", "Daily Quotes"});
    });
    on(QStringLiteral("/search"), [](const RecordedRequest &request) {
        const QString term = QUrlQuery(request.url).queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
        return searchReplyOf(30, 7000, term.toStdString());
    });
    show(addAppWithKeywords(QStringLiteral("Focus Flow"), {}));

    // The cast gives null for any other kind of button, and the geometry read below exists on
    // TrailingIconButton.
    auto *plusButton = qobject_cast<TrailingIconButton *>(pane->addKeywordsButton());
    ASSERT_NE(plusButton, nullptr);
    // The edge of the text can lie between two pixels, so it is rounded before the gap of 7 whole
    // pixels is compared.
    EXPECT_EQ(plusButton->iconRect().left() - std::lround(plusButton->textRect().right()), 7);
    EXPECT_GE(plusButton->iconRect().left(), 17);
    EXPECT_LE(plusButton->iconRect().right(), plusButton->width() - 17);
    // The icon is drawn where it is said to be, white on the button's fill.
    const QImage button = plusButton->grab().toImage();
    const QRect icon = plusButton->iconRect();
    // Counts the light pixels inside the icon's rect, with each comparison adding 0 or 1. More
    // than four of them show that the plus is really painted at the place iconRect() names. Using
    // widget coordinates as image coordinates holds for a device pixel ratio of 1.
    int white = 0;
    for (int y = icon.top(); y <= icon.bottom(); ++y) {
        for (int x = icon.left(); x <= icon.right(); ++x) {
            white += qGray(button.pixel(x, y)) > 200;
        }
    }
    EXPECT_GT(white, 4);

    Notifications::defaultCenter().post(Notifications::addKeywords);
    AddKeywordsView *sheet = pane->addKeywordsSheet();
    ASSERT_NE(sheet, nullptr);
    waitUntil([&] { return sheet->suggestionRows().size() == 10; });
    // Ten rows exist at this point, but their layout may still be pending. The events are handled
    // before any height is read.
    drainEvents();
    auto *list = sheet->findChild<QScrollArea *>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->height(), 276);
    EXPECT_EQ(sheet->width(), 600);
    const QRect add = sheet->addButton()->geometry();
    // bottom() is the last row of pixels inside the button, hence the extra 1. In a sheet 500 high
    // with the button ending at 485, 500 - 1 - 485 leaves 14 free pixels.
    EXPECT_EQ(sheet->height() - 1 - add.bottom(), 14) << "no empty band under the buttons";
    // A maximum above 0 means that the rows do not fit and the list scrolls. The check on the
    // headings below is meant for this state, in which a scroll bar can take width from the rows.
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0);

    SuggestionRow *row = sheet->suggestionRows().first();
    // New rows are placed by the list's next layout passes.
    waitUntil([&] { return row->width() > 0 && row->mapTo(sheet, row->popularityRect().topLeft()).x() > 0; });
    for (const auto &[title, column] : {std::pair{QStringLiteral("Popularity"), row->popularityRect()},
                                        std::pair{QStringLiteral("Difficulty"), row->difficultyRect()}}) {
        QLabel *heading = nullptr;
        for (QLabel *label : sheet->findChildren<QLabel *>()) {
            if (label->text() == title) {
                heading = label;
            }
        }
        ASSERT_NE(heading, nullptr) << title.toStdString();
        // The heading and the column have different parents, so both rects are mapped into the
        // sheet before their left edges and widths are compared.
        const QRect headingInSheet(heading->mapTo(sheet, QPoint(0, 0)), heading->size());
        const QRect columnInSheet(row->mapTo(sheet, column.topLeft()), column.size());
        EXPECT_EQ(headingInSheet.left(), columnInSheet.left()) << title.toStdString();
        EXPECT_EQ(headingInSheet.width(), columnInSheet.width()) << title.toStdString();
    }
    saveTestScreenshot(sheet, label, "add-keywords-first-opening");
}

// The table must ignore the rest of a double-click whose first click closed the sheet above it.
// Two rounds send that rest to a row and expect no detail, and a real double-click on the same row
// afterwards has to open one.
TEST_F(WorkspacePaneTest, TheSecondClickOfADoubleClickOnAddStaysWithTheClosedSheet)
{
    on(QStringLiteral("/search"), [](const RecordedRequest &request) {
        const QString term = QUrlQuery(request.url).queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
        return searchReplyOf(12, 7000, term.toStdString());
    });
    const TrackedApp app = addAppWithKeywords(QStringLiteral("Calm Focus"), realisticKeywords());
    show(app);
    auto *rows = pane->keywordsView()->table();
    QSignalSpy details(rows, &KeywordTableView::detailRequested);
    // In the coordinates of the table's viewport. It gives the place over which the sheet's button
    // is put in each round.
    const QPoint firstRow = rows->visualRect(table().index(0, int(KeywordColumn::keyword))).center();

    // The rest of the double-click is handled at once, or (a busy machine)
    // only after a whole double-click interval has passed on the wall clock.
    const struct {
        const char *keyword;
        // Milliseconds slept between the closing of the sheet and the remaining events. Just the
        // wall clock moves on, while the timestamps of the events stay close together, so a table
        // that judged by the clock would open the detail in the second round.
        int lateBy;
    } cases[] = {{"zebra focus timer", 0}, {"zebra study timer", QApplication::doubleClickInterval() + 50}};
    // Declared outside the loop because the double-click after it uses the place found in the last
    // round.
    QPoint row;
    for (const auto &late : cases) {
        const QString keyword = QString::fromUtf8(late.keyword);
        SCOPED_TRACE(late.keyword);
        Notifications::defaultCenter().post(Notifications::addKeywords);
        // The sheet may be deleted after it closes. The guarded pointer then turns null, which the
        // waits below accept as closed.
        QPointer<AddKeywordsView> sheet = pane->addKeywordsSheet();
        ASSERT_NE(sheet, nullptr);
        QTest::keyClicks(sheet->field(), keyword);
        // The sheet sits so that its Add button covers the first row.
        sheet->move(sheet->pos() + rows->viewport()->mapToGlobal(firstRow)
                    - sheet->addButton()->mapToGlobal(sheet->addButton()->rect().center()));
        QCoreApplication::processEvents();
        // The button's real place is read back after the move, since a window need not land
        // exactly where it was asked to. The assertion then makes sure that this point lies on the
        // first row.
        row = rows->viewport()->mapFromGlobal(sheet->addButton()->mapToGlobal(sheet->addButton()->rect().center()));
        ASSERT_EQ(rows->indexAt(row).row(), 0);

        // The first click adds and closes the sheet; the rest of the
        // double-click (a press, the double-click and a release, as a window
        // delivers them) arrives at the row beneath. By the events' own times
        // it follows the first click at once (QTest's clock would otherwise
        // move a double-click interval on after each release).
        QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
        QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
        waitUntil([&] { return !sheet || !sheet->isVisible(); });
        QTest::qSleep(late.lateBy);
        QTest::mousePress(rows->viewport(), Qt::LeftButton, {}, row);
        QTest::mouseDClick(rows->viewport(), Qt::LeftButton, {}, row);
        QTest::mouseRelease(rows->viewport(), Qt::LeftButton, {}, row);
        EXPECT_EQ(details.count(), 0);
        EXPECT_EQ(pane->detailSheet(), nullptr);
        // Exactly one stored keyword with this text: the add took place, and the second click did
        // not add it again.
        EXPECT_EQ(std::count_if(model->keywords().cbegin(), model->keywords().cend(),
                                [&](const auto &stored) { return stored.text == keyword; }),
                  1);
        // Waits until the sheet is gone and the pane no longer knows it, so that the next round
        // gets a new sheet and not the closing one.
        waitUntil([&] { return !sheet && !pane->addKeywordsSheet(); });
    }

    // A double-click on a row after the double-click's time opens it.
    QTest::lastMouseTimestamp += QApplication::doubleClickInterval();
    QTest::mousePress(rows->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(rows->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseRelease(rows->viewport(), Qt::LeftButton, {}, row);
    // The spy was not cleared after the loop, so a total of 1 also confirms that neither round
    // above asked for a detail.
    EXPECT_EQ(details.count(), 1);
}

// Return pressed twice in Add Keywords: the first adds and closes the sheet,
// and the second, reaching the table's new current row, must not open that
// keyword's detail; a Return pressed after a double-click interval (by the
// events' own times) is the user's next step and opens it.
TEST_F(WorkspacePaneTest, TheSecondReturnOfAnAddStaysWithTheClosedSheet)
{
    on(QStringLiteral("/search"), [](const RecordedRequest &request) {
        const QString term = QUrlQuery(request.url).queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
        return searchReplyOf(12, 7000, term.toStdString());
    });
    const TrackedApp app = addAppWithKeywords(QStringLiteral("Calm Focus"), realisticKeywords());
    show(app);
    // The application has no focus widget while none of its windows is active, and the checks on
    // where the focus goes after an add depend on it.
    pane->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane->window()));
    auto *rows = pane->keywordsView()->table();
    QSignalSpy details(rows, &KeywordTableView::detailRequested);
    // A Return pressed and released, at the given time of the events.
    const auto pressReturn = [](QWidget *target, quint64 at) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        // The time is set on the event itself and sendEvent() delivers it at once. The distance
        // between two presses is therefore exact, however slow the machine is.
        press.setTimestamp(at);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        release.setTimestamp(at + 40);
        QApplication::sendEvent(target, &release);
    };
    const struct {
        const char *keyword;
        quint64 secondAfter;  // ms from the first Return's press
        int detailsOpened;
    } cases[] = {
        {"zebra focus timer", 150, 0},
        {"zebra study timer", quint64(QApplication::doubleClickInterval()) + 150, 1},
    };
    // An invented event time that serves as the clock of both rounds. The first sends its Returns
    // at 1,000,000 and 1,000,150. The second starts at 1,010,000, and with a double-click interval
    // of 400 its other Return comes at 1,010,550, past the interval.
    quint64 at = 1'000'000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keyword);
        // Each round counts its own requests, unlike the double-click test above, which adds them
        // up.
        details.clear();
        Notifications::defaultCenter().post(Notifications::addKeywords);
        QPointer<AddKeywordsView> sheet = pane->addKeywordsSheet();
        ASSERT_NE(sheet, nullptr);
        QTest::keyClicks(sheet->field(), QString::fromUtf8(c.keyword));
        pressReturn(sheet->field(), at);
        waitUntil([&] { return !sheet || !sheet->isVisible(); });
        // As a window manager does, the window beneath the sheet is active again.
        pane->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(pane->window()));
        QWidget *focused = QApplication::focusWidget();
        ASSERT_EQ(focused, rows) << "the add leaves the focus on the rows it added";
        // Goes to the widget that has the focus, as a real key press would, and not to the table
        // by name. The assertion before it has shown that the two are the same.
        pressReturn(focused, at + c.secondAfter);
        EXPECT_EQ(details.count(), c.detailsOpened);
        EXPECT_EQ(pane->detailSheet() != nullptr, c.detailsOpened > 0);
        if (pane->detailSheet()) {
            saveTestScreenshot(pane->window(), label, "second-return-after-the-interval");
            pane->detailSheet()->close();
        }
        // All sheets have to be gone before the next round opens one. The detail sheet is part of
        // the condition because the second round opens it.
        waitUntil([&] { return !sheet && !pane->addKeywordsSheet() && !pane->detailSheet(); });
        // Ten seconds on, so the Returns of one round lie far outside the double-click interval of
        // the round before.
        at += 10'000;
    }
}

TEST_F(WorkspacePaneTest, DetailListsEveryCompetitorOfTheStoredSnapshot)
{
    const TrackedApp app = addAppWithKeywords(QStringLiteral("Calm Focus"), realisticKeywords());
    show(app);
    const int row = table().rowOf(model->keywords().back().id);
    ASSERT_EQ(table().keywordAt(row).text, "meditation");
    // The table's own copy of the snapshot carries five competitors, while the detail lists 200
    // below. The sheet therefore cannot be filled from the row alone.
    EXPECT_EQ(table().keywordAt(row).latestSnapshot->competitors.size(), 5);

    // Emits the request directly, which leaves out the rules about clicks and keys that the tests
    // above cover.
    emit pane->keywordsView()->table()->detailRequested(row);
    KeywordDetailView *detail = pane->detailSheet();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->competitorList()->model()->rowCount(), 200);
    EXPECT_EQ(detail->tierCards().size(), 3);
    EXPECT_EQ(detail->tierCards().front()->detailLines().at(0), "Median 48K ratings");
    ASSERT_NE(detail->forecastChart(), nullptr);
    EXPECT_TRUE(detail->forecastChart()->dailySearchesText().startsWith("Estimated daily searches: "));
    // Each position's conservative bar lies inside its optimistic one.
    for (int position = 1; position <= 20; ++position) {
        const QRectF high = detail->forecastChart()->optimisticBar(position);
        const QRectF low = detail->forecastChart()->conservativeBar(position);
        // isValid() is false for a rect without width or height, so each of the 20 positions has
        // to have a bar of some size, the last one included.
        EXPECT_TRUE(high.isValid()) << position;
        EXPECT_LE(low.height(), high.height()) << position;
    }
    QTest::qWait(200);
    saveTestScreenshot(detail, label, "keyword-detail");
    // Further down: the top apps, every one listed.
    auto *scroll = detail->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    QWidget *list = detail->competitorList()->parentWidget();
    // Scrolls until the frame around the list stands 260 pixels below the top of the view: a list
    // that starts at 900 gives a value of 640. The scroll bar limits the value to its range, so a
    // short page does no harm.
    scroll->verticalScrollBar()->setValue(list->mapTo(scroll->widget(), QPoint(0, 0)).y() - 260);
    QTest::qWait(200);
    saveTestScreenshot(detail, label, "keyword-detail-top-apps");

    // A keyword never measured shows the empty state instead.
    detail->doneButton()->click();
    const int calm = table().rowOf(std::find_if(model->keywords().cbegin(), model->keywords().cend(), [](const auto &k) {
                                       return k.text == "calm app";
                                   })->id);
    emit pane->keywordsView()->table()->detailRequested(calm);
    ASSERT_NE(pane->detailSheet(), nullptr);
    EXPECT_EQ(pane->detailSheet()->forecastChart(), nullptr);
    EXPECT_NE(pane->detailSheet()->findChild<QWidget *>("noSnapshot"), nullptr);
}

TEST_F(WorkspacePaneTest, NotesAreSavedAsTypedAndTheSheetCloses)
{
    const TrackedApp app = addAppWithKeywords(QStringLiteral("Calm Focus"), realisticKeywords());
    show(app);
    const int row = int(columnTexts(table(), KeywordColumn::keyword).indexOf("focus timer"));
    emit pane->keywordsView()->table()->notesRequested(row);
    NotesEditorView *notes = pane->notesSheet();
    ASSERT_NE(notes, nullptr);
    EXPECT_TRUE(notes->editor()->toPlainText().isEmpty());
    // Quotes, a line break and a trailing space are there on purpose. The text has to come back
    // exactly as typed, so trimming it anywhere on the way would fail the comparisons below.
    notes->editor()->setPlainText(QStringLiteral("Pair with \"deep work\"\nRe-check in March "));
    // Later than every change of the fixture, so the saved keyword leads.
    clock.advance(std::chrono::minutes(1));
    notes->saveButton()->click();
    waitUntil([&] { return !pane->notesSheet(); });
    // The list is read again once the notes are stored.
    waitUntil([&] { return table().keywordAt(0).notes == QStringLiteral("Pair with \"deep work\"\nRe-check in March "); });
    // Read from the store and not from the table, which shows that the notes were written and do
    // not just live in the model.
    const auto stored = store().loadKeyword(table().keywordAt(0).id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->text, "focus timer");
    EXPECT_EQ(stored->notes, "Pair with \"deep work\"\nRe-check in March ");
    // Saving notes makes it the most recent change.
    EXPECT_EQ(table().cellText(0, KeywordColumn::keyword), "focus timer");
}

// Two kinds of change with different rules. A change of mode clears the search and closes an open
// sheet but keeps filters and sort; a change of app puts filters and sort back to their defaults
// and leaves the search field open.
TEST_F(WorkspacePaneTest, ModeAndAppChangesResetWhatTheyShould)
{
    const TrackedApp first = addAppWithKeywords(QStringLiteral("Calm Focus"), realisticKeywords());
    const TrackedApp temporary = addAppWithKeywords(QString(), {{QStringLiteral("ideas"), 40, 30, 3}},
                                                    TrackedAppKind::temporary);
    show(first);
    KeywordFilters filters;
    filters.maximumDifficulty = 60;
    pane->setFilters(filters);
    pane->setSortOption(KeywordSortOption::difficulty);
    pane->toggleSearch();
    pane->setSearch(QStringLiteral("focus"));
    // Kept from before the switch: a change of mode has to give the pane another identity.
    const auto firstIdentity = pane->identity();
    // What the pane's capsule says whenever the model starts loading a selection.
    QStringList capsuleTexts;
    // The signal comes at the start and at the end of loading, so the flag is tested to record the
    // starts. The text has to be noted at that moment, because the capsule is empty again once
    // runSync() returns.
    QObject::connect(model.get(), &AppModel::isLoadingSelectionChanged, pane.get(), [&] {
        if (model->isLoadingSelection()) {
            capsuleTexts << pane->loadingCapsuleText();
        }
    });

    runSync(model->selectModeAsync(AppModel::Mode::ratings));
    EXPECT_EQ(capsuleTexts, QStringList{"Loading Ratings\u2026"});
    EXPECT_EQ(pane->loadingCapsuleText(), "");
    EXPECT_NE(pane->identity(), firstIdentity);
    EXPECT_EQ(pane->search(), "");
    EXPECT_FALSE(pane->isSearchExpanded());
    EXPECT_EQ(pane->filters(), filters);
    EXPECT_EQ(pane->sortOption(), KeywordSortOption::difficulty);
    EXPECT_TRUE(pane->ratingsControls()->isVisibleTo(pane->toolbarItems()));
    EXPECT_FALSE(pane->keywordControls()->isVisibleTo(pane->toolbarItems()));
    // The ratings capsule holds a 220-point field and no more.
    QCoreApplication::processEvents();
    EXPECT_EQ(pane->ratingsSearchField()->width(), 220);
    EXPECT_EQ(pane->ratingsControls()->width(), pane->ratingsControls()->sizeHint().width());
    EXPECT_LT(pane->ratingsControls()->width(), 280);
    // Opened in ratings mode so that the return to keywords mode finds a sheet to close.
    Notifications::defaultCenter().post(Notifications::addKeywords);
    EXPECT_NE(pane->addKeywordsSheet(), nullptr);

    runSync(model->selectModeAsync(AppModel::Mode::keywords));
    EXPECT_EQ(pane->addKeywordsSheet(), nullptr);
    EXPECT_EQ(pane->filters(), filters);
    // The filter and the sort that were kept shape the table again: of the keywords with a
    // difficulty up to 60, sorted by difficulty, this one comes first.
    EXPECT_EQ(columnTexts(table(), KeywordColumn::keyword).front(), "schlafger\u00E4usche");

    // The search field had been closed by the change of mode. It is opened again here so that the
    // change of app can be seen to leave it open.
    pane->toggleSearch();
    runSync(model->selectAppAsync(temporary.id));
    // Keywords mode shows its loading inside the table, not in the pane's capsule.
    EXPECT_EQ(capsuleTexts.last(), "");
    EXPECT_EQ(pane->filters(), KeywordFilters());
    EXPECT_EQ(pane->sortOption(), KeywordSortOption::lastChange);
    EXPECT_TRUE(pane->isSearchExpanded());
    ASSERT_NE(pane->keywordsView(), nullptr);
    EXPECT_NE(pane->keywordsView()->temporaryBanner(), nullptr);
    EXPECT_EQ(table().cellText(0, KeywordColumn::position), "\u2014");
    runSync(model->selectModeAsync(AppModel::Mode::ratings));
    // A temporary app in ratings mode shows no toolbar at all, while the app selected first had
    // its ratings controls there.
    EXPECT_FALSE(pane->toolbarItems()->isVisibleTo(pane.get()));
}

// Uses the two controls of a row with the mouse: one measures the keyword and the other opens its
// menu. Rows are looked up again for each step, because a refresh can change the order.
TEST_F(WorkspacePaneTest, RowControlsRefreshAndDeleteTheirKeyword)
{
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return searchReplyOf(30, 8000, "Calm"); });
    const TrackedApp app = addAppWithKeywords(QStringLiteral("Calm Focus"), realisticKeywords());
    show(app);
    KeywordTableView *view = pane->keywordsView()->table();
    // Clicks go to points of the viewport, and the table is wider than the pane. The actions
    // column has to be scrolled into view before its rects are taken.
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
    // Reads the table on every call, so it follows a row that moves. It gives -1 once the keyword
    // has gone, which the check after the delete uses.
    const auto rowOf = [&](const QString &text) {
        return int(columnTexts(table(), KeywordColumn::keyword).indexOf(text));
    };

    // The refresh control measures a keyword never measured, bypassing the cache.
    const QRect actions = view->cellRect(rowOf("calm app"), int(KeywordColumn::actions));
    EXPECT_EQ(KeywordRowDelegate::helpText(table(), rowOf("calm app"), KeywordColumn::actions, actions,
                                           KeywordRowDelegate::refreshRect(actions).center()),
              "Refresh calm app");
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, KeywordRowDelegate::refreshRect(actions).center());
    waitUntil([&] { return table().keywordAt(rowOf("calm app")).latestSnapshot.has_value(); });
    EXPECT_EQ(table().cellText(rowOf("calm app"), KeywordColumn::competitor), "30 apps");
    const auto &requests = server.requests();
    EXPECT_TRUE(std::any_of(requests.cbegin(), requests.cend(), [](const RecordedRequest &request) {
        return QUrlQuery(request.url).queryItemValue(QStringLiteral("term")) == QStringLiteral("calm app");
    }));

    // The row menu's "Delete" removes that keyword at once, without a question.
    const QRect menuCell = view->cellRect(rowOf("pomodoro"), int(KeywordColumn::actions));
    // The cell's rect was taken after the refresh, not reused from the step before, since the rows
    // may have moved in between.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, KeywordRowDelegate::menuRect(menuCell).center());
    // The menu is a child of the view and does not block: the click has returned, and the menu can
    // be searched for and triggered from here.
    QMenu *menu = view->findChild<QMenu *>();
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (QAction *action : menu->actions()) {
        items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    EXPECT_EQ(items, (QStringList{"View", "-", "Edit Notes", "Delete"}));
    menu->findChild<QAction *>(QStringLiteral("deleteKeywordAction"))->trigger();
    waitUntil([&] { return table().rowCount() == 9; });
    EXPECT_EQ(rowOf("pomodoro"), -1);
    EXPECT_TRUE(ModalSeam::askedQuestions().isEmpty());
    // Read from the store, so the row has gone from the database and not just from the table.
    const QList<TrackedKeyword> stored = store().loadKeywords(app.id);
    EXPECT_TRUE(std::none_of(stored.cbegin(), stored.cend(), [](const TrackedKeyword &k) { return k.text == "pomodoro"; }));
}

// An app's keywords are read off the window's thread: the table says it
// loads until they come. A refresh then redraws the row it changed: moved
// when the order changes, never the whole table reset.
TEST_F(WorkspacePaneTest, SelectionSaysItLoadsUntilItsRowsComeAndARefreshRedrawsItsRow)
{
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return searchReplyOf(30, 8000, "Calm"); });
    const TrackedApp other = addAppWithKeywords(QStringLiteral("Quiet Notes"), {{QStringLiteral("ideas"), 40, 30, 3}});
    const TrackedApp app = addAppWithKeywords(QStringLiteral("Calm Focus"), realisticKeywords());
    show(other);

    // Holds back reads of the store for as long as it lives, which keeps the selection in its
    // loading state while it is checked. It sits in an optional so that reset() can end the hold
    // in the middle of the test.
    std::optional<HeldReads> reads(std::in_place, store());
    // The task is kept and not awaited, because it cannot finish while the reads are held.
    const TaskRef selection = model->selectApp(app.id);
    QCoreApplication::processEvents();
    ASSERT_NE(pane->keywordsView(), nullptr);
    EXPECT_EQ(pane->keywordsView()->loadingMessage(), "Loading keywords\u2026");
    // The row of the app selected before must not stay in the table under the name of the new one
    // while its keywords load.
    EXPECT_EQ(table().rowCount(), 0);
    screenshot(pane.get(), QStringLiteral("keywords-loading"));
    reads.reset();
    waitUntil([&] { return selection->isFinished(); });
    EXPECT_EQ(table().rowCount(), 10);
    EXPECT_EQ(pane->keywordsView()->loadingMessage(), "");

    const auto rowOf = [&](const QString &text) {
        return int(columnTexts(table(), KeywordColumn::keyword).indexOf(text));
    };
    const struct {
        KeywordSortOption sort;
        const char *keyword;
        // Says whether a refresh changes the row's place. Sorted by keyword, "calm app" stays
        // where it is, since its text does not change. Sorted by last change, "pomodoro" becomes
        // the newest and goes to row 0.
        bool moves;
    } cases[] = {{KeywordSortOption::keyword, "calm app", false}, {KeywordSortOption::lastChange, "pomodoro", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keyword);
        pane->setSortOption(c.sort);
        const QString text = QString::fromLatin1(c.keyword);
        const int before = rowOf(text);
        const TrackedKeyword keyword = table().keywordAt(before);
        // The spies are made after the new sort has been set, so the signals of that sort are not
        // counted with those of the refresh.
        QSignalSpy resets(&table(), &QAbstractItemModel::modelReset);
        QSignalSpy moves(&table(), &QAbstractItemModel::layoutChanged);
        QSignalSpy changed(&table(), &QAbstractItemModel::dataChanged);
        QSignalSpy listChanged(model.get(), &AppModel::keywordsChanged);
        // Moves the test's clock on a minute, so the refreshed keyword is strictly newer than the
        // others and its place under "Last Change" is certain.
        clock.setNow(clock.now().addSecs(60));
        runSync(model->refreshKeywordAsync(keyword, true));
        // The rows follow once the turn that delivered the result is over.
        waitUntil([&] { return listChanged.count() > 0; });
        EXPECT_EQ(table().cellText(rowOf(text), KeywordColumn::competitor), "30 apps");
        EXPECT_EQ(resets.count(), 0);
        // A move is reported as one change of layout, which lets views keep their selection and
        // scroll position. A reset, ruled out above, would lose both.
        EXPECT_EQ(moves.count(), c.moves ? 1 : 0);
        if (c.moves) {
            EXPECT_EQ(rowOf(text), 0);
        }
        // A set, because the same row may be redrawn several times during one refresh, for
        // instance when it starts and when it ends.
        QSet<int> redrawn;
        for (const QList<QVariant> &signal : changed) {
            const QModelIndex from = signal.at(0).toModelIndex();
            const QModelIndex to = signal.at(1).toModelIndex();
            // The two indexes of dataChanged() are both part of the range, so the loop runs up to
            // and including the last row.
            for (int row = from.row(); row <= to.row(); ++row) {
                redrawn.insert(row);
            }
        }
        // Its refresh state shows where it was; its new place comes with the move.
        EXPECT_EQ(redrawn, QSet<int>{before});
    }
}

// The keys of the table: Backspace, pressed to correct typing, deletes
// nothing; Delete asks first, naming the keyword, and Cancel is the answer
// Return gives.
TEST_F(WorkspacePaneTest, DeleteKeyAsksBeforeAKeywordGoesAndBackspaceDeletesNothing)
{
    const TrackedApp app = addAppWithKeywords(QStringLiteral("Calm Focus"), realisticKeywords());
    show(app);
    KeywordTableView *view = pane->keywordsView()->table();
    const auto rowOf = [&](const QString &text) {
        return int(columnTexts(table(), KeywordColumn::keyword).indexOf(text));
    };
    const TrackedKeyword meditation = table().keywordAt(rowOf("meditation"));
    // A connection of its own, opened for reading, so the counts come from the database file and
    // not through the model under test.
    SQLite::Database reader(dir.filePath(QStringLiteral("workspace.sqlite")).toStdString(), SQLite::OPEN_READONLY);
    // "<keywords> <its notes> <its snapshots> <their competitors>" as stored.
    const auto stored = [&] {
        // Runs a query that takes one id and gives one value. The id is bound as text without
        // braces, the form the queries compare with, and counts are read as text so that they can
        // be joined with the notes.
        const auto value = [&](const char *sql, const QUuid &id) {
            SQLite::Statement query(reader, sql);
            query.bind(1, id.toString(QUuid::WithoutBraces).toStdString());
            query.executeStep();
            return QString::fromStdString(query.getColumn(0).getString());
        };
        // A subquery that finds no row gives NULL, so COALESCE turns a deleted keyword into
        // "(gone)" and the query still returns one row to read.
        return QStringList{value("SELECT COUNT(*) FROM keywords WHERE app_id = ?", app.id),
                           value("SELECT COALESCE((SELECT notes FROM keywords WHERE id = ?), '(gone)')", meditation.id),
                           value("SELECT COUNT(*) FROM keyword_snapshots WHERE keyword_id = ?", meditation.id),
                           value("SELECT COUNT(*) FROM ranked_competitors WHERE snapshot_id IN "
                                 "(SELECT id FROM keyword_snapshots WHERE keyword_id = ?)",
                                 meditation.id)}
            .join(u' ');
    };
    // Ten keywords in the app; for "meditation", its note, one snapshot and the 200 competitors of
    // that snapshot.
    const QString kept = QStringLiteral("10 Hero keyword for the subtitle 1 200");
    ASSERT_EQ(stored(), kept);

    view->setFocus(Qt::OtherFocusReason);
    // The table's keys act on the current row, so the focus and the current row are both set
    // before a key is sent.
    view->setCurrentIndex(table().index(rowOf("meditation"), 0));
    QTest::keyClick(view, Qt::Key_Backspace);
    // Handles whatever the key may have queued. Without this, a question or a deletion that comes
    // later would escape the checks below.
    drainEvents();
    EXPECT_TRUE(ModalSeam::askedQuestions().isEmpty());
    EXPECT_EQ(table().rowCount(), 10);
    EXPECT_EQ(stored(), kept);

    // The whole question is compared: title, message with keyword and country, and the buttons
    // with their roles in order. It is used again for the second press of Delete.
    const ModalQuestion question{
        QStringLiteral("Delete Keyword?"),
        QStringLiteral("This permanently removes meditation (United States), its notes, and its locally recorded history."),
        {{QStringLiteral("Cancel"), ModalButtonRole::cancel}, {QStringLiteral("Delete"), ModalButtonRole::destructive}}};
    // Return on the question takes its default button, Cancel.
    QTest::keyClick(view, Qt::Key_Delete);
    ASSERT_EQ(ModalSeam::askedQuestions(), QList<ModalQuestion>{question});
    ASSERT_EQ(ModalSeam::openMessageBoxes().size(), 1);
    QMessageBox *box = ModalSeam::openMessageBoxes().front();
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton()->text(), "Cancel");
    saveTestScreenshot(box, label, QStringLiteral("delete-keyword-question"));
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([] { return ModalSeam::openMessageBoxes().isEmpty(); }, int(hungAfter.count())));
    // The box has closed, but work could still be under way. The model is left to finish first, so
    // a deletion started in spite of Cancel would show in the counts.
    runSync(model->settle());
    drainEvents();
    EXPECT_EQ(table().rowCount(), 10);
    EXPECT_EQ(stored(), kept);

    // Confirming deletes the keyword with its notes, snapshots and competitors.
    ModalSeam::answerNext(QStringLiteral("Delete"));
    // The answer was set before the key is pressed, so this time no box has to be operated by the
    // test.
    QTest::keyClick(view, Qt::Key_Delete);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table().rowCount() == 9; }, int(hungAfter.count())));
    // Both questions name "meditation": cancelling left the current row where it was, so the
    // second press of Delete asks about the same keyword.
    EXPECT_EQ(ModalSeam::askedQuestions(), (QList<ModalQuestion>{question, question}));
    EXPECT_EQ(rowOf("meditation"), -1);
    // Nine keywords are left, the note can no longer be found, and neither snapshots nor
    // competitors remain for the deleted one.
    EXPECT_EQ(stored(), QStringLiteral("9 (gone) 0 0"));
    EXPECT_FALSE(model->errorMessage());
}

TEST_F(WorkspacePaneTest, CategoryAndStorefrontNamesShowTheirAmpersands)
{
    const TrackedApp app = addAppWithKeywords(QStringLiteral("Calm Focus"), realisticKeywords());
    show(app);
    Notifications::defaultCenter().post(Notifications::addKeywords);
    AddKeywordsView *sheet = pane->addKeywordsSheet();
    ASSERT_NE(sheet, nullptr);
    // A single "&" on a button or menu item would be taken for a mnemonic.
    QAction *food = nullptr;
    for (QAction *action : sheet->categoryButton()->menu()->actions()) {
        if (action->text().startsWith(QStringLiteral("Food"))) {
            food = action;
        }
    }
    ASSERT_NE(food, nullptr);
    EXPECT_EQ(food->text(), "Food && Drink");
    food->trigger();
    EXPECT_EQ(sheet->categoryButton()->text(), "Food && Drink");
    EXPECT_TRUE(food->isIconVisibleInMenu()) << "the chosen category is ticked";
    EXPECT_EQ(sheet->discoveryTaskID(), (AddKeywordsView::DiscoveryTaskID{app.id, 6023}));
    // Closes the sheet without adding anything, before the popover is opened over the same pane.
    sheet->reject();

    // Storefront names from data are escaped the same way in the filter menu.
    pane->toggleFilters();
    KeywordFilterPopover *popover = pane->filterPopover();
    ASSERT_NE(popover, nullptr);
    // Takes out the doubled "&&", which is drawn as one "&", and looks for any that is left. "Food
    // && Drink" passes, while "Food & Drink" would keep a single one and fail.
    const auto mnemonicFree = [](const QString &text) { return !QString(text).remove(QStringLiteral("&&")).contains(u'&'); };
    for (QAction *action : pane->storefrontButton()->menu()->actions()) {
        EXPECT_TRUE(mnemonicFree(action->text())) << action->text().toStdString();
    }
}

TEST(SuggestionRowTest, AKeywordWithAnAmpersandIsNoMnemonic)
{
    KeywordOpportunity opportunity;
    opportunity.keyword = QStringLiteral("r&b radio");
    // Gives the row a finished state without metrics, so it can be built alone, with neither a
    // model nor a search.
    opportunity.error = QStringLiteral("offline");
    SuggestionRow row(opportunity);
    // Left as it is, "r&b radio" would make Alt+B a shortcut of the row and lose the "&" on
    // screen. The accessible name is read out and not parsed for mnemonics, so it keeps the plain
    // text.
    EXPECT_TRUE(QKeySequence::mnemonic(row.text()).isEmpty()) << row.text().toStdString();
    EXPECT_EQ(row.accessibleName(), "r&b radio");
}

TEST(DownloadForecastAxis, MarksReadTheirExactValues)
{
    // Each maximum gives five marks from 0 in even, round steps, the last one at or above the
    // maximum: 38 takes steps of 10 up to 40, and 9000 takes steps of 2500 up to 10K. Below 1, the
    // quarters have to keep both decimals.
    const std::pair<double, QStringList> cases[] = {
        {0.9, {"0", "0.25", "0.5", "0.75", "1"}},
        {9000, {"0", "2.5K", "5K", "7.5K", "10K"}},
        {38, {"0", "10", "20", "30", "40"}},
    };
    for (const auto &[maximum, expected] : cases) {
        const QStringList texts = DownloadForecastChart::axisTickTexts(DownloadForecastChart::axisTicks(maximum));
        EXPECT_EQ(texts, expected) << maximum;
    }
}

// A compact mark read back as a number ("2.5K" is 2500).
static double readMark(QString text)
{
    double scale = 1;
    const std::pair<QChar, double> suffixes[] = {{u'K', 1e3}, {u'M', 1e6}, {u'B', 1e9}, {u'T', 1e12}};
    for (const auto &[suffix, factor] : suffixes) {
        if (text.endsWith(suffix)) {
            text.chop(1);
            scale = factor;
        }
    }
    bool ok = false;
    const double value = text.remove(u',').toDouble(&ok);
    // A text that is no number gives NaN. Comparisons with NaN are false, so the tolerance check
    // of the caller fails and does not take the mark for 0.
    return ok ? value * scale : std::nan("");
}

// Every curve the chart can draw, from the faintest keyword in the smallest
// market to the busiest in the largest: each mark reads its own value.
TEST(DownloadForecastAxis, EveryCurvesMarksReadTheirValues)
{
    QStringList codes = DownloadForecast::marketFactors().keys();
    codes << QStringLiteral("IS"); // a storefront with no factor of its own
    for (const QString &code : std::as_const(codes)) {
        for (qint64 popularity = 1; popularity <= 100; ++popularity) {
            // The forecast is dereferenced straight away, so make() has to give one for every
            // popularity from 1 to 100, also for a country without a factor.
            const DownloadForecastChart chart(*DownloadForecast::make(popularity, code));
            const QList<double> marks = chart.axisMarks();
            const QStringList texts = DownloadForecastChart::axisTickTexts(marks);
            ASSERT_EQ(texts.size(), marks.size());
            // The second mark is used as the size of a step in the tolerance below, so there have
            // to be at least two. This and the check of the sizes are assertions, because the loop
            // indexes both lists.
            ASSERT_GE(marks.size(), 2);
            for (qsizetype i = 0; i < marks.size(); ++i) {
                const double read = readMark(texts[i]);
                // The tolerance is a millionth of one step, so it grows with the axis: with marks
                // 2500 apart, a text may be off by 0.0025. A mark rounded for display, such as
                // 2.5K for 2530, would fail.
                EXPECT_NEAR(read, marks[i], marks[1] * 1e-6)
                    << code.toStdString() << " popularity " << popularity << ": mark " << marks[i] << " reads \""
                    << texts[i].toStdString() << '"';
            }
        }
    }
}

// An App Store that takes connections and never answers: the capsule and the
// alert say so once the first attempt of a search has timed out, before any
// keyword has failed; the alert comes once, also with Refresh All running
// beside the automatic pass; and every pass's capsule goes on counting the
// keywords that failed since. (Only an add queues all its keywords, so only
// its capsule is sure to show while the alert does.)
TEST_F(WorkspacePaneTest, AFailingRefreshCountsItsFailuresWhileItRuns)
{
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return StubResponse{200, {}, {}, true}; });
    on(QStringLiteral("/us/iphone/search"), [](const RecordedRequest &) { return StubResponse{200, {}, {}, true}; });
    // Each held request times out as soon as it is held, through the
    // transport's own idle time-out; never on the clock.
    model->appleClient().setRequestTimeout(Duration(2 * hungAfter));
    // The request time-out set above is twice hungAfter, the limit used for waits elsewhere in
    // these tests, so it is this call and not the clock that ends the requests.
    server.timeOutHeldRequestsIn(&transport);
    // The ways a refresh gets started. add begins with an app without keywords and creates them,
    // while the others need keywords that are already stored. The last one lets two passes overlap
    // on the same keywords.
    enum class Pass { add, refreshAll, automatic, refreshAllBesideAutomatic };
    const struct {
        const char *name;
        Pass pass;
    } cases[] = {
        {"add", Pass::add},
        {"Refresh All", Pass::refreshAll},
        {"automatic pass", Pass::automatic},
        {"Refresh All beside the automatic pass", Pass::refreshAllBesideAutomatic},
    };
    const QString silent = QStringLiteral("The App Store is not answering. Still trying\u2026");
    // Five keywords leave others still in work when the first and the second have failed, so the
    // capsule has time to show both counts.
    const QStringList texts{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
                            QStringLiteral("four"), QStringLiteral("five")};
    int apps = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QList<Measured> keywords;
        // For an add, the app is left empty, so that all five texts are new and the number added
        // is 5.
        if (c.pass != Pass::add) {
            for (const QString &text : texts) {
                keywords.append(Measured(text));
            }
        }
        const TrackedApp app = addAppWithKeywords(QStringLiteral("Quiet Hours %1").arg(++apps), keywords);
        show(app);
        QStringList alerts;
        QStringList capsuleWhenAlerted;
        QStringList capsuleTexts;
        // The capsule's texts before the first keyword failed.
        QStringList beforeAnyFailure;
        // Notes each text of the capsule once as long as it stays the same. While no keyword has
        // failed yet, the text also goes into the second list, which shows that the message came
        // from a first attempt that timed out and not from a keyword given up.
        const auto noteCapsule = [&] {
            const QString text = pane->keywordsView()->loadingMessage();
            if (!text.isEmpty() && (capsuleTexts.isEmpty() || capsuleTexts.last() != text)) {
                capsuleTexts.append(text);
            }
            if (!text.isEmpty() && model->failedKeywordRefreshes().isEmpty()) {
                beforeAnyFailure.append(text);
            }
        };
        // Ends with the round and takes the connections with it. The model outlives the round, and
        // the lambdas refer to lists that do not.
        const QObject context;
        // Clearing the message acts as closing the alert, so a second one would be noted as a new
        // entry. The capsule is read before that, while the alert still stands. If clearing sends
        // the signal again, there is no message then and nothing is noted.
        QObject::connect(model.get(), &AppModel::errorMessageChanged, &context, [&] {
            if (const auto message = model->errorMessage()) {
                alerts.append(*message);
                capsuleWhenAlerted.append(pane->keywordsView()->loadingMessage());
                model->clearErrorMessage();
            }
        });
        // The capsule's text depends on the states of the keywords and on whether the store
        // answers, so it is noted on a change of either.
        QObject::connect(model.get(), &AppModel::refreshStatesChanged, &context, noteCapsule);
        QObject::connect(model.get(), &AppModel::isAppStoreNotAnsweringChanged, &context, noteCapsule);

        switch (c.pass) {
        case Pass::add:
            ASSERT_EQ(runSync(model->addKeywordsAsync(texts.join(QStringLiteral(", ")), std::nullopt)), 5);
            break;
        case Pass::refreshAll: model->refreshSelectedApp(true); break;
        case Pass::automatic: model->startAutomaticRefresh(); break;
        case Pass::refreshAllBesideAutomatic:
            // The automatic pass starts first, so Refresh All meets keywords already in work. The
            // two together still may raise just one alert.
            model->startAutomaticRefresh();
            model->refreshSelectedApp(true);
            break;
        }
        // Returns when the passes have run to their end, with all keywords failed. What the
        // capsule showed on the way is known only from the lists filled by the signals.
        runSync(model->settle());

        EXPECT_EQ(alerts.size(), 1) << alerts.join(u'|').toStdString();
        EXPECT_TRUE(beforeAnyFailure.contains(silent)) << beforeAnyFailure.join(u'|').toStdString();
        if (c.pass == Pass::add) {
            EXPECT_EQ(capsuleWhenAlerted, QStringList{silent});
        }
        // The count is added behind the message and does not replace it, so the expected text is
        // the whole sentence followed by " · 1 failed" or " · 2 failed".
        for (const char *failed : {" \u00B7 1 failed", " \u00B7 2 failed"}) {
            EXPECT_TRUE(capsuleTexts.contains(silent + QString::fromUtf8(failed)))
                << capsuleTexts.join(u'|').toStdString();
        }
        EXPECT_FALSE(pane->keywordsView()->isLoadingCapsuleShown());
        // Removes the app of this round, so its failed keywords do not take part in the next one.
        store().deleteApp(app.id);
    }
}

// A keyword, a note or a country cut in its cell reads whole in the tool tip
// that appears over it, in lines inside the screen; a text too long for any
// tip is cut there with "…".
TEST_F(WorkspacePaneTest, CutTextsReadWholeInTheToolTipThatAppears)
{
    Theme::shared().apply(QStringLiteral("light"), 13);
    // Repeats the piece, cuts the result to the length and trims it, since a cut can fall on a
    // space. "note " up to 10,000 ends in one and comes out at 9,999 characters, while "mindful
    // breathing " up to 200 ends inside a word and keeps all 200.
    const auto repeated = [](const QString &piece, int length) {
        QString text;
        while (text.size() < length) {
            text += piece;
        }
        return text.left(length).trimmed();
    };
    const QString longWords = repeated(QStringLiteral("mindful breathing "), 200);
    // One word without a space gives no place to break a line, so the tip has to wrap inside the
    // word to stay within the screen.
    const QString oneWord = repeated(QStringLiteral("longkeyword"), 10000);
    const QString longNote = repeated(QStringLiteral("Re-check the ranking after the release "), 200);
    const QString hugeNote = repeated(QStringLiteral("note "), 10000);
    const TrackedApp app = addAppWithKeywords(
        QStringLiteral("Calm Focus"),
        {{longWords, 40, 30, 3, {}, 6, longNote},
         {oneWord, 40, 30, 3, {}, 6, hugeNote},
         {QStringLiteral("calm"), 40, 30, 3, {}, 6, {}, QStringLiteral("AE")}});
    // The part of the screen that windows may use. The pane is moved to its top left corner, so
    // that as many cells as possible lie on the screen.
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    show(app, {1500, 640});
    pane->move(room.topLeft());
    KeywordTableView *view = pane->keywordsView()->table();
    // The model gives the whole texts even where a cell shows them cut, so the rows can be found
    // by comparing in full.
    const QStringList keywords = columnTexts(table(), KeywordColumn::keyword);
    const int wordsRow = int(keywords.indexOf(longWords));
    const int wordRow = int(keywords.indexOf(oneWord));
    const int calmRow = int(keywords.indexOf(QStringLiteral("calm")));
    ASSERT_GE(wordsRow, 0);
    ASSERT_GE(wordRow, 0);
    ASSERT_GE(calmRow, 0);

    struct Case {
        const char *name;
        int row;
        KeywordColumn column;
        QString whole; // read whole, or its beginning up to a "…" when cut
        bool cut;
    };
    for (const Case &c : {Case{"keyword of 200 in words", wordsRow, KeywordColumn::keyword, longWords, false},
                          Case{"keyword of 10,000", wordRow, KeywordColumn::keyword, oneWord, true},
                          Case{"note of 200", wordsRow, KeywordColumn::notes, longNote, false},
                          Case{"note of 10,000", wordRow, KeywordColumn::notes, hugeNote, true},
                          Case{"country cut", calmRow, KeywordColumn::country,
                               Storefront::forCode(QStringLiteral("AE")).flag + QStringLiteral(" United Arab Emirates (AE)"),
                               false},
                          Case{"country whole", wordsRow, KeywordColumn::country, QStringLiteral("US"), false}}) {
        SCOPED_TRACE(c.name);
        // A tip is asked for at a point of the viewport, so the cell is scrolled into view first,
        // and its rect is taken only after the events of the scroll have been handled.
        view->scrollTo(table().index(c.row, int(c.column)));
        obrel::test::drainEvents();
        const QRect cell = view->cellRect(c.row, int(c.column));
        const auto tip = obrel::test::toolTipAt(view->viewport(), cell.center());
        if (c.cut) {
            ASSERT_TRUE(tip.text.endsWith(QChar(0x2026))) << tip.text.right(30).toStdString();
            // Without its last character, the "…", and without a space left before it, the tip has
            // to be the beginning of the full text.
            EXPECT_TRUE(c.whole.startsWith(tip.text.chopped(1).trimmed()));
            // The cut must not come too early: the notes and keywords of 200 characters have to
            // fit whole, and a cut text has to show more than twice that.
            EXPECT_GT(tip.text.size(), 400);
        } else {
            EXPECT_EQ(tip.text, c.whole);
        }
        // The pane is wider than the test's screen: where the pointer can
        // rest, the tip lies on the screen; anywhere, it fits it.
        EXPECT_LE(tip.geometry.width(), room.width());
        EXPECT_LE(tip.geometry.height(), room.height());
        if (room.contains(view->viewport()->mapToGlobal(cell.center()))) {
            EXPECT_TRUE(room.contains(tip.geometry))
                << tip.geometry.x() << "," << tip.geometry.y() << " " << tip.geometry.width() << "x" << tip.geometry.height();
        }
        if (c.cut && c.column == KeywordColumn::keyword) {
            // The tip is a window of its own that Qt creates, so it is not found among the pane's
            // children. It is looked up among the top level widgets by the object name Qt gives
            // it.
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible()) {
                    screenshot(top, QStringLiteral("keyword-tooltip-10000"));
                }
            }
        }
        // Takes the tip away, so that the next case cannot read the text of this one.
        QToolTip::hideText();
    }

    // The notes sheet's title keeps the keyword it is about, cut inside its
    // quotes, and reads whole in its tool tip.
    emit view->notesRequested(wordRow);
    NotesEditorView *notes = pane->notesSheet();
    ASSERT_NE(notes, nullptr);
    auto *title = notes->findChild<ThemedLabel *>(QStringLiteral("notesTitle"));
    ASSERT_NE(title, nullptr);
    obrel::test::drainEvents();
    // shownText() is what the label draws after cutting, and the closing quote has to survive the
    // cut: the "…" stands before it, inside the quotes.
    const QString shown = title->shownText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Notes for \u201Clongkeyword"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026\u201D"))) << shown.toStdString();
    const auto tip = obrel::test::toolTipAt(title, title->rect().center());
    // Compared by its first 300 characters, since a keyword of 10,000 is cut in a tip as well.
    EXPECT_TRUE(tip.text.startsWith(QStringLiteral("Notes for \u201C") + oneWord.left(300)));
    EXPECT_TRUE(room.contains(tip.geometry));
    QToolTip::hideText();
    screenshot(notes, QStringLiteral("notes-long-keyword"));
    // Leaves the notes unchanged, and the events handled after it let the sheet go before the
    // detail sheet opens.
    notes->reject();
    obrel::test::drainEvents();

    // The detail sheet's title too: the tip over it lies on the screen.
    emit view->detailRequested(wordRow);
    KeywordDetailView *detail = pane->detailSheet();
    ASSERT_NE(detail, nullptr);
    obrel::test::drainEvents();
    ThemedLabel *detailTitle = nullptr;
    // The title is found by its full text, which text() keeps even though the label draws less of
    // it.
    for (auto *label : detail->findChildren<ThemedLabel *>()) {
        if (label->text() == oneWord) {
            detailTitle = label;
        }
    }
    ASSERT_NE(detailTitle, nullptr);
    EXPECT_TRUE(detailTitle->shownText().endsWith(QChar(0x2026)));
    const auto detailTip = obrel::test::toolTipAt(detailTitle, detailTitle->rect().center());
    ASSERT_TRUE(detailTip.text.endsWith(QChar(0x2026)));
    // No trimming is needed here, unlike in the cells above, because the keyword is one word and
    // cannot be cut at a space.
    EXPECT_TRUE(oneWord.startsWith(detailTip.text.chopped(1)));
    EXPECT_LE(detailTip.geometry.width(), room.width());
    EXPECT_LE(detailTip.geometry.height(), room.height());
    QToolTip::hideText();
    detail->close();
}
