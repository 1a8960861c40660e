/*
 * Styles widgets with the theme's fonts and colours, the colours by way of their palettes. Where a
 * colour depends on the scheme, a small lambda goes to one helper, which runs it at once and again
 * on each theme change, so colours are read afresh and never kept. Each lambda starts from the
 * widget's present palette and replaces the roles it is about, so stylings that touch different
 * roles can share a widget.
 */
#include "Widgets/ViewStyle.h"

#include "Widgets/Theme.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace obrel::viewstyle {

namespace {

// Runs `apply` now and whenever the scheme changes, while `widget` lives.
void followTheme(QWidget *widget, std::function<void(QWidget *)> apply)
{
    apply(widget);
    // The widget is also the connection's context, so the captured pointer is not used after it is
    // destroyed. Each call adds a connection and none replaces an earlier one: where two stylings
    // set the same role, the one applied later wins, at every change too.
    QObject::connect(&Theme::shared(), &Theme::changed, widget, [widget, apply] { apply(widget); });
}

void setForeground(QWidget *widget, NamedColor color)
{
    // Set without a colour group, so the disabled state takes this colour as well.
    followTheme(widget, [color](QWidget *w) {
        QPalette palette = w->palette();
        palette.setColor(QPalette::WindowText, Theme::textColor(color));
        palette.setColor(QPalette::Text, Theme::textColor(color));
        palette.setColor(QPalette::ButtonText, Theme::textColor(color));
        w->setPalette(palette);
    });
}

} // namespace

// The widget is not consulted: the same size and weight give the same font for any of them.
QFont font(const QWidget *, qreal size, QFont::Weight weight)
{
    return Theme::font(size, weight);
}

QFont monospacedFont(const QWidget *, qreal size, QFont::Weight weight)
{
    QFont result = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont sized = Theme::font(size, weight);
    // Just the size is taken from the theme's font; the family stays the system's fixed one.
    result.setPointSizeF(sized.pointSizeF());
    result.setWeight(weight);
    return result;
}

void makeSecondary(QLabel *label)
{
    setForeground(label, NamedColor::secondary);
}

void makeTertiary(QLabel *label)
{
    setForeground(label, NamedColor::tertiary);
}

void makeProminent(QAbstractButton *button)
{
    followTheme(button, [](QWidget *w) {
        QPalette palette = w->palette();
        // Disabled keeps the theme's own disabled fill and text.
        const QColor accent = Theme::color(NamedColor::accent);
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Button, accent);
            palette.setColor(group, QPalette::ButtonText, Theme::textOn(accent));
        }
        w->setPalette(palette);
    });
}

void makeDestructive(QAbstractButton *button)
{
    followTheme(button, [](QWidget *w) {
        QPalette palette = w->palette();
        const QColor red = Theme::color(NamedColor::red);
        if (Theme::isDark()) {
            // On the dark scheme's light grey fill no red reaches 4.5:1: the
            // button takes a dark red tint (drawn flat, as every tinted button
            // is) and a lighter red for its text.
            const QColor window = Theme::color(NamedColor::windowBackground);
            // One part red to four parts window, channel by channel: 255 over 30 gives (255 + 120)
            // / 5 = 75.
            const QColor tint = QColor((red.red() + window.red() * 4) / 5, (red.green() + window.green() * 4) / 5,
                                       (red.blue() + window.blue() * 4) / 5);
            for (const auto group : {QPalette::Active, QPalette::Inactive}) {
                palette.setColor(group, QPalette::Button, tint);
            }
            // 4.8:1 on that tint. Disabled, it reads as every disabled button.
            for (const auto group : {QPalette::Active, QPalette::Inactive}) {
                palette.setColor(group, QPalette::ButtonText, QColor(255, 145, 136));
            }
        } else {
            // The palette read back may still hold the dark scheme's tint, so the ordinary light
            // fill is written explicitly.
            const QPalette plain = Theme::palette(ColorScheme::light);
            for (const auto group : {QPalette::Active, QPalette::Inactive}) {
                palette.setColor(group, QPalette::Button, plain.color(group, QPalette::Button));
            }
            for (const auto group : {QPalette::Active, QPalette::Inactive}) {
                palette.setColor(group, QPalette::ButtonText, Theme::textColor(NamedColor::red));
            }
        }
        w->setPalette(palette);
    });
}

void makePlainField(QLineEdit *field)
{
    field->setFrame(false);
    QPalette palette = field->palette();
    // Transparent suits either scheme, so this is set once and does not follow the theme.
    palette.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(palette);
}

void useWindowBackground(QWidget *widget)
{
    // Without this a plain child widget leaves its Window colour unpainted and its parent shows
    // through.
    widget->setAutoFillBackground(true);
    followTheme(widget, [](QWidget *w) {
        QPalette palette = w->palette();
        palette.setColor(QPalette::Window, Theme::color(NamedColor::windowBackground));
        w->setPalette(palette);
    });
}

void useBarBackground(QWidget *widget)
{
    // The bar material: the window colour lifted a little toward the controls.
    widget->setAutoFillBackground(true);
    followTheme(widget, [](QWidget *w) {
        const QColor window = Theme::color(NamedColor::windowBackground);
        const QColor control = Theme::color(NamedColor::controlBackground);
        QPalette palette = w->palette();
        // Three parts window to one part control: 40 and 80 give (120 + 80) / 4 = 50.
        palette.setColor(QPalette::Window, QColor((window.red() * 3 + control.red()) / 4,
                                                  (window.green() * 3 + control.green()) / 4,
                                                  (window.blue() * 3 + control.blue()) / 4));
        w->setPalette(palette);
    });
}

// The line is the filled background of a frame one pixel high, its width left to the layout. The
// parent owns it; with a null parent the caller does.
QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    followTheme(line, [](QWidget *w) {
        QPalette palette = w->palette();
        palette.setColor(QPalette::Window, Theme::color(NamedColor::separator, 1.6));
        w->setPalette(palette);
    });
    return line;
}

} // namespace obrel::viewstyle
