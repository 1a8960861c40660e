#pragma once

#include "Model/Json.h"
#include "ModelEnvironment.h"

#include "../../core/Catalogue/CatalogueTestSupport.h"

#include "AppModel/AppModel.h"
#include "Platform/SecretStore.h"
#include "Widgets/ModalSeam.h"
#include "Widgets/RemoteImageLoader.h"
#include "Widgets/Screenshot.h"
#include "Widgets/Theme.h"

#include "LoopbackServer.h"
#include "RunSync.h"
#include "WaitUntil.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace obrel::test {

// What a keyword of the fixture library measured.
struct Measured {
    // A constructor rather than an aggregate: rows of the tables below name
    // only the leading fields they need.
    Measured(QString text_, std::optional<int> popularity_ = {}, std::optional<int> difficulty_ = {},
             std::optional<int> position_ = {}, QString classification_ = {}, int competitors_ = 12,
             QString notes_ = {}, QString storefront_ = QStringLiteral("US"))
        : text(std::move(text_)), popularity(popularity_), difficulty(difficulty_), position(position_),
          classification(std::move(classification_)), competitors(competitors_), notes(std::move(notes_)),
          storefront(std::move(storefront_))
    {
    }

    // Also the key by which addAppWithKeywords finds the stored row again, so texts must differ
    // within one list, even across storefronts.
    QString text;
    std::optional<int> popularity;
    std::optional<int> difficulty;
    std::optional<int> position;
    // Empty means no classification; metricsFor then leaves the metric unset instead of storing an
    // empty text.
    QString classification;
    int competitors = 12;
    QString notes;
    QString storefront;
};

// One application model over a real database file in a temporary folder,
// every web service played by one loopback stand-in (App Store search, chart
// feed and app icons), a manual clock and an in-memory secret store.
class WorkspaceTest : public ::testing::Test {
protected:
    using Route = std::function<StubResponse(const RecordedRequest &)>;

    void SetUp() override
    {
        // On failure this returns at once and leaves model null, which TearDown allows for.
        ASSERT_TRUE(dir.isValid());
        ModalSeam::reset();
        RemoteImageLoader::shared().clear();
        // Snapshots a few hours old, so "Last update" reads like a working day.
        clock.setNow(QDateTime::currentDateTimeUtc().addSecs(-3 * 3600));
        // Registered routes are tried before the built-in icon reply, so a test can replace the
        // icons too. The list is read on each request, which is why on() works after SetUp has
        // run.
        server.setHandler([this](const RecordedRequest &request) {
            for (const auto &[prefix, route] : routes) {
                if (request.path().startsWith(prefix)) {
                    return route(request);
                }
            }
            if (request.path().startsWith(QStringLiteral("/icon/"))) {
                // The number is cut out of the path: "/icon/7.png" gives "7.png", then "7", then
                // 7. A name that is no number gives 0.
                return iconReply(request.path().section(QLatin1Char('/'), 2).section(QLatin1Char('.'), 0, 0).toInt());
            }
            // A request no route expects gets a 404, so a test that forgot a route sees a failed
            // request and not invented data.
            return StubResponse{404, {}, "not found", false};
        });
        const AppModel::Environment environment = test::loopbackEnvironment(
            clock, transport, secrets, server.baseUrl(), dir.filePath(QStringLiteral("support")));
        model = std::make_unique<AppModel>(
            std::make_unique<DatabaseStore>(dir.filePath(QStringLiteral("workspace.sqlite")), clock), environment);
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp failed fatally, so the model may be missing.
        // Settling comes first so that running work does not outlive the server and the folder it
        // uses.
        if (model) {
            runSync(model->settle());
        }
        ModalSeam::reset();
    }

    // The first matching prefix wins, in the order of registration. A longer prefix must be
    // registered before a shorter one that covers it.
    void on(const QString &prefix, Route route) { routes.append({prefix, std::move(route)}); }
    DatabaseStore &store() { return model->database(); }

    QString iconURL(int n) const { return server.baseUrl().toString() + QStringLiteral("/icon/%1.png").arg(n); }

