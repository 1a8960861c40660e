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
    // where it goes). The whole one latest in the library's history goes in
    // place when nothing is at the path; any other is kept under a "changes
    // kept" name, each said as what it is. Only one whose copy never
    // finished (nothing in it) is removed. True when any was kept beside.
    static bool takeUpWriteBacks(const QString &file, LibraryNotices &notices);
    // "<name> (changes kept <date and time>[ n]).<suffix>" beside `file`,
    // not taken yet.
    static QString keptChangesPath(const QString &file);
    // "<name> (<what> <date and time>[ n]).<suffix>" beside `file`, not taken yet.
    static QString keptPath(const QString &file, const QString &what);
};

} // namespace obrel
