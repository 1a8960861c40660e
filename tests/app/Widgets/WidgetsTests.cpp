/*
 * Exercises the shared widgets and the theme: modal questions, remote images, palettes and fonts,
 * symbols, the activity indicator and the popover. The modal and image tests start a request and
 * then run the event loop, because answers and downloads arrive from there. The theme tests read
 * palette colours directly or draw into images and examine the pixels. The theme and the modal
 * seam are process-wide, so tests that switch to the dark scheme go back to light, and the modal
 * fixture resets the seam on both sides of a test.
 */
#include "LoopbackServer.h"
#include "RunSync.h"
#include "WaitUntil.h"
#include "Widgets/CompactActivityIndicator.h"
#include "Widgets/ModalSeam.h"
#include "Widgets/PopoverFrame.h"
#include "Widgets/RemoteImageLoader.h"
#include "Widgets/Screenshot.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"

#include <QApplication>
#include <QFontInfo>
#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

#include <gtest/gtest.h>

#include <string_view>

using namespace obrel;
using obrel::test::LoopbackServer;
using obrel::test::Misbehaviour;
using obrel::test::StubResponse;

namespace {

// Encodes in memory, so the loopback server can serve an image without a file on disk. The buffer
// writes straight into the byte array and must be open before the image is saved to it.
QByteArray pngBytes(QSize size, QColor color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Queued answers, recorded questions and open boxes sit in static state behind ModalSeam, so each
// test starts from a reset and leaves one behind.
class ModalSeamTest : public ::testing::Test {
protected:
    void SetUp() override { ModalSeam::reset(); }
    void TearDown() override
    {
        // Covers a test that stopped at a failed assertion before it could close its box.
        for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
            box->close();
        }
        ModalSeam::reset();
    }
};

} // namespace

TEST_F(ModalSeamTest, AnswersGivenInAdvanceArriveFromTheEventLoop)
{
    QWidget window;
    QStringList events;
    // The answer has to be queued before the question is put, since the question takes it up
    // instead of opening a box.
    ModalSeam::answerNext(QStringLiteral("Delete"));
    ModalSeam::confirm(&window, QStringLiteral("Delete App?"), QStringLiteral("This removes it."), QStringLiteral("Delete"),
                       [&](bool confirmed) { events.append(confirmed ? "confirmed" : "cancelled"); });
    // Recorded after confirm has returned. That it comes first in the list shows that the callback
    // waits for the event loop and does not run inside the call.
    events.append("asked");
    obrel::test::drainEvents();
    EXPECT_EQ(events, (QStringList{"asked", "confirmed"}));

    ASSERT_EQ(ModalSeam::askedQuestions().size(), 1);
    const ModalQuestion asked = ModalSeam::askedQuestions().first();
    EXPECT_EQ(asked.title, "Delete App?");
    // Cancel is listed first, and the button that carries out the action has the destructive role.
    EXPECT_EQ(asked.buttons, (QList<ModalButton>{{"Cancel", ModalButtonRole::cancel}, {"Delete", ModalButtonRole::destructive}}));
    // A question answered in advance puts no box on the screen.
    EXPECT_TRUE(ModalSeam::openMessageBoxes().isEmpty());
}

TEST_F(ModalSeamTest, UnknownAnswerDismissesAndAGoneParentHearsNothing)
{
    auto window = std::make_unique<QWidget>();
    // Optional, so that a callback that did not run is told apart from one that ran with false.
    std::optional<bool> answer;
    // Matches neither Cancel nor Delete, so the question counts as cancelled and the callback gets
    // false.
    ModalSeam::answerNext(QStringLiteral("Maybe"));
    ModalSeam::confirm(window.get(), "T", "M", "Delete", [&](bool confirmed) { answer = confirmed; });
    obrel::test::drainEvents();
    EXPECT_EQ(answer, false);

    bool called = false;
    ModalSeam::answerNext(QStringLiteral("OK"));
    ModalSeam::alert(window.get(), QStringLiteral("gone"), [&] { called = true; });
    // The parent goes away after the answer is set but before the event loop delivers it. The
    // callback must then be dropped, as it could refer to things that went with the window.
    window.reset();
    obrel::test::drainEvents();
    EXPECT_FALSE(called);
}

