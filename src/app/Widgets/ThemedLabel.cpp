#include "ThemedLabel.h"

#include "SymbolIcons.h"

namespace obrel {

ThemedLabel::ThemedLabel(const QString &text, const QFont &font, NamedColor color, QWidget *parent, qreal opacity)
    : QLabel(text, parent), m_color(color), m_opacity(opacity)
{
    setFont(font);
    applyColor();
    connect(&Theme::shared(), &Theme::changed, this, &ThemedLabel::applyColor);
}

void ThemedLabel::setColor(NamedColor color, qreal opacity)
{
    m_color = color;
    m_opacity = opacity;
    applyColor();
}

void ThemedLabel::applyColor()
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Theme::color(m_color, m_opacity));
    palette.setColor(QPalette::Text, Theme::color(m_color, m_opacity));
    setPalette(palette);
}

SymbolLabel::SymbolLabel(const QString &symbol, int pixelSize, NamedColor color, QWidget *parent)
    : QLabel(parent), m_symbol(symbol), m_size(pixelSize), m_named(color)
{
    setFixedSize(pixelSize, pixelSize);
    redraw();
    connect(&Theme::shared(), &Theme::changed, this, &SymbolLabel::redraw);
}

SymbolLabel::SymbolLabel(const QString &symbol, int pixelSize, const QColor &fixedColor, QWidget *parent)
    : QLabel(parent), m_symbol(symbol), m_size(pixelSize), m_fixed(fixedColor)
{
    setFixedSize(pixelSize, pixelSize);
    redraw();
    connect(&Theme::shared(), &Theme::changed, this, &SymbolLabel::redraw);
}

void SymbolLabel::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    redraw();
}

void SymbolLabel::setColor(NamedColor color)
{
    m_named = color;
    redraw();
}

void SymbolLabel::setFixedColor(const QColor &color)
{
    m_named.reset();
    m_fixed = color;
    redraw();
}

void SymbolLabel::redraw()
{
    if (m_symbol.isEmpty()) {
        setPixmap(QPixmap());
        return;
    }
    setPixmap(symbolPixmap(m_symbol, m_size, m_named ? Theme::color(*m_named) : m_fixed));
}

} // namespace obrel
