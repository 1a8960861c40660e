#pragma once

#include <QString>

namespace obrel {

// A ".p8" file the user chose: its whole text and its file name.
struct PrivateKeyFile {
    QString pem;
    QString filename;

    // Larger files are refused unread.
    static constexpr qint64 maximumSize = 64 * 1024;

    // Reads the file at `path`. Throws AppStoreConnectError (invalid
    // credentials, saying what is wrong) when it is not UTF-8 text holding a
    // P-256 private key that opens without a pass phrase, and a
    // UserFacingError with the system's description when it cannot be read.
    static PrivateKeyFile read(const QString &path);
};

} // namespace obrel
