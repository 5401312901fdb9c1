// Messages handed to the JACK backend ahead of their due time leave at the
// frame that time falls on, one period later (the backend's latency, the
// same for all): a receiving client in this process notes the absolute
// frame of each event.

#include "midi/outport.h"

#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/printedname.h"
#include "support/privatejackd.h"

namespace velko {
namespace {

using Clock = std::chrono::steady_clock;

struct Event {
    jack_nframes_t frame = 0;
    int number = -1;
};

// A JACK client with one MIDI input; the process callback keeps each
// event's absolute frame and the number in its third byte.
class Receiver {
public:
    Receiver()
    {
        // A server that has only just answered may still refuse a client
        // for a moment on a busy machine.
        for (int tries = 0; tries < 10 && client_ == nullptr; ++tries) {
            if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            client_ = jack_client_open("due-rx", JackNoStartServer, &status_);
        }
        if (client_ == nullptr) {
            return;
        }
        port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &Receiver::Process, this);
        ok_ = port_ != nullptr && jack_activate(client_) == 0;
    }
    ~Receiver()
    {
        if (client_ != nullptr) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    bool Ok() const { return ok_; }
    int Status() const { return static_cast<int>(status_); }
    jack_client_t* Client() const { return client_; }
    std::vector<Event> Events() const
    {
        return {events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count_.load())};
    }

private:
    static int Process(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<Receiver*>(arg);
        void* buffer = jack_port_get_buffer(self->port_, frames);
        const jack_nframes_t start = jack_last_frame_time(self->client_);
        const std::uint32_t n = jack_midi_get_event_count(buffer);
        for (std::uint32_t i = 0; i < n; ++i) {
            jack_midi_event_t event;
            const std::size_t at = self->count_.load();
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size < 3 || at >= self->events_.size()) {
                continue;
            }
            self->events_[at] = {start + event.time, event.buffer[2]};
            self->count_.store(at + 1);
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_status_t status_{};
    jack_port_t* port_ = nullptr;
    bool ok_ = false;
    std::array<Event, 256> events_{};
    std::atomic<std::size_t> count_{0};
};

struct DueCase {
    const char* name;
    bool virtualPort;
};

void PrintTo(const DueCase& c, std::ostream* os) { *os << c.name; }

class JackDue : public ::testing::TestWithParam<DueCase> {};

TEST_P(JackDue, ABurstArrivesAtItsDueFramesWithinOneFrame)
{
    test::PrivateJackd jackd;
    ASSERT_TRUE(jackd.Ready()) << jackd.Log();
    ::setenv("VELKO_MIDI_API", "jack", 1);
    std::unique_ptr<MidiBackend> backend = MakeSystemBackend();
    ::unsetenv("VELKO_MIDI_API");
    ASSERT_EQ(backend->ApiName(), "jack");
    Receiver rx;
    ASSERT_TRUE(rx.Ok()) << "jack_client_open status " << std::hex << rx.Status() << "\n" << jackd.Log();
    if (GetParam().virtualPort) {
        ASSERT_EQ(jack_connect(rx.Client(), "Velko:Velko", "due-rx:in"), 0);
    } else {
        ASSERT_TRUE(backend->OpenOutput("due-rx:in")) << backend->LastError();
    }
    const auto lookahead = backend->Lookahead();
    ASSERT_GT(lookahead.count(), 0);

    // Due times that fall anywhere in a period, some closer together than
    // a period, one far apart.
    constexpr int kMessages = 24;
    std::vector<Clock::time_point> due;
    const auto first = Clock::now() + std::chrono::milliseconds(50);
    for (int i = 0; i < kMessages; ++i) {
        due.push_back(first + std::chrono::microseconds(i * 1370 + (i == kMessages - 1 ? 40000 : 0)));
    }
    std::vector<jack_nframes_t> want, wantEarliest;
    // A busy machine can wake this thread after a message's cycle has begun:
    // such a message cannot be placed at its frame, only not before it.
    std::vector<bool> inTime;
    const auto period = std::chrono::microseconds(
        static_cast<long long>(jack_get_buffer_size(rx.Client())) * 1000000 / jack_get_sample_rate(rx.Client()));
    for (int i = 0; i < kMessages; ++i) {
        std::this_thread::sleep_until(due[i] - lookahead);
        const std::vector<std::uint8_t> m = {0xF0, 0x7D, static_cast<std::uint8_t>(i), 0xF7};
        // The backend's output latency is one period, for every message alike.
        const auto dueFrame = [&] {
            const auto ahead = std::chrono::duration_cast<std::chrono::microseconds>(due[i] - Clock::now()).count();
            return jack_time_to_frames(rx.Client(), jack_get_time() + static_cast<jack_time_t>(ahead)) +
                   jack_get_buffer_size(rx.Client());
        };
        // JACK's estimate of the frame time can move on between the backend's
        // reading and this one; either reading is the due frame.
        const jack_nframes_t before = dueFrame();
        const bool sent = GetParam().virtualPort ? backend->SendVirtualAt(m, due[i]) : backend->SendOutputAt(m, due[i]);
        ASSERT_TRUE(sent) << backend->LastError();
        const auto ahead = std::chrono::duration_cast<std::chrono::microseconds>(due[i] - Clock::now()).count();
        inTime.push_back(ahead >= period.count());
        const jack_nframes_t after = dueFrame();
        const bool beforeIsEarlier = static_cast<std::int32_t>(before - after) < 0;
        wantEarliest.push_back(beforeIsEarlier ? before : after);
        want.push_back(beforeIsEarlier ? after : before);
    }
    std::this_thread::sleep_until(due.back() + std::chrono::milliseconds(100));
    const std::vector<Event> got = rx.Events();
    const std::string log = jackd.Log();
    const bool lostCycles = test::ServerLosses::FromLog(log).Any();
    if (!lostCycles) {
        ASSERT_EQ(got.size(), want.size()) << log;
    }
    ASSERT_NE(std::count(inTime.begin(), inTime.end(), true), 0) << "no message was handed over a period ahead";
    for (const Event& e : got) {
        ASSERT_GE(e.number, 0);
        ASSERT_LT(e.number, kMessages);
        const auto n = static_cast<std::size_t>(e.number);
        const auto off = static_cast<std::int32_t>(e.frame - want[n]);
        EXPECT_GE(static_cast<std::int32_t>(e.frame - wantEarliest[n]), -1)
            << "message " << e.number << " at frame " << e.frame << ", before its due frame " << wantEarliest[n];
        if (inTime[n] && !lostCycles) {
            EXPECT_LE(off, 1) << "message " << e.number << " at frame " << e.frame << ", due at frame " << want[n];
        }
    }
    backend->CloseOutput();
}

// A message handed over a little after its due time (a window that woke
// late, the first of a burst) still has the period of latency in hand: it
// leaves at its own frame when the next cycle still reaches it, else at the
// start of that cycle, never a whole handover delay late.
TEST_P(JackDue, AMessageHandedOverLateStillLeavesAtItsDueFrame)
{
    test::PrivateJackd jackd;
    ASSERT_TRUE(jackd.Ready()) << jackd.Log();
    ::setenv("VELKO_MIDI_API", "jack", 1);
    std::unique_ptr<MidiBackend> backend = MakeSystemBackend();
    ::unsetenv("VELKO_MIDI_API");
    ASSERT_EQ(backend->ApiName(), "jack");
    Receiver rx;
    ASSERT_TRUE(rx.Ok());
    if (GetParam().virtualPort) {
        ASSERT_EQ(jack_connect(rx.Client(), "Velko:Velko", "due-rx:in"), 0);
    } else {
        ASSERT_TRUE(backend->OpenOutput("due-rx:in")) << backend->LastError();
    }
    const jack_nframes_t period = jack_get_buffer_size(rx.Client());

    // How late each is handed over, all within a period (5.3 ms).
    constexpr std::array<int, 6> kLateUs = {200, 700, 1500, 2600, 3800, 4900};
    constexpr int kMessages = 24;
    std::vector<jack_nframes_t> want;
    std::vector<jack_nframes_t> latest;
    auto due = Clock::now() + std::chrono::milliseconds(50);
    for (int i = 0; i < kMessages; ++i) {
        due += std::chrono::microseconds(7100);
        const auto late = std::chrono::microseconds(kLateUs[static_cast<std::size_t>(i) % kLateUs.size()]);
        std::this_thread::sleep_until(due + late);
        const std::vector<std::uint8_t> m = {0xF0, 0x7D, static_cast<std::uint8_t>(i), 0xF7};
        const bool sent = GetParam().virtualPort ? backend->SendVirtualAt(m, due) : backend->SendOutputAt(m, due);
        ASSERT_TRUE(sent) << backend->LastError();
        const jack_nframes_t cycle = jack_last_frame_time(rx.Client());
        const auto ahead = std::chrono::duration_cast<std::chrono::microseconds>(due - Clock::now()).count();
        want.push_back(jack_time_to_frames(rx.Client(), jack_get_time() + static_cast<jack_time_t>(ahead)) + period);
        // The next cycle begins at cycle + period, or, when one began just
        // after the send, a period later.
        latest.push_back(std::max<jack_nframes_t>(want.back(), cycle + 2 * period));
    }
    std::this_thread::sleep_until(due + std::chrono::milliseconds(100));
    const std::vector<Event> got = rx.Events();
    const std::string log = jackd.Log();
    if (log.find("was not finished") == std::string::npos) {
        ASSERT_EQ(got.size(), want.size()) << log;
    }
    int onItsFrame = 0;
    for (const Event& e : got) {
        ASSERT_GE(e.number, 0);
        ASSERT_LT(e.number, kMessages);
        const auto n = static_cast<std::size_t>(e.number);
        const auto off = static_cast<std::int32_t>(e.frame - want[n]);
        EXPECT_GE(off, -1) << "message " << e.number << " at frame " << e.frame << ", due at frame " << want[n];
        EXPECT_LE(static_cast<std::int32_t>(e.frame - latest[n]), 1)
            << "message " << e.number << " at frame " << e.frame << ", due at frame " << want[n]
            << ", the next cycle no later than frame " << latest[n] - period;
        onItsFrame += std::abs(off) <= 1 ? 1 : 0;
    }
    // Handed over early in a cycle the message can only go at the next one;
    // later in it, at its own frame. Both happen many times in 24.
    EXPECT_GE(onItsFrame, kMessages / 4) << "of " << got.size();
    backend->CloseOutput();
}

INSTANTIATE_TEST_SUITE_P(Ports, JackDue,
                         ::testing::Values(DueCase{"VirtualPort", true}, DueCase{"NumberedDevice", false}),
                         test::kPrintedName);

}  // namespace
}  // namespace velko
