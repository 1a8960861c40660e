/*
 * Judges a window by its picture and its widget geometry, and returns what a reader could not
 * read, see or tell apart. auditWindow() grabs the window, unless handed an image, and gives both
 * to an Auditor, which walks the visible widgets from parent to child, runs the checks that suit
 * each widget's class and gathers findings in one list. Size checks ask fonts and styles how much
 * room a text needs; colour checks read the image through dominantColor() and strongestContrast().
 * Widget positions are used as pixel positions, so image and window must agree in size and state
 * while a run lasts.
 */
#include "ViewAudit.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QFontInfo>
#include <QComboBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace obrel::test {

namespace {

// Text measurements are in whole pixels; a pixel of rounding is no cut.
constexpr int slack = 1;
// Push buttons side by side closer than this read as one control.
constexpr int minimumButtonGap = 4;

// Turns one 8-bit colour channel into linear light from 0 to 1, as the sRGB contrast formulas want
// it. Values 0 to 10 take the straight part (10 / 255 is 0.0392), 11 and up the power curve; 255
// gives exactly 1.
double channel(int value)
{
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// channel() of every 8-bit value, worked out once: the audits read it for
// every pixel of a window.
const std::array<double, 256> &channels()
{
    static const std::array<double, 256> table = [] {
        std::array<double, 256> values{};
        for (int v = 0; v < 256; ++v) {
            values[size_t(v)] = channel(v);
        }
        return values;
    }();
    return table;
}

// Relative luminance, 0 for black to 1 for white, as the three weights add up to 1. Alpha is
// ignored, so a translucent pixel counts as if it were opaque.
double luminance(QRgb c)
{
    const std::array<double, 256> &linear = channels();
    return 0.2126 * linear[qRed(c)] + 0.7152 * linear[qGreen(c)] + 0.0722 * linear[qBlue(c)];
}

// Whether `image`'s scan lines hold its pixels as QRgb as they are.
bool plainPixels(const QImage &image)
{
    // Other formats, premultiplied ones among them, do not store a plain QRgb per pixel, so their
    // readers go through QImage::pixel(), which converts but is slower.
    return image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32;
}

// Rounds for the message alone; the checks compare the unrounded value. A contrast of 2.996 is
// thus reported as "3.00" and still fails a limit of 3.
QString figure(double value)
{
    return QString::number(value, 'f', 2);
}

QString sizeText(QSize size)
{
    return QStringLiteral("%1×%2").arg(size.width()).arg(size.height());
}

// What a button or menu item shows, "&&" read as one "&".
bool eatsMnemonic(const QString &text)
{
    // Steps over each "&&" as a pair, so "Save && Close" gives false and "R&D" gives true. A
    // single "&" at the very end counts as a mnemonic too.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                ++i;
                continue;
            }
            return true;
        }
    }
    return false;
}

// The text as drawn once mnemonics are taken out: "Save && Close" becomes "Save & Close", and
// "R&D" becomes "RD".
QString shownText(const QString &text)
{
    QString shown = text;
    // The pairs are parked as a control character first. Removing single "&"s straight away would
    // take both halves of "&&" with them.
    shown.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    shown.remove(u'&');
    shown.replace(u'\x01', u'&');
    return shown;
}

// Widgets that draw something other than their whole text (elided) tell
// what through a "shownText" property.
std::optional<QString> drawnText(const QWidget *widget)
{
    // A widget set to ElideNone draws its whole text, so its "shownText" is not asked for. One
    // with no elideMode property goes on to the question below.
    const QVariant mode = widget->property("elideMode");
    if (mode.isValid() && mode.toInt() == Qt::ElideNone) {
        return std::nullopt;
    }
    const QVariant shown = widget->property("shownText");
    return shown.isValid() ? std::optional(shown.toString()) : std::nullopt;
}

// Every widget a layout (and its nested layouts) manages.
void managedWidgets(QLayout *layout, QList<QWidget *> &into)
{
    // An item is a widget, a nested layout or a spacer; spacers give neither and are passed over.
    // Widgets of a nested layout share the parent widget of the outer one, so they belong in the
    // same list.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *widget = item->widget()) {
            into.append(widget);
        } else if (QLayout *nested = item->layout()) {
            managedWidgets(nested, into);
        }
    }
}

// One pass over one window. Each check appends to m_findings and none stops the walk, so a widget
// can be reported several times for different reasons. Rectangles are brought into the window's
// coordinates before the image is read, which takes one image pixel per widget pixel.
class Auditor {
public:
    Auditor(QWidget *window, const QImage &image) : m_window(window), m_image(image) {}

