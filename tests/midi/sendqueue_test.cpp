// The paced send queue inside MidiOutPort, with a clock the tests move by
// hand, and once on the real event loop.

#include "midi/outport.h"

#include <gtest/gtest.h>

#include "messages/request.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/fakebackend.h"
#include "support/manualclock.h"
#include "support/qtestmain.h"
#include "simsynth/simsynthcore.h"

namespace velko {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::Hex;
using TimePoint = PortClock::time_point;

using test::Clock;
using test::ManualClock;

// One accepted send. `at` is the clock reading at the handover and `due` is the time the port
// passed along, so tests can compare when a message really left with when the schedule wanted it
// to.
struct Sent {
    TimePoint at;
    Bytes bytes;
    std::optional<TimePoint> due;  // when handed over with its due time
};

// Records what leaves and when; refuses with "would block" on request.
struct Wire {
    // The same object the fixture moves and the port's clock wraps, so the stamps in `sent` and
    // the port's own idea of now cannot drift apart.
    std::shared_ptr<Clock> clock;
    std::vector<Sent> sent;
    // Counts down by one per refused attempt, so the backend starts accepting again by itself
    // after exactly that many refusals.
    int busyFor = 0;  // this many sends are refused as "try later"
    // Counts refused and accepted attempts alike, while `sent` holds the accepted ones.
    int attempts = 0;
    std::chrono::microseconds lookahead{0};

    std::vector<Bytes> Messages() const
    {
        std::vector<Bytes> out;
        for (const Sent& s : sent) out.push_back(s.bytes);
        return out;
    }
};

// The output and virtual paths both end in `Send`, so a test sees the same record whichever kind
// of device it opened. The records live in the shared `Wire` because the port takes ownership of
// the backend and the test keeps no pointer to it.
class WireBackend final : public MidiBackend {
public:
    explicit WireBackend(std::shared_ptr<Wire> w) : w_(std::move(w)) {}
    std::string ApiName() const override { return "wire"; }
    std::vector<std::string> OutputNames() override { return {"synth"}; }
    bool OpenOutput(const std::string&) override { return true; }
    void CloseOutput() override {}
    bool SendOutput(std::span<const std::uint8_t> b) override { return SendVirtual(b); }
    bool HasVirtualPort() const override { return true; }
    bool SendVirtual(std::span<const std::uint8_t> b) override { return Send(b, std::nullopt); }
    // Read from the shared `Wire` at each call, so a test can set the lookahead after the port has
    // been built.
    std::chrono::microseconds Lookahead() const override { return w_->lookahead; }
    bool SendOutputAt(std::span<const std::uint8_t> b, TimePoint due) override { return Send(b, due); }
    bool SendVirtualAt(std::span<const std::uint8_t> b, TimePoint due) override { return Send(b, due); }
    // Like `WouldBlock`, this describes the latest attempt, since `Send` rewrites `busy_` each
    // time. A successful send clears both.
    std::string LastError() const override { return busy_ ? "busy" : ""; }
    bool WouldBlock() const override { return busy_; }

private:
    // A refusal leaves `sent` untouched and takes none of the bytes, so the caller must offer the
    // whole message again. On success the bytes are copied, because the span only borrows the
    // caller's memory.
    bool Send(std::span<const std::uint8_t> b, std::optional<TimePoint> due)
    {
        ++w_->attempts;
        busy_ = w_->busyFor > 0;
        if (busy_) {
            --w_->busyFor;
            return false;
        }
        w_->sent.push_back({w_->clock->now, Bytes(b.begin(), b.end()), due});
        return true;
    }

