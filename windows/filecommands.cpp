// The File menu of the editor window: Open, Save and Send Panel, a dropped
// patch file, Receive Patch, and the file dialogs of Save and Send All Parts.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <QTimer>
#include <QUndoStack>
#include <QUrl>

#include "messages/allparts.h"
#include "messages/panel.h"
#include "messages/patchreceive.h"
#include "settings/atomicfile.h"
#include "settings/localpath.h"
#include "settings/usersettings.h"
#include "windows/editsteps.h"
#include "windows/frmmain.h"
#include "settings/fileread.h"

namespace velko {

namespace {

const QString kSyxFilter = QStringLiteral("SysEx files (*.syx)");

// The box is modal, so the caller goes on only once the user has closed it. A parent that is not a
// main window has no status bar to clear.
void ShowFileError(QWidget* parent, const QString& caption, const QString& text, const char* objectName)
{
    // The message of the command before would read as this one's outcome.
    if (auto* window = qobject_cast<QMainWindow*>(parent)) window->statusBar()->clearMessage();
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent);
    box.setObjectName(QString::fromLatin1(objectName));
    box.exec();
}

QString ToQString(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A name shown in a box: readable, whatever bytes it holds.
QString ShownName(const QString& path) { return QString::fromUtf8(ShownPath(path)); }

// The dialog's own check would call a dangling link "not found"; the file
// reader says what it is and where it leads.
class OpenPatchDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        const QStringList files = selectedFiles();
        const QFileInfo info(files.size() == 1 ? files.constFirst() : QString());
        // For a link, exists() asks about its target, so this pair is true only for a dangling
        // one. QDialog::accept closes the dialog without the file dialog's own check. With several
        // files or none selected, the info is empty and the usual path is taken.
        if (info.isSymLink() && !info.exists())
            QDialog::accept();
        else
            QFileDialog::accept();
    }
};

// Saving over a link rewrites the file it leads to, so the question before
// an overwrite names that file too; other names get the dialog's own.
class SavePatchDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        const QStringList files = selectedFiles();
        const QFileInfo info(files.isEmpty() ? QString() : files.constFirst());
        // A plain file, a new name, a dangling link and a folder all go to the dialog's own
        // handling. Only a link to an existing file is asked about below.
        if (testOption(DontConfirmOverwrite) || !info.isSymLink() || !info.exists() || info.isDir()) {
            QFileDialog::accept();
            return;
        }
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        QStringLiteral("%1 already exists.\nIt is a link, and the file replaced is %2.\n"
                                       "Do you want to replace it?")
                            .arg(ShownName(info.fileName()), ShownName(info.canonicalFilePath())),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setObjectName(QStringLiteral("SavePatchOverLink"));
        box.setDefaultButton(QMessageBox::No);
        // Any answer but Yes leaves the dialog open with the name still in it.
        if (box.exec() != QMessageBox::Yes) return;
        // The question has just been answered, so the dialog's own is switched off for this one
        // call. It is switched on again because the same dialog may be accepted once more if this
        // call does not close it.
        setOption(DontConfirmOverwrite, true);
        QFileDialog::accept();
        setOption(DontConfirmOverwrite, false);
    }
};

}  // namespace

