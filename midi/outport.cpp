#include "midi/outport.h"

#include "settings/localpath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

Q_LOGGING_CATEGORY(lcMidi, "velko.midi", QtWarningMsg)

namespace velko {

namespace {

class NullBackend final : public MidiBackend {
public:
    std::string ApiName() const override { return "none"; }
    std::vector<std::string> OutputNames() override { return {}; }
    bool OpenOutput(const std::string& name) override
    {
        lastError_ = "no MIDI system, so no device \"" + name + "\"";
        return false;
    }
    void CloseOutput() override {}
    bool SendOutput(std::span<const std::uint8_t>) override { return false; }
    bool HasVirtualPort() const override { return false; }
    bool SendVirtual(std::span<const std::uint8_t>) override { return false; }
    std::string LastError() const override { return lastError_; }

private:
    std::string lastError_;
};

class SteadyClock final : public PortClock {
public:
    time_point Now() override { return std::chrono::steady_clock::now(); }

    void WaitUntil(time_point until) override
    {
        auto* app = QCoreApplication::instance();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Now());
        if (left.count() <= 0) {
            return;
        }
        if (app == nullptr || QThread::currentThread() != app->thread()) {
            std::this_thread::sleep_until(until);
            return;
        }
        // The window keeps painting and its timers run. Input waits until
        // the close is over, so no handler can send, open or close while
        // the port is halfway through closing.
        QEventLoop loop;
        QTimer::singleShot(left, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }

    void SleepUntil(time_point until) override { std::this_thread::sleep_until(until); }
};

// A QTimer counts whole milliseconds. It is set to the millisecond at or
// before a message's time, and the rest is slept.
constexpr std::chrono::milliseconds kTimerStep{1};

// A full JACK ring empties within a cycle or two; a server that runs no
// cycles is polled less and less often.
constexpr std::chrono::microseconds kFirstRetry{1000};
constexpr std::chrono::microseconds kLastRetry{50000};

}  // namespace

bool IsChannelMessage(std::span<const std::uint8_t> message)
{
    if (message.empty() || message[0] < 0x80 || message[0] >= 0xF0) return false;
    // Program change and channel pressure carry one data byte.
    const std::size_t length = (message[0] & 0xF0) == 0xC0 || (message[0] & 0xF0) == 0xD0 ? 2 : 3;
    return message.size() == length &&
           std::all_of(message.begin() + 1, message.end(), [](std::uint8_t b) { return b < 0x80; });
}

std::string SendingText(const SendProgress& progress)
{
    return "Sending " + std::to_string(progress.sent) + " of " + std::to_string(progress.total) + "\u2026";
}

bool MidiBackend::OpenInput(const std::string& name)
{
    (void)name;
    return false;
}

std::unique_ptr<MidiBackend> MakeNullBackend() { return std::make_unique<NullBackend>(); }

// The capture file: only ever a regular file, and only whole messages in it,
// so that a librarian replaying it never sends half of one.
struct MidiOutPort::SyxFile {
    int fd = -1;
    ~SyxFile()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // Anything but a regular file (or a new one) is refused: opening a FIFO
    // would wait for a reader, and writing to a device is not capturing.
    // The open does not block, and what it opened is checked again.
    bool Open(const std::filesystem::path& path, std::string& why)
    {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            why = std::string("it is ") + FileKindName(st.st_mode) + ", not a regular file";
            return false;
        }
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            why = errno == ENXIO ? "it is a FIFO, not a regular file" : std::strerror(errno);
            return false;
        }
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            why = std::string("it is ") + FileKindName(st.st_mode) + ", not a regular file";
            ::close(fd);
            fd = -1;
            return false;
        }
        return true;
    }

    // The whole message or nothing: after a short or failed write the file
    // is cut back to where the message began.
    bool Append(std::span<const std::uint8_t> message, std::string& why)
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            why = std::strerror(errno);
            return false;
        }
        std::size_t done = 0;
        while (done < message.size()) {
            const ssize_t n = ::write(fd, message.data() + done, message.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                why = n < 0 ? std::strerror(errno) : "nothing was written";
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        if (done == message.size()) return true;
        if (done > 0 && ::ftruncate(fd, st.st_size) != 0) {
            why += std::string("; cutting off the partial message failed too: ") + std::strerror(errno);
        }
        return false;
    }
};

MidiOutPort::MidiOutPort(std::unique_ptr<MidiBackend> backend, std::filesystem::path programDir)
    : backend_(backend ? std::move(backend) : MakeNullBackend()), programDir_(std::move(programDir))
{
    SetClock(nullptr);
}

