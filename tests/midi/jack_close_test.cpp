// Closing a JACK device while the server runs no cycles (stopped with
// SIGSTOP): the drain and the backend's close together keep to the port's
// close limit, and the event loop keeps running throughout.

#include "midi/outport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "support/mididump.h"
#include "support/printedname.h"
#include "support/privatejackd.h"

namespace velko {
namespace {

using test::Bytes;
using test::MidiDump;
using test::RunCommand;
using test::ShellQuote;
using test::WaitUntil;

using Clock = std::chrono::steady_clock;

// Longer than any close may take, shorter than the test's time-out: a close
// that waits for the server itself ends once the server runs again.
constexpr auto kThawAfter = std::chrono::seconds(6);
// Scheduling slack on a busy machine on top of the close limit.
constexpr auto kSlack = std::chrono::milliseconds(500);

const Bytes kTone = {0xF0, 0x41, 0x10, 0x6A, 0x12, 0x10, 0x51, 0x00, 0x40, 0x5F, 0xF7};

// Stops the server, and continues it after kThawAfter or at the end of the
// scope, whichever comes first.
class Frozen {
public:
    explicit Frozen(pid_t pid) : pid_(pid)
    {
        ok_ = pid_ > 0 && ::kill(pid_, SIGSTOP) == 0;
        watchdog_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, kThawAfter, [this] { return done_; });
            ::kill(pid_, SIGCONT);
        });
    }
    ~Frozen()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        watchdog_.join();
    }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;
    bool Ok() const { return ok_; }

private:
    pid_t pid_;
    bool ok_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread watchdog_;
};

struct CloseCase {
    const char* name;
    int messages;  // sent just before the freeze, at the default gap
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class JackClose : public ::testing::TestWithParam<CloseCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(jackd_.Ready()) << "jackd did not start:\n" << jackd_.Log();
        ::setenv("VELKO_MIDI_API", "jack", 1);
    }
    void TearDown() override { ::unsetenv("VELKO_MIDI_API"); }

    QTemporaryDir dir_;
    test::PrivateJackd jackd_;
};

TEST_P(JackClose, AStoppedServerKeepsTheCloseWithinItsLimitAndTheLoopRunning)
{
    MidiDump receiver("recv");
    ASSERT_TRUE(WaitUntil([&] { return RunCommand("jack_lsp " + ShellQuote(receiver.PortName())) == 0; }));
    MidiOutPort port(MakeSystemBackend(), dir_.path().toStdString());
    ASSERT_EQ(port.Backend().ApiName(), "jack");
    int entry = -1;
    const int count = port.DeviceCount();
    for (int i = 0; i < count && entry < 0; ++i) {
        port.SelectDevice(i);
        if (port.DeviceName() == receiver.PortName()) {
            entry = i + 1;
        }
    }
    ASSERT_GT(entry, 0);
    OpenMidiOut(port, entry);
    ASSERT_TRUE(port.IsOpen());
    port.SendSysx(kTone);
    ASSERT_EQ(receiver.WaitFor(1).size(), 1u);

    // Each at an address of its own, so that none merges into another.
    for (int i = 0; i < GetParam().messages; ++i) {
        Bytes m = kTone;
        m[5] = static_cast<std::uint8_t>(0x10 + (i >> 7));
        m[6] = static_cast<std::uint8_t>(i & 0x7F);
        port.SendSysx(m);
    }
    Frozen frozen(jackd_.Pid());
    ASSERT_TRUE(frozen.Ok());
    // A cycle under way finishes; from then on nothing runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // The longest the event loop went without running a timer.
    Clock::duration longest{};
    Clock::time_point last = Clock::now();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(10);
    const auto start = Clock::now();
    last = start;
    port.Close();
    const auto took = Clock::now() - start;
    longest = std::max(longest, Clock::now() - last);
    tick.stop();

    std::printf("close took %lld ms, the loop stood still %lld ms at most\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_LE(took, kCloseDrainLimit + kSlack)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_LT(longest, std::chrono::milliseconds(250))
        << "the loop stood still for " << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()
        << " ms";
}

INSTANTIATE_TEST_SUITE_P(Cases, JackClose,
                         ::testing::Values(CloseCase{"OneMessageInTheRing", 1},
                                           CloseCase{"ABurstLongerThanTheLimit", 200}),
                         test::kPrintedName);

}  // namespace
}  // namespace velko

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
