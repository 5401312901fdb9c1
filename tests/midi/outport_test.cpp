/*
 * Checks the MIDI output port mostly against a fake backend, whose shared state sets the devices
 * and failures and records what was opened, closed and sent. The usual path is DeviceCount, which
 * scans and fixes the numbering, then SelectDevice and Open, then SendSysx, which delivers or
 * drops a message, then Close. Results are read from the fake's lists, from a real file in a
 * temporary folder and from the warnings caught. Other tests cover the call order of OpenMidiOut,
 * the choice of backend by VELKO_MIDI_API and the hex text. The warning log is shared by the whole
 * process, so the fixture clears it before a test.
 */
#include "midi/outport.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/fakebackend.h"
#include "support/manualclock.h"
#include "support/warningcatcher.h"

namespace velko {
namespace {

using test::Bytes;
using test::FakeMidiState;
using test::Hex;

// Three messages that can be told apart, of 12, 12 and 15 bytes. The full disk test depends on
// these lengths, and the logging test spells out the bytes of kAttack12.
const Bytes kAttack10 = {0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x00, 0x10, 0x6E, 0x00, 0x00, 0xF7};
const Bytes kAttack12 = {0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x00, 0x12, 0x6E, 0x00, 0x7E, 0xF7};
const Bytes kSquareWave = {0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x00, 0x10, 0x01, 0x00, 0x02, 0x02, 0x06, 0x63, 0xF7};

using test::WarningCatcher;

class MidiOutPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        WarningCatcher::Clear();
        // Two outputs, so DeviceCount gives 3: devices 0 and 1 are these and device 2 is the SysEx
        // file. The virtual port, device -1, is not counted.
        state_->outputNames = {"Synth:in 20:0", "Thru:port 14:0"};
    }

    std::filesystem::path Dir() const { return dir_.path().toStdString(); }
    std::filesystem::path SyxPath() const { return Dir() / kSyxFileName; }

    // Built on first use, so a test can still change state_ before the port sees it. A test that
    // puts a new object into state_ must also reset port_, or the old port goes on with the old
    // state.
    MidiOutPort& Port()
    {
        if (!port_) {
            port_ = std::make_unique<MidiOutPort>(test::MakeFakeBackend(state_), Dir());
            // Message content, not pacing: with no gap every message leaves at once.
            port_->SetSendGap(std::chrono::milliseconds(0));
        }
        return *port_;
    }

