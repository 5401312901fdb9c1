#include "midi/jackbackend.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "midi/clientnames.h"
#include "midi/wakefd.h"

namespace velko {

namespace {

// Room for about a thousand parameter edits. What does not fit waits in the
// port's send queue, which is bounded itself.
constexpr std::size_t kRingBytes = 16 * 1024;
using Length = std::uint32_t;

// Ahead of each message in the ring: its length, the frame time at which it
// was written, and, when it has a due time, the frame that time falls on.
struct Header {
    Length length = 0;
    jack_nframes_t frame = 0;
    jack_nframes_t due = 0;
    std::uint32_t timed = 0;
};

// What one cycle passes on at most. A backlog (the server ran no cycles for
// a while) then goes out over several cycles instead of all at once, which
// receivers with small queues of their own would partly drop. Still many
// times what a MIDI cable carries, so sends never wait on it.
constexpr std::size_t kCycleBytes = 512;
constexpr int kCycleMessages = 16;

// How many periods ahead of its due time the backend takes a message.
constexpr std::int64_t kLookaheadPeriods = 3;

// How long a close or the end of the backend gives the server to pass on
// what was sent before it. Bounded, so that a stalled server cannot keep
// the program from closing a device or quitting.
constexpr auto kDrainLimit = std::chrono::seconds(1);
// A server that has run no cycle for this long is stalled (stopped): it
// answers no request either, so a close or the end of the backend waits
// for it only kStalledGrace more and leaves the rest behind. Longer than the
// late cycles of a server on a busy machine, which still answers.
constexpr jack_time_t kStalledAfterUs = 500000;
constexpr auto kStalledGrace = std::chrono::milliseconds(100);
// How long the notifications of connections just made may take to come in.
constexpr auto kNotifyLimit = std::chrono::milliseconds(500);

// libjack reports a server that went away, and every later call on its
// clients, on stderr from its own threads. The port layer says it once in
// its own words; the details stay in the debug log.
void JackMessage(const char* text) { qCDebug(lcMidi, "jack: %s", text); }

// Received events on their way from the process callback to the UI thread,
// each as its length and its bytes. The callback is the ring's only writer,
// the UI thread its only reader.
constexpr std::size_t kInputRingBytes = 256 * 1024;

struct Input {
    jack_port_t* port = nullptr;
    // While false the callback leaves the ring alone.
    std::atomic<bool> open{false};
    jack_ringbuffer_t* ring = nullptr;
    // Events that found the ring full and were lost.
    std::atomic<std::size_t> overruns{0};
};

// An output port and the messages waiting for it. The process callback is
// the ring's only reader; the thread that sends is its only writer.
struct Output {
    jack_port_t* port = nullptr;
    // While false the callback only clears the port's buffer, so the
    // sending side may reset the ring.
    std::atomic<bool> open{false};
    jack_ringbuffer_t* ring = nullptr;
    // The largest event an empty port buffer takes, as the callback last
    // saw it (0 before the first cycle).
    std::atomic<std::size_t> maxEvent{0};
    // Messages the callback had to throw away because no port buffer could
    // ever hold them.
    std::atomic<unsigned> dropped{0};
    unsigned droppedReported = 0;
    // Connections of the port, as the server's notifications count them.
    std::atomic<int> links{0};
};

// Runs the requests that need the server's answer (connections, the end of
// the client) one after another on a thread of its own. A stopped server
// never answers, and the thread that asked would wait with it; this way the
// window only waits as long as it chooses to.
class Requests {
public:
    Requests() : thread_([this] { Run(); }) {}
    ~Requests()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Requests(const Requests&) = delete;
    Requests& operator=(const Requests&) = delete;

    struct Done {
        std::atomic<bool> done{false};
        int result = 0;
        std::mutex mutex;
        std::condition_variable finished;

        void Wait()
        {
            std::unique_lock lock(mutex);
            finished.wait(lock, [this] { return done.load(); });
        }
    };

