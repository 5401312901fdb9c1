#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "midi/outport.h"
#include "messages/controlchange.h"
#include "messages/sysex.h"
#include "messages/sysexinput.h"

class QSocketNotifier;

namespace velko {

// The shown name of the virtual input, first in a device list.
inline constexpr const char* kVirtualInputDeviceName = kVirtualInputName;

// The input the editor reads from: "Velko In" or one of the system's
// sources, on the output port's backend. Received bytes wait in the backend
// until its fd wakes the UI thread, which takes them without waiting;
// whole exclusive messages (F0 ... F7, up to kMaxSysexBytes) go to the
// message handler, control changes to the control handler, everything else
// is passed over. Nothing here ever blocks.
class MidiInPort final : private MidiOutPort::BackendListener {
public:
    // The output port must outlive the input.
    explicit MidiInPort(MidiOutPort& output);
    ~MidiInPort() override;
    MidiInPort(const MidiInPort&) = delete;
    MidiInPort& operator=(const MidiInPort&) = delete;

    // The system's inputs now, Velko's own left out. The virtual input is
    // not among them: it is kVirtualInputDeviceName.
    std::vector<std::string> DeviceNames();
    // Opens kVirtualInputDeviceName or a source by its name, closing what
    // was open. False, with one warning, when it cannot.
    bool Open(const std::string& name);
    void Close();
    bool IsOpen() const { return !open_.empty(); }
    // The name given to the last successful Open; empty while closed.
    const std::string& OpenName() const { return open_; }

    // Called on the UI thread with each whole message, in arrival order.
    void SetMessageHandler(std::function<void(const Message&)> handler) { handler_ = std::move(handler); }
    // Called on the UI thread with each control change (controllers 0-119),
    // in arrival order, after the whole messages of the same take.
    void SetControlHandler(std::function<void(const ControlChange&)> handler) { controlHandler_ = std::move(handler); }

    // Counted since the port was made.
    std::size_t Completed() const { return assembler_.Completed(); }
    // Cut by another status byte, or longer than kMaxSysexBytes.
    std::size_t Dropped() const { return assembler_.Dropped(); }
    // Lost on the way in because the system's buffer was full.
    std::size_t Overruns() const;

    // Takes what has arrived; the fd's notifier calls it. Tests may too.
    void TakeInput();

private:
    void BackendGoing() override;
    void BackendCame() override;
    void Watch();
    bool OpenOnBackend(const std::string& name, bool warn);

    MidiOutPort& output_;
    std::unique_ptr<QSocketNotifier> notifier_;
    SysexAssembler assembler_;
    ControlChangeParser controls_;
    std::function<void(const Message&)> handler_;
    std::function<void(const ControlChange&)> controlHandler_;
    std::string open_;
    std::string wanted_;  // reopened on a new backend after a lost one
    std::vector<InputChunk> chunks_;
    std::vector<Message> messages_;
    std::vector<ControlChange> changes_;
    std::size_t overrunsBefore_ = 0;  // of backends lost since
};

// The input to use with the output device `outputName`, from `inputs`: the
// same name (ALSA lists a port that goes both ways under one name); else a
// port of the same client ("client:port" on JACK and ALSA alike) whose port
// name is the same once direction words (playback, capture, input, output,
// in, out) and an ALSA "20:0" address are set aside; else the client's only
// input. Otherwise kVirtualInputDeviceName.
std::string DefaultInputName(const std::string& outputName, const std::vector<std::string>& inputs);

}  // namespace velko
