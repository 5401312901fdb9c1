#include "setupform.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include "midioutport.h"
#include "localpath.h"
#include "settingsfile.h"
#include "twips.h"

namespace velko {

namespace {

QFont BoldFont(const char* family, qreal points) { return MakeFont(family, points, true); }

}  // namespace

MIDISetupForm::MIDISetupForm(MidiOutPort& port, QString programDir, std::int16_t& startupState,
                             QWidget* mainWindow, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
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

void MIDISetupForm::closeEvent(QCloseEvent* event)
{
    event->ignore();
}

void MIDISetupForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!loaded_ && !event->spontaneous()) {
        loaded_ = true;
        Form_Load();
    }
}

void MIDISetupForm::Centre()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect avail = screen->availableGeometry();
    const QSize size = frameGeometry().size();
    move(avail.x() + (avail.width() - size.width()) / 2,
         avail.y() + (avail.height() - size.height()) / 2);
}

void MIDISetupForm::Form_Load()
{
    Centre();

    FillDeviceList();

    const int count = ComboMidiOut->count();
    ComboMidiOut->setCurrentIndex(count > 3 ? count - 2 : 0);

    port_.SelectDevice(-1);
    OpenMidiOut(port_, ComboMidiOut->currentIndex());

    // The program's directory is passed in; the current directory is left alone.
    const ReadOutcome outcome = SettingsFile(programDir_).Read(count);
    if (!outcome.problem.isEmpty()) {
        qWarning("Velko: %s: %s; using the first output device",
                 ShownPath(SettingsFile(programDir_).FilePath()).constData(), qUtf8Printable(outcome.problem));
    }
    if (outcome.entry) ComboMidiOut->setCurrentIndex(*outcome.entry);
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
    if (startupState_ != 1) {
        if (mainWindow_) mainWindow_->show();
        startupState_ = 1;
    }

    // A stand-in for a vanished device is not the user's choice, and
    // saving its index would lose the one they made.
    if (!userChoice) {
        return;
    }
    const SettingsFile settings(programDir_);
    QString error;
    if (!settings.Write(ComboMidiOut->currentIndex(), &error)) {
        qWarning("Velko: cannot save the output device to %s: %s",
                 ShownPath(settings.FilePath()).constData(), qUtf8Printable(error));
    }
}

}  // namespace velko
