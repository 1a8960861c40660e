#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace obrel::test {

struct PythonResult {
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// Runs a Python 3 script (the Debian interpreter, whose jwt and cryptography
// modules scripts/setup installs) with `input` on its standard input; `args`
// become sys.argv[1:]. An independent second implementation for checks.
PythonResult runPython(const QString &script, const QByteArray &input = {}, const QStringList &args = {});

} // namespace obrel::test
