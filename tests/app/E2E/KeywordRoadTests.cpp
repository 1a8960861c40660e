#include "EndToEndFixture.h"

#include "Settings/AppSettingsView.h"
#include "Settings/KeywordExportConfigurationView.h"
#include "Workspace/AddKeywordsView.h"
#include "Workspace/KeywordDetailView.h"

#include <QCheckBox>
#include <QListView>
#include <QFile>
#include <QSettings>
#include <QTabWidget>

using namespace obrel;
using namespace obrel::test;

namespace {

// The records of a CSV text (quoted fields, doubled quotes, line breaks inside
// quotes); `crlfOnly` tells whether every record ended with CR LF.
QList<QStringList> parseCSV(const QByteArray &bytes, bool *crlfOnly)
{
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    *crlfOnly = !text.isEmpty();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << field;
            field.clear();
        } else if (c == u'\r' || c == u'\n') {
            if (c == u'\n' || i + 1 >= text.size() || text[i + 1] != u'\n') {
                *crlfOnly = false;
            } else {
                ++i;
            }
            row << field;
            field.clear();
            rows << row;
            row.clear();
        } else {
            field += c;
        }
    }
    if (!field.isEmpty() || !row.isEmpty()) {
        *crlfOnly = false;
        rows << (row << field);
    }
    return rows;
}

} // namespace

