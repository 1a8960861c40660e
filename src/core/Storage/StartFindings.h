#pragma once

#include <QString>

namespace obrel {

class LibraryNotices;

// What a start finds beside the library's file before it claims it and
// SQLite opens it.
class StartFindings {
public:
    // What a start ended during a write-back left (`<file>.partial-<id>`,
    // the session written whole from its live connection, not yet renamed
    // where it goes). A whole one goes in place when nothing is at the path,
    // else it is kept under a "changes kept" name; each is said. Only one
    // whose copy never finished (nothing in it) is removed.
    static void takeUpWriteBacks(const QString &file, LibraryNotices &notices);
    // "<name> (changes kept <date and time>[ n]).<suffix>" beside `file`,
    // not taken yet.
    static QString keptChangesPath(const QString &file);
};

} // namespace obrel
