/*
 * Implements the MIDI backend on RtMidi, with one client for the virtual output, one for the
 * device output and, where the system gives them, two for input. StartRtMidiBackend hands out a
 * backend only after Start() has succeeded, because the output calls use their clients without a
 * null check. Those calls pass through Attempt, which turns RtMidi's errors into a false result
 * and a text in lastError_. Input runs the other way: OnInput appends to pending_ under inputLock_
 * and signals wake_, and TakeInput empties the list on the caller's thread.
 */
#include "midi/rtmidibackend.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "midi/clientnames.h"
#include "midi/wakefd.h"

namespace velko {

namespace {

// Every RtMidi call goes through Attempt(): constructors throw, and once the
// error callback is set, failures arrive there instead of as exceptions.
class RtMidiBackend final : public MidiBackend {
public:
    // Makes no client yet: virtual_ and output_ stay null until Start().
    explicit RtMidiBackend(RtMidi::Api api) : api_(api) {}

    // Makes the virtual port and the output client. False when the system
    // cannot give us both; the reason is in LastError().
    bool Start()
    {
        try {
            virtual_ = std::make_unique<RtMidiOut>(api_, kVirtualPortName);
            output_ = std::make_unique<RtMidiOut>(api_, kOutputClientName);
        } catch (const RtMidiError& e) {
            lastError_ = e.getMessage();
            return false;
        }
        // From here on RtMidi reports to OnError instead of throwing. It holds a plain pointer to
        // this object, so the object must stay at its address.
        virtual_->setErrorCallback(&RtMidiBackend::OnError, this);
        output_->setErrorCallback(&RtMidiBackend::OnError, this);
        if (!Attempt([&] { virtual_->openVirtualPort(kVirtualPortName); })) {
            return false;
        }
        // The number is not used. The call shows whether the output client can query the system at
        // all; zero ports still counts as success.
        unsigned int count = 0;
        if (!Attempt([&] { count = output_->getPortCount(); })) {
            return false;
        }
        // Has no result to check: without input the backend still starts, and deviceIn_ or
        // virtualIn_ stays null.
        StartInput();
        return true;
    }

    ~RtMidiBackend() override = default;
    RtMidiBackend(const RtMidiBackend&) = delete;
    RtMidiBackend& operator=(const RtMidiBackend&) = delete;

    std::string ApiName() const override
    {
        return api_ == RtMidi::LINUX_ALSA ? "alsa" : api_ == RtMidi::UNIX_JACK ? "jack" : RtMidi::getApiName(api_);
    }

    std::vector<std::string> OutputNames() override
    {
        // Names gathered before a failure are still returned. Velko's own ports are left out, so a
        // position in this list need not be RtMidi's port number; OpenOutput therefore searches by
        // name again.
        std::vector<std::string> names;
        Attempt([&] {
            const unsigned int count = output_->getPortCount();
            for (unsigned int i = 0; i < count; ++i) {
                std::string name = output_->getPortName(i);
                if (!name.empty() && !IsOwnPort(name)) {
                    names.push_back(std::move(name));
                }
            }
        });
        return names;
    }

    bool OpenOutput(const std::string& name) override
    {
        CloseOutput();
        // Where two ports share a name, the first one wins, as the loop stops once index is set.
        std::optional<unsigned int> index;
        if (!Attempt([&] {
                const unsigned int count = output_->getPortCount();
                for (unsigned int i = 0; i < count && !index; ++i) {
                    if (output_->getPortName(i) == name) {
                        index = i;
                    }
                }
            })) {
            return false;
        }
        if (!index) {
            lastError_ = "the device is no longer there";
            return false;
        }
        // Success needs both: no error reported, and a port that is open afterwards. If only the
        // second fails, lastError_ is empty and the general text below stands in.
        if (Attempt([&] { output_->openPort(*index, kOutputClientName); }) && output_->isPortOpen()) {
            return true;
        }
        // Copied first, because CloseOutput runs Attempt, which clears lastError_.
        const std::string why = lastError_.empty() ? "the MIDI system refused the connection" : lastError_;
        CloseOutput();
        lastError_ = why;
        return false;
    }

    void CloseOutput() override
    {
        Attempt([&] {
            if (output_->isPortOpen()) {
                output_->closePort();
            }
        });
    }

