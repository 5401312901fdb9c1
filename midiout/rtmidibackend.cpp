#include "midioutport.h"

#include <RtMidi.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include <unistd.h>

namespace velko {

namespace {

constexpr const char* kOutputClientName = "Velko output";
// A JACK client without ports whose only job is to hear that the server
// stopped: RtMidi's own clients are not told.
constexpr const char* kWatchClientName = "Velko watch";

// libjack reports a server that went away, and every later call on its
// clients, on stderr from its own threads. The port layer says it once in
// its own words; the details stay in the debug log.
void JackMessage(const char* text)
{
    qCDebug(lcMidi, "jack: %s", text);
}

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
        // JACK connects lazily and only reports a missing server here.
        if (!Attempt([&] { virtual_->openVirtualPort(kVirtualPortName); })) {
            return false;
        }
        unsigned int count = 0;
        if (!Attempt([&] { count = output_->getPortCount(); })) {
            return false;
        }
        if (api_ == RtMidi::UNIX_JACK) {
            watch_ = jack_client_open(kWatchClientName, JackNoStartServer, nullptr);
            if (watch_ == nullptr) {
                lastError_ = "the JACK server did not accept a client";
                return false;
            }
            jack_on_shutdown(watch_, &RtMidiBackend::OnShutdown, this);
        }
        return true;
    }

    ~RtMidiBackend() override
    {
        // RtMidi's clients go first; the watch outlives them so that a
        // shutdown during their close still has somewhere to land.
        virtual_.reset();
        output_.reset();
        if (watch_ != nullptr) {
            jack_client_close(watch_);
        }
    }

    RtMidiBackend(const RtMidiBackend&) = delete;
    RtMidiBackend& operator=(const RtMidiBackend&) = delete;

    bool Lost() const override { return lost_.load(); }

    std::string ApiName() const override
    {
        return api_ == RtMidi::LINUX_ALSA ? "alsa" : api_ == RtMidi::UNIX_JACK ? "jack" : RtMidi::getApiName(api_);
    }

    std::vector<std::string> OutputNames() override
    {
        std::vector<std::string> names;
        if (RefuseWhenLost()) {
            return names;
        }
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
        if (RefuseWhenLost()) {
            return false;
        }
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
        // RtMidi's JACK output waits for room in a buffer that only the
        // server empties: into a dead server, a send would wait for ever.
        if (RefuseWhenLost()) {
            return false;
        }
        if (!output_->isPortOpen()) {
            lastError_ = "the device is not open";
            return false;
        }
        return Attempt([&] { output_->sendMessage(bytes.data(), bytes.size()); });
    }

    bool HasVirtualPort() const override { return true; }

    bool SendVirtual(std::span<const std::uint8_t> bytes) override
    {
        if (RefuseWhenLost()) {
            return false;
        }
        return Attempt([&] { virtual_->sendMessage(bytes.data(), bytes.size()); });
    }

    std::string LastError() const override { return lastError_; }

private:
    bool RefuseWhenLost()
    {
        if (!lost_.load()) {
            return false;
        }
        lastError_ = "the JACK server has stopped";
        return true;
    }

    // Runs on a libjack thread.
    static void OnShutdown(void* self) { static_cast<RtMidiBackend*>(self)->lost_.store(true); }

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
    jack_client_t* watch_ = nullptr;
    std::atomic<bool> lost_{false};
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

// Probing output goes to the debug log; the caller decides what to warn.
std::unique_ptr<MidiBackend> TryApi(RtMidi::Api api, std::string& why)
{
    if (!Compiled(api)) {
        why = std::string(DisplayName(api)) + ": not supported by this RtMidi";
        return nullptr;
    }
    if (api == RtMidi::UNIX_JACK) {
        jack_set_error_function(&JackMessage);
        jack_set_info_function(&JackMessage);
    }
    std::unique_ptr<RtMidiBackend> backend;
    bool started = false;
    {
        StderrCapture capture;
        backend = std::make_unique<RtMidiBackend>(api);
        started = backend->Start();
        const std::string noise = capture.Finish();
        if (!noise.empty()) {
            qCDebug(lcMidi, "while opening the %s: %s", DisplayName(api), noise.c_str());
        }
    }
    if (!started) {
        why = std::string(DisplayName(api)) + ": " + backend->LastError();
        // Destroying the half-made RtMidi objects may complain again.
        StderrCapture capture;
        backend.reset();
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
            qWarning("Velko: VELKO_MIDI_API=%s is not one of alsa, jack, none; choosing by itself", env);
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
