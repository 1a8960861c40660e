#include "Theme.h"

#include "FocusRing.h"
#include "SheetPlacement.h"
#include "ToolTipText.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStyleOption>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <cmath>
#include <unordered_map>

namespace obrel {

namespace {

bool keyboardFocused(const QStyleOption *option)
{
    return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
}

bool tinted(const QPalette &palette)
{
    return palette.color(QPalette::Button).hsvSaturation() > 100;
}

// Fusion shows focus with a thin highlight outline, the same outline it gives
// the default button: every control's focus is drawn here instead, as the
// ring the custom controls draw, and the default button is filled with the
// accent. A control with a ring of its own gets none from the style.
bool styleDrawsFocus(const QStyleOption *option, const QWidget *widget, bool anyFocus = false)
{
    const bool focused = anyFocus ? bool(option->state & QStyle::State_HasFocus) : keyboardFocused(option);
    return focused && !hasFocusRing(widget);
}

// Fusion outlines a check box in the window colour made darker: on a dark
// window the empty box all but vanishes. Every box gets a border that stands
// out from the window (and from the disabled colours when it is disabled).
class ThemeStyle : public QProxyStyle {
public:
    ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    // Labels here show names and messages from the store and from services,
    // which may look like markup ("<b>Bold</b> Photo"): every label that has
    // not asked for rich text shows its text as written. Tool tips are
    // labels too, and message boxes' texts.
    void polish(QWidget *widget) override
    {
        QProxyStyle::polish(widget);
        if (auto *label = qobject_cast<QLabel *>(widget); label && label->textFormat() == Qt::AutoText) {
            label->setTextFormat(Qt::PlainText);
        }
        // A scroll area or a list that takes the focus shows it around
        // itself: an empty list or a page of text has nothing else to mark.
        if ((qobject_cast<QScrollArea *>(widget) || qobject_cast<QAbstractItemView *>(widget))
            && (widget->focusPolicy() & Qt::TabFocus) && widget->parentWidget()
            && !widget->parentWidget()->inherits("QComboBoxPrivateContainer")) {
            addFocusRing(widget, 6);
        }
        // A text field without a frame of its own (or styled by a sheet,
        // which draws no focus) and a multi-line editor would show their
        // focus by the caret alone.
        QWidget *owner = widget->parentWidget();
        const bool inCompound = owner && (qobject_cast<QComboBox *>(owner) || qobject_cast<QAbstractSpinBox *>(owner));
        // The ring lies inside the field's edge: the text keeps clear of it,
        // a few pixels in from its ends.
        constexpr const char *ringRoomGiven = "obrelRingRoom";
        if (auto *edit = qobject_cast<QLineEdit *>(widget);
            edit && owner && !inCompound && (!edit->hasFrame() || !edit->styleSheet().isEmpty())) {
            addFocusRing(edit, 6, false, FocusRingShown::anyFocus);
            if (!edit->property(ringRoomGiven).toBool()) {
                edit->setProperty(ringRoomGiven, true);
                edit->setTextMargins(edit->textMargins() + QMargins(6, 2, 6, 2));
            }
        }
        // A framed field's ring runs along its frame, 2 px from the text
        // Fusion leaves: the text keeps as clear of it as a plain field's.
        if (auto *edit = qobject_cast<QLineEdit *>(widget); edit && owner && !inCompound && edit->hasFrame()
                                                            && edit->styleSheet().isEmpty()
                                                            && !qobject_cast<QAbstractItemView *>(owner->parentWidget())
                                                            && !edit->property(ringRoomGiven).toBool()) {
            edit->setProperty(ringRoomGiven, true);
            edit->setTextMargins(edit->textMargins() + QMargins(4, 0, 4, 0));
        }
        if (auto *editor = qobject_cast<QPlainTextEdit *>(widget); editor && owner && !editor->isReadOnly()) {
            addFocusRing(editor, 6, false, FocusRingShown::anyFocus);
        }
        // Every sheet of a window, message boxes included, stays over it.
        if (qobject_cast<QDialog *>(widget) && widget->parentWidget()) {
            keepSheetInsideWindow(widget);
        }
    }
    using QProxyStyle::polish;

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        if (element == CE_TabBarTab && option) {
            // Fusion marks the focused tab by a faint tint alone.
            QProxyStyle::drawControl(element, option, painter, widget);
            if (styleDrawsFocus(option, widget)) {
                paintFocusRing(*painter, QRectF(option->rect).adjusted(1, 1, -1, 0), 4);
            }
            return;
        }
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (element != CE_PushButton || !button) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        QStyleOptionButton plain = *button;
        const bool focused = styleDrawsFocus(button, widget);
        plain.state &= ~State_HasFocus;
        if ((button->features & QStyleOptionButton::DefaultButton) && (button->state & State_Enabled)
            && !(button->features & QStyleOptionButton::Flat) && !tinted(button->palette)) {
            // The button Return presses is filled with the accent.
            const QColor accent = Theme::color(NamedColor::accent);
            for (const auto group : {QPalette::Active, QPalette::Inactive}) {
                plain.palette.setColor(group, QPalette::Button, accent);
                plain.palette.setColor(group, QPalette::ButtonText, Theme::textOn(accent));
            }
        }
        plain.features &= ~QStyleOptionButton::DefaultButton;
        QProxyStyle::drawControl(element, &plain, painter, widget);
        if (focused) {
            // On a tinted fill an accent ring would vanish: a ring in the
            // button's own text colour inside it.
            const bool onTint = tinted(plain.palette) && (button->state & State_Enabled);
            // Bent as the fill's own corner (3 px): a wider bend would
            // reach in towards the label.
            paintFocusRing(*painter, QRectF(button->rect), 3, onTint);
        }
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override
    {
        QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
        // The focus ring runs 2 px inside a button's edge; Fusion leaves a
        // label less than 4 px from its sides and its top or bottom: a
        // little more room keeps the label clear of the ring.
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (type == CT_PushButton && button && !button->text.isEmpty()) {
            result.setWidth(std::max(result.width(), size.width() + 2 * 6));
            result.rheight() += 2;
        }
        return result;
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        if (control != CC_ComboBox && control != CC_ToolButton && control != CC_SpinBox) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        // An editable field shows its focus however it came, as a text field does.
        const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option);
        const bool anyFocus = control == CC_SpinBox || (combo && combo->editable);
        const bool focused = styleDrawsFocus(option, widget, anyFocus);
        // Copied as its own type: the options have no virtual destructor.
        const auto drawUnfocused = [&](auto copy) {
            copy.state &= ~State_HasFocus;
            QProxyStyle::drawComplexControl(control, &copy, painter, widget);
        };
        if (combo) {
            drawUnfocused(*combo);
        } else if (const auto *tool = qstyleoption_cast<const QStyleOptionToolButton *>(option)) {
            drawUnfocused(*tool);
        } else if (const auto *spin = qstyleoption_cast<const QStyleOptionSpinBox *>(option)) {
            drawUnfocused(*spin);
        } else {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        if (focused) {
            paintFocusRing(*painter, QRectF(option->rect), 4);
        }
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        // A text field shows its focus whenever it has it, framed or plain;
        // a field inside a combo box or a spin box leaves that to its owner.
        if (element == PE_PanelLineEdit && option && widget && widget->parentWidget()
            && !qobject_cast<const QComboBox *>(widget->parentWidget())
            && !qobject_cast<const QAbstractSpinBox *>(widget->parentWidget())) {
            // A read-only field shows no focus a click gave it: nothing typed lands there.
            const bool focused = styleDrawsFocus(option, widget, takesTyping(widget));
            QStyleOption copy = *option;
            if (const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option)) {
                QStyleOptionFrame frameCopy = *frame;
                frameCopy.state &= ~State_HasFocus;
                QProxyStyle::drawPrimitive(element, &frameCopy, painter, widget);
            } else {
                copy.state &= ~State_HasFocus;
                QProxyStyle::drawPrimitive(element, &copy, painter, widget);
            }
            if (focused) {
                paintFocusRing(*painter, QRectF(option->rect), 4);
            }
            return;
        }
        // A button tinted with a colour of its own (accent, red) is filled
        // with exactly that colour: Fusion lightens and washes it out, and
        // its white text would fall to 2:1.
        if (element == PE_PanelButtonCommand && option && (option->state & State_Enabled)
            && option->palette.color(QPalette::Button).hsvSaturation() > 100) {
            QColor fill = option->palette.color(QPalette::Button);
            if (option->state & (State_Sunken | State_On)) {
                fill = fill.darker(115);
            }
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setPen(QPen(fill.darker(110), 1));
            painter->setBrush(fill);
            painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
            painter->restore();
            return;
        }
        // Fusion's keyboard focus frame is a faint line most schemes lose:
        // the same accent ring the custom controls draw.
        if (element == PE_FrameFocusRect && option) {
            if ((option->state & State_KeyboardFocusChange) && !hasFocusRing(widget)) {
                paintFocusRing(*painter, QRectF(option->rect), 3);
            }
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorCheckBox || !option) {
            return;
        }
        const QPalette &palette = option->palette;
        const QColor text = palette.color(QPalette::WindowText);
        const QColor window = palette.color(QPalette::Window);
        // Halfway from the window towards the text: at least 3:1 in both schemes.
        const QColor border = QColor::fromRgbF(window.redF() + (text.redF() - window.redF()) * 0.55,
                                               window.greenF() + (text.greenF() - window.greenF()) * 0.55,
                                               window.blueF() + (text.blueF() - window.blueF()) * 0.55);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(border, 1));
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        painter->restore();
    }
};