void FrmMain::mnuOpenPatch_Click()
{
    const UserSettings settings;
    OpenPatchDialog dialog(this, QStringLiteral("Open Patch"), settings.LastPatchFolder(), kSyxFilter);
    dialog.setObjectName(QStringLiteral("OpenPatchDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    OpenPatchFile(dialog.selectedFiles().constFirst());
}

void FrmMain::mnuOpenRecent_Click(const QString& path) { OpenPatchFile(path); }

void FrmMain::mnuSavePatch_Click()
{
    const UserSettings settings;
    SavePatchDialog dialog(this, QStringLiteral("Save Patch"), settings.LastPatchFolder(), kSyxFilter);
    dialog.setObjectName(QStringLiteral("SavePatchDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // A name typed without a suffix gets this one: lead is saved as lead.syx.
    dialog.setDefaultSuffix(QStringLiteral("syx"));
    if (!settings.LastPatchFileName().isEmpty()) dialog.selectFile(settings.LastPatchFileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    SavePatchFile(dialog.selectedFiles().constFirst());
}

void FrmMain::mnuSendPanel_Click() { SendPanel(); }

// The whole synthesizer's file dialogs, the patch dialogs' own kind.
void FrmMain::mnuSendAllParts_Click()
{
    const UserSettings settings;
    OpenPatchDialog dialog(this, QStringLiteral("Send All Parts"), settings.LastPatchFolder(), kSyxFilter);
    dialog.setObjectName(QStringLiteral("SendAllPartsDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    SendAllPartsFromFile(dialog.selectedFiles().constFirst());
}

void FrmMain::AskAllPartsFile()
{
    // There is something to save only after a transfer that has ended with everything received;
    // one still running, failed or cancelled asks nothing.
    if (allParts_.Active() || !allParts_.Result() || allParts_.Result()->outcome != AllPartsOutcome::Received) return;
    const UserSettings settings;
    SavePatchDialog dialog(this, QStringLiteral("Save All Parts"), settings.LastPatchFolder(), kSyxFilter);
    dialog.setObjectName(QStringLiteral("SaveAllPartsDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("syx"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        EnsureStatusBar()->showMessage(QStringLiteral("Save All Parts: no file chosen; nothing was written."));
        return;
    }
    WriteAllPartsFile(dialog.selectedFiles().constFirst());
}

void FrmMain::mnuReceivePatch_Click() { ReceivePatch(); }

// Starts a receive and returns; true means that the requests were taken, not that a patch has
// come. The rest is driven by events: Receive_Departed when requests leave, ReceiveSysx for each
// message, Receive_Timer for silence and CancelReceive for the user. Whichever ends it calls
// FinishReceive.
bool FrmMain::ReceivePatch()
{
    if (receive_.Active() || allParts_.Active()) return false;
    OpenInput(UserSettings());
    int part = SelectedPart();
    // With no part selected, or a number outside 0 to kPartCount - 1, the first part is asked for.
    if (part < 0 || part >= kPartCount) part = 0;
    receiveStart_ = receiveClock_();
    const std::vector<Message> requests = receive_.Start(deviceId_, part, receiveStart_);
    if (requests.empty()) return false;
    editedDuringReceive_.clear();
    bool refused = false;
    // SendSysx stands on the left of the or, so each request is tried even after a refusal; the
    // other way round, the first refusal would skip the rest.
    for (const Message& m : requests) refused = !port_->SendSysx(m) || refused;
    if (refused) {
        receive_.Refuse(RefusedRequests());
        FinishReceive();
        return false;
    }
    // The queue's running count now marks the last request, which has left once LeftCount reaches
    // it. With 12 queued and 9 left, the receive waits for three more; with 12 left, it waits for
    // none.
    lastRequest_ = port_->QueuedCount();
    awaitingRequests_ = port_->LeftCount() < lastRequest_;
    HoldForQueue();
    receiveAction_->setEnabled(false);
    cancelReceiveAction_->setEnabled(true);
    ShowReceiveProgress();
    ArmReceiveTimer();
    return true;
}

std::string FrmMain::RefusedRequests() const
{
    return port_->IsOpen() ? "the output is not keeping up (" + std::to_string(port_->PendingBytes()) +
                                 " bytes are waiting to be sent); try again when they have gone"
                           : "the output device \"" + port_->DeviceName() + "\" is not open; choose one in Setup";
}

std::optional<PatchReceive::TimePoint> FrmMain::QueueLeftBy(std::uint64_t last) const
{
    // An empty queue has no time to estimate, and returning here also keeps the division below
    // from dividing by zero.
    const std::size_t waiting = port_->PendingMessages();
    if (waiting == 0) return std::nullopt;
    // Only what waits ahead of the last request and the request itself: the
    // queue's own pacing, each message's wire time and the gap after it.
    const std::size_t ahead = std::min<std::size_t>(waiting, static_cast<std::size_t>(last - port_->LeftCount()));
    // The waiting bytes are shared out evenly by message, which makes this an estimate. With last
    // at 12, 9 gone, and 5 messages of 500 bytes in all waiting, 3 are ahead and count as 300
    // bytes; three gaps are then added. Multiplying first keeps the integer division from losing
    // the fraction too early.
    const std::size_t bytes = port_->PendingBytes() * ahead / waiting;
    const auto left = WireTime(bytes) + port_->SendGap() * static_cast<long long>(ahead);
    return receiveClock_() + std::chrono::duration_cast<PatchReceive::Clock::duration>(left);
}

void FrmMain::HoldForQueue()
{
    if (!awaitingRequests_) return;
    // When the queue is already empty there is no estimate, and the deadline stays as it was.
    if (const auto leftBy = QueueLeftBy(lastRequest_)) receive_.Hold(*leftBy);
}

void FrmMain::Receive_Departed()
{
    // Departures before the last request are ignored, as are those after it, since the flag is
    // cleared by then.
    if (!awaitingRequests_ || !receive_.Active() || port_->LeftCount() < lastRequest_) return;
    awaitingRequests_ = false;
    // The receive is told the actual time of departure, which replaces the estimate, so the timer
    // must be set again to the new deadline.
    receive_.RequestsLeft(receiveClock_());
    ArmReceiveTimer();
}

void FrmMain::ArmReceiveTimer()
{
    // Rounded up so that the timer does not fire before the deadline: 10.4 ms waits 11, where 10
    // would wake too early to find it passed. A deadline already behind gives a negative wait,
    // raised to 0 below.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(receive_.Deadline() - receiveClock_());
    receiveTimer_->start(std::max(wait, std::chrono::milliseconds(0)));
}

// The button is made on first use, owned by the status bar, and afterwards only hidden and shown.
// Its click goes to CancelReceive, which finds out which transfer is running.
QPushButton* FrmMain::ShowCancelButton()
{
    QStatusBar* status = EnsureStatusBar();
    if (!cancelReceiveButton_) {
        cancelReceiveButton_ = new QPushButton(QStringLiteral("Cancel"), status);
        cancelReceiveButton_->setObjectName(QStringLiteral("ReceiveCancel"));
        // Clicked, never tabbed to: the controls' focus order stays as it is.
        cancelReceiveButton_->setFocusPolicy(Qt::NoFocus);
        connect(cancelReceiveButton_, &QPushButton::clicked, this, &FrmMain::CancelReceive);
        status->addPermanentWidget(cancelReceiveButton_);
    }
    cancelReceiveButton_->show();
    return cancelReceiveButton_;
}

void FrmMain::ShowReceiveProgress()
{
    ShowCancelButton();
    EnsureStatusBar()->showMessage(QString::fromStdString(receive_.DescribeProgress()));
}

void FrmMain::ReceiveSysx(std::span<const std::uint8_t> message)
{
    // A running all-parts transfer takes every message; ReceivePatch refuses to start during one,
    // so the two do not compete.
    if (allParts_.Active()) {
        AllPartsSysx(message);
        return;
    }
    if (!receive_.Active()) return;
    const PieceResult piece = receive_.Feed(message, receiveClock_());
    // Feed can itself end the receive, so its state is looked at again before the piece is judged.
    if (!receive_.Active()) {
        FinishReceive();
        return;
    }
    // Only new data moves the timer. Any other message leaves the wait as it was, so unrelated
    // traffic does not rearm it.
    if (piece == PieceResult::NewData) {
        ShowReceiveProgress();
        ArmReceiveTimer();
    }
}

void FrmMain::Receive_Timer()
{
    if (!receive_.Active()) return;
    if (awaitingRequests_) {
        // The requests have not left yet: the silence has not begun.
        HoldForQueue();
        ArmReceiveTimer();
        return;
    }
    // The timer going off is not proof of a timeout: Check compares the clock with the deadline
    // and decides. If it says no, the timer is set for what remains.
    if (receive_.Check(receiveClock_()))
        FinishReceive();
    else
        ArmReceiveTimer();
}

void FrmMain::CancelReceive()
{
    if (allParts_.Active()) {
        CancelAllParts();
        return;
    }
    if (!receive_.Active()) return;
    receive_.Cancel();
    FinishReceive();
}

// The common end of a receive, whatever its outcome. The timer, actions and button are put back
// first, so the window is already in its resting state when an error box opens.
void FrmMain::FinishReceive()
{
    awaitingRequests_ = false;
    receiveTimer_->stop();
    receiveAction_->setEnabled(true);
    cancelReceiveAction_->setEnabled(false);
    if (cancelReceiveButton_) cancelReceiveButton_->hide();
    QStatusBar* status = EnsureStatusBar();
    status->clearMessage();
    if (!receive_.Result()) return;
    const ReceiveResult result = *receive_.Result();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(receiveClock_() - receiveStart_);
    // Only the message's first line is logged; without a line break, find gives npos and substr
    // takes the whole text.
    qCInfo(lcMidi, "Receive Patch, part %d: %s (%lld ms)", receive_.Part() + 1,
           result.message.substr(0, result.message.find('\n')).c_str(), static_cast<long long>(took.count()));
    switch (result.outcome) {
    case ReceiveOutcome::Received:
        // ApplyReceived does the work here, putting the patch on the panel, and returns the words
        // to add about controls that kept their edits.
        status->showMessage(QString::fromStdString(result.message) + ApplyReceived(result));
        PlayAfterSend();
        break;
    case ReceiveOutcome::Cancelled: status->showMessage(QString::fromStdString(result.message)); break;
    case ReceiveOutcome::NotSent:
    case ReceiveOutcome::NoAnswer:
    case ReceiveOutcome::Incomplete:
    case ReceiveOutcome::Undecodable:
        ShowFileError(this, QStringLiteral("Receive Patch"), QString::fromStdString(result.message),
                      "ReceivePatchError");
        break;
    }
}

QString FrmMain::ApplyReceived(const ReceiveResult& result)
{
    const Panel before = CurrentPanel();
    const Panel committedBefore = committed_;
    const QString shownBefore = showValue_->text();
    Panel panel = before;
    // The patch is written over a copy of the current panel, so whatever it does not set keeps its
    // value.
    ApplySyx(result.decode, panel);
    // An edit sent after the requests reached the synthesizer after it
    // answered: the edit is what it holds now.
    QStringList kept;
    for (const ScrollBarSpec& spec : ScrollBars())
        if (editedDuringReceive_.count(spec.name)) {
            // The value kept is the committed one, not the received one. It goes into the panel
            // before ShowPanel, so the edited control does not jump.
            panel.SetBar(spec, committed_.Bar(spec));
            kept << ToQString(spec.name);
        }
    for (const ComboSpec& spec : Combos())
        if (IsPatchBox(spec) && editedDuringReceive_.count(spec.name)) {
            panel.SetBox(spec, committed_.Box(spec));
            kept << ToQString(spec.name);
        }
    editedDuringReceive_.clear();
    ShowPanel(panel);
    // The synthesizer holds every received value, as if each had been sent:
    // an edit after this is undone back to the received value.
    for (const ScrollBarSpec& spec : ScrollBars()) committed_.SetBar(spec, panel.Bar(spec));
    // A negative box value means no list entry to commit, so the last committed one stays.
    for (const ComboSpec& spec : Combos())
        if (IsPatchBox(spec) && panel.Box(spec) >= 0) committed_.SetBox(spec, panel.Box(spec));
    // The step copies the panel, the committed values and the shown text as they are after the
    // receive, so it has to follow all the changes above.
    undoStack_->push(new PanelStep(*this, PanelStep::Kind::Receive, before, committedBefore, shownBefore));
    SetReference();
    if (kept.isEmpty()) return {};
    return QStringLiteral(" %1 kept: edited during the receive.").arg(kept.join(QStringLiteral(", ")));
}

bool FrmMain::OpenPatchFile(const QString& path)
{
    std::vector<std::uint8_t> bytes;
    // The raw bytes are kept beside the decoded result, because a file of several parts is decoded
    // a second time for the one chosen.
    SyxDecode decode = ReadSyxFile(FsPath(path), &bytes);
    // A file of several parts would mix their sounds: one part is taken.
    const std::vector<int> parts = decode.error == SyxError::None ? SyxParts(bytes) : std::vector<int>{};
    QString from;
    if (parts.size() > 1) {
        const int part = ChoosePart(parts, SelectedPart());
        decode = DecodeSyxPart(bytes, part);
        // Parts count from 0 in the code and from 1 on screen: part 3 is announced as part 4.
        from = QStringLiteral("From part %1 of the file's parts %2: ")
                   .arg(part + 1)
                   .arg(QString::fromStdString(PartsText(parts)));
    }
    // This catches a failed read and a failed second decode alike. Nothing has been changed so
    // far, so the panel, the undo stack and the settings stay as they were.
    if (decode.error != SyxError::None) {
        ShowFileError(this, QStringLiteral("Open Patch"),
                      QString::fromStdString(DescribeSyxError(FsPath(path), decode)), "OpenPatchError");
        return false;
    }
    const Panel before = CurrentPanel();
    const Panel committedBefore = committed_;
    const QString shownBefore = showValue_->text();
    Panel panel = before;
    ApplySyx(decode, panel);
    ShowPanel(panel);
    SendPanel();
    // Pushed after the send, as the step reads the panel and the committed values from the window
    // when it is built.
    undoStack_->push(new PanelStep(*this, PanelStep::Kind::Open, before, committedBefore, shownBefore));
    SetReference();
    UserSettings().SetLastPatch(QFileInfo(path).absoluteFilePath());
    // An auditioned file still becomes the last patch, but does not enter the recent list.
    if (!auditioning_) UserSettings().AddRecentPatch(path);
    EnsureStatusBar()->showMessage(from + QString::fromStdString(DescribeSyxResult(decode)));
    return true;
}

bool FrmMain::SavePatchFile(const QString& path)
{
    int part = SelectedPart();
    // The saved bytes are addressed to a part, so with none selected, or one out of range, the
    // first is used.
    if (part < 0 || part >= kPartCount) part = 0;
    const std::vector<std::uint8_t> bytes = PanelBytes(TheSendState().SysxHeader, part, CurrentPanel());
    QString why;
    // On failure the reason comes back in why, and the reference and the settings are left alone.
    if (!WriteFileAtomically(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
                             &why)) {
        ShowFileError(this, QStringLiteral("Save Patch"),
                      QStringLiteral("Cannot save the patch to %1: %2").arg(ShownName(path), why), "SavePatchError");
        return false;
    }
    // What was just saved becomes the panel that Compare swaps with.
    SetReference();
    UserSettings().SetLastPatch(QFileInfo(path).absoluteFilePath());
    UserSettings().AddRecentPatch(path);
    EnsureStatusBar()->showMessage(QStringLiteral("Saved %1").arg(ShownName(QFileInfo(path).fileName())));
    return true;
}

namespace {

// The first local .syx file among the dragged URLs; empty when none.
QString DroppedPatch(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls()) return {};
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) continue;
        const QString file = url.toLocalFile();
        if (file.endsWith(QStringLiteral(".syx"), Qt::CaseInsensitive)) return file;
    }
    return {};
}

}  // namespace

void FrmMain::dragEnterEvent(QDragEnterEvent* event)
{
    // A drag without a patch file is not accepted, so the window does not offer itself as a place
    // to drop it.
    if (!DroppedPatch(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void FrmMain::dropEvent(QDropEvent* event)
{
    const QString file = DroppedPatch(event->mimeData());
    if (file.isEmpty()) return;
    // Accepted before the file is opened, since opening may stop at an error box.
    event->acceptProposedAction();
    OpenPatchFile(file);
}

// Opens a file as one of a run of auditions. OpenPatchFile reads auditioning_, and PanelStep reads
// auditionRun_ to merge steps of the same run: three files opened in a row with run 4 are undone
// together, back to the panel before the first. Both values are put back even when the file does
// not open.
bool FrmMain::AuditionPatchFile(const QString& path, int run)
{
    const int outer = std::exchange(auditionRun_, run);
    const bool wasAuditioning = std::exchange(auditioning_, true);
    const bool opened = OpenPatchFile(path);
    auditioning_ = wasAuditioning;
    auditionRun_ = outer;
    return opened;
}

}  // namespace velko
