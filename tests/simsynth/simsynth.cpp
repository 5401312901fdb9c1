// A simulated synthesizer on JACK for the read-back tests. It owns a JACK
// client with a MIDI input "in" and output "out", keeps the memory of nine
// parts starting from patchinit.txt, applies data sets and answers data
// requests with data sets of at most 128 bytes, one every --gap ms.
//
// Usage: simsynth [--name=CLIENT] [--patch=FILE] [--device=ID] [--gap=MS]
//                 [--silent] [--bad-checksum] [--min-gap=MS]
//   --device  device ID, decimal or 0x-hex (default 0x10)
//   --gap     time between answer pieces (default 20; larger answers slowly)
//   --min-gap incoming messages closer than this are counted (default 0)
// Commands on stdin, one a line:
//   print P       memory of part P (0-8), one line per block
//   stats         the counters
//   power         power cycle: memory back to the patch file's bytes
//   clear         every byte 00H
//   apply HEX...  take the message as if it had come in
//   silent on|off, bad-checksum on|off, device ID
//   silent-part P on|off   no answers for part P (0-8) alone
//   quit          (end of input does the same)
// Prints "ready CLIENT" once its ports are live, and the counters at exit.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <thread>

#include "messages/patchfile.h"
#include "simsynth/simsynthcore.h"
#include "settings/fileread.h"

namespace {

using velko::Message;
using Clock = std::chrono::steady_clock;

// A record goes into a ring whole or not at all, so this size also limits the longest message that
// can pass.
constexpr std::size_t kRingBytes = 1 << 20;

// Shared by JACK's process thread and the main thread without a lock. This works because each ring
// has exactly one writer and one reader, as jack_ringbuffer requires: Process fills fromWire and
// empties toWire, and the main loop does the reverse.
struct Jack {
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
    jack_ringbuffer_t* fromWire = nullptr;  // [u32 length][i64 micros][bytes]
    jack_ringbuffer_t* toWire = nullptr;    // [u32 length][bytes]
    // Set on a JACK thread and polled by the main loop, hence atomic.
    std::atomic<bool> lost{false};
};

// Runs on JACK's realtime thread, so it must not block, allocate or print. It only moves bytes
// between the port buffers and the rings, and leaves parsing and answering to the main loop.
int Process(jack_nframes_t frames, void* arg)
{
    auto* j = static_cast<Jack*>(arg);
    void* inBuf = jack_port_get_buffer(j->in, frames);
    // Event times are offsets into the cycle. Adding the cycle's first frame gives absolute times,
    // so the spacing survives within a cycle and across cycles: at 48000 Hz, an event 480 frames
    // after another is stamped 10000 microseconds later.
    const jack_nframes_t base = jack_last_frame_time(j->client);
    const std::uint32_t count = jack_midi_get_event_count(inBuf);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, inBuf, i) != 0) continue;
        const auto length = static_cast<std::uint32_t>(ev.size);
        const std::int64_t micros = static_cast<std::int64_t>(jack_frames_to_time(j->client, base + ev.time));
        // Room for the whole record is checked before its first byte is written: 4 + 8 + 3 = 15
        // bytes for a three-byte message. A length without its body would make the reader take the
        // following record's bytes for this one's.
        if (jack_ringbuffer_write_space(j->fromWire) < sizeof length + sizeof micros + length) continue;
        jack_ringbuffer_write(j->fromWire, reinterpret_cast<const char*>(&length), sizeof length);
        jack_ringbuffer_write(j->fromWire, reinterpret_cast<const char*>(&micros), sizeof micros);
        jack_ringbuffer_write(j->fromWire, reinterpret_cast<const char*>(ev.buffer), length);
    }

    void* outBuf = jack_port_get_buffer(j->out, frames);
    // JACK wants the output buffer cleared in every cycle before events are reserved in it, even
    // when there is nothing to send.
    jack_midi_clear_buffer(outBuf);
    std::uint32_t length = 0;
    while (jack_ringbuffer_read_space(j->toWire) >= sizeof length) {
        // Only peeked, so that a record that does not fit stays in the ring with its length and is
        // tried again in the next cycle.
        jack_ringbuffer_peek(j->toWire, reinterpret_cast<char*>(&length), sizeof length);
        if (length > jack_midi_max_event_size(outBuf)) break;  // next cycle
        // JACK takes events only in order of time. Giving each one offset 0 keeps the ring's
        // order.
        jack_midi_data_t* event = jack_midi_event_reserve(outBuf, 0, length);
        if (event == nullptr) break;
        jack_ringbuffer_read_advance(j->toWire, sizeof length);
        jack_ringbuffer_read(j->toWire, reinterpret_cast<char*>(event), length);
    }
    return 0;
}

// Only sets the flag. The main loop sees it at its next turn and does the reporting and cleaning
// up.
void OnShutdown(void* arg) { static_cast<Jack*>(arg)->lost.store(true); }