    std::shared_ptr<Wire> w_;
    bool busy_ = false;
};

// F0 41 10 6A 12 02 <part> <block> <offset> <data...> <sum> F7
Bytes DataSet(std::uint8_t block, std::uint8_t offset, std::vector<std::uint8_t> data, std::uint8_t part = 0)
{
    // The block sits at index 7 and the first data byte at index 9, which the held-bar test relies
    // on when it picks messages apart. The total length is 11 plus the data: 12 bytes for a single
    // value, 140 for a 129-byte dump.
    Bytes m = {0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, part, block, offset};
    int sum = 2 + part + block + offset;
    for (std::uint8_t d : data) {
        m.push_back(d);
        sum += d;
    }
    // The sum from the 0x02 byte through the checksum must be a multiple of 128. Block 0x10,
    // offset 0x51, value 1 gives 2 + 16 + 81 + 1 = 100, so the checksum is 28. The outer remainder
    // turns 128 into 0 when the sum is already a multiple, keeping the byte within seven bits.
    m.push_back(static_cast<std::uint8_t>((128 - sum % 128) % 128));
    m.push_back(0xF7);
    return m;
}

// Distinct and never merged: not a data-set message.
Bytes Numbered(int n, std::size_t length = 12)
{
    // The number is split into two 7-bit halves, since data bytes inside a system exclusive
    // message must stay below 0x80: 5000 becomes 0x27 and 0x08. Numbers stay distinct up to 16383,
    // and the length must be at least 5 so the end byte does not overwrite the number.
    Bytes m(length, 0x00);
    m.front() = 0xF0;
    m[1] = 0x7D;
    m[2] = static_cast<std::uint8_t>((n >> 7) & 0x7F);
    m[3] = static_cast<std::uint8_t>(n & 0x7F);
    m.back() = 0xF7;
    return m;
}

// The patch reset's five block dumps, then tone edits.
std::vector<Bytes> Burst()
{
    // The five dumps come first, and the reset test takes just those by index. The six edits after
    // them fall inside the dumps of blocks 0x10 and 0x12, so an edit sent ahead of its dump would
    // be lost.
    std::vector<Bytes> b = {DataSet(0x00, 0x00, std::vector<std::uint8_t>(72, 0x11))};
    for (std::uint8_t block : {0x10, 0x12, 0x14, 0x16}) {
        b.push_back(DataSet(block, 0x00, std::vector<std::uint8_t>(129, 0x22)));
    }
    for (std::uint8_t offset : {0x51, 0x52, 0x6E}) {
        b.push_back(DataSet(0x10, offset, {0x40}));
        b.push_back(DataSet(0x12, offset, {0x40}));
    }
    return b;
}

// Holds a port wired to a recording backend and a clock that stands still unless moved. Two shared
// objects link them: `clock_` supplies time to both sides, and `wire_` lets a test script refusals
// and read what left.
class SendQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        wire_->clock = clock_;
        port_ = std::make_unique<MidiOutPort>(std::make_unique<WireBackend>(wire_), dir_.path().toStdString());
        // Must come before the first send, so that the pacing is measured on the time the test
        // controls.
        port_->SetClock(std::make_unique<ManualClock>(clock_));
        port_->DeviceCount();
    }

    // The gap is set before the port opens, so the first message is already paced by it. A failed
    // assertion here returns from this helper only; the calling test carries on.
    void Open(int device, std::chrono::milliseconds gap)
    {
        port_->SetSendGap(gap);
        port_->SelectDevice(device);
        port_->Open();
        ASSERT_TRUE(port_->IsOpen());
    }

    // Time passes in small steps, as the timer would let it.
    void RunFor(std::chrono::microseconds span, std::chrono::microseconds step = 100us)
    {
        // The clock moves before each `SendDue`, so nothing is sent at the starting instant. A
        // span that is no multiple of the step overshoots by less than one step.
        const TimePoint until = clock_->now + span;
        while (clock_->now < until) {
            clock_->now += step;
            port_->SendDue();
        }
    }

    void RunUntilEmpty()
    {
        // The limit amounts to 100 seconds of simulated time, so a queue that never drains fails
        // the assertion below instead of hanging the run. An empty queue returns without moving
        // the clock.
        for (int i = 0; i < 1'000'000 && port_->PendingMessages() > 0; ++i) {
            clock_->now += 100us;
            port_->SendDue();
        }
        ASSERT_EQ(port_->PendingMessages(), 0u);
    }

    // Each start at least its predecessor's wire time plus the gap after it.
    void ExpectSpacing(std::chrono::milliseconds gap)
    {
        // Checks a lower bound only. At 0.32 ms per byte a 12-byte message takes 3.84 ms, so with
        // a 20 ms gap the next may start no sooner than 23.84 ms later. With fewer than two
        // messages there is nothing to check.
        for (std::size_t i = 1; i < wire_->sent.size(); ++i) {
            const auto& prev = wire_->sent[i - 1];
            EXPECT_GE(wire_->sent[i].at - prev.at, WireTime(prev.bytes.size()) + gap)
                << "message " << i << ": " << HexBytes(wire_->sent[i].bytes);
        }
    }

    // Members are destroyed in reverse order, so the port goes first, while the folder it was
    // given still exists.
    QTemporaryDir dir_;
    std::shared_ptr<Clock> clock_ = std::make_shared<Clock>();
    std::shared_ptr<Wire> wire_ = std::make_shared<Wire>();
    std::unique_ptr<MidiOutPort> port_;
};

TEST_F(SendQueueTest, BurstKeepsBytesAndOrderWithWireTimePlusGapBetweenMessages)
{
    for (const auto gap : {20ms, 5ms, 0ms}) {
        SCOPED_TRACE(gap.count());
        wire_->sent.clear();
        Open(-1, gap);
        // The clock is not reset between rounds, so each round measures from its own start.
        const TimePoint start = clock_->now;
        for (const Bytes& m : Burst()) port_->SendSysx(m);
        // The first message leaves inside the call; with no gap, all do.
        ASSERT_FALSE(wire_->sent.empty());
        EXPECT_EQ(wire_->sent.front().at, start);
        if (gap == 0ms) {
            EXPECT_EQ(Hex(wire_->Messages()), Hex(Burst()));
            EXPECT_EQ(wire_->sent.back().at, start);
            EXPECT_EQ(port_->PendingMessages(), 0u);
        } else {
            EXPECT_EQ(wire_->sent.size(), 1u);
        }
        RunUntilEmpty();
        EXPECT_EQ(Hex(wire_->Messages()), Hex(Burst()));
        // Not slower than needed: each one leaves within a step of its time.
        if (gap > 0ms) {
            ExpectSpacing(gap);
            const auto& a = wire_->sent[0];
            // The first dump is 83 bytes, or 26.56 ms on the wire. With a 20 ms gap the second is
            // due after 46.56 ms and leaves at the 46.6 ms step, inside the 100 µs allowed here.
            EXPECT_LE(wire_->sent[1].at - a.at, WireTime(a.bytes.size()) + gap + 100us);
        }
        port_->Close();
    }
}

