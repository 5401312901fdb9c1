// The MIDI input port over the fake backend: bytes arrive as a MIDI system
// delivers them, wake the port's notifier, and come out as whole exclusive
// messages from the chosen input only.

#include "midi/inport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "support/eventloop.h"
#include "support/fakebackend.h"
#include "support/warningcatcher.h"

namespace velko {
namespace {

using test::Bytes;
using test::FakeMidiState;
using test::Hex;

// The two messages differ in address and data, so a test that sends one to each input can tell
// which input was heard.
const Bytes kDataSet = {0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x00, 0x10, 0x51, 0x2A, 0x03, 0xF7};
const Bytes kOther = {0xF0, 0x41, 0x10, 0x6A, 0x12, 0x00, 0x00, 0x00, 0x00, 0x05, 0x7B, 0xF7};

using Warnings = test::WarningCatcher;

// The test plays the MIDI system: it shares state_ with the fake backend, and calls Receive on it
// to deliver bytes. The input port is built on the output port, so out_ is declared before in_ and
// outlives it.
class MidiIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        state_->outputNames = {"Synth:Synth MIDI 1 20:0"};
        state_->inputNames = {"Synth:Synth MIDI 1 20:0", "Keys:Keys out"};
        out_ = std::make_unique<MidiOutPort>(test::MakeFakeBackend(state_), dir_.path().toStdString());
        in_ = std::make_unique<MidiInPort>(*out_);
        // Messages are kept in the order the port hands them over, and the tests compare the whole
        // list, so an extra or repeated message fails too.
        in_->SetMessageHandler([this](const Message& m) { got_.push_back(m); });
    }

    // Runs the event loop until n messages came or a second passed; the
    // notifier is the only way in.
    std::vector<Bytes> WaitFor(std::size_t n)
    {
        // Returns as soon as n messages are there, so it cannot show that no more will follow.
        // Tests that need that call Settle afterwards.
        test::RunEventsUntil([&] { return got_.size() >= n; }, 1000);
        return got_;
    }

    // Lets the event loop run briefly, for checks that nothing comes.
    std::vector<Bytes> Settle()
    {
        test::RunEvents(100);
        return got_;
    }

    QTemporaryDir dir_;
    std::shared_ptr<FakeMidiState> state_ = std::make_shared<FakeMidiState>();
    std::unique_ptr<MidiOutPort> out_;
    std::unique_ptr<MidiInPort> in_;
    std::vector<Bytes> got_;
};

// Joins byte runs into one chunk, for input where several messages or parts of them arrive
// together.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Large(std::size_t total)  // F0 ... F7, `total` bytes in all
{
    Bytes m(total, 0x55);
    m.front() = 0xF0;
    m.back() = 0xF7;
    return m;
}

// Each chunk is one Receive call. The dropped field counts cut and oversize messages together, as
// the port's Dropped does.
struct ReassemblyCase {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<Bytes> expected;
    std::size_t dropped;
};

void PrintTo(const ReassemblyCase& c, std::ostream* os) { *os << c.name; }

// A function and not a plain table, because the byte-by-byte case is made in a loop from kDataSet.
// The list is built on the first call and kept, so the returned reference stays valid.
const std::vector<ReassemblyCase>& ReassemblyCases()
{
    static const std::vector<ReassemblyCase> cases = [] {
        std::vector<ReassemblyCase> c;
        c.push_back({"Whole", {kDataSet}, {kDataSet}, 0});
        std::vector<Bytes> bytes;
        for (std::uint8_t b : kDataSet) bytes.push_back({b});
        c.push_back({"ByteByByte", bytes, {kDataSet}, 0});
        // The clock byte F8 and the sensing byte FE fall inside the message and must vanish from
        // it without ending it. The notes before and after lie outside and are passed over, so
        // nothing counts as dropped.
        c.push_back({"SplitWithNotesClockAndSensingAround",
                     {{0x90, 0x40, 0x7F},
                      {0xF0, 0x41, 0x10},
                      {0xF8},
                      {0x6A, 0x12, 0x02, 0x00, 0xFE},
                      {0x10, 0x51, 0x2A, 0x03, 0xF7, 0x80, 0x40, 0x00}},
                     {kDataSet},
                     0});
        c.push_back({"TwoInOneChunk", {Concat({kDataSet, kOther})}, {kDataSet, kOther}, 0});
        c.push_back({"CutByANoteThenWhole", {{0xF0, 0x41, 0x10, 0x6A}, {0x90, 0x40, 0x7F}, kDataSet}, {kDataSet}, 1});
        // The second F0 does two jobs: it ends the unfinished message, which counts as one drop,
        // and starts kOther, which must come out whole.
        c.push_back({"CutByF0StartsTheNext", {{0xF0, 0x41, 0x10}, kOther}, {kOther}, 1});
        c.push_back({"AtTheBoundTaken", {Large(kMaxSysexBytes)}, {Large(kMaxSysexBytes)}, 0});
        // One byte over the bound loses the large message, and kDataSet after it shows that the
        // port picks up again at the next F0.
        c.push_back({"OverTheBoundDropped", {Large(kMaxSysexBytes + 1), kDataSet}, {kDataSet}, 1});
        return c;
    }();
    return cases;
}

