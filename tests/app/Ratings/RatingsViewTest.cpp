#include "../Workspace/WorkspaceFixture.h"

#include "Model/Json.h"

#include <SQLiteCpp/Database.h>
#include "Ratings/RatingCountriesPane.h"
#include "Ratings/RatingHistoryPane.h"
#include "Ratings/RatingHistoryTable.h"
#include "Ratings/RatingLineChart.h"
#include "Ratings/RatingsView.h"
#include "Shell/MainWindow.h"
#include "Widgets/Formatting.h"

#include "ServiceReplies.h"
#include "WidgetQueries.h"
#include "Workspace/AppWorkspaceView.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

using namespace obrel;
using namespace obrel::test;

namespace {

const QString label = QStringLiteral("ratings");

class RatingsViewTest : public WorkspaceTest {
protected:
    void SetUp() override
    {
        WorkspaceTest::SetUp();
        // The captures lie a few hours back and must stay on today's date:
        // the clock stands at least four hours past midnight, whatever the
        // hour the suite runs at.
        const QDateTime now = clock.now();
        const QTime time = now.toLocalTime().time();
        if (time < QTime(4, 0)) {
            clock.setNow(now.addSecs(-(QTime(0, 0).secsTo(time) + 4 * 3600)));
        }
        // As at start-up: the palette and the icon theme the symbols come from.
        Theme::shared().apply(QStringLiteral("light"), 13);
    }

    void TearDown() override
    {
        view.reset();
        pane.reset();
        WorkspaceTest::TearDown();
        Theme::shared().apply(QStringLiteral("light"), 13);
    }

    TrackedApp addRatedApp(const QString &name, TrackedAppKind kind = TrackedAppKind::real)
    {
        return addAppWithKeywords(name, {}, kind);
    }

    // Selects the app in the ratings mode and shows its ratings view.
    void open(const TrackedApp &app, QSize size = {1280, 760})
    {
        select(app);
        runSync(model->selectModeAsync(AppModel::Mode::ratings));
        view = std::make_unique<RatingsView>(model.get(), app, QString());
        view->resize(size);
        view->show();
        QCoreApplication::processEvents();
    }

    RatingCountriesPane &countries() { return *view->countriesPane(); }
    RatingHistoryPane &history() { return *view->historyPane(); }
    RatingLineChart &chart() { return *history().chart(); }

    QStringList listedCodes()
    {
        QStringList codes;
        for (const RatingCountrySummary &summary : countries().countries()) {
            codes << summary.id();
        }
        return codes;
    }

    void clickRow(int row)
    {
        QTest::mouseClick(countries().list()->viewport(), Qt::LeftButton, {}, countries().rowRect(row).center());
    }

    // Two months of daily captures in a dozen storefronts: the United States
    // growing steadily, its average drifting up.
    void addRealisticHistory(const TrackedApp &app)
    {
        const QDateTime now = clock.now();
        for (int day = 59; day >= 0; --day) {
            const QDateTime at = now.addDays(-day);
            const int n = 59 - day;
            const double wave = std::sin(n / 6.0);
            capture(app, "US", at, 18400 + n * 37 + qint64(wave * 60), 4.41 + n * 0.003 + wave * 0.02);
            if (day % 3 == 1) {
                capture(app, "GB", at, 4200 + n * 9, 4.38 + n * 0.0025);
            }
        }
        const std::tuple<const char *, std::optional<qint64>, std::optional<double>> latest[] = {
            {"DE", 3120, 4.38}, {"CA", 2890, 4.61}, {"AU", 1740, 4.57}, {"FR", 1265, 4.22},
            {"JP", 980, 4.05},  {"NL", 412, 4.44},  {"SE", 233, 4.71},  {"BR", 87, 3.92},
            {"IS", 0, std::nullopt}, {"LU", std::nullopt, 5.0},
        };
        for (const auto &[code, count, average] : latest) {
            capture(app, code, now.addSecs(-3600), count, average);
        }
    }

    // A rated app of its own, shown in the ratings mode of a workspace pane.
    RatingsView *showRatingsOfANewApp(const QString &name)
    {
        select(addRatedApp(name));
        runSync(model->selectModeAsync(AppModel::Mode::ratings));
        pane = std::make_unique<AppWorkspaceView>(model.get());
        pane->resize(1280, 760);
        pane->show();
        QCoreApplication::processEvents();
        return qobject_cast<RatingsView *>(pane->content());
    }
    void screenshot(QWidget *widget, const QString &name)
    {
        QCoreApplication::processEvents();
        saveTestScreenshot(widget, label, name);
    }

    std::unique_ptr<RatingsView> view;
    std::unique_ptr<AppWorkspaceView> pane;
};

} // namespace

