#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace obrel {

// One text per byte, each the byte as two lower-case hexadecimal digits;
// joined they give the usual hex form of a digest.
QStringList hexByteStrings(QByteArrayView digest);

} // namespace obrel
