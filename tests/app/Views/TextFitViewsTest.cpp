// Texts that read whole or say they do not: long names and keywords end in
// "…" with the whole text in their tool tips, and the font-size preference
// leaves every view as drawn at the base size.
#include "ProgramWindowFixture.h"
#include "TextFitCheck.h"

#include "Platform/Defaults.h"
#include "Settings/SettingsWindowController.h"
#include "Shell/MainWindow.h"
#include "Shell/SidebarView.h"
#include "Workspace/AppWorkspaceView.h"
#include "Workspace/KeywordDetailView.h"
#include "Workspace/KeywordTableModel.h"
#include "Workspace/KeywordsView.h"
#include "Workspace/NotesEditorView.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QTabBar>
#include <QTest>
#include <QTreeView>
#include <QUrlQuery>

using namespace obrel;
using namespace obrel::test;

namespace {

class TextFitViewsTest : public ProgramWindowTest {
protected:
    void answerServices()
    {
        on(QStringLiteral("/us/rss/topfreeapplications"), [](const RecordedRequest &) {
            return chartReply({"Habit Tracker", "Mood Journal", "Water Reminder"});
        });
        on(QStringLiteral("/search"), [](const RecordedRequest &request) {
            const QString term = QUrlQuery(request.url).queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
            return searchReplyOf(40, 7000, term.toStdString());
        });
    }
};

// Words, repeated to `length` characters.
QString wordsOf(const QString &words, int length)
{
    QString text;
    while (text.size() < length) {
        text += words + u' ';
    }
    return text.left(length).trimmed();
}

} // namespace

// A 200-character app name in a folder with a long name, a keyword of
// 10,000 characters with a long note: each ends in "…" where it is shortened,
// never runs under the controls beside it, and reads whole in its tool tip.
TEST_F(TextFitViewsTest, LongNamesAndKeywordsEndInAnEllipsis)
{
    answerServices();
    const QString appName = wordsOf(u"Deep Focus Timer and Pomodoro Study Planner"_s, 200);
    const QString keyword = wordsOf(u"calm focus timer"_s, 10000);
    const QString note = wordsOf(u"Try this one in the subtitle before the next release"_s, 600);
    ASSERT_EQ(appName.size(), 200);
    ASSERT_EQ(keyword.size(), 10000);
    QList<Measured> keywords = realisticKeywords();
    keywords.append(Measured(keyword, 61, 40, 3, u"Good Target"_s, 24, note));
    const TrackedApp app = addAppWithKeywords(appName, keywords);
    const AppFolder folder = store().createFolder(wordsOf(u"Clients of the studio in the spring quarter"_s, 120),
                                                  FolderColor::mint);
    store().moveApp(app.id, folder.id);
    openWindow();
    runSync(model->reloadLibraryAsync());
    runSync(model->selectAppAsync(app.id));
    runSync(model->settle());
    drainEvents();
    window->sidebar()->list()->expandAll();
    AppWorkspaceView *workspace = window->workspace();
    ASSERT_NE(workspace, nullptr);
    checkView(window.data(), u"keywords"_s, u"long texts"_s);

    KeywordsView *keywordsView = workspace->keywordsView();
    const auto it = std::find_if(model->keywords().cbegin(), model->keywords().cend(),
                                 [&](const TrackedKeyword &k) { return k.text == keyword; });
    ASSERT_NE(it, model->keywords().cend());
    const int row = keywordsView->tableModel()->rowOf(it->id);
    emit keywordsView->table()->detailRequested(row);
    drainEvents();
    KeywordDetailView *detail = workspace->detailSheet();
    ASSERT_NE(detail, nullptr);
    checkView(window.data(), detail, u"keyword detail"_s, u"long keyword"_s);
    detail->close();
    drainEvents();

    emit keywordsView->table()->notesRequested(row);
    drainEvents();
    NotesEditorView *notes = workspace->notesSheet();
    ASSERT_NE(notes, nullptr);
    checkView(window.data(), notes, u"notes"_s, u"long keyword"_s);
    notes->close();
    drainEvents();
}

// Whatever size the font-size preference holds (the stepper's ends and
// beyond), every view is drawn as at the base size: no control grows past
// the text painted beside it, and nothing is cut.
TEST_F(TextFitViewsTest, TheFontSizePreferenceScalesNoView)
{
    answerServices();
    const TrackedApp app = addAppWithKeywords(u"Calm Focus"_s, realisticKeywords());
    openWindow();
    runSync(model->selectAppAsync(app.id));
    runSync(model->settle());
    drainEvents();
    window->resize(minimumWindowSize);
    drainEvents();
    openSettingsWindow(model.get());
    QWidget *settings = settingsWindow();
    ASSERT_NE(settings, nullptr);
    drainEvents();

    // Every text-bearing widget's font as drawn at the base size.
    const auto fonts = [](QWidget *root) {
        QMap<QString, int> sizes;
        for (QWidget *widget : root->findChildren<QWidget *>()) {
            if (qobject_cast<QLabel *>(widget) || qobject_cast<QAbstractButton *>(widget)
                || qobject_cast<QComboBox *>(widget) || qobject_cast<QLineEdit *>(widget)
                || qobject_cast<QMenuBar *>(widget) || qobject_cast<QAbstractItemView *>(widget)
                || qobject_cast<QTabBar *>(widget)) {
                sizes.insert(QString::fromLatin1(widget->metaObject()->className()) + u'#'
                                 + QString::number(quintptr(widget), 16),
                             QFontInfo(widget->font()).pixelSize());
            }
        }
        return sizes;
    };
    const QImage base = window->grab().toImage();
    const auto baseFonts = fonts(window.data());
    const auto baseSettingsFonts = fonts(settings);
    for (const int size : {9, 13, 18, 24}) {
        SCOPED_TRACE(size);
        Defaults::shared().setFontSize(size);
        waitUntil([&] { return Theme::shared().baseFontSize() == size; });
        drainEvents();
        EXPECT_EQ(window->property("appInterfaceFontSize").toReal(), qreal(size)) << "the preference reaches the window";
        const auto shownFonts = fonts(window.data());
        for (auto at = shownFonts.cbegin(); at != shownFonts.cend(); ++at) {
            EXPECT_EQ(at.value(), baseFonts.value(at.key(), at.value())) << at.key().toStdString();
        }
        const auto shownSettingsFonts = fonts(settings);
        for (auto at = shownSettingsFonts.cbegin(); at != shownSettingsFonts.cend(); ++at) {
            EXPECT_EQ(at.value(), baseSettingsFonts.value(at.key(), at.value())) << at.key().toStdString();
        }
        EXPECT_TRUE(window->grab().toImage() == base) << "the window is drawn otherwise at font size " << size;
        for (const ViewFinding &finding : auditWindow(window.data()) + auditPaintedTexts(window.data())
                                              + auditShortenedTexts(window.data())) {
            ADD_FAILURE() << "font size " << size << ": " << kindName(finding.kind).toStdString() << ": "
                          << finding.widget.toStdString() << ": " << finding.problem.toStdString();
        }
        saveScreenshot(window.data(), QStringLiteral(OBREL_SCREENSHOT_DIR), QStringLiteral("views"),
                       QStringLiteral("keywords-font-size-%1-1180x590-light").arg(size));
    }
    // At the largest, read whole at both window sizes in both schemes.
    checkView(window.data(), u"keywords"_s, u"font size 24"_s);
    checkView(nullptr, settings, u"settings"_s, u"font size 24"_s);
}