TEST_F(RatingsViewTest, CountriesListTheLatestFiguresWithTotals)
{
    const TrackedApp app = addRatedApp(QStringLiteral("Calm Focus"));
    const QDateTime now = clock.now();
    capture(app, "FR", now.addSecs(-7200), std::nullopt, 3.0);
    capture(app, "DE", now.addDays(-1), 250, 4.8);
    capture(app, "DE", now.addSecs(-7200), 300, 5.0);
    capture(app, "US", now.addDays(-2), 1100, 3.9);
    capture(app, "US", now.addSecs(-3 * 3600), 1200, 4.0);
    open(app);

    EXPECT_EQ(listedCodes(), QStringList({"US", "DE", "FR"}));
    EXPECT_EQ(countries().totalTile()->value(), "1.5K");
    EXPECT_EQ(countries().totalTile()->title(), "Ratings");
    EXPECT_EQ(countries().averageTile()->value(), "4.20");
    EXPECT_EQ(countries().averageTile()->title(), "Average Rating");
    EXPECT_EQ(countries().rowTexts(0), QStringList({"\U0001F1FA\U0001F1F8  United States", "1.2K", "4.00"}));
    EXPECT_EQ(countries().rowTexts(2), QStringList({"\U0001F1EB\U0001F1F7  France", "\u2014", "3.00"}));
    EXPECT_EQ(countries().footerTitle(), "3 Countries");
    EXPECT_EQ(countries().footerDetail(), "Updated 2 hours ago");
    EXPECT_FALSE(countries().isShowingProgress());

    // The first (most rated) storefront is chosen at once.
    EXPECT_EQ(view->selectedStorefrontCode(), "US");
    EXPECT_EQ(countries().selectedCode(), "US");
    EXPECT_EQ(history().snapshots().size(), 2);
    EXPECT_EQ(countries().rowFillOpacity(0), 0.13);
    EXPECT_EQ(countries().rowFillOpacity(1), 0.065);
    EXPECT_EQ(countries().rowFillOpacity(2), 0.0);

    // A click anywhere in the row's band, right of a short name too.
    const QRect germany = countries().rowRect(1);
    QTest::mouseClick(countries().list()->viewport(), Qt::LeftButton, {}, QPoint(germany.left() + 150, germany.bottom() - 1));
    EXPECT_EQ(view->selectedStorefrontCode(), "DE");
    EXPECT_EQ(countries().rowFillOpacity(1), 0.13);
    EXPECT_EQ(countries().rowFillOpacity(0), 0.0);
    EXPECT_EQ(history().table()->rowTexts(0), QStringList({dateText(now.addSecs(-7200), DateStyle::numeric), "300"}));
    EXPECT_EQ(history().summaryText(), "This app got 50 new ratings on the selected dates");

    // A search narrows the list and the totals; one that hides the choice
    // moves it to the first storefront still listed.
    view->setSearch(QStringLiteral("fr"));
    EXPECT_EQ(listedCodes(), QStringList({"FR"}));
    EXPECT_EQ(view->selectedStorefrontCode(), "FR");
    EXPECT_EQ(countries().totalTile()->value(), "\u2014");
    EXPECT_EQ(countries().averageTile()->value(), "3.00");
    EXPECT_EQ(countries().footerTitle(), "1 Country");
    view->setSearch(QStringLiteral("xyz"));
    EXPECT_TRUE(listedCodes().isEmpty());
    EXPECT_EQ(view->selectedStorefrontCode(), std::nullopt);
    EXPECT_TRUE(countries().isShowingEmptyState());
    EXPECT_EQ(countries().footerTitle(), "0 Countries");
    EXPECT_EQ(countries().footerDetail(), "");
    EXPECT_EQ(countries().totalTile()->value(), "\u2014");
    EXPECT_EQ(history().summaryText(), "No saved rating data for the selected dates");
    view->setSearch(QString());
    EXPECT_EQ(view->selectedStorefrontCode(), "US");
}

TEST_F(RatingsViewTest, AnAppWithoutSnapshotsShowsBothEmptyStates)
{
    const TrackedApp app = addRatedApp(QStringLiteral("Fresh App"));
    open(app, {1100, 620});
    EXPECT_EQ(view->selectedStorefrontCode(), std::nullopt);
    EXPECT_TRUE(countries().isShowingEmptyState());
    EXPECT_EQ(countries().totalTile()->value(), "\u2014");
    EXPECT_EQ(countries().averageTile()->value(), "\u2014");
    EXPECT_EQ(countries().footerTitle(), "0 Countries");
    EXPECT_TRUE(chart().isShowingEmptyState());
    EXPECT_EQ(chart().currentValueText(), "\u2014");
    EXPECT_EQ(chart().changeText(), "\u2014");
    EXPECT_EQ(chart().yDomain(), (RatingYDomain{0, 1}));
    chart().hoverAt(chart().plotRect().center());
    EXPECT_EQ(chart().hoveredSnapshotID(), std::nullopt);
    EXPECT_EQ(history().table()->rowCount(), 0);
    EXPECT_EQ(history().table()->placeholderCount(), 6);
    EXPECT_EQ(history().summaryText(), "No saved rating data for the selected dates");
    screenshot(view.get(), QStringLiteral("ratings-empty"));
}