    bool SendOutput(std::span<const std::uint8_t> bytes) override
    {
        if (!output_->isPortOpen()) {
            lastError_ = "the device is not open";
            return false;
        }
        return Attempt([&] { output_->sendMessage(bytes.data(), bytes.size()); });
    }

    // Holds for any backend given out, as Start() fails when the virtual port cannot be opened.
    bool HasVirtualPort() const override { return true; }

    bool SendVirtual(std::span<const std::uint8_t> bytes) override
    {
        return Attempt([&] { virtual_->sendMessage(bytes.data(), bytes.size()); });
    }

    std::vector<std::string> InputNames() override
    {
        std::vector<std::string> names;
        if (!deviceIn_) {
            return names;
        }
        Attempt([&] {
            const unsigned int count = deviceIn_->getPortCount();
            for (unsigned int i = 0; i < count; ++i) {
                std::string name = deviceIn_->getPortName(i);
                if (!name.empty() && !IsOwnPort(name)) {
                    names.push_back(std::move(name));
                }
            }
        });
        return names;
    }

    bool OpenInput(const std::string& name) override
    {
        // Also discards device input still waiting from the previous source, so it cannot be taken
        // for the new one's.
        CloseInput();
        if (!deviceIn_) {
            lastError_ = "the MIDI system gave no input client";
            return false;
        }
        std::optional<unsigned int> index;
        Attempt([&] {
            const unsigned int count = deviceIn_->getPortCount();
            for (unsigned int i = 0; i < count && !index; ++i) {
                if (deviceIn_->getPortName(i) == name) {
                    index = i;
                }
            }
        });
        if (!index) {
            lastError_ = "the device is no longer there";
            return false;
        }
        // Errors on this client go to OnInputError, which leaves failed_ alone, so isPortOpen() is
        // what shows a refused connection.
        if (Attempt([&] { deviceIn_->openPort(*index, kInputPortName); }) && deviceIn_->isPortOpen()) {
            return true;
        }
        // Comes before the text is set, since closing clears lastError_.
        CloseInput();
        lastError_ = "the MIDI system refused the connection";
        return false;
    }

    void CloseInput() override
    {
        if (!deviceIn_) {
            return;
        }
        Attempt([&] {
            if (deviceIn_->isPortOpen()) {
                deviceIn_->closePort();
            }
        });
        // What the device sent before the close is not for a later open.
        std::lock_guard lock(inputLock_);
        // Runs after the port is closed, so a message appended just before the close goes too.
        // Virtual input stays and the total is counted anew: with 30 virtual and 500 device bytes
        // waiting, it drops from 530 to 30.
        std::erase_if(pending_, [](const InputChunk& c) { return !c.fromVirtual; });
        pendingBytes_ = 0;
        for (const InputChunk& c : pending_) pendingBytes_ += c.bytes.size();
    }

    bool HasVirtualInput() const override { return virtualIn_ != nullptr; }
    int InputReadyFd() const override { return wake_.Fd(); }

    void TakeInput(std::vector<InputChunk>& out) override
    {
        // Cleared before the list is emptied. A message arriving in between signals again, which
        // costs at most one wake with nothing to take; in the reverse order its signal could be
        // wiped while it still waits.
        wake_.Clear();
        std::lock_guard lock(inputLock_);
        for (InputChunk& c : pending_) out.push_back(std::move(c));
        pending_.clear();
        pendingBytes_ = 0;
    }

    std::size_t InputOverruns() const override { return overruns_.load(std::memory_order_relaxed); }

    std::string LastError() const override { return lastError_; }

private:
    // Input is an addition: a system that gives no input still gives the
    // output as before.
    void StartInput()
    {
        try {
            auto virtualIn = std::make_unique<RtMidiIn>(api_, kVirtualInputName);
            auto deviceIn = std::make_unique<RtMidiIn>(api_, kInputClientName);
            for (RtMidiIn* in : {virtualIn.get(), deviceIn.get()}) {
                in->ignoreTypes(false, true, true);  // exclusive messages wanted; clock and sensing not
            }
            // Set before any port is opened, so the first message already reaches OnInput.
            virtualIn->setCallback(&RtMidiBackend::OnInput, &virtualSource_);
            deviceIn->setCallback(&RtMidiBackend::OnInput, &deviceSource_);
            deviceIn->setErrorCallback(&RtMidiBackend::OnInputError, nullptr);
            // Kept before the virtual port is tried: if that throws, device input still works and
            // only virtualIn_ stays null.
            deviceIn_ = std::move(deviceIn);
            virtualIn->openVirtualPort(kVirtualInputName);  // throws on failure: no callback yet
            virtualIn->setErrorCallback(&RtMidiBackend::OnInputError, nullptr);
            virtualIn_ = std::move(virtualIn);
        } catch (const RtMidiError& e) {
            qCDebug(lcMidi, "no MIDI input: %s", e.getMessage().c_str());
        }
    }