MidiOutPort::MidiOutPort(BackendFactory makeBackend, std::filesystem::path programDir)
    : makeBackend_(std::move(makeBackend)), programDir_(std::move(programDir))
{
    SetClock(nullptr);
    backend_ = makeBackend_ ? makeBackend_() : nullptr;
    if (!backend_) {
        backend_ = MakeNullBackend();
    }
}

void MidiOutPort::ReplaceLostBackend(bool onScan)
{
    if (!makeBackend_ || !(backend_->Lost() || (retry_ && onScan))) {
        return;
    }
    if (backend_->Lost()) {
        qWarning("Velko: the %s MIDI system has gone away; connecting to it again", backend_->ApiName().c_str());
    }
    Close();
    if (listener_ != nullptr) {
        listener_->BackendGoing();
    }
    // The old backend goes first: JACK's client library keeps state per
    // process that must be released before a client of a new server opens.
    backend_.reset();
    backend_ = makeBackend_();
    if (!backend_) {
        backend_ = MakeNullBackend();
    }
    if (listener_ != nullptr) {
        listener_->BackendCame();
    }
    // A stand-in without a virtual port reached no MIDI system; the next
    // scan tries again rather than every open, which would repeat the
    // factory's warning on each panel reset.
    retry_ = backend_->Lost() || !backend_->HasVirtualPort();
}

MidiOutPort::~MidiOutPort() { Close(); }

int MidiOutPort::DeviceCount()
{
    ReplaceLostBackend(true);
    names_ = backend_->OutputNames();
    return static_cast<int>(names_.size()) + 1;
}

void MidiOutPort::SelectDevice(int index)
{
    if (open_ && index != selected_) {
        Close();
    }
    selected_ = index;
}

bool MidiOutPort::IsSyxDevice(int index) const { return index == static_cast<int>(names_.size()); }

std::string MidiOutPort::DeviceName() const
{
    if (selected_ == -1) {
        return kVirtualDeviceName;
    }
    if (selected_ >= 0 && selected_ < static_cast<int>(names_.size())) {
        return names_[static_cast<std::size_t>(selected_)];
    }
    if (IsSyxDevice(selected_)) {
        return kSyxDeviceName;
    }
    return {};
}

void MidiOutPort::Open()
{
    if (open_) {
        return;
    }
    ReplaceLostBackend(false);
    sendWarned_ = false;
    queue_.Reset();
    AllLeft();
    // A file has no receiver to overrun.
    queue_.SetGap(IsSyxDevice(selected_) ? std::chrono::milliseconds(0) : gap_);
    if (selected_ == -1) {
        // Without a virtual port the backend is the null one, which already
        // warned once that there is no MIDI system; a second warning on every
        // open would only repeat it.
        if (!backend_->HasVirtualPort()) {
            qCDebug(lcMidi, "virtual port unavailable on backend %s; port stays closed", backend_->ApiName().c_str());
            return;
        }
        NowOpen();
        return;
    }
    if (selected_ >= 0 && selected_ < static_cast<int>(names_.size())) {
        const std::string& name = names_[static_cast<std::size_t>(selected_)];
        if (!backend_->OpenOutput(name)) {
            qWarning("Velko: cannot open MIDI device \"%s\": %s", name.c_str(), backend_->LastError().c_str());
            return;
        }
        NowOpen();
        return;
    }
    if (IsSyxDevice(selected_)) {
        const std::filesystem::path path = programDir_ / kSyxFileName;
        auto syx = std::make_unique<SyxFile>();
        std::string why;
        if (!syx->Open(path, why)) {
            qWarning("Velko: cannot open \"%s\" for writing: %s; the SysEx file device stays closed",
                     ShownPath(PathFromBytes(QByteArray::fromStdString(path.native()))).constData(), why.c_str());
            return;
        }
        syx_ = std::move(syx);
        NowOpen();
        return;
    }
    qWarning("Velko: MIDI device %d does not exist (devices are -1 to %d)", selected_, static_cast<int>(names_.size()));
}

void MidiOutPort::NowOpen()
{
    open_ = true;
    // A copy: a listener may remove itself.
    const std::vector<OutputListener*> listeners = outputListeners_;
    for (OutputListener* l : listeners) {
        if (open_) l->OutputOpened();
    }
}

void MidiOutPort::AddOutputListener(OutputListener* listener)
{
    if (std::find(outputListeners_.begin(), outputListeners_.end(), listener) == outputListeners_.end()) {
        outputListeners_.push_back(listener);
    }
}

void MidiOutPort::RemoveOutputListener(OutputListener* listener)
{
    outputListeners_.erase(std::remove(outputListeners_.begin(), outputListeners_.end(), listener),
                           outputListeners_.end());
}

