/*
 * Draws app icons, either straight into a caller's painter or as a fixed-size widget. Both ways
 * meet in paintAppIcon, which picks the tile, the remote image or the placeholder from the app's
 * kind and the image handed in. Images come from the shared RemoteImageLoader: appIconImage asks
 * its cache for callers that paint by themselves, while AppIconView keeps an image of its own and
 * repaints when one is delivered. A null image stands for "nothing loaded", so painting needs no
 * separate loading state.
 */
#include "AppIconView.h"

#include "RemoteImageLoader.h"
#include "SymbolIcons.h"
#include "Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace obrel {

namespace {

QPainterPath roundedSquare(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

void paintTemporaryAppIcon(QPainter &painter, const QRectF &rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Shadow in blue at 35 %, radius 3, no offset: a soft halo drawn as a few
    // widening translucent outlines.
    const QColor shadow = Theme::color(NamedColor::blue, 0.35);
    // The pen narrows as its alpha rises: for a shadow alpha of 0.35, about 0.09 at width 3, 0.12
    // at width 2 and 0.18 at width 1. The strokes overlap, so the halo is strongest along the
    // edge.
    for (int i = 3; i >= 1; --i) {
        QColor ring = shadow;
        ring.setAlphaF(shadow.alphaF() / (i + 1));
        painter.setPen(QPen(ring, i));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(roundedSquare(rect, 9));
    }

    const QPainterPath tile = roundedSquare(rect, 9);
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, QColor::fromRgbF(0.2, 0.72, 1.0));
    gradient.setColorAt(1, QColor::fromRgbF(0.12, 0.39, 0.98));
    painter.fillPath(tile, gradient);

    // A 6 × 6 grid whose lines stop 2 points short of every edge.
    painter.save();
    painter.setClipPath(tile, Qt::IntersectClip);
    const qreal w = rect.width();
    const qreal h = rect.height();
    // One step serves both directions, so the grid fits only a square: at 48 wide the lines lie at
    // 8, 16, 24, 32 and 40.
    const qreal step = w / 6;
    QPainterPath grid;
    for (int k = 1; k <= 5; ++k) {
        grid.moveTo(rect.left() + k * step, rect.top() + 2);
        grid.lineTo(rect.left() + k * step, rect.top() + h - 2);
        grid.moveTo(rect.left() + 2, rect.top() + k * step);
        grid.lineTo(rect.left() + w - 2, rect.top() + k * step);
    }
    painter.setPen(QPen(QColor(255, 255, 255, qRound(0.14 * 255)), 0.45));
    painter.drawPath(grid);
    painter.restore();

    QPen outer(QColor(255, 255, 255, qRound(0.78 * 255)), 0.7, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter.setPen(outer);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedSquare(rect.adjusted(1.5, 1.5, -1.5, -1.5), 8));
    QPen inner(QColor(255, 255, 255, qRound(0.22 * 255)), 0.55, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter.setPen(inner);
    painter.drawPath(roundedSquare(rect.adjusted(5, 5, -5, -5), 6));
    painter.restore();
}

void paintAppIconPlaceholder(QPainter &painter, const QRectF &rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedSquare(rect, rect.width() * 0.22), Theme::color(NamedColor::quaternaryFill, 2.0));
    // The symbol follows the width between 8 and 16: a width of 12 gives 12, 40 gives 16 and 5
    // gives 8.
    const int symbolSize = std::max(8, qRound(std::min(rect.width(), 16.0)));
    const QPixmap symbol = symbolPixmap(QStringLiteral("app"), symbolSize, Theme::color(NamedColor::secondary));
    const QSizeF logical = symbol.deviceIndependentSize();
    painter.drawPixmap(QPointF(rect.center().x() - logical.width() / 2, rect.center().y() - logical.height() / 2), symbol);
    painter.restore();
}

void paintAppIcon(QPainter &painter, const QRectF &rect, const TrackedApp &app, const QImage &remoteImage)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Intersecting keeps a clip the caller has already set; replacing it would let the icon paint
    // outside that area.
    painter.setClipPath(roundedSquare(rect, rect.width() * 0.22), Qt::IntersectClip);
    if (app.kind == TrackedAppKind::temporary) {
        paintTemporaryAppIcon(painter, rect);
    } else if (!remoteImage.isNull()) {
        // Fill the square and crop what overflows.
        const QSizeF imageSize = remoteImage.size();
        // The larger ratio covers both sides: a 200 × 100 image in a 50 square scales by 0.5 to
        // 100 × 50, and the clip cuts 25 from the left and from the right.
        const qreal scale = std::max(rect.width() / imageSize.width(), rect.height() / imageSize.height());
        const QSizeF shown = imageSize * scale;
        const QRectF target(rect.center().x() - shown.width() / 2, rect.center().y() - shown.height() / 2,
                            shown.width(), shown.height());
        painter.drawImage(target, remoteImage);
    } else {
        paintAppIconPlaceholder(painter, rect);
    }
    painter.restore();
}

QImage appIconImage(const TrackedApp &app)
{
    if (app.kind == TrackedAppKind::temporary || !app.iconURL) {
        return {};
    }
    RemoteImageLoader &loader = RemoteImageLoader::shared();
    const QUrl url(*app.iconURL);
    QImage image = loader.cachedImage(url);
    if (image.isNull()) {
        loader.request(url);
    }
    return image;
}

AppIconView::AppIconView(const TrackedApp &app, qreal size, QWidget *parent) : QWidget(parent), m_app(app), m_size(size)
{
    setFixedSize(sizeHint());
    loadImage();
}

void AppIconView::setApp(const TrackedApp &app)
{
    m_app = app;
    // Dropped so that the previous app's icon is not painted for the new one, and dropped before
    // loadImage so that an image delivered during that call would be kept.
    m_image = QImage();
    loadImage();
    update();
}

QSize AppIconView::sizeHint() const
{
    // Rounded up so that a fractional size is not cut off: 22.5 gives a 23 × 23 widget, in which
    // paintEvent draws a 22.5 square.
    const int edge = qCeil(m_size);
    return {edge, edge};
}

bool AppIconView::showsRemoteImage() const
{
    return m_app.kind == TrackedAppKind::real && !m_image.isNull();
}

void AppIconView::loadImage()
{
    if (m_app.kind == TrackedAppKind::temporary) {
        setAccessibleName(QStringLiteral("Temporary app"));
        return;
    }
    // After setApp the widget may still carry the name given for a temporary app.
    setAccessibleName(QString());
    if (!m_app.iconURL) {
        return;
    }
    const QString address = *m_app.iconURL;
    RemoteImageLoader::shared().load(QUrl(address), this, [this, address](const QImage &image) {
        // setApp may have changed the app since the request, so an image counts only while its
        // address is still the one wanted; an app without an icon matches none.
        if (m_app.iconURL == address) {
            m_image = image;
            update();
        }
    });
}

void AppIconView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintAppIcon(painter, QRectF(0, 0, m_size, m_size), m_app, m_image);
}

} // namespace obrel
