/*
 * Checks that texts of extreme length stay readable and on the screen in tool tips, in titles that
 * quote a name and in alert boxes. Each test shows real widgets, lets the pending events run so
 * that layout settles, and then compares the shown text and the geometry with the screen's free
 * area. The theme, the visible tool tip and the modal seam are shared by the whole process, so the
 * fixtures set them up before a test and clear them after it.
 */
#include "RunSync.h"
#include "WidgetQueries.h"
#include "Widgets/ModalSeam.h"
#include "Widgets/Screenshot.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"
#include "Widgets/ToolTipText.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>

#include <gtest/gtest.h>

using namespace obrel;
using obrel::test::toolTipAt;

namespace {

// A single character, so chopped(1) takes it off a cut text.
constexpr QChar ellipsis(0x2026);

// The available geometry leaves out what the desktop reserves for panels, so it is a stricter
// bound than the full screen.
QRect screenRoom()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Whole pieces are added until the length is reached and the surplus is cut off, so the last piece
// may be partial: "Calm App " for 200 grows to 207 characters and is cut to 200. The piece must
// not be empty, or the loop would not end.
QString repeated(const QString &piece, int length)
{
    QString text;
    while (text.size() < length) {
        text += piece;
    }
    return text.left(length);
}

// Where a tip is asked for: a widget's own tool tip, or an item's in a list
// drawn by Qt's plain delegate.
enum class Surface { label, listItem };

struct TipCase {
    const char *name;
    QString text;
    // True where the tip has to show the text in full, false where it has to be cut with an
    // ellipsis.
    bool whole;
};

// The 200-character texts must still appear whole and the 10,000-character ones must be cut, each
// once as a single word with no place to break and once as words. The markup case has to show its
// tags as plain characters.
QList<TipCase> tipCases()
{
    return {
        {"short", QStringLiteral("Refresh focus timer"), true},
        {"one word of 200", repeated(QStringLiteral("w"), 200), true},
        {"200 in words", repeated(QStringLiteral("focus timer "), 200).trimmed(), true},
        {"lines of a note", QStringLiteral("Pair with \"deep work\"\nRe-check in March"), true},
        {"looks like markup", QStringLiteral("<b>bold</b> & <i>more</i> 5 < 6"), true},
        {"spaces kept", QStringLiteral("two  spaces   three"), true},
        {"one word of 10,000", repeated(QStringLiteral("W"), 10000), false},
        {"10,000 in words", repeated(QStringLiteral("mindful breathing "), 10000), false},
    };
}

class ToolTipTest : public ::testing::TestWithParam<Surface> {
protected:
    // A fixed scheme and font size keep the theme left by an earlier test out of the readings.
    void SetUp() override { Theme::shared().apply(QStringLiteral("light"), 13); }
    // The tip belongs to the application and not to the test's window, so it is taken down here.
    void TearDown() override { QToolTip::hideText(); }
};

} // namespace

// Whatever its length, the tip that appears reads its text as written, in
// lines that fit the screen; a very long text is cut there with "…".
TEST_P(ToolTipTest, TheTipThatAppearsReadsTheTextInsideTheScreen)
{
    const QRect room = screenRoom();
    QWidget window;
    window.resize(420, 220);
    // Half of the 420 by 220 window, which centres it in the free area.
    window.move(room.center() - QPoint(210, 110));
    auto *label = new QLabel(QStringLiteral("Hover me"), &window);
    label->setGeometry(10, 10, 200, 30);
    auto *list = new QListWidget(&window);
    list->setGeometry(10, 50, 400, 160);
    auto *item = new QListWidgetItem(QStringLiteral("Hover me"), list);
    window.show();
    obrel::test::drainEvents();

    for (const TipCase &c : tipCases()) {
        SCOPED_TRACE(c.name);
        QWidget *widget = label;
        QPoint at = label->rect().center();
        if (GetParam() == Surface::label) {
            label->setToolTip(c.text);
        } else {
            item->setToolTip(c.text);
            // A list's items are painted on its viewport, and visualItemRect answers in the
            // viewport's coordinates, so the tip has to be asked for there and not on the list
            // itself.
            widget = list->viewport();
            at = list->visualItemRect(item).center();
        }
        const auto tip = toolTipAt(widget, at);
        // The text read back from the tip carries no line breaks, so they are taken out of the
        // expected text too; the two lines of the note then meet without a space.
        QString written = c.text;
        written.remove(QLatin1Char('\n'));
        if (c.whole) {
            EXPECT_EQ(tip.text, written);
        } else {
            // The check below takes the last character off as the ellipsis, so the case stops here
            // if there is none.
            ASSERT_TRUE(tip.text.endsWith(ellipsis)) << tip.text.right(40).toStdString();
            // What stands before the ellipsis must be an unchanged beginning of the text. It is
            // trimmed because a cut between words can leave a space there.
            EXPECT_TRUE(written.startsWith(tip.text.chopped(1).trimmed()));
            // Guards against a cut that is far too early, which the prefix check alone would
            // accept.
            EXPECT_GT(tip.text.size(), 400);
        }
        ASSERT_FALSE(tip.geometry.isEmpty());
        EXPECT_TRUE(room.contains(tip.geometry))
            << tip.geometry.x() << "," << tip.geometry.y() << " " << tip.geometry.width() << "x" << tip.geometry.height();
        // A line of a comfortable measure, however long the word.
        EXPECT_LE(tip.geometry.width(), 520);
        if (std::string_view(c.name) == "one word of 10,000" && GetParam() == Surface::label) {
            // Qt shows a tool tip in a top-level label of its own with this object name, so it is
            // found among the application's windows and not under the test's window.
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible()) {
                    saveTestScreenshot(top, QStringLiteral("widgets"), QStringLiteral("tooltip-10000"));
                }
            }
        }
    }
}

