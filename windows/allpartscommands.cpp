// The whole synthesizer in one file: Save All Parts reads the nine parts one
// after another and writes them as one .syx; Send All Parts sends such a
// file back, each part to its part. Neither changes the panel.
#include <QAction>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include "messages/allparts.h"
#include "messages/allpartsreceive.h"
#include "midi/sendqueue.h"
#include "settings/atomicfile.h"
#include "settings/fileread.h"
#include "settings/localpath.h"
#include "settings/usersettings.h"
#include "windows/frmmain.h"

namespace velko {

namespace {

// The box runs its own event loop, so the caller's next statement waits until the user closes it
// while other events are still handled.
void ShowError(FrmMain* window, const QString& caption, const QString& text, const char* objectName)
{
    // The message of the command before would read as this one's outcome.
    window->EnsureStatusBar()->clearMessage();
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, window);
    box.setObjectName(QString::fromLatin1(objectName));
    box.exec();
}

QString ShownName(const QString& path) { return QString::fromUtf8(ShownPath(path)); }

}  // namespace

void FrmMain::mnuSaveAllParts_Click() { SaveAllParts(); }

// Reads and plans the file, checks the port, then queues the messages in order. Success is not
// known at that point: the method records a queue position and a loss count, and SendAll_Departed
// compares the port's counters with them later.
void FrmMain::SendAllPartsFromFile(const QString& path)
{
    const QString caption = QStringLiteral("Send All Parts");
    if (receive_.Active() || allParts_.Active()) {
        // Parts sent now would reach the synthesizer among its answers.
        EnsureStatusBar()->showMessage(QStringLiteral("Send All Parts waits until the receive is over."));
        return;
    }
    std::vector<std::uint8_t> bytes;
    const SyxDecode read = ReadSyxFile(FsPath(path), &bytes);
    // A read error is wrapped in an otherwise empty plan, so the one check below reports both a
    // failed read and contents that cannot be planned.
    const AllPartsSend plan =
        read.error == SyxError::None ? PlanSendAllParts(bytes, deviceId_) : AllPartsSend{read, {}, {}, {}};
    if (plan.check.error != SyxError::None) {
        ShowError(this, caption, QString::fromStdString(DescribeSyxError(FsPath(path), plan.check)),
                  "SendAllPartsError");
        return;
    }
    std::size_t total = 0;
    for (const Message& m : plan.messages) total += m.size();
    // Checked before the first message: a file is sent whole or not at all.
    QString refused;
    // A total exactly at kSendQueueLimit still fits. With a limit of 1000, say, 400 waiting bytes
    // leave room for 600 more, and 601 are refused.
    if (!port_->IsOpen())
        refused = QStringLiteral("the output device \"%1\" is not open; choose one in Setup")
                      .arg(QString::fromStdString(port_->DeviceName()));
    else if (port_->PendingBytes() + total > kSendQueueLimit)
        refused = QStringLiteral(
                      "its %1 bytes do not fit beside the %2 bytes waiting to be sent; try again when "
                      "they have gone")
                      .arg(total)
                      .arg(port_->PendingBytes());
    if (!refused.isEmpty()) {
        ShowError(this, caption, QStringLiteral("Nothing was sent from %1: %2.").arg(ShownName(path), refused),
                  "SendAllPartsError");
        return;
    }
    std::size_t sent = 0;
    // Stops at the first refusal, so no later message follows a gap; sent then holds the number
    // accepted, which the error text gives.
    for (const Message& m : plan.messages) {
        if (!port_->SendSysx(m)) break;
        ++sent;
    }
    if (sent < plan.messages.size()) {
        ShowError(this, caption,
                  QStringLiteral("Only %1 of the %2 messages of %3 were sent: the output stopped taking them.")
                      .arg(sent)
                      .arg(plan.messages.size())
                      .arg(ShownName(path)),
                  "SendAllPartsError");
        return;
    }
    sendAllDone_ = QString::fromStdString(DescribeSentParts(plan.parts.size()));
    // The count marks the last message's place: it is gone once LeftCount reaches this number. If
    // the count is 40, a LeftCount of 39 still means waiting.
    sendAllLast_ = port_->QueuedCount();
    sendAllLost_ = port_->LostCount();
    sendAllCount_ = plan.messages.size();
    if (port_->LeftCount() >= sendAllLast_)
        SendAll_Departed();
    else
        EnsureStatusBar()->showMessage(QStringLiteral("Sending %1 parts\u2026").arg(plan.parts.size()));
}