TEST_F(RatingsViewTest, OneSnapshotDrawsTheDashedBaselineRule)
{
    const TrackedApp app = addRatedApp(QStringLiteral("Calm Focus"));
    capture(app, "US", clock.now(), 1234, 4.5);
    open(app);

    EXPECT_EQ(chart().plottedSnapshots().size(), 1);
    EXPECT_TRUE(chart().showsBaselineRule());
    EXPECT_EQ(chart().pointSymbolSize(chart().plottedSnapshots().first()), 52);
    EXPECT_EQ(chart().currentValueText(), "1,234");
    EXPECT_EQ(chart().changeText(), "\u2014");
    EXPECT_EQ(chart().changeTint(), NamedColor::secondary);
    EXPECT_FALSE(chart().isShowingEmptyState());
    EXPECT_EQ(history().summaryText(), "This app got 0 new ratings on the selected dates");
    EXPECT_EQ(history().table()->rowCount(), 1);
    EXPECT_EQ(history().table()->placeholderCount(), 5);

    // The rule sits at the point's value, drawn across the plot.
    const QImage image = view->grab().toImage();
    const QPoint chartOrigin = chart().mapTo(view.get(), QPoint(0, 0));
    const QRectF plot = chart().plotRect();
    const QPointF point = chart().pointFor(chart().plottedSnapshots().first());
    const int ruleY = chartOrigin.y() + int(std::floor(point.y()));
    int accentPixels = 0;
    for (int x = chartOrigin.x() + int(plot.left()) + 2; x < chartOrigin.x() + int(point.x()) - 12; ++x) {
        const QColor pixel = image.pixelColor(x, ruleY);
        accentPixels += pixel.blue() > pixel.red() + 40 ? 1 : 0;
    }
    const int span = int(point.x() - plot.left()) - 14;
    // Dashes of 5 on, 4 off: a little over half the run is coloured.
    EXPECT_GT(accentPixels, span * 4 / 10);
    EXPECT_LT(accentPixels, span * 8 / 10);

    history().setHistory(history().snapshots(), RatingChartMetric::average, RatingTimeFrame::all);
    EXPECT_EQ(chart().currentValueText(), "4.50");
    EXPECT_EQ(chart().yDomain(), (RatingYDomain{0, 5}));
    screenshot(view.get(), QStringLiteral("ratings-one-snapshot"));
}

TEST_F(RatingsViewTest, HoverPicksTheNearestSnapshotAndShowsItsTooltip)
{
    const TrackedApp app = addRatedApp(QStringLiteral("Calm Focus"));
    const QDateTime now = clock.now();
    capture(app, "US", now.addDays(-3), 100, 4.20);
    capture(app, "US", now.addDays(-2), std::nullopt, 4.30);  // no count: not plotted for counts
    capture(app, "US", now.addDays(-1), 108, 4.25);
    capture(app, "US", now, 112, 3.90);
    open(app);

    const QList<RatingSnapshot> plotted = chart().plottedSnapshots();
    ASSERT_EQ(plotted.size(), 3);
    EXPECT_EQ(chart().changeText(), "+12");
    EXPECT_EQ(chart().changeTint(), NamedColor::green);
    EXPECT_NEAR(chart().yDomain().lower, 93.4, 1e-9);
    EXPECT_NEAR(chart().yDomain().upper, 118.6, 1e-9);
    EXPECT_FALSE(chart().showsBaselineRule());
    // The table lists the snapshot the chart skips.
    EXPECT_EQ(history().table()->rowCount(), 4);
    EXPECT_EQ(history().table()->rowTexts(2)[1], "\u2014");

    const QPointF first = chart().pointFor(plotted[0]);
    const QPointF second = chart().pointFor(plotted[1]);
    const QPointF third = chart().pointFor(plotted[2]);
    // Nearer the second (two days away from the first, one from the third).
    QTest::mouseMove(&chart(), QPointF(first.x() * 0.3 + second.x() * 0.7, chart().plotRect().top() + 5).toPoint());
    EXPECT_EQ(chart().hoveredSnapshotID(), plotted[1].id);
    EXPECT_EQ(chart().pointSymbolSize(plotted[1]), 52);
    EXPECT_EQ(chart().pointSymbolSize(plotted[0]), 18);
    EXPECT_EQ(chart().tooltipLines(),
              QStringList({dateText(plotted[1].capturedAt, DateStyle::abbreviated), "Ratings Count: 108"}));
    // The vertical position does not matter.
    chart().hoverAt(QPointF(third.x() - 2, chart().plotRect().bottom() - 1));
    EXPECT_EQ(chart().hoveredSnapshotID(), plotted[2].id);
    chart().hoverAt(QPointF(first.x() + 3, chart().plotRect().center().y()));
    EXPECT_EQ(chart().hoveredSnapshotID(), plotted[0].id);
    screenshot(view.get(), QStringLiteral("ratings-hover"));
    // Over the y-axis labels, beside the plot: nothing.
    chart().hoverAt(QPointF(chart().plotRect().right() + 8, chart().plotRect().center().y()));
    EXPECT_EQ(chart().hoveredSnapshotID(), std::nullopt);

    // Average: the fall shows in red, with the locale's minus sign.
    chart().hoverAt(first);
    history().metricPicker()->setSelection(RatingChartMetric::average);
    QTest::mouseClick(history().metricPicker(), Qt::LeftButton, {},
                      history().metricPicker()->segmentRect(RatingChartMetric::average).center());
    EXPECT_EQ(view->metric(), RatingChartMetric::average);
    EXPECT_EQ(chart().plottedSnapshots().size(), 4);
    EXPECT_EQ(chart().changeText(), "-0.30");
    EXPECT_EQ(chart().changeTint(), NamedColor::red);
    EXPECT_EQ(chart().currentValueText(), "3.90");
    EXPECT_EQ(history().summaryText(), "There has been a -0.3 change in average rating over this period");
    // The hovered id survives the switch and still highlights its snapshot.
    EXPECT_EQ(chart().tooltipLines().value(1), "Average Rating: 4.20");
    EXPECT_EQ(history().table()->rowTexts(0)[1], "3.90");

    // The time frame cuts the history and keeps the metric.
    history().timeFramePicker()->setCurrentIndex(1);
    emit history().timeFramePicker()->activated(1);
    EXPECT_EQ(view->timeFrame(), RatingTimeFrame::week);
    EXPECT_EQ(view->metric(), RatingChartMetric::average);
    QTest::mouseClick(history().metricPicker(), Qt::LeftButton, {},
                      history().metricPicker()->segmentRect(RatingChartMetric::count).center());
    EXPECT_EQ(view->metric(), RatingChartMetric::count);
    EXPECT_EQ(view->timeFrame(), RatingTimeFrame::week);

    // Leaving the chart clears the highlight.
    chart().hoverAt(first);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&chart(), &leave);
    EXPECT_EQ(chart().hoveredSnapshotID(), std::nullopt);
}