TEST_F(SendQueueTest, AfterAPauseTheFirstMessageLeavesAtOnce)
{
    Open(0, 20ms);
    port_->SendSysx(DataSet(0x10, 0x51, {1}));
    // The line is free again 23.84 ms after the first message, so 100 ms is a real pause. Both
    // messages have the same address, yet both must arrive: the first has already left and cannot
    // be replaced.
    RunFor(100ms);
    const TimePoint now = clock_->now;
    port_->SendSysx(DataSet(0x10, 0x51, {2}));
    ASSERT_EQ(wire_->sent.size(), 2u);
    EXPECT_EQ(wire_->sent[1].at, now);
    EXPECT_EQ(wire_->sent[1].due, now) << "due when it starts, not when the schedule had it";
}

// Send Panel's 51 messages, each to an address of its own; some longer.
std::vector<Bytes> Panel()
{
    std::vector<Bytes> out;
    for (int i = 0; i < 51; ++i) {
        const auto offset = static_cast<std::uint8_t>(i);
        // Even numbers go to block 0x10 and odd ones to 0x12. No two messages share a start
        // address, so none may merge and all 51 must arrive. Seven of them (3, 10, 17 and so on to
        // 45) carry four data bytes, which makes the schedule uneven.
        const std::uint8_t block = i % 2 ? 0x12 : 0x10;
        out.push_back(i % 7 == 3 ? DataSet(block, offset, {1, 0, 2, 6}) : DataSet(block, offset, {offset}));
    }
    return out;
}

struct LateTimer {
    const char* name;
    std::chrono::milliseconds gap;
    std::chrono::microseconds lookahead;
};

// GoogleTest finds this by the argument's type and prints the case name in a failure instead of
// the raw bytes of the struct.
void PrintTo(const LateTimer& c, std::ostream* os) { *os << c.name; }

class LateTimerTest : public SendQueueTest, public ::testing::WithParamInterface<LateTimer> {
protected:
    // The port's timer: set to the millisecond at or before the port's
    // wake time, and then late by `late`.
    void FireTimer(std::chrono::microseconds late)
    {
        const auto wake = port_->WakeTime();
        ASSERT_TRUE(wake.has_value());
        // A wake time already in the past counts as zero distance, never a step backwards.
        // Rounding down can also fire early: with 23.84 ms to go and `late` at 0.5 ms, the clock
        // moves 23.5 ms and `SendDue` must hold the message back and leave a wake time for the
        // rest.
        clock_->now += std::chrono::floor<std::chrono::milliseconds>(std::max(*wake, clock_->now) - clock_->now) + late;
        port_->SendDue();
    }
};

TEST_P(LateTimerTest, DueTimesOfABurstAreTheScheduleAndNoneStartsEarly)
{
    const LateTimer& c = GetParam();
    wire_->lookahead = c.lookahead;
    Open(-1, c.gap);
    // The fixed seed repeats the same sequence of delays on every run with a given standard
    // library.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> lateUs(0, 3000);
    const TimePoint start = clock_->now;
    const std::vector<Bytes> burst = Panel();
    for (const Bytes& m : burst) port_->SendSysx(m);
    // Early firings mean a message can need more than one round, so the limit is well above 51. It
    // ends the loop if the queue stops making progress.
    for (int fires = 0; port_->PendingMessages() > 0 && fires < 1000; ++fires) {
        FireTimer(std::chrono::microseconds(lateUs(random)));
    }
    EXPECT_FALSE(port_->WakeTime()) << "no timer once nothing waits";
    ASSERT_EQ(Hex(wire_->Messages()), Hex(burst));
    // The expected schedule is rebuilt from message sizes and the gap alone, never from the actual
    // send times, so lateness that piled up would show. With a 5 ms gap the first four are due at
    // 0, 8.84, 17.68 and 26.52 ms; the fourth has 15 bytes, so the fifth follows 9.8 ms later.
    TimePoint due = start;
    for (std::size_t i = 0; i < wire_->sent.size(); ++i) {
        const Sent& s = wire_->sent[i];
        SCOPED_TRACE("message " + std::to_string(i) + ": " + HexBytes(s.bytes));
        ASSERT_TRUE(s.due.has_value()) << "handed over without its due time";
        EXPECT_EQ((*s.due - start).count(), (due - start).count()) << "due time off the schedule, in ns from the start";
        EXPECT_GE(s.at, *s.due - c.lookahead) << "handed over early";
        // With a lookahead, the earliest handover time of the first message lies before the burst
        // began, so the limit is counted from `start` instead. The 3 ms is the largest delay the
        // distribution can give.
        EXPECT_LE(s.at, std::max(*s.due - c.lookahead, start) + 3ms) << "late by more than its timer";
        due += WireTime(s.bytes.size()) + c.gap;
    }
}