    // Search results naming apps "<prefix> 1", "<prefix> 2", … with icons.
    QList<AppleApp> resultApps(int count, const QString &prefix, qint64 firstID = 5000) const
    {
        static const char *sellers[] = {"Mindful Labs", "Quiet Studio", "Northwind Apps", "Bright Co."};
        QList<AppleApp> apps;
        for (int i = 0; i < count; ++i) {
            AppleApp app;
            app.trackID = firstID + i;
            app.name = prefix + QStringLiteral(" %1").arg(i + 1);
            // Gaps are left on purpose in a fixed pattern: every ninth app has no seller and every
            // fifth no rating. For i = 8 the seller is missing, the rating is 3.6 + 1 * 0.2 = 3.8
            // and the count 180000 / 9 = 20000.
            app.sellerName = i % 9 == 8 ? std::nullopt : std::optional(QString::fromLatin1(sellers[i % 4]));
            app.artworkURL100 = iconURL(i);
            if (i % 5 != 4) {
                app.averageRating = 3.6 + (i % 7) * 0.2;
                app.ratingCount = qint64(180000 / (i + 1));
            }
            apps.append(app);
        }
        return apps;
    }

    static KeywordMetrics metricsFor(const Measured &m)
    {
        KeywordMetrics metrics;
        metrics.popularity = m.popularity;
        metrics.difficulty = m.difficulty;
        if (m.popularity && m.difficulty) {
            // Needs both figures. Popularity 72 and difficulty 58 give 72 - 29 + 20 = 63; the
            // halving is integer division, so an odd difficulty loses its half.
            metrics.opportunity = std::clamp(*m.popularity - *m.difficulty / 2 + 20, 0, 100);
        }
        if (!m.classification.isEmpty()) {
            metrics.classification = m.classification;
        }
        // Without a difficulty there is no base for the tiers, and the list stays empty.
        if (m.difficulty) {
            const int base = *m.difficulty;
            const QStringList names{QStringLiteral("Top 5"), QStringLiteral("Top 10"), QStringLiteral("Top 20")};
            const QStringList meaning{QStringLiteral("Established leaders"), QStringLiteral("Reachable with reviews"),
                                      QStringLiteral("Open to new apps")};
            for (int i = 0; i < 3; ++i) {
                RankingTier tier;
                tier.title = names[i];
                // Each wider tier is 20 points easier. Difficulty 58 gives 76, 56 and 36;
                // difficulty 88 gives 106, clamped to 100, then 86 and 66.
                tier.score = std::clamp(base + 18 - i * 20, 0, 100);
                tier.interpretation = meaning[i];
                tier.minimumReviews = 1200 / (i + 1);
                tier.weakestApp = QStringLiteral("Tiny Timer");
                tier.medianReviews = 48000 / (i + 1);
                tier.weakAppCount = i + 1;
                tier.titleMatchCount = 2 + i;
                tier.totalApps = i == 0 ? 5 : (i == 1 ? 10 : 20);
                metrics.rankingTiers.append(tier);
            }
        }
        return metrics;
    }

