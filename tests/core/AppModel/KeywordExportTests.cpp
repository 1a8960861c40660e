/*
 * Stores two apps whose values strain the CSV format, exports them through the model and compares
 * the whole text, then tries narrower and invalid requests.
 */
#include "AppModelFixture.h"

using namespace obrel;
using namespace obrel::test;

TEST_F(AppModelTest, KeywordExportWritesTheChosenColumnsForEveryKeyword)
{
    const TrackedApp real = addRealApp(555, QStringLiteral("Mine, Inc"));
    const TrackedApp temporary = store().createTemporaryApp(ApplePlatform::vision, Storefront::forCode(u"FR"));
    const QList<TrackedKeyword> keywords =
        addKeywordRows(real, {QStringLiteral("measured")}, Storefront::forCode(u"DE"));
    addKeywordRows(temporary, {QStringLiteral("placeholder")});
    // The quotes are doubled and the field is quoted in the export; the line break inside it stays
    // a bare newline, while rows end in CRLF.
    store().updateKeywordNotes(keywords.first().id, QStringLiteral("said \"hi\"\nthen left"));

    KeywordMetrics metrics;
    metrics.popularity = 40;
    metrics.difficulty = -3;
    metrics.classification = QStringLiteral("Niche");
    RankingTier early;
    early.title = QStringLiteral("Top 5");
    early.score = 10;
    // Two tiers share the title "Top 5" with scores 10 and 12; the export shows 12, so the later
    // one wins.
    RankingTier later = early;
    later.score = 12;
    metrics.rankingTiers = {early, later};
    QList<AppleApp> results;
    // Seven results are saved, but the Top Apps column lists the first five.
    for (int i = 1; i <= 7; ++i) {
        results.append(appleApp(900 + i, QStringLiteral("Rival %1").arg(i)));
    }
    store().saveKeywordSnapshot(keywords.first().id, metrics, 3, results);

    const QList<KeywordCSVColumn> everything(std::begin(allCases<KeywordCSVColumn>()),
                                             std::end(allCases<KeywordCSVColumn>()));
    const auto text = run(model->exportKeywordsCSVAsync(std::nullopt, everything));
    ASSERT_TRUE(text);
    const QString captured = formatInstant(clock.now());
    EXPECT_EQ(*text,
              "App,App Kind,Platform,Keyword,Notes,Storefront,Country,Last Update,Estimated Popularity,"
              "Estimated Difficulty,Position,Opportunity,Classification,Top 5 Difficulty,Top 10 Difficulty,"
              "Top 20 Difficulty,Top Apps\r\n"
              "\"Mine, Inc\",real,iPhone,measured,\"said \"\"hi\"\"\nthen left\",DE,Germany,"
                  + captured + ",40,-3,3,,Niche,12,,,Rival 1; Rival 2; Rival 3; Rival 4; Rival 5\r\n"
              "Temporary App 1,temporary,Vision,placeholder,,US,United States," + captured
                  + ",,,,,,,,,\r\n");

    const auto one = run(model->exportKeywordsCSVAsync(temporary.id, {KeywordCSVColumn::keyword}));
    EXPECT_EQ(one, "Keyword\r\nplaceholder\r\n");
    // An id that matches no app gives the header alone and sets no error.
    const auto none = run(model->exportKeywordsCSVAsync(QUuid::createUuid(), {KeywordCSVColumn::app}));
    EXPECT_EQ(none, "App\r\n");
    EXPECT_FALSE(model->errorMessage());

    // An empty column list is refused: no text comes back, and the reason is in errorMessage.
    EXPECT_FALSE(run(model->exportKeywordsCSVAsync(std::nullopt, {})));
    EXPECT_EQ(model->errorMessage(), "Select at least one column to export.");
}
