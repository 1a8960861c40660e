/*
 * Runs a script in a python3 child process, feeds it the input, and blocks until exit code and
 * both streams can be returned together.
 */
#include "Python.h"

#include <QFileInfo>
#include <QProcess>

namespace obrel::test {

PythonResult runPython(const QString &script, const QByteArray &input, const QStringList &args)
{
    // A python3 earlier on PATH (pyenv and the like) may lack the Debian modules.
    const QString interpreter =
        QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
    QProcess process;
    process.start(interpreter, QStringList{QStringLiteral("-c"), script} + args);
    PythonResult result;
    if (!process.waitForStarted(30'000)) {
        result.errors = "python3 did not start";
        return result;
    }
    process.write(input);
    // Gives the script end of file; a read to the end of stdin would otherwise keep waiting.
    process.closeWriteChannel();
    process.waitForFinished(60'000);
    // A crashed interpreter has no meaningful exit code and counts as -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    return result;
}

} // namespace obrel::test
