#include <chrono>

#include <QApplication>

#include "logo.h"
#include "programdir.h"
#include "startup.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velko"));
    QApplication::setDesktopFileName(QStringLiteral("velko"));
    QApplication::setWindowIcon(velko::WindowIcon());
    // The splash hides and the dialogs come and go during start-up; only the
    // editor's exit confirmation ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    velko::Startup startup(velko::ProgramDirectory(), std::chrono::seconds(9), &velko::MakeSystemBackend);
    startup.Run();
    return QApplication::exec();
}