TEST_F(ModalSeamTest, UnansweredAlertOpensAWindowModalBoxWithoutBlocking)
{
    QWidget window;
    window.show();
    bool dismissed = false;
    ModalSeam::alert(&window, QStringLiteral("Something failed."), [&] { dismissed = true; });
    // Reaching this line at all shows there is no nested loop.
    const auto boxes = ModalSeam::openMessageBoxes();
    ASSERT_EQ(boxes.size(), 1);
    QMessageBox *box = boxes.first();
    // The box is titled with the application's name; the message itself goes into the informative
    // text.
    EXPECT_EQ(box->windowTitle(), "obrel");
    EXPECT_EQ(box->informativeText(), "Something failed.");
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().first()->text(), "OK");
    saveTestScreenshot(box, QStringLiteral("widgets"), QStringLiteral("alert"));
    // The click stands for the user's answer, and the events are run before the flag is read.
    box->buttons().first()->click();
    obrel::test::drainEvents();
    EXPECT_TRUE(dismissed);
}

TEST_F(ModalSeamTest, AlertsGiveASentenceAReadableWidth)
{
    QWidget window;
    window.resize(900, 600);
    window.show();
    const QString sentence = QStringLiteral("The keyword list could not be read from the database file.");
    ModalSeam::confirm(&window, QStringLiteral("Delete App?"), sentence, QStringLiteral("Delete"), [](bool) {}, true);
    const auto boxes = ModalSeam::openMessageBoxes();
    ASSERT_EQ(boxes.size(), 1);
    QMessageBox *box = boxes.first();
    // Widths are only final once the pending layout events have run.
    obrel::test::drainEvents();
    // These are the object names Qt gives the two labels inside a message box. They are internal
    // to Qt, so the pointers are asserted before use.
    auto *title = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    auto *message = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(title, nullptr);
    ASSERT_NE(message, nullptr);
    // One sentence that fits the measure stays on one line, the title whole.
    EXPECT_GE(message->contentsRect().width(), message->fontMetrics().horizontalAdvance(sentence))
        << "message " << message->width() << " x " << message->height();
    // The title is compared by its own font, which need not be the font of the message.
    EXPECT_GE(title->width(), title->fontMetrics().horizontalAdvance(title->text()));
    EXPECT_GE(box->width(), 300);
    saveTestScreenshot(box, QStringLiteral("widgets"), QStringLiteral("alert-readable-width"));
    box->close();
}

TEST_F(ModalSeamTest, FileDialogsAnsweredInAdvance)
{
    QWidget window;
    std::vector<std::optional<QString>> chosen;
    // Answers are used up in the order they are queued: the path goes to the save dialog, and the
    // empty value, which stands for a cancelled dialog, goes to the open dialog.
    ModalSeam::answerNextFile(QStringLiteral("/tmp/keywords.csv"));
    ModalSeam::answerNextFile(std::nullopt);
    ModalSeam::saveFile(&window, "Export", "keywords.csv", "CSV (*.csv)", [&](auto path) { chosen.push_back(path); });
    ModalSeam::openFile(&window, "Import", "Keys (*.p8)", [&](auto path) { chosen.push_back(path); });
    obrel::test::drainEvents();
    // Asserted, because the lines below index into the list.
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0], QStringLiteral("/tmp/keywords.csv"));
    EXPECT_EQ(chosen[1], std::nullopt);
    ASSERT_EQ(ModalSeam::askedFiles().size(), 2);
    EXPECT_EQ(ModalSeam::askedFiles()[0].suggestedName, "keywords.csv");
    EXPECT_EQ(ModalSeam::askedFiles()[1].kind, FileDialogRequest::Kind::open);
}

