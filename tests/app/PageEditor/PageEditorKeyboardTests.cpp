// The page editor driven from the keyboard: the language list, the fields
// (Tab leaves the multi-line ones) and the prominent publish button.
#include "PageEditorTestHelpers.h"

#include "PageEditor/LocalePicker.h"
#include "PageEditor/MarketingContextEditor.h"
#include "PageEditor/MetadataPublishReview.h"

#include "Widgets/Screenshot.h"

#include "WidgetQueries.h"

#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTest>
#include <QVBoxLayout>

using namespace obrel;
using namespace obrel::test;
using namespace Qt::StringLiterals;

namespace {


void tabTo(QWidget *target, const QString &what)
{
    ASSERT_NE(target, nullptr) << what.toStdString();
    for (int presses = 0; presses < 80 && QApplication::focusWidget() != target; ++presses) {
        press(Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), target) << "Tab never reaches " << what.toStdString();
}

QWidget *languageRow(QWidget *view, const QString &locale)
{
    return view->findChild<QWidget *>(u"languageRow:"_s + locale);
}

// The window's pixels around a control.
QImage around(QWidget *window, QWidget *control)
{
    return window->grab(QRect(control->mapTo(window, QPoint()), control->size()).adjusted(-4, -4, 4, 4)).toImage();
}

// The page view in a window of the main window's default size, active.
AppStorePageView *showPage(PageEditorFixture &f, QWidget &host, QSize size = QSize(1400, 820))
{
    auto *layout = new QVBoxLayout(&host);
    auto *view = new AppStorePageView(f.model.get(), f.app, &host);
    layout->addWidget(view);
    host.resize(size);
    host.show();
    f.settle();
    return QTest::qWaitForWindowActive(&host, int(hungAfter.count())) ? view : nullptr;
}

} // namespace

TEST(PageEditorKeyboard, LanguagesFieldsAndPublishFromTheKeyboard)
{
    PageEditorFixture f;
    seedPulledPage(f);
    f.seed();
    QWidget host;
    auto *view = showPage(f, host);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->selectedLocale(), u"en-US"_s);

    // The language rows are Tab stops; Down and Up select the next and the
    // previous language, and the focus stays on the selected row.
    host.setFocus(Qt::OtherFocusReason);
    tabTo(languageRow(view, u"en-US"_s), u"the English row"_s);
    press(Qt::Key_Down);
    EXPECT_EQ(view->selectedLocale(), u"fr-FR"_s);
    EXPECT_EQ(child(view, u"field:Title"_s)->property("text").toString(), u"Minuteur"_s);
    EXPECT_EQ(QApplication::focusWidget(), languageRow(view, u"fr-FR"_s));
    saveTestScreenshot(&host, label, u"keyboard-language-row"_s);
    press(Qt::Key_Up);
    EXPECT_EQ(view->selectedLocale(), u"en-US"_s);
    EXPECT_EQ(QApplication::focusWidget(), languageRow(view, u"en-US"_s));
    press(Qt::Key_Space);
    EXPECT_EQ(view->selectedLocale(), u"en-US"_s);

    // Tab goes on from the list to the fields, and leaves Description
    // without typing a tab into it.
    auto *description = child<QPlainTextEdit>(view, u"field:Description"_s);
    tabTo(description, u"Description"_s);
    press(Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(description, u" Every day."_s);
    press(Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), description);
    EXPECT_EQ(QApplication::focusWidget(), child(view, u"field:Promotional Text"_s));
    EXPECT_EQ(description->toPlainText(), u"Plan deep work in calm blocks. Every day."_s);
    EXPECT_EQ(view->working().description, description->toPlainText());
    press(Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), description);

    // The prominent button shows its focus, and Space opens the review.
    QPushButton *review = button(view, u"Review && Publish"_s);
    ASSERT_TRUE(review->isEnabled());
    tabTo(review, u"Review & Publish"_s);
    const QImage focused = around(&host, review);
    saveTestScreenshot(&host, label, u"keyboard-review-focused"_s);
    press(Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), review);
    EXPECT_TRUE(around(&host, review) != focused) << "the focus on the prominent button shows";
    press(Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), review);
    press(Qt::Key_Space);
    f.settle();
    EXPECT_NE(view->reviewSheet(), nullptr);
    if (view->reviewSheet()) {
        view->reviewSheet()->close();
    }
    f.settle();
}

