#pragma once

#include "Model/Json.h"
#include "ModelEnvironment.h"

#include "../Catalogue/CatalogueTestSupport.h"
#include "../Storage/StorageFixture.h"

#include "AppModel/AppModel.h"
#include "Catalogue/LiveAppleStoreClient.h"
#include "Model/Instant.h"
#include "Platform/SecretStore.h"

#include "LoopbackServer.h"
#include "RunSync.h"
#include "WaitUntil.h"

#include <QHash>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace obrel::test {

// The analytics events a model sent.
class RecordingAnalytics final : public AnalyticsClient {
public:
    void initialize(const QString &, const AnalyticsProperties &) override {}
    void optIn() override {}
    void optOut() override {}
    void track(const QString &event, const AnalyticsProperties &properties) override
    {
        events.append({event, properties});
    }

    QList<std::pair<QString, AnalyticsProperties>> events;
};

// One application model over a real database file in a temporary folder, its
// clients pointed at one loopback stand-in that plays every web service, a
// manual clock and an in-memory secret store. Tests route requests by path
// with `on`; anything unrouted answers 404.
class AppModelTest : public ::testing::Test {
protected:
    using Route = std::function<StubResponse(const RecordedRequest &)>;

    AppModelTest()
    {
        server.setHandler([this](const RecordedRequest &request) {
            for (const auto &[prefix, route] : routes) {
                if (request.path().startsWith(prefix)) {
                    return route(request);
                }
            }
            return StubResponse{404, {}, "not found", false};
        });
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        makeModel();
    }

    void makeModel()
    {
        const AppModel::Environment environment = test::loopbackEnvironment(
            clock, transport, secrets, server.baseUrl(), dir.filePath(QStringLiteral("support")));
        // One store per file: the earlier model lets go of it first, as a
        // quit before the next start does.
        model.reset();
        model = std::make_unique<AppModel>(
            std::make_unique<DatabaseStore>(modelFile(), clock), environment);
        model->setAnalyticsClient(&analytics);
    }

    // Each request the stand-in holds unanswered times out as soon as it is
    // held, through the transport's own idle time-out; the App Store client's
    // idle limit outlasts any wait of a test, so none times out on the clock.
    void timeOutHeldRequestsAtOnce()
    {
        model->appleClient().setRequestTimeout(Duration(2 * hungAfter));
        server.timeOutHeldRequestsIn(&transport);
    }

    // Requests whose path starts with `prefix` are answered by `route`.
    void on(const QString &prefix, Route route) { routes.append({prefix, std::move(route)}); }

    DatabaseStore &store() { return model->database(); }
    SQLite::Database &db() { return store().connection(); }

    template <class T>
    T run(QCoro::Task<T> task)
    {
        return runSync(std::move(task));
    }
    // Lets every task the model started run to its end.
    void settle() { runSync(model->settle()); }
    // Requests to `path`, in order.
    QList<RecordedRequest> requestsTo(const QString &path) const
    {
        QList<RecordedRequest> matching;
        for (const auto &request : server.requests()) {
            if (request.path() == path) {
                matching.append(request);
            }
        }
        return matching;
    }
    static QString queryValue(const RecordedRequest &request, const char *key)
    {
        return QUrlQuery(request.url).queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    }

    // Every row of every table of the model's file, read through `connection`.
    static QStringList rowsOf(SQLite::Database &connection)
    {
        QStringList rows;
        SQLite::Statement tables(connection, "SELECT name FROM sqlite_master WHERE type = 'table' "
                                             "AND name NOT LIKE 'sqlite_%' ORDER BY name");
        while (tables.executeStep()) {
            const std::string table = tables.getColumn(0).getString();
            SQLite::Statement select(connection, "SELECT * FROM \"" + table + "\"");
            while (select.executeStep()) {
                QStringList values{QString::fromStdString(table)};
                for (int i = 0; i < select.getColumnCount(); ++i) {
                    const SQLite::Column value = select.getColumn(i);
                    if (value.isNull()) {
                        values.append(QStringLiteral("NULL"));
                    } else if (value.isBlob()) {
                        const auto *bytes = static_cast<const char *>(value.getBlob());
                        values.append(QString::fromLatin1(QByteArray(bytes, value.getBytes()).toHex()));
                    } else {
                        values.append(QString::fromStdString(value.getString()));
                    }
                }
                rows.append(values.join(u'|'));
            }
        }
        rows.sort();
        return rows;
    }
    QString modelFile() const { return dir.filePath(QStringLiteral("model.sqlite")); }

    // What releasing the model (as quitting does) did, seen from outside:
    // the announcements it made, the requests that reached the stand-in after
    // it, and the rows of the file before it and reopened after it.
    struct Release {
        qsizetype announcements = 0;
        qsizetype laterRequests = 0;
        QStringList rowsBefore;
        QStringList rowsAfter;
    };
    Release releaseModel()
    {
        Release release;
        release.rowsBefore = rowsOf(db());
        std::vector<std::unique_ptr<QSignalSpy>> announcements;
        const QMetaObject &meta = AppModel::staticMetaObject;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            if (meta.method(i).methodType() == QMetaMethod::Signal) {
                announcements.push_back(std::make_unique<QSignalSpy>(model.get(), meta.method(i)));
            }
        }
        const qsizetype requests = server.requests().size();
        model.reset();
        for (const auto &spy : announcements) {
            release.announcements += spy->count();
        }
        // Time for anything the released model would still send or write.
        QTest::qWait(100);
        release.laterRequests = server.requests().size() - requests;
        SQLite::Database reopened(modelFile().toStdString(), SQLite::OPEN_READONLY);
        release.rowsAfter = rowsOf(reopened);
        return release;
    }

    // Library rows made directly in the store.
    TrackedApp addRealApp(qint64 trackID, const QString &name, const Storefront &storefront = Storefront::unitedStates(),
                          ApplePlatform platform = ApplePlatform::iPhone)
    {
        return store().addApp(appleApp(trackID, name), platform, storefront);
    }
    QList<TrackedKeyword> addKeywordRows(const TrackedApp &app, const QStringList &texts,
                                         const Storefront &storefront = Storefront::unitedStates())
    {
        store().insertKeywords(texts, app.id, storefront, clock.now());
        return store().loadKeywords(app.id);
    }

    QTemporaryDir dir;
    ManualClock clock;
    LoopbackServer server;
    // A test may end the transport and make it again in its place: a
    // process is forked only once it has no thread besides its own.
    std::optional<HttpTransport> liveTransport{std::in_place};
    HttpTransport &transport = *liveTransport;
    InMemorySecretStore secrets;
    RecordingAnalytics analytics;
    QList<std::pair<QString, Route>> routes;
    std::unique_ptr<AppModel> model;
};

// A search reply whose results are apps `firstID`, `firstID + 1`, … named "<prefix> n".
inline StubResponse searchReply(int count, qint64 firstID = 1000, const std::string &prefix = "App")
{
    nlohmann::json results = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        results.push_back(appResult(firstID + i, prefix + " " + std::to_string(i + 1)));
    }
    return StubResponse::json(resultsBody(results));
}

} // namespace obrel::test
