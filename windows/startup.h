#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include <QString>

#include "midi/connectionmemory.h"
#include "midi/outport.h"
#include "windows/startupstate.h"

namespace velko {

class FrmMain;
class MIDISetupForm;
class aboutForm;

// Runs the start-up sequence and owns the three windows and the start-up
// word. The wait and the program's directory are inputs so tests can use
// short waits and temporary folders.
class Startup {
public:
    Startup(QString programDir, std::chrono::milliseconds splashWait, BackendFactory makeBackend);
    // patchDir is where patchinit.txt is read; velko.ini and the SysEx
    // capture file stay in programDir.
    Startup(QString programDir, QString patchDir, std::chrono::milliseconds splashWait, BackendFactory makeBackend);
    ~Startup();

    // Splash, setup dialog, editor; returns with the About window shown
    // over the editor (unless the user closed it during the wait).
    void Run();
    // A patch file that Run's editor opens as Open Patch does, once the
    // event loop runs: its error box then comes over the editor.
    void OpenAtStart(QString path) { startFile_ = std::move(path); }

    std::int16_t StartupState = kStartupRunning;

    FrmMain* Main() const { return main_.get(); }
    MIDISetupForm* Setup() const { return setup_.get(); }
    aboutForm* About() const { return about_.get(); }

    // The menu commands.
    void ShowSetup();
    void ShowAbout();

private:
    FrmMain& EnsureMain();
    MIDISetupForm& EnsureSetup();
    aboutForm& EnsureAbout();
    void QuitAll();

    QString programDir_;
    QString patchDir_;
    std::chrono::milliseconds splashWait_;
    BackendFactory makeBackend_;
    QString startFile_;
    // The port's factory uses it; the editor, and with it the port, goes first.
    ConnectionMemory connections_;
    std::unique_ptr<FrmMain> main_;
    std::unique_ptr<MIDISetupForm> setup_;
    std::unique_ptr<aboutForm> about_;
};

}  // namespace velko