// Delete on a language row does what its minus button does: asks where
// there is one, and where there is none says why, in the words the removal
// itself refuses with.
TEST(PageEditorKeyboard, DeleteOnALanguageRowAsksOrSaysWhyItCannotGo)
{
    struct Case {
        const char *what;
        bool readOnlyVersion;
        QString locale;
        std::optional<QString> refusal;
    };
    const Case cases[] = {
        {"a removable language", false, u"fr-FR"_s, std::nullopt},
        {"the source language", false, u"en-US"_s,
         u"The source language cannot be removed. Choose another source language first."_s},
        {"a read-only version's language", true, u"fr-FR"_s,
         u"Apple has no editable App Store version for this draft. Prepare a new version in App Store Connect, then "
         u"pull the page again."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PageEditorFixture f;
        seedPulledPage(f);
        f.page.onlyLive = c.readOnlyVersion;
        f.seed();
        QWidget host;
        auto *view = showPage(f, host);
        ASSERT_NE(view, nullptr);
        QWidget *row = languageRow(view, c.locale);
        ASSERT_NE(row, nullptr);
        // Where the row has no minus button, the key is all there is.
        EXPECT_EQ(row->findChild<QToolButton *>(u"removeLanguage"_s) == nullptr, c.refusal.has_value());
        row->setFocus(Qt::OtherFocusReason);
        if (!c.refusal) {
            ModalSeam::answerNext(u"Cancel"_s);
        }
        press(Qt::Key_Delete);
        f.settle();

        if (c.refusal) {
            EXPECT_TRUE(ModalSeam::askedQuestions().isEmpty());
            EXPECT_EQ(f.model->errorMessage(), c.refusal);
        } else {
            ASSERT_EQ(ModalSeam::askedQuestions().size(), 1);
            EXPECT_TRUE(ModalSeam::askedQuestions().front().title.startsWith(u"Remove "_s));
            EXPECT_FALSE(f.model->errorMessage());
        }
        EXPECT_TRUE(storedDraft(f, c.locale));
        EXPECT_FALSE(f.model->removingAppStorePageLocale());
    }
}

// The fields stay where the wheel left them when the user leaves the window
// and comes back (the focus goes back to its field, out of view) or clicks a
// field half in view; Tab still brings the field it reaches into view.
TEST(PageEditorKeyboard, OnlyTheKeyboardScrollsTheFocusIntoView)
{
    PageEditorFixture f;
    seedPulledPage(f);
    f.seed();
    QWidget host;
    // The window's smallest: the lower fields lie below the fold.
    auto *view = showPage(f, host, QSize(1180, 590));
    ASSERT_NE(view, nullptr);
    QWidget *title = child(view, u"field:Title"_s);
    auto *description = child<QPlainTextEdit>(view, u"field:Description"_s);
    QScrollArea *scroll = nullptr;
    for (QWidget *outer = title->parentWidget(); outer && !scroll; outer = outer->parentWidget()) {
        scroll = qobject_cast<QScrollArea *>(outer);
    }
    ASSERT_NE(scroll, nullptr);
    QScrollBar *bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the fields fit; nothing to scroll";

    QTest::mouseClick(title, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), title);
    ASSERT_EQ(bar->value(), 0);
    auto wheelDown = [&] {
        const QPoint at = scroll->viewport()->rect().center();
        QWheelEvent wheel(at, scroll->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120 * 20), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(scroll->viewport(), &wheel);
        drainEvents();
    };
    wheelDown();
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 0) << "the wheel scrolls the fields";

    QWidget other;
    other.resize(300, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, int(hungAfter.count())));
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host, int(hungAfter.count())));
    drainEvents();
    EXPECT_EQ(QApplication::focusWidget(), title);
    EXPECT_EQ(bar->value(), scrolled) << "coming back to the window scrolls to the focused field";

    // A click on a field half out of view leaves the fields where they are.
    description->setFocus(Qt::OtherFocusReason);
    drainEvents();
    bar->setValue(title->mapTo(scroll->widget(), QPoint()).y() + title->height() / 2);
    drainEvents();
    const int halfInView = bar->value();
    ASSERT_LT(title->mapTo(scroll->viewport(), QPoint()).y(), 0) << "Title is whole in view";
    QTest::mouseClick(title, Qt::LeftButton, {}, QPoint(20, title->height() - 4));
    ASSERT_EQ(QApplication::focusWidget(), title);
    EXPECT_EQ(bar->value(), halfInView) << "a click scrolls the clicked field into view";

    // Tab from Title scrolls to the field it reaches.
    wheelDown();
    title->setFocus(Qt::MouseFocusReason);
    bar->setValue(bar->maximum());
    drainEvents();
    press(Qt::Key_Tab);
    QWidget *reached = QApplication::focusWidget();
    ASSERT_NE(reached, title);
    ASSERT_TRUE(scroll->widget()->isAncestorOf(reached));
    const QRect seen(reached->mapTo(scroll->viewport(), QPoint()), reached->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(seen)) << "Tab leaves the field it reaches out of view";
}