    // Menus are windows of their own, which visit() passes over, so those of the menu bar are
    // reached through its actions after the walk. Findings are added to those already held: use an
    // Auditor for one run.
    QList<ViewFinding> run()
    {
        visit(m_window);
        if (auto *bar = m_window->findChild<QMenuBar *>(QString(), Qt::FindDirectChildrenOnly)) {
            // The bar's own titles carry our mnemonics; their items carry none.
            for (QAction *action : bar->actions()) {
                if (action->menu()) {
                    auditMenu(action->menu(), QStringLiteral("menu bar"));
                }
            }
        }
        return m_findings;
    }

private:
    void add(ViewFinding::Kind kind, const QWidget *widget, const QString &problem)
    {
        m_findings.append({kind, describeWidget(widget), problem});
    }

    // The widget's rectangle in the window's image, clipped by its ancestors.
    QRect shownRect(const QWidget *widget) const
    {
        QRect rect(widget->mapTo(m_window, QPoint(0, 0)), widget->size());
        // A child is painted only within its ancestors, so each one on the way up trims the
        // rectangle. An empty result means that nothing of the widget is in the picture.
        for (const QWidget *p = widget->parentWidget(); p && p != m_window; p = p->parentWidget()) {
            rect &= QRect(p->mapTo(m_window, QPoint(0, 0)), p->size());
        }
        return rect & m_image.rect();
    }

