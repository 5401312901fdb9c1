#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QByteArray>
#include <QList>

#include <fcntl.h>
#include <unistd.h>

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

void HoldDuringStart(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtFatalMsg) {
        if (g_heldMessages) g_heldMessages->append({type, text.toLocal8Bit()});
        return;
    }
    (void)context;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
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

}  // namespace

int main(int argc, char** argv)
{
    FillStandardDescriptors();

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

    QApplication::setApplicationName(QStringLiteral("velko"));
    QApplication::setDesktopFileName(QStringLiteral("velko"));
    QApplication::setWindowIcon(velko::WindowIcon());
    // The splash hides and the dialogs come and go during start-up; only the
    // editor's exit confirmation ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    velko::Startup startup(velko::ProgramDirectory(), velko::PatchDirectory(), std::chrono::seconds(9),
                           &velko::MakeSystemBackend);
    startup.Run();
    return QApplication::exec();
}
