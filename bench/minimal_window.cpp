// The baseline for the start-up and memory figures: the least a Qt Widgets
// program does to put one empty window on the screen.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal window"));
    // The About window's size, so both map the same area.
    window.resize(320, 470);
    window.show();
    return QApplication::exec();
}
