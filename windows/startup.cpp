#include "windows/startup.h"

#include <QCoreApplication>
#include <QTimer>

#include "windows/aboutform.h"
#include "windows/frmmain.h"
#include "settings/localpath.h"
#include "windows/preferences.h"
#include "windows/setupform.h"
#include "settings/usersettings.h"

namespace velko {

Startup::Startup(QString programDir, std::chrono::milliseconds splashWait, BackendFactory makeBackend)
    : Startup(programDir, programDir, splashWait, std::move(makeBackend))
{
}

Startup::Startup(QString programDir, QString patchDir, std::chrono::milliseconds splashWait, BackendFactory makeBackend)
    : programDir_(std::move(programDir)),
      patchDir_(std::move(patchDir)),
      splashWait_(splashWait),
      makeBackend_(std::move(makeBackend))
{
}

Startup::~Startup()
{
    // The dialog holds a reference to the editor's port: it goes first.
    setup_.reset();
    about_.reset();
    main_.reset();
}

FrmMain& Startup::EnsureMain()
{
    if (!main_) {
        // The port keeps the factory to replace a backend whose MIDI system
        // went away. Every backend it makes gets the user's wiring back, at
        // the start and after a server that restarted.
        BackendFactory make = makeBackend_ ? makeBackend_ : BackendFactory(&MakeNullBackend);
        auto wired = [make, memory = &connections_] {
            std::unique_ptr<MidiBackend> backend = make();
            if (backend) memory->Restore(*backend, UserSettings());
            return backend;
        };
        auto port = std::make_unique<MidiOutPort>(BackendFactory(wired), FsPath(programDir_));
        // Before anything can send.
        ApplyPreferences(*port, UserSettings());
        // The editor's folder is only where it reads patchinit.txt.
        main_ = std::make_unique<FrmMain>(std::move(port), patchDir_);
        // The device ID before the first message is built.
        main_->ApplyUserSettings(UserSettings());
        main_->SetSetupHandler([this] { ShowSetup(); });
        main_->SetAboutHandler([this] { ShowAbout(); });
        QObject::connect(main_.get(), &FrmMain::QuitConfirmed, [this] { QuitAll(); });
    }
    return *main_;
}

MIDISetupForm& Startup::EnsureSetup()
{
    if (!setup_) {
        FrmMain& main = EnsureMain();
        setup_ = std::make_unique<MIDISetupForm>(main.MIDIOutput1(), programDir_, StartupState, &main);
    }
    return *setup_;
}

void Startup::ShowSetup() { EnsureSetup().exec(); }

aboutForm& Startup::EnsureAbout()
{
    if (!about_) about_ = std::make_unique<aboutForm>(StartupState, splashWait_, [this] { ShowSetup(); });
    return *about_;
}

void Startup::Run()
{
    EnsureAbout().Form_Load();
    // The start-up object is shown once its loading has returned, over the
    // editor; a user who closed it during the wait does not get it back.
    if (about_->IsLoaded()) {
        about_->show();
        about_->raise();
        about_->activateWindow();
    }
    if (!startFile_.isEmpty() && main_ && main_->isVisible())
        QTimer::singleShot(0, main_.get(), [main = main_.get(), file = startFile_] { main->OpenPatchFile(file); });
}

void Startup::ShowAbout()
{
    if (!EnsureAbout().IsLoaded()) about_->Form_Load();
    // Modality takes effect only when the window is shown anew.
    about_->hide();
    about_->exec();
}

void Startup::QuitAll()
{
    // The user's wiring is still there: only the end of the backend undoes it.
    if (main_) {
        UserSettings settings;
        connections_.Store(main_->MIDIOutput1().Backend(), settings);
    }
    if (setup_) setup_->hide();
    if (about_) about_->hide();
    QCoreApplication::exit(0);
}

}  // namespace velko
