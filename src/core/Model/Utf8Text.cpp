/*
 * Decodes a complete UTF-8 text in one stateless call, keeping a leading U+FEFF as a character.
 */
#include "Utf8Text.h"

#include <QStringDecoder>

namespace obrel {

QString textFromUtf8(QByteArrayView utf8)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

} // namespace obrel