    // The inputs report from their own thread too, so they only log: an
    // open that failed shows in isPortOpen(), a failed scan as no names.
    static void OnInputError(RtMidiError::Type, const std::string& text, void*)
    {
        qCDebug(lcMidi, "MIDI input: %s", text.c_str());
    }

    // RtMidi passes a callback a single pointer, so this carries both the backend and which input
    // the bytes came from.
    struct Source {
        RtMidiBackend* backend;
        bool fromVirtual;
    };

    // On RtMidi's input thread; the lock is held only to append.
    static void OnInput(double, std::vector<unsigned char>* message, void* data)
    {
        const auto* source = static_cast<const Source*>(data);
        RtMidiBackend& self = *source->backend;
        if (message == nullptr || message->empty()) {
            return;
        }
        {
            std::lock_guard lock(self.inputLock_);
            // A message is taken whole or not at all. With 4,194,300 bytes waiting, 3 more fit
            // under the limit of 4,194,304, while 5 are counted as one overrun.
            if (self.pendingBytes_ + message->size() > kPendingLimit) {
                self.overruns_.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            self.pendingBytes_ += message->size();
            self.pending_.push_back({source->fromVirtual, std::vector<std::uint8_t>(message->begin(), message->end())});
        }
        // Signalled once the chunk is in the list and the lock is free, so the woken reader finds
        // it without waiting for this thread.
        self.wake_.Signal();
    }

    static void OnError(RtMidiError::Type type, const std::string& text, void* self)
    {
        // Only debug warnings pass as harmless; an ordinary RtMidi warning makes the running
        // Attempt fail.
        if (type == RtMidiError::DEBUG_WARNING) {
            qCDebug(lcMidi, "%s", text.c_str());
            return;
        }
        // The first report names the cause; later ones are its consequences.
        auto* backend = static_cast<RtMidiBackend*>(self);
        if (!backend->failed_) {
            backend->lastError_ = text;
        }
        backend->failed_ = true;
    }

    template <typename F>
    bool Attempt(F&& f)
    {
        // Each call wipes the previous result, so calls must not be nested, and a caller's own
        // error text has to be set after its last Attempt. Neither field is locked, so input
        // threads must not write them.
        failed_ = false;
        lastError_.clear();
        try {
            f();
        } catch (const RtMidiError& e) {
            failed_ = true;
            lastError_ = e.getMessage();
        }
        return !failed_;
    }

    // What waits for the UI thread at most; beyond it input is lost and
    // counted (a UI thread that has not run for a long time).
    static constexpr std::size_t kPendingLimit = 4 * 1024 * 1024;

    RtMidi::Api api_;
    // Declared before the inputs, whose threads use them until they go.
    WakeFd wake_;
    std::mutex inputLock_;
    std::vector<InputChunk> pending_;
    // Equals the sum of the chunk sizes in pending_; both change only under inputLock_.
    std::size_t pendingBytes_ = 0;
    std::atomic<std::size_t> overruns_{0};
    Source virtualSource_{this, true};
    Source deviceSource_{this, false};
    std::unique_ptr<RtMidiIn> virtualIn_;
    std::unique_ptr<RtMidiIn> deviceIn_;
    std::unique_ptr<RtMidiOut> virtual_;
    std::unique_ptr<RtMidiOut> output_;
    bool failed_ = false;
    std::string lastError_;
};

}  // namespace

// Returns null on failure and only then writes `error`, copying the reason before the failed
// backend is destroyed.
std::unique_ptr<MidiBackend> StartRtMidiBackend(RtMidi::Api api, std::string& error)
{
    auto backend = std::make_unique<RtMidiBackend>(api);
    if (backend->Start()) {
        return backend;
    }
    error = backend->LastError();
    return nullptr;
}

}  // namespace velko
