#pragma once

#include "LoopbackServer.h"
#include "ServiceReplies.h"

#include "Model/Json.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace obrel::test {

// Every web service the program talks to, played on 127.0.0.1 with realistic
// answers: the public App Store (search, lookup, chart feed, app icons) and
// its web search page, App Store Connect (pricing and App Store page, with
// paging and token checks), OpenAI, the purchasing-power backend, the usage
// analytics ingestion and the update feed. Each service has a server of its
// own, so what one received can be read on its own.
class StandInServices {
public:
    // An app the stand-in App Store lists beyond the catalogue fixture.
    struct OwnApp {
        qint64 trackID = 0;
        QString name;
        QString seller;
        QString bundleID;
    };

    // `dataDir` holds the fixtures (tests/data).
    explicit StandInServices(const QString &dataDir);
    ~StandInServices();

    // The OBREL_* variables that point the program here, name and value.
    QList<std::pair<QByteArray, QByteArray>> environment() const;
    // Sets them in this process.
    void exportEnvironment() const;

    // The tracked app of the scenarios: found by name, ranked for most
    // keywords, owned in App Store Connect under its bundle ID.
    static OwnApp focusApp();
    // The App Store territories App Store Connect prices in, with their
    // currencies (the purchasing-power dataset's and more).
    static const QHash<QString, QString> &territoryCurrencies();
    // The App Store Connect key the token checks expect.
    static QString keyID() { return QStringLiteral("2X9R4HXF34"); }
    static QString issuerID() { return QStringLiteral("69a6de70-03db-47e3-e053-5b8c7c11a4d1"); }
    QString privateKeyPath() const;

    // Answers given to the next App Store searches (term and web page)
    // instead of the normal ones, in order.
    std::deque<StubResponse> searchFaults;
    std::deque<StubResponse> webSearchFaults;

    // App Store Connect's state: the App Store page and what was published.
    StoreConnectPage page;
    QList<Json> publishedPriceSchedules;
    QList<Json> publishedSubscriptionPrices;
    // Answers given instead of creating the next subscription price in a
    // territory (each used once), by territory id.
    QHash<QString, StubResponse> subscriptionPriceFaults;
    // Answers given to the next OpenAI generation requests instead of the
    // packages, in order.
    std::deque<StubResponse> generationReplies;
    // Requests refused for a missing or bad token.
    int refusedTokens = 0;
    // Target locales of the OpenAI generation requests, in order.
    QStringList generationLocales;
    // Requests whose answer threw inside the stand-in (answered 500).
    int faults = 0;
    // Told of every request, with the name of the service that got it.
    std::function<void(const char *service, const RecordedRequest &request)> onRequest;
    // An answer given instead of the service's own to the requests it picks
    // (a connection held open or cut, as a dead host or a hung proxy does);
    // none lets the service answer.
    std::function<std::optional<StubResponse>(const char *service, const RecordedRequest &request)> faultFor;

    LoopbackServer appStore;
    LoopbackServer appStoreWeb;
    LoopbackServer appStoreConnect;
    LoopbackServer openAI;
    LoopbackServer backend;
    LoopbackServer analytics;

    // The search results for `term` in `country`, as the App Store ranks them;
    // `entity` picks the iPhone ("software"), iPad ("iPadSoftware") or Mac
    // ("macSoftware") catalogue.
    Json searchResults(const QString &term, const QString &country, int limit,
                       const QString &entity = QStringLiteral("software")) const;
    // The catalogue of one `entity`, as the fixture lists it.
    const QList<Json> &catalogue(const QString &entity) const;

private:
    StubResponse answerAppStore(const RecordedRequest &request);
    StubResponse answerWebSearch(const RecordedRequest &request);
    StubResponse answerAppStoreConnect(const RecordedRequest &request);
    StubResponse answerOpenAI(const RecordedRequest &request);
    StubResponse answerBackend(const RecordedRequest &request);
    StubResponse answerAnalytics(const RecordedRequest &request);
    StubResponse pricePoints(const RecordedRequest &request, const QString &owner, const QString &kind);
    StubResponse subscriptionPrices(const RecordedRequest &request, const QString &subscription);
    StubResponse createAppPriceSchedule(const RecordedRequest &request);
    StubResponse createSubscriptionPrice(const RecordedRequest &request);
    // The price ladder of a territory, customer prices from the lowest tier.
    QStringList ladder(const QString &territory, bool subscription);
    QString currencyOf(const QString &territory) const;
    int cursorOffset(const RecordedRequest &request) const;
    std::optional<QString> nextPage(const RecordedRequest &request, int offset, int count) const;
    StubResponse pagingRefusal(const RecordedRequest &request) const;
    // The request's bearer token is a well-formed ES256 token of the key.
    bool acceptsToken(const RecordedRequest &request) const;
    Json appResultFor(const Json &catalogueEntry, const QString &country) const;
    // One app of a reply: the entry at `index` of the `entity` catalogue as
    // listed, or (index -1) `entry`, a renamed copy or the tracked app.
    struct Listed {
        QString entity;
        int index = -1;
        Json entry;
    };
    // A search's apps in the order the App Store ranks them.
    QList<Listed> ranking(const QString &term, const QString &entity) const;
    // The text of appResultFor(catalogue(entity)[index], country), written
    // once: searches at limit 200 repeat most of the catalogue.
    QByteArray resultText(const QString &entity, int index, const QString &country) const;
    // The text of {"resultCount": …, "results": […]} for these apps.
    QByteArray resultsReply(const QList<Listed> &results, const QString &country) const;
    Json ownResult(const QString &entity) const;
    void loadCatalogue(const QString &entity, const QString &fixture, bool mac);
    StubResponse chartFeed(const QString &country, const QString &genre) const;

    QString m_dataDir;
    QHash<QString, QList<Json>> m_catalogues;  // by entity, icons pointing here
    QHash<QString, int> m_iconPaths;  // artwork path → icon number
    QHash<qint64, QList<std::pair<QString, int>>> m_byTrackID;  // entity and index, in lookup order
    mutable QHash<std::pair<QString, QString>, QList<QByteArray>> m_resultTexts;  // by entity and country
    QHash<QString, QString> m_currencies;  // territory → currency
    QHash<QString, QStringList> m_ladders;
    struct SubscriptionPrice {
        QString id;
        QString subscription;
        QString territory;
        QString pricePoint;
        QString startDate;
        bool preserved = false;
    };
    QList<SubscriptionPrice> m_subscriptionPrices;
    QByteArray m_backendDataset;
    struct KeyHolder;
    std::unique_ptr<KeyHolder> m_key;
};

} // namespace obrel::test
