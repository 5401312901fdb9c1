#pragma once

#include <QString>
#include <QStringList>

namespace velko {

// What the program was asked for on its command line.
struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    // The patch file to open once the editor is shown; empty for none.
    QString file;
    // One line, for Action::Error.
    QString error;
};

// The exit code of a command line that cannot be followed.
inline constexpr int kUsageExitCode = 2;

// The arguments, the program's name first. --help and --version win over
// anything else, so that they can be answered from the raw arguments
// before a display is opened; anything else is judged once the application
// object has taken out Qt's own options (-platform, -style, ...).
CommandLine ParseCommandLine(const QStringList& arguments);

QString UsageText();
// "velko" and the version.
QString VersionText();

}  // namespace velko