    std::shared_ptr<Done> Post(std::function<int()> request)
    {
        auto done = std::make_shared<Done>();
        {
            std::lock_guard lock(mutex_);
            queue_.emplace_back([request = std::move(request), done] {
                const int result = request();
                std::lock_guard doneLock(done->mutex);
                done->result = result;
                done->done.store(true);
                done->finished.notify_all();
            });
        }
        wake_.notify_all();
        return done;
    }

    std::thread& Thread() { return thread_; }

private:
    void Run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) {
                return;
            }
            auto request = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            request();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stop_ = false;
    std::thread thread_;
};

// Everything the process callback and the request thread touch: at the end
// of a backend whose server does not answer, it is left behind with them.
struct Shared {
    WakeFd wake;
    jack_client_t* client = nullptr;
    Output virtualOut;
    Output deviceOut;
    Input virtualIn;
    Input deviceIn;
    // Set while the callback runs: a closed input is emptied only once the
    // cycle that may still have been writing to it is over.
    std::atomic<bool> busy{false};
    // JACK time at the start of the last cycle the callback ran.
    std::atomic<jack_time_t> lastCycle{0};
    std::atomic<bool> lost{false};
    Requests requests;

    ~Shared()
    {
        for (jack_ringbuffer_t* ring : {virtualOut.ring, deviceOut.ring, virtualIn.ring, deviceIn.ring}) {
            if (ring != nullptr) {
                jack_ringbuffer_free(ring);
            }
        }
    }
};

// Waits until `done` or `until`. On the window's thread, unless `paint` is
// false, the window keeps painting and its timers run; input waits, so no
// handler can send, open or close meanwhile.
bool WaitFor(const std::atomic<bool>& done, std::chrono::steady_clock::time_point until, bool paint = true)
{
    auto* app = QCoreApplication::instance();
    const bool window = paint && app != nullptr && QThread::currentThread() == app->thread();
    while (!done.load() && std::chrono::steady_clock::now() < until) {
        if (window) {
            QEventLoop loop;
            QTimer::singleShot(std::chrono::milliseconds(2), Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return done.load();
}

// Real-time thread. Whole events only: an event that does not fit is lost
// and counted, never cut.
bool ProcessInput(Input& in, jack_nframes_t frames)
{
    if (in.port == nullptr || !in.open.load()) {
        return false;
    }
    void* buffer = jack_port_get_buffer(in.port, frames);
    if (buffer == nullptr) {
        return false;
    }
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
    return wrote;
}

// Real-time thread.
void ProcessOutput(Output& out, jack_nframes_t frames, jack_nframes_t start)
{
    void* buffer = jack_port_get_buffer(out.port, frames);
    if (buffer == nullptr) {
        return;
    }
    // Cleared every cycle, open or not: a receiver never reads a cycle's
    // messages twice.
    jack_midi_clear_buffer(buffer);
    if (!out.open.load()) {
        return;
    }
    const std::size_t capacity = jack_midi_max_event_size(buffer);
    out.maxEvent.store(capacity, std::memory_order_relaxed);
    std::size_t bytes = 0;
    jack_nframes_t last = 0;
    for (int messages = 0; messages < kCycleMessages; ++messages) {
        // The writer puts the header and then the bytes: a message counts
        // once all of it is there, until then it waits.
        Header header;
        const std::size_t readable = jack_ringbuffer_read_space(out.ring);
        if (readable < sizeof header) {
            break;
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        jack_ringbuffer_peek(out.ring, reinterpret_cast<char*>(&header), sizeof header);
        const Length length = header.length;
        if (readable < sizeof header + length) {
            break;
        }
        if (length > capacity) {
            jack_ringbuffer_read_advance(out.ring, sizeof header + length);
            out.dropped.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        // The first message always goes, however long: it fits an empty buffer.
        if (messages > 0 && bytes + length > kCycleBytes) {
            break;
        }
        std::int64_t offset = 0;
        if (header.timed != 0) {
            // At the frame its due time falls on; one due in a later cycle
            // waits, and holds back those behind it. Late: at once.
            offset = static_cast<std::int32_t>(header.due - start);
        } else {
            // One period after it was written, so that messages keep the
            // spacing the port sent them with instead of bunching at the
            // start of a cycle. Written during this cycle: the next one.
            // Older (the server ran no cycles for a while): at once.
            offset = static_cast<std::int32_t>(header.frame + frames - start);
        }
        if (offset >= static_cast<std::int64_t>(frames)) {
            break;
        }
        const jack_nframes_t at = std::max(last, static_cast<jack_nframes_t>(std::max<std::int64_t>(offset, 0)));
        jack_midi_data_t* event = jack_midi_event_reserve(buffer, at, length);
        if (event == nullptr) {
            break;  // this cycle's buffer is full; the rest goes next cycle
        }
        last = at;
        jack_ringbuffer_read_advance(out.ring, sizeof header);
        jack_ringbuffer_read(out.ring, reinterpret_cast<char*>(event), length);
        bytes += length;
    }
}

// Real-time thread: no allocation, no locks, no waiting.
int Process(jack_nframes_t frames, void* arg)
{
    auto* s = static_cast<Shared*>(arg);
    s->busy.store(true);
    s->lastCycle.store(jack_get_time(), std::memory_order_relaxed);
    const bool heard = ProcessInput(s->virtualIn, frames) | ProcessInput(s->deviceIn, frames);
    if (heard) {
        s->wake.Signal();
    }
    const jack_nframes_t start = jack_last_frame_time(s->client);
    ProcessOutput(s->virtualOut, frames, start);
    ProcessOutput(s->deviceOut, frames, start);
    s->busy.store(false);
    return 0;
}

// Runs on a libjack thread.
void OnShutdown(void* arg) { static_cast<Shared*>(arg)->lost.store(true); }

// Runs on libjack's notification thread, for every connection the server
// makes or breaks. Counted from the notifications rather than read from the
// graph, which a client sees changed only a cycle or so later; looking the
// ports up asks the server nothing.
void OnConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* arg)
{
    auto* s = static_cast<Shared*>(arg);
    const jack_port_t* ends[] = {jack_port_by_id(s->client, a), jack_port_by_id(s->client, b)};
    for (Output* out : {&s->virtualOut, &s->deviceOut}) {
        for (const jack_port_t* end : ends) {
            if (end == nullptr || end != out->port) {
                continue;
            }
            if (connect != 0) {
                out->links.fetch_add(1);
            } else if (out->links.fetch_sub(1) <= 0) {
                out->links.store(0);
            }
        }
    }
}

// One client, "Velko", for the whole run. Its four ports are registered
// once: "Velko" and "Velko In", which other programs connect to, and
// "Velko output" and "Velko input", which Velko connects to the chosen
// devices. Opening and closing a device only connects and disconnects, so
// a close never waits for a port to go.
class JackBackend final : public MidiBackend {
public:
    JackBackend() : s_(std::make_shared<Shared>()) {}

    bool Start()
    {
        for (jack_ringbuffer_t** ring : {&s_->virtualOut.ring, &s_->deviceOut.ring}) {
            *ring = jack_ringbuffer_create(kRingBytes);
        }
        for (jack_ringbuffer_t** ring : {&s_->virtualIn.ring, &s_->deviceIn.ring}) {
            *ring = jack_ringbuffer_create(kInputRingBytes);
        }
        if (s_->virtualOut.ring == nullptr || s_->deviceOut.ring == nullptr || s_->virtualIn.ring == nullptr ||
            s_->deviceIn.ring == nullptr) {
            lastError_ = "out of memory";
            return false;
        }
        jack_status_t status{};
        s_->client = jack_client_open(kVirtualPortName, JackNoStartServer, &status);
        if (s_->client == nullptr) {
            lastError_ = (status & JackServerFailed) != 0 ? "no JACK server is running"
                                                          : "the JACK server did not accept a client";
            return false;
        }
        jack_on_shutdown(s_->client, &OnShutdown, s_.get());
        if (jack_set_port_connect_callback(s_->client, &OnConnect, s_.get()) != 0) {
            qCDebug(lcMidi, "the JACK server did not accept a connection callback");
        }
        if (jack_set_process_callback(s_->client, &Process, s_.get()) != 0) {
            lastError_ = "the JACK server did not accept a process callback";
            return false;
        }
        s_->virtualOut.port =
            jack_port_register(s_->client, kVirtualPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        s_->deviceOut.port =
            jack_port_register(s_->client, kOutputPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (s_->virtualOut.port == nullptr || s_->deviceOut.port == nullptr) {
            lastError_ = "the JACK server refused the output ports";
            return false;
        }
        // Input is an addition: without it the output works as before.
        s_->virtualIn.port =
            jack_port_register(s_->client, kVirtualInputName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        s_->deviceIn.port = jack_port_register(s_->client, kInputPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (s_->virtualIn.port == nullptr || s_->deviceIn.port == nullptr) {
            qCDebug(lcMidi, "the JACK server refused the input ports");
        }
        s_->virtualOut.open.store(true);
        s_->virtualIn.open.store(s_->virtualIn.port != nullptr);
        if (jack_activate(s_->client) != 0) {
            lastError_ = "the JACK server did not activate a client";
            return false;
        }
        active_ = true;
        s_->lastCycle.store(jack_get_time());
        return true;
    }

    ~JackBackend() override
    {
        if (s_->client == nullptr) {
            return;
        }
        // The end of the program waits for a stalled server only briefly:
        // the client is then left to the kernel, which ends it with us.
        const auto until = std::chrono::steady_clock::now() + kDrainLimit;
        WaitDrained(s_->virtualOut, until, false);
        WaitDrained(s_->deviceOut, until, false);
        std::shared_ptr<Shared> s = s_;
        const bool active = active_;
        // Deactivating stops the process thread, so the rings are freed only
        // after nothing reads them any more.
        auto done = s->requests.Post([client = s->client, active] {
            if (active) {
                jack_deactivate(client);
            }
            return jack_client_close(client);
        });
        if (WaitFor(done->done, RequestLimit(until), false)) {
            return;
        }
        qCDebug(lcMidi, "the JACK server does not answer; its client is left behind");
        // The request thread keeps what it and the callback use; it ends
        // with the process.
        s->requests.Thread().detach();
        // Never destroyed: its end would wait for the thread it no longer has.
        static auto* leftBehind = new std::vector<std::shared_ptr<Shared>>;
        leftBehind->push_back(std::move(s_));
    }

    JackBackend(const JackBackend&) = delete;
    JackBackend& operator=(const JackBackend&) = delete;

    std::string ApiName() const override { return "jack"; }
    bool Lost() const override { return s_->lost.load(); }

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
        if (s_->deviceIn.port == nullptr) {
            lastError_ = "the JACK server gave no port for the input";
            return false;
        }
        const std::vector<std::string> ports = Ports(JackPortIsOutput);
        if (std::find(ports.begin(), ports.end(), name) == ports.end()) {
            lastError_ = "the device is no longer there";
            return false;
        }
        Discard(s_->deviceIn);
        s_->deviceIn.open.store(true);
        const std::string own = jack_port_name(s_->deviceIn.port);
        if (!Connect(name, own)) {
            CloseInput();
            lastError_ = "the JACK server refused the connection";
            return false;
        }
        inputFrom_ = name;
        return true;
    }

    void CloseInput() override
    {
        if (!s_->deviceIn.open.exchange(false)) {
            return;
        }
        if (!inputFrom_.empty() && !s_->lost.load()) {
            Disconnect(inputFrom_, jack_port_name(s_->deviceIn.port), Bound(kDrainLimit));
        }
        inputFrom_.clear();
        // The callback never waits, so it is out of a cycle at once.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (s_->busy.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        // What the device sent before the close is not for a later open.
        Discard(s_->deviceIn);
    }

    bool HasVirtualInput() const override { return s_->virtualIn.port != nullptr; }
    int InputReadyFd() const override { return s_->wake.Fd(); }

    void TakeInput(std::vector<InputChunk>& out) override
    {
        s_->wake.Clear();
        Take(s_->virtualIn, true, out);
        if (s_->deviceIn.open.load()) {
            Take(s_->deviceIn, false, out);
        }
    }

    std::size_t InputOverruns() const override
    {
        return s_->virtualIn.overruns.load(std::memory_order_relaxed) +
               s_->deviceIn.overruns.load(std::memory_order_relaxed);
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
        // Nothing from an earlier device may reach this one.
        jack_ringbuffer_reset(s_->deviceOut.ring);
        s_->deviceOut.open.store(true);
        if (!Connect(jack_port_name(s_->deviceOut.port), name)) {
            CloseOutput();
            lastError_ = "the JACK server refused the connection";
            return false;
        }
        outputTo_ = name;
        AwaitLinks(s_->deviceOut, 1);
        return true;
    }

    void CloseOutput() override { CloseOutputBy(std::chrono::steady_clock::now() + 2 * kDrainLimit); }

    void CloseOutputBy(std::chrono::steady_clock::time_point until) override
    {
        if (!s_->deviceOut.open.load()) {
            return;
        }
        WaitDrained(s_->deviceOut, until);
        ReportDropped(s_->deviceOut);
        // From here the callback only clears the port's buffer: what is
        // left in the ring is not for a later device.
        s_->deviceOut.open.store(false);
        if (!outputTo_.empty() && !s_->lost.load()) {
            Disconnect(jack_port_name(s_->deviceOut.port), outputTo_, RequestLimit(until));
        }
        outputTo_.clear();
    }

    bool SendOutput(std::span<const std::uint8_t> bytes) override
    {
        return SendOutputAt(bytes, std::chrono::steady_clock::time_point{});
    }

    // A few periods: a message handed over that early is placed at its
    // frame in the cycle it falls in, even when the window's timer wakes a
    // few milliseconds late.
    std::chrono::microseconds Lookahead() const override
    {
        const jack_nframes_t rate = jack_get_sample_rate(s_->client);
        if (rate == 0 || s_->lost.load()) {
            return std::chrono::microseconds{0};
        }
        return std::chrono::microseconds{kLookaheadPeriods * std::int64_t{jack_get_buffer_size(s_->client)} * 1000000 /
                                         rate};
    }

    bool SendOutputAt(std::span<const std::uint8_t> bytes, std::chrono::steady_clock::time_point due) override
    {
        if (RefuseWhenLost()) {
            return false;
        }
        if (!s_->deviceOut.open.load()) {
            lastError_ = "the device is not open";
            return false;
        }
        return Write(s_->deviceOut, bytes, due);
    }

    bool HasVirtualPort() const override { return true; }

    bool SendVirtual(std::span<const std::uint8_t> bytes) override
    {
        return SendVirtualAt(bytes, std::chrono::steady_clock::time_point{});
    }

    bool SendVirtualAt(std::span<const std::uint8_t> bytes, std::chrono::steady_clock::time_point due) override
    {
        if (RefuseWhenLost()) {
            return false;
        }
        return Write(s_->virtualOut, bytes, due);
    }

    std::string LastError() const override { return lastError_; }
    bool WouldBlock() const override { return wouldBlock_; }

    std::optional<PortWiring> Connections() override
    {
        if (RefuseWhenLost()) {
            return std::nullopt;
        }
        auto wiring = std::make_shared<PortWiring>();
        auto done =
            s_->requests.Post([client = s_->client, out = s_->virtualOut.port, in = s_->virtualIn.port, wiring] {
                for (auto [port, names] : {std::pair{out, &wiring->output}, std::pair{in, &wiring->input}}) {
                    if (port == nullptr) {
                        continue;
                    }
                    const char** ports = jack_port_get_all_connections(client, port);
                    if (ports != nullptr) {
                        for (const char** p = ports; *p != nullptr; ++p) {
                            names->emplace_back(*p);
                        }
                        jack_free(ports);
                    }
                }
                return 0;
            });
        // Asked at the exit too: a stalled server holds it up only briefly.
        if (!WaitFor(done->done, Bound(kDrainLimit), false)) {
            qCDebug(lcMidi, "the JACK server did not show the connections in time");
            return std::nullopt;
        }
        return *wiring;
    }

    PortWiring Reconnect(const PortWiring& wanted) override
    {
        if (RefuseWhenLost() || wanted.Empty()) {
            return {};
        }
        auto made = std::make_shared<PortWiring>();
        auto done =
            s_->requests.Post([client = s_->client, out = s_->virtualOut.port, in = s_->virtualIn.port, wanted, made] {
                // Only to a MIDI port of the right direction that is there now:
                // a missing one is no error, its program may start later.
                auto there = [client](const std::string& name, unsigned long flag) {
                    const jack_port_t* port = jack_port_by_name(client, name.c_str());
                    return port != nullptr && (jack_port_flags(port) & flag) != 0 &&
                           std::string_view(jack_port_type(port)) == JACK_DEFAULT_MIDI_TYPE;
                };
                auto connect = [client](const char* from, const char* to) {
                    const int result = jack_connect(client, from, to);
                    return result == 0 || result == EEXIST;
                };
                for (const std::string& name : wanted.output) {
                    if (there(name, JackPortIsInput) && connect(jack_port_name(out), name.c_str())) {
                        made->output.push_back(name);
                    }
                }
                if (in != nullptr) {
                    for (const std::string& name : wanted.input) {
                        if (there(name, JackPortIsOutput) && connect(name.c_str(), jack_port_name(in))) {
                            made->input.push_back(name);
                        }
                    }
                }
                return 0;
            });
        if (!WaitFor(done->done, Bound(kDrainLimit), false)) {
            qCDebug(lcMidi, "the JACK server did not make the connections in time");
            return {};
        }
        AwaitLinks(s_->virtualOut, static_cast<int>(made->output.size()));
        return *made;
    }

    std::optional<bool> Connected(bool virtualPort) const override
    {
        if (s_->lost.load()) {
            return std::nullopt;
        }
        return (virtualPort ? s_->virtualOut : s_->deviceOut).links.load() > 0;
    }

private:
    bool Stalled() const
    {
        const jack_time_t last = s_->lastCycle.load(std::memory_order_relaxed);
        return jack_get_time() - last > kStalledAfterUs;
    }

    // How long to wait for the server's answer: until `until`, or only a
    // moment when it runs no cycles and so answers nothing.
    std::chrono::steady_clock::time_point RequestLimit(std::chrono::steady_clock::time_point until) const
    {
        if (Stalled()) {
            return std::min(until, std::chrono::steady_clock::now() + kStalledGrace);
        }
        return until;
    }

    std::chrono::steady_clock::time_point Bound(std::chrono::steady_clock::duration limit) const
    {
        return RequestLimit(std::chrono::steady_clock::now() + limit);
    }

    // A request whose answer the caller needs: waits as long as it takes,
    // as the server's own call would.
    template <typename F>
    int Ask(F&& request)
    {
        auto done = s_->requests.Post(std::forward<F>(request));
        done->Wait();
        return done->result;
    }

    bool Connect(const std::string& from, const std::string& to)
    {
        const int result =
            Ask([client = s_->client, from, to] { return jack_connect(client, from.c_str(), to.c_str()); });
        return result == 0 || result == EEXIST;
    }

    // Bounded: a stalled server gets the request and carries it out when it
    // runs again; the window does not wait for that.
    void Disconnect(const std::string& from, const std::string& to, std::chrono::steady_clock::time_point until)
    {
        auto done = s_->requests.Post(
            [client = s_->client, from, to] { return jack_disconnect(client, from.c_str(), to.c_str()); });
        if (!WaitFor(done->done, until)) {
            qCDebug(lcMidi, "the JACK server has not yet answered the disconnection of %s from %s", from.c_str(),
                    to.c_str());
        }
    }

    // The notifications of connections just made may come after the
    // server's answer: until they are in, the port would seem connected to
    // nothing. They usually come first, so this seldom waits.
    void AwaitLinks(const Output& out, int atLeast) const
    {
        const auto until = Bound(kNotifyLimit);
        while (out.links.load() < atLeast && !s_->lost.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Whole messages only: the message goes in with its header, or nothing
    // of it does; the callback passes it on only once all of it is in.
    bool Write(Output& out, std::span<const std::uint8_t> bytes, std::chrono::steady_clock::time_point due)
    {
        wouldBlock_ = false;
        ReportDropped(out);
        Header head{static_cast<Length>(bytes.size()), jack_frame_time(s_->client), 0, 0};
        if (due != std::chrono::steady_clock::time_point{}) {
            // JACK's clock need not be the steady clock (it may run on the
            // raw monotonic one): both are read together, and the due time
            // moved by their difference.
            const jack_time_t jackNow = jack_get_time();
            // A due time already past keeps its frame too: the period of
            // latency below leaves room for a window that handed it over a
            // little late, and what the next cycle cannot reach goes at
            // once. Bounded, so that the frame stays behind the cycles.
            const auto ahead = std::max<std::int64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(due - std::chrono::steady_clock::now()).count(),
                -1000000);
            // One period on top, as for the untimed messages: a message due
            // now can only go in the next cycle, and with every message a
            // period later the first of a burst is not late against the
            // ones after it.
            head.due = jack_time_to_frames(s_->client, jackNow + static_cast<jack_time_t>(ahead)) +
                       jack_get_buffer_size(s_->client);
            head.timed = 1;
        }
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
    void WaitDrained(Output& out, std::chrono::steady_clock::time_point until, bool paint = true)
    {
        if (!out.open.load() || jack_ringbuffer_read_space(out.ring) == 0) {
            return;
        }
        if (!s_->lost.load() && !Stalled()) {
            std::atomic<bool> never{false};
            const auto step = std::chrono::milliseconds(1);
            while (!s_->lost.load() && jack_ringbuffer_read_space(out.ring) > 0 &&
                   std::chrono::steady_clock::now() < until && !Stalled()) {
                WaitFor(never, std::min(until, std::chrono::steady_clock::now() + step), paint);
            }
        }
        if (jack_ringbuffer_read_space(out.ring) > 0) {
            qCDebug(lcMidi, "%zu bytes for %s not passed on by the JACK server", jack_ringbuffer_read_space(out.ring),
                    jack_port_name(out.port));
        }
    }

    void ReportDropped(Output& out)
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
        InputChunk chunk;
        chunk.fromVirtual = fromVirtual;
        while (TakeOne(in, &chunk.bytes)) {
            out.push_back(chunk);
        }
    }

    static void Discard(Input& in)
    {
        while (TakeOne(in, nullptr)) {
        }
    }

    // Full names of the JACK MIDI ports of that direction, ours included.
    std::vector<std::string> Ports(unsigned long flags)
    {
        auto names = std::make_shared<std::vector<std::string>>();
        Ask([client = s_->client, flags, names] {
            const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
            if (ports != nullptr) {
                for (const char** p = ports; *p != nullptr; ++p) {
                    names->emplace_back(*p);
                }
                jack_free(ports);
            }
            return 0;
        });
        return *names;
    }

    bool IsOwn(const std::string& name) const { return IsOwnPort(name, {jack_get_client_name(s_->client)}); }

    bool RefuseWhenLost()
    {
        wouldBlock_ = false;
        if (!s_->lost.load()) {
            return false;
        }
        lastError_ = "the JACK server has stopped";
        return true;
    }

    std::shared_ptr<Shared> s_;
    bool active_ = false;
    std::string outputTo_;
    std::string inputFrom_;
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
