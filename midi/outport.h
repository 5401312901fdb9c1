#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <QLoggingCategory>

#include "midi/clientnames.h"
#include "messages/hexbytes.h"
#include "midi/sendqueue.h"

class QTimer;

Q_DECLARE_LOGGING_CATEGORY(lcMidi)

namespace velko {

// Bytes as the MIDI system delivered them: a whole message, or a piece.
struct InputChunk {
    bool fromVirtual = false;  // came in at "Velko In", not the device input
    std::vector<std::uint8_t> bytes;
};

// The ports other programs have connected to Velko's virtual ports, as full
// "client:port" names. The device ports are not here: Velko connects them
// itself to the devices chosen in the setup, which are remembered as such.
struct PortWiring {
    std::vector<std::string> output;  // what "Velko" sends to
    std::vector<std::string> input;   // what sends to "Velko In"
    bool Empty() const { return output.empty() && input.empty(); }
    friend bool operator==(const PortWiring&, const PortWiring&) = default;
};

// One MIDI system (ALSA sequencer, JACK, or nothing). Implementations never
// throw: every failure is reported as a false result or an empty list.
class MidiBackend {
public:
    virtual ~MidiBackend() = default;
    virtual std::string ApiName() const = 0;
    // Names of the output ports the system offers now.
    virtual std::vector<std::string> OutputNames() = 0;
    // Connects the numbered output to the port of that name.
    virtual bool OpenOutput(const std::string& name) = 0;
    virtual void CloseOutput() = 0;
    // CloseOutput, over by `until` on the steady clock: what has not left by
    // then is dropped. A backend that has to wait keeps the window painting.
    virtual void CloseOutputBy(std::chrono::steady_clock::time_point until)
    {
        (void)until;
        CloseOutput();
    }
    virtual bool SendOutput(std::span<const std::uint8_t> bytes) = 0;
    // The virtual port "Velko" that other programs connect to. It is made
    // once, when the backend is made, and lasts as long as the backend.
    virtual bool HasVirtualPort() const = 0;
    virtual bool SendVirtual(std::span<const std::uint8_t> bytes) = 0;
    // How long before its due time the backend takes a message and places it
    // in time itself (JACK: a period or so). Zero: the port hands each
    // message over at its due time, and it leaves at once.
    virtual std::chrono::microseconds Lookahead() const { return std::chrono::microseconds{0}; }
    // SendOutput and SendVirtual for a message due at `due` on the steady
    // clock. Without a lookahead they send at once.
    virtual bool SendOutputAt(std::span<const std::uint8_t> bytes, std::chrono::steady_clock::time_point due)
    {
        (void)due;
        return SendOutput(bytes);
    }
    virtual bool SendVirtualAt(std::span<const std::uint8_t> bytes, std::chrono::steady_clock::time_point due)
    {
        (void)due;
        return SendVirtual(bytes);
    }
    // Why the last call that returned false failed, for the caller's warning.
    virtual std::string LastError() const { return {}; }
    // True when the last send that returned false failed only because the
    // system cannot take the message yet: the same send may go later. The
    // message was not passed on, not even in part.
    virtual bool WouldBlock() const { return false; }
    // True once the MIDI system behind this backend has gone away (a JACK
    // server that stopped). Every call then fails at once; only a new
    // backend can reach a system that comes back.
    virtual bool Lost() const { return false; }

    // MIDI input. A backend without one keeps these defaults.
    // Names of the sources the system offers now, Velko's own left out.
    virtual std::vector<std::string> InputNames() { return {}; }
    // Connects the device input to the source of that name.
    virtual bool OpenInput(const std::string& name);
    virtual void CloseInput() {}
    // The virtual input "Velko In", made with the backend and kept as long.
    virtual bool HasVirtualInput() const { return false; }
    // An eventfd that is readable while received bytes wait to be taken;
    // -1 when there is no input. It stays the same for the backend's life.
    virtual int InputReadyFd() const { return -1; }
    // Appends what arrived since the last call, in arrival order, and
    // clears the fd. Never waits: the UI thread calls it.
    virtual void TakeInput(std::vector<InputChunk>& out) { (void)out; }
    // Received events that found no room on their way in and were lost.
    virtual std::size_t InputOverruns() const { return 0; }