    // A real app with the given keywords, measured as described, in the store.
    TrackedApp addAppWithKeywords(const QString &name, const QList<Measured> &keywords,
                                  TrackedAppKind kind = TrackedAppKind::real)
    {
        TrackedApp app;
        if (kind == TrackedAppKind::temporary) {
            // A temporary app is created without a name or track ID, so the name argument has no
            // effect here.
            app = store().createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates());
        } else {
            AppleApp result;
            // Counts up per fixture, so the first real app gets ID 901 and icon 21, the next 902
            // and 22.
            result.trackID = 900 + ++m_apps;
            result.name = name;
            result.sellerName = QStringLiteral("Obrel Demo");
            result.artworkURL100 = iconURL(20 + m_apps);
            app = store().addApp(result, ApplePlatform::iPhone, Storefront::unitedStates());
        }
        // Oldest first, so the store's newest-first order is the reverse.
        for (const Measured &m : keywords) {
            // Moves the clock before each insert so that no two keywords share a time, which would
            // leave their order open.
            clock.advance(std::chrono::minutes(3));
            store().insertKeywords({m.text}, app.id, Storefront::forCode(m.storefront), clock.now());
        }
        const QList<TrackedKeyword> stored = store().loadKeywords(app.id);
        for (const Measured &m : keywords) {
            const auto it = std::find_if(stored.cbegin(), stored.cend(),
                                         [&m](const TrackedKeyword &k) { return k.text == m.text; });
            if (!m.notes.isEmpty()) {
                clock.advance(std::chrono::minutes(1));
                store().updateKeywordNotes(it->id, m.notes);
            }
            // Popularity or difficulty decides whether a snapshot is saved. A row with neither,
            // such as "calm app", stays unmeasured, and a position or classification given alone
            // would not be stored.
            if (m.popularity || m.difficulty) {
                store().saveKeywordSnapshot(it->id, metricsFor(m), m.position, resultApps(m.competitors, m.text));
            }
        }
        return app;
    }

    // One day's figures of a storefront, as a ratings refresh stores them.
    void capture(const TrackedApp &app, const char *code, const QDateTime &capturedAt, std::optional<qint64> count,
                 std::optional<double> average)
    {
        AppleApp result;
        // An app without a track ID, as a temporary one may be, is stored under 1. The time comes
        // from the caller and not from the fixture's clock, so a test can lay out a history of
        // days.
        result.trackID = app.trackID.value_or(1);
        result.name = app.name;
        result.ratingCount = count;
        result.averageRating = average;
        store().saveRatingSnapshot(app, Storefront::forCode(QString::fromLatin1(code)), capturedAt, result);
    }

    // Publishes the library and selects the app, as the sidebar would.
    void select(const TrackedApp &app)
    {
        // The reload comes first because the rows were written past the model; it has to know the
        // app before it can select it. Both steps run to completion before the next statement.
        runSync(model->reloadLibraryAsync());
        runSync(model->selectAppAsync(app.id));
    }

    // The realistic library of the screenshots.
    static QList<Measured> realisticKeywords()
    {
        // Covers the states a table can show: ranked, measured but unranked ("sleep sounds"), not
        // measured ("calm app") and another storefront (DE). The numbers after the classification
        // are how many result apps are generated, from 0 to 200.
        return {
            {QStringLiteral("meditation"), 72, 58, 4, QStringLiteral("Good Target"), 200,
             QStringLiteral("Hero keyword for the subtitle")},
            {QStringLiteral("sleep sounds"), 64, 81, {}, QStringLiteral("High Competition"), 180},
            {QStringLiteral("focus timer"), 48, 33, 12, QStringLiteral("Sweet Spot"), 96},
            {QStringLiteral("breathing exercises"), 41, 22, 2, QStringLiteral("Hidden Gem"), 64,
             QStringLiteral("Try in promo text")},
            {QStringLiteral("white noise"), 77, 88, {}, QStringLiteral("Avoid"), 200},
            {QStringLiteral("pomodoro"), 35, 47, 31, QStringLiteral("Moderate"), 140},
            {QStringLiteral("study music"), 22, 30, {}, QStringLiteral("Low Volume"), 6},
            {QStringLiteral("calm app"), {}, {}, {}, {}, 0},
            {QStringLiteral("schlafger\u00E4usche"), 30, 20, 7, QStringLiteral("Hidden Gem"), 40, {},
             QStringLiteral("DE")},
            {QStringLiteral("mindfulness journal"), 55, 64, 18, QStringLiteral("Good Target"), 120},
        };
    }

    // Members are destroyed in reverse order, so the model goes before the transport, server,
    // clock and the folder that holds its database file. Keep model below them.
    QTemporaryDir dir;
    ManualClock clock;
    LoopbackServer server;
    HttpTransport transport;
    InMemorySecretStore secrets;
    // A list and not a map, because the order of registration decides between overlapping
    // prefixes.
    QList<std::pair<QString, Route>> routes;
    std::unique_ptr<AppModel> model;

private:
    int m_apps = 0;
};

// A search reply of `count` apps.
inline StubResponse searchReplyOf(int count, qint64 firstID = 1000, const std::string &prefix = "App")
{
    // Made an array explicitly, since a default json value is null; a count of 0 then still gives
    // an empty list of results.
    nlohmann::json results = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        results.push_back(appResult(firstID + i, prefix + " " + std::to_string(i + 1)));
    }
    return StubResponse::json(resultsBody(results));
}

} // namespace obrel::test