class Reassembly : public MidiIn, public ::testing::WithParamInterface<ReassemblyCase> {};

TEST_P(Reassembly, OnlyWholeMessagesComeOut)
{
    const ReassemblyCase& c = GetParam();
    ASSERT_TRUE(in_->Open("Synth:Synth MIDI 1 20:0"));
    for (const Bytes& chunk : c.chunks) state_->Receive(chunk);
    WaitFor(c.expected.size());
    // WaitFor has seen the expected number arrive; the extra time here gives any surplus message
    // the chance to show up before the lists are compared.
    EXPECT_EQ(Hex(Settle()), Hex(c.expected));
    EXPECT_EQ(in_->Dropped(), c.dropped);
    EXPECT_EQ(in_->Completed(), c.expected.size());
}

// The case name becomes the test name, so it must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, Reassembly, ::testing::ValuesIn(ReassemblyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MidiIn, HearsOnlyTheChosenInput)
{
    ASSERT_TRUE(in_->Open("Synth:Synth MIDI 1 20:0"));
    EXPECT_EQ(state_->openInput, "Synth:Synth MIDI 1 20:0");
    // The second argument, true, delivers to the virtual input; without it the bytes come from the
    // device input. Here the device is chosen, so kOther must be lost although it arrives first.
    state_->Receive(kOther, true);
    state_->Receive(kDataSet);
    EXPECT_EQ(Hex(WaitFor(1)), Hex({kDataSet}));

    // WaitFor counts from the start of the list, so the message from the first half has to go or
    // the next wait would end at once.
    got_.clear();
    ASSERT_TRUE(in_->Open(kVirtualInputDeviceName));
    EXPECT_EQ(state_->openInput, "") << "the device input is closed when Velko In is chosen";
    EXPECT_EQ(in_->OpenName(), kVirtualInputDeviceName);
    state_->Receive(kOther, true);
    EXPECT_EQ(Hex(WaitFor(1)), Hex({kOther}));
}

TEST_F(MidiIn, HalfAMessageBeforeACloseIsNotCompletedAfterIt)
{
    ASSERT_TRUE(in_->Open(kVirtualInputDeviceName));
    state_->Receive({0xF0, 0x41, 0x10, 0x6A}, true);
    // Lets the port read the first half, so that it is holding an open message when it is closed.
    Settle();
    in_->Close();
    EXPECT_FALSE(in_->IsOpen());
    state_->Receive(kDataSet, true);  // arrives while closed: passed over
    Settle();
    ASSERT_TRUE(in_->Open(kVirtualInputDeviceName));
    // These are the remaining bytes of kDataSet. If the first half had survived the close, they
    // would complete it, and kDataSet would come out ahead of kOther.
    state_->Receive({0x12, 0x02, 0x00, 0x10, 0x51, 0x2A, 0x03, 0xF7}, true);
    state_->Receive(kOther, true);
    EXPECT_EQ(Hex(WaitFor(1)), Hex({kOther}));
    EXPECT_EQ(in_->Dropped(), 0u) << "a close forgets, it does not count";
}