void MidiOutPort::Close()
{
    // A close reached again from an event handled while draining: the
    // first one finishes the job.
    if (!open_ || draining_) {
        return;
    }
    // What the listeners send now leaves in the drain, before the device goes.
    const std::vector<OutputListener*> listeners = outputListeners_;
    for (OutputListener* l : listeners) {
        l->OutputClosing();
    }
    // One of them may have closed it already.
    if (!open_ || draining_) {
        return;
    }
    // The drain and the backend's own close share the one limit.
    const auto closeBy = std::chrono::steady_clock::now() + kCloseDrainLimit;
    Drain();
    open_ = false;
    if (syx_) {
        if (::close(syx_->fd) != 0) {
            const QByteArray shown =
                ShownPath(PathFromBytes(QByteArray::fromStdString((programDir_ / kSyxFileName).native())));
            qWarning("Velko: error closing \"%s\": %s", shown.constData(), std::strerror(errno));
        }
        syx_->fd = -1;
        syx_.reset();
    } else if (selected_ >= 0) {
        backend_->CloseOutputBy(closeBy);
    }
}

void MidiOutPort::WarnSendFailure(const std::string& why)
{
    if (sendWarned_) {
        qCDebug(lcMidi, "send failed again: %s", why.c_str());
        return;
    }
    sendWarned_ = true;
    qWarning("Velko: sending to \"%s\" failed: %s", DeviceName().c_str(), why.c_str());
}

bool MidiOutPort::SendSysx(std::span<const std::uint8_t> message)
{
    if (message.empty()) {
        return false;
    }
    return Push(message, {});
}

bool MidiOutPort::SendChannel(std::span<const std::uint8_t> message, DepartureWatch left)
{
    if (!IsChannelMessage(message)) {
        qWarning("Velko: not a channel message, not sent: %s", HexBytes(message).c_str());
        return false;
    }
    return Push(message, std::move(left));
}

bool MidiOutPort::Push(std::span<const std::uint8_t> message, DepartureWatch left)
{
    if (!open_) {
        return false;
    }
    // A burst runs from a message that leaves at once until the queue is
    // idle again.
    const auto now = clock_->Now();
    if (queue_.Idle(now)) {
        burst_ = {};
        burstShown_ = false;
        burstStart_ = now;
    }
    switch (queue_.Push(message, now)) {
    case SendQueue::PushResult::kFull:
        WarnSendFailure("the output is not keeping up (" + std::to_string(queue_.PendingBytes()) +
                        " bytes waiting); the message was dropped");
        return false;
    case SendQueue::PushResult::kMerged:
        qCDebug(lcMidi, "%s <- %s (replaces the waiting one)", DeviceName().c_str(), HexBytes(message).c_str());
        break;
    case SendQueue::PushResult::kQueued:
        ++burst_.total;
        ++queued_;
        if (left) watches_.emplace_back(queued_, std::move(left));
        break;
    }
    SendDue();
    return true;
}

// Whatever waited is gone: dropped, or never there.
void MidiOutPort::AllLeft()
{
    if (left_ == queued_) return;
    lost_ += queued_ - left_;
    left_ = queued_;
    Departed(Departure::Outcome::kLost, {});
}

// The watches of every message up to left_, then the window's handler.
void MidiOutPort::Departed(Departure::Outcome outcome, PortClock::time_point due)
{
    while (!watches_.empty() && watches_.front().first <= left_) {
        const bool last = watches_.front().first == left_;
        const DepartureWatch watch = std::move(watches_.front().second);
        watches_.pop_front();
        watch(last ? Departure{outcome, outcome == Departure::Outcome::kSent ? due : PortClock::time_point{}}
                   : Departure{Departure::Outcome::kLost, {}});
    }
    if (departed_) departed_();
}

MidiOutPort::Delivery MidiOutPort::Deliver(std::span<const std::uint8_t> message, PortClock::time_point due)
{
    if (syx_ && message.front() != 0xF0) {
        qCDebug(lcMidi, "%s skips %s: a file holds only exclusive messages", DeviceName().c_str(),
                HexBytes(message).c_str());
        return Delivery::kSkipped;
    }
    qCDebug(lcMidi, "%s <- %s", DeviceName().c_str(), HexBytes(message).c_str());
    if (syx_) {
        std::string why;
        if (!syx_->Append(message, why)) {
            WarnSendFailure(why);
            return Delivery::kFailed;
        }
        // A run of failures ends here: the next one is news again.
        sendWarned_ = false;
        return Delivery::kSent;
    }
    const bool sent = selected_ == -1 ? backend_->SendVirtualAt(message, due) : backend_->SendOutputAt(message, due);
    if (!sent) {
        if (backend_->WouldBlock()) {
            return Delivery::kWouldBlock;
        }
        WarnSendFailure(backend_->LastError());
        return Delivery::kFailed;
    }
    NoteReach();
    return Delivery::kSent;
}

