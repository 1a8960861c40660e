/*
 * Checks how a top-apps chart feed becomes a list of keywords, from the category table and the
 * parsing of names to the provider's requests, caching and failures. The parsing tests hand a
 * built feed straight to the parser and need no server. The fixture tests run the provider against
 * a loopback server, a database cache and a clock moved by hand, so expiry is reached without
 * waiting. Replies are set up before the call that uses them, and request counts run on through a
 * whole test.
 */
#include "CatalogueTestSupport.h"

#include "Catalogue/AppStoreKeywordCategory.h"
#include "Catalogue/KeywordOpportunity.h"
#include "Catalogue/KeywordOpportunityError.h"
#include "Catalogue/LiveKeywordOpportunityChartProvider.h"
#include "Model/Json.h"

#include "LoopbackServer.h"
#include "RunSync.h"

#include <gtest/gtest.h>

using namespace obrel;
using namespace obrel::test;
using namespace std::chrono_literals;

namespace {

// Entries differ only in their name; artist and id are the same throughout, so whatever the parser
// keeps or drops depends on the names alone.
QByteArray chartBody(const QStringList &names)
{
    // Made an array explicitly: a default json value is null, and an empty name list must still
    // give "entry": [], a valid chart without apps.
    nlohmann::json entries = nlohmann::json::array();
    for (const QString &name : names) {
        entries.push_back({{"im:name", {{"label", name.toStdString()}}},
                           {"im:artist", {{"label", "Someone"}}},
                           {"id", {{"label", "https://apps.example/id1"}, {"attributes", {{"im:id", "1"}}}}}});
    }
    const std::string text = nlohmann::json{{"feed", {{"author", {{"name", {{"label", "iTunes Store"}}}}}, {"entry", entries}}}}.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Returns a reference into the list behind all(), so it is good only as long as that list lives.
// The match is exact and case-sensitive, and an unknown name throws, so a misspelt category fails
// the test instead of asking for another chart.
const AppStoreKeywordCategory &category(const char *name)
{
    for (const AppStoreKeywordCategory &c : AppStoreKeywordCategory::all()) {
        if (c.name == QLatin1String(name)) {
            return c;
        }
    }
    throw std::runtime_error("no such category");
}

// Member order matters: the cache takes the clock, and the provider takes the store, transport,
// clock and server address. Members are destroyed in reverse, so the provider goes before the
// things it was given.
class ChartKeywordTest : public ::testing::Test {
protected:
    LoopbackServer server;
    ManualClock clock;
    StoreCache cache{clock};
    HttpTransport transport;
    LiveKeywordOpportunityChartProvider provider{cache.store(), transport, clock, server.baseUrl()};

    // Runs one chart request to its end and then waits for the queued cache writes. If the request
    // fails, the exception leaves from runSync and the wait is not reached.
    QStringList keywords(const char *storefrontCode, const char *categoryName, qint64 limit = 10)
    {
        Storefront storefront = Storefront::forCode(QString::fromLatin1(storefrontCode));
        QStringList result = runSync(provider.chartKeywords(storefront, category(categoryName), limit));
        // Kept in the cache by a write on the store's thread: landed before the next look.
        EXPECT_TRUE(runSync(cache.store().queuedWritesEnded(std::chrono::minutes(1))));
        return result;
    }
};

} // namespace

TEST(ChartKeywords, CategoriesInOrder)
{
    const auto &all = AppStoreKeywordCategory::all();
    ASSERT_EQ(all.size(), 26);
    EXPECT_EQ(all.first(), (AppStoreKeywordCategory{std::nullopt, "All Categories"}));
    EXPECT_EQ(all[8], (AppStoreKeywordCategory{6014, "Games"}));
    EXPECT_EQ(all.last(), (AppStoreKeywordCategory{6001, "Weather"}));
    QSet<qint64> ids;
    // Starts at 1 because the first entry has no id, and dereferencing an empty optional is
    // undefined.
    for (qsizetype i = 1; i < all.size(); ++i) {
        ids.insert(*all[i].id);
        // The alphabetical rule is checked from the second entry on; "All Categories" leads by
        // position, not by name.
        if (i > 1) {
            EXPECT_LT(all[i - 1].name, all[i].name);
        }
    }
    // The set drops duplicates, so 25 ids from the 25 entries after the first show that each id is
    // unique.
    EXPECT_EQ(ids.size(), 25);
    EXPECT_FALSE(ids.contains(6019) || ids.contains(6022) || ids.contains(6025));
}

TEST(ChartKeywords, NamesAreCutCleanedAndDeduplicated)
{
    const QStringList names = {
        "Photo Editor - Collage Maker", "Photo Editor: Pro", "PHOTO EDITOR\u2122", "Spider-Man Unlimited",
        "| Tools",                      "My  App",           "Notes\u00AE Plus\u2122", "my app",
        "Chess \u2013 Play Online",     "Focus \u2014 Timer", "Bullet \u2022 Journal", "  ",
        "Weather|Radar",                "Sleep Sounds",
    };
    // A name is cut at the first separator, even inside a word ("Spider-Man Unlimited" gives
    // "spider"), and trademark signs are removed. "| Tools" and the blank name leave nothing and
    // are dropped. "My  App" keeps its two spaces in the result, yet "my app" still counts as its
    // duplicate.
    const QStringList expected = {"photo editor", "spider", "my  app", "notes plus", "chess", "focus",
                                  "bullet",       "weather", "sleep sounds"};
    EXPECT_EQ(LiveKeywordOpportunityChartProvider::parseChartKeywords(chartBody(names), 100), expected);
    // The limit counts kept keywords, not entries read: the third one comes from the sixth name.
    EXPECT_EQ(LiveKeywordOpportunityChartProvider::parseChartKeywords(chartBody(names), 3), expected.first(3));
    // A limit below 1 acts as 1, so zero and negative values still give the first keyword.
    EXPECT_EQ(LiveKeywordOpportunityChartProvider::parseChartKeywords(chartBody(names), 0), expected.first(1));
    EXPECT_EQ(LiveKeywordOpportunityChartProvider::parseChartKeywords(chartBody(names), -5), expected.first(1));
    EXPECT_TRUE(LiveKeywordOpportunityChartProvider::parseChartKeywords(chartBody({}), 10).isEmpty());
    // A well-formed chart whose names all cut down to nothing is an empty result, not an error.
    EXPECT_TRUE(LiveKeywordOpportunityChartProvider::parseChartKeywords(chartBody({"- x", ":"}), 10).isEmpty());

    const char *malformed[] = {
        R"({"feed": {}})",
        R"({"feed": {"entry": {"im:name": {"label": "One"}}}})",
        R"({"feed": {"entry": [{"im:name": {}}]}})",
        R"({"feed": {"entry": [{"im:name": {"label": 5}}]}})",
        R"({"entry": []})",
        "<html>",
    };
    // The user reads the chart's own sentence, never the decoder's text.
    for (const char *body : malformed) {
        // Only the chart's own error type is caught here; a JSON library exception would escape
        // and fail the test.
        try {
            LiveKeywordOpportunityChartProvider::parseChartKeywords(QByteArray(body), 10);
            ADD_FAILURE() << "decoded " << body;
        } catch (const KeywordOpportunityError &error) {
            EXPECT_EQ(error.errorCase(), KeywordOpportunityError::Case::InvalidResponse) << body;
            EXPECT_EQ(error.message(), "Apple returned an invalid chart response.") << body;
        }
    }
}

TEST(ChartKeywords, OpportunityIdentity)
{
    KeywordOpportunity a{"Best  Photo Editor ", 1, std::nullopt, std::nullopt};
    KeywordOpportunity b{"best photo editor", 2, std::nullopt, QStringLiteral("failed")};
    // The id is the keyword trimmed, in lower case and with runs of spaces made one, so both
    // spellings share it. Equality looks at more than the id, as the next checks show.
    EXPECT_EQ(a.id(), "best photo editor");
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
    EXPECT_EQ(KeywordOpportunityError(KeywordOpportunityError::Case::InvalidResponse).message(),
              "Apple returned an invalid chart response.");
    EXPECT_EQ(KeywordOpportunityError(KeywordOpportunityError::Case::Unavailable).message(),
              "Live App Store keyword opportunities are temporarily unavailable.");
}

TEST_F(ChartKeywordTest, RequestAndHourLongCache)
{
    server.setHandler([](const RecordedRequest &) { return StubResponse::json(chartBody({"Chess", "Sudoku", "Chess"})); });
    EXPECT_EQ(keywords("GB", "Games"), QStringList({"chess", "sudoku"}));
    ASSERT_EQ(server.requests().size(), 1);
    const RecordedRequest &request = server.requests().first();
    // The port changes between runs, so the address is split at it and only the path after it is
    // compared. The path asks for 100 entries although the caller wanted 10.
    EXPECT_EQ(request.url.toString(QUrl::FullyEncoded).section(QString::number(server.port()), 1),
              "/gb/rss/topfreeapplications/limit=100/genre=6014/json");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "obrel/1.0 macOS");