    // Checks one widget, then its children, so a parent's findings come before those of its
    // content. Returning early leaves out the whole subtree.
    void visit(QWidget *widget)
    {
        // The audited widget itself is exempt from this test, so a top-level window can be the
        // root of the walk. Dialogs and popups parented to a widget inside are separate windows
        // and do not appear in this image.
        if (widget != m_window && (!widget->isVisible() || widget->isWindow())) {
            return;
        }
        // Content scrolled out of view or clipped away has no pixels to read, and its children are
        // clipped with it.
        if (widget != m_window && shownRect(widget).isEmpty()) {
            return;
        }
        // Runs besides the checks by class below. A spin box gets no other check of its own; the
        // line edit inside it is reached as a child.
        if (qobject_cast<QAbstractButton *>(widget) || qobject_cast<QComboBox *>(widget)
            || qobject_cast<QLineEdit *>(widget) || qobject_cast<QAbstractSpinBox *>(widget)) {
            auditSqueezed(widget);
        }
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            auditLabel(label);
        } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            auditButton(button);
        } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            auditCombo(combo);
        } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
            auditLineEdit(edit);
        } else if (auto *header = qobject_cast<QHeaderView *>(widget)) {
            auditHeader(header);
        }
        // The layout is read once at the widget that owns it; nested layouts are followed from
        // there.
        if (QLayout *layout = widget->layout()) {
            auditSiblings(widget, layout);
        }
        for (QObject *child : widget->children()) {
            if (auto *w = qobject_cast<QWidget *>(child)) {
                visit(w);
            }
        }
    }

    // Measures the text the label draws, in one of four ways (elided, rich, wrapped, single
    // block), and compares it with the room inside the label's margins. Labels that are empty or
    // show a pixmap have no text to measure.
    void auditLabel(QLabel *label)
    {
        const std::optional<QString> drawn = drawnText(label);
        const QString text = drawn.value_or(label->text());
        if (text.isEmpty() || !label->pixmap().isNull()) {
            return;
        }
        const int margin = label->margin();
        const QRect area = label->contentsRect().adjusted(margin, margin, -margin, -margin);
        const QFontMetrics metrics(label->font());
        QSize needed;
        // An elided text is drawn as plain characters, so markup is looked for only when the label
        // reports no shown text. With AutoText the guess is left to Qt::mightBeRichText().
        const bool rich = !drawn && (label->textFormat() == Qt::RichText
                                     || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)));
        if (drawn) {
            // The huge rectangle sets no limit, so the result is the natural size of the text.
            // Measured within the label it could not tell how much is missing.
            needed = metrics.boundingRect(QRect(0, 0, 100000, 100000), int(label->alignment()), text).size();
        } else if (rich) {
            QTextDocument document;
            document.setDefaultFont(label->font());
            document.setDocumentMargin(0);
            document.setHtml(text);
            if (label->wordWrap()) {
                // The width has to be set before the size is read, since the height depends on
                // where the lines break.
                document.setTextWidth(area.width());
            }
            // For wrapped text idealWidth() is what the widest line really uses; size() would
            // report the width the document was laid out in.
            needed = QSize(int(std::ceil(label->wordWrap() ? document.idealWidth() : document.size().width())),
                           int(std::ceil(document.size().height())));
        } else if (label->wordWrap()) {
            needed = metrics.boundingRect(QRect(0, 0, area.width(), 100000), int(label->alignment()) | Qt::TextWordWrap, text)
                         .size();
        } else {
            needed = metrics.boundingRect(QRect(0, 0, 100000, 100000), int(label->alignment()), text).size();
        }
        // With a slack of 1, a text of 81 px in 80 px passes and one of 82 px is reported.
        if (needed.width() > area.width() + slack || needed.height() > area.height() + slack) {
            add(ViewFinding::Kind::cutText, label,
                QStringLiteral("text needs %1 px, has %2").arg(sizeText(needed), sizeText(area.size())));
        }
        if (drawn) {
            auditElidedBesideRoom(label, *drawn, area);
        }
        if (label->isEnabled()) {
            auditEnabledText(label, area, TextTier::anyColour);
        }
    }

    // A control its layout gives less height than it asks for: its text and
    // its ring run into each other (a line shown later in a window whose
    // height does not follow squeezes the fields above it).
    void auditSqueezed(QWidget *control)
    {
        QWidget *parent = control->parentWidget();
        if (!parent || !parent->layout() || control->isWindow()) {
            return;
        }
        // Only a control placed by its parent's layout can be squeezed by it. One positioned by
        // hand, or managed elsewhere, is left alone.
        QList<QWidget *> managed;
        managedWidgets(parent->layout(), managed);
        if (!managed.contains(control)) {
            return;
        }
        // A policy with the shrink flag lets the layout go down to minimumSizeHint(); without it
        // sizeHint() is already the least.
        const bool shrinks = control->sizePolicy().verticalPolicy() & QSizePolicy::ShrinkFlag;
        int needed = shrinks ? control->minimumSizeHint().height() : control->sizeHint().height();
        // If only a maximum was set, minimumHeight() is 0 and the test below reports nothing. A
        // fixed height sets both, and is then the height asked for.
        if (control->minimumHeight() > 0 || control->maximumHeight() < QWIDGETSIZE_MAX) {
            // A height set on purpose is the one it asks for.
            needed = control->minimumHeight();
        }
        // A control that asks for 26 px passes at 25 and is reported at 24. An invalid hint has
        // height -1 and is left out by the first condition.
        if (needed > 0 && control->height() + slack < needed) {
            add(ViewFinding::Kind::squeezed, control,
                QStringLiteral("%1 px high, asks for %2").arg(control->height()).arg(needed));
        }
    }

    // A text shortened with "…" while its row keeps, beside it, a stretch of
    // empty room wide enough for what was cut: the room is given elsewhere.
    void auditElidedBesideRoom(QLabel *label, const QString &shown, const QRect &area)
    {
        if (shown == label->text() || label->wordWrap() || !label->parentWidget()) {
            return;
        }
        // How much wider the whole text is than the label. Zero or less means that it would fit on
        // one line, so room beside it is not the question.
        const int missing = QFontMetrics(label->font()).horizontalAdvance(label->text()) - area.width();
        if (missing <= 0) {
            return;
        }
        const QRect own(label->mapTo(m_window, QPoint(0, 0)), label->size());
        QWidget *row = label->parentWidget();
        const QRect span = QRect(row->mapTo(m_window, QPoint(0, 0)), row->size()) & m_image.rect();
        // A strip as high as the label and as wide as its parent, cut to the picture. Anything
        // drawn in it counts as taken, whichever widget drew it.
        const QRect band = QRect(span.left(), own.top(), span.width(), own.height()) & m_image.rect();
        if (band.isEmpty()) {
            return;
        }
        // The label's own rectangle is left out, so its text and fill do not decide what the empty
        // part of the row looks like.
        const QRgb background = dominantColor(m_image, band, own);
        // A column is blank when each of its pixels is within 6 of the background in red, green
        // and blue, so a faint gradient still counts as empty.
        const auto blank = [&](int x) {
            for (int y = band.top(); y <= band.bottom(); ++y) {
                const QRgb p = m_image.pixel(x, y);
                if (std::max({std::abs(qRed(p) - qRed(background)), std::abs(qGreen(p) - qGreen(background)),
                              std::abs(qBlue(p) - qBlue(background))}) > 6) {
                    return false;
                }
            }
            return true;
        };
        // Room a layout keeps between neighbours is no room to give.
        constexpr int spacing = 24;
        // Finds the longest stretch of blank columns, with its left edge in `at`. The label's own
        // columns break a stretch, so the room on its left and right is not added together.
        int run = 0;
        int longest = 0;
        int at = 0;
        // Goes one column past the band on purpose: there `empty` is false before blank() is
        // called, which closes a stretch that reaches the right edge without reading outside the
        // image.
        for (int x = band.left(); x <= band.right() + 1; ++x) {
            const bool empty = x <= band.right() && (x < own.left() || x > own.right()) && blank(x);
            if (empty) {
                ++run;
                continue;
            }
            if (run > longest) {
                longest = run;
                at = x - run;
            }
            run = 0;
        }
        // A text of 180 px in a label of 120 px misses 60, so it takes a stretch of at least 84
        // empty pixels to report it.
        if (longest >= missing + spacing) {
            add(ViewFinding::Kind::elidedBesideRoom, label,
                QStringLiteral("\"%1\" shortened by %2 px while %3 px of its row stand empty at x %4")
                    .arg(shown).arg(missing).arg(longest).arg(at));
        }
    }

    void auditMnemonic(const QWidget *widget, const QString &text)
    {
        if (eatsMnemonic(text)) {
            add(ViewFinding::Kind::mnemonic, widget,
                QStringLiteral("\"%1\" is drawn as \"%2\" with a mnemonic").arg(text, shownText(text)));
        }
    }

    // Menu items are actions, not widgets, so describeWidget() cannot name them; `owner` says
    // whose menu it is and is handed on unchanged to submenus.
    void auditMenu(QMenu *menu, const QString &owner)
    {
        for (QAction *action : menu->actions()) {
            if (action->isSeparator()) {
                continue;
            }
            if (eatsMnemonic(action->text())) {
                m_findings.append({ViewFinding::Kind::mnemonic, QStringLiteral("menu item of ") + owner,
                                   QStringLiteral("\"%1\" is drawn as \"%2\" with a mnemonic")
                                       .arg(action->text(), shownText(action->text()))});
            }
            // An action that leads back to this very menu would make the recursion endless.
            if (action->menu() && action->menu() != menu) {
                auditMenu(action->menu(), owner);
            }
        }
    }

    // Checks the raw text for mnemonics, then the menus the button opens, the room for its text,
    // and last its colours. The menus of push and tool buttons are audited even while closed,
    // since their actions exist without being shown.
    void auditButton(QAbstractButton *button)
    {
        const QString text = button->text();
        auditMnemonic(button, text);
        if (auto *push = qobject_cast<QPushButton *>(button); push && push->menu()) {
            auditMenu(push->menu(), describeWidget(button));
        }
        if (auto *tool = qobject_cast<QToolButton *>(button); tool && tool->menu()) {
            auditMenu(tool->menu(), describeWidget(button));
        }
        auto *tool = qobject_cast<QToolButton *>(button);
        const bool showsText = !text.isEmpty() && !(tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly);
        const QFontMetrics metrics(button->font());
        if (showsText) {
            // A push button is measured through its style: the option is filled in as the button's
            // state has it, and the contents rectangle is what the style leaves inside border and
            // padding.
            if (auto *push = qobject_cast<QPushButton *>(button)) {
                QStyleOptionButton option;
                option.initFrom(push);
                option.text = text;
                option.icon = push->icon();
                option.iconSize = push->iconSize();
                option.features = push->isFlat() ? QStyleOptionButton::Flat : QStyleOptionButton::None;
                if (push->menu()) {
                    option.features |= QStyleOptionButton::HasMenu;
                }
                const QRect contents = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
                // Mnemonic marks take no width, so the text is measured without them. The icon
                // with a gap of 4 px and the menu arrow share the same contents rectangle and are
                // added.
                int needed = metrics.horizontalAdvance(shownText(text));
                if (!push->icon().isNull()) {
                    needed += push->iconSize().width() + 4;
                }
                if (push->menu()) {
                    needed += push->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, push);
                }
                // The height is given 2 px more than the usual slack: a font 17 px high passes in
                // contents of 14 px and fails in 13.
                if (needed > contents.width() + slack || metrics.height() > contents.height() + slack + 2) {
                    add(ViewFinding::Kind::cutText, button,
                        QStringLiteral("text needs %1 px, has %2")
                            .arg(sizeText({needed, metrics.height()}), sizeText(contents.size())));
                }
            } else {
                // Other buttons are held to their size hint. The full hint counts for the width,
                // but in height the button need only hold one line of text, or the hint if that is
                // smaller.
                const QSize hint = button->sizeHint();
                if (button->width() + slack < hint.width() || button->height() + slack < std::min(hint.height(), metrics.height())) {
                    add(ViewFinding::Kind::cutText, button,
                        QStringLiteral("needs %1 px, has %2").arg(sizeText(hint), sizeText(button->size())));
                }
            }
        }
        auto *check = qobject_cast<QCheckBox *>(button);
        // Without a tick or a filled box, the outline is all that shows where to click, so that is
        // the state measured.
        if (check && !check->isChecked()) {
            auditCheckIndicator(check);
        }
        if (button->isEnabled() && showsText) {
            auditEnabledText(button, textArea(button));
        }
        if (!button->isEnabled() && showsText) {
            auditDisabledText(button, textArea(button));
            // Check boxes and radio buttons have their disabled text measured above, but are not
            // compared with their enabled look.
            if (!check && !qobject_cast<QRadioButton *>(button)) {
                auditDisabledLook(button);
            }
        }
    }

    // Where a button's text is drawn, in its own coordinates.
    static QRect textArea(QAbstractButton *button)
    {
        if (auto *check = qobject_cast<QCheckBox *>(button)) {
            QStyleOptionButton option;
            option.initFrom(check);
            option.text = check->text();
            return check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
        }
        if (auto *radio = qobject_cast<QRadioButton *>(button)) {
            QStyleOptionButton option;
            option.initFrom(radio);
            option.text = radio->text();
            return radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
        }
        if (auto *push = qobject_cast<QPushButton *>(button)) {
            QStyleOptionButton option;
            option.initFrom(push);
            option.text = push->text();
            return push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
        }
        // For the remaining buttons, tool buttons among them, the whole face is taken less 3 px on
        // each side, which keeps a thin border out of the colour reading.
        return button->rect().adjusted(3, 3, -3, -3);
    }

    // Compares the strongest pixel inside the indicator with the commonest colour in a frame 3 px
    // wide around it. An outline in the very colour of the background gives 1:1; the limit is 3:1.
    void auditCheckIndicator(QCheckBox *check)
    {
        QStyleOptionButton option;
        option.initFrom(check);
        const QRect indicator = check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check);
        const QPoint origin = check->mapTo(m_window, QPoint(0, 0));
        const QRect inImage = indicator.translated(origin) & shownRect(check);
        if (inImage.isEmpty()) {
            return;
        }
        // The background just around the box.
        const QRect around = inImage.adjusted(-3, -3, 3, 3) & m_image.rect();
        const QRgb background = dominantColor(m_image, around, inImage);
        const double contrast = strongestContrast(m_image, inImage, background);
        if (contrast < 3.0) {
            add(ViewFinding::Kind::checkBoxInvisible, check,
                QStringLiteral("unchecked box stands out %1:1 from its background (needs 3:1)").arg(figure(contrast)));
        }
    }

    // Controls' and typed text reaches 3:1 on its own background. A label may
    // be quieter (tertiary, or a status colour) but never reads against the
    // scheme: dark on a dark window or light on a light one, which is what a
    // label that kept the other scheme's colours does.
    enum class TextTier { control, anyColour };

    // Takes the commonest colour in the area as the background and the pixel that stands out most
    // from it as the text colour, because smoothed glyph edges lie in between. How much contrast
    // is needed then depends on that colour, the font and the tier.
    void auditEnabledText(QWidget *control, const QRect &area, TextTier tier = TextTier::control)
    {
        // A focused control's ring runs just inside its edge: the text's
        // background is read inside it.
        const QRect read = control->hasFocus() ? area & control->rect().adjusted(4, 4, -4, -4) : area;
        const QRect inImage = read.translated(control->mapTo(m_window, QPoint(0, 0))) & shownRect(control);
        if (inImage.isEmpty()) {
            return;
        }
        const QRgb background = dominantColor(m_image, inImage);
        double contrast = 1;
        QRgb text = background;
        for (int y = inImage.top(); y <= inImage.bottom(); ++y) {
            for (int x = inImage.left(); x <= inImage.right(); ++x) {
                const double c = contrastRatio(m_image.pixel(x, y), background);
                if (c > contrast) {
                    contrast = c;
                    text = m_image.pixel(x, y);
                }
            }
        }
        // The scheme is read from the application's palette, not from the pixels, so that a label
        // left in the other scheme's colours can be told apart.
        const bool darkScheme = QApplication::palette().color(QPalette::Window).lightness() < 128;
        const bool lighterText = luminance(text) > luminance(background);
        // Text in a colour of its own (a red failure, a destructive button's
        // title, a green success) says something: it reads at 4.5:1 in both
        // schemes, 3:1 when large (24 px, or 19 px bold).
        const bool coloured = QColor(text).hsvSaturation() > 90 && QColor(text).value() > 60;
        const QFontInfo font(control->font());
        const bool large = font.pixelSize() >= 24 || (font.bold() && font.pixelSize() >= 19);
        // A plain label that goes with the scheme (lighter text on dark, darker on light) passes
        // at whatever contrast it has. One that goes against it falls through and must reach 3:1.
        if (!coloured && tier == TextTier::anyColour && lighterText == darkScheme) {
            return;
        }
        // A red text of 20 px needs 4.5:1 in regular weight and 3:1 in bold; from 24 px on 3:1 is
        // enough in either.
        const double needed = coloured && !large ? 4.5 : 3.0;
        if (contrast < needed) {
            add(ViewFinding::Kind::lowContrast, control,
                QStringLiteral("text contrast %1:1 against its background %2 (needs %3:1)")
                    .arg(figure(contrast), QColor(background).name(), figure(needed)));
        }
    }

    // Disabled text has one limit, 3:1, whatever its colour or size. No ring has to be left out,
    // as a disabled control does not hold the focus.
    void auditDisabledText(QWidget *control, const QRect &area)
    {
        const QRect inImage = area.translated(control->mapTo(m_window, QPoint(0, 0))) & shownRect(control);
        if (inImage.isEmpty()) {
            return;
        }
        const QRgb background = dominantColor(m_image, inImage);
        const double contrast = strongestContrast(m_image, inImage, background);
        if (contrast < 3.0) {
            add(ViewFinding::Kind::disabledContrast, control,
                QStringLiteral("disabled text contrast %1:1 against its background %2 (needs 3:1)")
                    .arg(figure(contrast), QColor(background).name()));
        }
    }

    // A disabled button next to itself enabled: another fill or clearly
    // dimmer text. Only buttons disabled on their own can be switched.
    void auditDisabledLook(QAbstractButton *button)
    {
        // WA_ForceDisabled marks a widget disabled by its own setEnabled(false). One that is
        // disabled only through its parent would stay so when switched below, and both pictures
        // would be the same.
        if (!button->testAttribute(Qt::WA_ForceDisabled) || !button->parentWidget() || !button->parentWidget()->isEnabled()) {
            return;
        }
        const QImage off = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The live button is switched for one picture and put back before the first return that
        // follows, so the rest of the walk finds it disabled again. The window's image was taken
        // earlier and is not affected.
        button->setEnabled(true);
        const QImage on = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        button->setEnabled(false);
        const QRect inner = button->rect().adjusted(3, 3, -3, -3);
        if (inner.isEmpty()) {
            return;
        }
        const QRgb fillOn = dominantColor(on, inner);
        const QRgb fillOff = dominantColor(off, inner);
        const int fillDifference = std::max({std::abs(qRed(fillOn) - qRed(fillOff)), std::abs(qGreen(fillOn) - qGreen(fillOff)),
                                             std::abs(qBlue(fillOn) - qBlue(fillOff))});
        const double textOn = strongestContrast(on, inner, fillOn);
        const double textOff = strongestContrast(off, inner, fillOff);
        // Reported only if both signs are missing. With like fills, an enabled text at 12:1
        // against 7:1 disabled passes, as 12 is above 10.5; at 10:1 against 7:1 it is reported.
        if (fillDifference < 12 && textOn < textOff * 1.5) {
            add(ViewFinding::Kind::disabledLooksEnabled, button,
                QStringLiteral("disabled looks enabled: fill %1 vs %2, text contrast %3:1 vs %4:1 enabled")
                    .arg(QColor(fillOff).name(), QColor(fillOn).name(), figure(textOff), figure(textOn)));
        }
    }

    // Measures the current text, or the shortened text the combo box says it draws, against the
    // edit field its style leaves beside the arrow. An editable one draws its text in a child line
    // edit, which the walk audits by itself.
    void auditCombo(QComboBox *combo)
    {
        const QString text = drawnText(combo).value_or(combo->currentText());
        if (!text.isEmpty() && !combo->isEditable()) {
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.currentText = text;
            option.frame = combo->hasFrame();
            option.editable = false;
            option.subControls = QStyle::SC_All;
            const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
            const QFontMetrics metrics(combo->font());
            int needed = metrics.horizontalAdvance(text);
            if (!combo->itemIcon(combo->currentIndex()).isNull()) {
                needed += combo->iconSize().width() + 4;
            }
            // Both directions allow 3 px here, the slack and 2 more: a field of 100 px takes a
            // text of 103 px.
            if (needed > field.width() + slack + 2 || metrics.height() > field.height() + slack + 2) {
                add(ViewFinding::Kind::cutText, combo,
                    QStringLiteral("\"%1\" needs %2 px, has %3").arg(text, sizeText({needed, metrics.height()}), sizeText(field.size())));
            }
        }
        if (!combo->isEnabled() && !text.isEmpty()) {
            auditDisabledText(combo, combo->rect().adjusted(3, 3, -3, -3));
        }
    }

    // Only the height is checked for fit, since a text wider than the field scrolls within it. A
    // placeholder counts for the height, but contrast is read for typed text alone.
    void auditLineEdit(QLineEdit *edit)
    {
        const QFontMetrics metrics(edit->font());
        const QMargins margins = edit->textMargins();
        const int height = edit->contentsRect().height() - margins.top() - margins.bottom();
        const bool shows = !edit->text().isEmpty() || !edit->placeholderText().isEmpty();
        // A font 17 px high passes with 14 px of room and is reported with 13.
        if (shows && height + slack + 2 < metrics.height()) {
            add(ViewFinding::Kind::cutText, edit,
                QStringLiteral("a line needs %1 px of height, has %2").arg(metrics.height()).arg(height));
        }
        if (edit->isEnabled() && !edit->text().isEmpty()) {
            auditEnabledText(edit, edit->rect().adjusted(3, 3, -3, -3));
        }
        if (!edit->isEnabled() && !edit->text().isEmpty()) {
            auditDisabledText(edit, edit->rect().adjusted(3, 3, -3, -3));
        }
    }

    // A painted column title, read in the header's own font: its section must
    // hold it whole (a collapsed column paints its title over the next one).
    void auditHeader(QHeaderView *header)
    {
        if (!header->model() || header->orientation() != Qt::Horizontal) {
            return;
        }
        const QFontMetrics metrics(header->font());
        for (int section = 0; section < header->count(); ++section) {
            const QString title = header->model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
            // count() includes hidden sections, which paint no title and so cannot cut one.
            if (header->isSectionHidden(section) || title.isEmpty()) {
                continue;
            }
            const QSize needed(metrics.horizontalAdvance(title), metrics.height());
            const QSize has(header->sectionSize(section), header->height());
            if (needed.width() > has.width() + slack || needed.height() > has.height() + slack) {
                add(ViewFinding::Kind::cutText, header,
                    QStringLiteral("column \"%1\" needs %2 px, has %3").arg(title, sizeText(needed), sizeText(has)));
            }
        }
    }

    // Compares the widgets of one layout with their parent's edges and with each other. Only
    // visible direct children count: geometry() is relative to the parent widget, so rectangles of
    // widgets with different parents could not be compared.
    void auditSiblings(QWidget *parent, QLayout *layout)
    {
        QList<QWidget *> managed;
        managedWidgets(layout, managed);
        QList<QWidget *> shown;
        for (QWidget *widget : managed) {
            if (widget->isVisible() && !widget->isWindow() && widget->parentWidget() == parent && !widget->size().isEmpty()) {
                shown.append(widget);
            }
        }
        // A scroll area's content is meant to be larger than its viewport.
        const bool scrolled = qobject_cast<QAbstractScrollArea *>(parent->parentWidget())
                              && static_cast<QAbstractScrollArea *>(parent->parentWidget())->viewport() == parent;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            const QRect a = shown[i]->geometry();
            // Size and position come from the layout and not from the image, so a child that
            // reaches out is found even though its painting is clipped.
            if (!scrolled && !parent->rect().contains(a)) {
                // The union with the parent grows by just the part outside. In a parent 200 px
                // wide, a child at x 150 and 80 px wide makes a union of 230, so 30 px; the larger
                // of the two directions is reported.
                const QRect outside = a.united(parent->rect());
                add(ViewFinding::Kind::pastParent, shown[i],
                    QStringLiteral("geometry %1,%2 %3 reaches %4 px past its parent %5 (%6)")
                        .arg(a.x()).arg(a.y()).arg(sizeText(a.size()))
                        .arg(std::max(outside.width() - parent->width(), outside.height() - parent->height()))
                        .arg(describeWidget(parent), sizeText(parent->size())));
            }
            // Starting at i + 1 looks at each pair once, so an overlap is reported on the earlier
            // widget and names the later one.
            for (qsizetype j = i + 1; j < shown.size(); ++j) {
                const QRect overlap = a & shown[j]->geometry();
                if (!overlap.isEmpty()) {
                    add(ViewFinding::Kind::overlap, shown[i],
                        QStringLiteral("overlaps %1 by %2").arg(describeWidget(shown[j]), sizeText(overlap.size())));
                }
                // Two push buttons in a row need room between them, or they read as one.
                const auto *left = qobject_cast<QPushButton *>(shown[i]);
                const auto *right = qobject_cast<QPushButton *>(shown[j]);
                const QRect b = shown[j]->geometry();
                // The buttons must share some rows to count as side by side; one above the other
                // is no row.
                if (left && right && overlap.isEmpty() && a.top() < b.bottom() && b.top() < a.bottom()) {
                    // QRect::right() is the last pixel inside, hence the - 1. With one button
                    // ending at pixel 79 and the next starting at 82, two pixels are free, which
                    // is below 4 and reported; starting at 84 it passes. The maximum picks the
                    // right order whichever button comes first.
                    const int gap = std::max(b.left() - a.right(), a.left() - b.right()) - 1;
                    if (gap >= 0 && gap < minimumButtonGap) {
                        add(ViewFinding::Kind::buttonsTouch, shown[i],
                            QStringLiteral("%1 px from %2").arg(gap).arg(describeWidget(shown[j])));
                    }
                }
            }
        }
    }

    // Not owned; the window has to outlive the run.
    QWidget *m_window;
    // QImage shares its pixels, so holding it by value costs no copy and keeps the picture alive
    // during the run.
    QImage m_image;
    QList<ViewFinding> m_findings;
};

} // namespace