TEST_F(RatingsViewTest, TheHistoryPaneSplitsItsHeight)
{
    // Pane height: table, chart. The table takes 42 %; in a pane too low for
    // that beside the chart's least 200, it gives way first (to its least
    // 190), so the 76 of the header and the 38 of the summary stay in it
    // (520: the pane in the window at its smallest).
    const struct {
        int pane, table, chart;
    } splits[] = {{1000, 420, 466}, {541, 227, 200}, {520, 206, 200}, {504, 190, 200}, {400, 190, 200}};
    for (const auto &split : splits) {
        EXPECT_EQ(RatingHistoryPane::tableHeight(split.pane), split.table) << split.pane;
        EXPECT_EQ(RatingHistoryPane::chartHeight(split.pane), split.chart) << split.pane;
    }

    const TrackedApp app = addRatedApp(QStringLiteral("Calm Focus"));
    for (int day = 0; day < 4; ++day) {
        capture(app, "US", clock.now().addDays(-day), 100 + day, 4.0);
    }
    open(app, {1280, 1000});
    EXPECT_EQ(history().height(), 1000);
    EXPECT_EQ(history().chart()->geometry(), QRect(0, 76, history().width(), 466));
    EXPECT_EQ(history().chart()->contentsRect(), QRect(14, 0, history().width() - 28, 466));
    EXPECT_EQ(history().table()->geometry(), QRect(0, 76 + 466, history().width(), 420));
    // Four rows, newest first, striped on odd rows; then two placeholder bars.
    const RatingHistoryTable &table = *history().table();
    EXPECT_EQ(table.rowCount(), 4);
    EXPECT_EQ(table.placeholderCount(), 2);
    EXPECT_EQ(table.rowTexts(0)[1], "100");
    EXPECT_EQ(table.rowTexts(3)[1], "103");
    EXPECT_EQ(RatingHistoryTable::rowFillOpacity(1), 0.065);
    EXPECT_EQ(RatingHistoryTable::rowFillOpacity(2), 0.0);
    EXPECT_EQ(RatingHistoryTable::placeholderOpacity(0), 0.07);
    EXPECT_EQ(RatingHistoryTable::placeholderOpacity(1), 0.095);

    // Lower than its parts at their least: the pane keeps the least height
    // that holds them and the view scrolls it whole, the summary last.
    EXPECT_EQ(RatingHistoryPane::leastFittingHeight(), 504);
    view->resize(1280, 450);
    QCoreApplication::processEvents();
    EXPECT_EQ(history().height(), 504);
    EXPECT_EQ(history().chart()->geometry(), QRect(0, 76, history().width(), 200));
    // The table keeps its own least 210, centred on its 190.
    EXPECT_EQ(history().table()->geometry(), QRect(0, 76 + 200 - 10, history().width(), 210));
    const QWidget *summary = history().findChild<QWidget *>(QStringLiteral("ratingHistorySummary"));
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->geometry(), QRect(0, 76 + 200 + 190, history().width(), 38));
    auto *scroll = view->findChild<QScrollArea *>(QStringLiteral("ratingsScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 504 - scroll->viewport()->height());
}

TEST_F(RatingsViewTest, ATemporaryAppHasNoRatings)
{
    const TrackedApp app = addRatedApp(QString(), TrackedAppKind::temporary);
    open(app, {900, 500});
    EXPECT_TRUE(view->isUnavailable());
    EXPECT_EQ(view->countriesPane(), nullptr);
    EXPECT_EQ(view->historyPane(), nullptr);
    auto *title = view->findChild<QLabel *>(QStringLiteral("unavailableTitle"));
    auto *description = view->findChild<QLabel *>(QStringLiteral("unavailableDescription"));
    ASSERT_TRUE(title && description);
    EXPECT_EQ(title->text(), "Ratings unavailable");
    EXPECT_EQ(description->text(), "Temporary apps do not have App Store ratings.");
    view->setSearch(QStringLiteral("us"));  // no panes to narrow
    screenshot(view.get(), QStringLiteral("ratings-temporary-app"));
}

TEST_F(RatingsViewTest, ARefreshShowsItsProgressAndEndsWithTheCount)
{
    on(QStringLiteral("/lookup"), [](const RecordedRequest &request) {
        const QString country = QUrlQuery(request.url).queryItemValue(QStringLiteral("country"));
        // Most storefronts know the app; a few do not.
        if (country == QLatin1String("is") || country == QLatin1String("lu")) {
            return StubResponse::json(resultsBody(nlohmann::json::array()));
        }
        nlohmann::json result = appResult(901, "Calm Focus");
        result["userRatingCount"] = country == QLatin1String("us") ? 5000 : int(country.at(0).unicode()) * 3;
        result["averageUserRating"] = 4.4;
        return StubResponse::json(resultsBody(nlohmann::json::array({result})));
    });
    RatingsView *ratings = showRatingsOfANewApp(QStringLiteral("Calm Focus"));
    ASSERT_NE(ratings, nullptr);
    RatingCountriesPane *countries = ratings->countriesPane();
    EXPECT_EQ(countries->footerTitle(), "0 Countries");

    QStringList footers;
    QList<int> bars;
    QObject::connect(model.get(), &AppModel::ratingRefreshProgressChanged, countries, [&] {
        footers << countries->footerTitle();
        bars << (countries->isShowingProgress() ? countries->progressBar()->value() : -1);
    });
    // The storefront chosen when the first storefronts come in.
    std::optional<QString> firstChoice;
    QObject::connect(model.get(), &AppModel::ratingSnapshotsChanged, countries, [&] {
        if (!firstChoice) {
            firstChoice = ratings->selectedStorefrontCode();
        }
    });
    // The window's Refresh in the ratings mode.
    model->refreshSelectedApp(true);
    waitUntil([&] { return footers.size() >= 87; });

    ASSERT_EQ(footers.size(), 87);
    EXPECT_EQ(footers.first(), "Loading countries 0/85");
    EXPECT_EQ(footers[30], "Loading countries 30/85");
    EXPECT_EQ(bars[30], 30);
    EXPECT_EQ(countries->progressBar()->maximum(), 85);
    EXPECT_EQ(footers[85], "Loading countries 85/85");
    EXPECT_EQ(footers.last(), "83 Countries");
    EXPECT_FALSE(countries->isShowingProgress());
    EXPECT_TRUE(countries->footerDetail().startsWith("Updated "));
    EXPECT_EQ(countries->countries().first().id(), "US");
    // The first choice outlives the rest of the refresh while it is listed.
    ASSERT_TRUE(firstChoice);
    EXPECT_NE(*firstChoice, "US");
    EXPECT_EQ(ratings->selectedStorefrontCode(), firstChoice);

    // A row chosen by hand outlives the next refresh too.
    QTest::mouseClick(countries->list()->viewport(), Qt::LeftButton, {}, countries->rowRect(0).center());
    EXPECT_EQ(ratings->selectedStorefrontCode(), "US");
    model->refreshSelectedApp(true);
    waitUntil([&] { return footers.size() >= 2 * 87; });
    EXPECT_EQ(footers.last(), "83 Countries");
    EXPECT_EQ(ratings->selectedStorefrontCode(), "US");
    EXPECT_EQ(ratings->historyPane()->snapshots().size(), 1);  // one per day

    // The toolbar's search reaches the view.
    pane->ratingsSearchField()->setText(QStringLiteral("united"));
    emit pane->ratingsSearchField()->textEdited(QStringLiteral("united"));
    EXPECT_EQ(ratings->search(), "united");
    EXPECT_EQ(countries->countries().size(), 3);  // the Emirates, the Kingdom, the States
    EXPECT_EQ(countries->footerTitle(), "3 Countries");
    screenshot(pane.get(), QStringLiteral("ratings-after-refresh"));

    // Another mode and back: a fresh view with the first choices again.
    ratings->selectStorefront(QStringLiteral("GB"));
    ratings->setMetric(RatingChartMetric::average);
    ratings->setTimeFrame(RatingTimeFrame::week);
    const QPointer<RatingsView> before = ratings;
    runSync(model->selectModeAsync(AppModel::Mode::keywords));
    runSync(model->selectModeAsync(AppModel::Mode::ratings));
    QCoreApplication::processEvents();
    auto *fresh = qobject_cast<RatingsView *>(pane->content());
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, before.data());
    EXPECT_EQ(fresh->search(), "");
    EXPECT_EQ(fresh->metric(), RatingChartMetric::count);
    EXPECT_EQ(fresh->timeFrame(), RatingTimeFrame::all);
    EXPECT_EQ(fresh->selectedStorefrontCode(), "US");
    EXPECT_EQ(fresh->countriesPane()->footerTitle(), "83 Countries");
}

