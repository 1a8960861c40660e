#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace obrel {

// The finished text of a keyword export, on its way to a file.
struct KeywordCSVDocument {
    QString csv;

    // A file that cannot be read or is not UTF-8 gives an empty document.
    static KeywordCSVDocument read(const QString &path);
    // Writes the UTF-8 bytes of `csv` (no byte-order mark) atomically: the
    // file is either the whole new text or left as it was. Returns the
    // description of a failure.
    std::optional<QString> write(const QString &path) const;

    // "obrel-keywords-" and the UTC date of `now`; no extension.
    static QString defaultFileName(const QDateTime &now);
};

} // namespace obrel
