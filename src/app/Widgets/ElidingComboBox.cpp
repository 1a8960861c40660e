/*
 * Elides the current text to the room the style leaves for it, and uses that same result both for
 * painting and for deciding whether a tool tip is needed.
 */
#include "ElidingComboBox.h"

#include "ToolTipText.h"

#include <QHelpEvent>

#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace obrel {

QRect ElidingComboBox::textField() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // An icon takes its width and 4 pixels more from the left: a 16-pixel icon moves the text by
    // 20.
    if (!option.currentIcon.isNull()) {
        field.setLeft(field.left() + option.iconSize.width() + 4);
    }
    // The style draws the label one pixel in from each side.
    return field.adjusted(1, 0, -1, 0);
}

QString ElidingComboBox::shownText() const
{
    return fontMetrics().elidedText(currentText(), Qt::ElideRight, textField().width());
}

bool ElidingComboBox::event(QEvent *event)
{
    // A tool tip set on the widget wins, and text that fits needs none.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && !isEditable() && shownText() != currentText()) {
        showToolTip(static_cast<QHelpEvent *>(event)->globalPos(), currentText(), this);
        return true;
    }
    return QComboBox::event(event);
}

void ElidingComboBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (!isEditable()) {
        // Only the option's copy is shortened; currentText() stays whole for the tool tip.
        option.currentText = shownText();
    }
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

} // namespace obrel
