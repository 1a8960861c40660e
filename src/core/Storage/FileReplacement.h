#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace obrel {

// Replaces the file at `path` with `bytes` at once: they go to a temporary
// file beside it, which is flushed and checked at every step before it is
// renamed over the old one. On any failure the temporary file is dropped and
// the old file stays as it was. Returns the failure's description.
// Every file the program writes (other than the database) goes through here:
// QSaveFile alone can report success for a buffered write that the disk later
// refused, and rename an empty file over the old one.
std::optional<QString> replaceFileContents(const QString &path, QByteArrayView bytes);

} // namespace obrel
