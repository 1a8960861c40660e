#pragma once

// A VFS over the default one that makes syncs slow and counts them: every
// sync of any file `extraMilliseconds` longer (a spinning disk, a network
// home), and every sync of a main database file `checkpointMilliseconds`
// longer (in the log's mode only a checkpoint syncs that file). Installed
// once as the default VFS, so the store's connections, bare SQLite's and a
// forked child's all go through it; with both at 0 it only counts.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace obrel::bench {

struct SlowSyncVfs {
    static inline sqlite3_vfs *base = nullptr;
    static inline sqlite3_vfs vfs{};
    static inline sqlite3_io_methods methods{};
    static inline std::atomic<int> extraMilliseconds{0};
    static inline std::atomic<int> checkpointMilliseconds{0};
    static inline std::atomic<long> syncs{0};
    // Of those, syncs of a main database file: in the log's mode, checkpoints.
    static inline std::atomic<long> mainSyncs{0};
    // This process's frames written to a log, the logs it began (or began
    // anew), and the pages it copied into a main file (checkpoints').
    static inline std::atomic<long> logFrames{0};
    static inline std::atomic<long> logStarts{0};
    static inline std::atomic<long> mainPageWrites{0};

    struct File {
        sqlite3_file base;
        sqlite3_file *real;
        bool main;
        bool log;
    };
    static File *of(sqlite3_file *file) { return reinterpret_cast<File *>(file); }
    static sqlite3_file *real(sqlite3_file *file) { return of(file)->real; }

    static void set(int extra, int checkpoint)
    {
        install();
        extraMilliseconds = extra;
        checkpointMilliseconds = checkpoint;
    }

    static void install()
    {
        static bool installed = false;
        if (installed) {
            return;
        }
        installed = true;
        base = sqlite3_vfs_find(nullptr);
        learnMethods();
        vfs = *base;
        vfs.zName = "obrel-slow-sync";
        vfs.szOsFile = int(sizeof(File)) + base->szOsFile;
        vfs.xOpen = &open;
        sqlite3_vfs_register(&vfs, 1);
    }

private:
    static int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
    {
        File *wrapped = of(file);
        wrapped->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + sizeof(File));
        wrapped->main = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        wrapped->log = (flags & SQLITE_OPEN_WAL) != 0;
        const int result = base->xOpen(base, name, wrapped->real, flags, outFlags);
        wrapped->base.pMethods = wrapped->real->pMethods ? &methods : nullptr;
        return result;
    }

    static int sync(sqlite3_file *f, int flags)
    {
        ++syncs;
        int sleep = extraMilliseconds;
        if (of(f)->main) {
            ++mainSyncs;
            sleep += checkpointMilliseconds;
        }
        if (sleep > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
        }
        return real(f)->pMethods->xSync(real(f), flags);
    }

    // The unix VFS's methods, learned from a file opened once; every one but
    // xSync goes straight to the real file.
    static void learnMethods()
    {
        char folder[] = "/tmp/obrel-vfs-probe-XXXXXX";
        if (!::mkdtemp(folder)) {
            throw std::runtime_error("no probe folder");
        }
        const std::string path = std::string(folder) + "/probe.sqlite";
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
        sqlite3_file *file = nullptr;
        sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file);
        methods = *file->pMethods;
        sqlite3_close(db);
        ::unlink(path.c_str());
        ::rmdir(folder);

        methods.xClose = [](sqlite3_file *f) { return real(f)->pMethods->xClose(real(f)); };
        methods.xRead = [](sqlite3_file *f, void *p, int n, sqlite3_int64 o) {
            return real(f)->pMethods->xRead(real(f), p, n, o);
        };
        methods.xWrite = [](sqlite3_file *f, const void *p, int n, sqlite3_int64 o) {
            // A frame is written as its 24-byte header, then its page; a
            // log's own 32-byte header at offset 0 begins it.
            if (of(f)->log && n == 24) {
                ++logFrames;
            } else if (of(f)->log && n == 32 && o == 0) {
                ++logStarts;
            } else if (of(f)->main) {
                ++mainPageWrites;
            }
            return real(f)->pMethods->xWrite(real(f), p, n, o);
        };
        methods.xTruncate = [](sqlite3_file *f, sqlite3_int64 n) { return real(f)->pMethods->xTruncate(real(f), n); };
        methods.xSync = &sync;
        methods.xFileSize = [](sqlite3_file *f, sqlite3_int64 *n) { return real(f)->pMethods->xFileSize(real(f), n); };
        methods.xLock = [](sqlite3_file *f, int l) { return real(f)->pMethods->xLock(real(f), l); };
        methods.xUnlock = [](sqlite3_file *f, int l) { return real(f)->pMethods->xUnlock(real(f), l); };
        methods.xCheckReservedLock = [](sqlite3_file *f, int *r) {
            return real(f)->pMethods->xCheckReservedLock(real(f), r);
        };
        methods.xFileControl = [](sqlite3_file *f, int op, void *a) {
            return real(f)->pMethods->xFileControl(real(f), op, a);
        };
        methods.xSectorSize = [](sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); };
        methods.xDeviceCharacteristics = [](sqlite3_file *f) {
            return real(f)->pMethods->xDeviceCharacteristics(real(f));
        };
        methods.xShmMap = [](sqlite3_file *f, int i, int s, int e, void volatile **p) {
            return real(f)->pMethods->xShmMap(real(f), i, s, e, p);
        };
        methods.xShmLock = [](sqlite3_file *f, int o, int n, int fl) {
            return real(f)->pMethods->xShmLock(real(f), o, n, fl);
        };
        methods.xShmBarrier = [](sqlite3_file *f) { real(f)->pMethods->xShmBarrier(real(f)); };
        methods.xShmUnmap = [](sqlite3_file *f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); };
        methods.xFetch = [](sqlite3_file *f, sqlite3_int64 o, int n, void **p) {
            return real(f)->pMethods->xFetch(real(f), o, n, p);
        };
        methods.xUnfetch = [](sqlite3_file *f, sqlite3_int64 o, void *p) {
            return real(f)->pMethods->xUnfetch(real(f), o, p);
        };
    }
};

} // namespace obrel::bench