TEST_F(RatingsViewTest, ARealisticHistoryInBothSchemes)
{
    const TrackedApp app = addRatedApp(QStringLiteral("Calm Focus"));
    addRealisticHistory(app);
    for (const QString &scheme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Theme::shared().apply(scheme, 13);
        open(app, {1400, 780});
        EXPECT_EQ(countries().countries().size(), 12);
        EXPECT_EQ(listedCodes().mid(0, 3), QStringList({"US", "GB", "DE"}));
        EXPECT_EQ(listedCodes().mid(10), QStringList({"IS", "LU"}));
        EXPECT_EQ(chart().plottedSnapshots().size(), 60);
        EXPECT_EQ(history().table()->placeholderCount(), 0);
        EXPECT_FALSE(chart().xAxisValues().isEmpty());
        EXPECT_LE(chart().xAxisValues().size(), 7);
        const QList<RatingSnapshot> plotted = chart().plottedSnapshots();
        chart().hoverAt(chart().pointFor(plotted[41]));
        EXPECT_EQ(chart().hoveredSnapshotID(), plotted[41].id);
        screenshot(view.get(), QStringLiteral("ratings-history-") + scheme);

        history().metricPicker()->setSelection(RatingChartMetric::average);
        QTest::mouseClick(history().metricPicker(), Qt::LeftButton, {},
                          history().metricPicker()->segmentRect(RatingChartMetric::average).center());
        view->setTimeFrame(RatingTimeFrame::month);
        clickRow(1);
        EXPECT_EQ(view->selectedStorefrontCode(), "GB");
        EXPECT_EQ(chart().plottedSnapshots().size(), 10);  // days 1, 4, … 28
        screenshot(view.get(), QStringLiteral("ratings-history-average-") + scheme);
    }
}

