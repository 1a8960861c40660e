/*
 * Draws a push button's text and icon as one centred row, text first, over the panel the style
 * draws. One width sum feeds both the size hint and the text's position, and the icon is placed
 * from the text's right edge, so measuring and painting agree.
 */
#include "TrailingIconButton.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <cmath>

namespace obrel {

TrailingIconButton::TrailingIconButton(int iconSpacing, int horizontalPadding, QWidget *parent)
    : QPushButton(parent), m_iconSpacing(iconSpacing), m_padding(horizontalPadding)
{
}

qreal TrailingIconButton::contentWidth() const
{
    qreal width = QFontMetricsF(font()).horizontalAdvance(text());
    if (!icon().isNull()) {
        width += m_iconSpacing + iconSize().width();
    }
    return width;
}

QSize TrailingIconButton::sizeHint() const
{
    const QSize base = QPushButton::sizeHint();
    // Rounded up so a fraction of a pixel never cuts the text: content 79.2 wide with a padding of
    // 10 asks for 80 + 20 = 100.
    return {int(std::ceil(contentWidth())) + 2 * m_padding, base.height()};
}

QRectF TrailingIconButton::textRect() const
{
    // Negative when the button is narrower than its content, which then overhangs both sides
    // equally.
    const qreal left = (width() - contentWidth()) / 2;
    return {left, 0, QFontMetricsF(font()).horizontalAdvance(text()), qreal(height())};
}

QRect TrailingIconButton::iconRect() const
{
    if (icon().isNull()) {
        return {};
    }
    const QSize size = iconSize();
    const int left = int(std::lround(textRect().right() + m_iconSpacing));
    return {left, (height() - size.height()) / 2, size.width(), size.height()};
}

void TrailingIconButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The panel as the style (and any style sheet) draws it, then our row.
    option.text.clear();
    // Left in the option, text and icon would be drawn twice.
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButton, option);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(textRect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic, text());
    if (!icon().isNull()) {
        icon().paint(&painter, iconRect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    }
}

} // namespace obrel