// Base 0 lets the prefix choose the base: "16" and "0x10" both give 16, and "010" gives 8. The
// whole text must be a number, so "12x" and empty text fail. The value may be overwritten even on
// failure, so callers must look at the result first, and they check the range themselves.
bool ParseNumber(const std::string& text, long& value)
{
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 0);
    return !text.empty() && end != nullptr && *end == '\0';
}

// The "=" is part of the prefix, so an option matches by its full name only. "--gap=" matches with
// an empty value, which ParseNumber then refuses.
bool Option(const std::string& arg, const char* name, std::string& value)
{
    const std::string prefix = std::string("--") + name + "=";
    if (arg.rfind(prefix, 0) != 0) return false;
    value = arg.substr(prefix.size());
    return true;
}

[[noreturn]] void Usage(const std::string& why)
{
    std::fprintf(stderr, "simsynth: %s\n", why.c_str());
    std::exit(2);
}

// Reads the rest of the line as bytes of one or two hex digits. One bad field empties the whole
// result, so the caller needs to test only for an empty message, which also covers a line with no
// bytes at all.
Message ParseHex(std::istream& in)
{
    Message m;
    std::string field;
    while (in >> field) {
        long v = 0;
        if (field.size() > 2 || !ParseNumber("0x" + field, v) || v < 0 || v > 0xFF) return {};
        m.push_back(static_cast<std::uint8_t>(v));
    }
    return m;
}