void FrmMain::SendAll_Departed()
{
    if (sendAllLast_ == 0 || port_->LeftCount() < sendAllLast_) return;
    // Zero marks that no send is being followed. Cleared before reporting, so one send gives one
    // outcome.
    sendAllLast_ = 0;
    // The loss count belongs to the port, so the difference is capped at the number of messages
    // sent from the file. With 5 lost before and 12 now the difference is 7, but a file of 6
    // messages is reported as 6 of 6.
    if (const std::uint64_t lost = port_->LostCount() - sendAllLost_; lost > 0) {
        // A close while the parts went out dropped some: not a success.
        const QString text = QStringLiteral("Not every part reached the synthesizer: %1 of the %2 messages were "
                                            "dropped or failed on their way out. Send the file again.")
                                 .arg(std::min<std::uint64_t>(lost, sendAllCount_))
                                 .arg(sendAllCount_);
        qCInfo(lcMidi, "Send All Parts: %s", qUtf8Printable(text));
        // Opening the box here would block whoever called this method; the zero timer opens it
        // from the event loop after that call has returned.
        QTimer::singleShot(0, this, [this, text] {
            EnsureStatusBar()->clearMessage();
            ShowError(this, QStringLiteral("Send All Parts"), text, "SendAllPartsError");
        });
        return;
    }
    qCInfo(lcMidi, "Send All Parts: %s", qUtf8Printable(sendAllDone_));
    // After the queue's own report of this last message, which would
    // otherwise replace the text.
    QTimer::singleShot(0, this, [this, done = sendAllDone_] { EnsureStatusBar()->showMessage(done); });
}

// True means that the first requests were queued, not that anything was saved. Replies then come
// in through AllPartsSysx and silence through AllParts_Timer; both lead to AllPartsStepped until
// FinishAllParts ends the receive.
bool FrmMain::SaveAllParts()
{
    if (receive_.Active() || allParts_.Active()) return false;
    OpenInput(UserSettings());
    // Made once and kept: a second connect on the same timer would run AllParts_Timer twice per
    // timeout.
    if (!allPartsTimer_) {
        allPartsTimer_ = new QTimer(this);
        allPartsTimer_->setObjectName(QStringLiteral("AllPartsTimer"));
        allPartsTimer_->setSingleShot(true);
        connect(allPartsTimer_, &QTimer::timeout, this, &FrmMain::AllParts_Timer);
    }
    allPartsStart_ = receiveClock_();
    const std::vector<Message> requests = allParts_.Start(deviceId_, TheSendState().SysxHeader, allPartsStart_);
    if (requests.empty()) return false;
    receiveAction_->setEnabled(false);
    saveAllAction_->setEnabled(false);
    cancelReceiveAction_->setEnabled(true);
    return SendAllPartsRequests(requests);
}

bool FrmMain::SendAllPartsRequests(const std::vector<Message>& requests)
{
    bool refused = false;
    // SendSysx stands to the left of ||, so it is still called for the remaining requests after
    // one is refused; with the operands swapped, the first refusal would skip the rest.
    for (const Message& m : requests) refused = !port_->SendSysx(m) || refused;
    if (refused) {
        allParts_.Refuse(RefusedRequests());
        FinishAllParts();
        return false;
    }
    allPartsLastRequest_ = port_->QueuedCount();
    allPartsAwaiting_ = port_->LeftCount() < allPartsLastRequest_;
    HoldAllPartsForQueue();
    ShowCancelButton();
    EnsureStatusBar()->showMessage(QString::fromStdString(allParts_.DescribeProgress()));
    ArmAllPartsTimer();
    return true;
}

void FrmMain::HoldAllPartsForQueue()
{
    if (!allPartsAwaiting_) return;
    if (const auto leftBy = QueueLeftBy(allPartsLastRequest_)) allParts_.Hold(*leftBy);
}

void FrmMain::AllParts_Departed()
{
    // Departures before the last request end here, and clearing the flag below makes the step
    // happen once for each batch of requests.
    if (!allPartsAwaiting_ || !allParts_.Active() || port_->LeftCount() < allPartsLastRequest_) return;
    allPartsAwaiting_ = false;
    allParts_.RequestsLeft(receiveClock_());
    ArmAllPartsTimer();
}