struct Pair {
    QColor light;
    QColor dark;
};

Pair pair(NamedColor name)
{
    switch (name) {
    case NamedColor::red:
        return {QColor(255, 59, 48), QColor(255, 69, 58)};
    case NamedColor::orange:
        return {QColor(255, 149, 0), QColor(255, 159, 10)};
    case NamedColor::yellow:
        return {QColor(255, 204, 0), QColor(255, 214, 10)};
    case NamedColor::green:
        return {QColor(40, 205, 65), QColor(50, 215, 75)};
    case NamedColor::mint:
        return {QColor(0, 199, 190), QColor(102, 212, 207)};
    case NamedColor::blue:
    case NamedColor::accent:
        return {QColor(0, 122, 255), QColor(10, 132, 255)};
    case NamedColor::purple:
        return {QColor(175, 82, 222), QColor(191, 90, 242)};
    case NamedColor::pink:
        return {QColor(255, 45, 85), QColor(255, 55, 95)};
    case NamedColor::gray:
        return {QColor(142, 142, 147), QColor(152, 152, 157)};
    case NamedColor::white:
        return {QColor(255, 255, 255), QColor(255, 255, 255)};
    case NamedColor::primary:
        return {QColor(0, 0, 0, 217), QColor(255, 255, 255, 217)};
    case NamedColor::secondary:
        return {QColor(0, 0, 0, 128), QColor(255, 255, 255, 140)};
    case NamedColor::tertiary:
        return {QColor(0, 0, 0, 66), QColor(255, 255, 255, 64)};
    case NamedColor::quaternary:
        return {QColor(0, 0, 0, 26), QColor(255, 255, 255, 26)};
    case NamedColor::separator:
        return {QColor(0, 0, 0, 26), QColor(255, 255, 255, 26)};
    case NamedColor::quaternaryFill:
        return {QColor(0, 0, 0, 13), QColor(255, 255, 255, 13)};
    case NamedColor::windowBackground:
        return {QColor(236, 236, 236), QColor(50, 50, 50)};
    case NamedColor::controlBackground:
        return {QColor(255, 255, 255), QColor(30, 30, 30)};
    }
    return {QColor(Qt::black), QColor(Qt::white)};
}

QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(std::clamp(color.alphaF() * opacity, 0.0, 1.0));
    return color;
}

// An opaque colour that looks like `over` drawn on `base`.
QColor blended(const QColor &base, const QColor &over)
{
    const qreal a = over.alphaF();
    return QColor::fromRgbF(base.redF() * (1 - a) + over.redF() * a, base.greenF() * (1 - a) + over.greenF() * a,
                            base.blueF() * (1 - a) + over.blueF() * a);
}

NamedColor named(FolderColor folderColor)
{
    switch (folderColor) {
    case FolderColor::red:
        return NamedColor::red;
    case FolderColor::orange:
        return NamedColor::orange;
    case FolderColor::yellow:
        return NamedColor::yellow;
    case FolderColor::green:
        return NamedColor::green;
    case FolderColor::mint:
        return NamedColor::mint;
    case FolderColor::blue:
        return NamedColor::blue;
    case FolderColor::purple:
        return NamedColor::purple;
    case FolderColor::pink:
        return NamedColor::pink;
    }
    return NamedColor::blue;
}

// The platform theme's palette as it was before we replaced it.
QPalette &desktopPalette()
{
    static QPalette palette = QGuiApplication::palette();
    return palette;
}

// Without a desktop platform theme (offscreen, bare X servers) Qt looks for
// icon themes only in its resources: add the freedesktop folders.
void addIconThemeFolders()
{
    static bool added = false;
    if (added) {
        return;
    }
    added = true;
    QStringList paths = QIcon::themeSearchPaths();
    QStringList dataDirs = qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (dataDirs.isEmpty()) {
        dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    }
    const QString home = qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"));
    dataDirs.prepend(home);
    for (const QString &dir : dataDirs) {
        const QString icons = QDir(dir).filePath(QStringLiteral("icons"));
        if (!paths.contains(icons) && QDir(icons).exists()) {
            paths.append(icons);
        }
    }
    QIcon::setThemeSearchPaths(paths);
}

} // namespace

