#include "Shell/HandOver.h"

#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace obrel;
using namespace std::chrono_literals;

namespace {

// Sets an environment variable for a scope; restores what was there.
class EnvironmentFor {
public:
    EnvironmentFor(const char *name, const QByteArray &value)
        : m_name(name)
        , m_before(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        qputenv(name, value);
    }
    ~EnvironmentFor()
    {
        if (m_before) {
            qputenv(m_name, *m_before);
        } else {
            qunsetenv(m_name);
        }
    }
    EnvironmentFor(const EnvironmentFor &) = delete;
    EnvironmentFor &operator=(const EnvironmentFor &) = delete;

private:
    const char *m_name;
    std::optional<QByteArray> m_before;
};

// "/obrel-<32 hex digits>.socket".
constexpr int socketNameLength = 46;

// A private folder under `base` whose path is `length` bytes long.
QString folderOfLength(const QString &base, int length)
{
    const QString folder = base + QLatin1Char('/') + QString(length - int(base.size()) - 1, QLatin1Char('f'));
    EXPECT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    return folder;
}

} // namespace

// The running copy's socket in a runtime folder or a temporary folder of any
// depth: where its path would be longer than a local server takes, it falls
// back to the next folder, the running copy listens there, and a later start
// on the library finds it there and gets its window.
TEST(HandOver, EverySocketPathLengthFallsBackWhereItMust)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString library = home.filePath(QStringLiteral("obrel.sqlite"));
    const QString base = QDir::cleanPath(home.path());
    const QString systemFolder = QStringLiteral("/tmp/obrel-%1").arg(::geteuid());
    enum class Where { runtime, temporary, system };
    struct Case {
        // The socket path's length in the runtime folder, and in the
        // temporary folder's "obrel-<uid>" (0: the one the process has).
        int runtimeLength;
        int temporaryLength;
        Where where;
    };
    QList<Case> cases;
    for (int length = 100; length <= 112; ++length) {
        cases.append({length, 0, length <= 106 ? Where::runtime : Where::temporary});
    }
    const int uidFolder = int(QStringLiteral("/obrel-%1").arg(::geteuid()).size());
    for (int length = 104; length <= 110; ++length) {
        cases.append({0, length, length <= 106 ? Where::temporary : Where::system});
    }
    cases.append({200, 300, Where::system});
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("runtime %1, temporary %2").arg(c.runtimeLength).arg(c.temporaryLength).toStdString());
        const QString runtime = c.runtimeLength ? folderOfLength(base + QStringLiteral("/run"), c.runtimeLength - socketNameLength)
                                                : QString();
        const QString temporary = c.temporaryLength
                                      ? folderOfLength(base + QStringLiteral("/tmp"),
                                                       c.temporaryLength - socketNameLength - uidFolder)
                                      : QDir::cleanPath(QDir::tempPath());
        EnvironmentFor runtimeVariable("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        EnvironmentFor temporaryVariable("TMPDIR", QFile::encodeName(temporary));
        ASSERT_EQ(QDir::cleanPath(QDir::tempPath()), temporary);

        const QString name = handOverSocketName(library);
        const QString expected = c.where == Where::runtime     ? runtime
                                 : c.where == Where::temporary ? temporary + QStringLiteral("/obrel-%1").arg(::geteuid())
                                                               : systemFolder;
        EXPECT_EQ(QFileInfo(name).path(), expected);
        if (c.runtimeLength && c.where == Where::runtime) {
            EXPECT_EQ(QFile::encodeName(name).size(), c.runtimeLength);
        }
        if (c.temporaryLength && c.where == Where::temporary) {
            EXPECT_EQ(QFile::encodeName(name).size(), c.temporaryLength);
        }

        int windows = 0;
        {
            HandOverListener listener(library, [&] { ++windows; });
            ASSERT_TRUE(listener.isListening());
            EXPECT_TRUE(QFileInfo::exists(name));
            std::optional<bool> opened;
            askForWindow(library, 10s, 10s, [&](bool answer) { opened = answer; });
            ASSERT_TRUE(obrel::test::waitFor([&] { return opened.has_value(); }, 60'000)) << "no answer";
            EXPECT_TRUE(*opened);
            EXPECT_EQ(windows, 1);
        }
        EXPECT_FALSE(QFileInfo::exists(name)) << "left behind: " << name.toStdString();
    }
}
