#include "FileReplacement.h"

#include <QSaveFile>

namespace obrel {

std::optional<QString> replaceFileContents(const QString &path, QByteArrayView bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    const auto cancel = [&file] {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    };
    if (file.write(bytes.data(), bytes.size()) != bytes.size()) {
        return cancel();
    }
    // The write above may only have reached Qt's buffer; the disk's answer
    // comes with the flush, and commit() would rename the file regardless.
    if (!file.flush() || file.error() != QFileDevice::NoError) {
        return cancel();
    }
    if (!file.commit()) {
        return file.errorString();
    }
    return std::nullopt;
}

} // namespace obrel