Theme &Theme::shared()
{
    static Theme *theme = new Theme();
    return *theme;
}

ColorScheme Theme::scheme()
{
    return shared().m_applied ? shared().m_scheme : desktopScheme();
}

QColor Theme::color(NamedColor name, qreal opacity)
{
    return color(name, scheme(), opacity);
}

QColor Theme::color(NamedColor name, ColorScheme scheme, qreal opacity)
{
    const Pair colors = pair(name);
    return withOpacity(scheme == ColorScheme::dark ? colors.dark : colors.light, opacity);
}

namespace {

double relativeLuminance(const QColor &color)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double contrastOf(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

namespace {

// Over 4.5:1 by a margin: antialiasing leaves the strokes of text short of
// their colour, and the body of its glyphs as painted must still reach it
// (a 10 px "Learn more" paints its body a sixth of the way short).
constexpr double textContrast = 6.0;
// Below 10 px a stroke never covers a whole pixel and the glyphs' body falls
// further short (a 9 px territory code by a fifth of the way, a lone 9 px
// figure by almost half).
constexpr double fineTextContrast = 9.5;

// The panels on the window are a shade darker (light) or lighter (dark),
// the sidebar most: the ground every text must read on.
QColor panelGround(bool dark)
{
    return dark ? QColor(66, 66, 66) : QColor(216, 216, 216);
}

// Darkened to read on a light ground, yellow and orange both turn brown:
// in the light scheme their text starts from an olive yellow and a reddish
// orange, and red from a crimson, so that the four tiers stay four hues.
QColor textBase(NamedColor name, ColorScheme scheme)
{
    if (scheme == ColorScheme::light) {
        switch (name) {
        case NamedColor::yellow:
            return QColor(235, 200, 0);
        case NamedColor::orange:
            return QColor(255, 95, 0);
        case NamedColor::red:
            return QColor(255, 30, 80);
        default:
            break;
        }
    }
    return Theme::color(name, scheme);
}

} // namespace

QColor Theme::textColor(NamedColor name, qreal opacity)
{
    return textColor(name, panelGround(isDark()), opacity);
}

QColor Theme::textColor(NamedColor name, const QColor &background, qreal opacity)
{
    return textReaching(name, background, opacity, textContrast);
}

QColor Theme::fineTextColor(NamedColor name, qreal opacity)
{
    return textReaching(name, panelGround(isDark()), opacity, fineTextContrast);
}

QColor Theme::fineTextColor(NamedColor name, const QColor &background, qreal opacity)
{
    return textReaching(name, background, opacity, fineTextContrast);
}

bool Theme::isFineText(const QFont &font)
{
    if (font.pixelSize() > 0) {
        return font.pixelSize() < 10;
    }
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen && screen->logicalDotsPerInch() > 0 ? screen->logicalDotsPerInch() : 96.0;
    return font.pointSizeF() * dpi / 72.0 < 9.95;
}

QColor Theme::textColorFor(NamedColor name, const QFont &font, qreal opacity)
{
    return isFineText(font) ? fineTextColor(name, opacity) : textColor(name, opacity);
}

QColor Theme::textReaching(NamedColor name, const QColor &background, qreal opacity, double textContrast)
{
    // Asked for every cell of every repaint, always of a few grounds: each
    // answer is kept.
    struct Asked {
        NamedColor name;
        ColorScheme scheme;
        QRgba64 background;
        qreal opacity;
        double contrast;
        bool operator==(const Asked &) const = default;
    };
    struct AskedHash {
        std::size_t operator()(const Asked &asked) const
        {
            return qHashMulti(0, int(asked.name), int(asked.scheme), quint64(asked.background), asked.opacity,
                              asked.contrast);
        }
    };
    thread_local std::unordered_map<Asked, QColor, AskedHash> answers;
    const Asked asked{name, scheme(), background.rgba64(), opacity, textContrast};
    if (const auto found = answers.find(asked); found != answers.end()) {
        return found->second;
    }
    if (answers.size() >= 4096) {
        answers.clear();
    }
    const QColor answer = reachText(name, background, opacity, textContrast);
    answers.emplace(asked, answer);
    return answer;
}

QColor Theme::reachText(NamedColor name, const QColor &background, qreal opacity, double textContrast)
{
    const QColor ground = composite(panelGround(isDark()), background);
    const QColor base = textBase(name, scheme());
    const double towardsBlack = contrastOf(Qt::black, ground);
    const QColor towards = towardsBlack >= contrastOf(Qt::white, ground) ? QColor(Qt::black) : QColor(Qt::white);
    QColor text = base;
    switch (name) {
    case NamedColor::red:
    case NamedColor::orange:
    case NamedColor::yellow:
    case NamedColor::green:
    case NamedColor::mint:
    case NamedColor::blue:
    case NamedColor::accent:
    case NamedColor::purple:
    case NamedColor::pink:
    case NamedColor::gray:
        // The hue kept, only darker or lighter.
        for (int step = 1; step <= 40 && contrastOf(text, ground) < textContrast; ++step) {
            text = Theme::mixed(base, towards, step / 40.0);
        }
        break;
    case NamedColor::primary:
    case NamedColor::secondary:
    case NamedColor::tertiary:
    case NamedColor::quaternary:
        // A grey drawn see-through: more of it until it reads. A caption in
        // a lighter grey carries figures, codes and units the user reads:
        // it reads as secondary text does, still lighter than primary.
        for (int step = 1; step <= 40 && contrastOf(composite(ground, text), ground) < textContrast; ++step) {
            text.setAlphaF(std::min(1.0, base.alphaF() + (1.0 - base.alphaF()) * step / 40.0));
        }
        break;
    default:
        break;
    }
    return withOpacity(text, opacity);
}

QColor Theme::textOn(const QColor &fill)
{
    const QColor ground = composite(panelGround(isDark()), fill);
    const double white = contrastOf(Qt::white, ground);
    return white >= 4.5 || white >= contrastOf(Qt::black, ground) ? QColor(Qt::white) : QColor(Qt::black);
}

QColor Theme::composite(const QColor &base, const QColor &over)
{
    return blended(base, over);
}

double Theme::contrast(const QColor &a, const QColor &b)
{
    return contrastOf(a, b);
}

QColor Theme::mixed(const QColor &from, const QColor &to, double t)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t, from.alphaF());
}