TEST(RemoteImageLoaderTest, LoadsOnceAndServesTheCache)
{
    LoopbackServer server;
    // The path alone decides the reply: the icon gets an 8 by 4 image, and any other path a 404.
    server.setHandler([](const auto &request) {
        if (request.path() == "/icon.png") {
            return StubResponse{200, {{"Content-Type", "image/png"}}, pngBytes({8, 4}, Qt::red), false, Misbehaviour::none};
        }
        return StubResponse{404, {}, "missing", false, Misbehaviour::none};
    });
    RemoteImageLoader loader;
    const QUrl icon = server.baseUrl().resolved(QUrl("/icon.png"));
    const QUrl missing = server.baseUrl().resolved(QUrl("/gone.png"));

    std::vector<QImage> delivered;
    QObject context;
    loader.load(icon, &context, [&](const QImage &image) { delivered.push_back(image); });
    // Asked again before the event loop has run, so the first download is still under way and this
    // call has to join it.
    loader.load(icon, &context, [&](const QImage &image) { delivered.push_back(image); });
    // Set up before the event loop turns, so that the end of neither download is missed.
    QSignalSpy finished(&loader, &RemoteImageLoader::finished);
    loader.load(missing, nullptr, [&](const QImage &image) { delivered.push_back(image); });
    ASSERT_TRUE(finished.wait(int(test::hungAfter.count())));
    // wait returns at the next signal, and the two downloads can end in either order or within the
    // same wait. Waiting a second time with both already counted would only run into the time
    // limit.
    if (finished.count() < 2) {
        ASSERT_TRUE(finished.wait(int(test::hungAfter.count())));
    }
    // Two deliveries for the icon and one for the missing address: a failed download calls back as
    // well, so a caller is not left waiting.
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(server.requests().size(), 2) << "the two requests for one icon share a download";
    EXPECT_EQ(loader.cachedImage(icon).size(), QSize(8, 4));
    EXPECT_TRUE(loader.hasFailed(missing));

    bool answered = false;
    // No event loop runs between this call and the check, so the flag is set only if the callback
    // runs inside load.
    loader.load(icon, nullptr, [&](const QImage &image) { answered = !image.isNull(); });
    EXPECT_TRUE(answered) << "a cached image is given at once";
    // Still two requests, so the cached image was given without asking the server again.
    EXPECT_EQ(server.requests().size(), 2);
}

TEST(ThemeTest, AppearanceChoosesOwnPalettesAndFont)
{
    Theme &theme = Theme::shared();
    // Listens before the first apply; the count of 2 below is one signal for each of the two
    // calls.
    QSignalSpy changed(&theme, &Theme::changed);
    theme.apply(QStringLiteral("dark"), 16);
    EXPECT_TRUE(Theme::isDark());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Theme::color(NamedColor::windowBackground, ColorScheme::dark));
    // The application's style is a proxy laid over Fusion, so controls look alike whatever style
    // the desktop prefers.
    auto *style = qobject_cast<QProxyStyle *>(QApplication::style());
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->baseStyle()->name().toLower(), "fusion");
    // The preference is kept but scales no control.
    EXPECT_EQ(theme.baseFontSize(), 16.0);
    // The font stays at 13 pixels although 16 was applied. The tolerance leaves room for the size
    // the font system really picks.
    EXPECT_NEAR(QFontInfo(QApplication::font()).pixelSize(), 13.0, 0.5);

    theme.apply(QStringLiteral("light"), 13);
    EXPECT_FALSE(Theme::isDark());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Theme::color(NamedColor::windowBackground, ColorScheme::light));
    EXPECT_EQ(changed.count(), 2);
    // Matching is exact: "Dark" is no appearance of its own.
    EXPECT_EQ(Theme::schemeForAppearance(QStringLiteral("Dark")), Theme::desktopScheme());
    EXPECT_EQ(Theme::folderColor(FolderColor::mint), Theme::color(NamedColor::mint));
    // The second argument scales the colour's own alpha and does not replace it: an alpha of 0.5
    // would become 0.07, not 0.14. The tolerance covers the rounding of the stored alpha.
    EXPECT_NEAR(Theme::color(NamedColor::primary, 0.14).alphaF(), Theme::color(NamedColor::primary).alphaF() * 0.14, 1e-3);
}

TEST(ThemeTest, SymbolsMapToTheIconThemeWithAFallback)
{
    Theme::shared().apply(QStringLiteral("light"), 13);
    EXPECT_EQ(themeIconName(QStringLiteral("house.fill")), "go-home");
    EXPECT_TRUE(QIcon::hasThemeIcon(QStringLiteral("go-home"))) << "the freedesktop theme is found";
    // The last name stands for no symbol at all, and even that must give an icon, so a mistyped
    // name cannot leave a button blank.
    for (const char *symbol : {"house.fill", "sidebar.left", "arrow.clockwise", "folder.badge.plus", "plus.circle.fill",
                               "magnifyingglass", "star.fill", "app", "checkmark", "iphone", "ipad", "macbook",
                               "visionpro", "no.such.symbol"}) {
        EXPECT_FALSE(symbolIcon(QString::fromLatin1(symbol)).isNull()) << symbol;
    }
    const QImage tinted = symbolPixmap(QStringLiteral("folder.fill"), 16, QColor(255, 0, 0)).toImage();
    // Without this flag a fully transparent picture would pass, since the loop checks only pixels
    // that have ink.
    bool anyRed = false;
    for (int y = 0; y < tinted.height(); ++y) {
        for (int x = 0; x < tinted.width(); ++x) {
            const QColor pixel = tinted.pixelColor(x, y);
            if (pixel.alpha() > 0) {
                // The alpha is masked off because softened edges are partly transparent; their
                // colour must still be pure red.
                EXPECT_EQ(pixel.rgb() & 0xFFFFFF, 0xFF0000u);
                anyRed = true;
            }
        }
    }
    EXPECT_TRUE(anyRed);
}