TEST_F(MidiIn, ControlChangesGoToTheirOwnHandlerAndTheMessagesAsBefore)
{
    std::vector<ControlChange> changes;
    in_->SetControlHandler([&](const ControlChange& c) { changes.push_back(c); });
    ASSERT_TRUE(in_->Open("Synth:Synth MIDI 1 20:0"));
    // Running status across chunks, a data set between, a change heard on
    // the input not chosen.
    state_->Receive({0xB0, 0x4A, 0x10, 0xF0, 0x41});
    // Delivered to the virtual input while the device is chosen. It must neither show up as a
    // change nor disturb the message left open on the device input.
    state_->Receive({0xB5, 0x07, 0x01}, true);
    // Carries on from the third byte of kDataSet, as F0 41 has been sent. After it comes a second
    // full change, then a lone 4A that relies on the B0 before it as running status.
    state_->Receive(Concat({Bytes(kDataSet.begin() + 2, kDataSet.end()), {0xB0, 0x4A, 0x11, 0x4A}}));
    // The clock byte must leave running status alone, so 12 completes the waiting 4A as the third
    // change, value 12H.
    state_->Receive({0xF8, 0x12});
    test::RunEventsUntil([&] { return changes.size() >= 3; }, 1000);
    EXPECT_EQ(Hex(Settle()), Hex({kDataSet}));
    const std::vector<ControlChange> want = {{0, 74, 0x10}, {0, 74, 0x11}, {0, 74, 0x12}};
    // Exact equality also shows that the data bytes inside kDataSet were not taken for controller
    // changes.
    EXPECT_EQ(changes, want);
    EXPECT_EQ(in_->Dropped(), 0u);
}

TEST_F(MidiIn, AReopenForgetsTheRunningStatus)
{
    std::vector<ControlChange> changes;
    in_->SetControlHandler([&](const ControlChange& c) { changes.push_back(c); });
    ASSERT_TRUE(in_->Open(kVirtualInputDeviceName));
    state_->Receive({0xB0, 0x4A, 0x10}, true);
    test::RunEventsUntil([&] { return changes.size() >= 1; }, 1000);
    // Opens the same input again with no Close between, so the opening itself must clear the
    // parser state.
    ASSERT_TRUE(in_->Open(kVirtualInputDeviceName));
    // With B0 still remembered, these two bytes would make a second change of controller 74 with
    // value 11H. Without a status they mean nothing, so the count stays at 1.
    state_->Receive({0x4A, 0x11}, true);
    Settle();
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(MidiIn, AnInputThatIsNotThereFailsWithOneWarning)
{
    Warnings warnings;
    EXPECT_FALSE(in_->Open("Gone:port"));
    EXPECT_FALSE(in_->IsOpen());
    // Stops the test when there is no warning, because the next line reads the first one.
    ASSERT_EQ(static_cast<std::size_t>(Warnings::Count()), 1u);
    EXPECT_NE(Warnings::Messages()[0].toStdString().find("Gone:port"), std::string::npos) << Warnings::Messages()[0].toStdString();

    // Stands for a MIDI system that cannot offer a virtual input. Choosing it must then fail as a
    // missing device does, with one more warning, which brings the count to 2.
    state_->hasVirtualInput = false;
    EXPECT_FALSE(in_->Open(kVirtualInputDeviceName));
    EXPECT_EQ(static_cast<std::size_t>(Warnings::Count()), 2u);
}

TEST_F(MidiIn, ListsTheSystemsInputs) { EXPECT_EQ(in_->DeviceNames(), state_->inputNames); }

// A lost system is replaced on the next scan; the input chosen before is
// opened again on the new one, and its bytes come through.
TEST(MidiInReplaced, ReopensTheChosenInputOnTheNewBackend)
{
    QTemporaryDir dir;
    // The factory below adds one state each time a backend is made, so the size of this list tells
    // how many there have been and back() is the one in use.
    std::vector<std::shared_ptr<FakeMidiState>> states;
    MidiOutPort out(
        [&] {
            auto s = std::make_shared<FakeMidiState>();
            s->inputNames = {"Synth:in"};
            states.push_back(s);
            return test::MakeFakeBackend(s);
        },
        dir.path().toStdString());
    MidiInPort in(out);
    std::vector<Bytes> got;
    in.SetMessageHandler([&](const Message& m) { got.push_back(m); });
    ASSERT_TRUE(in.Open("Synth:in"));
    states.back()->Receive({0xF0, 0x41, 0x10});  // cut by the loss: not counted
    // Reads the waiting bytes at once, without the event loop, so the half message is already in
    // the port when the system is lost.
    in.TakeInput();

    states.back()->lost = true;
    Warnings warnings;
    // The scan is what notices the loss and makes the new backend. The list of names it returns is
    // not needed here.
    in.DeviceNames();
    ASSERT_EQ(states.size(), 2u);
    // The new backend must have been asked for the chosen input exactly once. The old one had its
    // own open call, recorded in its own state.
    EXPECT_EQ(states.back()->inputOpenCalls, std::vector<std::string>{"Synth:in"});
    EXPECT_TRUE(in.IsOpen());
    states.back()->Receive(kDataSet);
    test::RunEventsUntil([&] { return !got.empty(); }, 1000);
    EXPECT_EQ(Hex(got), Hex({kDataSet}));
    // The three bytes left from the old system are forgotten like those before a close, so they
    // count neither as a cut nor as the start of the new message.
    EXPECT_EQ(in.Dropped(), 0u);
}

struct DefaultCase {
    const char* name;
    std::string output;
    std::vector<std::string> inputs;
    std::string expected;
};

void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.name; }

