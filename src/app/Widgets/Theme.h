#pragma once

#include "Model/FolderColor.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>

class QWidget;

namespace obrel {

// The system's named colours and hierarchical styles, in a light and a dark
// variant.
enum class NamedColor {
    red,
    orange,
    yellow,
    green,
    mint,
    blue,
    purple,
    pink,
    gray,
    white,
    accent,
    // Hierarchical label styles.
    primary,
    secondary,
    tertiary,
    quaternary,
    separator,
    // Fills behind controls and tiles.
    quaternaryFill,
    windowBackground,
    controlBackground,
};

enum class ColorScheme { light, dark };

// Colours, palettes and fonts of the whole application. The scheme follows the
// appearance preference: "light", "dark", or anything else for the desktop's
// own scheme.
class Theme : public QObject {
    Q_OBJECT
public:
    static Theme &shared();

    // The scheme windows are drawn in now.
    static ColorScheme scheme();
    static bool isDark() { return scheme() == ColorScheme::dark; }

    // A named colour of the current scheme, at the given opacity (multiplied
    // with the colour's own alpha).
    static QColor color(NamedColor name, qreal opacity = 1.0);
    static QColor color(NamedColor name, ColorScheme scheme, qreal opacity = 1.0);
    static QColor folderColor(FolderColor folderColor, qreal opacity = 1.0);
    // A folder's colour for its name, as `textColor` gives it.
    static QColor folderTextColor(FolderColor folderColor);
    // A named colour for text: a hue (red, green, the accent…) darkened in
    // the light scheme and lightened in the dark one, and the greys
    // (primary to quaternary) made stronger, until it reads at 4.5:1 on the
    // window and the panels laid on it. Every text the views draw takes its
    // colour here; `color` keeps the faint greys for fills and symbols.
    static QColor textColor(NamedColor name, qreal opacity = 1.0);
    // The same on a background of its own (a selected row, a tinted tile).
    static QColor textColor(NamedColor name, const QColor &background, qreal opacity = 1.0);
    // The same for text under 10 px, stronger, so that its thin strokes
    // still read as painted.
    static QColor fineTextColor(NamedColor name, qreal opacity = 1.0);
    static QColor fineTextColor(NamedColor name, const QColor &background, qreal opacity = 1.0);
    // The colour for text in `font`: `fineTextColor` under 10 px, else `textColor`.
    static QColor textColorFor(NamedColor name, const QFont &font, qreal opacity = 1.0);
    static bool isFineText(const QFont &font);
    // White or black, whichever reads on `fill` (an accent button, a
    // selection).
    static QColor textOn(const QColor &fill);
    // An opaque colour that looks like `over` drawn on `base`.
    static QColor composite(const QColor &base, const QColor &over);
    // The WCAG contrast ratio of two opaque colours (1 to 21).
    static double contrast(const QColor &a, const QColor &b);
    // `from` moved a fraction `t` of the way to `to`, keeping `from`'s alpha.
    static QColor mixed(const QColor &from, const QColor &to, double t);

    // The system font at a fixed size in device-independent pixels (the sizes
    // views are specified in); fractional sizes are kept.
    static QFont font(qreal pixelSize, QFont::Weight weight = QFont::Normal);
    // The same, rounded (for key caps and figures).
    static QFont roundedFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);

    static QPalette palette(ColorScheme scheme);

    // Maps an appearance text to a scheme: "light", "dark", otherwise the
    // desktop's (matching is exact and case-sensitive).
    static ColorScheme schemeForAppearance(const QString &appearance);
    // The desktop's own scheme as far as it can be read.
    static ColorScheme desktopScheme();

    // The size in points every control's text is drawn at, whatever the
    // font-size preference says.
    static constexpr qreal interfaceBaseFontSize = 13.0;

    // Applies Fusion, the palette of the appearance and the fixed base font
    // to the whole application, keeps the font-size preference it is given
    // (no view reads it), and tells every listener.
    void apply(const QString &appearance, qreal fontSize);
    // The font-size preference last applied.
    qreal baseFontSize() const { return m_fontSize; }
    QString appearance() const { return m_appearance; }

signals:
    // The scheme or the base font changed: repaint custom-drawn content.
    void changed();

private:
    Theme() = default;
    static QColor textReaching(NamedColor name, const QColor &background, qreal opacity, double textContrast);
    static QColor reachText(NamedColor name, const QColor &background, qreal opacity, double textContrast);
    ColorScheme m_scheme = ColorScheme::light;
    QString m_appearance = QStringLiteral("system");
    qreal m_fontSize = 13.0;
    bool m_applied = false;
};

} // namespace obrel
