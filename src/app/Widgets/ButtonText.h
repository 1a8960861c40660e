#pragma once

#include <QString>

namespace obrel {

// A text shown as written on a button or menu item: Qt would take a single
// "&" for a mnemonic marker ("Food & Drink" drawn as "Food _Drink"). Every
// text from data placed there goes through this.
inline QString literalButtonText(const QString &text)
{
    return QString(text).replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace obrel
