// Sends into a JACK server that runs no cycles (stopped with SIGSTOP) must
// come back at once: the ones that fit the output's ring are kept and go out
// whole once the server runs again. The backend refuses the others as "try
// later"; through the port they wait in its send queue up to the queue's
// bound, and only what does not fit there is dropped.

#include "midi/outport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fakebackend.h"
#include "support/mididump.h"
#include "support/privatejackd.h"

namespace velko {
namespace {

using test::Bytes;
using test::Hex;
using test::MidiDump;
using test::RunCommand;
using test::ShellQuote;
using test::WaitUntil;

constexpr std::size_t kRingBytes = 16 * 1024;  // the JACK output's ring
constexpr std::size_t kLengthBytes = 16;       // each message's length and time stamps in it
constexpr int kSends = 4000;

// F0 7D <n high> <n low> <filler> F7, 6 to 25 bytes: numbered, so a lost,
// doubled or cut message shows in the comparison.
Bytes Numbered(int n)
{
    Bytes m = {0xF0, 0x7D, static_cast<std::uint8_t>((n >> 7) & 0x7F), static_cast<std::uint8_t>(n & 0x7F)};
    const int filler = 1 + n % 20;
    for (int i = 0; i < filler; ++i) {
        m.push_back(static_cast<std::uint8_t>((n + i) & 0x7F));
    }
    m.push_back(0xF7);
    return m;
}

// Messages the JACK output passes on in one cycle at most.
constexpr std::size_t kCycleMessages = 16;

// True when `got` is `all` with some messages left out: nothing doubled,
// reordered, cut or made up.
bool InOrderWithin(const std::vector<Bytes>& got, const std::vector<Bytes>& all)
{
    std::size_t at = 0;
    for (const Bytes& m : got) {
        while (at < all.size() && all[at] != m) {
            ++at;
        }
        if (at == all.size()) {
            return false;
        }
        ++at;
    }
    return true;
}

// The jackd this process started: its direct child named jackd.
pid_t JackdChild()
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        const auto close = line.rfind(')');
        const auto open = line.find('(');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (line.substr(open + 1, close - open - 1) == "jackd" && parent == ::getpid()) {
            return static_cast<pid_t>(std::stol(line.substr(0, open)));
        }
    }
    return -1;
}

// Stops the server for its lifetime; it runs on again even when a test fails.
class Frozen {
public:
    explicit Frozen(pid_t pid) : pid_(pid) { ok_ = pid_ > 0 && ::kill(pid_, SIGSTOP) == 0; }
    ~Frozen() { Thaw(); }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;
    bool Ok() const { return ok_; }
    void Thaw()
    {
        if (ok_) {
            ::kill(pid_, SIGCONT);
            ok_ = false;
        }
    }

private:
    pid_t pid_;
    bool ok_ = false;
};

enum class Target { kVirtualPort, kNumberedDevice };

void PrintTo(Target t, std::ostream* os) { *os << (t == Target::kVirtualPort ? "VirtualPort" : "NumberedDevice"); }

class JackStallTest : public ::testing::TestWithParam<Target> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(jackd_.Ready()) << "jackd did not start:\n" << jackd_.Log();
        ::setenv("VELKO_MIDI_API", "jack", 1);
    }
    void TearDown() override { ::unsetenv("VELKO_MIDI_API"); }

    std::string Jack(const std::string& tool, const std::string& args = "")
    {
        std::string out;
        RunCommand(tool + " -s " + ShellQuote(jackd_.Name()) + " " + args, &out);
        return out;
    }

    // Opens the port on the target, connected to the receiver.
    void OpenTowards(MidiOutPort& port, const MidiDump& receiver)
    {
        if (GetParam() == Target::kVirtualPort) {
            port.DeviceCount();
            OpenMidiOut(port, 0);
            Jack("jack_connect", std::string("Velko:Velko ") + ShellQuote(receiver.PortName()));
            return;
        }
        int entry = -1;
        WaitUntil([&] {
            const int count = port.DeviceCount();
            for (int i = 0; i < count && entry < 0; ++i) {
                port.SelectDevice(i);
                if (port.DeviceName() == receiver.PortName()) {
                    entry = i + 1;
                }
            }
            return entry > 0;
        });
        ASSERT_GT(entry, 0) << "receiver never listed\n" << Jack("jack_lsp");
        OpenMidiOut(port, entry);
    }

    bool Send(MidiOutPort& port, const Bytes& m)
    {
        return GetParam() == Target::kVirtualPort ? port.Backend().SendVirtual(m) : port.Backend().SendOutput(m);
    }

    QTemporaryDir dir_;
    test::PrivateJackd jackd_;
};

