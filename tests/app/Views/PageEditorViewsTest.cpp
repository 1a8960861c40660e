// The App Store page editor and its sheets in the real main window.
#include "../PageEditor/PageEditorTestHelpers.h"
#include "ViewCheck.h"

#include "PageEditor/LocalePicker.h"
#include "PageEditor/MarketingContextEditor.h"
#include "PageEditor/MetadataPublishReview.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QPushButton>
#include <QVBoxLayout>

using namespace obrel;
using namespace obrel::test;

namespace {

// The page editor where the main window puts it: the fixture's model has no
// start-up services of its own, so the view stands in a host that leaves the
// main window's sidebar and toolbar room empty.
struct PageWindow {
    // Held by reference: the fixture must be declared before this struct and outlive it, as the
    // destructor still needs its model.
    PageEditorFixture &f;
    std::unique_ptr<QWidget> window;
    // Owned by `window` through Qt's parenting, so it must not be deleted on its own.
    AppStorePageView *view = nullptr;

    explicit PageWindow(PageEditorFixture &fixture) : f(fixture), window(std::make_unique<QWidget>())
    {
        auto *layout = new QVBoxLayout(window.get());
        // Left 251 and top 36 are the room kept empty; the view reaches the right and bottom
        // edges.
        layout->setContentsMargins(251, 36, 0, 0);
        view = new AppStorePageView(f.model.get(), f.app, window.get());
        layout->addWidget(view);
        window->resize(defaultWindowSize);
        window->show();
        // Lets the work started by creating and showing the view finish, so tests begin with a
        // page at rest.
        f.settle();
    }
    ~PageWindow()
    {
        // Message boxes still open after a failed assertion are closed first, while the view
        // beneath them exists. The window then goes before the fixture and its model, and the
        // drain runs what its deletion left queued.
        for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
            box->close();
        }
        window.reset();
        drainEvents();
    }
    AppStorePageView *page() const { return view; }
};

} // namespace

TEST(PageEditorViews, PageWithLanguagesItsPickerAndItsReview)
{
    PageEditorFixture f;
    // Both seeding calls come before PageWindow, whose constructor builds the view from the
    // fixture's model.
    seedPulledPage(f);
    f.seed();
    PageWindow shown(f);
    AppStorePageView *view = shown.page();
    ASSERT_NE(view, nullptr);
    checkView(shown.window.get(), QStringLiteral("page editor"), QStringLiteral("pulled"));

    view->findChild<QPushButton *>(u"sidebarAddLanguages"_s)->click();
    LocalePicker *picker = view->localePicker();
    ASSERT_NE(picker, nullptr);
    checkView(shown.window.get(), picker, QStringLiteral("locale picker"), QStringLiteral("nothing chosen"));
    picker->checkBox(u"ja"_s)->setChecked(true);
    picker->checkBox(u"de-DE"_s)->setChecked(true);
    checkView(shown.window.get(), picker, QStringLiteral("locale picker"), QStringLiteral("two chosen"));
    // Closed with two languages ticked but not confirmed; the picker was opened for its looks
    // only.
    picker->close();
    f.settle();

    typeInto(view, u"Subtitle"_s, u"Calm deep work"_s);
    // Qt reads a single "&" in a button's text as a shortcut marker, so the label shown as "Review
    // & Publish" is written with two.
    button(view, u"Review && Publish"_s)->click();
    f.settle();
    ASSERT_NE(view->reviewSheet(), nullptr);
    checkView(shown.window.get(), view->reviewSheet(), QStringLiteral("review"), QStringLiteral("one change"));
}

TEST(PageEditorViews, EmptyStateAndSetup)
{
    PageEditorFixture f;
    // Turns the account, link, context and OpenAI key seeds off and makes the app temporary, which
    // leaves the page with its set-up button.
    f.seed({.temporary = true, .account = false, .link = false, .context = false, .openAI = false});
    PageWindow shown(f);
    AppStorePageView *view = shown.page();
    ASSERT_NE(view, nullptr);
    checkView(shown.window.get(), QStringLiteral("page editor"), QStringLiteral("empty"));
    button(view, u"Set Up App Page"_s)->click();
    f.settle();
    ASSERT_NE(view->contextSheet(), nullptr);
    checkView(shown.window.get(), view->contextSheet(), QStringLiteral("setup"), QStringLiteral("empty context"));
    // Filled in: "Save Context" is enabled, in the accent.
    MarketingContextEditor *sheet = view->contextSheet();
    // The multi-line fields are set whole through QPlainTextEdit, while the others are typed key
    // by key.
    qobject_cast<QPlainTextEdit *>(sheet->editor(u"What does the app do?"_s))->setPlainText(u"Timers"_s);
    QTest::keyClicks(sheet->editor(u"Target audience"_s), u"Students"_s);
    qobject_cast<QPlainTextEdit *>(sheet->editor(u"Problem solved"_s))->setPlainText(u"Distraction"_s);
    QTest::keyClicks(sheet->editor(u"Primary benefit"_s), u"Focus"_s);
    QTest::keyClicks(sheet->editor(u"Feature 1"_s), u"Sessions"_s);
    // Typed only when blank, since keys sent to a prefilled field would be added to its text.
    if (auto *name = qobject_cast<QLineEdit *>(sheet->editor(u"App name"_s)); name && name->text().trimmed().isEmpty()) {
        QTest::keyClicks(name, u"Focus"_s);
    }
    f.settle();
    // Guards the check below: it is meant to show the enabled button, so the fields filled above
    // must be enough to enable it.
    ASSERT_TRUE(sheet->saveButton()->isEnabled());
    checkView(shown.window.get(), view->contextSheet(), QStringLiteral("setup"), QStringLiteral("something typed"));
    view->contextSheet()->close();
    f.settle();
    checkView(shown.window.get(), QStringLiteral("page editor"), QStringLiteral("local draft"));
}
