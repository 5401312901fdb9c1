#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <QApplication>
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include "settings/localpath.h"
#include "windows/commandline.h"
#include "windows/logo.h"
#include "windows/programdir.h"
#include "windows/startup.h"

namespace {

// Started with a standard descriptor closed (velko 2>&-), the next file
// opened would take its number: the X connection on 2 would then be
// swapped out whenever stderr is redirected, and Qt's output would go into
// whatever file sits on it. /dev/null holds the place instead.
void FillStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened < 0) std::_Exit(1);
        if (opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

// While the application object starts, Qt's own messages are held back: if
// no platform can start, Qt ends the program with its own advice (reinstall
// the program) and a core dump. The user gets one line that says what is
// wrong instead, and exit code 1.
QList<std::pair<QtMsgType, QByteArray>>* g_heldMessages = nullptr;
QtMessageHandler g_previousHandler = nullptr;

// The platform Qt was asked for and found no plugin of, from its warning;
// empty when the plugin was found (and then could not reach its display).
QByteArray MissingPlatform()
{
    static constexpr QByteArrayView kNotFound = "Could not find the Qt platform plugin \"";
    if (!g_heldMessages) return {};
    for (const auto& [type, text] : *g_heldMessages) {
        const qsizetype start = text.indexOf(kNotFound);
        if (start < 0) continue;
        const qsizetype from = start + kNotFound.size();
        const qsizetype end = text.indexOf('"', from);
        return text.mid(from, end < 0 ? -1 : end - from);
    }
    return {};
}

// Control characters out, so the name keeps the message on one line.
QByteArray OneLine(QByteArray text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

void HoldDuringStart(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtFatalMsg) {
        if (g_heldMessages) g_heldMessages->append({type, text.toLocal8Bit()});
        return;
    }
    (void)context;
    const QByteArray platform = MissingPlatform();
    const char* display = std::getenv("DISPLAY");
    if (!platform.isNull()) {
        // A name given with QT_QPA_PLATFORM or -platform that no plugin has:
        // the display is not to blame.
        static constexpr QByteArrayView kAvailable = "Available platform plugins are: ";
        const QByteArray fatal = text.toLocal8Bit();
        const qsizetype at = fatal.indexOf(kAvailable);
        QByteArray available = at < 0 ? QByteArray() : fatal.mid(at + kAvailable.size()).trimmed();
        if (available.endsWith('.')) available.chop(1);
        if (available.isEmpty()) available = "none";
        std::fprintf(stderr,
                     "Velko: there is no Qt platform plugin \"%.64s\" (asked for with QT_QPA_PLATFORM or -platform); "
                     "the ones installed are: %.512s\n",
                     OneLine(platform).constData(), OneLine(available).constData());
    } else if (display == nullptr || *display == '\0') {
        std::fputs("Velko: no display: set DISPLAY, or run under a desktop session\n", stderr);
    } else {
        std::fprintf(
            stderr,
            "Velko: cannot open the display \"%.64s\": set DISPLAY to one that runs, or run under a desktop session\n",
            display);
    }
    std::fflush(stderr);
    std::_Exit(1);
}

// Every byte of a name kept: a file name need not be UTF-8.
QStringList Arguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << velko::PathFromBytes(QByteArray(argv[i]));
    return arguments;
}

// Relative to the folder the program was started in, byte for byte.
QString AbsolutePath(const QString& path)
{
    if (path.startsWith(u'/')) return path;
    std::error_code error;
    const std::string folder = std::filesystem::current_path(error).string();
    if (error) return path;
    return velko::PathFromBytes(QByteArray::fromStdString(folder)) + u'/' + path;
}

}  // namespace

int main(int argc, char** argv)
{
    FillStandardDescriptors();

    // Answered before the application object, which would open a display.
    const velko::CommandLine early = velko::ParseCommandLine(Arguments(argc, argv));
    if (early.action == velko::CommandLine::Action::Help || early.action == velko::CommandLine::Action::Version) {
        const QString text =
            early.action == velko::CommandLine::Action::Help ? velko::UsageText() : velko::VersionText() + u'\n';
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    QList<std::pair<QtMsgType, QByteArray>> held;
    g_heldMessages = &held;
    g_previousHandler = qInstallMessageHandler(&HoldDuringStart);
    QApplication app(argc, argv);
    qInstallMessageHandler(g_previousHandler);
    g_heldMessages = nullptr;
    for (const auto& [type, text] : held) {
        // Said again through the normal handler, now that the program runs.
        const QMessageLogContext none;
        qt_message_output(type, none, QString::fromLocal8Bit(text));
    }

    // The application object has taken its own options out of argv.
    const velko::CommandLine line = velko::ParseCommandLine(Arguments(argc, argv));
    if (line.action == velko::CommandLine::Action::Error) {
        std::fprintf(stderr, "velko: %s\nTry \"velko --help\" for more.\n", velko::ShownPath(line.error).constData());
        return velko::kUsageExitCode;
    }

    QApplication::setApplicationName(QStringLiteral("velko"));
    QApplication::setDesktopFileName(QStringLiteral("velko"));
    QApplication::setWindowIcon(velko::WindowIcon());
    // The splash hides and the dialogs come and go during start-up; only the
    // editor's exit confirmation ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    velko::Startup startup(velko::ProgramDirectory(), velko::PatchDirectory(), std::chrono::seconds(9),
                           &velko::MakeSystemBackend);
    if (!line.file.isEmpty()) startup.OpenAtStart(AbsolutePath(line.file));
    startup.Run();
    return QApplication::exec();
}
