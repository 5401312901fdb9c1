// MidiOutPort on a real JACK server: a private `jackd -d dummy`, a
// jack_midi_dump process as the receiver, and the jack_* tools to connect and
// inspect ports.

#include "midi/outport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "support/fakebackend.h"
#include "support/mididump.h"
#include "support/privatejackd.h"

namespace velko {
namespace {

using test::Bytes;
using test::Hex;
using test::RunCommand;
using test::ShellQuote;
using test::WaitUntil;

constexpr const char* kVirtualJackPort = "Velko:Velko";

Bytes Sysex(std::size_t size, std::uint8_t seed)
{
    Bytes m(size);
    m.front() = 0xF0;
    for (std::size_t i = 1; i + 1 < size; ++i) {
        m[i] = static_cast<std::uint8_t>((seed + i * 7) & 0x7F);
    }
    m.back() = 0xF7;
    return m;
}

const Bytes kTone = {0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x00, 0x10, 0x6E, 0x00, 0x00, 0xF7};
const Bytes kWave = {0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x00, 0x10, 0x01, 0x00, 0x02, 0x02, 0x06, 0x63, 0xF7};
const Bytes kLong = Sysex(140, 3);

// A receiver "<client>:input" that keeps every message it gets, ready once
// its port is listed.
class Receiver : public test::MidiDump {
public:
    explicit Receiver(const std::string& client) : MidiDump(client)
    {
        ok_ = WaitUntil([&] {
            std::string out;
            RunCommand("jack_lsp", &out);
            std::istringstream lines(out);
            std::string line;
            while (std::getline(lines, line)) {
                if (line == PortName()) {
                    return true;
                }
            }
            return false;
        });
    }

    bool Ok() const { return ok_; }
    std::string Error() const { return "no port " + PortName() + " appeared: " + Errors(); }

private:
    bool ok_ = false;
};

class JackPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(jackd_.Ready()) << "jackd did not start:\n" << jackd_.Log();
        ::setenv("VELKO_MIDI_API", "jack", 1);
    }
    void TearDown() override { ::unsetenv("VELKO_MIDI_API"); }

    std::unique_ptr<MidiOutPort> MakePort()
    {
        auto port = std::make_unique<MidiOutPort>(MakeSystemBackend(), dir_.path().toStdString());
        // Bytes and order on JACK, not pacing: with no gap every message
        // leaves at once, so no event loop is needed to drive the queue.
        port->SetSendGap(std::chrono::milliseconds(0));
        return port;
    }

    // Entry index (device + 1) of the numbered device with that name, after
    // waiting for it to show up in a scan; -1 if it never did.
    static int EntryOf(MidiOutPort& port, const std::string& name)
    {
        int entry = -1;
        WaitUntil([&] {
            const int count = port.DeviceCount();
            for (int i = 0; i < count; ++i) {
                port.SelectDevice(i);
                if (port.DeviceName() == name) {
                    entry = i + 1;
                    return true;
                }
            }
            return false;
        });
        return entry;
    }

    std::string Jack(const std::string& tool, const std::string& args = "")
    {
        std::string out;
        RunCommand(tool + " -s " + ShellQuote(jackd_.Name()) + " " + args, &out);
        return out;
    }

    // Whether jack_lsp -c lists `to` under `from`; a listing that failed
    // is not taken for one without the connection.
    bool Connected(const std::string& from, const std::string& to)
    {
        std::istringstream lines(jackd_.Ports("-c"));
        std::string line;
        std::string current;
        while (std::getline(lines, line)) {
            if (!line.empty() && line[0] != ' ') {
                current = line;
            } else if (current == from && line.find_first_not_of(' ') != std::string::npos &&
                       line.substr(line.find_first_not_of(' ')) == to) {
                return true;
            }
        }
        return false;
    }

    QTemporaryDir dir_;
    test::PrivateJackd jackd_;
};

TEST_F(JackPortTest, JackIsChosenAndTheVirtualPortExists)
{
    auto backend = MakeSystemBackend();
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->ApiName(), "jack");
    EXPECT_TRUE(backend->HasVirtualPort());
    EXPECT_TRUE(WaitUntil([&] { return Jack("jack_lsp").find(kVirtualJackPort) != std::string::npos; }))
        << Jack("jack_lsp");

    // Without the variable, JACK is the fallback when there is no sequencer.
    ::unsetenv("VELKO_MIDI_API");
    if (::access("/dev/snd/seq", R_OK | W_OK) != 0) {
        auto chosen = MakeSystemBackend();
        EXPECT_EQ(chosen->ApiName(), "jack");
    }
}

