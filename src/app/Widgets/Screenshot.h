#pragma once

#include <QString>

class QWidget;

namespace obrel {

// Renders a widget (shown or not) into <directory>/<label>/<name>.png, after
// letting pending layout and paint events run. Gives the file's path, or an
// empty text when it could not be written.
QString saveScreenshot(QWidget *widget, const QString &directory, const QString &label, const QString &name);

#ifdef OBREL_SCREENSHOT_DIR
// GUI tests: under the build's screenshot folder.
inline QString saveTestScreenshot(QWidget *widget, const QString &label, const QString &name)
{
    return saveScreenshot(widget, QStringLiteral(OBREL_SCREENSHOT_DIR), label, name);
}
#endif

} // namespace obrel
