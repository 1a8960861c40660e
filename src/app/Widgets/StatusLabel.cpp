/*
 * Shows a symbol beside a text; set() stores the symbol and the colour, and refresh() colours the
 * text from that stored colour, both on a call of set() and whenever the theme changes.
 */
#include "Widgets/StatusLabel.h"

#include "Widgets/SymbolIcons.h"
#include "Widgets/ThemedLabel.h"

#include <QHBoxLayout>
#include <QLabel>

namespace obrel {

StatusLabel::StatusLabel(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    m_icon = new SymbolLabel(QString(), 12, m_color, this);
    m_text = new QLabel(this);
    layout->addWidget(m_icon);
    layout->addWidget(m_text);
    connect(&Theme::shared(), &Theme::changed, this, &StatusLabel::refresh);
}

void StatusLabel::set(const QString &symbol, const QString &text, NamedColor color)
{
    m_symbol = symbol;
    m_color = color;
    m_text->setText(text);
    m_icon->setSymbol(symbol);
    m_icon->setColor(color);
    refresh();
}

void StatusLabel::setTextFont(const QFont &font)
{
    m_text->setFont(font);
}

void StatusLabel::setSymbolSize(int pixels)
{
    auto *sized = new SymbolLabel(m_symbol, pixels, m_color, this);
    // replaceWidget() hands back the old layout item, which the caller must delete. The old label
    // itself is still a child of this widget and goes separately, on the next line.
    delete layout()->replaceWidget(m_icon, sized);
    delete m_icon;
    m_icon = sized;
}

QString StatusLabel::text() const
{
    return m_text->text();
}

void StatusLabel::refresh()
{
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, Theme::textColor(m_color));
    m_text->setPalette(palette);
}

} // namespace obrel