    // The virtual ports' wiring now, where the system shows it. Empty when
    // it cannot, or does not answer in time.
    virtual std::optional<PortWiring> Connections() { return std::nullopt; }
    // Connects the virtual ports to those of `wanted` that are there now;
    // returns what of it is connected afterwards.
    virtual PortWiring Reconnect(const PortWiring& wanted)
    {
        (void)wanted;
        return {};
    }
    // Whether the virtual port (or the device output) is connected to
    // anything now; empty when the system cannot tell. Never waits.
    virtual std::optional<bool> Connected(bool virtualPort) const
    {
        (void)virtualPort;
        return std::nullopt;
    }
};

using BackendFactory = std::function<std::unique_ptr<MidiBackend>()>;

// ALSA sequencer if it can be opened, otherwise a running JACK server,
// otherwise a backend with no ports. VELKO_MIDI_API=alsa|jack|none forces
// one. Warnings go to stderr.
std::unique_ptr<MidiBackend> MakeSystemBackend();
std::unique_ptr<MidiBackend> MakeNullBackend();

inline constexpr const char* kSyxFileName = "velko-out.syx";
inline constexpr const char* kVirtualDeviceName = "Velko (virtual port)";
inline constexpr const char* kSyxDeviceName = "SysEx file (velko-out.syx)";

// What the port's clock is to the send queue; tests pass one that they move
// by hand.
class PortClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~PortClock() = default;
    virtual time_point Now() = 0;
    // Lets time pass until `until`, while a close waits for the queue to
    // drain. The real clock keeps the window painting meanwhile.
    virtual void WaitUntil(time_point until) = 0;
    // Lets the last moments before a message is due pass, less than a timer
    // step, without handling events.
    virtual void SleepUntil(time_point until) { WaitUntil(until); }
};

// How far a burst that takes long has got; the window shows it.
struct SendProgress {
    int sent = 0;       // messages of the burst that have left (or failed)
    int total = 0;      // messages of the burst so far, merged ones not counted
    bool done = false;  // the burst is over: nothing waits any more
};

// A burst is shown once it has taken this long.
inline constexpr std::chrono::milliseconds kProgressAfter{500};
// Close and exit wait this long at most for the queue to drain.
inline constexpr std::chrono::seconds kCloseDrainLimit{2};

// "Sending 12 of 40…" for the status bar.
std::string SendingText(const SendProgress& progress);

// How a message whose sender watches it left the queue.
struct Departure {
    enum class Outcome {
        kSent,     // handed to the output
        kLost,     // failed, or dropped by a close
        kSkipped,  // the device takes no such message (a channel message at the SysEx file)
    };
    Outcome outcome = Outcome::kSent;
    // When it was due to start on the wire; for a sent message only.
    PortClock::time_point due{};
};
// Called once as the watched message leaves. It must not send: the port is
// in the middle of sending or closing.
using DepartureWatch = std::function<void(const Departure&)>;

// A short channel message: a status byte 80H..EFH and its one or two data
// bytes (note off and on, key and channel pressure, control and program
// change, pitch bend).
bool IsChannelMessage(std::span<const std::uint8_t> message);

// The output port the editor talks to. Device -1 is the virtual port; the
// numbered devices are the backend's outputs followed by the .syx file.
class MidiOutPort {
public:
    MidiOutPort(std::unique_ptr<MidiBackend> backend, std::filesystem::path programDir);
    // With a factory the port replaces a lost backend by a new one on the
    // next scan or open, so a MIDI system that restarts is reached again.
    MidiOutPort(BackendFactory makeBackend, std::filesystem::path programDir);
    ~MidiOutPort();
    MidiOutPort(const MidiOutPort&) = delete;
    MidiOutPort& operator=(const MidiOutPort&) = delete;

    // Scans the devices; the numbering holds until the next scan.
    int DeviceCount();
    // Selecting another device while open closes the port, so sends never
    // reach a device other than the selected one.
    void SelectDevice(int index);
    int SelectedDevice() const { return selected_; }
    std::string DeviceName() const;
    bool IsOpen() const { return open_; }
    void Open();
    void Close();
    // Queues the message and sends what is due; returns at once. The first
    // message after a pause leaves before this returns. False when the
    // message was refused: the port is closed or the queue is full.
    bool SendSysx(std::span<const std::uint8_t> message);
    // A channel message through the same queue, behind whatever waits, and
    // never merged. The SysEx file skips it, as a file holds only exclusive
    // messages; that is not counted as lost. False when it was refused: the
    // port is closed, the queue is full, or it is not a channel message.
    // `left`, if given, is told when the message leaves, unless refused.
    bool SendChannel(std::span<const std::uint8_t> message, DepartureWatch left = {});