// The generator gives the cases readable names; GoogleTest accepts only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Surfaces, ToolTipTest, ::testing::Values(Surface::label, Surface::listItem),
                         [](const auto &info) { return info.param == Surface::label ? "Label" : "ListItem"; });

// A title about a name keeps the name it is about: only the name gives up
// room, at a word's end where it has one.
TEST(TitleElision, OnlyTheNameGivesUpRoom)
{
    const QFont font = Theme::font(16, QFont::DemiBold);
    const QFontMetrics metrics(font);
    const QString before = QStringLiteral("Notes for ");
    struct Case {
        const char *name;
        QString keyword;
        int width;
        QString expected; // empty: checked by its shape
    };
    // 150 is a length in characters, not a count of repeats: 13 whole pieces make 143, and
    // "longkey" fills the rest.
    const QString oneWord = repeated(QStringLiteral("longkeyword"), 150);
    // The last width is exactly that of the title with empty quotes, so not even an ellipsis fits
    // between them.
    const QList<Case> cases{
        {"fits", QStringLiteral("calm"), 400, QStringLiteral("Notes for \u201Ccalm\u201D")},
        {"one long word", oneWord, 400, {}},
        {"words", QStringLiteral("focus timer for deep work sessions at night and in the morning"), 400, {}},
        {"no room for the name", oneWord, metrics.horizontalAdvance(QStringLiteral("Notes for \u201C\u201D")), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = elidedAroundName(metrics, before, c.keyword, QString(), c.width);
        EXPECT_LE(metrics.horizontalAdvance(shown), c.width);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(shown, c.expected);
        } else if (std::string_view(c.name) == "no room for the name") {
            // Here the cut reaches past the closing quote, so only the ellipsis at the very end is
            // asked for.
            EXPECT_TRUE(shown.endsWith(ellipsis)) << shown.toStdString();
        } else {
            // At least four characters of the name must survive, or the title would no longer tell
            // which name it is about.
            EXPECT_TRUE(shown.startsWith(QStringLiteral("Notes for \u201C") + c.keyword.left(4))) << shown.toStdString();
            EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026\u201D"))) << shown.toStdString();
            // Skips the sentence and the opening quote, then drops the ellipsis and the closing
            // quote, which leaves the part of the name that was kept.
            const QString kept = shown.mid(before.size() + 1).chopped(2);
            EXPECT_TRUE(c.keyword.startsWith(kept));
            // Cut at a word's end where the name has words.
            if (c.keyword.contains(u' ')) {
                // The first character left out must be the space after a word. Keeping "focus
                // timer for" gives position 15, a space; keeping "focus timer f" would give
                // position 13, an "o", and fail.
                EXPECT_EQ(c.keyword.at(kept.size()), u' ') << shown.toStdString();
            }
        }
    }

    // The label shows the name cut inside its quotes and reads it whole in
    // its tool tip.
    Theme::shared().apply(QStringLiteral("light"), 13);
    QWidget window;
    window.resize(420, 60);
    auto *title = new ThemedLabel(QString(), font, NamedColor::primary, &window);
    title->setGeometry(10, 10, 400, 40);
    title->setTitleAboutName(before, oneWord);
    window.show();
    obrel::test::drainEvents();
    // text() stays the full title although the label is too narrow for it; shownText() below is
    // the cut form.
    EXPECT_EQ(title->text(), QStringLiteral("Notes for \u201C") + oneWord + QStringLiteral("\u201D"));
    EXPECT_TRUE(title->shownText().startsWith(QStringLiteral("Notes for \u201Clongkeyword"))) << title->shownText().toStdString();
    EXPECT_TRUE(title->shownText().endsWith(QStringLiteral("\u2026\u201D")));
    const auto tip = toolTipAt(title, title->rect().center());
    EXPECT_EQ(tip.text, title->text());
    // This test has no fixture to take the tip down for it.
    QToolTip::hideText();
}