    // Within the hour: from the cache; at the hour: fetched again.
    clock.advance(3'599'999ms);
    // The limit is applied after the cache: the entry stored by the call for 10 also answers this
    // call for 1.
    EXPECT_EQ(keywords("GB", "Games", 1), QStringList({"chess"}));
    EXPECT_EQ(server.requests().size(), 1);
    // The entry is now exactly 3,600,000 ms old, which already counts as expired.
    clock.advance(1ms);
    keywords("GB", "Games");
    EXPECT_EQ(server.requests().size(), 2);

    // All categories has no genre segment; each address has its own entry.
    keywords("US", "All Categories");
    EXPECT_EQ(server.requests().last().path(), "/us/rss/topfreeapplications/limit=100/json");
    EXPECT_EQ(server.requests().size(), 3);
    // The cache key is the full request address, so storefront and category are both part of it.
    EXPECT_TRUE(cache.contains(server.baseUrl().toString() + "/us/rss/topfreeapplications/limit=100/json"));
    EXPECT_TRUE(clock.sleeps().isEmpty());  // never paced
}

TEST_F(ChartKeywordTest, FailuresAreNotCached)
{
    // A 404 fails as unavailable and is asked again next time.
    server.enqueue(StubResponse{404, {}, "missing", false});
    // One reply for each call: two requests in total show that the first failure was neither
    // retried nor stored.
    server.enqueue(StubResponse{404, {}, "missing", false});
    for (int i = 0; i < 2; ++i) {
        try {
            keywords("DE", "Books");
            ADD_FAILURE() << "no error";
        } catch (const KeywordOpportunityError &error) {
            EXPECT_EQ(error.errorCase(), KeywordOpportunityError::Case::Unavailable);
        }
    }
    EXPECT_EQ(server.requests().size(), 2);

    // A reply that does not decode fails, and is not served from the cache
    // for the next hour: the next call fetches again and gets the good one.
    server.enqueue(StubResponse::json(R"({"feed": {"title": "no entries"}})"));
    server.enqueue(StubResponse::json(chartBody({"Reader"})));
    EXPECT_THROW(keywords("DE", "Books"), KeywordOpportunityError);
    EXPECT_EQ(cache.size(), 0);
    EXPECT_EQ(keywords("DE", "Books"), QStringList({"reader"}));
    EXPECT_EQ(server.requests().size(), 4);

    // No retries: a request cancelled in flight is one request and ends cancelled.
    server.enqueue(StubResponse{200, {}, {}, true});
    Cancellation cancellation;
    // Calls the provider directly, because the fixture helper takes no cancellation.
    auto pending = provider.chartKeywords(Storefront::forCode(u"FR"), category("News"), 10, cancellation);
    // Set before runSync, which blocks until the request ends. The lambda holds a copy, so this
    // relies on copies of a cancellation sharing one state.
    QTimer::singleShot(50ms, [cancellation] { cancellation.cancel(); });
    EXPECT_THROW(runSync(std::move(pending)), CancelledError);
    EXPECT_EQ(server.requests().size(), 5);
    drainEvents();
}

// An answer that is not HTTP is unavailable; a chart too large to read is no
// chart. Neither is kept.
TEST_F(ChartKeywordTest, AnswersThatCannotBeReadFailInTheChartsOwnWords)
{
    const std::pair<StubResponse, KeywordOpportunityError::Case> cases[] = {
        {StubResponse::notHttp(), KeywordOpportunityError::Case::Unavailable},
        {StubResponse::inflatingPastTheCeiling(), KeywordOpportunityError::Case::InvalidResponse},
    };
    for (const auto &[reply, expected] : cases) {
        server.enqueue(reply);
        try {
            keywords("DE", "Books");
            ADD_FAILURE() << "no error";
        } catch (const KeywordOpportunityError &error) {
            EXPECT_EQ(error.errorCase(), expected);
        }
    }
    // One request per reply: neither failure is retried.
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(cache.size(), 0);
}
