// The user's wiring of Velko's virtual ports on a private JACK server: it is
// listed, stored in the per-user settings, and made again by the next
// backend where its ports are there; the others are kept for a later run.
// The output port tells when a message leaves connected to nothing.

#include "midi/connectionmemory.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi/jackbackend.h"
#include "settings/usersettings.h"
#include "support/jackfixture.h"
#include "support/privatejackd.h"
#include "support/tempconfig.h"

namespace velko {
namespace {

using test::WaitUntil;

// Full JACK names in client:port form. kOut is a source and kIn a destination, which fixes their
// place in the Connect calls, as jack_connect takes the source first.
constexpr const char* kOut = "Velko:Velko";
constexpr const char* kIn = "Velko:Velko In";

// A space goes in front of each name, so {"peer:in"} reads "{ peer:in }" and an empty list "{ }"
// in a failure text.
std::string Shown(const std::vector<std::string>& names)
{
    std::string s = "{";
    for (const std::string& n : names) s += " " + n;
    return s + " }";
}

// Takes an optional because Connections() gives nullopt once the server is lost. A plain
// PortWiring, such as Missing() in the tests below, converts to it.
std::string Shown(const std::optional<PortWiring>& w)
{
    return w ? "output " + Shown(w->output) + ", input " + Shown(w->input) : std::string("(cannot tell)");
}

// A program of the test's own with a MIDI input "peer:in" and output
// "peer:out", and the patchbay's powers: it connects Velko's ports and reads
// what they are connected to.
class Peer {
public:
    // JackNoStartServer makes the open fail rather than launch a server of its own. A failure at
    // any step leaves ok_ false, so the fixtures check Ok() before a test relies on the ports.
    // Activation comes last because JACK connects ports of active clients only.
    Peer()
    {
        client_ = jack_client_open("peer", JackNoStartServer, nullptr);
        if (client_ == nullptr) return;
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        ok_ = in_ != nullptr && out_ != nullptr && jack_activate(client_) == 0;
    }
    // Closing the client removes its ports and their connections too. Tests use this, through
    // peer_.reset(), to play a program that ends.
    ~Peer()
    {
        if (client_ != nullptr) jack_client_close(client_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool Ok() const { return ok_; }
    // True only when this call made the connection: JACK answers a connection that already exists
    // with a nonzero code as well.
    bool Connect(const char* from, const char* to) { return jack_connect(client_, from, to) == 0; }
    bool Disconnect(const char* from, const char* to) { return jack_disconnect(client_, from, to) == 0; }

    // What peer:in gets from, and what peer:out sends to.
    std::vector<std::string> Senders() const { return Connections(in_); }
    std::vector<std::string> Receivers() const { return Connections(out_); }

private:
    // JACK returns null, not an empty array, for a port without connections. Otherwise the array
    // ends with a null entry and belongs to the caller, so the names are copied into strings
    // before jack_free.
    std::vector<std::string> Connections(jack_port_t* port) const
    {
        std::vector<std::string> names;
        const char** ports = jack_port_get_all_connections(client_, port);
        if (ports != nullptr) {
            for (const char** p = ports; *p != nullptr; ++p) names.emplace_back(*p);
            jack_free(ports);
        }
        return names;
    }

    // Stays null when the open fails, and then the destructor has nothing to close.
    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
    bool ok_ = false;
};

// Both directions must be there: with Velko's output on peer:in but peer:out not yet on Velko's
// input this is false, and a WaitUntil around it goes on polling. Other connections do not matter.
bool WiredToVelko(const Peer& peer)
{
    const auto senders = peer.Senders();
    const auto receivers = peer.Receivers();
    return std::find(senders.begin(), senders.end(), kOut) != senders.end() &&
           std::find(receivers.begin(), receivers.end(), kIn) != receivers.end();
}

// The base fixture's setup runs first and its teardown last, so the peer is opened and closed in
// between.
class JackWiring : public test::OnPrivateJackd<> {
protected:
    void SetUp() override
    {
        // A fatal failure inside a called function ends just that function. Without this wrapper
        // the peer would be opened even though the base setup had failed.
        ASSERT_NO_FATAL_FAILURE(OnPrivateJackd::SetUp());
        peer_ = std::make_unique<Peer>();
        ASSERT_TRUE(peer_->Ok());
    }
    void TearDown() override
    {
        peer_.reset();
        OnPrivateJackd::TearDown();
    }

    // A gtest ASSERT cannot stand in a function that returns a value. A failed start is therefore
    // recorded here and returned as null, and the callers assert on the pointer before they use
    // it.
    std::unique_ptr<MidiBackend> Start()
    {
        std::string error;
        auto backend = StartJackBackend(error);
        EXPECT_TRUE(backend) << error;
        return backend;
    }

    // A second UserSettings on this path stands for a later run: it shows what reached the file,
    // not what the first object holds in memory.
    QString SettingsFile() const { return dir_.filePath(QStringLiteral("velko.conf")); }

    std::unique_ptr<Peer> peer_;
};

// Two runs of the program in one test: the inner block is the first, and its end destroys the
// backend and with it the ports; the second backend then starts from the stored file alone.
TEST_F(JackWiring, IsListedStoredAndMadeAgainByTheNextBackend)
{
    {
        auto backend = Start();
        ASSERT_TRUE(backend);
        ASSERT_TRUE(peer_->Connect(kOut, "peer:in"));
        ASSERT_TRUE(peer_->Connect("peer:out", kIn));
        // The first list holds the receivers of the virtual output, the second the senders into
        // the virtual input.
        const PortWiring want{{"peer:in"}, {"peer:out"}};
        ASSERT_TRUE(WaitUntil([&] { return backend->Connections() == want; })) << Shown(backend->Connections());
        // The argument picks the output: true asks about the virtual port, false about the device
        // output.
        EXPECT_EQ(backend->Connected(true), true);
        EXPECT_EQ(backend->Connected(false), false) << "the device output is connected to nothing";

        UserSettings settings(SettingsFile());
        ConnectionMemory memory;
        // Store reads the wiring from the live backend, so it has to run before the block ends.
        ASSERT_TRUE(memory.Store(*backend, settings));
    }
    const UserSettings stored(SettingsFile());
    EXPECT_EQ(stored.JackOutputWiring(), QStringList{QStringLiteral("peer:in")});
    EXPECT_EQ(stored.JackInputWiring(), QStringList{QStringLiteral("peer:out")});
    // Without this wait the last check could find connections left by the first client and pass
    // although Restore had made none.
    ASSERT_TRUE(WaitUntil([&] { return peer_->Senders().empty() && peer_->Receivers().empty(); }))
        << "the old client's connections stay";

    auto backend = Start();
    ASSERT_TRUE(backend);
    // Starting a backend connects nothing by itself; the change seen below is the work of Restore.
    EXPECT_EQ(backend->Connected(true), false);
    ConnectionMemory memory;
    memory.Restore(*backend, stored);
    // At once: a message sent right after the start must not seem lost.
    EXPECT_EQ(backend->Connected(true), true);
    EXPECT_TRUE(memory.Missing().Empty()) << Shown(memory.Missing());
    // Asks the peer, so the connections are confirmed from the other end and not just by the
    // backend that made them.
    EXPECT_TRUE(WaitUntil([&] { return WiredToVelko(*peer_); }))
        << "peer:in from " << Shown(peer_->Senders()) << ", peer:out to " << Shown(peer_->Receivers());
}

// Stored wiring, and what the next exit stores after the restore and after
// the user took the one made connection away.
struct MissingCase {
    const char* name;
    QStringList output, input;
    // What Missing() must hold right after the restore: the stored names that could not be
    // connected.
    PortWiring missing;
    QStringList storedOutput, storedInput;    // at an exit right after the restore
    QStringList outputWithout, inputWithout;  // after peer:in is disconnected
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

// The same setup as JackWiring, on the base fixture that also carries a test parameter.
class JackWiringMissing : public test::OnPrivateJackd<::testing::TestWithParam<MissingCase>> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OnPrivateJackd::SetUp());
        peer_ = std::make_unique<Peer>();
        ASSERT_TRUE(peer_->Ok());
    }
    void TearDown() override
    {
        peer_.reset();
        OnPrivateJackd::TearDown();
    }
    std::unique_ptr<Peer> peer_;
};

TEST_P(JackWiringMissing, PortsNotThereAreSkippedAndKept)
{
    const MissingCase& c = GetParam();
    UserSettings settings(dir_.filePath(QStringLiteral("velko.conf")));
    ASSERT_TRUE(settings.SetJackOutputWiring(c.output));
    ASSERT_TRUE(settings.SetJackInputWiring(c.input));
    std::string error;
    auto backend = StartJackBackend(error);
    ASSERT_TRUE(backend) << error;

    ConnectionMemory memory;
    memory.Restore(*backend, settings);
    EXPECT_EQ(memory.Missing(), c.missing) << Shown(memory.Missing());
    EXPECT_EQ(backend->Connected(true), true);
    // peer:in is the one stored name in the three cases that can be connected, so the live wiring
    // is the same for them.
    ASSERT_TRUE(WaitUntil([&] {
        return backend->Connections() == PortWiring{{"peer:in"}, {}};
    })) << Shown(backend->Connections());

    // Live connections are stored first and the missing names after them: "ProgramsNotRunning"
    // starts with gone:in, peer:in and ends with peer:in, gone:in.
    ASSERT_TRUE(memory.Store(*backend, settings));
    EXPECT_EQ(settings.JackOutputWiring(), c.storedOutput);
    EXPECT_EQ(settings.JackInputWiring(), c.storedInput);

    // A connection the user takes away must drop out of the settings, while a name that was
    // missing stays: peer:in, gone:in becomes gone:in.
    ASSERT_TRUE(peer_->Disconnect(kOut, "peer:in"));
    // An empty PortWiring is a real answer, "connected to nothing", and differs from nullopt,
    // "cannot tell".
    ASSERT_TRUE(WaitUntil([&] { return backend->Connections() == PortWiring{}; })) << Shown(backend->Connections());
    EXPECT_EQ(backend->Connected(true), false);
    ASSERT_TRUE(memory.Store(*backend, settings));
    EXPECT_EQ(settings.JackOutputWiring(), c.outputWithout);
    EXPECT_EQ(settings.JackInputWiring(), c.inputWithout);
}

// The fixture's peer provides the first two ports; no client named gone is opened here, so the
// other two stay missing.
const QString kPeerIn = QStringLiteral("peer:in");
const QString kPeerOut = QStringLiteral("peer:out");
const QString kGoneIn = QStringLiteral("gone:in");
const QString kGoneOut = QStringLiteral("gone:out");

INSTANTIATE_TEST_SUITE_P(
    Cases, JackWiringMissing,
    ::testing::Values(MissingCase{"AllThere", {kPeerIn}, {}, {}, {kPeerIn}, {}, {}, {}},
                      MissingCase{"ProgramsNotRunning",
                                  {kGoneIn, kPeerIn},
                                  {kGoneOut},
                                  {{"gone:in"}, {"gone:out"}},
                                  {kPeerIn, kGoneIn},
                                  {kGoneOut},
                                  {kGoneIn},
                                  {kGoneOut}},
                      // A port of the wrong direction is never connected, and waits as one not there.
                      MissingCase{"WrongDirection",
                                  {kPeerIn, kPeerOut},
                                  {kPeerIn},
                                  {{"peer:out"}, {"peer:in"}},
                                  {kPeerIn, kPeerOut},
                                  {kPeerIn},
                                  {kPeerOut},
                                  {kPeerIn}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JackWiring, ALostServerForgetsNothing)
{
    UserSettings settings(SettingsFile());
    ASSERT_TRUE(settings.SetJackOutputWiring({kPeerIn}));
    auto backend = Start();
    ASSERT_TRUE(backend);
    ConnectionMemory memory;
    memory.Restore(*backend, settings);
    ASSERT_EQ(backend->Connected(true), true);

    peer_.reset();
    jackd_.Kill();
    ASSERT_TRUE(WaitUntil([&] { return backend->Lost(); }));
    // nullopt rather than an empty wiring: Store can then tell a lost server from a user who
    // disconnected everything, and keeps the stored list.
    EXPECT_EQ(backend->Connections(), std::nullopt);
    EXPECT_EQ(backend->Connected(true), std::nullopt);
    EXPECT_TRUE(backend->Reconnect({{"peer:in"}, {}}).Empty());
    ASSERT_TRUE(memory.Store(*backend, settings));
    EXPECT_EQ(UserSettings(SettingsFile()).JackOutputWiring(), QStringList{kPeerIn});
}

// The port calls its handler at the first message of a run that reaches no
// one, and at the first that reaches someone again; never in between.
TEST_F(JackWiring, PortReportsARunOfMessagesThatReachNoOne)
{
    MidiOutPort port(BackendFactory(&MakeSystemBackend), dir_.path().toStdString());
    // Makes sure the system backend is the JACK one; the checks below would mean nothing on
    // another API.
    ASSERT_EQ(port.Backend().ApiName(), "jack");
    port.SetSendGap(std::chrono::milliseconds(0));
    std::vector<bool> reports;
    port.SetReachHandler([&](bool connected) { reports.push_back(connected); });
    port.DeviceCount();
    port.SelectDevice(-1);
    port.Open();
    ASSERT_TRUE(port.IsOpen());
    const std::vector<std::uint8_t> note = {0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x00, 0x10, 0x6E, 0x00, 0x00, 0xF7};
    // Drives the queue by hand until it is empty, so whatever these messages had to report is in
    // before the caller compares.
    auto send = [&](int n) {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(port.SendSysx(note));
        ASSERT_TRUE(WaitUntil([&] {
            port.SendDue();
            return port.PendingMessages() == 0;
        }));
    };

    send(3);
    EXPECT_EQ(reports, std::vector<bool>{false});
    ASSERT_TRUE(peer_->Connect(kOut, "peer:in"));
    // The backend must have seen the new connection before the next send, or its first message
    // could still count as lost.
    ASSERT_TRUE(WaitUntil([&] { return port.Backend().Connected(true) == true; }));
    send(2);
    EXPECT_EQ(reports, (std::vector<bool>{false, true}));
    ASSERT_TRUE(peer_->Disconnect(kOut, "peer:in"));
    ASSERT_TRUE(WaitUntil([&] { return port.Backend().Connected(true) == false; }));
    send(2);
    EXPECT_EQ(reports, (std::vector<bool>{false, true, false}));
    // The receiver's program ends: its connection goes with it.
    ASSERT_TRUE(peer_->Connect(kOut, "peer:in"));
    ASSERT_TRUE(WaitUntil([&] { return port.Backend().Connected(true) == true; }));
    peer_.reset();
    ASSERT_TRUE(WaitUntil([&] { return port.Backend().Connected(true) == false; }));
}

// The device output counts as connected from the open on: its first
// message must not seem lost.
TEST_F(JackWiring, DeviceOutputIsConnectedFromTheOpen)
{
    MidiOutPort port(BackendFactory(&MakeSystemBackend), dir_.path().toStdString());
    ASSERT_EQ(port.Backend().ApiName(), "jack");
    std::vector<bool> reports;
    port.SetReachHandler([&](bool connected) { reports.push_back(connected); });
    // Looks the receiver up by name, as other outputs may be listed before it. Without a match the
    // last device stays selected and the assertion after the loop fails.
    const int count = port.DeviceCount();
    for (int i = 0; i < count; ++i) {
        port.SelectDevice(i);
        if (port.DeviceName() == "peer:in") break;
    }
    ASSERT_EQ(port.DeviceName(), "peer:in");
    port.Open();
    ASSERT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Backend().Connected(false), true);
    EXPECT_EQ(port.Backend().Connected(true), false) << "the virtual port is not wired";
    ASSERT_TRUE(port.SendSysx(
        std::vector<std::uint8_t>{0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x00, 0x10, 0x6E, 0x00, 0x00, 0xF7}));
    // A first message that reaches a receiver is no change worth a report.
    EXPECT_TRUE(reports.empty());
    port.Close();
    EXPECT_TRUE(WaitUntil([&] { return port.Backend().Connected(false) == false; }));
}

}  // namespace
}  // namespace velko

int main(int argc, char** argv)
{
    // Runs before anything can read or write settings, so the tests stay out of the user's own
    // configuration.
    velko::test::UseTemporaryConfigHome();
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already taken its own flags out of argv when Qt gets to see it.
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