namespace {

// The share of a drawn symbol's pixels in `area` (of a 24-pixel box) that
// carry ink.
double inkShare(const QImage &image, const QRect &area)
{
    // A pixel counts as inked above an alpha of 96, which leaves out the faint edge of a smooth
    // line. QRect's bottom and right are the last row and column inside it, hence the inclusive
    // loops. The area must lie within the image and must not be empty, as its size is the divisor.
    int inked = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            inked += image.pixelColor(x, y).alpha() > 96 ? 1 : 0;
        }
    }
    return double(inked) / (area.width() * area.height());
}

// Drawn at 24 pixels, the box in which the areas below are given.
QImage drawn(const char *symbol)
{
    return symbolPixmap(QString::fromLatin1(symbol), 24, QColor(40, 40, 40)).toImage();
}

} // namespace

TEST(ThemeTest, SymbolsThatReadAlikeOrWrongAreDrawnApart)
{
    const QRect whole(0, 0, 24, 24);
    // Columns and rows 9 to 14, the 36 pixels in the middle of the box.
    const QRect centre(9, 9, 6, 6);
    // A filled disc with the plus knocked out, not a bare plus.
    EXPECT_GT(inkShare(drawn("plus.circle.fill"), whole), 0.4);
    // Of 576 pixels the disc needs at least 231 with ink, while the bare plus may have at most
    // 172, so the two cannot pass for each other.
    EXPECT_LT(inkShare(drawn("plus"), whole), 0.3);
    // The icon placeholder is an empty frame: nothing in its middle that reads
    // as a warning sign.
    EXPECT_EQ(inkShare(drawn("app"), centre), 0.0);
    EXPECT_GT(inkShare(drawn("app"), whole), 0.1);
    // The app with its check badge: ink in the badge's corner, not a solid square.
    const QImage checked = drawn("app.badge.checkmark");
    // Columns 13 to 21 and rows 1 to 9, the upper right corner: at least 33 of its 81 pixels must
    // carry ink.
    EXPECT_GT(inkShare(checked, QRect(13, 1, 9, 9)), 0.4);
    // A patch at the lower left inside the frame, where at most 9 of 48 pixels may carry ink.
    EXPECT_LT(inkShare(checked, QRect(4, 12, 8, 6)), 0.2);
    // Settings and the sliders of the General tab are different pictures.
    const QImage gear = drawn("gearshape");
    const QImage sliders = drawn("slider.horizontal.3");
    int differing = 0;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x) {
            // Adds one where exactly one of the two pictures has ink, so a shift in shade alone
            // does not count as a difference.
            differing += (gear.pixelColor(x, y).alpha() > 96) != (sliders.pixelColor(x, y).alpha() > 96) ? 1 : 0;
        }
    }
    // An eighth of the box is 72 pixels, so at least 73 have to differ.
    EXPECT_GT(differing, 24 * 24 / 8);
    EXPECT_GT(inkShare(drawn("gearshape.fill"), whole), inkShare(gear, whole));
    for (const char *symbol : {"plus.circle.fill", "app", "app.badge.checkmark", "gearshape", "slider.horizontal.3"}) {
        QLabel shown;
        // Enlarged four times, so that the saved picture can be judged by eye.
        shown.setPixmap(QPixmap::fromImage(drawn(symbol)).scaled(96, 96));
        shown.resize(96, 96);
        saveTestScreenshot(&shown, QStringLiteral("widgets"), QStringLiteral("symbol-") + QString::fromLatin1(symbol));
    }
}

TEST(CompactActivityIndicatorTest, SmallNamedAndTurningWhileShown)
{
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    auto *spinner = new CompactActivityIndicator;
    // The indicator is created without a parent; adding it to the layout hands it to the host,
    // which deletes it.
    layout->addWidget(spinner);
    EXPECT_EQ(spinner->accessibleName(), "Loading");
    EXPECT_EQ(spinner->size(), QSize(14, 14));
    // Not shown yet, so it has not begun to turn.
    EXPECT_EQ(spinner->rotation(), 0);
    host.show();
    // Turns with the time shown: a wait of a fixed length could end on a
    // whole turn (and an angle of 0) on a slow machine.
    test::waitUntil([&] { return spinner->rotation() > 0; });
    saveTestScreenshot(&host, QStringLiteral("widgets"), QStringLiteral("spinner"));
}