// The 5 ms gap with a 5.333 ms lookahead is the tight case: the second message is due at 8.84 ms
// and may be handed over from 3.507 ms, while the first is on the wire until 3.84 ms.
INSTANTIATE_TEST_SUITE_P(Gaps, LateTimerTest,
                         ::testing::Values(LateTimer{"Gap5", 5ms, 0us}, LateTimer{"Gap20", 20ms, 0us},
                                           LateTimer{"Gap100", 100ms, 0us}, LateTimer{"Gap5Lookahead", 5ms, 5333us},
                                           LateTimer{"Gap20Lookahead", 20ms, 5333us}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Stall {
    const char* name;
    std::chrono::microseconds late;  // of the timer for the second message
    bool afresh;                     // the third is due from the second's start
};

void PrintTo(const Stall& c, std::ostream* os) { *os << c.name; }

class StallTest : public SendQueueTest, public ::testing::WithParamInterface<Stall> {};

// Lateness within the gap is made up; beyond it, the next message would
// start while the one before is still on the wire.
TEST_P(StallTest, TimerLateByMoreThanTheGapStartsTheScheduleAfresh)
{
    const Stall& c = GetParam();
    Open(-1, 20ms);
    for (int n = 0; n < 3; ++n) port_->SendSysx(Numbered(n));
    // The first message left inside its `SendSysx` call and two still wait, so there is a wake
    // time to read: 23.84 ms after the start.
    const TimePoint second = *port_->WakeTime();
    clock_->now = second + c.late;
    port_->SendDue();
    RunUntilEmpty();
    ASSERT_EQ(wire_->sent.size(), 3u);
    EXPECT_EQ(wire_->sent[1].at, second + c.late);
    // The third message is normally due 23.84 ms after the second's due time. If the second goes
    // 20 ms late, that leaves 3.84 ms, exactly its wire time, and the schedule holds. At 20.001 ms
    // late only 3.839 ms would remain, so the schedule must restart from the actual start.
    const TimePoint secondStart = c.afresh ? second + c.late : second;
    EXPECT_EQ(wire_->sent[1].due, secondStart);
    EXPECT_EQ(wire_->sent[2].due, secondStart + WireTime(12) + 20ms);
    EXPECT_GE(wire_->sent[2].at - wire_->sent[1].at, WireTime(12));
}

INSTANTIATE_TEST_SUITE_P(Cases, StallTest,
                         ::testing::Values(Stall{"WithinTheGap", 15ms, false}, Stall{"AtTheGap", 20ms, false},
                                           Stall{"BeyondTheGap", 20001us, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// With a lookahead, a message the output could not take yet keeps its due
// time while there is time; tried again after it, it is due when it goes.
TEST_F(SendQueueTest, RefusedMessageKeepsItsDueTimeUntilItIsLate)
{
    wire_->lookahead = 5ms;
    for (const int busy : {2, 5}) {
        SCOPED_TRACE(busy);
        wire_->sent.clear();
        Open(-1, 20ms);
        port_->SendSysx(Numbered(1));
        port_->SendSysx(Numbered(2));
        // The due time is 23.84 ms after the first start, and the 5 ms lookahead allows the
        // handover from 18.84 ms on. That head start is what leaves room for refusals before the
        // message is late.
        const TimePoint due = wire_->sent.front().at + WireTime(12) + 20ms;
        // Set after the first message has left, so the refusals all fall on the second.
        wire_->busyFor = busy;
        RunUntilEmpty();
        ASSERT_EQ(wire_->sent.size(), 2u);
        // Retries after 1, 2, 4, 8 ms: two end 2 ms before the due time,
        // five 10 ms after it.
        const TimePoint at = wire_->sent[1].at;
        if (busy == 2) {
            EXPECT_LT(at, due);
            EXPECT_EQ(wire_->sent[1].due, due);
        } else {
            EXPECT_GT(at, due);
            EXPECT_EQ(wire_->sent[1].due, at);
        }
        port_->Close();
    }
}

struct HeldBar {
    const char* name;
    std::chrono::microseconds repeat;  // one edit (two messages) per repeat
};

void PrintTo(const HeldBar& c, std::ostream* os) { *os << c.name; }

class HeldBarTest : public SendQueueTest, public ::testing::WithParamInterface<HeldBar> {};

TEST_P(HeldBarTest, BacklogStaysAtOneMessagePerAddressAndEndsWithTheFinalValue)
{
    Open(-1, 20ms);
    const auto repeat = GetParam().repeat;
    std::size_t most = 0;
    int edits = 0;
    std::uint8_t value = 0;
    TimePoint nextKey = clock_->now;
    const TimePoint end = clock_->now + 2s;
    while (clock_->now < end) {
        if (clock_->now >= nextKey) {
            // Wraps at 128 because a data byte has seven bits. The fast case makes 5000 edits in
            // its two seconds, so the value goes round many times.
            value = static_cast<std::uint8_t>(edits % 128);
            port_->SendSysx(DataSet(0x10, 0x51, {value}));
            port_->SendSysx(DataSet(0x12, 0x51, {value}));
            ++edits;
            // Advances from the planned time, not from now, so rounding up to the 100 µs step does
            // not add up: repeats of 33.333 ms land at 33.4, 66.7 and 100.0 ms.
            nextKey += repeat;
        }
        // Sampled after the edits and before `SendDue`, when the backlog is at its largest.
        most = std::max(most, port_->PendingMessages());
        clock_->now += 100us;
        port_->SendDue();
    }
    EXPECT_LE(most, 2u) << "two addresses, blocks 10H and 12H";
    const TimePoint lastKey = clock_->now;
    RunUntilEmpty();
    // Soon after the last key: at most the two waiting messages remain.
    EXPECT_LE(wire_->sent.back().at - lastKey, 2 * (WireTime(12) + 20ms) + 200us);
    ExpectSpacing(20ms);
    std::map<std::uint8_t, Bytes> last;
    // Later messages overwrite earlier ones, which leaves the last one sent for each block.
    for (const Sent& s : wire_->sent) last[s.bytes[7]] = s.bytes;
    EXPECT_EQ(HexBytes(last[0x10]), HexBytes(DataSet(0x10, 0x51, {value})));
    EXPECT_EQ(HexBytes(last[0x12]), HexBytes(DataSet(0x12, 0x51, {value})));
    // Merged in place, whole: every message is one that was sent, checksum
    // and all.
    for (const Sent& s : wire_->sent) {
        ASSERT_EQ(s.bytes.size(), 12u);
        // Rebuilding the message from its block and value also recomputes the checksum, so new
        // data under an old checksum would be caught here.
        EXPECT_EQ(HexBytes(s.bytes), HexBytes(DataSet(s.bytes[7], 0x51, {s.bytes[9]})));
    }
    if (repeat < 1ms) {
        // One message per 23.84 ms lets about 84 leave in two seconds, against 5000 edits.
        EXPECT_LT(wire_->sent.size(), static_cast<std::size_t>(edits)) << "a storm merges";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, HeldBarTest,
                         ::testing::Values(HeldBar{"KeyRepeat30PerSecond", 33333us},
                                           HeldBar{"Storm2500PerSecond", 400us}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendQueueTest, OtherLengthsAndAddressesNeverMerge)
{
    Open(-1, 20ms);
    const std::vector<Bytes> in = {
        DataSet(0x10, 0x51, {1}),                                // leaves at once
        DataSet(0x10, 0x51, {2}),                                // waits
        DataSet(0x10, 0x01, {1, 2, 3, 4}),                       // same block and offset range, other length
        DataSet(0x10, 0x51, {3}, 1),                             // other part
        DataSet(0x12, 0x51, {2}),                                // other block
        DataSet(0x10, 0x51, std::vector<std::uint8_t>(129, 5)),  // a dump at the same address
        DataSet(0x10, 0x51, {4}),                                // after the dump, which would overwrite it
    };
    for (const Bytes& m : in) port_->SendSysx(m);
    // Seven went in and one left at once, so six waiting means that nothing merged. The last has
    // the address and length of the second, but the dump between them keeps it from taking that
    // place.
    EXPECT_EQ(port_->PendingMessages(), 6u);
    RunUntilEmpty();
    EXPECT_EQ(Hex(wire_->Messages()), Hex(std::vector<Bytes>(in.begin(), in.end())));
}

// The synthesizer's memory after the messages, in the order given.
std::string MemoryAfter(const std::vector<Bytes>& messages)
{
    // Each call starts a new synthesizer, so two results differ only through the messages. Both
    // parts are dumped because some cases address part 1.
    sim::SimSynthCore synth({});
    for (const Bytes& m : messages) synth.Take(m, 0);
    std::string text;
    for (std::size_t part = 0; part < 2; ++part) text += synth.DumpPart(part);
    return text;
}

Bytes OtherDevice(Bytes m)
{
    // The checksum does not cover this byte, so the altered message stays valid.
    m[2] = 0x11;
    return m;
}

// A `want` of {2, 1} means the third message took the waiting place of the first and so leaves
// ahead of the second. {0, 1, 2} means it was appended and nothing was dropped.
struct MergeCase {
    const char* name;
    std::vector<Bytes> in;  // after one that leaves at once; all wait
    std::vector<int> want;  // what leaves, by index into `in`
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

// One byte more than a block's 128 offsets. Written from offset 0, the last byte lands at offset 0
// of the next block, so the dump touches two blocks.
const std::vector<std::uint8_t> kDump129(129, 0x7F);

// The cases probe the edges of an overlap. A dump of 0x51 bytes from offset 0 ends at 0x50 and
// leaves 0x51 alone, so a newer edit may jump ahead of it; with 0x52 bytes it ends on 0x51, and an
// edit moved ahead would be overwritten. A request for the address blocks merging as well, since
// its reply would otherwise show a value sent after it.
const MergeCase kMergeCases[] = {
    {"OtherAddressBehindMerges",
     {DataSet(0x10, 0x51, {1}), DataSet(0x10, 0x52, {1}), DataSet(0x10, 0x51, {2})},
     {2, 1}},
    {"ToneDumpBehindAppends",
     {DataSet(0x12, 0x51, {1}), DataSet(0x12, 0x00, kDump129), DataSet(0x12, 0x51, {2})},
     {0, 1, 2}},
    {"DumpCarriedIntoTheNextBlockAppends",
     {DataSet(0x11, 0x00, {1}), DataSet(0x10, 0x00, kDump129), DataSet(0x11, 0x00, {2})},
     {0, 1, 2}},
    {"JustPastTheCarriedRunMerges",
     {DataSet(0x11, 0x01, {1}), DataSet(0x10, 0x00, kDump129), DataSet(0x11, 0x01, {2})},
     {2, 1}},
    {"DumpEndingJustBeforeMerges",
     {DataSet(0x10, 0x51, {1}), DataSet(0x10, 0x00, std::vector<std::uint8_t>(0x51, 9)), DataSet(0x10, 0x51, {2})},
     {2, 1}},
    {"DumpEndingOnItAppends",
     {DataSet(0x10, 0x51, {1}), DataSet(0x10, 0x00, std::vector<std::uint8_t>(0x52, 9)), DataSet(0x10, 0x51, {2})},
     {0, 1, 2}},
    {"WaveBehindOverlappingItsLastByteAppends",
     {DataSet(0x10, 0x04, {1}), DataSet(0x10, 0x01, {0, 2, 2, 6}), DataSet(0x10, 0x04, {2})},
     {0, 1, 2}},
    {"OtherPartsDumpMerges",
     {DataSet(0x10, 0x51, {1}), DataSet(0x10, 0x00, kDump129, 1), DataSet(0x10, 0x51, {2})},
     {2, 1}},
    {"OtherDevicesDumpMerges",
     {DataSet(0x10, 0x51, {1}), OtherDevice(DataSet(0x10, 0x00, kDump129)), DataSet(0x10, 0x51, {2})},
     {2, 1}},
    {"RequestForItAppends",
     {DataSet(0x10, 0x51, {1}), BuildRequest(0x10, 0, kPatchRanges[1]), DataSet(0x10, 0x51, {2})},
     {0, 1, 2}},
    {"OtherMessageBehindMerges", {DataSet(0x10, 0x51, {1}), Numbered(1), DataSet(0x10, 0x51, {2})}, {2, 1}},
    {"AfterTheDumpTheNextEditMergesAgain",
     {DataSet(0x12, 0x51, {1}), DataSet(0x12, 0x00, kDump129), DataSet(0x12, 0x51, {2}), DataSet(0x12, 0x51, {3})},
     {0, 1, 3}},
};

class MergeTest : public SendQueueTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeTest, NewerValueTakesAWaitingPlaceOnlyWhenNothingBehindItTouchesTheAddress)
{
    const MergeCase& c = GetParam();
    Open(-1, 20ms);
    const Bytes lead = Numbered(0);
    // Leaves at once and keeps the line busy, so every message of the case is still waiting when
    // the next is queued.
    port_->SendSysx(lead);
    for (const Bytes& m : c.in) port_->SendSysx(m);
    EXPECT_EQ(port_->PendingMessages(), c.want.size());
    RunUntilEmpty();
    std::vector<Bytes> want = {lead};
    for (int i : c.want) want.push_back(c.in[static_cast<std::size_t>(i)]);
    EXPECT_EQ(Hex(wire_->Messages()), Hex(want));
    // Whatever merged, the synthesizer ends as if every message had gone.
    std::vector<Bytes> all = {lead};
    all.insert(all.end(), c.in.begin(), c.in.end());
    // Compares the effect as well as the order: the merged traffic and the full traffic must leave
    // the same memory behind.
    EXPECT_EQ(MemoryAfter(wire_->Messages()), MemoryAfter(all));
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeTest, ::testing::ValuesIn(kMergeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An edit waits, the part is reset from the patch file, and the bar is then
// held: the memory ends with the bar's last value in both tone blocks, and
// the backlog behind the dumps stays at one message per address.
TEST_F(SendQueueTest, HeldBarAfterAResetEndsWithItsValueInBothToneBlocks)
{
    Open(-1, 20ms);
    std::vector<Bytes> all;
    // Keeps a copy of every message, including those later merged away, as the reference for the
    // final memory.
    auto send = [&](const Bytes& m) {
        all.push_back(m);
        port_->SendSysx(m);
    };
    send(DataSet(0x10, 0x51, {0x20}));
    send(DataSet(0x12, 0x51, {0x20}));
    const std::vector<Bytes> reset = Burst();
    for (std::size_t i = 0; i < 5; ++i) send(reset[i]);
    const std::size_t ahead = port_->PendingMessages();
    // Two edits and five dumps make seven, and the first edit leaves at once.
    EXPECT_EQ(ahead, 6u);
    // All within the wait of the first 12H message, the last one too.
    std::size_t most = 0;
    // Forty edits at 0.4 ms take 16 ms, less than the 23.84 ms before the next message may leave,
    // so nothing drains meanwhile. The first edit appends two messages behind the dumps and the
    // other 39 merge into them.
    for (int edit = 0; edit < 40; ++edit) {
        const auto value = static_cast<std::uint8_t>(edit % 128);
        send(DataSet(0x10, 0x51, {value}));
        send(DataSet(0x12, 0x51, {value}));
        most = std::max(most, port_->PendingMessages());
        RunFor(400us);
    }
    EXPECT_LE(most, ahead + 2);
    RunUntilEmpty();
    EXPECT_EQ(MemoryAfter(wire_->Messages()), MemoryAfter(all));
    ExpectSpacing(20ms);
}

TEST_F(SendQueueTest, OutputThatCannotTakeAMessageYetGetsItLaterWholeAndOnce)
{
    Open(0, 0ms);
    wire_->busyFor = 5;
    const Bytes first = DataSet(0x10, 0x51, {1});
    const Bytes newer = DataSet(0x10, 0x51, {2});
    const Bytes other = Numbered(1);
    ::testing::internal::CaptureStderr();
    port_->SendSysx(first);
    // The refused one has started leaving: a newer value does not touch it.
    port_->SendSysx(newer);
    port_->SendSysx(other);
    EXPECT_TRUE(wire_->sent.empty());
    RunUntilEmpty();
    // A refusal that asks for a later try is normal operation and must not produce a warning.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Hex(wire_->Messages()), Hex({first, newer, other}));
    EXPECT_EQ(wire_->attempts, 5 + 3);
}

TEST_F(SendQueueTest, BoundRefusesWholeMessagesWithOneWarning)
{
    Open(0, 20ms);
    // Far more refusals than the loop can use up, so the queue only grows.
    wire_->busyFor = 1'000'000;  // nothing leaves
    ::testing::internal::CaptureStderr();
    std::vector<Bytes> taken;
    int refused = 0;
    for (int n = 0; n < 6000; ++n) {
        const Bytes m = Numbered(n, 12 + static_cast<std::size_t>(n % 7));
        const std::size_t before = port_->PendingBytes();
        port_->SendSysx(m);
        // These messages never merge, so an accepted one adds exactly its own length. That is how
        // the test learns which to expect at the end, without knowing the bound's details.
        if (port_->PendingBytes() == before + m.size()) {
            taken.push_back(m);
        } else {
            EXPECT_EQ(port_->PendingBytes(), before) << "refused, not cut";
            ++refused;
        }
    }
    // One message bigger than the whole bound is refused too.
    port_->SendSysx(Numbered(9999, kSendQueueLimit + 1));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_GT(refused, 0);
    EXPECT_LE(port_->PendingBytes(), kSendQueueLimit);
    // The longest message in the loop is 18 bytes, so one is refused only when fewer than 18 bytes
    // are free.
    EXPECT_GT(port_->PendingBytes(), kSendQueueLimit - 20);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("not keeping up"), std::string::npos) << err;

    wire_->busyFor = 0;
    // Removing the gap while messages wait lets the whole backlog go without the pacing.
    port_->SetSendGap(0ms);
    RunUntilEmpty();
    EXPECT_EQ(Hex(wire_->Messages()), Hex(taken));
}

struct DrainCase {
    const char* name;
    int messages;
    std::size_t length;
    bool allArrive;
};

void PrintTo(const DrainCase& c, std::ostream* os) { *os << c.name; }

class DrainTest : public SendQueueTest, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(DrainTest, CloseDrainsForAtMostTwoSecondsThenDropsAndCounts)
{
    const DrainCase& c = GetParam();
    Open(0, 20ms);
    for (int n = 0; n < c.messages; ++n) port_->SendSysx(Numbered(n, c.length));
    const TimePoint start = clock_->now;
    ::testing::internal::CaptureStderr();
    // Nothing in the test moves the clock here, so the waiting inside `Close` has to run on the
    // port's manual clock. The two seconds pass in simulated time.
    port_->Close();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(port_->IsOpen());
    EXPECT_LE(clock_->now - start, kCloseDrainLimit);
    EXPECT_EQ(port_->PendingMessages(), 0u);
    ExpectSpacing(20ms);
    const int arrived = static_cast<int>(wire_->sent.size());
    for (int n = 0; n < arrived; ++n) {
        // What arrived must be an unbroken run from the first message: the drop at the time limit
        // takes the tail, never one from the middle.
        EXPECT_EQ(HexBytes(wire_->sent[static_cast<std::size_t>(n)].bytes), HexBytes(Numbered(n, c.length)));
    }
    if (c.allArrive) {
        // Forty messages of 12 bytes at 23.84 ms each need under one second. Sixty of 140 bytes at
        // 64.8 ms each would need almost four.
        EXPECT_EQ(arrived, c.messages);
        EXPECT_EQ(err, "");
    } else {
        // 140 bytes take 44.8 ms on the wire: about 30 fit in two seconds.
        EXPECT_GE(arrived, 28);
        EXPECT_LT(arrived, c.messages);
        // The leading space ties the match to the whole number, so a count of 129 does not pass
        // for 29.
        EXPECT_NE(err.find(" " + std::to_string(c.messages - arrived) + " message(s)"), std::string::npos) << err;
    }
    // Nothing left over reaches the next open.
    Open(0, 20ms);
    // A number outside the burst, so a leftover message could not be mistaken for it.
    port_->SendSysx(Numbered(5000));
    EXPECT_EQ(HexBytes(wire_->sent.back().bytes), HexBytes(Numbered(5000)));
    EXPECT_EQ(static_cast<int>(wire_->sent.size()), arrived + 1);
}

INSTANTIATE_TEST_SUITE_P(Bursts, DrainTest,
                         ::testing::Values(DrainCase{"FortyEditsFit", 40, 12, true},
                                           DrainCase{"SixtyDumpsDoNot", 60, 140, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendQueueTest, SyxFileIsWrittenAtOnceWhateverTheGap)
{
    Open(1, 500ms);  // entry after the one output: the file
    ASSERT_EQ(port_->DeviceName(), kSyxDeviceName);
    Bytes all;
    for (const Bytes& m : Burst()) {
        port_->SendSysx(m);
        all.insert(all.end(), m.begin(), m.end());
    }
    EXPECT_EQ(port_->PendingMessages(), 0u);
    // Read while the port is still open, so each message must already have reached the file and
    // not sit in a buffer until `Close`.
    std::ifstream in(std::filesystem::path(dir_.path().toStdString()) / kSyxFileName, std::ios::binary);
    const Bytes got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(HexBytes(got), HexBytes(all));
    // The gap still holds for the next device.
    port_->Close();
    Open(0, 500ms);
    port_->SendSysx(Numbered(1));
    port_->SendSysx(Numbered(2));
    // The second message waits, which shows that the gap set while the file was selected was not
    // lost or switched off by it.
    EXPECT_EQ(wire_->sent.size(), 1u);
}

TEST_F(SendQueueTest, LongBurstReportsProgressAfterHalfASecondAndItsEnd)
{
    std::vector<SendProgress> seen;
    std::vector<TimePoint> when;
    port_->SetProgressHandler([&](const SendProgress& p) {
        seen.push_back(p);
        when.push_back(clock_->now);
    });
    Open(-1, 20ms);
    const TimePoint start = clock_->now;
    for (int n = 0; n < 40; ++n) port_->SendSysx(Numbered(n));
    RunUntilEmpty();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_GE(when.front() - start, kProgressAfter);
    // Progress is reported as messages leave, so the first report can come up to one message
    // interval, 23.84 ms, after the half second is reached.
    EXPECT_LT(when.front() - start, kProgressAfter + WireTime(12) + 20ms + 1ms);
    // Each report counts one more message than the last. The closing one repeats the final count
    // and only sets `done`.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].sent, seen[i - 1].sent + (seen[i].done ? 0 : 1));
    EXPECT_EQ(seen.front().total, 40);
    EXPECT_FALSE(seen.front().done);
    EXPECT_TRUE(seen.back().done);
    EXPECT_EQ(seen.back().sent, 40);
    EXPECT_EQ(SendingText({12, 40, false}), "Sending 12 of 40\u2026");

    // A short burst after a pause shows nothing.
    seen.clear();
    RunFor(100ms);
    // The last of five starts 95.36 ms after the first, well short of half a second. The pause
    // before them keeps them from counting as part of the earlier burst.
    for (int n = 0; n < 5; ++n) port_->SendSysx(Numbered(n));
    RunUntilEmpty();
    EXPECT_TRUE(seen.empty());
}

// On the real clock: the handler returns at once, and while the burst drains
// timers fire and input reaches a widget.
TEST(SendQueueEventLoop, WindowStaysLiveWhileFortyMessagesDrain)
{
    QTemporaryDir dir;
    auto wire = std::make_shared<Wire>();
    // The port keeps its own clock in this test. This one only satisfies the backend, which stamps
    // every send, and it never moves, so the stamps are not checked.
    wire->clock = std::make_shared<Clock>();
    MidiOutPort port(std::make_unique<WireBackend>(wire), dir.path().toStdString());
    port.DeviceCount();
    port.SelectDevice(-1);
    port.Open();
    ASSERT_EQ(port.SendGap(), kDefaultSendGap);

    QLineEdit edit;
    edit.show();
    std::vector<Bytes> burst;
    for (int n = 0; n < 40; ++n) burst.push_back(Numbered(n));
    for (const Bytes& m : burst) port.SendSysx(m);
    EXPECT_EQ(wire->sent.size(), 1u) << "the handler does not wait for the queue";

    std::size_t pendingAtTimer = 0;
    QTimer::singleShot(100ms, [&] { pendingAtTimer = port.PendingMessages(); });
    // Input through the event queue, as the window system delivers it.
    QCoreApplication::postEvent(&edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
    std::size_t pendingAtKey = 0;
    QObject::connect(&edit, &QLineEdit::textChanged, [&] { pendingAtKey = port.PendingMessages(); });

    // Runs the event loop until the queue is empty, for at most ten seconds. The port's timer, the
    // single shot and the key press are all handled in here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return port.PendingMessages() == 0; }, 10000));
    EXPECT_GT(pendingAtTimer, 0u) << "the timer fired while the burst drained";
    EXPECT_GT(pendingAtKey, 0u) << "the key was handled while the burst drained";
    EXPECT_EQ(edit.text(), "a");
    EXPECT_EQ(Hex(wire->Messages()), Hex(burst));
    port.Close();
}

}  // namespace
}  // namespace velko

VELKO_WIDGET_TEST_MAIN()