// Asked after the send: the backend only reads what it last heard from the
// system, and the message is on its way in any case.
void MidiOutPort::NoteReach()
{
    const std::optional<bool> connected = backend_->Connected(selected_ == -1);
    if (!connected || !*connected == unheard_) {
        return;
    }
    unheard_ = !*connected;
    if (reach_) {
        reach_(*connected);
    }
}

std::chrono::microseconds MidiOutPort::Lookahead() const
{
    return syx_ ? std::chrono::microseconds{0} : std::max(backend_->Lookahead(), std::chrono::microseconds{0});
}

std::optional<PortClock::time_point> MidiOutPort::WakeTime() const { return queue_.WakeTime(Lookahead()); }

void MidiOutPort::SendDue()
{
    if (!open_) {
        return;
    }
    const auto lookahead = Lookahead();
    auto now = clock_->Now();
    if (const auto wake = queue_.WakeTime(lookahead); wake && *wake > now && *wake - now < kTimerStep) {
        clock_->SleepUntil(*wake);
        now = clock_->Now();
    }
    while (auto message = queue_.PopReady(now, lookahead)) {
        const Delivery delivery = Deliver(message->bytes, message->due);
        if (delivery == Delivery::kWouldBlock) {
            retryDelay_ = std::clamp(retryDelay_ * 2, kFirstRetry, kLastRetry);
            qCDebug(lcMidi, "output busy; trying again in %lld us", static_cast<long long>(retryDelay_.count()));
            queue_.PutBack(std::move(*message), now, retryDelay_);
            break;
        }
        retryDelay_ = {};
        ++left_;
        lost_ += delivery == Delivery::kFailed;
        Departed(delivery == Delivery::kSent     ? Departure::Outcome::kSent
                 : delivery == Delivery::kFailed ? Departure::Outcome::kLost
                                                 : Departure::Outcome::kSkipped,
                 message->due);
        ++burst_.sent;
        if (progress_ && (burstShown_ || now - burstStart_ >= kProgressAfter)) {
            burstShown_ = true;
            progress_(burst_);
        }
    }
    if (queue_.Empty()) {
        EndBurst();
    }
    ArmTimer();
}

// A timer on the window's thread rather than a sender thread: every backend
// call stays on the one thread that opens, closes and sends, so the
// backends, the JACK ring's single writer and the file need no locks, and a
// device switch needs no hand-over. The timer is armed only while something
// waits, so an idle editor makes no system calls at all. It never fires
// after a message's time for want of resolution: SendDue sleeps the part of
// a millisecond that is left.
void MidiOutPort::ArmTimer()
{
    const auto wake = WakeTime();
    if (!wake) {
        if (timer_) {
            timer_->stop();
        }
        return;
    }
    if (QCoreApplication::instance() == nullptr) {
        return;  // no event loop to run a timer; SendDue() is called by hand
    }
    if (!timer_) {
        timer_ = std::make_unique<QTimer>();
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { SendDue(); });
    }
    const auto now = clock_->Now();
    timer_->start(std::chrono::floor<std::chrono::milliseconds>(std::max(*wake, now) - now));
}

// Once nothing waits the window clears its progress; a message that comes
// before the last one has had its time carries on the same burst.
void MidiOutPort::EndBurst()
{
    if (burstShown_ && progress_) {
        SendProgress last = burst_;
        last.done = true;
        progress_(last);
    }
    burstShown_ = false;
}

void MidiOutPort::Drain()
{
    draining_ = true;
    const auto until = clock_->Now() + kCloseDrainLimit;
    SendDue();
    // A lost MIDI system takes nothing: no point in waiting for it.
    while (!queue_.Empty() && !backend_->Lost()) {
        const auto now = clock_->Now();
        if (now >= until) {
            break;
        }
        clock_->WaitUntil(std::clamp(WakeTime().value_or(now), now, until));
        SendDue();
    }
    const std::size_t dropped = queue_.Clear();
    if (dropped > 0) {
        qWarning("Velko: closing \"%s\": %zu message(s) not sent in time were dropped", DeviceName().c_str(), dropped);
    }
    AllLeft();
    EndBurst();
    if (timer_) {
        timer_->stop();
    }
    draining_ = false;
}

void MidiOutPort::SetSendGap(std::chrono::milliseconds gap)
{
    gap_ = std::max(gap, std::chrono::milliseconds(0));
    if (!syx_) {
        queue_.SetGap(gap_);
    }
}

void MidiOutPort::SetClock(std::unique_ptr<PortClock> clock)
{
    clock_ = clock ? std::move(clock) : std::make_unique<SteadyClock>();
}

void OpenMidiOut(MidiOutPort& port, int entryIndex) { OpenMidiOutSteps(port, entryIndex); }

}  // namespace velko