TEST(PopoverFrameTest, OpensBelowItsAnchorAndReportsClosing)
{
    QWidget window;
    window.resize(400, 300);
    auto *anchor = new QPushButton(QStringLiteral("US"), &window);
    anchor->move(100, 50);
    window.show();
    PopoverFrame popover(&window);
    auto *layout = new QVBoxLayout(&popover);
    layout->addWidget(new QLabel(QStringLiteral("Inside")));
    QSignalSpy closed(&popover, &PopoverFrame::closed);
    popover.showAttachedTo(anchor);
    EXPECT_TRUE(popover.isVisible());
    EXPECT_TRUE(popover.windowFlags() & Qt::Popup);
    // The point at the anchor's full height is the first row beneath it, so the popover may touch
    // the anchor but not cover it.
    EXPECT_GE(popover.geometry().top(), anchor->mapToGlobal(QPoint(0, anchor->height())).y());
    popover.close();
    // Closing must be reported once, as a second signal would run the owner's clean-up twice.
    EXPECT_EQ(closed.count(), 1);
}

namespace {

// The relative luminance that WCAG defines: each sRGB channel is made linear and then weighted,
// green most and blue least. Alpha is ignored, so a translucent colour has to be composited on its
// ground before it comes here.
double luminance(const QColor &c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The WCAG contrast ratio. The lighter colour goes on top whichever way round the two are passed,
// so the result runs from 1 for equal luminance to 1.05 / 0.05 = 21 for white on black.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast of any pixel of `image` inside `area` against `background`.
double strongest(const QImage &image, const QRect &area, const QColor &background)
{
    // 1 is the lowest ratio there is, so an area with nothing drawn in it stays at 1 and fails the
    // thresholds below.
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            best = std::max(best, contrast(image.pixelColor(x, y), background));
        }
    }
    return best;
}

} // namespace

TEST(ThemeTest, DisabledControlsStayLegibleAndLookDisabled)
{
    for (const char *scheme : {"light", "dark"}) {
        Theme::shared().apply(QString::fromLatin1(scheme), 13);
        // Read after apply, since each scheme installs a palette of its own.
        const QPalette palette = QApplication::palette();
        const QColor fill = palette.color(QPalette::Disabled, QPalette::Button);
        // The fill has to differ from the enabled one, or a button that is legible would not look
        // disabled.
        EXPECT_NE(fill, palette.color(QPalette::Active, QPalette::Button)) << scheme;
        EXPECT_GE(contrast(palette.color(QPalette::Disabled, QPalette::ButtonText), fill), 3.0) << scheme;
        EXPECT_GE(contrast(palette.color(QPalette::Disabled, QPalette::WindowText), palette.color(QPalette::Window)), 3.0)
            << scheme;
        EXPECT_GE(contrast(palette.color(QPalette::Disabled, QPalette::Text), palette.color(QPalette::Base)), 3.0) << scheme;

        // As drawn: a disabled default button's text against its fill, and
        // an empty check box against the window.
        QWidget host;
        host.resize(240, 80);
        auto *button = new QPushButton(QStringLiteral("Save"), &host);
        button->setDefault(true);
        button->setGeometry(10, 10, 100, 30);
        button->setEnabled(false);
        auto *box = new QCheckBox(QStringLiteral("Include"), &host);
        box->setGeometry(130, 14, 100, 22);
        // grab paints the host and its children into a pixmap without showing a window.
        const QImage image = host.grab().toImage();
        // Drawn in from the edges to leave out the frame: from 100 by 30 at (10, 10) to 84 by 18
        // at (18, 16). The frame's own contrast would otherwise pass for that of the text.
        const QRect inside = button->geometry().adjusted(8, 6, -8, -6);
        // The corner pixel is taken as the fill, so the label must stay short enough not to reach
        // it.
        EXPECT_GE(strongest(image, inside, image.pixelColor(inside.topLeft())), 3.0) << scheme;
        QStyleOptionButton option;
        // Gives the style the check box's size and state, from which it works out where the
        // indicator goes. That place is relative to the check box, so it is moved by the box's
        // position to match the image of the host.
        option.initFrom(box);
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box)
                                    .translated(box->pos());
        EXPECT_GE(strongest(image, indicator, palette.color(QPalette::Window)), 3.0) << scheme;
    }
    // Leaves the shared theme in the light scheme for the tests that follow.
    Theme::shared().apply(QStringLiteral("light"), 13);
}

