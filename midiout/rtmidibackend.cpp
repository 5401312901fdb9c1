/*
 * Sends MIDI through two RtMidi clients of one API: one carries the virtual port, the other
 * connects to a port chosen by name. StartRtMidiBackend() hands the object out only after Start()
 * succeeded, so the other methods may use both clients without a null check. Attempt() turns an
 * exception or a report to OnError() into a false result and keeps the text for LastError(). Both
 * clients share failed_ and lastError_, which each Attempt() resets.
 */
#include "rtmidibackend.h"

#include <optional>

#include "clientnames.h"

namespace velko {

namespace {

// Every RtMidi call goes through Attempt(): constructors throw, and once the
// error callback is set, failures arrive there instead of as exceptions.
class RtMidiBackend final : public MidiBackend {
public:
    explicit RtMidiBackend(RtMidi::Api api) : api_(api) {}

    // Makes the virtual port and the output client. False when the system
    // cannot give us both; the reason is in LastError().
    bool Start()
    {
        // The constructors run before a callback can be set, so their failures are caught here and
        // not by Attempt().
        try {
            virtual_ = std::make_unique<RtMidiOut>(api_, kVirtualPortName);
            output_ = std::make_unique<RtMidiOut>(api_, kOutputClientName);
        } catch (const RtMidiError& e) {
            lastError_ = e.getMessage();
            return false;
        }
        // The callbacks hold a raw pointer to this object, so it must stay at one address; the
        // deleted copy operations, which also rule out moves, see to that.
        virtual_->setErrorCallback(&RtMidiBackend::OnError, this);
        output_->setErrorCallback(&RtMidiBackend::OnError, this);
        if (!Attempt([&] { virtual_->openVirtualPort(kVirtualPortName); })) {
            return false;
        }
        // The number itself is not used. The call proves that the output client can list ports
        // before the backend is accepted.
        unsigned int count = 0;
        return Attempt([&] { count = output_->getPortCount(); });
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
        std::vector<std::string> names;
        // The result is ignored on purpose: an exception ends the loop, and the names gathered so
        // far are returned.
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
        // The port is looked up by name because OutputNames() leaves some ports out. If it skips
        // port 1 of three, its second name belongs to RtMidi's port 2. With equal names the first
        // one wins.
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
        if (Attempt([&] { output_->openPort(*index, kOutputClientName); }) && output_->isPortOpen()) {
            return true;
        }
        // CloseOutput() runs its own Attempt(), which clears lastError_, so the reason is copied
        // first and put back afterwards. The text is empty when openPort() reported nothing but
        // the port still is not open.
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

    bool HasVirtualPort() const override { return true; }

    bool SendVirtual(std::span<const std::uint8_t> bytes) override
    {
        // No check for an open port is needed: Start() opened it and no method here closes it.
        return Attempt([&] { virtual_->sendMessage(bytes.data(), bytes.size()); });
    }

    std::string LastError() const override { return lastError_; }

private:
    static void OnError(RtMidiError::Type type, const std::string& text, void* self)
    {
        // Debug warnings are only logged; any other type, plain warnings included, makes the
        // running Attempt() fail.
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

    // Both ways of failing end in failed_. A callback report does not stop f(), which runs on to
    // its end, while an exception leaves it at once and its text replaces an earlier report.
    template <typename F>
    bool Attempt(F&& f)
    {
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

    RtMidi::Api api_;
    std::unique_ptr<RtMidiOut> virtual_;
    std::unique_ptr<RtMidiOut> output_;
    bool failed_ = false;
    std::string lastError_;
};

}  // namespace

// Writes error only on failure, when the half-started backend and the clients it made are
// destroyed on return.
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