    // Reads the file afresh at each call, also while the port has it open. A file that is not
    // there gives empty contents, not an error.
    Bytes SyxContents() const
    {
        std::ifstream in(SyxPath(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Members are destroyed in reverse order, so the port goes before the fake's state and before
    // the folder its file lies in.
    QTemporaryDir dir_;
    std::shared_ptr<FakeMidiState> state_ = std::make_shared<FakeMidiState>();
    std::unique_ptr<MidiOutPort> port_;
    WarningCatcher recorder_;
};

TEST_F(MidiOutPortTest, DevicesAreVirtualPortThenBackendOutputsThenSyxFile)
{
    MidiOutPort& port = Port();
    ASSERT_EQ(port.DeviceCount(), 3);

    // With two backend outputs the valid indexes run from -1 to 2. Just outside, 3 and -2 can
    // still be selected and read back, but have an empty name.
    const std::vector<std::pair<int, std::string>> expected = {
        {-1, "Velko (virtual port)"},
        {0, "Synth:in 20:0"},
        {1, "Thru:port 14:0"},
        {2, "SysEx file (velko-out.syx)"},
        {3, ""},
        {-2, ""},
    };
    for (const auto& [index, name] : expected) {
        port.SelectDevice(index);
        EXPECT_EQ(port.SelectedDevice(), index);
        EXPECT_EQ(port.DeviceName(), name) << "device " << index;
    }
}

TEST_F(MidiOutPortTest, NumberingHoldsUntilNextScan)
{
    MidiOutPort& port = Port();
    ASSERT_EQ(port.DeviceCount(), 3);
    // The backend's list changes behind the port's back; until the next DeviceCount the port
    // answers from the list it scanned.
    state_->outputNames = {"Other:in 24:0"};
    port.SelectDevice(1);
    EXPECT_EQ(port.DeviceName(), "Thru:port 14:0");

    ASSERT_EQ(port.DeviceCount(), 2);
    // The rescan keeps the selected index, not the device: index 1 was "Thru:port 14:0" and, with
    // one output left, is now the file.
    EXPECT_EQ(port.DeviceName(), "SysEx file (velko-out.syx)");
    port.SelectDevice(0);
    EXPECT_EQ(port.DeviceName(), "Other:in 24:0");
}

TEST_F(MidiOutPortTest, NullBackendOffersOnlyTheSyxFile)
{
    // Built here rather than by Port(), which would bring in the fake backend. With no outputs the
    // file moves up to index 0.
    MidiOutPort port(MakeNullBackend(), Dir());
    ASSERT_EQ(port.DeviceCount(), 1);
    port.SelectDevice(0);
    EXPECT_EQ(port.DeviceName(), "SysEx file (velko-out.syx)");
    port.Open();
    ASSERT_TRUE(port.IsOpen());
    port.SendSysx(kAttack10);
    EXPECT_EQ(Hex(SyxContents()), Hex(kAttack10));

    // No MIDI system: the virtual port cannot open, sends are dropped, and
    // nothing beyond the backend's own warning at creation is printed.
    port.Close();
    port.SelectDevice(-1);
    port.Open();
    EXPECT_FALSE(port.IsOpen());
    port.SendSysx(kAttack12);
    EXPECT_EQ(WarningCatcher::Count(), 0) << WarningCatcher::Everything();
}

TEST_F(MidiOutPortTest, SendReachesOnlyTheSelectedOutputOnceAndUnchanged)
{
    MidiOutPort& port = Port();
    ASSERT_EQ(port.DeviceCount(), 3);

    OpenMidiOut(port, 2);  // entry 2 is device 1
    ASSERT_TRUE(port.IsOpen());
    EXPECT_EQ(state_->openOutput, "Thru:port 14:0");
    port.SendSysx(kAttack10);
    port.SendSysx(kSquareWave);

    OpenMidiOut(port, 0);  // entry 0 is the virtual port
    ASSERT_TRUE(port.IsOpen());
    EXPECT_EQ(state_->openOutput, "") << "the numbered output is released";
    port.SendSysx(kAttack12);

    // The two messages sent while device 1 was open are here and the third is not: it went out
    // through the virtual port alone.
    ASSERT_EQ(state_->sentOutput.size(), 2u);
    EXPECT_EQ(state_->sentOutput[0].first, "Thru:port 14:0");
    EXPECT_EQ(Hex(state_->SentOutputBytes()), Hex({kAttack10, kSquareWave}));
    EXPECT_EQ(Hex(state_->sentVirtual), Hex({kAttack12}));
    EXPECT_FALSE(std::filesystem::exists(SyxPath()));
    EXPECT_EQ(WarningCatcher::Count(), 0) << WarningCatcher::Everything();
}

// A backend that places messages in time itself gets each one its
// lookahead before it is due, with that due time, on whichever port.
TEST_F(MidiOutPortTest, BackendWithALookaheadGetsEachMessageThatEarlyWithItsDueTime)
{
    using namespace std::chrono_literals;
    for (const int device : {-1, 1}) {
        SCOPED_TRACE(device);
        // A fresh state for each device, so the due times of one round cannot mix with the next.
        // The port is reset as well, so that Port() builds it on this state.
        state_ = std::make_shared<FakeMidiState>();
        state_->outputNames = {"Synth:in 20:0", "Thru:port 14:0"};
        state_->lookahead = 5ms;
        port_.reset();
        // The test and the port share this clock: moving clock->now forward is what lets time pass
        // for the port.
        auto clock = std::make_shared<test::Clock>();
        MidiOutPort& port = Port();
        port.SetClock(std::make_unique<test::ManualClock>(clock));
        port.SetSendGap(20ms);
        port.DeviceCount();
        port.SelectDevice(device);
        port.Open();
        ASSERT_TRUE(port.IsOpen());
        const std::vector<Bytes> sent = {kAttack10, kAttack12, kSquareWave};
        const auto start = clock->now;
        for (const Bytes& m : sent) port.SendSysx(m);
        // The fake keeps due times apart for the virtual port and the numbered outputs. This is a
        // reference, so it grows as messages are handed over below.
        auto& due = device == -1 ? state_->dueVirtual : state_->dueOutput;
        // Starts with one entry because the first message has already gone out inside SendSysx.
        std::vector<PortClock::time_point> handed = {clock->now};
        // The limit of one second on the manual clock ends the loop should the queue never drain;
        // the count of due times then fails the test.
        while (port.PendingMessages() > 0 && clock->now < start + 1s) {
            clock->now += 100us;
            port.SendDue();
            // A new due time means that this SendDue handed a message over, so the present time is
            // noted next to it at the same index.
            if (due.size() > handed.size()) handed.push_back(clock->now);
        }
        EXPECT_EQ(Hex(device == -1 ? state_->sentVirtual : state_->SentOutputBytes()), Hex(sent));
        ASSERT_EQ(due.size(), 3u);
        EXPECT_EQ(due[0], start) << "the first leaves at once";
        for (std::size_t i = 1; i < 3; ++i) {
            // Due times build on one another and not on when the message was handed over, so the
            // lookahead does not add up: each is the one before plus that message's wire time plus
            // the 20 ms gap.
            EXPECT_EQ(due[i], due[i - 1] + WireTime(sent[i - 1].size()) + 20ms) << i;
            EXPECT_EQ(due[i] - handed[i], 5ms) << i;
        }
    }
}

// Records the calls OpenMidiOut makes, in order.
struct CallLog {
    bool open = false;
    int selected = -1;
    std::vector<std::string> calls;

    // Close and Open change the state as on a real port, so steps that look at it after their own
    // calls see the effect.
    bool IsOpen() const { return open; }
    int SelectedDevice() const { return selected; }
    void Close()
    {
        calls.push_back("Close");
        open = false;
    }
    void SelectDevice(int i)
    {
        calls.push_back("SelectDevice(" + std::to_string(i) + ")");
        selected = i;
    }
    void Open()
    {
        calls.push_back("Open");
        open = true;
    }
};

// The separator goes in front of each call but the first, so no calls give an empty text.
std::string Join(const std::vector<std::string>& calls)
{
    std::string text;
    for (const auto& c : calls) {
        text += (text.empty() ? "" : ", ") + c;
    }
    return text;
}

TEST(OpenMidiOutSteps, ClosesWhenOpenOrOnDeviceMinusOneThenSelectsEntryMinusOneAndOpens)
{
    struct Case {
        bool open;
        int selected;
        int entry;
        const char* calls;
    };
    // The rule behind the table: Close comes first if the port is open or device -1 is selected,
    // and the device is the entry minus one. So {false, 4, 0} has no Close, as neither holds, and
    // selects -1.
    const Case cases[] = {
        {false, -1, 0, "Close, SelectDevice(-1), Open"},  // closed, yet device -1 closes
        {false, -1, 3, "Close, SelectDevice(2), Open"},  {true, -1, 1, "Close, SelectDevice(0), Open"},
        {true, 2, 0, "Close, SelectDevice(-1), Open"},   {true, 0, 1, "Close, SelectDevice(0), Open"},
        {false, 0, 2, "SelectDevice(1), Open"},          {false, 4, 0, "SelectDevice(-1), Open"},
    };
    for (const Case& c : cases) {
        CallLog log{c.open, c.selected, {}};
        OpenMidiOutSteps(log, c.entry);
        EXPECT_EQ(Join(log.calls), c.calls) << "open=" << c.open << " selected=" << c.selected << " entry=" << c.entry;
    }
}

TEST_F(MidiOutPortTest, OpenMidiOutReopensTheSameDevice)
{
    MidiOutPort& port = Port();
    ASSERT_EQ(port.DeviceCount(), 3);
    OpenMidiOut(port, 1);
    OpenMidiOut(port, 1);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.SelectedDevice(), 0);
    // Two opens but one close: only the second call finds the device open, and closing a closed
    // port does not reach the backend.
    EXPECT_EQ(state_->openCalls, (std::vector<std::string>{"Synth:in 20:0", "Synth:in 20:0"}));
    EXPECT_EQ(state_->closeCalls, 1);
    EXPECT_EQ(state_->openOutput, "Synth:in 20:0");
}

TEST_F(MidiOutPortTest, CloseAndSendOnClosedPortHaveNoEffect)
{
    MidiOutPort& port = Port();
    ASSERT_EQ(port.DeviceCount(), 3);
    // One device of each kind: the virtual port, a backend output and the file.
    for (int device : {-1, 0, 2}) {
        port.SelectDevice(device);
        port.Close();
        port.Close();
        port.SendSysx(kAttack10);
        EXPECT_FALSE(port.IsOpen());
    }
    EXPECT_TRUE(state_->sentVirtual.empty());
    EXPECT_TRUE(state_->sentOutput.empty());
    EXPECT_TRUE(state_->openCalls.empty());
    EXPECT_EQ(state_->closeCalls, 0);
    EXPECT_FALSE(std::filesystem::exists(SyxPath()));
    EXPECT_EQ(WarningCatcher::Count(), 0) << WarningCatcher::Everything();

    // After a real open and close, sends stop again.
    port.SelectDevice(0);
    port.Open();
    port.SendSysx(kAttack10);
    port.Close();
    port.SendSysx(kAttack12);
    port.Close();
    EXPECT_EQ(Hex(state_->SentOutputBytes()), Hex({kAttack10}));
    // Still 1 after two Close calls, because the second finds the port closed.
    EXPECT_EQ(state_->closeCalls, 1);
}

TEST_F(MidiOutPortTest, DeviceThatCannotOpenLeavesPortClosedWithOneWarning)
{
    struct Case {
        const char* what;
        int device;
        // Runs after the scan and before the open, so the port's list can be out of date by then.
        void (*arrange)(FakeMidiState&, const std::filesystem::path&);
    };
    // Devices must be matched by name, not by position: in the renumbered case index 0 was
    // "Synth:in 20:0" when scanned and the backend now has "Thru:port 14:0" there, which must not
    // be opened in its place.
    const Case cases[] = {
        {"backend refuses", 0,
         [](FakeMidiState& s, const std::filesystem::path&) { s.refuseOpen = {"Synth:in 20:0"}; }},
        {"vanished after the scan", 1,
         [](FakeMidiState& s, const std::filesystem::path&) { s.outputNames = {"Synth:in 20:0"}; }},
        {"renumbered after the scan", 0,
         [](FakeMidiState& s, const std::filesystem::path&) { s.outputNames = {"Thru:port 14:0"}; }},
        {"index beyond the list", 3, [](FakeMidiState&, const std::filesystem::path&) {}},
        {"index below -1", -2, [](FakeMidiState&, const std::filesystem::path&) {}},
        {"syx file cannot be created", 2,
         [](FakeMidiState&, const std::filesystem::path& dir) {
             std::filesystem::create_directory(dir / kSyxFileName);  // a folder in its place
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        auto state = std::make_shared<FakeMidiState>();
        state->outputNames = {"Synth:in 20:0", "Thru:port 14:0"};
        MidiOutPort port(test::MakeFakeBackend(state), dir.path().toStdString());
        ASSERT_EQ(port.DeviceCount(), 3);
        c.arrange(*state, dir.path().toStdString());
        // The count below is per case, so warnings from the setup or from the case before must be
        // gone.
        WarningCatcher::Clear();

        port.SelectDevice(c.device);
        port.Open();
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(WarningCatcher::Count(), 1) << WarningCatcher::Everything();
        EXPECT_EQ(state->openOutput, "") << "no other device was opened instead";

        port.SendSysx(kAttack10);
        port.Close();
        EXPECT_TRUE(state->sentOutput.empty());
        EXPECT_TRUE(state->sentVirtual.empty());
        // Still the one warning from Open: sending to and closing a port that failed to open stay
        // silent.
        EXPECT_EQ(WarningCatcher::Count(), 1) << WarningCatcher::Everything();
    }
}

TEST_F(MidiOutPortTest, OpenFailureWarningReachesStderr)
{
    state_->refuseOpen = {"Synth:in 20:0"};
    MidiOutPort& port = Port();
    port.DeviceCount();
    port.SelectDevice(0);
    {
        // The default handler, not the recorder, decides where it goes.
        qInstallMessageHandler(nullptr);
        ::testing::internal::CaptureStderr();
        port.Open();
        const std::string err = ::testing::internal::GetCapturedStderr();
        // The message must name the device and also carry the backend's own reason.
        EXPECT_NE(err.find("Synth:in 20:0"), std::string::npos) << err;
        EXPECT_NE(err.find("device busy"), std::string::npos) << err;
    }
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(MidiOutPortTest, SyxFileGetsExactBytesAppendedAcrossCloseAndOpen)
{
    // Put there before the port opens the file, to show that opening appends and does not cut the
    // file to nothing.
    const Bytes earlier = {0xF0, 0x7E, 0xF7};
    {
        std::ofstream out(SyxPath(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(earlier.data()), static_cast<std::streamsize>(earlier.size()));
    }
    Bytes big(140, 0x55);
    big.front() = 0xF0;
    big.back() = 0xF7;
    big[70] = 0x00;  // a zero byte survives too

    MidiOutPort& port = Port();
    ASSERT_EQ(port.DeviceCount(), 3);
    // Entry 3 is device 2, the file, as entries count from the virtual port at 0.
    OpenMidiOut(port, 3);
    ASSERT_TRUE(port.IsOpen());
    EXPECT_EQ(port.DeviceName(), "SysEx file (velko-out.syx)");
    port.SendSysx(kAttack10);
    // Flushed per message: the file holds it while the port stays open.
    EXPECT_EQ(Hex(SyxContents()), Hex(earlier) + " " + Hex(kAttack10));
    port.Close();
    port.SendSysx(kAttack12);  // dropped
    port.Open();
    port.SendSysx(kSquareWave);
    port.SendSysx(big);
    // Opens the file while it is already open, so this goes through a close and must lose nothing
    // written before.
    OpenMidiOut(port, 3);
    port.SendSysx(kAttack12);
    port.Close();

    Bytes expected = earlier;
    // kAttack12 stands here once although it was sent twice: the first time the port was closed.
    for (const Bytes* m : std::initializer_list<const Bytes*>{&kAttack10, &kSquareWave, &big, &kAttack12}) {
        expected.insert(expected.end(), m->begin(), m->end());
    }
    EXPECT_EQ(Hex(SyxContents()), Hex(expected));
    EXPECT_TRUE(state_->sentOutput.empty());
    EXPECT_TRUE(state_->sentVirtual.empty());
}

TEST_F(MidiOutPortTest, VirtualPortSurvivesCloseAndOpenOfTheGate)
{
    MidiOutPort& port = Port();
    port.DeviceCount();
    OpenMidiOut(port, 0);
    ASSERT_TRUE(port.IsOpen());
    port.SendSysx(kAttack10);
    port.Close();
    port.SendSysx(kAttack12);
    OpenMidiOut(port, 0);
    port.SendSysx(kSquareWave);
    // The message sent between Close and the next open is missing: Close shuts the way to the
    // virtual port even though the port itself stays.
    EXPECT_EQ(Hex(state_->sentVirtual), Hex({kAttack10, kSquareWave}));
    EXPECT_TRUE(state_->openCalls.empty()) << "the virtual port needs no backend open";
}

TEST_F(MidiOutPortTest, SelectingAnotherDeviceWhileOpenClosesThePort)
{
    MidiOutPort& port = Port();
    port.DeviceCount();
    port.SelectDevice(0);
    port.Open();
    ASSERT_TRUE(port.IsOpen());
    // Selecting what is already selected is no change; a different index closes the port first, so
    // messages cannot go on to a device that is no longer the chosen one.
    port.SelectDevice(0);
    EXPECT_TRUE(port.IsOpen()) << "the same device stays open";
    port.SelectDevice(1);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(state_->openOutput, "");
    port.SendSysx(kAttack10);
    EXPECT_TRUE(state_->sentOutput.empty());
}

// The warning is held back after the first failure and armed again by the next open: two failing
// sends give 1, a reopen and a third give 2.
TEST_F(MidiOutPortTest, FailingSendsWarnOncePerOpen)
{
    state_->failSends = true;
    MidiOutPort& port = Port();
    port.DeviceCount();
    OpenMidiOut(port, 1);
    ASSERT_TRUE(port.IsOpen());
    port.SendSysx(kAttack10);
    port.SendSysx(kAttack12);
    EXPECT_EQ(WarningCatcher::Count(), 1) << WarningCatcher::Everything();
    EXPECT_NE(WarningCatcher::Everything().find("send refused"), std::string::npos);
    OpenMidiOut(port, 1);
    port.SendSysx(kAttack10);
    EXPECT_EQ(WarningCatcher::Count(), 2) << WarningCatcher::Everything();
}

TEST_F(MidiOutPortTest, EmptyMessageIsNotSent)
{
    MidiOutPort& port = Port();
    port.DeviceCount();
    OpenMidiOut(port, 0);
    port.SendSysx({});
    EXPECT_TRUE(state_->sentVirtual.empty());
    EXPECT_EQ(WarningCatcher::Count(), 0) << WarningCatcher::Everything();
}

TEST_F(MidiOutPortTest, LoggingCategoryIsOffByDefaultAndPrintsHexWhenOn)
{
    EXPECT_STREQ(lcMidi().categoryName(), "velko.midi");
    EXPECT_FALSE(lcMidi().isDebugEnabled());
    // Warnings stay on while debug output is off; the tests that count warnings depend on it.
    EXPECT_TRUE(lcMidi().isWarningEnabled());

    MidiOutPort& port = Port();
    port.DeviceCount();
    OpenMidiOut(port, 0);
    port.SendSysx(kAttack10);
    EXPECT_EQ(WarningCatcher::Everything(), "");

    QLoggingCategory::setFilterRules("velko.midi.debug=true");
    port.SendSysx(kAttack12);
    // Filter rules hold for the whole process. An empty rule set puts the default back, so later
    // tests do not get the hex lines in their warning log.
    QLoggingCategory::setFilterRules(QString());
    EXPECT_NE(WarningCatcher::Everything().find("F0 41 10 6A 12 02 00 12 6E 00 7E F7"), std::string::npos)
        << WarningCatcher::Everything();
    EXPECT_FALSE(lcMidi().isDebugEnabled());
}

TEST(MakeSystemBackend, NoneGivesTheNullBackendWithOneWarning)
{
    const char* old = std::getenv("VELKO_MIDI_API");
    // Copied at once, because the text getenv points to may change with the setenv below.
    // Afterwards the pointer itself only tells whether the variable was set.
    const std::string saved = old != nullptr ? old : "";
    ::setenv("VELKO_MIDI_API", "none", 1);
    ::testing::internal::CaptureStderr();
    auto backend = MakeSystemBackend();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The variable is put back before the first assertion, so a failing one cannot leave "none"
    // behind for later tests.
    if (old != nullptr) {
        ::setenv("VELKO_MIDI_API", saved.c_str(), 1);
    } else {
        ::unsetenv("VELKO_MIDI_API");
    }
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->ApiName(), "none");
    EXPECT_FALSE(backend->HasVirtualPort());
    EXPECT_TRUE(backend->OutputNames().empty());
    // Counts line ends, so one newline stands for one warning.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// A name that is not a regular file: the SysEx file device warns, stays
// closed, leaves the node as it was, and does not wait on it.
struct SyxNodeCase {
    const char* what;
    // Set for cases that only root can make; the test skips them for other users.
    bool needsRoot;
    // Makes the node at path; may keep a descriptor open in *held.
    std::function<void(const std::filesystem::path& path, const std::filesystem::path& dir, int* held)> make;
};

void PrintTo(const SyxNodeCase& c, std::ostream* os) { *os << c.what; }

// An ASSERT in here ends just this function, not the test; the test looks at HasFatalFailure
// afterwards.
void MakeFifo(const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << std::strerror(errno); }

void MakeSocket(const std::filesystem::path& p, int* held)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less than the array, which leaves room for the zero byte that strcpy adds.
    ASSERT_LT(p.native().size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, p.c_str());
    *held = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(*held, 0);
    // It is bind that makes the node in the file system. The descriptor stays open in held, and
    // the test closes it at its end.
    ASSERT_EQ(::bind(*held, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
}

const SyxNodeCase kSyxNodeCases[] = {
    {"Fifo", false, [](const auto& p, const auto&, int*) { MakeFifo(p); }},
    // With a reader the open itself succeeds: only the type check stops it.
    {"FifoWithAReader", false,
     [](const auto& p, const auto&, int* held) {
         // The reader that follows opens with O_NONBLOCK, as a plain open for reading would wait
         // here for a writer.
         MakeFifo(p);
         *held = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(*held, 0);
     }},
    {"LinkToAFifo", false,
     [](const auto& p, const auto& dir, int*) {
         // The FIFO lies under another name and only the link has the file's name, so a check that
         // looked at the link alone would miss it.
         MakeFifo(dir / "elsewhere");
         std::filesystem::create_symlink(dir / "elsewhere", p);
     }},
    {"Directory", false, [](const auto& p, const auto&, int*) { std::filesystem::create_directory(p); }},
    {"Socket", false, [](const auto& p, const auto&, int* held) { MakeSocket(p, held); }},
    {"DeviceNode", true,
     [](const auto& p, const auto&, int*) {
         ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
     }},
};

class SyxNode : public MidiOutPortTest, public ::testing::WithParamInterface<SyxNodeCase> {};

TEST_P(SyxNode, WarnsStaysClosedAndLeavesTheNodeAlone)
{
    const SyxNodeCase& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    int held = -1;
    c.make(SyxPath(), Dir(), &held);
    // make may have given up halfway without ending this test, and the checks below need the node
    // to exist.
    if (HasFatalFailure()) return;
    struct stat before {};
    // stat follows a link, so for "LinkToAFifo" the FIFO behind it is what gets compared.
    ASSERT_EQ(::stat(SyxPath().c_str(), &before), 0);

    MidiOutPort& port = Port();
    ASSERT_EQ(port.DeviceCount(), 3);
    port.SelectDevice(2);
    // Should the open wait on a FIFO, a reader that comes and goes lets it
    // go on, and the test fails instead of hanging.
    std::atomic<bool> done{false};
    bool released = false;
    // Open runs on a thread of its own so that this one can watch the time. The port is not
    // touched here until the join.
    std::thread opener([&] {
        port.Open();
        done = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // After five seconds without an end, opening the read side frees a writer stuck on the FIFO,
    // so the join returns. released remembers that this was needed and fails the test.
    if (!done) {
        const int fd = ::open(SyxPath().c_str(), O_RDONLY | O_NONBLOCK);
        released = fd >= 0;
        if (fd >= 0) ::close(fd);
    }
    opener.join();
    EXPECT_FALSE(released) << "opening velko-out.syx blocked";
    EXPECT_FALSE(port.IsOpen());
    port.SendSysx(kAttack10);
    // One warning from the open; the send to the closed port adds none.
    EXPECT_EQ(WarningCatcher::Count(), 1) << WarningCatcher::Everything();
    EXPECT_NE(WarningCatcher::Everything().find("velko-out.syx\" for writing: it is "), std::string::npos)
        << WarningCatcher::Everything();
    EXPECT_NE(WarningCatcher::Everything().find("stays closed"), std::string::npos) << WarningCatcher::Everything();

    struct stat after {};
    ASSERT_EQ(::stat(SyxPath().c_str(), &after), 0);
    // The same inode means the node was not replaced, and the same mode, device number and size
    // mean it was neither changed nor written to.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(after.st_size, before.st_size);
    if (held >= 0) ::close(held);
}

INSTANTIATE_TEST_SUITE_P(Cases, SyxNode, ::testing::ValuesIn(kSyxNodeCases),
                         [](const auto& info) { return std::string(info.param.what); });

// A full disk, made without root: past the file size limit write() comes up
// short (SIGXFSZ ignored) and then fails. The file must hold whole messages
// only, with one warning per run of failures.
TEST_F(MidiOutPortTest, SyxFileOnAFullDiskKeepsOnlyWholeMessages)
{
    Bytes big(140, 0x55);
    big.front() = 0xF0;
    big.back() = 0xF7;
    MidiOutPort& port = Port();
    ASSERT_EQ(port.DeviceCount(), 3);
    // The file is opened before the limit is set, so the failures below come from writing and not
    // from opening.
    port.SelectDevice(2);
    port.Open();
    ASSERT_TRUE(port.IsOpen());

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets write() return an error that the port
    // can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Starts from the saved values so that the hard limit stays as it is; the soft one can then be
    // raised again without root.
    rlimit limit = saved;
    limit.rlim_cur = 30;  // room for kAttack10 and kSquareWave (27 bytes), not for a third
    // The limit holds for the whole process. No assertion stands between here and the restore, as
    // a failing one would leave it in force.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    port.SendSysx(kAttack10);    // 12 bytes
    port.SendSysx(big);          // short: 18 of 140 written, then cut off
    port.SendSysx(big);          // the same run of failures
    port.SendSysx(kSquareWave);  // 15 bytes: fits, and ends the run
    port.SendSysx(kAttack12);    // short: 3 of 12
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    port.SendSysx(kAttack12);  // room again
    port.Close();

    // 12, 15 and 12 bytes. A cut message left in the file would take up room as well: with the 18
    // bytes of the first big one kept, the file would be at its limit of 30 and kSquareWave would
    // not fit.
    Bytes expected = kAttack10;
    expected.insert(expected.end(), kSquareWave.begin(), kSquareWave.end());
    expected.insert(expected.end(), kAttack12.begin(), kAttack12.end());
    EXPECT_EQ(Hex(SyxContents()), Hex(expected));
    // One for the two big messages and one for the short kAttack12, since the kSquareWave that
    // fits between them ends the first run.
    EXPECT_EQ(WarningCatcher::Count(), 2) << WarningCatcher::Everything();
}

TEST(MakeSystemBackend, UnknownApiValueIsShownCutShort)
{
    const char* old = std::getenv("VELKO_MIDI_API");
    const std::string saved = old != nullptr ? old : "";
    // Begins with an escape sequence and is 100004 characters long, to test both the escaping and
    // the cut.
    const std::string value = "\x1b[2J" + std::string(100000, 'x');
    ::setenv("VELKO_MIDI_API", value.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    std::string warning;
    {
        WarningCatcher recorder;
        WarningCatcher::Clear();
        auto backend = MakeSystemBackend();
        // The backend that is then chosen may log warnings of its own, so the one about the
        // variable is picked out by its text.
        for (const auto& [type, text] : WarningCatcher::Log())
            if (text.find("VELKO_MIDI_API=") != std::string::npos) warning = text;
    }
    if (old != nullptr) {
        ::setenv("VELKO_MIDI_API", saved.c_str(), 1);
    } else {
        ::unsetenv("VELKO_MIDI_API");
    }
    ASSERT_FALSE(warning.empty());
    EXPECT_LT(warning.size(), 200u) << warning.substr(0, 300);
    // The escape character must appear as the four characters \x1B, so that printing the warning
    // cannot control a terminal.
    EXPECT_NE(warning.find("VELKO_MIDI_API=\\x1B[2Jxxx"), std::string::npos) << warning.substr(0, 300);
    EXPECT_NE(warning.find("x... is not one of alsa, jack, none"), std::string::npos) << warning.substr(0, 300);
}

// No space before the first pair or after the last, and a byte below 0x10 keeps its leading zero:
// 0x0A gives "0A".
TEST(HexBytes, FormatsUppercasePairsSeparatedBySpaces)
{
    EXPECT_EQ(HexBytes(Bytes{}), "");
    EXPECT_EQ(HexBytes(Bytes{0x00}), "00");
    EXPECT_EQ(HexBytes(Bytes{0xF0, 0x0A, 0x7F, 0xF7}), "F0 0A 7F F7");
}

}  // namespace
}  // namespace velko