QColor Theme::folderColor(FolderColor folderColor, qreal opacity)
{
    return color(named(folderColor), opacity);
}

QColor Theme::folderTextColor(FolderColor folderColor)
{
    return textColor(named(folderColor));
}

QFont Theme::font(qreal pixelSize, QFont::Weight weight)
{
    QFont font = QApplication::font();
    // Point sizes keep fractions where pixel sizes do not.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    font.setPointSizeF(pixelSize * 72.0 / (dpi > 0 ? dpi : 96.0));
    font.setWeight(weight);
    return font;
}

QFont Theme::roundedFont(qreal pixelSize, QFont::Weight weight)
{
    QFont result = font(pixelSize, weight);
    result.setStyleHint(QFont::SansSerif);
    return result;
}

namespace {

// The secondary grey made stronger until it reads on the panels' ground,
// the darkest a field lies on, drawn opaque over the field's own base.
QColor placeholderColor(ColorScheme scheme)
{
    const bool dark = scheme == ColorScheme::dark;
    const QColor ground = panelGround(dark);
    const QColor base = Theme::color(NamedColor::controlBackground, scheme);
    QColor text = Theme::color(NamedColor::secondary, scheme);
    const qreal alpha = text.alphaF();
    for (int step = 1; step <= 40 && Theme::contrast(blended(ground, text), ground) < textContrast; ++step) {
        text.setAlphaF(std::min(1.0, alpha + (1.0 - alpha) * step / 40.0));
    }
    // Opaque as it reads on that ground; on the field's lighter (light) or
    // darker (dark) base it reads more.
    return dark ? blended(base, text) : blended(ground, text);
}

} // namespace

