// The test note of the editor window: Edit > Play Test Note, Play After
// Each Edit, and the note that follows a command that sent.
#include <chrono>

#include <QAction>
#include <QStatusBar>
#include <QTimer>

#include "midi/testnote.h"
#include "settings/usersettings.h"
#include "windows/frmmain.h"

namespace velko {

void FrmMain::mnuPlayTestNote_Click() { PlayTestNote(); }

void FrmMain::mnuPlayAfterEdit_Click()
{
    if (!UserSettings().SetPlayAfterEdit(playAfterEditAction_->isChecked()))
        qWarning("Velko: cannot save Play After Each Edit to %s", qUtf8Printable(UserSettings::DefaultFilePath()));
}

bool FrmMain::PlayTestNote() { return PlayNote(false); }

// Every send of the command has been queued by the time the event loop
// comes round again: the note goes behind them all, and once.
void FrmMain::PlayAfterSend()
{
    if (playAfterEditAction_->isChecked()) playAfterSendTimer_->start();
}

bool FrmMain::PlayNote(bool quiet)
{
    const TestNoteSettings& s = testNoteSettings_;
    int channel = s.channel - 1;
    if (s.channel == kTestChannelByPart) {
        channel = SelectedPart();
        if (channel < 0) {
            if (!quiet) EnsureStatusBar()->showMessage(QStringLiteral("Choose a part to play the test note."));
            return false;
        }
    }
    return testNote_->Play(channel, s.note, s.velocity, std::chrono::milliseconds(s.lengthMs));
}

}  // namespace velko