    // Pause after each message on top of its wire time; 0 sends at once. The
    // SysEx file is always written at once.
    void SetSendGap(std::chrono::milliseconds gap);
    std::chrono::milliseconds SendGap() const { return gap_; }
    // Called as a burst that has taken longer than kProgressAfter goes out,
    // and once when it is over.
    void SetProgressHandler(std::function<void(const SendProgress&)> handler) { progress_ = std::move(handler); }
    std::size_t PendingMessages() const { return queue_.Count(); }
    std::size_t PendingBytes() const { return queue_.PendingBytes(); }
    // Messages taken into the queue and messages that have left it (sent,
    // failed, or dropped by a close), counted over the port's life; one
    // merged into a waiting one is not counted again. The nth taken has
    // left once LeftCount() >= n.
    std::uint64_t QueuedCount() const { return queued_; }
    std::uint64_t LeftCount() const { return left_; }
    // Of those that left, the ones that never reached the output: failed,
    // or dropped by a close.
    std::uint64_t LostCount() const { return lost_; }
    // Called each time a message has left the queue (or all have, at a close).
    void SetDepartureHandler(std::function<void()> handler) { departed_ = std::move(handler); }
    // Called with false when a message leaves on a port the MIDI system
    // shows connected to nothing, once for a run of such messages, and with
    // true when the first message after the run leaves connected. A system
    // that cannot tell never calls it.
    void SetReachHandler(std::function<void(bool connected)> handler) { reach_ = std::move(handler); }
    // Sends whatever is due now; the port's timer calls it.
    void SendDue();
    // When SendDue next has a message to hand over (the port's timer is set
    // for then, to the millisecond below); empty while nothing waits.
    std::optional<PortClock::time_point> WakeTime() const;
    // For tests: a clock of their own. Null restores the real one.
    void SetClock(std::unique_ptr<PortClock> clock);

    MidiBackend& Backend() { return *backend_; }

    // Told when a lost backend is replaced: Going() before the old one is
    // destroyed, Came() once the new one is in place. The input uses it.
    class BackendListener {
    public:
        virtual ~BackendListener() = default;
        virtual void BackendGoing() = 0;
        virtual void BackendCame() = 0;
    };
    void SetBackendListener(BackendListener* listener) { listener_ = listener; }
    // Replaces a lost backend now, as a scan would.
    void ReconnectIfLost() { ReplaceLostBackend(true); }

    // Told once the port has opened, and as it is about to close while the
    // device still takes messages: what is sent then still goes out before
    // the close is over. For whoever must end what they started on the
    // device (a sounding note). Any number of them; each removes itself
    // before it goes.
    class OutputListener {
    public:
        virtual ~OutputListener() = default;
        virtual void OutputOpened() = 0;
        virtual void OutputClosing() = 0;
    };
    void AddOutputListener(OutputListener* listener);
    void RemoveOutputListener(OutputListener* listener);

    // The clock the queue keeps time by.
    PortClock& Clock() { return *clock_; }

private:
    BackendFactory makeBackend_;
    std::unique_ptr<MidiBackend> backend_;
    // The backend stands in for one that was lost and reaches no system
    // yet: the next scan tries again.
    bool retry_ = false;
    std::filesystem::path programDir_;
    std::vector<std::string> names_;  // numbered devices from the last scan
    int selected_ = -1;
    bool open_ = false;
    struct SyxFile;
    std::unique_ptr<SyxFile> syx_;
    // One warning per open for failing sends; for the SysEx file, one per
    // run of failed writes.
    bool sendWarned_ = false;

    // Every message goes through the queue, whatever the device.
    SendQueue queue_;
    std::chrono::milliseconds gap_ = kDefaultSendGap;
    std::unique_ptr<PortClock> clock_;
    std::unique_ptr<QTimer> timer_;
    std::chrono::microseconds retryDelay_{0};
    bool draining_ = false;
    std::function<void(const SendProgress&)> progress_;
    std::uint64_t queued_ = 0, left_ = 0, lost_ = 0;
    std::function<void()> departed_;
    // The watched messages by their number in QueuedCount, oldest first.
    std::deque<std::pair<std::uint64_t, DepartureWatch>> watches_;
    std::vector<OutputListener*> outputListeners_;
    void Departed(Departure::Outcome outcome, PortClock::time_point due);
    void NowOpen();
    bool Push(std::span<const std::uint8_t> message, DepartureWatch left);
    std::function<void(bool)> reach_;
    bool unheard_ = false;  // in a run of messages that reached no one
    void NoteReach();
    void AllLeft();
    SendProgress burst_;
    BackendListener* listener_ = nullptr;
    PortClock::time_point burstStart_{};
    bool burstShown_ = false;

    enum class Delivery { kSent, kWouldBlock, kFailed, kSkipped };
    Delivery Deliver(std::span<const std::uint8_t> message, PortClock::time_point due);
    std::chrono::microseconds Lookahead() const;
    void ArmTimer();
    void EndBurst();
    void Drain();
    bool IsSyxDevice(int index) const;
    void ReplaceLostBackend(bool onScan);
    void WarnSendFailure(const std::string& why);
};

// Close if open or on device -1, select entry - 1, open. The close on
// device -1 happens even when the port is closed already.
template <typename Port>
void OpenMidiOutSteps(Port& port, int entryIndex)
{
    if (port.IsOpen() || port.SelectedDevice() == -1) {
        port.Close();
    }
    port.SelectDevice(entryIndex - 1);
    port.Open();
}

void OpenMidiOut(MidiOutPort& port, int entryIndex);

}  // namespace velko