QPalette Theme::palette(ColorScheme scheme)
{
    const auto c = [scheme](NamedColor name) { return color(name, scheme); };
    const QColor window = c(NamedColor::windowBackground);
    const QColor base = c(NamedColor::controlBackground);
    const QColor text = blended(window, c(NamedColor::primary));
    const QColor accent = c(NamedColor::accent);
    const bool dark = scheme == ColorScheme::dark;
    // Disabled controls: a fill of their own, so they never look pressable,
    // and text at 3:1 or more against that fill, the window and the base.
    const QColor disabledButton = dark ? QColor(58, 58, 58) : QColor(228, 228, 228);
    const QColor disabledText = dark ? QColor(176, 176, 176) : QColor(110, 110, 110);

    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, dark ? QColor(40, 40, 40) : QColor(244, 245, 245));
    palette.setColor(QPalette::ToolTipBase, dark ? QColor(60, 60, 60) : QColor(255, 255, 240));
    palette.setColor(QPalette::ToolTipText, text);
    // A placeholder is often a field's only label: it reads as secondary
    // text does, quieter than typed text but never faint.
    palette.setColor(QPalette::PlaceholderText, placeholderColor(scheme));
    palette.setColor(QPalette::Text, blended(base, c(NamedColor::primary)));
    palette.setColor(QPalette::Button, dark ? QColor(80, 80, 80) : QColor(252, 252, 252));
    // Fusion lightens a dark button's fill towards its top (to about 107):
    // its label is whiter than the window's text to read at 4.5:1 there.
    palette.setColor(QPalette::ButtonText, dark ? QColor(245, 245, 245) : text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, dark ? QColor(95, 95, 95) : QColor(255, 255, 255));
    palette.setColor(QPalette::Midlight, dark ? QColor(75, 75, 75) : QColor(245, 245, 245));
    palette.setColor(QPalette::Mid, dark ? QColor(45, 45, 45) : QColor(200, 200, 200));
    palette.setColor(QPalette::Dark, dark ? QColor(25, 25, 25) : QColor(160, 160, 160));
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0, dark ? 160 : 80));
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, textOn(accent));
    palette.setColor(QPalette::Link, accent);
    palette.setColor(QPalette::LinkVisited, c(NamedColor::purple));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    palette.setColor(QPalette::Disabled, QPalette::Button, disabledButton);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, c(NamedColor::gray));
    return palette;
}