TEST_P(JackStallTest, SendsIntoAStoppedServerReturnAndWhatWasTakenArrivesWhole)
{
    MidiDump receiver("recv");
    ASSERT_TRUE(WaitUntil([&] { return Jack("jack_lsp").find(receiver.PortName()) != std::string::npos; }))
        << "receiver never appeared\n"
        << Jack("jack_lsp");
    MidiOutPort port(MakeSystemBackend(), dir_.path().toStdString());
    ASSERT_EQ(port.Backend().ApiName(), "jack");
    OpenTowards(port, receiver);
    ASSERT_TRUE(port.IsOpen());

    // The server runs: a first message goes through.
    std::vector<Bytes> expected = {Numbered(0)};
    port.SendSysx(expected[0]);
    ASSERT_EQ(Hex(receiver.WaitFor(1)), Hex(expected)) << Jack("jack_lsp", "-c");

    const pid_t jackd = JackdChild();
    ASSERT_GT(jackd, 0);
    Frozen frozen(jackd);
    ASSERT_TRUE(frozen.Ok());
    // Let a cycle that was under way finish, so that from now on nothing
    // empties the ring.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    int accepted = 0;
    std::size_t acceptedBytes = 0;
    std::string lastError;
    for (int n = 1; n <= kSends; ++n) {
        const Bytes m = Numbered(n);
        if (Send(port, m)) {
            ++accepted;
            acceptedBytes += kLengthBytes + m.size();
            expected.push_back(m);
        } else {
            lastError = port.Backend().LastError();
        }
    }
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, kSends);
    EXPECT_LE(acceptedBytes, kRingBytes) << accepted << " messages taken";
    EXPECT_NE(lastError.find("not keeping up"), std::string::npos) << lastError;
    EXPECT_TRUE(port.Backend().WouldBlock()) << "a full ring is \"try later\", not a failure";

    // Through the port the refused ones wait in the queue, up to its bound;
    // a message beyond it is refused whole, with one warning for the open.
    // No gap, so only the full ring holds them back.
    port.SetSendGap(std::chrono::milliseconds(0));
    ::testing::internal::CaptureStderr();
    int queued = 0;
    for (int n = kSends + 1; n <= 3 * kSends; ++n) {
        const Bytes m = Numbered(n);
        const std::size_t before = port.PendingBytes();
        port.SendSysx(m);
        if (port.PendingBytes() == before + m.size()) {
            ++queued;
            expected.push_back(m);
        }
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_GT(queued, kSends / 2);
    EXPECT_LE(port.PendingBytes(), kSendQueueLimit);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("not keeping up"), std::string::npos) << err;

    // Whatever was taken arrives once the server runs again: whole, once
    // each and in order; nothing that was refused. No event loop here, so
    // the test drives the queue.
    frozen.Thaw();
    WaitUntil(
        [&] {
            port.SendDue();
            return port.PendingMessages() == 0;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(port.PendingMessages(), 0u);
    // jack_midi_dump can sit on the tail of a long backlog until another
    // event wakes its printing thread: wait until it stops printing, then
    // send the later messages, which also wake it.
    std::size_t seen = 0;
    int stillPolls = 0;
    WaitUntil(
        [&] {
            const std::size_t now = receiver.Received().size();
            stillPolls = now == seen ? stillPolls + 1 : 0;
            seen = now;
            return now >= expected.size() || stillPolls >= 25;  // half a second without news
        },
        std::chrono::seconds(10));

    // Once the ring has room again, sends work as before.
    const std::vector<Bytes> later = {Numbered(3 * kSends + 1), Numbered(3 * kSends + 2), Numbered(3 * kSends + 3)};
    for (const Bytes& m : later) {
        port.SendSysx(m);
    }
    std::vector<Bytes> all = expected;
    all.insert(all.end(), later.begin(), later.end());
    const std::vector<Bytes> got = receiver.WaitFor(all.size());
    const std::string log = jackd_.Log();
    const int xruns = test::ServerLosses::FromLog(log).lateClients;
    if (xruns == 0) {
        EXPECT_EQ(Hex(got), Hex(all)) << receiver.Errors() << "\njackd:\n" << log;
    } else {
        std::printf("jackd reported %d xrun(s); %zu of %zu messages arrived\n", xruns, got.size(), all.size());
        // A client that misses a cycle (the server was late, under load)
        // loses that cycle's events: at most one cycle's worth per xrun.
        // What arrived is still whole, once each and in order.
        EXPECT_TRUE(InOrderWithin(got, all)) << Hex(got) << "\njackd:\n" << log;
        EXPECT_LE(all.size() - std::min(all.size(), got.size()), static_cast<std::size_t>(xruns) * kCycleMessages)
            << xruns << " xruns\njackd:\n"
            << log;
    }
    EXPECT_FALSE(port.Backend().Lost());
    port.Close();
}

INSTANTIATE_TEST_SUITE_P(Targets, JackStallTest, ::testing::Values(Target::kVirtualPort, Target::kNumberedDevice),
                         [](const auto& info) {
                             return info.param == Target::kVirtualPort ? std::string("VirtualPort")
                                                                       : std::string("NumberedDevice");
                         });

}  // namespace
}  // namespace velko
