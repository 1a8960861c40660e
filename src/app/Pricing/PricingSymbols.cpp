/*
 * Paints the status symbols of the pricing view by name and offers a small widget that shows one
 * of them. paintPricingSymbol chooses the way: filled symbols are built on a separate image with
 * their mark cut out, the outlined triangle and the minus circle are stroked directly, and other
 * names go to symbolPixmap. The path helpers work in fractions of the rectangle they get, so the
 * same shapes serve every size. PricingSymbolLabel keeps a symbol and a named colour and hands
 * both to that function on each repaint.
 */
#include "PricingSymbols.h"

#include "Widgets/SymbolIcons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace obrel {

namespace {

// An open path, meant to be stroked and not filled. In a box of 100 by 100 it runs from (28, 52)
// down to (44, 68) and up to (73, 35).
QPainterPath checkMark(const QRectF &r)
{
    QPainterPath path;
    path.moveTo(r.left() + r.width() * 0.28, r.top() + r.height() * 0.52);
    path.lineTo(r.left() + r.width() * 0.44, r.top() + r.height() * 0.68);
    path.lineTo(r.left() + r.width() * 0.73, r.top() + r.height() * 0.35);
    return path;
}

// A seal: a circle with a scalloped edge.
QPainterPath seal(const QRectF &r)
{
    QPainterPath path;
    const QPointF centre = r.center();
    // Even steps lie on the outer radius and odd ones on the inner, which makes 12 bumps; for a
    // width of 40 the radii are 20 and 17.2. The number must stay even, so that the last step, a
    // full turn, lands on the first point again. Both axes use the width, so the box should be
    // square.
    const int points = 24;
    for (int i = 0; i <= points; ++i) {
        const double angle = 2 * M_PI * i / points;
        const double radius = (i % 2 == 0 ? 0.5 : 0.43) * r.width();
        const QPointF point(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
        i == 0 ? path.moveTo(point) : path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

QPainterPath triangle(const QRectF &r)
{
    QPainterPath path;
    path.moveTo(r.center().x(), r.top() + r.height() * 0.06);
    path.lineTo(r.right() - r.width() * 0.02, r.bottom() - r.height() * 0.08);
    path.lineTo(r.left() + r.width() * 0.02, r.bottom() - r.height() * 0.08);
    path.closeSubpath();
    return path;
}

// Here top and bottom are fractions of the height for the ends of the bar. The dot sits 0.14 below
// the bar, so a bottom of 0.64 puts its centre at 0.78. The painter is left without a pen and with
// the brush set.
void drawExclamation(QPainter &painter, const QRectF &r, qreal top, qreal bottom, const QColor &color)
{
    // The minimum keeps the bar visible at small sizes: at a width of 8 the share would be 0.96,
    // so 1.2 is used.
    const qreal width = std::max(1.2, r.width() * 0.12);
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(r.center().x(), r.top() + r.height() * top),
                     QPointF(r.center().x(), r.top() + r.height() * bottom));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(r.center().x(), r.top() + r.height() * (bottom + 0.14)), width * 0.6, width * 0.6);
}

} // namespace

void paintPricingSymbol(QPainter &painter, const QRectF &rect, const QString &symbol, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal stroke = std::max(1.2, r.width() * 0.1);
    if (symbol == QLatin1String("checkmark.seal.fill") || symbol == QLatin1String("checkmark.circle.fill")) {
        // The mark is erased from the shape, so the shape needs its own layer: clearing on the
        // target painter would also wipe what lies behind the symbol. The layer has twice the
        // size, 32 by 32 for a 16 by 16 symbol, and is scaled down when drawn into the rectangle.
        QImage layer(rect.size().toSize() * 2, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it is made transparent before painting.
        layer.fill(Qt::transparent);
        QPainter inner(&layer);
        inner.setRenderHint(QPainter::Antialiasing);
        const QRectF box(0, 0, layer.width(), layer.height());
        inner.fillPath(symbol.startsWith(QLatin1String("checkmark.seal")) ? seal(box) : [&] {
            QPainterPath circle;
            circle.addEllipse(box);
            return circle;
        }(), color);
        // From here on strokes remove pixels instead of adding colour, and the black of the pen
        // does not show. It must follow the fill, or there would be nothing to cut.
        inner.setCompositionMode(QPainter::CompositionMode_Clear);
        inner.setPen(QPen(Qt::black, box.width() * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        inner.drawPath(checkMark(box));
        inner.end();
        painter.drawImage(rect, layer);
    } else if (symbol == QLatin1String("exclamationmark.triangle.fill")
               || symbol == QLatin1String("exclamationmark.circle.fill")) {
        QImage layer(rect.size().toSize() * 2, QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        QPainter inner(&layer);
        inner.setRenderHint(QPainter::Antialiasing);
        const QRectF box(0, 0, layer.width(), layer.height());
        const bool isTriangle = symbol.startsWith(QLatin1String("exclamationmark.triangle"));
        QPainterPath shape;
        if (isTriangle) {
            shape = triangle(box);
        } else {
            shape.addEllipse(box);
        }
        inner.fillPath(shape, color);
        inner.setCompositionMode(QPainter::CompositionMode_Clear);
        // The triangle's mark starts lower than the circle's because the triangle is narrow at the
        // top.
        drawExclamation(inner, box, isTriangle ? 0.34 : 0.22, isTriangle ? 0.64 : 0.58, Qt::black);
        inner.end();
        painter.drawImage(rect, layer);
    } else if (symbol == QLatin1String("exclamationmark.triangle")) {
        painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(triangle(r));
        // Drawn in the symbol's own colour and a little shorter than in the filled triangle, 0.24
        // of the height against 0.30, which leaves room for the outline.
        drawExclamation(painter, r, 0.38, 0.62, color);
    } else if (symbol == QLatin1String("minus.circle")) {
        painter.setPen(QPen(color, stroke));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so moving in by half the stroke keeps the ring's outer
        // edge within the rectangle.
        painter.drawEllipse(r.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2));
        painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(r.left() + r.width() * 0.3, r.center().y()),
                         QPointF(r.right() - r.width() * 0.3, r.center().y()));
    } else {
        // Requested at double size and rounded up, so a width of 16.2 asks for 33 pixels.
        const int pixels = int(std::ceil(rect.width() * 2));
        painter.drawPixmap(rect.toRect(), symbolPixmap(symbol, pixels, color));
    }
    painter.restore();
}

PricingSymbolLabel::PricingSymbolLabel(const QString &symbol, int size, NamedColor color, QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_size(size), m_color(color)
{
    setFixedSize(size, size);
    // Having this widget as the receiver ends the connection when it is destroyed. The empty
    // qOverload picks the update() without arguments.
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void PricingSymbolLabel::set(const QString &symbol, NamedColor color)
{
    m_symbol = symbol;
    m_color = color;
    update();
}

void PricingSymbolLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The named colour is resolved at each paint, so the repaint after a theme change picks up the
    // new shade without a call to set().
    paintPricingSymbol(painter, QRectF(rect()), m_symbol, Theme::color(m_color));
}

} // namespace obrel
