#pragma once

#include <QByteArrayView>
#include <QString>

#include <string>

namespace obrel {

// UTF-8 as text with every character kept. QString::fromUtf8 and
// fromStdString drop a leading U+FEFF as a byte-order mark, which changes a
// name or record that starts with one.
QString textFromUtf8(QByteArrayView utf8);
inline QString textFromUtf8(const std::string &utf8)
{
    return textFromUtf8(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
}

} // namespace obrel
