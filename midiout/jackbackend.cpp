#include "midiout/jackbackend.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "midiout/clientnames.h"
#include "midiout/wakefd.h"

namespace velko {

namespace {

// Room for about a thousand parameter edits. What does not fit waits in the
// port's send queue, which is bounded itself.
constexpr std::size_t kRingBytes = 16 * 1024;
using Length = std::uint32_t;

// Ahead of each message in the ring: its length, and the frame time at
// which it was written.
struct Header {
    Length length = 0;
    jack_nframes_t frame = 0;
};

// What one cycle passes on at most. A backlog (the server ran no cycles for
// a while) then goes out over several cycles instead of all at once, which
// receivers with small queues of their own would partly drop. Still many
// times what a MIDI cable carries, so sends never wait on it.
constexpr std::size_t kCycleBytes = 512;
constexpr int kCycleMessages = 16;

// How long a close or the end of the backend gives the server to pass on
// what was sent before it. Bounded, so that a stalled server cannot keep
// the program from closing a device or quitting.
constexpr auto kDrainLimit = std::chrono::seconds(1);

// libjack reports a server that went away, and every later call on its
// clients, on stderr from its own threads. The port layer says it once in
// its own words; the details stay in the debug log.
void JackMessage(const char* text) { qCDebug(lcMidi, "jack: %s", text); }

// Received events on their way from the process callback to the UI thread,
// each as its length and its bytes. The callback is the ring's only writer,
// the UI thread its only reader.
constexpr std::size_t kInputRingBytes = 256 * 1024;

struct Input {
    // Null while no port is registered; the callback then leaves the ring
    // alone.
    std::atomic<jack_port_t*> port{nullptr};
    jack_ringbuffer_t* ring = nullptr;
    WakeFd* wake = nullptr;
    // Events that found the ring full and were lost.
    std::atomic<std::size_t> overruns{0};
};

// One client: an output port and the messages waiting for it, and an input
// port. The process callback is the output ring's only reader; the thread
// that sends is its only writer.
struct Client {
    jack_client_t* client = nullptr;
    jack_ringbuffer_t* ring = nullptr;
    // Null while no port is registered; the callback then leaves the ring
    // alone, so the sending side may reset it.
    std::atomic<jack_port_t*> port{nullptr};
    // Set while the callback may hold the port: the port is unregistered
    // only once it is clear.
    std::atomic<bool> busy{false};
    // The largest event an empty port buffer takes, as the callback last
    // saw it (0 before the first cycle).
    std::atomic<std::size_t> maxEvent{0};
    // Messages the callback had to throw away because no port buffer could
    // ever hold them.
    std::atomic<unsigned> dropped{0};
    unsigned droppedReported = 0;
    Input in;
};

// Real-time thread. Whole events only: an event that does not fit is lost
// and counted, never cut.
void ProcessInput(Input& in, jack_nframes_t frames)
{
    jack_port_t* port = in.port.load();
    if (port == nullptr) {
        return;
    }
    void* buffer = jack_port_get_buffer(port, frames);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    bool wrote = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) {
            continue;
        }
        const auto length = static_cast<Length>(event.size);
        if (jack_ringbuffer_write_space(in.ring) < sizeof length + event.size) {
            in.overruns.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        jack_ringbuffer_write(in.ring, reinterpret_cast<const char*>(&length), sizeof length);
        jack_ringbuffer_write(in.ring, reinterpret_cast<const char*>(event.buffer), event.size);
        wrote = true;
    }
    if (wrote) {
        in.wake->Signal();
    }
}

// Real-time thread: no allocation, no locks, no waiting.
int Process(jack_nframes_t frames, void* arg)
{
    auto* out = static_cast<Client*>(arg);
    out->busy.store(true);
    ProcessInput(out->in, frames);
    jack_port_t* port = out->port.load();
    if (port != nullptr) {
        void* buffer = jack_port_get_buffer(port, frames);
        jack_midi_clear_buffer(buffer);
        const std::size_t capacity = jack_midi_max_event_size(buffer);
        out->maxEvent.store(capacity, std::memory_order_relaxed);
        const jack_nframes_t start = jack_last_frame_time(out->client);
        std::size_t bytes = 0;
        jack_nframes_t last = 0;
        for (int messages = 0; messages < kCycleMessages; ++messages) {
            // The writer puts the header and then the bytes: a message
            // counts once all of it is there, until then it waits.
            Header header;
            const std::size_t readable = jack_ringbuffer_read_space(out->ring);
            if (readable < sizeof header) {
                break;
            }
            std::atomic_thread_fence(std::memory_order_acquire);
            jack_ringbuffer_peek(out->ring, reinterpret_cast<char*>(&header), sizeof header);
            const Length length = header.length;
            if (readable < sizeof header + length) {
                break;
            }
            if (length > capacity) {
                jack_ringbuffer_read_advance(out->ring, sizeof header + length);
                out->dropped.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            // The first message always goes, however long: it fits an empty buffer.
            if (messages > 0 && bytes + length > kCycleBytes) {
                break;
            }
            // One period after it was written, so that messages keep the
            // spacing the port sent them with instead of bunching at the
            // start of a cycle. Written during this cycle: the next one.
            // Older (the server ran no cycles for a while): at once.
            const auto late = static_cast<std::int32_t>(header.frame + frames - start);
            if (late >= static_cast<std::int32_t>(frames)) {
                break;
            }
            const jack_nframes_t at = std::max(last, static_cast<jack_nframes_t>(std::max(late, 0)));
            jack_midi_data_t* event = jack_midi_event_reserve(buffer, at, length);
            if (event == nullptr) {
                break;  // this cycle's buffer is full; the rest goes next cycle
            }
            last = at;
            jack_ringbuffer_read_advance(out->ring, sizeof header);
            jack_ringbuffer_read(out->ring, reinterpret_cast<char*>(event), length);
            bytes += length;
        }
    }
    out->busy.store(false);
    return 0;
}

class JackBackend final : public MidiBackend {
public:
    JackBackend() = default;

    bool Start()
    {
        if (!OpenClient(virtual_, kVirtualPortName)) {
            return false;
        }
        virtual_.port.store(
            jack_port_register(virtual_.client, kVirtualPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0));
        if (virtual_.port.load() == nullptr) {
            lastError_ = "the JACK server refused the virtual port";
            return false;
        }
        // Input is an addition: without it the output works as before.
        virtual_.in.port.store(
            jack_port_register(virtual_.client, kVirtualInputName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0));
        if (virtual_.in.port.load() == nullptr) {
            qCDebug(lcMidi, "the JACK server refused the virtual input");
        }
        if (!Activate(virtual_) || !OpenClient(output_, kOutputClientName) || !Activate(output_)) {
            return false;
        }
        if (!OpenClient(input_, kInputClientName) || !Activate(input_)) {
            qCDebug(lcMidi, "no JACK client for the device input: %s", lastError_.c_str());
            if (input_.client != nullptr) {
                jack_client_close(input_.client);
                input_.client = nullptr;
            }
            lastError_.clear();
        }
        return true;
    }

    ~JackBackend() override
    {
        const auto until = std::chrono::steady_clock::now() + kDrainLimit;
        WaitDrained(virtual_, until);
        WaitDrained(output_, until);
        // Deactivating stops the process thread, so the rings are freed
        // only after nothing reads them any more.
        for (Client* out : {&virtual_, &output_, &input_}) {
            if (out->client != nullptr) {
                jack_deactivate(out->client);
                jack_client_close(out->client);
            }
            if (out->ring != nullptr) {
                jack_ringbuffer_free(out->ring);
            }
            if (out->in.ring != nullptr) {
                jack_ringbuffer_free(out->in.ring);
            }
        }
    }

    JackBackend(const JackBackend&) = delete;
    JackBackend& operator=(const JackBackend&) = delete;

    std::string ApiName() const override { return "jack"; }
    bool Lost() const override { return lost_.load(); }

    std::vector<std::string> OutputNames() override
    {
        std::vector<std::string> names;
        if (RefuseWhenLost()) {
            return names;
        }
        for (const std::string& name : Ports(JackPortIsInput)) {
            if (!IsOwn(name)) {
                names.push_back(name);
            }
        }
        return names;
    }

    std::vector<std::string> InputNames() override
    {
        std::vector<std::string> names;
        if (RefuseWhenLost()) {
            return names;
        }
        for (const std::string& name : Ports(JackPortIsOutput)) {
            if (!IsOwn(name)) {
                names.push_back(name);
            }
        }
        return names;
    }

    bool OpenInput(const std::string& name) override
    {
        CloseInput();
        lastError_.clear();
        if (RefuseWhenLost()) {
            return false;
        }
        if (input_.client == nullptr) {
            lastError_ = "the JACK server gave no client for the input";
            return false;
        }
        const std::vector<std::string> ports = Ports(JackPortIsOutput);
        if (std::find(ports.begin(), ports.end(), name) == ports.end()) {
            lastError_ = "the device is no longer there";
            return false;
        }
        jack_port_t* port =
            jack_port_register(input_.client, kInputPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (port == nullptr) {
            lastError_ = "the JACK server refused the input port";
            return false;
        }
        input_.in.port.store(port);
        const int result = jack_connect(input_.client, name.c_str(), jack_port_name(port));
        if (result != 0 && result != EEXIST) {
            CloseInput();
            lastError_ = "the JACK server refused the connection";
            return false;
        }
        return true;
    }

    void CloseInput() override
    {
        jack_port_t* port = input_.in.port.load();
        if (port == nullptr) {
            return;
        }
        if (!lost_.load()) {
            jack_port_disconnect(input_.client, port);
        }
        input_.in.port.store(nullptr);
        const auto until = std::chrono::steady_clock::now() + kDrainLimit;
        while (input_.busy.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        if (!lost_.load()) {
            jack_port_unregister(input_.client, port);
        }
        // What the device sent before the close is not for a later open.
        Discard(input_.in);
    }

    bool HasVirtualInput() const override { return virtual_.in.port.load() != nullptr; }
    int InputReadyFd() const override { return wake_.Fd(); }

    void TakeInput(std::vector<InputChunk>& out) override
    {
        wake_.Clear();
        Take(virtual_.in, true, out);
        Take(input_.in, false, out);
    }

    std::size_t InputOverruns() const override
    {
        return virtual_.in.overruns.load(std::memory_order_relaxed) +
               input_.in.overruns.load(std::memory_order_relaxed);
    }

    bool OpenOutput(const std::string& name) override
    {
        CloseOutput();
        lastError_.clear();
        if (RefuseWhenLost()) {
            return false;
        }
        const std::vector<std::string> ports = Ports(JackPortIsInput);
        if (std::find(ports.begin(), ports.end(), name) == ports.end()) {
            lastError_ = "the device is no longer there";
            return false;
        }
        jack_port_t* port =
            jack_port_register(output_.client, kOutputPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (port == nullptr) {
            lastError_ = "the JACK server refused the output port";
            return false;
        }
        // Nothing from an earlier device may reach this one.
        jack_ringbuffer_reset(output_.ring);
        output_.port.store(port);
        const int result = jack_connect(output_.client, jack_port_name(port), name.c_str());
        if (result != 0 && result != EEXIST) {
            CloseOutput();
            lastError_ = "the JACK server refused the connection";
            return false;
        }
        return true;
    }

    void CloseOutput() override
    {
        if (output_.port.load() == nullptr) {
            return;
        }
        WaitDrained(output_, std::chrono::steady_clock::now() + kDrainLimit);
        ReportDropped(output_);
        // Once the callback lets go of the port, its buffer is no longer
        // cleared each cycle, and a receiver still connected would read the
        // last cycle's messages again until the port is gone.
        jack_port_disconnect(output_.client, output_.port.load());
        jack_port_t* port = output_.port.exchange(nullptr);
        // The callback never waits, so it is out of the port within a cycle.
        const auto until = std::chrono::steady_clock::now() + kDrainLimit;
        while (output_.busy.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        jack_port_unregister(output_.client, port);
    }

    bool SendOutput(std::span<const std::uint8_t> bytes) override
    {
        if (RefuseWhenLost()) {
            return false;
        }
        if (output_.port.load() == nullptr) {
            lastError_ = "the device is not open";
            return false;
        }
        return Write(output_, bytes);
    }

    bool HasVirtualPort() const override { return true; }

    bool SendVirtual(std::span<const std::uint8_t> bytes) override
    {
        if (RefuseWhenLost()) {
            return false;
        }
        return Write(virtual_, bytes);
    }

    std::string LastError() const override { return lastError_; }
    bool WouldBlock() const override { return wouldBlock_; }

private:
    bool OpenClient(Client& out, const char* name)
    {
        out.ring = jack_ringbuffer_create(kRingBytes);
        out.in.ring = jack_ringbuffer_create(kInputRingBytes);
        out.in.wake = &wake_;
        if (out.ring == nullptr || out.in.ring == nullptr) {
            lastError_ = "out of memory";
            return false;
        }
        jack_status_t status{};
        out.client = jack_client_open(name, JackNoStartServer, &status);
        if (out.client == nullptr) {
            lastError_ = (status & JackServerFailed) != 0 ? "no JACK server is running"
                                                          : "the JACK server did not accept a client";
            return false;
        }
        jack_on_shutdown(out.client, &JackBackend::OnShutdown, this);
        if (jack_set_process_callback(out.client, &Process, &out) != 0) {
            lastError_ = "the JACK server did not accept a process callback";
            return false;
        }
        return true;
    }

    bool Activate(Client& out)
    {
        if (jack_activate(out.client) != 0) {
            lastError_ = "the JACK server did not activate a client";
            return false;
        }
        return true;
    }

    // Whole messages only: the message goes in with its header, or nothing
    // of it does; the callback passes it on only once all of it is in.
    bool Write(Client& out, std::span<const std::uint8_t> bytes)
    {
        wouldBlock_ = false;
        ReportDropped(out);
        const Header head{static_cast<Length>(bytes.size()), jack_frame_time(out.client)};
        const std::size_t need = sizeof head + bytes.size();
        const std::size_t maxEvent = out.maxEvent.load(std::memory_order_relaxed);
        if (bytes.empty() || need >= kRingBytes || bytes.size() > std::numeric_limits<Length>::max() ||
            (maxEvent != 0 && bytes.size() > maxEvent)) {
            lastError_ = "the message is too long for a JACK MIDI port (" + std::to_string(bytes.size()) + " bytes)";
            return false;
        }
        if (jack_ringbuffer_write_space(out.ring) < need) {
            lastError_ = "the JACK output is not keeping up";
            wouldBlock_ = true;
            return false;
        }
        // The only writer, and the room is there: both writes go whole.
        jack_ringbuffer_write(out.ring, reinterpret_cast<const char*>(&head), sizeof head);
        jack_ringbuffer_write(out.ring, reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    }

    // Bounded: a server that does not run our callback keeps its messages.
    void WaitDrained(Client& out, std::chrono::steady_clock::time_point until)
    {
        if (out.client == nullptr || out.ring == nullptr || out.port.load() == nullptr) {
            return;
        }
        while (!lost_.load() && jack_ringbuffer_read_space(out.ring) > 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (jack_ringbuffer_read_space(out.ring) > 0) {
            qCDebug(lcMidi, "%zu bytes for %s not passed on by the JACK server", jack_ringbuffer_read_space(out.ring),
                    jack_get_client_name(out.client));
        }
    }

    void ReportDropped(Client& out)
    {
        const unsigned dropped = out.dropped.load(std::memory_order_relaxed);
        if (dropped != out.droppedReported) {
            qWarning("Velko: %u MIDI message(s) larger than a JACK MIDI buffer were dropped",
                     dropped - out.droppedReported);
            out.droppedReported = dropped;
        }
    }

    // A received event counts once all of it is readable.
    static bool TakeOne(Input& in, std::vector<std::uint8_t>* bytes)
    {
        Length length = 0;
        const std::size_t readable = jack_ringbuffer_read_space(in.ring);
        if (readable < sizeof length) {
            return false;
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        jack_ringbuffer_peek(in.ring, reinterpret_cast<char*>(&length), sizeof length);
        if (readable < sizeof length + length) {
            return false;
        }
        jack_ringbuffer_read_advance(in.ring, sizeof length);
        if (bytes == nullptr) {
            jack_ringbuffer_read_advance(in.ring, length);
            return true;
        }
        bytes->resize(length);
        jack_ringbuffer_read(in.ring, reinterpret_cast<char*>(bytes->data()), length);
        return true;
    }

    static void Take(Input& in, bool fromVirtual, std::vector<InputChunk>& out)
    {
        if (in.ring == nullptr) {
            return;
        }
        InputChunk chunk;
        chunk.fromVirtual = fromVirtual;
        while (TakeOne(in, &chunk.bytes)) {
            out.push_back(chunk);
        }
    }

    static void Discard(Input& in)
    {
        if (in.ring != nullptr) {
            while (TakeOne(in, nullptr)) {
            }
        }
    }

    // Full names of the JACK MIDI ports of that direction, ours included.
    std::vector<std::string> Ports(unsigned long flags) const
    {
        std::vector<std::string> names;
        const char** ports = jack_get_ports(output_.client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
        if (ports != nullptr) {
            for (const char** p = ports; *p != nullptr; ++p) {
                names.emplace_back(*p);
            }
            jack_free(ports);
        }
        return names;
    }

    bool IsOwn(const std::string& name) const
    {
        return IsOwnPort(name, {jack_get_client_name(virtual_.client), jack_get_client_name(output_.client),
                                input_.client != nullptr ? jack_get_client_name(input_.client) : ""});
    }

    bool RefuseWhenLost()
    {
        wouldBlock_ = false;
        if (!lost_.load()) {
            return false;
        }
        lastError_ = "the JACK server has stopped";
        return true;
    }

    // Runs on a libjack thread.
    static void OnShutdown(void* self) { static_cast<JackBackend*>(self)->lost_.store(true); }

    // Declared first, so that it outlives the clients whose callbacks signal it.
    WakeFd wake_;
    Client virtual_;
    Client output_;
    Client input_;
    std::atomic<bool> lost_{false};
    std::string lastError_;
    bool wouldBlock_ = false;
};

}  // namespace

std::unique_ptr<MidiBackend> StartJackBackend(std::string& error)
{
    jack_set_error_function(&JackMessage);
    jack_set_info_function(&JackMessage);
    auto backend = std::make_unique<JackBackend>();
    if (!backend->Start()) {
        error = backend->LastError();
        return nullptr;
    }
    return backend;
}

}  // namespace velko
