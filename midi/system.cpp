/*
 * Chooses the MIDI backend from VELKO_MIDI_API, or tries ALSA and then JACK when that names no
 * known choice. Each try runs with stderr captured, and what was printed goes to the debug log.
 * The first backend that opens is returned; if none does, the collected reasons go into one
 * warning and the null backend is returned.
 */
#include "midi/outport.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include <RtMidi.h>

#include "midi/jackbackend.h"
#include "midi/rtmidibackend.h"
#include "midi/stderrcapture.h"

namespace velko {

namespace {

bool Compiled(RtMidi::Api api)
{
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    return std::find(apis.begin(), apis.end(), api) != apis.end();
}

// Anything but LINUX_ALSA is called JACK, which holds as long as those two are the only ones
// tried.
const char* DisplayName(RtMidi::Api api) { return api == RtMidi::LINUX_ALSA ? "ALSA sequencer" : "JACK server"; }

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
        backend = api == RtMidi::UNIX_JACK ? StartJackBackend(error) : StartRtMidiBackend(api, error);
        // Finish comes before the log call, since Qt's logging may itself write to stderr and
        // would land in the capture.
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
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF.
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
    // The limit counts input bytes, not output: 64 escaped bytes give 256 characters.
    for (; value[i] != '\0' && i < kShownLimit; ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c < 0x20 || c >= 0x7F) {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            // A newline, 0x0A, becomes \x0A: the high four bits pick 0, the low four A.
            out += "\\x";
            out += kDigits[c >> 4];
            out += kDigits[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    // The loop ended at the terminator or at the limit, so 64 bytes exactly get no dots and 65 do.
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
        // Unset and empty both arrive here as an empty string and pass without a warning.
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
        // With both refused this reads "ALSA sequencer: ...; JACK server: ...".
        reasons += reasons.empty() ? why : "; " + why;
    }
    qWarning("Velko: no MIDI system could be opened (%s); MIDI output is off, only the SysEx file device works",
             reasons.c_str());
    return MakeNullBackend();
}

}  // namespace velko
