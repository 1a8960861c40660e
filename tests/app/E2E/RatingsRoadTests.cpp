#include "EndToEndFixture.h"
#include "HeldReads.h"

#include "Ratings/RatingCountriesPane.h"
#include "Ratings/RatingHistoryPane.h"
#include "Ratings/RatingHistoryTable.h"
#include "Ratings/RatingLineChart.h"
#include "Ratings/RatingsView.h"
#include "Widgets/Formatting.h"

#include <QListView>
#include <QProgressBar>

#include <optional>

using namespace obrel;
using namespace obrel::test;

// The ratings of the tracked app in every storefront: one refresh from the
// toolbar, then the per-country list with its totals, and the chart and
// table of the chosen storefront.
TEST_F(EndToEnd, Ratings)
{
    road = QStringLiteral("ratings");
    start();
    addAppByName(QStringLiteral("Focus Flow"));
    // The app's ratings are read off the window's thread: while that read
    // waits, the window works and says nothing of "no ratings".
    std::optional<HeldReads> reads(std::in_place, model()->database());
    chooseMode(QStringLiteral("Ratings"));
    RatingsView *ratings = nullptr;
    waitUntil([&] { return (ratings = window->findChild<RatingsView *>()) != nullptr; });
    RatingCountriesPane *countries = ratings->countriesPane();
    ASSERT_NE(countries, nullptr);
    EXPECT_TRUE(model()->isLoadingSelection());
    EXPECT_FALSE(countries->isShowingEmptyState());
    EXPECT_EQ(countries->footerTitle(), QString());
    EXPECT_FALSE(ratings->findChild<RatingLineChart *>()->isShowingEmptyState());
    EXPECT_EQ(ratings->findChild<RatingHistoryPane *>()->summaryText(), QString());
    shot(QStringLiteral("loading"));
    reads.reset();
    waitUntil([&] { return !model()->isLoadingSelection(); });
    // Adding the app kept the rating its search result carried.
    EXPECT_FALSE(countries->isShowingEmptyState());
    EXPECT_EQ(countries->footerTitle(), QStringLiteral("1 Country"));
    EXPECT_EQ(countries->rowTexts(0).value(0), QStringLiteral("\U0001F1FA\U0001F1F8  United States"));
    shot(QStringLiteral("first-rating"));

    click(visibleButton<QToolButton>(window, QStringLiteral("Refresh")));
    waitUntil([&] { return countries->isShowingProgress(); });
    shot(QStringLiteral("refreshing"));
    waitUntil([&] { return !countries->isShowingProgress() && !model()->ratingRefreshProgress(); });
    EXPECT_FALSE(model()->errorMessage());

    // One lookup per storefront, each answered: a snapshot each, on disk.
    const qint64 storefronts = count("SELECT COUNT(DISTINCT storefront) FROM rating_snapshots");
    EXPECT_GT(storefronts, 80);
    EXPECT_EQ(count("SELECT COUNT(*) FROM rating_snapshots"), storefronts);
    EXPECT_EQ(countries->footerTitle(), QStringLiteral("%1 Countries").arg(storefronts));
    EXPECT_TRUE(countries->footerDetail().startsWith(QStringLiteral("Updated "))) << countries->footerDetail().toStdString();

    // The most rated storefront leads and is chosen; the totals add up every row.
    EXPECT_EQ(countries->rowTexts(0),
              QStringList({QStringLiteral("\U0001F1FA\U0001F1F8  United States"), QStringLiteral("18.4K"),
                           QStringLiteral("4.70")}));
    EXPECT_EQ(ratings->selectedStorefrontCode(), QStringLiteral("US"));
    EXPECT_EQ(countries->totalTile()->title(), QStringLiteral("Ratings"));
    EXPECT_EQ(countries->totalTile()->value(),
              compactNumberText(double(count("SELECT SUM(rating_count) FROM rating_snapshots"))));
    EXPECT_EQ(countries->averageTile()->title(), QStringLiteral("Average Rating"));
    EXPECT_NE(countries->averageTile()->value(), QStringLiteral("\u2014"));

    // The chosen storefront's history: today's one snapshot, in the chart and the table.
    RatingHistoryPane *history = ratings->historyPane();
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->snapshots().size(), 1);
    ASSERT_NE(history->chart(), nullptr);
    EXPECT_TRUE(history->chart()->isVisibleTo(window));
    EXPECT_EQ(history->table()->rowCount(), 1);
    shot(QStringLiteral("refreshed"));

    // Another storefront, chosen by clicking its row.
    const QRect second = countries->rowRect(1);
    QTest::mouseClick(countries->list()->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_NE(ratings->selectedStorefrontCode(), QStringLiteral("US"));
    EXPECT_EQ(history->snapshots().size(), 1);
    EXPECT_EQ(history->snapshots().first().storefront.code, *ratings->selectedStorefrontCode());
    shot(QStringLiteral("second-storefront"));
}
