#pragma once

#include <QString>

#include <filesystem>
#include <system_error>

namespace obrel {

// A path as std::filesystem takes it, from UTF-16 rather than through the
// locale's 8-bit encoding.
inline std::filesystem::path fileSystemPath(const QString &path)
{
    return std::filesystem::path(path.toStdU16String());
}

// Removes the file at `path`; one that is not there is no failure.
inline void removeFileIfPresent(const QString &path)
{
    std::error_code ignored;
    std::filesystem::remove(fileSystemPath(path), ignored);
}

// Renames `from` to `to`, over what is there; false when it could not.
inline bool renamedFile(const QString &from, const QString &to)
{
    std::error_code failed;
    std::filesystem::rename(fileSystemPath(from), fileSystemPath(to), failed);
    return !failed;
}

} // namespace obrel
