// Keyboard focus, read as drawn: every Tab stop of the main window and the
// page editor shows that it holds the focus, in both schemes.
#include "../PageEditor/PageEditorTestHelpers.h"
#include "../Workspace/WorkspaceFixture.h"
#include "FocusCheck.h"
#include "ViewCheck.h"

#include "PageEditor/AppStorePageView.h"
#include "PageEditor/LocalePicker.h"
#include "PageEditor/MarketingContextEditor.h"
#include "PageEditor/MetadataPublishReview.h"
#include "Platform/Defaults.h"
#include "Shell/MainWindow.h"
#include "Shell/SidebarView.h"
#include "Workspace/AppWorkspaceView.h"
#include "Workspace/KeywordsView.h"

#include <QComboBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>
#include <QUrlQuery>
#include <QVBoxLayout>

using namespace obrel;
using namespace obrel::test;

namespace {

class KeyboardFocusViewsTest : public WorkspaceTest {
protected:
    void SetUp() override
    {
        WorkspaceTest::SetUp();
        Defaults::shared().useFile(dir.filePath(QStringLiteral("preferences.ini")));
        Theme::shared().apply(QStringLiteral("light"), 13);
        on(QStringLiteral("/api/query"), [](const RecordedRequest &) { return StubResponse::json(purchasingPowerDataset()); });
    }

    void TearDown() override
    {
        for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
            box->close();
        }
        window.reset();
        drainEvents();
        WorkspaceTest::TearDown();
        Theme::shared().apply(QStringLiteral("light"), 13);
    }

    MainWindow *openWindow()
    {
        window = std::make_unique<MainWindow>(model.get());
        window->resize(defaultWindowSize);
        window->show();
        waitUntil([&] { return !model->isLoading(); });
        drainEvents();
        return window.get();
    }

    std::unique_ptr<MainWindow> window;
};

bool reaches(const QStringList &stops, const QWidget *control)
{
    return control && stops.contains(describeWidget(control));
}

} // namespace

TEST_F(KeyboardFocusViewsTest, HomeScreenAndItsWindow)
{
    const TrackedApp focus = addAppWithKeywords(QStringLiteral("Focus Flow"), {});
    addAppWithKeywords(QStringLiteral("Sleep Sounds"), {});
    runSync(model->createFolderAsync(QStringLiteral("Games"), FolderColor::mint));
    runSync(model->moveAppAsync(focus.id, model->folders().value(0).id));
    runSync(model->reloadLibraryAsync());
    openWindow();
    const auto stops = checkFocusVisible(window.get(), QStringLiteral("home"), QStringLiteral("library"));
    EXPECT_TRUE(reaches(stops, window->sidebar()->list()));
    EXPECT_TRUE(reaches(stops, window->sidebar()->addAppButton()));
    EXPECT_TRUE(reaches(stops, window->homeButton()));
    EXPECT_TRUE(reaches(stops, window->sidebarButton()));
    EXPECT_TRUE(reaches(stops, window->refreshButton()));
    EXPECT_TRUE(reaches(stops, window->modePicker()));
    EXPECT_TRUE(reaches(stops, window->findChild<QWidget *>(QStringLiteral("link:Docs"))));
    EXPECT_TRUE(reaches(stops, window->findChild<QWidget *>(QStringLiteral("openSettings"))));
    EXPECT_TRUE(reaches(stops, window->findChild<QWidget *>(QStringLiteral("section:general"))));
}

TEST_F(KeyboardFocusViewsTest, KeywordWorkspace)
{
    // Opening the workspace searches its keywords; an unanswered search would
    // raise an alert in the middle of the walk.
    on(QStringLiteral("/search"), [](const RecordedRequest &request) {
        const QString term = QUrlQuery(request.url).queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
        return searchReplyOf(40, 7000, term.toStdString());
    });
    const TrackedApp app = addAppWithKeywords(QStringLiteral("Calm Focus"), realisticKeywords());
    openWindow();
    runSync(model->selectAppAsync(app.id));
    runSync(model->settle());
    drainEvents();
    ASSERT_TRUE(ModalSeam::openMessageBoxes().isEmpty());
    AppWorkspaceView *workspace = window->workspace();
    ASSERT_NE(workspace, nullptr);
    ASSERT_NE(workspace->keywordsView(), nullptr);
    const auto stops = checkFocusVisible(window.get(), QStringLiteral("keywords"), QStringLiteral("with rows"));
    EXPECT_TRUE(reaches(stops, workspace->keywordsView()->table()));
    EXPECT_TRUE(reaches(stops, workspace->sortPicker()));
    EXPECT_TRUE(reaches(stops, workspace->addKeywordsButton()));
    EXPECT_TRUE(reaches(stops, workspace->storefrontButton()));
    EXPECT_TRUE(reaches(stops, window->modePicker()));
}

// The crops of the lower URL fields are read while the editor's scroll area
// still shows the field above them; to be settled before this case runs.
TEST(KeyboardFocusViews, PageEditor)
{
    PageEditorFixture f;
    seedPulledPage(f);
    f.seed();
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    auto *view = new AppStorePageView(f.model.get(), f.app, &host);
    layout->addWidget(view);
    host.resize(defaultWindowSize);
    host.show();
    f.settle();
    // An edit to publish: "Review & Publish" is enabled, and so a Tab stop.
    typeInto(view, u"Subtitle"_s, u"Calm deep work"_s);
    f.settle();
    const auto stops = checkFocusVisible(&host, QStringLiteral("page editor"), QStringLiteral("pulled"));
    EXPECT_TRUE(reaches(stops, view->findChild<QWidget *>(u"languageRow:en-US"_s)));
    EXPECT_TRUE(reaches(stops, view->findChild<QPlainTextEdit *>(u"field:Description"_s)));
    EXPECT_TRUE(reaches(stops, button(view, u"Review && Publish"_s)));
    for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
        box->close();
    }
}
