/*
 * Formats each byte of a view as its own two-digit hexadecimal text, in order.
 */
#include "HexByteStrings.h"

namespace obrel {

QStringList hexByteStrings(QByteArrayView digest)
{
    QStringList pieces;
    pieces.reserve(digest.size());
    for (const char byte : digest) {
        // Without the cast to unsigned char, a negative char such as 0xAB would print as ffffffab.
        pieces.append(QString::asprintf("%02x", unsigned(static_cast<unsigned char>(byte))));
    }
    return pieces;
}

} // namespace obrel