// Grabs the window as it stands now, so layouts and pending events should be settled first. RGB32
// lets the pixel loops read scan lines directly.
QList<ViewFinding> auditWindow(QWidget *window)
{
    return auditWindow(window, window->grab().toImage().convertToFormat(QImage::Format_RGB32));
}

// For a caller that already has the picture. It must show `window` at its present size, with the
// window's top left corner at 0,0; formats other than RGB32 and ARGB32 work but are read more
// slowly.
QList<ViewFinding> auditWindow(QWidget *window, const QImage &image)
{
    return Auditor(window, image).run();
}

// The words a report uses for a kind. A kind without a case here falls through to the empty string
// at the end, so a new one needs its line too.
QString kindName(ViewFinding::Kind kind)
{
    switch (kind) {
    case ViewFinding::Kind::cutText: return QStringLiteral("cut text");
    case ViewFinding::Kind::lowContrast: return QStringLiteral("low contrast");
    case ViewFinding::Kind::disabledContrast: return QStringLiteral("disabled contrast");
    case ViewFinding::Kind::disabledLooksEnabled: return QStringLiteral("disabled looks enabled");
    case ViewFinding::Kind::checkBoxInvisible: return QStringLiteral("check box invisible");
    case ViewFinding::Kind::overlap: return QStringLiteral("overlap");
    case ViewFinding::Kind::buttonsTouch: return QStringLiteral("buttons touch");
    case ViewFinding::Kind::pastParent: return QStringLiteral("past parent");
    case ViewFinding::Kind::mnemonic: return QStringLiteral("mnemonic");
    case ViewFinding::Kind::squeezed: return QStringLiteral("squeezed");
    case ViewFinding::Kind::elidedBesideRoom: return QStringLiteral("elided beside room");
    // Auditor itself raises none of the kinds from here to the end of the switch.
    case ViewFinding::Kind::scrollsSideways: return QStringLiteral("scrolls sideways");
    case ViewFinding::Kind::valueCut: return QStringLiteral("value cut");
    case ViewFinding::Kind::valueNotHeld: return QStringLiteral("value not held");
    case ViewFinding::Kind::wideTable: return QStringLiteral("wide table");
    case ViewFinding::Kind::focusHidden: return QStringLiteral("focus hidden");
    }
    return {};
}