// Text in every named colour reads at 4.5:1 on every ground the views lay
// it on, in both schemes, and keeps its hue; a fill's text is white or
// black, whichever reads.
TEST(ThemeTest, TextColoursReadOnEveryGroundAndKeepTheirHue)
{
    const NamedColor hues[] = {NamedColor::red,  NamedColor::orange, NamedColor::yellow, NamedColor::green,
                               NamedColor::mint, NamedColor::blue,   NamedColor::accent, NamedColor::purple,
                               NamedColor::pink, NamedColor::gray};
    for (const char *scheme : {"light", "dark"}) {
        SCOPED_TRACE(scheme);
        Theme::shared().apply(QString::fromLatin1(scheme), 13);
        const QColor window = Theme::color(NamedColor::windowBackground);
        // The window, the controls' white (black), and the darkest panel on
        // the window: the sidebar.
        const QColor sidebar = Theme::composite(window, Theme::color(NamedColor::quaternaryFill, 1.5));
        // The sidebar's fill is translucent and was therefore composited on the window first;
        // contrast needs opaque grounds.
        const QList<QColor> grounds = {window, Theme::color(NamedColor::controlBackground), sidebar};
        const auto readsOnEveryGround = [&](NamedColor name) {
            for (const QColor &ground : grounds) {
                // Text colours may be translucent too, so each is laid on the ground it is read
                // on, and that result is compared with the ground.
                EXPECT_GE(contrast(Theme::composite(ground, Theme::textColor(name)), ground), 4.5)
                    << int(name) << " on " << ground.name().toStdString();
            }
        };
        for (const NamedColor hue : hues) {
            readsOnEveryGround(hue);
            const QColor base = Theme::color(hue);
            const QColor text = Theme::textColor(hue);
            // Hue says little about a nearly grey colour, and Qt gives -1 for one with no hue, so
            // pairs with a weakly saturated side are skipped.
            if (base.hsvSaturation() > 60 && text.hsvSaturation() > 60) {
                // Around the circle. In the light scheme the tiers' red,
                // orange and yellow turn a little apart, so that darkened
                // they do not all read as one brown.
                const int apart = std::abs(base.hsvHue() - text.hsvHue());
                const bool tier = hue == NamedColor::red || hue == NamedColor::orange || hue == NamedColor::yellow;
                // Hue is an angle, so the shorter way round counts: 350 and 10 are 340 apart by
                // subtraction but 20 on the circle. That would just pass for a tier colour in the
                // light scheme and fail the limit of 12 elsewhere.
                EXPECT_LE(std::min(apart, 360 - apart), tier && std::string_view(scheme) == "light" ? 20 : 12)
                    << int(hue) << " keeps its hue";
            }
        }
        // Every grey a caption, a code or a unit is drawn in, still lighter
        // than primary text.
        for (const NamedColor grey : {NamedColor::primary, NamedColor::secondary, NamedColor::tertiary,
                                      NamedColor::quaternary}) {
            readsOnEveryGround(grey);
            if (grey != NamedColor::primary) {
                // The greys are told apart by alpha: a lower one lets more of the ground through
                // and so reads fainter than primary.
                EXPECT_LT(Theme::textColor(grey).alphaF(), Theme::textColor(NamedColor::primary).alphaF()) << int(grey);
            }
        }
        // On a selected row of the sidebar.
        const QColor selected = Theme::composite(sidebar, Theme::color(NamedColor::primary, 0.14));
        // The selected row is a ground of its own, so its colour is passed to textColor as well as
        // used for the comparison.
        EXPECT_GE(contrast(Theme::composite(selected, Theme::textColor(NamedColor::secondary, selected)), selected), 4.5);
        for (const NamedColor fill : {NamedColor::accent, NamedColor::red, NamedColor::green, NamedColor::windowBackground}) {
            const QColor colour = Theme::color(fill);
            EXPECT_GE(contrast(Theme::textOn(colour), colour), 4.5) << int(fill);
        }
    }
    // Puts the light scheme back after the dark pass of the loop.
    Theme::shared().apply(QStringLiteral("light"), 13);
}