// The flag keeps its old value unless the word is exactly "on" or "off".
bool OnOff(std::istream& in, bool& flag)
{
    std::string w;
    in >> w;
    if (w != "on" && w != "off") return false;
    flag = w == "on";
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string name = "simsynth";
    std::string patchPath = "patchinit.txt";
    long device = velko::kDefaultDeviceId, gapMs = 20, minGapMs = 0;
    bool silent = false, badChecksum = false;
    std::array<bool, velko::kPartCount> silentParts{};
    // Answers carry their part in address byte 2 (message byte 6).
    const auto answered = [&](const Message& a) {
        // The size and part tests come first because they guard the array index. Answers are
        // filtered when they are made: the core has already counted the request, and pieces
        // already waiting still go out after a switch to silent.
        return !silent && !(a.size() > 6 && a[6] < velko::kPartCount && silentParts[a[6]]);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string v;
        if (Option(arg, "name", v))
            name = v;
        else if (Option(arg, "patch", v))
            patchPath = v;
        else if (Option(arg, "device", v)) {
            if (!ParseNumber(v, device) || device < 0 || device > 0x7F) Usage("bad device ID " + v);
        } else if (Option(arg, "gap", v)) {
            if (!ParseNumber(v, gapMs) || gapMs < 0) Usage("bad gap " + v);
        } else if (Option(arg, "min-gap", v)) {
            if (!ParseNumber(v, minGapMs) || minGapMs < 0) Usage("bad min-gap " + v);
        } else if (arg == "--silent")
            silent = true;
        else if (arg == "--bad-checksum")
            badChecksum = true;
        else
            Usage("unknown argument " + arg);
    }

    // Read before JACK is touched, so a bad patch file ends the program without a client ever
    // appearing.
    const velko::PatchDecode patch = velko::ReadPatchFile(patchPath);
    if (patch.error != velko::PatchError::None) Usage(velko::DescribePatchError(patchPath, patch));
    velko::sim::SimSynthCore core(patch.bytes);
    core.deviceId = static_cast<std::uint8_t>(device);
    core.badChecksum = badChecksum;
    // The core compares times in microseconds: --min-gap=5 becomes 5000.
    core.minGapMicros = minGapMs * 1000;

    Jack j;
    // Both rings must exist before jack_activate, since Process may run from that moment on.
    j.fromWire = jack_ringbuffer_create(kRingBytes);
    j.toWire = jack_ringbuffer_create(kRingBytes);
    jack_status_t status{};
    j.client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (j.client == nullptr) Usage("no JACK server");
    j.in = jack_port_register(j.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    j.out = jack_port_register(j.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_on_shutdown(j.client, &OnShutdown, &j);
    if (j.in == nullptr || j.out == nullptr || jack_set_process_callback(j.client, &Process, &j) != 0 ||
        jack_activate(j.client) != 0)
        Usage("cannot set up the JACK client");
    // JACK may alter a name that is already taken, so the name it really gave is printed. The
    // flush matters when stdout is a pipe: a driver waits for this line before it connects the
    // ports.
    std::printf("ready %s\n", jack_get_client_name(j.client));
    std::fflush(stdout);

    std::deque<Message> pending;
    Clock::time_point nextSend = Clock::now();
    std::string line, input;
    bool running = true, inputClosed = false;
    // One turn takes in all waiting MIDI, sends at most one answer, then either carries out one
    // command or waits up to 1 ms for input. Everything that touches the core happens here, on one
    // thread, so the core needs no lock.
    while (running && !j.lost.load()) {
        // Incoming MIDI.
        std::uint32_t length = 0;
        std::int64_t micros = 0;
        while (jack_ringbuffer_read_space(j.fromWire) >= sizeof length + sizeof micros) {
            jack_ringbuffer_read(j.fromWire, reinterpret_cast<char*>(&length), sizeof length);
            jack_ringbuffer_read(j.fromWire, reinterpret_cast<char*>(&micros), sizeof micros);
            Message bytes(length);
            jack_ringbuffer_read(j.fromWire, reinterpret_cast<char*>(bytes.data()), length);
            auto answers = core.Feed(bytes, micros);
            for (auto& a : answers)
                if (answered(a)) pending.push_back(std::move(a));
        }
        // Answers, one per gap.
        const auto now = Clock::now();
        // The first answer goes out at once. After that the gap is a minimum counted from the last
        // send: with 20 ms, five pieces take at least 80 ms.
        if (!pending.empty() && now >= nextSend) {
            const Message& m = pending.front();
            const auto size = static_cast<std::uint32_t>(m.size());
            // With no room in the ring the answer stays at the front and nextSend is not moved, so
            // the next turn tries again.
            if (jack_ringbuffer_write_space(j.toWire) >= sizeof size + size) {
                jack_ringbuffer_write(j.toWire, reinterpret_cast<const char*>(&size), sizeof size);
                jack_ringbuffer_write(j.toWire, reinterpret_cast<const char*>(m.data()), size);
                pending.pop_front();
                nextSend = now + std::chrono::milliseconds(gapMs);
            }
        }
        // Commands.
        const auto newline = input.find('\n');
        if (newline == std::string::npos) {
            // Reached only when the input has ended and its last line has been carried out.
            if (inputClosed) break;
            pollfd p{STDIN_FILENO, POLLIN, 0};
            // This short wait also paces the loop, so it does not spin while idle. A timeout goes
            // back to the MIDI side.
            if (::poll(&p, 1, 1) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                inputClosed = true;
                input += '\n';  // a last line without its end still counts
            } else {
                input.append(buf, static_cast<std::size_t>(n));
            }
            continue;
        }
        line = input.substr(0, newline);
        input.erase(0, newline + 1);
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        // Blank lines get no reply. The newline added at the end of input usually ends up here.
        if (cmd.empty()) continue;
        bool ok = true;
        if (cmd == "print") {
            long part = -1;
            std::string w;
            in >> w;
            ok = ParseNumber(w, part) && part >= 0 && part < velko::kPartCount;
            if (ok) std::fputs(core.DumpPart(static_cast<std::size_t>(part)).c_str(), stdout);
        } else if (cmd == "stats") {
            std::printf("%s\n", core.DescribeCounters().c_str());
        } else if (cmd == "power") {
            core.PowerCycle();
            // Answers made before the power cycle carry the old memory's bytes, so they are
            // dropped with it.
            pending.clear();
        } else if (cmd == "clear") {
            core.Clear();
        } else if (cmd == "apply") {
            const Message m = ParseHex(in);
            // "ok" tells only that the hex could be read. Whether the core applied, ignored or
            // refused the message shows in the counters.
            ok = !m.empty();
            if (ok)
                for (auto& a : core.Take(m, std::nullopt))
                    if (answered(a)) pending.push_back(std::move(a));
        } else if (cmd == "silent") {
            ok = OnOff(in, silent);
        } else if (cmd == "silent-part") {
            long part = -1;
            std::string w;
            in >> w;
            // The part is checked before it is used as an index; && keeps that order.
            ok = ParseNumber(w, part) && part >= 0 && part < velko::kPartCount &&
                 OnOff(in, silentParts[static_cast<std::size_t>(part)]);
        } else if (cmd == "bad-checksum") {
            // Affects answers built from now on. Pieces already waiting keep the checksum they
            // were built with.
            ok = OnOff(in, core.badChecksum);
        } else if (cmd == "device") {
            std::string w;
            in >> w;
            ok = ParseNumber(w, device) && device >= 0 && device <= 0x7F;
            if (ok) core.deviceId = static_cast<std::uint8_t>(device);
        } else if (cmd == "quit") {
            running = false;
        } else {
            ok = false;
        }
        // Each command that is not blank gets exactly one such line, after its own output, so a
        // driver can read up to it.
        std::printf(ok ? "ok %s\n" : "error %s\n", cmd.c_str());
        std::fflush(stdout);
    }

    if (j.lost.load()) std::fprintf(stderr, "simsynth: the JACK server went away\n");
    std::printf("%s\n", core.DescribeCounters().c_str());
    std::fflush(stdout);
    // With the server gone there is nothing left to deactivate or close.
    if (!j.lost.load()) {
        jack_deactivate(j.client);
        jack_client_close(j.client);
    }
    // Freed only after the client is closed, because Process uses the rings as long as it is
    // active.
    jack_ringbuffer_free(j.fromWire);
    jack_ringbuffer_free(j.toWire);
    return 0;
}