// From 1 for equal colours to 21 for black and white (1.05 / 0.05), in either order of arguments.
// The 0.05 also keeps the division from meeting zero on black.
double contrastRatio(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The commonest colour of `area`, leaving out `except`; in an area of text that is normally the
// background. If no pixel is counted the result is 0, so callers check for an empty area first.
// Between equally common colours the order of the hash decides.
QRgb dominantColor(const QImage &image, const QRect &area, const QRect &except)
{
    QHash<QRgb, int> counts;
    // Clipped first, because the scan lines below are read without a bounds check.
    const QRect inside = area & image.rect();
    const bool plain = plainPixels(image);
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const auto *line = plain ? reinterpret_cast<const QRgb *>(image.constScanLine(y)) : nullptr;
        // A run of one colour is counted at once.
        QRgb run = 0;
        int length = 0;
        for (int x = inside.left(); x <= inside.right(); ++x) {
            // Leaving pixels out does not end a run: two pixels of a colour before the gap and one
            // after it count as three.
            if (except.contains(x, y)) {
                continue;
            }
            // Alpha is forced to opaque so that pixels that differ only there count as one colour.
            const QRgb pixel = (line ? line[x] : image.pixel(x, y)) | 0xff000000u;
            if (length > 0 && pixel == run) {
                ++length;
                continue;
            }
            if (length > 0) {
                counts[run] += length;
            }
            run = pixel;
            length = 1;
        }
        // The last run of a row has no pixel after it to close it, so it is added here; without
        // this a row of a single colour would count nothing.
        if (length > 0) {
            counts[run] += length;
        }
    }
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return best;
}

