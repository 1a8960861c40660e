#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include "Model/ApplePlatform.h"

namespace obrel {

// The system's symbol names (as the views are specified) mapped in one place
// to the freedesktop icon theme, with the style's standard icons where the
// theme has nothing.
//
// symbolIcon("house.fill") gives the theme's go-home icon.
QIcon symbolIcon(const QString &symbolName);
// The icon drawn in one colour (monochrome rendering with a foreground style).
QIcon symbolIcon(const QString &symbolName, const QColor &tint);
QPixmap symbolPixmap(const QString &symbolName, int pixelSize, const QColor &tint = QColor());
// The freedesktop name a symbol maps to (empty for an unknown symbol).
QString themeIconName(const QString &symbolName);
// The symbol that stands for a platform (iPhone, iPad, Mac, Vision).
QString platformSymbolName(ApplePlatform platform);

} // namespace obrel