ColorScheme Theme::schemeForAppearance(const QString &appearance)
{
    if (appearance == QLatin1String("light")) {
        return ColorScheme::light;
    }
    if (appearance == QLatin1String("dark")) {
        return ColorScheme::dark;
    }
    return desktopScheme();
}

ColorScheme Theme::desktopScheme()
{
    // Qt 6.4 has no colour-scheme hint: GTK's theme name, then the platform
    // theme's window colour, tell a dark desktop.
    const QByteArray gtkTheme = qgetenv("GTK_THEME").toLower();
    if (gtkTheme.contains(":dark") || gtkTheme.endsWith("-dark")) {
        return ColorScheme::dark;
    }
    const QColor window = desktopPalette().color(QPalette::Window);
    const QColor text = desktopPalette().color(QPalette::WindowText);
    return window.lightness() < text.lightness() ? ColorScheme::dark : ColorScheme::light;
}

void Theme::apply(const QString &appearance, qreal fontSize)
{
    (void)desktopPalette(); // remember the desktop's palette before replacing it
    m_appearance = appearance;
    m_scheme = schemeForAppearance(appearance);
    m_fontSize = fontSize;
    m_applied = true;

    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        if (!dynamic_cast<ThemeStyle *>(QApplication::style())) {
            QApplication::setStyle(new ThemeStyle);
        }
        keepFocusInView();
        wrapToolTips();
        addIconThemeFolders();
        QIcon::setThemeName(m_scheme == ColorScheme::dark ? QStringLiteral("breeze-dark") : QStringLiteral("breeze"));
        QApplication::setPalette(palette(m_scheme));
        // Fusion fills the current tab lighter still, and labels it in the
        // window's text colour.
        QPalette tabs = palette(m_scheme);
        if (m_scheme == ColorScheme::dark) {
            tabs.setColor(QPalette::WindowText, Qt::white);
            // From a darker button: the current tab's fill, lightened, still
            // leaves the body of its white label at 4.5:1.
            tabs.setColor(QPalette::Button, QColor(62, 62, 62));
        }
        QApplication::setPalette(tabs, "QTabBar");
        // A widget with a style sheet keeps the palette it was polished
        // with; polished again it takes the new scheme's colours.
        for (QWidget *widget : QApplication::allWidgets()) {
            if (!widget->styleSheet().isEmpty()) {
                const QString sheet = widget->styleSheet();
                widget->setStyleSheet(QString());
                widget->setStyleSheet(sheet);
            }
        }
        // Every view gives its own sizes in fixed points, drawn against this
        // base: the font-size preference is kept and handed to the windows,
        // but scales none of them, so no control grows past the text painted
        // beside it.
        QFont base = QApplication::font();
        const QScreen *screen = QGuiApplication::primaryScreen();
        const qreal dpi = screen && screen->logicalDotsPerInch() > 0 ? screen->logicalDotsPerInch() : 96.0;
        base.setPointSizeF(interfaceBaseFontSize * 72.0 / dpi);
        QApplication::setFont(base);
    }
    emit changed();
}

} // namespace obrel
