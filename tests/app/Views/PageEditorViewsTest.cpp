// The App Store page editor and its sheets in the real main window.
#include "../PageEditor/PageEditorTestHelpers.h"
#include "ViewCheck.h"

#include "PageEditor/LocalePicker.h"
#include "PageEditor/MarketingContextEditor.h"
#include "PageEditor/MetadataPublishReview.h"
#include "Shell/MainWindow.h"

#include <QMessageBox>
#include <QPushButton>

using namespace obrel;
using namespace obrel::test;

namespace {

struct PageWindow {
    PageEditorFixture &f;
    std::unique_ptr<MainWindow> window;

    explicit PageWindow(PageEditorFixture &fixture) : f(fixture)
    {
        window = std::make_unique<MainWindow>(f.model.get());
        window->resize(defaultWindowSize);
        window->show();
        f.settle();
    }
    ~PageWindow()
    {
        for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
            box->close();
        }
        window.reset();
        drainEvents();
    }
    AppStorePageView *page() const { return window->findChild<AppStorePageView *>(); }
};

} // namespace

TEST(PageEditorViews, PageWithLanguagesItsPickerAndItsReview)
{
    PageEditorFixture f;
    seedPulledPage(f);
    f.seed();
    PageWindow shown(f);
    AppStorePageView *view = shown.page();
    ASSERT_NE(view, nullptr);
    checkView(shown.window.get(), QStringLiteral("page editor"), QStringLiteral("pulled"));

    f.failingLocales = {u"ja"_s};
    view->findChild<QPushButton *>(u"sidebarAddLanguages"_s)->click();
    LocalePicker *picker = view->localePicker();
    ASSERT_NE(picker, nullptr);
    checkView(shown.window.get(), picker, QStringLiteral("locale picker"), QStringLiteral("nothing chosen"));
    picker->checkBox(u"ja"_s)->setChecked(true);
    picker->checkBox(u"de-DE"_s)->setChecked(true);
    checkView(shown.window.get(), picker, QStringLiteral("locale picker"), QStringLiteral("two chosen"));
    picker->addButton()->click();
    runSync(view->languageTask()->join());
    f.settle();
    f.model->clearErrorMessage();
    f.settle();
    checkView(shown.window.get(), QStringLiteral("page editor"), QStringLiteral("languages added"));
    view->selectLocale(u"ja"_s);
    f.settle();
    checkView(shown.window.get(), QStringLiteral("page editor"), QStringLiteral("translation failed"));

    view->selectLocale(u"en-US"_s);
    f.settle();
    typeInto(view, u"Subtitle"_s, u"Calm deep work"_s);
    button(view, u"Review && Publish"_s)->click();
    f.settle();
    ASSERT_NE(view->reviewSheet(), nullptr);
    checkView(shown.window.get(), view->reviewSheet(), QStringLiteral("review"), QStringLiteral("one change"));
}

TEST(PageEditorViews, EmptyStateAndSetup)
{
    PageEditorFixture f;
    f.seed({.temporary = true, .account = false, .link = false, .context = false, .openAI = false});
    PageWindow shown(f);
    AppStorePageView *view = shown.page();
    ASSERT_NE(view, nullptr);
    checkView(shown.window.get(), QStringLiteral("page editor"), QStringLiteral("empty"));
    button(view, u"Set Up App Page"_s)->click();
    f.settle();
    ASSERT_NE(view->contextSheet(), nullptr);
    checkView(shown.window.get(), view->contextSheet(), QStringLiteral("setup"), QStringLiteral("empty context"));
    view->contextSheet()->close();
    f.settle();
    checkView(shown.window.get(), QStringLiteral("page editor"), QStringLiteral("local draft"));
}
