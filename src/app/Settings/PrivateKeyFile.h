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
    // credentials) when it is not UTF-8 text holding "PRIVATE KEY", and a
    // UserFacingError with the system's description when it cannot be read.
    // Whether the key is usable is decided when the credentials are saved.
    static PrivateKeyFile read(const QString &path);
};

} // namespace obrel