// Without a mouse: Tab reaches the countries list, the metric switch and the
// time-frame picker in that order, each showing its focus; the arrows move
// the storefront shown, the switch and the time frame change by keys.
TEST_F(RatingsViewTest, TheKeyboardDrivesTheCountriesTheMetricAndTheTimeFrame)
{
    on(QStringLiteral("/api/query"), [](const RecordedRequest &) { return StubResponse::json(purchasingPowerDataset()); });
    const TrackedApp app = addRatedApp(QStringLiteral("Calm Focus"));
    addRealisticHistory(app);
    MainWindow window(model.get());
    window.resize(1400, 820);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, int(hungAfter.count())));
    waitUntil([&] { return !model->isLoading(); });
    runSync(model->selectAppAsync(app.id));
    runSync(model->selectModeAsync(AppModel::Mode::ratings));
    drainEvents();
    auto *ratings = window.findChild<RatingsView *>();
    ASSERT_NE(ratings, nullptr);
    QListView *list = ratings->countriesPane()->list();
    RatingMetricPicker *metricPicker = ratings->historyPane()->metricPicker();
    QComboBox *timeFrame = ratings->historyPane()->timeFramePicker();
    RatingLineChart *shownChart = ratings->historyPane()->chart();
    const auto plottedCodes = [&] {
        QSet<QString> codes;
        for (const RatingSnapshot &snapshot : shownChart->plottedSnapshots()) {
            codes.insert(snapshot.storefront.code);
        }
        return codes;
    };

    // From the search field, Tab comes to the list, then the switch, then the time frame.
    QLineEdit *search = window.workspace()->ratingsSearchField();
    search->setFocus(Qt::TabFocusReason);
    waitUntil([&] { return QApplication::focusWidget() == search; });
    for (int presses = 0; presses < 20 && QApplication::focusWidget() != list; ++presses) {
        press(Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), list) << "Tab never reaches the countries list";
    EXPECT_EQ(list->currentIndex().row(), 0) << "the list stands on the storefront shown";

    // Down and Up move the storefront shown, and the chart follows.
    const std::pair<Qt::Key, QString> moves[] = {{Qt::Key_Down, "GB"}, {Qt::Key_Down, "DE"}, {Qt::Key_Up, "GB"}};
    for (const auto &[key, code] : moves) {
        press(key);
        EXPECT_EQ(ratings->selectedStorefrontCode(), code);
        EXPECT_EQ(ratings->countriesPane()->selectedCode(), code);
        EXPECT_EQ(list->currentIndex().data(Qt::UserRole).toString(), code);
        EXPECT_EQ(plottedCodes(), QSet<QString>({code}));
    }
    EXPECT_EQ(shownChart->plottedSnapshots().size(), 20);
    screenshot(&window, QStringLiteral("ratings-keyboard-countries"));

    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), metricPicker) << "the metric switch follows the list";
    const std::pair<Qt::Key, RatingChartMetric> switches[] = {{Qt::Key_Right, RatingChartMetric::average},
                                                              {Qt::Key_Right, RatingChartMetric::average},
                                                              {Qt::Key_Left, RatingChartMetric::count},
                                                              {Qt::Key_Space, RatingChartMetric::average}};
    for (const auto &[key, metric] : switches) {
        press(key);
        EXPECT_EQ(ratings->metric(), metric);
        EXPECT_EQ(metricPicker->selection(), metric);
        EXPECT_EQ(shownChart->metric(), metric);
    }
    EXPECT_EQ(plottedCodes(), QSet<QString>({"GB"}));
    screenshot(&window, QStringLiteral("ratings-keyboard-average"));

    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), timeFrame) << "the time frame follows the metric switch";
    press(Qt::Key_Down);
    EXPECT_EQ(ratings->timeFrame(), RatingTimeFrame::week);
    EXPECT_EQ(timeFrame->currentText(), QStringLiteral("7 Days"));
    EXPECT_FALSE(timeFrame->view()->isVisible()) << "the arrow changes the choice without opening the list";
    EXPECT_GT(shownChart->plottedSnapshots().size(), 0);
    EXPECT_LT(shownChart->plottedSnapshots().size(), 20);
    press(Qt::Key_Up);
    EXPECT_EQ(ratings->timeFrame(), RatingTimeFrame::all);
    EXPECT_EQ(shownChart->plottedSnapshots().size(), 20);

    // Each stop's crop changes while it holds the focus, and keeps its size.
    for (const QString &scheme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Theme::shared().apply(scheme, 13);
        for (QWidget *stop : {static_cast<QWidget *>(list), static_cast<QWidget *>(metricPicker),
                              static_cast<QWidget *>(timeFrame)}) {
            SCOPED_TRACE((scheme + QLatin1Char(' ') + stop->objectName()).toStdString());
            stop->setFocus(Qt::TabFocusReason);
            waitUntil([&] { return QApplication::focusWidget() == stop; });
            drainEvents();
            // The ring is drawn around the control, so the crop takes its margin.
            const auto crop = [&] {
                return window.grab(QRect(stop->mapTo(&window, QPoint()), stop->size()).adjusted(-6, -6, 6, 6))
                    .toImage();
            };
            const QImage focused = crop();
            screenshot(&window, QStringLiteral("ratings-keyboard-%1-%2").arg(stop->objectName(), scheme));
            search->setFocus(Qt::TabFocusReason);
            waitUntil([&] { return QApplication::focusWidget() == search; });
            drainEvents();
            const QImage unfocused = crop();
            EXPECT_EQ(focused.size(), unfocused.size());
            EXPECT_NE(focused, unfocused) << "the focus shows";
        }
    }
}