class DefaultInput : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultInput, MatchesTheOutputDevice)
{
    const DefaultCase& c = GetParam();
    EXPECT_EQ(DefaultInputName(c.output, c.inputs), c.expected);
}

// The cases rank the matches. The same port name wins, even when the number at its end differs, as
// with 20:0 and 20:1. Direction words are set aside, so midi_playback_2 pairs with midi_capture_2
// although midi_capture_1 is listed first. When no port name fits, a client's only input is taken,
// as Port B is for Port A. The a2j case with two inputs shows the limit: the client name is the
// same but neither port fits, so the virtual input is chosen, as it is for outputs that are no
// device.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultInput,
    ::testing::Values(DefaultCase{"AlsaSamePort",
                                  "UM-ONE:UM-ONE MIDI 1 20:0",
                                  {"Keys:Keys 24:0", "UM-ONE:UM-ONE MIDI 1 20:0"},
                                  "UM-ONE:UM-ONE MIDI 1 20:0"},
                      DefaultCase{"AlsaOtherAddressSamePortName",
                                  "Synth:Synth MIDI 1 20:0",
                                  {"Synth:Synth MIDI 1 20:1"},
                                  "Synth:Synth MIDI 1 20:1"},
                      DefaultCase{"JackDirectionWords",
                                  "system:midi_playback_2",
                                  {"system:midi_capture_1", "system:midi_capture_2"},
                                  "system:midi_capture_2"},
                      DefaultCase{"JackInOut", "synth:in", {"other:out", "synth:out"}, "synth:out"},
                      DefaultCase{"A2jDirectionInBrackets",
                                  "a2j:UM-ONE [20] (playback): UM-ONE MIDI 1",
                                  {"a2j:Keys [24] (capture): Keys MIDI 1", "a2j:UM-ONE [20] (capture): UM-ONE MIDI 1"},
                                  "a2j:UM-ONE [20] (capture): UM-ONE MIDI 1"},
                      DefaultCase{"ClientsOnlyInput", "Box:Port A", {"Box:Port B"}, "Box:Port B"},
                      DefaultCase{"ClientWithSeveralInputsNoneMatching",
                                  "a2j:Synth [20] (playback): Synth MIDI 1",
                                  {"a2j:Keys [24] (capture): Keys", "a2j:Pads [25] (capture): Pads"},
                                  kVirtualInputDeviceName},
                      DefaultCase{"NoSameClient", "Synth:out", {"Keys:out"}, kVirtualInputDeviceName},
                      DefaultCase{"VirtualOutput", kVirtualDeviceName, {"Synth:out"}, kVirtualInputDeviceName},
                      DefaultCase{"SysexFile", kSyxDeviceName, {}, kVirtualInputDeviceName}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velko

VELKO_CORE_TEST_MAIN()
