/*
 * Paints a pill-shaped background behind a row made of an activity indicator and a text label. The
 * height is fixed, the width comes from the layout, and a theme change asks for a repaint. Set the
 * text before calling centreOver(), which measures the capsule as it is then; setText() does not
 * move it.
 */
#include "LoadingCapsule.h"

#include "CompactActivityIndicator.h"
#include "Theme.h"
#include "ThemedLabel.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>

namespace obrel {

LoadingCapsule::LoadingCapsule(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(36);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 5);
    shadow->setColor(QColor(0, 0, 0, int(255 * 0.18)));
    setGraphicsEffect(shadow);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(9);
    row->addWidget(new CompactActivityIndicator(this));
    m_text = new ThemedLabel(QString(), Theme::font(11.5, QFont::Medium), NamedColor::primary, this);
    row->addWidget(m_text);
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void LoadingCapsule::setText(const QString &text)
{
    m_text->setText(text);
}

QString LoadingCapsule::text() const
{
    return m_text->text();
}

void LoadingCapsule::centreOver(const QRect &area)
{
    adjustSize();
    move(area.center().x() - width() / 2, area.center().y() - height() / 2);
}

void LoadingCapsule::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Theme::color(NamedColor::controlBackground));
    painter.setPen(QPen(Theme::color(NamedColor::primary, 0.12), 1));
    // Half a pixel inside on each side keeps the 1 px outline within the widget. At the fixed
    // height of 36 the shape is 35 high, so a radius of 17.5 makes both ends half circles.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
}

} // namespace obrel
