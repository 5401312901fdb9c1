/*
 * Turns the program's arguments into an action, a file to open or an error text, and supplies the
 * help and version texts. The scan runs from left to right, collecting file names and the first
 * unknown option, which are judged only after the last argument. Help and version end the scan at
 * once, so "--bad -h" still shows the help.
 */
#include "windows/commandline.h"

namespace velko {

namespace {

bool IsHelp(const QString& a) { return a == u"-h" || a == u"--help" || a == u"-?"; }
bool IsVersion(const QString& a) { return a == u"-v" || a == u"--version"; }

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments)
{
    CommandLine line;
    QStringList files;
    QString unknown;
    bool optionsEnd = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // A lone "-" counts as a file name; after "--", so does "-h" or a second "--".
        if (optionsEnd || !a.startsWith(u'-') || a == u"-") {
            files << a;
        } else if (a == u"--") {
            optionsEnd = true;
        } else if (IsHelp(a)) {
            line.action = CommandLine::Action::Help;
            return line;
        } else if (IsVersion(a)) {
            line.action = CommandLine::Action::Version;
            return line;
        } else if (unknown.isEmpty()) {
            unknown = a;
        }
    }
    // An unknown option is reported ahead of the file count: "-x a b" gives "unknown option -x".
    if (!unknown.isEmpty()) {
        line.action = CommandLine::Action::Error;
        line.error = QStringLiteral("unknown option %1").arg(unknown);
    } else if (files.size() > 1) {
        line.action = CommandLine::Action::Error;
        line.error = QStringLiteral("one patch file at most, not %1").arg(files.size());
    } else if (files.size() == 1) {
        // An empty argument does not start with "-", so it was collected as a file.
        if (files.constFirst().isEmpty()) {
            line.action = CommandLine::Action::Error;
            line.error = QStringLiteral("the patch file's name is empty");
        } else {
            line.file = files.constFirst();
        }
    }
    return line;
}

QString UsageText()
{
    return QStringLiteral(
        "Usage: velko [options] [FILE.syx]\n"
        "Sound editor for a multi-part MIDI synthesizer.\n"
        "\n"
        "  FILE.syx       a patch file to open once the editor is shown, as File > Open\n"
        "                 Patch does: its sound goes to the selected part\n"
        "  -h, --help     show this help and exit\n"
        "  -v, --version  show the version and exit\n"
        "  --             what follows is a file name, even when it starts with -\n"
        "\n"
        "Qt's own options, such as -platform and -style, are taken as well.\n");
}

// VELKO_VERSION must be a string literal, because it is joined to the text at compile time.
QString VersionText() { return QStringLiteral("velko " VELKO_VERSION); }

}  // namespace velko
