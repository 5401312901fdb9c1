#include "midioutport.h"

#include <RtMidi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "jackbackend.h"

#include <unistd.h>

namespace velko {

namespace {

constexpr const char* kOutputClientName = "Velko output";

// ALSA, JACK and RtMidi print their own complaints straight to stderr while
// a MIDI system is probed (a missing /dev/snd/seq, no JACK server). Those are
// expected during the choice, so they are kept for the debug log and the user
// sees one warning that says what happened.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        std::cerr.flush();
        tmp_ = std::tmpfile();
        if (tmp_ == nullptr) {
            return;
        }
        saved_ = ::dup(STDERR_FILENO);
        if (saved_ < 0 || ::dup2(::fileno(tmp_), STDERR_FILENO) < 0) {
            Restore();
        }
    }
    ~StderrCapture() { Finish(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string Finish()
    {
        std::fflush(stderr);
        std::cerr.flush();
        Restore();
        std::string text;
        if (tmp_ != nullptr) {
            std::rewind(tmp_);
            char buf[512];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, tmp_)) > 0) {
                text.append(buf, n);
            }
            std::fclose(tmp_);
            tmp_ = nullptr;
        }
        return text;
    }

private:
    void Restore()
    {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }

    std::FILE* tmp_ = nullptr;
    int saved_ = -1;
};

// The ALSA sequencer through RtMidi. (JACK has its own backend: RtMidi's
// JACK output waits, without limit, for the server to empty its buffer.)
// Every RtMidi call goes through Attempt(): constructors throw, and once the
// error callback is set, failures arrive there instead of as exceptions.
class RtMidiBackend final : public MidiBackend {
public:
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
        virtual_->setErrorCallback(&RtMidiBackend::OnError, this);
        output_->setErrorCallback(&RtMidiBackend::OnError, this);
        if (!Attempt([&] { virtual_->openVirtualPort(kVirtualPortName); })) {
            return false;
        }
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
        return Attempt([&] { virtual_->sendMessage(bytes.data(), bytes.size()); });
    }

    std::string LastError() const override { return lastError_; }

private:
    static void OnError(RtMidiError::Type type, const std::string& text, void* self)
    {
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

    static bool IsOwnPort(const std::string& name)
    {
        for (const char* client : {kVirtualPortName, kOutputClientName}) {
            if (name.rfind(std::string(client) + ":", 0) == 0) {
                return true;
            }
        }
        return false;
    }

    RtMidi::Api api_;
    std::unique_ptr<RtMidiOut> virtual_;
    std::unique_ptr<RtMidiOut> output_;
    bool failed_ = false;
    std::string lastError_;
};

bool Compiled(RtMidi::Api api)
{
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    return std::find(apis.begin(), apis.end(), api) != apis.end();
}

const char* DisplayName(RtMidi::Api api)
{
    return api == RtMidi::LINUX_ALSA ? "ALSA sequencer" : "JACK server";
}

std::unique_ptr<MidiBackend> StartRtMidi(RtMidi::Api api, std::string& error)
{
    auto backend = std::make_unique<RtMidiBackend>(api);
    if (backend->Start()) {
        return backend;
    }
    error = backend->LastError();
    return nullptr;
}

// Probing output goes to the debug log; the caller decides what to warn.
// UNIX_JACK stands for our own JACK backend, which needs no RtMidi.
std::unique_ptr<MidiBackend> TryApi(RtMidi::Api api, std::string& why)
{
    if (api != RtMidi::UNIX_JACK && !Compiled(api)) {
        why = std::string(DisplayName(api)) + ": not supported by this RtMidi";
        return nullptr;
    }
    std::unique_ptr<MidiBackend> backend;
    std::string error;
    {
        // Destroying half-made clients may complain as well, so that
        // happens inside too.
        StderrCapture capture;
        backend = api == RtMidi::UNIX_JACK ? StartJackBackend(error) : StartRtMidi(api, error);
        const std::string noise = capture.Finish();
        if (!noise.empty()) {
            qCDebug(lcMidi, "while opening the %s: %s", DisplayName(api), noise.c_str());
        }
    }
    if (!backend) {
        why = std::string(DisplayName(api)) + ": " + error;
        return nullptr;
    }
    qCDebug(lcMidi, "using the %s", DisplayName(api));
    return backend;
}

std::string Lowercase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The environment can hold anything, of any length: show a short, printable
// start of it.
std::string ShownValue(const char* value)
{
    constexpr std::size_t kShownLimit = 64;
    std::string out;
    std::size_t i = 0;
    for (; value[i] != '\0' && i < kShownLimit; ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c < 0x20 || c >= 0x7F) {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            out += "\\x";
            out += kDigits[c >> 4];
            out += kDigits[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (value[i] != '\0') out += "...";
    return out;
}

}  // namespace

std::unique_ptr<MidiBackend> MakeSystemBackend()
{
    const char* env = std::getenv("VELKO_MIDI_API");
    const std::string forced = env != nullptr ? Lowercase(env) : std::string();

    std::vector<RtMidi::Api> order;
    if (forced == "none") {
        qWarning("Velko: MIDI output is off (VELKO_MIDI_API=none); only the SysEx file device works");
        return MakeNullBackend();
    } else if (forced == "alsa") {
        order = {RtMidi::LINUX_ALSA};
    } else if (forced == "jack") {
        order = {RtMidi::UNIX_JACK};
    } else {
        if (!forced.empty()) {
            qWarning("Velko: VELKO_MIDI_API=%s is not one of alsa, jack, none; choosing by itself",
                     ShownValue(env).c_str());
        }
        order = {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK};
    }

    std::string reasons;
    for (RtMidi::Api api : order) {
        std::string why;
        if (auto backend = TryApi(api, why)) {
            return backend;
        }
        reasons += reasons.empty() ? why : "; " + why;
    }
    qWarning("Velko: no MIDI system could be opened (%s); MIDI output is off, only the SysEx file device works",
             reasons.c_str());
    return MakeNullBackend();
}

}  // namespace velko
