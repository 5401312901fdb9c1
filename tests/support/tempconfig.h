#pragma once

#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace velko::test {

// Points XDG_CONFIG_HOME, and with it the per-user settings file, at a
// folder of this test process's own, removed at exit: no run reads
// another's settings or writes the user's. Call first thing in main.
inline const QTemporaryDir& UseTemporaryConfigHome()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velko-config-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary XDG_CONFIG_HOME: %s\n", qUtf8Printable(dir.errorString()));
        std::abort();
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    return dir;
}

}  // namespace velko::test