void FrmMain::ArmAllPartsTimer()
{
    // Rounded up because the timer counts whole milliseconds: 10.2 ms left gives 11, where 10
    // would fire before the deadline. A deadline already past gives a negative wait, which is
    // raised to 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(allParts_.Deadline() - receiveClock_());
    allPartsTimer_->start(std::max(wait, std::chrono::milliseconds(0)));
}

void FrmMain::AllPartsSysx(std::span<const std::uint8_t> message)
{
    // An ignored message does not re-arm the timer, so unrelated traffic leaves the current wait
    // as it is.
    if (allParts_.Feed(message, receiveClock_()) != PieceResult::Ignored) AllPartsStepped();
}

void FrmMain::AllParts_Timer()
{
    if (!allParts_.Active()) return;
    if (allPartsAwaiting_) {
        // The requests have not left yet: the silence has not begun.
        HoldAllPartsForQueue();
        ArmAllPartsTimer();
        return;
    }
    allParts_.Check(receiveClock_());
    AllPartsStepped();
}

// Decides what follows a reply or a timeout, in this order: a finished receive is closed, new
// requests are sent and arm the timer themselves, or the wait goes on with the current deadline.
void FrmMain::AllPartsStepped()
{
    if (!allParts_.Active()) {
        FinishAllParts();
        return;
    }
    const std::vector<Message> next = allParts_.TakeRequests();
    if (!next.empty()) {
        SendAllPartsRequests(next);
        return;
    }
    ArmAllPartsTimer();
}

void FrmMain::CancelAllParts()
{
    if (!allParts_.Active()) return;
    allParts_.Cancel();
    FinishAllParts();
}

// The common end for success, failure, refusal and cancelling. It needs the timer made in
// SaveAllParts, and allParts_ must already hold its result, since without one only the controls
// are restored.
void FrmMain::FinishAllParts()
{
    allPartsAwaiting_ = false;
    allPartsTimer_->stop();
    receiveAction_->setEnabled(true);
    saveAllAction_->setEnabled(true);
    cancelReceiveAction_->setEnabled(false);
    if (cancelReceiveButton_) cancelReceiveButton_->hide();
    QStatusBar* status = EnsureStatusBar();
    status->clearMessage();
    if (!allParts_.Result()) return;
    const AllPartsResult& result = *allParts_.Result();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(receiveClock_() - allPartsStart_);
    qCInfo(lcMidi, "Save All Parts: %s (%lld ms)", result.message.substr(0, result.message.find('\n')).c_str(),
           static_cast<long long>(took.count()));
    switch (result.outcome) {
    case AllPartsOutcome::Received:
        status->showMessage(QString::fromStdString(result.message));
        // Asked once the input's handler has returned, not from inside it.
        QTimer::singleShot(0, this, &FrmMain::AskAllPartsFile);
        break;
    case AllPartsOutcome::Cancelled: status->showMessage(QString::fromStdString(result.message)); break;
    case AllPartsOutcome::Failed:
    case AllPartsOutcome::NotSent:
        ShowError(this, QStringLiteral("Save All Parts"), QString::fromStdString(result.message), "SaveAllPartsError");
        break;
    }
}

bool FrmMain::WriteAllPartsFile(const QString& path)
{
    // The bytes stay in allParts_ after a failed write, so the same result can be written again to
    // another path. A running receive or any outcome but Received returns false without a message.
    if (allParts_.Active() || !allParts_.Result() || allParts_.Result()->outcome != AllPartsOutcome::Received)
        return false;
    const std::vector<std::uint8_t>& bytes = allParts_.Result()->bytes;
    QString why;
    if (!WriteFileAtomically(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
                             &why)) {
        ShowError(this, QStringLiteral("Save All Parts"),
                  QStringLiteral("Cannot save the parts to %1: %2").arg(ShownName(path), why), "SaveAllPartsError");
        return false;
    }
    EnsureStatusBar()->showMessage(
        QStringLiteral("Saved %1 parts to %2").arg(kPartCount).arg(ShownName(QFileInfo(path).fileName())));
    return true;
}

}  // namespace velko