// The highest contrast that any pixel of `area` has against `background`. It starts at 1, the
// lowest ratio there is, which is also the answer for an empty area. One stray pixel is enough to
// raise it, so the area must leave out borders and rings.
double strongestContrast(const QImage &image, const QRect &area, QRgb background)
{
    double strongest = 1.0;
    const QRect inside = area & image.rect();
    const bool plain = plainPixels(image);
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const auto *line = plain ? reinterpret_cast<const QRgb *>(image.constScanLine(y)) : nullptr;
        // A pixel like the one before it reads as it did.
        bool first = true;
        QRgb last = 0;
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = line ? line[x] : image.pixel(x, y);
            if (!first && pixel == last) {
                continue;
            }
            first = false;
            last = pixel;
            strongest = std::max(strongest, contrastRatio(pixel, background));
        }
    }
    return strongest;
}

// Names a widget for a report by class, object name and text, such as QPushButton#done "Done". The
// pointer must not be null. A label gives its whole text, even where it draws a shortened one.
QString describeWidget(const QWidget *widget)
{
    QString text;
    if (auto *label = qobject_cast<const QLabel *>(widget)) {
        text = label->text();
    } else if (auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        // A button with only an icon is told by its accessible name; a line edit with nothing
        // typed is told by its placeholder.
        text = button->text().isEmpty() ? button->accessibleName() : button->text();
    } else if (auto *combo = qobject_cast<const QComboBox *>(widget)) {
        text = combo->currentText();
    } else if (auto *edit = qobject_cast<const QLineEdit *>(widget)) {
        text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    }
    // A text of 61 characters or more becomes its first 57 and three dots, 60 in all. Line breaks
    // are folded into spaces afterwards, so a finding stays on one line.
    if (text.size() > 60) {
        text = text.left(57) + QStringLiteral("...");
    }
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty()) {
        name += u'#' + widget->objectName();
    }
    if (!text.isEmpty()) {
        name += QStringLiteral(" \"") + text.simplified() + u'"';
    }
    return name;
}

} // namespace obrel::test
