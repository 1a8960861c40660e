#pragma once

#include "Theme.h"

#include <QLabel>

namespace obrel {

// A text in one of the named colours and a fixed font, recoloured when the
// appearance changes.
class ThemedLabel : public QLabel {
    Q_OBJECT
public:
    ThemedLabel(const QString &text, const QFont &font, NamedColor color, QWidget *parent = nullptr, qreal opacity = 1.0);
    void setColor(NamedColor color, qreal opacity = 1.0);
    NamedColor color() const { return m_color; }

private:
    void applyColor();
    NamedColor m_color;
    qreal m_opacity;
};

// A system symbol at a fixed size in one of the named colours (or a fixed
// colour), redrawn when the appearance changes.
class SymbolLabel : public QLabel {
    Q_OBJECT
public:
    SymbolLabel(const QString &symbol, int pixelSize, NamedColor color, QWidget *parent = nullptr);
    SymbolLabel(const QString &symbol, int pixelSize, const QColor &fixedColor, QWidget *parent = nullptr);
    void setSymbol(const QString &symbol);
    void setColor(NamedColor color);
    void setFixedColor(const QColor &color);
    QString symbol() const { return m_symbol; }

private:
    void redraw();
    QString m_symbol;
    int m_size;
    std::optional<NamedColor> m_named;
    QColor m_fixed;
};

} // namespace obrel