TEST_F(RatingsViewTest, TheWindowsRefreshFillsTheRatingsMode)
{
    // The window's start-up load reads the purchasing-power dataset.
    on(QStringLiteral("/api/query"), [](const RecordedRequest &) { return StubResponse::json(purchasingPowerDataset()); });
    on(QStringLiteral("/lookup"), [](const RecordedRequest &request) {
        const QString country = QUrlQuery(request.url).queryItemValue(QStringLiteral("country"));
        nlohmann::json result = appResult(901, "Calm Focus");
        result["userRatingCount"] = country == QLatin1String("us") ? 48210 : (country.at(1).unicode() % 40) * 97;
        result["averageUserRating"] = 3.9 + (country.at(0).unicode() % 10) / 10.0;
        return StubResponse::json(resultsBody(nlohmann::json::array({result})));
    });
    const TrackedApp app = addRatedApp(QStringLiteral("Calm Focus"));
    MainWindow window(model.get());
    window.resize(1400, 820);
    window.show();
    waitUntil([&] { return !model->isLoading(); });
    runSync(model->selectAppAsync(app.id));
    runSync(model->selectModeAsync(AppModel::Mode::ratings));
    QCoreApplication::processEvents();
    auto *ratings = window.findChild<RatingsView *>();
    ASSERT_NE(ratings, nullptr);
    EXPECT_TRUE(ratings->countriesPane()->isShowingEmptyState());
    screenshot(&window, QStringLiteral("ratings-main-window-empty"));

    window.refreshButton()->click();
    waitUntil([&] { return ratings->countriesPane()->isShowingProgress(); });
    EXPECT_TRUE(ratings->countriesPane()->footerTitle().startsWith("Loading countries "));
    waitUntil([&] { return !model->ratingRefreshProgress(); });
    QCoreApplication::processEvents();
    EXPECT_EQ(ratings->countriesPane()->footerTitle(), "85 Countries");
    EXPECT_EQ(ratings->countriesPane()->countries().first().id(), "US");
    EXPECT_EQ(model->errorMessage().value_or(QString()), QString());
    screenshot(&window, QStringLiteral("ratings-main-window"));

    // 85 rows scroll, and the scroll bar lies over the rows' trailing padding:
    // the name column keeps the pane's whole width.
    RatingCountriesPane *countries = ratings->countriesPane();
    auto *bar = countries->list()->findChild<QScrollBar *>(QStringLiteral("overlayScrollBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(countries->list()->viewport()->width(), 350);
    EXPECT_LE(bar->width(), 12) << "within the rows' 12-point trailing padding";
    bar->setValue(bar->maximum());
    EXPECT_EQ(countries->list()->verticalScrollBar()->value(), countries->list()->verticalScrollBar()->maximum());

    // At the window's minimum size, with a menu bar over it as the program's
    // window has, both panes fit side by side: nothing to scroll sideways
    // to. Lower than the history's parts, the panes scroll down whole, the
    // summary inside its pane.
    window.menuBar()->addMenu(QStringLiteral("File"));
    window.resize(window.minimumSize());
    QCoreApplication::processEvents();
    EXPECT_EQ(window.size(), QSize(1180, 590));
    RatingHistoryPane *historyPane = ratings->historyPane();
    auto *scroll = ratings->findChild<QScrollArea *>(QStringLiteral("ratingsScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(scroll->widget()->width(), scroll->viewport()->width());
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), std::max(0, scroll->widget()->height() - scroll->viewport()->height()));
    const QWidget *summary = historyPane->findChild<QWidget *>(QStringLiteral("ratingHistorySummary"));
    ASSERT_NE(summary, nullptr);
    EXPECT_LE(summary->geometry().bottom(), historyPane->height() - 1) << "the summary inside its pane";
    screenshot(&window, QStringLiteral("ratings-main-window-minimum"));

    // Where even that is too small, the panes scroll whole, both ways, and
    // the summary keeps its place under the table.
    RatingsView small(model.get(), app, QString());
    small.resize(700, 400);
    small.show();
    QCoreApplication::processEvents();
    auto *smallScroll = small.findChild<QScrollArea *>(QStringLiteral("ratingsScroll"));
    ASSERT_NE(smallScroll, nullptr);
    EXPECT_GT(smallScroll->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(smallScroll->verticalScrollBar()->maximum(), 0);
    const QWidget *smallSummary = small.historyPane()->findChild<QWidget *>(QStringLiteral("ratingHistorySummary"));
    ASSERT_NE(smallSummary, nullptr);
    EXPECT_LE(smallSummary->geometry().bottom(), small.historyPane()->height() - 1);
}

// The user moves on to another app while a storefront of this app's ratings
// refresh is still out: the other app's pane shows no progress of its own,
// and its Refresh cannot be pressed until that refresh has ended (a click
// would be ignored); then it refreshes the other app.
TEST_F(RatingsViewTest, AnotherAppShowsNoProgressAndWaitsForTheRefreshElsewhere)
{
    on(QStringLiteral("/api/query"), [](const RecordedRequest &) { return StubResponse::json(purchasingPowerDataset()); });
    const TrackedApp first = addRatedApp(QStringLiteral("Calm Focus"));
    const TrackedApp second = addRatedApp(QStringLiteral("Deep Sleep"));
    MainWindow window(model.get());
    window.resize(1400, 820);
    window.show();
    waitUntil([&] { return !model->isLoading(); });
    runSync(model->selectAppAsync(first.id));
    runSync(model->selectModeAsync(AppModel::Mode::ratings));
    QCoreApplication::processEvents();

    const auto shownRatings = [&]() -> RatingsView * {
        auto *ratings = window.findChild<RatingsView *>();
        return ratings && ratings->isVisible() ? ratings : nullptr;
    };
    struct Seen {
        bool secondShown = false;
        bool progressOnSecond = true;
        QString secondFooter;
        bool refreshEnabled = true;
    } seen;
    on(QStringLiteral("/lookup"), [&](const RecordedRequest &request) {
        const QString id = QUrlQuery(request.url).queryItemValue(QStringLiteral("id"));
        if (id == QString::number(*first.trackID) && model->selectedAppID() == first.id) {
            // While the first storefront of the first app is out, the user
            // selects the second app and its ratings.
            runSync(model->selectAppAsync(second.id));
            runSync(model->selectModeAsync(AppModel::Mode::ratings));
            const auto secondShown = [&] { return shownRatings() && shownRatings()->app().id == second.id; };
            if (QTest::qWaitFor(secondShown, int(hungAfter.count()))) {
                RatingsView *ratings = shownRatings();
                seen.secondShown = true;
                seen.progressOnSecond = ratings->countriesPane()->isShowingProgress();
                seen.secondFooter = ratings->countriesPane()->footerTitle();
                seen.refreshEnabled = window.refreshButton()->isEnabled();
                screenshot(&window, QStringLiteral("ratings-refresh-of-another-app"));
                // A click now does nothing, and is not lost silently: it
                // cannot be made.
                window.refreshButton()->click();
            }
        }
        nlohmann::json result = appResult(id.toLongLong(), "Rated");
        result["userRatingCount"] = 12;
        result["averageUserRating"] = 4.0;
        return StubResponse::json(resultsBody(nlohmann::json::array({result})));
    });

    window.refreshButton()->click();
    waitUntil([&] { return seen.secondShown && !model->ratingRefreshProgress(); }, 60'000);
    EXPECT_FALSE(seen.progressOnSecond) << seen.secondFooter.toStdString();
    EXPECT_EQ(seen.secondFooter, "0 Countries");
    EXPECT_FALSE(seen.refreshEnabled);
    // The first app's refresh stopped at its first storefront; no click reached the second.
    const auto lookupsOf = [&](const TrackedApp &app) {
        int n = 0;
        for (const auto &request : server.requests()) {
            n += request.path() == QLatin1String("/lookup")
                 && QUrlQuery(request.url).queryItemValue(QStringLiteral("id")) == QString::number(*app.trackID);
        }
        return n;
    };
    EXPECT_EQ(lookupsOf(first), 1);
    EXPECT_EQ(lookupsOf(second), 0);

    // Once it has ended, Refresh is back and refreshes the second app.
    QCoreApplication::processEvents();
    ASSERT_TRUE(window.refreshButton()->isEnabled());
    window.refreshButton()->click();
    waitUntil([&] { return shownRatings() && shownRatings()->countriesPane()->isShowingProgress(); });
    waitUntil([&] { return !model->ratingRefreshProgress(); }, 60'000);
    QCoreApplication::processEvents();
    ASSERT_NE(shownRatings(), nullptr);
    EXPECT_EQ(shownRatings()->app().id, second.id);
    EXPECT_EQ(shownRatings()->countriesPane()->footerTitle(), "85 Countries");
    EXPECT_EQ(lookupsOf(second), 85);
}

// Another program holds the database's lock while a refresh saves what it
// fetched: the footer says why the count stands still, and the line goes once
// the lock does and the refresh ends.
TEST_F(RatingsViewTest, ARefreshHeldUpByAnotherProgramSaysSo)
{
    on(QStringLiteral("/lookup"), [](const RecordedRequest &) {
        nlohmann::json result = appResult(901, "Calm Focus");
        result["userRatingCount"] = 120;
        result["averageUserRating"] = 4.4;
        return StubResponse::json(resultsBody(nlohmann::json::array({result})));
    });
    RatingsView *ratings = showRatingsOfANewApp(QStringLiteral("Calm Focus"));
    ASSERT_NE(ratings, nullptr);
    RatingCountriesPane *countries = ratings->countriesPane();

    SQLite::Database other(store().path().toStdString(), SQLite::OPEN_READWRITE, 60'000);
    other.exec("BEGIN IMMEDIATE");
    model->refreshSelectedApp(true);
    const QString heldUp = QStringLiteral(": another program is using the database");
    waitUntil([&] { return model->isWaitingForAnotherProgram() && countries->footerTitle().endsWith(heldUp); });
    EXPECT_TRUE(countries->footerTitle().startsWith(QStringLiteral("Loading countries ")));
    screenshot(pane.get(), QStringLiteral("ratings-refresh-held-by-another-program"));

    other.exec("COMMIT");
    waitUntil([&] { return !countries->isShowingProgress(); });
    EXPECT_FALSE(model->isWaitingForAnotherProgram());
    EXPECT_FALSE(countries->footerTitle().contains(heldUp));
    EXPECT_EQ(countries->footerTitle(), QStringLiteral("85 Countries"));
}
