/*
 * Settles a widget's pending events, style and layout, then grabs it into a PNG file, creating the
 * folder when needed.
 */
#include "Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QPixmap>
#include <QWidget>

namespace obrel {

QString saveScreenshot(QWidget *widget, const QString &directory, const QString &label, const QString &name)
{
    if (!widget) {
        return {};
    }
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
    }
    widget->ensurePolished();
    if (QLayout *layout = widget->layout()) {
        layout->activate();
    }
    // A hidden widget with no width or height would grab as a null pixmap, which cannot be saved;
    // any other size is kept.
    if (!widget->isVisible() && widget->size().isEmpty()) {
        widget->adjustSize();
    }
    const QString folder = QDir(directory).filePath(label);
    if (!QDir().mkpath(folder)) {
        return {};
    }
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    return widget->grab().save(path, "PNG") ? path : QString();
}

} // namespace obrel