// The parameter is the length in characters of the name or sentence put into the alert.
class LongNameAlertTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        ModalSeam::reset();
        Theme::shared().apply(QStringLiteral("light"), 13);
    }
    void TearDown() override
    {
        // A failed assertion leaves the test with its box still open; closing it here keeps it
        // from being counted in the next test.
        for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
            box->close();
        }
        ModalSeam::reset();
    }
};

// An alert stays inside the screen with its buttons on it, whatever the
// length of the name in its sentence, and however long a sentence it is
// given.
TEST_P(LongNameAlertTest, TheBoxAndItsButtonsStayInsideTheScreen)
{
    const int length = GetParam();
    const QRect room = screenRoom();
    QWidget window;
    window.resize(std::min(900, room.width()), std::min(560, room.height()));
    // A parent in the corner of the free area leaves a box that outgrows it no spare room above or
    // to the left.
    window.move(room.topLeft());
    window.show();
    struct Case {
        const char *name;
        QString message;
    };
    // The first two names go through shownName before they join the sentence; the last two texts
    // reach the alert at their full length.
    const QList<Case> cases{
        {"name of one word",
         QStringLiteral("This permanently removes ") + ModalSeam::shownName(repeated(QStringLiteral("N"), length))
             + QStringLiteral(", its keywords, ratings, competitors, pricing data, drafts, and locally recorded history.")},
        {"name of words",
         QStringLiteral("This permanently removes ") + ModalSeam::shownName(repeated(QStringLiteral("Calm App "), length))
             + QStringLiteral(", its keywords, ratings, competitors, pricing data, drafts, and locally recorded history.")},
        {"a sentence that long", repeated(QStringLiteral("The service said no. "), length)},
        {"a word that long", repeated(QStringLiteral("x"), length)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // No answer is queued, so a real box opens, and confirm returns while it is still open.
        ModalSeam::confirm(&window, QStringLiteral("Delete App?"), c.message, QStringLiteral("Delete"), [](bool) {});
        const auto boxes = ModalSeam::openMessageBoxes();
        // Exactly one also shows that the box of the case before is gone.
        ASSERT_EQ(boxes.size(), 1);
        QMessageBox *box = boxes.first();
        obrel::test::drainEvents();
        EXPECT_LE(box->frameGeometry().height(), room.height());
        EXPECT_LE(box->frameGeometry().width(), room.width());
        // Size alone is not enough: a box that fits the screen can still stand partly outside it.
        EXPECT_TRUE(room.contains(box->frameGeometry()))
            << box->frameGeometry().x() << "," << box->frameGeometry().y() << " " << box->width() << "x" << box->height();
        ASSERT_EQ(box->buttons().size(), 2);
        for (QAbstractButton *button : box->buttons()) {
            EXPECT_TRUE(button->isVisible());
            // A button's position is relative to its parent, so its corner is mapped to screen
            // coordinates before it is compared with the screen.
            const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
            EXPECT_TRUE(room.contains(onScreen)) << button->text().toStdString();
            // A button could lie on the screen and still be clipped by the box, so it is also
            // checked in the box's own coordinates.
            EXPECT_TRUE(box->rect().contains(QRect(button->mapTo(box, QPoint(0, 0)), button->size())));
        }
        if (std::string_view(c.name) == "name of words") {
            saveTestScreenshot(box, QStringLiteral("widgets"), QStringLiteral("alert-name-%1").arg(length));
        }
        // The next case expects a single open box, so this one is closed and its events are run
        // first.
        box->close();
        obrel::test::drainEvents();
    }
}

INSTANTIATE_TEST_SUITE_P(NameLengths, LongNameAlertTest, ::testing::Values(200, 10000));
