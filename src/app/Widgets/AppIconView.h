#pragma once

#include "Model/TrackedApp.h"

#include <QImage>
#include <QWidget>

class QPainter;

namespace obrel {

// The drawn tile of a temporary app: a blue gradient square with a fine grid
// and two inner outlines, filling `rect`.
void paintTemporaryAppIcon(QPainter &painter, const QRectF &rect);
// The neutral stand-in while an icon loads, when it fails or when there is
// none: a quaternary rounded square with the "app" symbol.
void paintAppIconPlaceholder(QPainter &painter, const QRectF &rect);
// The icon of `app` in the square `rect`: the tile for a temporary app, the
// remote image (filling the square, cropped) when `remoteImage` is loaded,
// otherwise the placeholder; clipped to a rounded square of radius 22 %.
void paintAppIcon(QPainter &painter, const QRectF &rect, const TrackedApp &app, const QImage &remoteImage);
// Loads the app's icon through the shared loader: the cached image, or a null
// image after starting the download (the loader's `finished` tells when to
// paint again). Temporary apps and apps without an icon give a null image.
QImage appIconImage(const TrackedApp &app);

// The icon of one tracked app at a square size in points.
class AppIconView : public QWidget {
    Q_OBJECT
public:
    AppIconView(const TrackedApp &app, qreal size, QWidget *parent = nullptr);

    void setApp(const TrackedApp &app);
    const TrackedApp &app() const { return m_app; }
    QSize sizeHint() const override;
    // Whether the remote image (rather than a stand-in) is being shown.
    bool showsRemoteImage() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void loadImage();

    TrackedApp m_app;
    qreal m_size;
    QImage m_image;
};

} // namespace obrel
