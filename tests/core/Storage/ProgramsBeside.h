#pragma once

// The programs a library meets beside obrel, each a real process of its own:
// obrel's store in a forked process, a plain SQLite connection in another,
// the sqlite3 shell fed through a pipe. Each is told step by step what to do
// and ends in a crash (killed, nothing closed) or a quit.
//
// A process is forked only while the test itself has no SQLite connection
// open: a child would inherit SQLite's per-process record of the file's
// locks and trust locks the kernel never gave it.

#include "RunSync.h"
#include "StorageFixture.h"

#include "Storage/DatabaseStore.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

namespace obrel::test {

// "<prefix> NN", as the processes below name the folders they write.
inline QStringList names(const QString &prefix, int count, int from = 0)
{
    QStringList result;
    for (int i = from; i < from + count; ++i) {
        result.append(prefix + QStringLiteral(" %1").arg(i, 2, 10, QLatin1Char('0')));
    }
    return result;
}

// A path as one word of a shell command, whatever it holds.
inline QString quoted(QString path)
{
    return QLatin1Char('\'') + path.replace(QLatin1Char('\''), QLatin1String("'\\''")) + QLatin1Char('\'');
}

// A command as a user or a tool runs it on the files.
inline void run(const QString &command)
{
    ASSERT_EQ(std::system(command.toLocal8Bit().constData()), 0) << command.toStdString();
}

// The sqlite3 shell run once on `path`, as a script runs it; its output.
inline QString shellOnce(const QString &path, const QString &sql)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-cmd"), QStringLiteral(".timeout 10000"), path, sql});
    EXPECT_TRUE(process.waitForFinished(120'000)) << "the sqlite3 shell (scripts/setup installs it) did not run";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The file's SQLite check and its folders' names (sorted), read by a plain
// connection; none when there is no database at `path`.
struct Contents {
    QString integrity;
    QStringList folders;
};
inline Contents contentsOf(const QString &path)
{
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    return {scalar(db, "PRAGMA integrity_check"), column(db, "SELECT name FROM folders ORDER BY name")};
}

// A process forked from the test that answers requests one at a time.
class Served {
public:
    using Handler = std::function<QByteArray(const QByteArray &request)>;

    // `open` runs first in the child and returns what answers its requests;
    // a throw ends the child, and ready() is false.
    explicit Served(const std::function<Handler()> &open)
    {
        int requests[2];
        int replies[2];
        if (::pipe(requests) != 0 || ::pipe(replies) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(requests[1]);
            ::close(replies[0]);
            serve(open, requests[0], replies[1]);
        }
        ::close(requests[0]);
        ::close(replies[1]);
        m_requests = requests[1];
        m_replies = replies[0];
        const auto first = receive(m_replies);
        m_ready = m_pid > 0 && first && *first == "ready";
    }
    ~Served() { kill(); }
    Served(const Served &) = delete;
    Served &operator=(const Served &) = delete;

    bool ready() const { return m_ready; }
    bool running() const { return m_pid > 0; }
    // The answer; none when the process is gone.
    std::optional<QByteArray> ask(const QByteArray &request)
    {
        if (m_pid <= 0 || !send(m_requests, request)) {
            return std::nullopt;
        }
        return receive(m_replies);
    }
    // Sent without waiting for an answer (the request ends the process).
    void tell(const QByteArray &request)
    {
        if (m_pid > 0) {
            send(m_requests, request);
        }
    }
    // SIGKILL: nothing is closed.
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
        }
        wait();
    }
    // Returns once the process has ended; its exit status.
    int wait()
    {
        if (m_pid <= 0) {
            return -1;
        }
        ::close(m_requests);
        ::close(m_replies);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }
    pid_t pid() const { return m_pid; }

    static bool send(int fd, const QByteArray &message)
    {
        const auto size = std::uint32_t(message.size());
        return writeAll(fd, reinterpret_cast<const char *>(&size), sizeof size)
            && writeAll(fd, message.constData(), message.size());
    }
    static std::optional<QByteArray> receive(int fd)
    {
        std::uint32_t size = 0;
        if (!readAll(fd, reinterpret_cast<char *>(&size), sizeof size)) {
            return std::nullopt;
        }
        QByteArray message(qsizetype(size), Qt::Uninitialized);
        if (!readAll(fd, message.data(), message.size())) {
            return std::nullopt;
        }
        return message;
    }

private:
    [[noreturn]] static void serve(const std::function<Handler()> &open, int requests, int replies)
    {
        Handler handler;
        try {
            handler = open();
        } catch (...) {
            send(replies, "failed");
            ::_exit(1);
        }
        send(replies, "ready");
        while (const auto request = receive(requests)) {
            send(replies, handler(*request));
        }
        ::_exit(1);
    }
    static bool writeAll(int fd, const char *data, qsizetype size)
    {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size_t(size));
            if (n <= 0) {
                return false;
            }
            data += n;
            size -= n;
        }
        return true;
    }
    static bool readAll(int fd, char *data, qsizetype size)
    {
        while (size > 0) {
            const ssize_t n = ::read(fd, data, size_t(size));
            if (n <= 0) {
                return false;
            }
            data += n;
            size -= n;
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_requests = -1;
    int m_replies = -1;
    bool m_ready = false;
};

// What became of a save the store process was asked for.
struct Saved {
    enum class Outcome { saved, replaced, failed };
    Outcome outcome = Outcome::failed;
    // Folders written before the outcome.
    int written = 0;
    bool removed = false;
    std::optional<QString> keptAs;
    QString message;

    explicit operator bool() const { return outcome == Outcome::saved; }
};

inline void PrintTo(const Saved &saved, std::ostream *out)
{
    *out << (saved.outcome == Saved::Outcome::saved      ? "saved"
             : saved.outcome == Saved::Outcome::replaced ? "replaced"
                                                         : "failed")
         << " after " << saved.written << " (" << saved.message.toStdString() << ")";
}

// Every folder asked for was saved; what became of the save otherwise.
inline ::testing::AssertionResult allSaved(const Saved &saved)
{
    if (saved) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << ::testing::PrintToString(saved);
}

// obrel's store in a process of its own: it saves folders when told, comes
// to its idle moment when told (at once, not after the program's delay), and
// tells what it said to the user, what its opening found first.
class StoreProcess {
public:
    // `killAt`: the process ends itself (SIGKILL) at that step of writing
    // the session back or keeping it beside.
    explicit StoreProcess(const QString &path, std::optional<DatabaseStore::KeepStep> killAt = std::nullopt)
        : m_served([path, killAt] { return open(path, killAt); })
    {
    }
    bool ready() const { return m_served.ready(); }
    bool running() const { return m_served.running(); }

    // Writes `count` folders "<prefix> NN", one transaction each, as far as
    // they are saved.
    Saved write(const QString &prefix, int count)
    {
        const auto answer = m_served.ask("write\t" + QByteArray::number(count) + '\t' + prefix.toUtf8());
        Saved saved;
        if (!answer) {
            saved.message = QStringLiteral("the store process is gone");
            return saved;
        }
        const QList<QByteArray> fields = answer->split('\t');
        saved.written = fields.value(0).toInt();
        const QByteArray outcome = fields.value(1);
        saved.outcome = outcome == "saved"      ? Saved::Outcome::saved
                        : outcome == "replaced" ? Saved::Outcome::replaced
                                                : Saved::Outcome::failed;
        saved.removed = fields.value(2) == "1";
        if (!fields.value(3).isEmpty()) {
            saved.keptAs = QString::fromUtf8(fields.value(3));
        }
        saved.message = QString::fromUtf8(fields.value(4));
        return saved;
    }
    // Fills the library with `rows` rows of about 4 KB in one transaction, in
    // the store's process: a large library or a long log, fast.
    bool fill(int rows) { return m_served.ask("fill\t" + QByteArray::number(rows)) == QByteArray("ok"); }
    // The store's idle moment, now: its checkpoint is asked for as the idle
    // timer asks, and has answered.
    bool idle() { return m_served.ask("idle") == QByteArray("ok"); }
    // What the store said while saving went on, and how often it said saving stopped.
    QStringList notices()
    {
        const auto answer = m_served.ask("notices");
        return answer && !answer->isEmpty() ? QString::fromUtf8(*answer).split(QLatin1Char('\n')) : QStringList();
    }
    int stopped() { return m_served.ask("stopped").value_or("-1").toInt(); }
    // Killed: nothing is closed, nothing checkpointed.
    void crash() { m_served.kill(); }
    // The store closed as a quit closes it.
    void quit()
    {
        m_served.tell("quit");
        const int status = m_served.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the store did not quit cleanly";
    }
    void end(bool crash) { crash ? this->crash() : quit(); }
    pid_t pid() const { return m_served.pid(); }

private:
    static Served::Handler open(const QString &path, std::optional<DatabaseStore::KeepStep> killAt)
    {
        auto *store = new DatabaseStore(path);
        // The idle moment comes only when the test says so.
        store->setIdleDelay(std::chrono::hours(24));
        if (killAt) {
            store->setKeepStepHandler([step = *killAt](DatabaseStore::KeepStep now) {
                if (now == step) {
                    ::kill(::getpid(), SIGKILL);
                }
            });
        }
        auto *notices = new QStringList;
        auto *stopped = new int(0);
        store->setNoticeHandler([notices](const QString &notice) { notices->append(notice); });
        store->setStoppedHandler([stopped](const DatabaseStore::ReplacedError &) { ++*stopped; });
        // What its opening found is said first; it idles as the program does.
        if (store->openingNotice()) {
            notices->append(*store->openingNotice());
        }
        return [store, notices, stopped](const QByteArray &request) -> QByteArray {
            const QList<QByteArray> words = request.split('\t');
            const QByteArray &command = words.value(0);
            if (command == "quit") {
                delete store;
                ::_exit(0);
            }
            // What the store posted to its own thread is delivered.
            QCoreApplication::processEvents();
            if (command == "notices") {
                return notices->join(QLatin1Char('\n')).toUtf8();
            }
            if (command == "stopped") {
                return QByteArray::number(*stopped);
            }
            if (command == "idle") {
                // The idle timer's own timeout, now; nothing when no write armed it.
                try {
                    store->idleMomentNow();
                    return "ok";
                } catch (const std::exception &error) {
                    return error.what();
                }
            }
            if (command == "fill") {
                // On a connection of its own beside the store's: the store's
                // connection commits only through the store, stamped.
                try {
                    SQLite::Database bulk(store->path().toStdString(), SQLite::OPEN_READWRITE);
                    bulk.exec(
                        "CREATE TABLE IF NOT EXISTS bulk (x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
                        "i + 1 FROM n WHERE i < "
                        + words.value(1).toStdString() + ") INSERT INTO bulk SELECT randomblob(4000) FROM n");
                    return "ok";
                } catch (const std::exception &error) {
                    return error.what();
                }
            }
            if (command == "write") {
                const int count = words.value(1).toInt();
                const QString prefix = QString::fromUtf8(words.value(2));
                int written = 0;
                try {
                    // Queued, as the program's every write is.
                    for (const QString &name : names(prefix, count)) {
                        runSync(store->queued([&] { store->createFolder(name, FolderColor::red); }));
                        ++written;
                    }
                    QCoreApplication::processEvents();
                    return QByteArray::number(written) + "\tsaved";
                } catch (const DatabaseStore::ReplacedError &error) {
                    QCoreApplication::processEvents();
                    return QByteArray::number(written) + "\treplaced\t" + (error.removed() ? "1" : "0") + '\t'
                        + error.keptAs().value_or(QString()).toUtf8() + '\t' + error.message().toUtf8();
                } catch (const std::exception &error) {
                    return QByteArray::number(written) + "\tfailed\t0\t\t"
                        + errorDescription(error).toUtf8().replace('\t', ' ') + " / " + error.what();
                }
            }
            return "unknown request";
        };
    }

    Served m_served;
};

// Another program with the file open: it runs SQL and returns what it read
// (rows one a line, columns joined by "|", as the shell prints them).
class OtherProgram {
public:
    virtual ~OtherProgram() = default;
    virtual QString run(const QString &sql) = 0;
    // Killed with its connection, and any transaction, open.
    virtual void crash() = 0;
    virtual void quit() = 0;
    void end(bool crash) { crash ? this->crash() : quit(); }
};

// A plain SQLite connection in a process of its own, as a database browser
// or a script keeps one open.
class SQLiteProcess : public OtherProgram {
public:
    explicit SQLiteProcess(const QString &path)
        : m_served([path] { return open(path); })
    {
        EXPECT_TRUE(m_served.ready()) << "no SQLite connection on " << path.toStdString();
    }
    QString run(const QString &sql) override
    {
        const auto answer = m_served.ask(sql.toUtf8());
        if (!answer || !answer->startsWith('y')) {
            ADD_FAILURE() << "the other program failed: " << sql.left(200).toStdString() << ": "
                          << answer.value_or("it is gone").toStdString();
            return {};
        }
        return QString::fromUtf8(answer->mid(1)).trimmed();
    }
    void crash() override { m_served.kill(); }
    void quit() override
    {
        m_served.tell({});
        const int status = m_served.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the connection did not close";
    }

private:
    static Served::Handler open(const QString &path)
    {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot open");
        }
        sqlite3_busy_timeout(db, 10'000);
        return [db](const QByteArray &sql) -> QByteArray {
            if (sql.isEmpty()) {
                ::_exit(sqlite3_close(db) == SQLITE_OK ? 0 : 1);
            }
            QByteArray out = "y";
            char *error = nullptr;
            const auto row = [](void *context, int columns, char **values, char **) {
                auto &text = *static_cast<QByteArray *>(context);
                for (int i = 0; i < columns; ++i) {
                    text += (i ? "|" : "") + QByteArray(values[i] ? values[i] : "");
                }
                text += '\n';
                return 0;
            };
            if (sqlite3_exec(db, sql.constData(), row, &out, &error) != SQLITE_OK) {
                out = "n" + QByteArray(error ? error : "?");
                sqlite3_free(error);
            }
            return out;
        };
    }

    Served m_served;
};

// The sqlite3 shell kept open on the file, fed one command at a time through
// its standard input.
class Shell : public OtherProgram {
public:
    explicit Shell(const QString &path)
    {
        m_process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), path});
        EXPECT_TRUE(m_process.waitForStarted()) << "the sqlite3 shell (scripts/setup installs it) did not start";
        run(QStringLiteral(".timeout 10000"));
    }
    ~Shell() override { crash(); }

    QString run(const QString &sql) override
    {
        const QByteArray mark = "-- done " + QByteArray::number(++m_commands);
        m_process.write(sql.toUtf8() + "\n.print " + mark + "\n");
        QByteArray out;
        while (!out.contains(mark)) {
            if (!m_process.waitForReadyRead(120'000)) {
                ADD_FAILURE() << "the shell did not finish: " << sql.left(200).toStdString() << ": "
                              << m_process.readAllStandardError().toStdString();
                return {};
            }
            out += m_process.readAllStandardOutput();
        }
        const QByteArray errors = m_process.readAllStandardError();
        EXPECT_TRUE(errors.isEmpty()) << sql.left(200).toStdString() << ": " << errors.toStdString();
        return QString::fromUtf8(out.left(out.indexOf(mark))).trimmed();
    }
    void crash() override
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    void quit() override
    {
        m_process.write(".quit\n");
        m_process.closeWriteChannel();
        EXPECT_TRUE(m_process.waitForFinished(120'000));
        EXPECT_EQ(m_process.exitCode(), 0) << m_process.readAllStandardError().toStdString();
    }

private:
    QProcess m_process;
    int m_commands = 0;
};

// SQL another program runs to commit `count` folders "Theirs <tag> NNNN"
// (all in one transaction, or `perCommit` to a transaction); `pad` bytes of
// text in each row make it about that large.
inline QString theirRows(const QString &tag, int count, int perCommit = 0, int pad = 0)
{
    const QString padding = pad > 0 ? QStringLiteral("hex(randomblob(%1))").arg(pad / 2) : QStringLiteral("'t'");
    const int each = perCommit > 0 ? perCommit : count;
    QString sql;
    for (int first = 0; first < count; first += each) {
        // Built by concatenation: printf's "%04d" would read as a placeholder of arg().
        sql += QStringLiteral("BEGIN; WITH RECURSIVE n(value) AS (SELECT ") + QString::number(first)
            + QStringLiteral(" UNION ALL SELECT value + 1 FROM n WHERE value < ")
            + QString::number(std::min(first + each, count) - 1) + QStringLiteral(") INSERT INTO folders SELECT 'theirs-")
            + tag + QStringLiteral("-' || value, 'Theirs ") + tag
            + QStringLiteral(" ' || printf('%04d', value), 'red', 0, 't', ") + padding + QStringLiteral(" FROM n; COMMIT;");
    }
    return sql;
}
inline QStringList theirNames(const QString &tag, int count)
{
    QStringList result;
    for (int i = 0; i < count; ++i) {
        result.append(QStringLiteral("Theirs %1 %2").arg(tag).arg(i, 4, 10, QLatin1Char('0')));
    }
    return result;
}

// The names of what lies in `folder`, sorted.
inline QStringList listing(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace obrel::test