// From an empty library to a keyword table and its CSV file: add the app by
// name, add three keywords, read their scores, open one's detail, export.
TEST_F(EndToEnd, Keywords)
{
    road = QStringLiteral("keywords");
    start();
    EXPECT_EQ(window->size(), QSize(1400, 820));
    EXPECT_EQ(window->detail(), MainWindow::Detail::home);
    EXPECT_EQ(model()->errorMessage().value_or(QString()), QString());
    shot(QStringLiteral("home"));

    addAppByName(QStringLiteral("Focus Flow"));
    shot(QStringLiteral("empty-workspace"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM apps WHERE track_id = 1450000001 AND platform = 'iphone'"), 1);

    addKeywords(QStringLiteral("pomodoro timer, study focus,  Deep   Work "), 3);
    shot(QStringLiteral("measured"));
    // Each row as the table draws it: scores from the stand-in's results.
    for (const QString &keyword : {QStringLiteral("pomodoro timer"), QStringLiteral("study focus"), QStringLiteral("Deep   Work")}) {
        const int row = rowOf(keyword);
        ASSERT_GE(row, 0) << keyword.toStdString();
        const TrackedKeyword &stored = table()->keywordAt(row);
        ASSERT_TRUE(stored.latestSnapshot);
        const QString popularity = table()->cellText(row, KeywordColumn::popularity);
        EXPECT_EQ(popularity, QString::number(*stored.latestSnapshot->estimatedPopularity)) << keyword.toStdString();
        const auto position = stored.latestSnapshot->position;
        EXPECT_EQ(table()->cellText(row, KeywordColumn::position),
                  position ? QStringLiteral("#%1").arg(*position) : QStringLiteral("Not ranked"));
        EXPECT_TRUE(table()->cellText(row, KeywordColumn::competitor).endsWith(QStringLiteral(" apps")));
        EXPECT_EQ(table()->cellText(row, KeywordColumn::country), QStringLiteral("\U0001F1FA\U0001F1F8 United States"));
    }
    // On disk: the three keywords (the last one trimmed, and normalized), a snapshot each
    // with its ranked competitors.
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords WHERE text = 'Deep   Work' AND normalized_text = 'deep work'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM keyword_snapshots"), 3);
    EXPECT_GT(count("SELECT COUNT(*) FROM ranked_competitors"), 3 * 20);
    // The searches the refresh sent: each keyword, 200 results, in the app's storefront.
    QStringList terms;
    for (const RecordedRequest &request : standIn.appStore.requests()) {
        if (request.path() == QLatin1String("/search")
            && QUrlQuery(request.url).queryItemValue(QStringLiteral("limit")) == QLatin1String("200")) {
            terms << QUrlQuery(request.url).queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
        }
    }
    terms.sort();
    EXPECT_EQ(terms, (QStringList{"Deep   Work", "pomodoro timer", "study focus"}));

    // The detail of one keyword, opened with a double click on its row.
    KeywordTableView *view = workspace()->keywordsView()->table();
    const int row = rowOf(QStringLiteral("study focus"));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->cellRect(row, int(KeywordColumn::keyword)).center());
    KeywordDetailView *detail = nullptr;
    waitUntil([&] { return (detail = workspace()->detailSheet()) != nullptr; });
    EXPECT_EQ(detail->tierCards().size(), 3);
    ASSERT_NE(detail->forecastChart(), nullptr);
    EXPECT_GE(detail->competitorList()->model()->rowCount(), 20);
    shot(QStringLiteral("keyword-detail"), detail);
    click(detail->doneButton());
    waitUntil([&] { return workspace()->detailSheet() == nullptr; });

    // Settings → Export CSV, every column, saved where the user chooses.
    QWidget *settings = openSettings(QStringLiteral("Settings"));
    ASSERT_NE(settings, nullptr);
    shot(QStringLiteral("settings"), settings);
    click(visibleButton(settings, QStringLiteral("Export CSV")));
    auto *sheet = settings->findChild<KeywordExportConfigurationView *>();
    ASSERT_NE(sheet, nullptr);
    waitUntil([&] { return sheet->isVisible(); });
    click(visibleButton(sheet, QStringLiteral("Select All")));
    shot(QStringLiteral("export-columns"), sheet);
    const QString chosen = home.filePath(QStringLiteral("Documents/focus-keywords"));
    QDir().mkpath(home.filePath(QStringLiteral("Documents")));
    ModalSeam::answerNextFile(chosen);
    // The day the name was made: either side of a midnight the click may cross.
    const auto suggested = [](const QDateTime &at) {
        return QStringLiteral("obrel-keywords-") + at.date().toString(QStringLiteral("yyyy-MM-dd"));
    };
    const QString dayBefore = suggested(QDateTime::currentDateTimeUtc());
    click(visibleButton(sheet, QStringLiteral("Continue")));
    const QString path = chosen + QStringLiteral(".csv");
    waitUntil([&] { return QFile::exists(path) && QFileInfo(path).size() > 0; });
    const QString suggestedName = ModalSeam::askedFiles().value(0).suggestedName;
    EXPECT_TRUE(suggestedName == dayBefore || suggestedName == suggested(QDateTime::currentDateTimeUtc()))
        << suggestedName.toStdString();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    bool crlfOnly = false;
    const QList<QStringList> rows = parseCSV(bytes, &crlfOnly);
    EXPECT_TRUE(crlfOnly) << "every record ends with CR LF";
    ASSERT_EQ(rows.size(), 4) << bytes.toStdString();
    const QStringList &header = rows[0];
    EXPECT_EQ(header.value(0), "App");
    const qsizetype keywordColumn = header.indexOf(QStringLiteral("Keyword"));
    const qsizetype popularityColumn = header.indexOf(QStringLiteral("Estimated Popularity"));
    const qsizetype positionColumn = header.indexOf(QStringLiteral("Position"));
    ASSERT_GE(keywordColumn, 0);
    ASSERT_GE(popularityColumn, 0);
    ASSERT_GE(positionColumn, 0);
    QStringList exported;
    for (const QStringList &fields : rows.mid(1)) {
        ASSERT_EQ(fields.size(), header.size()) << fields.join(u'|').toStdString();
        EXPECT_EQ(fields[0], StandInServices::focusApp().name);
        const QString keyword = fields[keywordColumn];
        exported << keyword;
        const int tableRow = rowOf(keyword);
        ASSERT_GE(tableRow, 0) << keyword.toStdString();
        const KeywordSnapshot &snapshot = *table()->keywordAt(tableRow).latestSnapshot;
        EXPECT_EQ(fields[popularityColumn].toInt(), *snapshot.estimatedPopularity);
        EXPECT_EQ(fields[positionColumn], snapshot.position ? QString::number(*snapshot.position) : QString());
    }
    exported.sort();
    EXPECT_EQ(exported, (QStringList{"Deep   Work", "pomodoro timer", "study focus"}));
    EXPECT_FALSE(model()->errorMessage());
    shot(QStringLiteral("exported"), settings);

    // The dark appearance, chosen in the same pane, reaches the window at once
    // and is kept in the preferences file.
    choose(child<QComboBox>(settings, QStringLiteral("appearancePicker")), QStringLiteral("Dark"));
    shot(QStringLiteral("settings-dark"), settings);
    shot(QStringLiteral("measured-dark"));
    QSettings preferences(home.filePath(QStringLiteral(".config/obrel/obrel.conf")), QSettings::IniFormat);
    EXPECT_EQ(preferences.value(QStringLiteral("Quorvane.appearance")).toString(), QStringLiteral("dark"));
}

// A Mac app's keywords, scored from the Mac catalogue, where almost no app
// has a rating: the table still measures every row, and what was scored is
// what the Mac search listed.
TEST_F(EndToEnd, MacKeywords)
{
    road = QStringLiteral("mac-keywords");
    start();
    addAppByName(QStringLiteral("Focus Flow"), QStringLiteral("Mac"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM apps WHERE track_id = 1450000001 AND platform = 'mac'"), 1);

    addKeywords(QStringLiteral("menu bar timer, focus"), 2);
    shot(QStringLiteral("measured"));
    // Every search asked the Mac catalogue.
    qsizetype searches = 0;
    for (const RecordedRequest &request : standIn.appStore.requests()) {
        if (request.path() == QLatin1String("/search")) {
            ++searches;
            EXPECT_EQ(QUrlQuery(request.url).queryItemValue(QStringLiteral("entity")), QStringLiteral("macSoftware"));
        }
    }
    EXPECT_GE(searches, 2);
    for (const QString &keyword : {QStringLiteral("menu bar timer"), QStringLiteral("focus")}) {
        const int row = rowOf(keyword);
        ASSERT_GE(row, 0) << keyword.toStdString();
        const TrackedKeyword &stored = table()->keywordAt(row);
        ASSERT_TRUE(stored.latestSnapshot);
        EXPECT_TRUE(stored.latestSnapshot->estimatedPopularity.has_value()) << keyword.toStdString();
        EXPECT_EQ(table()->cellText(row, KeywordColumn::popularity),
                  QString::number(*stored.latestSnapshot->estimatedPopularity));
    }
    // The competitors are Mac apps, nearly all without a single rating.
    const qint64 competitors = count("SELECT COUNT(*) FROM ranked_competitors");
    ASSERT_GT(competitors, 20);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ranked_competitors WHERE track_id BETWEEN 300000000 AND 319999999"), 0);
    EXPECT_GT(count("SELECT COUNT(*) FROM ranked_competitors WHERE rating_count = 0"), competitors * 9 / 10);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ranked_competitors WHERE store_url NOT LIKE 'https://apps.apple.com/us/app/%?mt=12&uo=4'"), 0);
    EXPECT_FALSE(model()->errorMessage());
    EXPECT_EQ(standIn.faults, 0);
}