TEST_F(JackPortTest, NumberedDeviceReceivesExactBytesInOrder)
{
    Receiver receiver("recv");
    ASSERT_TRUE(receiver.Ok()) << receiver.Error();
    auto port = MakePort();
    const int entry = EntryOf(*port, receiver.PortName());
    ASSERT_GT(entry, 0) << "receiver never listed";
    port->SelectDevice(-1);
    for (int i = 0; i < port->DeviceCount(); ++i) {
        port->SelectDevice(i);
        EXPECT_NE(port->DeviceName().rfind("Velko", 0), 0u) << "own port listed: " << port->DeviceName();
    }

    OpenMidiOut(*port, entry);
    ASSERT_TRUE(port->IsOpen());
    EXPECT_TRUE(WaitUntil([&] { return Connected(receiver.PortName(), "Velko:Velko output"); }))
        << Jack("jack_lsp", "-c");
    port->SendSysx(kTone);
    port->SendSysx(kWave);
    port->SendSysx(kLong);
    EXPECT_EQ(Hex(receiver.WaitFor(3)), Hex({kTone, kWave, kLong}));

    // A message sent just before Close goes out once: while the port is
    // being let go, the receiver must not read the last cycle's buffer again.
    port->SendSysx(kTone);
    port->Close();
    EXPECT_TRUE(WaitUntil([&] { return !Connected(receiver.PortName(), "Velko:Velko output"); }))
        << "Close releases the connection\n"
        << Jack("jack_lsp", "-c");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // dozens of cycles
    EXPECT_EQ(Hex(receiver.Received()), Hex({kTone, kWave, kLong, kTone})) << receiver.Errors();
    // A port still connected but no longer looked after by its owner gives
    // the receiver an uncleared buffer, which libjack reports there.
    EXPECT_EQ(receiver.Errors().find("MidiBufferMixdown"), std::string::npos) << receiver.Errors();
}

TEST_F(JackPortTest, VirtualPortConnectionSurvivesCloseAndOpen)
{
    Receiver receiver("recv");
    ASSERT_TRUE(receiver.Ok()) << receiver.Error();
    auto port = MakePort();
    port->DeviceCount();
    OpenMidiOut(*port, 0);
    ASSERT_TRUE(port->IsOpen());
    EXPECT_EQ(port->DeviceName(), "Velko (virtual port)");

    Jack("jack_connect", std::string(kVirtualJackPort) + " " + ShellQuote(receiver.PortName()));
    ASSERT_TRUE(WaitUntil([&] { return Connected(kVirtualJackPort, receiver.PortName()); })) << Jack("jack_lsp", "-c");

    std::string account;
    const auto first = test::SendOverNewConnection(
        jackd_, receiver, {kTone}, [&](const Bytes& m) { port->SendSysx(m); }, &account);
    ASSERT_EQ(Hex(first), Hex({kTone})) << account;
    ASSERT_EQ(Hex(receiver.Received()), Hex({kTone})) << account;

    port->Close();
    port->SendSysx(kLong);  // gated: must never arrive
    EXPECT_TRUE(Connected(kVirtualJackPort, receiver.PortName())) << "lost on Close\n" << Jack("jack_lsp", "-c");
    OpenMidiOut(*port, 0);  // closes once more on device -1, then opens
    ASSERT_TRUE(port->IsOpen());
    EXPECT_TRUE(Connected(kVirtualJackPort, receiver.PortName())) << "lost on Open\n" << Jack("jack_lsp", "-c");

    port->SendSysx(kWave);
    port->SendSysx(kTone);
    // Had the gated message gone out, it would sit before these two.
    EXPECT_EQ(Hex(receiver.WaitFor(3)), Hex({kTone, kWave, kTone}));
}

TEST_F(JackPortTest, VanishedDeviceFailsToOpenWithOneWarning)
{
    auto port = MakePort();
    int entry = -1;
    {
        Receiver receiver("gone");
        ASSERT_TRUE(receiver.Ok()) << receiver.Error();
        entry = EntryOf(*port, receiver.PortName());
        ASSERT_GT(entry, 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return Jack("jack_lsp").find("gone:in") == std::string::npos; }));
    Receiver other("other");  // a different device the port must not pick instead
    ASSERT_TRUE(other.Ok()) << other.Error();
    ASSERT_TRUE(WaitUntil([&] { return Jack("jack_lsp").find("other:in") != std::string::npos; }));

    ::testing::internal::CaptureStderr();
    OpenMidiOut(*port, entry);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("gone:in"), std::string::npos) << err;
    port->SendSysx(kTone);
    EXPECT_TRUE(other.Received().empty());
}

TEST(JackBackendChoice, NoServerMeansNoMidiAndOneWarning)
{
    // A server name nobody uses, so this never reaches a real server.
    const std::string nobody = "velko-test-absent-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", nobody.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    ::setenv("VELKO_MIDI_API", "jack", 1);
    ::testing::internal::CaptureStderr();
    auto backend = MakeSystemBackend();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::unsetenv("VELKO_MIDI_API");

    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->ApiName(), "none");
    EXPECT_FALSE(backend->HasVirtualPort());
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("no MIDI system"), std::string::npos) << err;

    // The program goes on: the file device works, sends elsewhere are dropped.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    MidiOutPort port(std::move(backend), dir.path().toStdString());
    ASSERT_EQ(port.DeviceCount(), 1);
    OpenMidiOut(port, 0);
    EXPECT_FALSE(port.IsOpen());
    port.SendSysx(kTone);
    OpenMidiOut(port, 1);
    EXPECT_TRUE(port.IsOpen());
    port.SendSysx(kTone);
    port.Close();
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(dir.path().toStdString()) / kSyxFileName), kTone.size());
}

}  // namespace
}  // namespace velko
