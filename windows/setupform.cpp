#include "windows/setupform.h"

#include <limits>

#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QShowEvent>

#include "windows/centre.h"
#include "settings/devicebyname.h"
#include "midi/outport.h"
#include "settings/localpath.h"
#include "settings/settingsfile.h"
#include "windows/startupstate.h"
#include "windows/twips.h"

namespace velko {

namespace {

QFont BoldFont(const char* family, qreal points) { return MakeFont(family, points, true); }

}  // namespace

MIDISetupForm::MIDISetupForm(MidiOutPort& port, QString programDir, std::int16_t& startupState, QWidget* mainWindow,
                             QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      port_(port),
      programDir_(std::move(programDir)),
      startupState_(startupState),
      mainWindow_(mainWindow)
{
    setObjectName(QStringLiteral("MIDISetupForm"));
    setWindowTitle(QStringLiteral("Velko Setup"));
    setFixedSize(Px(3660), Px(1170));
    setFont(BoldFont("MS Sans Serif", 8.25));
    setModal(true);
    setSizeGripEnabled(false);

    ComboMidiOut = new QComboBox(this);
    ComboMidiOut->setObjectName(QStringLiteral("ComboMidiOut"));
    ComboMidiOut->setEditable(false);
    ComboMidiOut->setFont(BoldFont("Verdana", 8.25));
    ComboMidiOut->setGeometry(Px(225), Px(300), Px(3240), Px(315));

    Label2 = new QLabel(QStringLiteral("MIDI &Out Device"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(BoldFont("Verdana", 8.25));
    Label2->setBuddy(ComboMidiOut);
    Label2->move(Px(1050), Px(75));
    Label2->adjustSize();

    CmdOk = new QPushButton(QStringLiteral("O&K"), this);
    CmdOk->setObjectName(QStringLiteral("CmdOk"));
    CmdOk->setFont(BoldFont("Verdana", 9.75));
    CmdOk->setGeometry(Px(1200), Px(750), Px(1380), Px(375));
    QPalette pal = CmdOk->palette();
    pal.setColor(QPalette::Button, pal.color(QPalette::Window));
    CmdOk->setPalette(pal);

    connect(CmdOk, &QPushButton::clicked, this, &MIDISetupForm::CmdOk_Click);
}

void MIDISetupForm::reject() {}

void MIDISetupForm::closeEvent(QCloseEvent* event) { event->ignore(); }

void MIDISetupForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!loaded_ && !event->spontaneous()) {
        loaded_ = true;
        Form_Load();
    }
}

void MIDISetupForm::Form_Load()
{
    CentreOnScreen(*this);

    FillDeviceList();

    const int count = ComboMidiOut->count();
    ComboMidiOut->setCurrentIndex(count > 3 ? count - 2 : 0);

    port_.SelectDevice(-1);
    OpenMidiOut(port_, ComboMidiOut->currentIndex());

    // The program's directory is passed in; the current directory is left alone.
    const ReadOutcome outcome = SettingsFile(programDir_).Read(count);
    if (SelectSavedDeviceByName(outcome)) return;
    if (!outcome.problem.isEmpty()) {
        qWarning("Velko: %s: %s; using the first output device",
                 ShownPath(SettingsFile(programDir_).FilePath()).constData(), qUtf8Printable(outcome.problem));
    }
    if (outcome.entry) ComboMidiOut->setCurrentIndex(*outcome.entry);
}

std::optional<int> MIDISetupForm::IniEntry(const ReadOutcome& outcome) const
{
    if (outcome.kind != ReadOutcome::Kind::Read) return std::nullopt;
    if (outcome.problem.isEmpty()) return outcome.entry;
    // An entry past the end of a list that has shrunk is still the number
    // the pair was stored with; other problems leave no number.
    const ReadOutcome raw = SettingsFile(programDir_).Read(std::numeric_limits<int>::max());
    if (raw.kind != ReadOutcome::Kind::Read || !raw.problem.isEmpty()) return std::nullopt;
    return raw.entry;
}

bool MIDISetupForm::SelectSavedDeviceByName(const ReadOutcome& outcome)
{
    QStringList entries;
    for (int i = 0; i < ComboMidiOut->count(); ++i) entries << ComboMidiOut->itemText(i);
    const std::optional<StoredDevice> stored = Settings().OutputDevice();
    const std::optional<FoundDevice> found = FindDeviceByName(IniEntry(outcome), stored, entries);
    if (!found) return false;
    if (found->missing) {
        qWarning("Velko: output device \"%s\" saved in %s is no longer there; using \"%s\"",
                 qUtf8Printable(stored->name), ShownPath(SettingsFile(programDir_).FilePath()).constData(),
                 qUtf8Printable(entries.value(0)));
    }
    ComboMidiOut->setCurrentIndex(found->entry);
    return true;
}

UserSettings& MIDISetupForm::Settings()
{
    if (!settings_) {
        ownSettings_ = std::make_unique<UserSettings>();
        settings_ = ownSettings_.get();
    }
    return *settings_;
}

void MIDISetupForm::FillDeviceList()
{
    ComboMidiOut->clear();
    const int n = port_.DeviceCount();
    for (int i = -1; i <= n - 1; ++i) {
        port_.SelectDevice(i);
        ComboMidiOut->addItem(QString::fromStdString(port_.DeviceName()));
    }
}

bool MIDISetupForm::ReopenOnWhatExists()
{
    const QString wanted = ComboMidiOut->currentText();
    FillDeviceList();
    int entry = ComboMidiOut->findText(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive);
    const bool found = entry >= 0;
    if (!found) {
        // The virtual port rather than the step-3 default: it reaches no
        // synthesizer the user did not connect, so nothing goes astray.
        entry = 0;
        qWarning("Velko: output device \"%s\" is no longer there; using \"%s\" and keeping the saved choice",
                 qUtf8Printable(wanted), qUtf8Printable(ComboMidiOut->itemText(0)));
    }
    ComboMidiOut->setCurrentIndex(entry);
    OpenMidiOut(port_, entry);
    return found;
}

void MIDISetupForm::CmdOk_Click()
{
    OpenMidiOut(port_, ComboMidiOut->currentIndex());
    // The list was made when the dialog first loaded; a device or the
    // whole MIDI system may have gone since. Only then is it made anew.
    bool userChoice = true;
    if (!port_.IsOpen()) {
        userChoice = ReopenOnWhatExists();
    }

    accept();

    // Also after the About window was closed during start-up (state 2):
    // otherwise no window would ever appear.
    if (startupState_ != kStartupMainShown) {
        if (mainWindow_) mainWindow_->show();
        startupState_ = kStartupMainShown;
    }

    // A stand-in for a vanished device is not the user's choice, and
    // saving its index would lose the one they made.
    if (!userChoice) {
        return;
    }
    const SettingsFile settings(programDir_);
    QString error;
    if (!settings.Write(ComboMidiOut->currentIndex(), &error)) {
        qWarning("Velko: cannot save the output device to %s: %s", ShownPath(settings.FilePath()).constData(),
                 qUtf8Printable(error));
        // The stored pair describes what velko.ini holds, so it stays too.
        return;
    }
    if (!Settings().SetOutputDevice({ComboMidiOut->currentIndex(), ComboMidiOut->currentText()})) {
        qWarning("Velko: cannot save the output device's name to %s", qUtf8Printable(Settings().FilePath()));
    }
}

}  // namespace velko
