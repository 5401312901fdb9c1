// The test note and channel messages in the paced queue, against the
// recording fake on a clock the tests move by hand.

#include "midi/testnote.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/fakebackend.h"
#include "support/hexdump.h"
#include "support/manualclock.h"
#include "support/warningcatcher.h"

namespace velko {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::FakeMidiState;
using test::FromHex;
using test::Hex;
using TimePoint = PortClock::time_point;

// F0 41 10 6A 12 02 00 <block> <offset> <value> <sum> F7
Bytes DataSet(std::uint8_t block, std::uint8_t offset, std::uint8_t value)
{
    const int sum = 2 + block + offset + value;
    return {0xF0,
            0x41,
            0x10,
            0x6A,
            0x12,
            0x02,
            0x00,
            block,
            offset,
            value,
            static_cast<std::uint8_t>((128 - sum % 128) % 128),
            0xF7};
}

const Bytes kNoteOn = FromHex("90 3C 64");
const Bytes kNoteOff = FromHex("80 3C 40");

class TestNoteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        test::WarningCatcher::Clear();
        state_->outputNames = {"Synth:in", "Other:in"};
        MakePort([this] { return test::MakeFakeBackend(state_); });
    }

    void MakePort(BackendFactory factory)
    {
        note_.reset();
        port_ = std::make_unique<MidiOutPort>(std::move(factory), dir_.path().toStdString());
        port_->SetClock(std::make_unique<test::ManualClock>(clock_));
        port_->SetSendGap(20ms);
        port_->DeviceCount();
        note_ = std::make_unique<TestNote>(*port_);
    }

    void Open(int device)
    {
        port_->SelectDevice(device);
        port_->Open();
        ASSERT_TRUE(port_->IsOpen());
    }

    // Time passes in steps of a millisecond, as the timers would let it.
    void RunFor(std::chrono::milliseconds span)
    {
        const TimePoint until = clock_->now + span;
        while (clock_->now < until) {
            clock_->now += 1ms;
            port_->SendDue();
            if (note_) note_->SendDue();
        }
    }

    std::vector<Bytes> Sent() const { return state_->sentVirtual; }

    QTemporaryDir dir_;
    std::shared_ptr<test::Clock> clock_ = std::make_shared<test::Clock>();
    std::shared_ptr<FakeMidiState> state_ = std::make_shared<FakeMidiState>();
    std::unique_ptr<MidiOutPort> port_;
    std::unique_ptr<TestNote> note_;
    test::WarningCatcher warnings_;
};

TEST(ChannelMessage, ShortChannelMessagesOnly)
{
    const struct {
        const char* hex;
        bool channel;
    } cases[] = {
        {"90 3C 64", true},  {"8F 00 7F", true}, {"B0 7B 00", true},  {"C5 10", true},        {"D0 7F", true},
        {"E0 00 40", true},  {"90 3C", false},   {"C5 10 00", false}, {"90 3C 80", false},    {"3C 64 00", false},
        {"F0 7E F7", false}, {"F8", false},      {"", false},         {"90 3C 64 00", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(IsChannelMessage(FromHex(c.hex)), c.channel);
    }
}

TEST(NoteName, MiddleCIsC4WithSharps)
{
    const struct {
        int note;
        const char* name;
    } cases[] = {{60, "C4"}, {61, "C#4"}, {0, "C-1"}, {11, "B-1"}, {69, "A4"}, {127, "G9"}, {-1, ""}, {128, ""}};
    for (const auto& c : cases) EXPECT_EQ(NoteName(c.note), c.name) << c.note;
}

struct OrderCase {
    const char* name;
    std::vector<Bytes> in;  // sent in turn, channel messages through SendChannel
    std::vector<int> want;  // what leaves, by index into `in`
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

const OrderCase kOrderCases[] = {
    {"NotesKeepTheirPlaceAmongDataSets",
     {DataSet(0x10, 0x51, 1), kNoteOn, DataSet(0x10, 0x52, 1), kNoteOff, DataSet(0x10, 0x53, 1)},
     {0, 1, 2, 3, 4}},
    {"TheSameNoteTwiceLeavesTwice", {kNoteOn, kNoteOn, kNoteOff, kNoteOff}, {0, 1, 2, 3}},
    {"ControllersAreNeverMerged", {FromHex("B0 07 10"), FromHex("B0 07 11"), FromHex("B0 07 12")}, {0, 1, 2}},
    // A note touches no address: the newer value still takes the waiting
    // place, and the note plays it.
    {"DataSetBehindANoteMergesIntoTheWaitingOne", {DataSet(0x10, 0x51, 1), kNoteOn, DataSet(0x10, 0x51, 2)}, {2, 1}},
    // Nor does a note let a data set pass what touches its address.
    {"NoteAfterADumpDoesNotUnblockIt",
     {DataSet(0x10, 0x51, 1), FromHex("F0 41 10 6A 12 02 00 10 51 01 02 1A F7"), kNoteOn, DataSet(0x10, 0x51, 2)},
     {0, 1, 2, 3}},
};

class QueueOrderTest : public TestNoteTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(QueueOrderTest, ChannelMessagesLeaveInTurnAndWhole)
{
    const OrderCase& c = GetParam();
    Open(-1);
    // The first leaves at once; everything after it waits.
    const Bytes lead = DataSet(0x14, 0x00, 0);
    port_->SendSysx(lead);
    for (const Bytes& m : c.in) {
        ASSERT_TRUE(m.front() == 0xF0 ? port_->SendSysx(m) : port_->SendChannel(m)) << Hex(m);
    }
    EXPECT_EQ(port_->PendingMessages(), c.want.size());
    RunFor(1s);
    std::vector<Bytes> want = {lead};
    for (int i : c.want) want.push_back(c.in[static_cast<std::size_t>(i)]);
    EXPECT_EQ(Hex(Sent()), Hex(want));
    // Each starts its predecessor's wire time plus the gap after it.
    for (std::size_t i = 1; i < state_->dueVirtual.size(); ++i)
        EXPECT_EQ(state_->dueVirtual[i] - state_->dueVirtual[i - 1], WireTime(Sent()[i - 1].size()) + 20ms) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, QueueOrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TestNoteTest, RefusesWhatIsNoChannelMessageAndAClosedPort)
{
    EXPECT_FALSE(port_->SendChannel(kNoteOn));  // closed
    Open(-1);
    for (const char* hex : {"F0 41 F7", "90 3C", "90 80 00", ""}) EXPECT_FALSE(port_->SendChannel(FromHex(hex))) << hex;
    EXPECT_EQ(port_->QueuedCount(), 0u);
    EXPECT_FALSE(note_->Play(16, 60, 100, 500ms));
    EXPECT_FALSE(note_->Play(0, 128, 100, 500ms));
    EXPECT_FALSE(note_->Play(0, 60, 0, 500ms));
    EXPECT_TRUE(Sent().empty()) << Hex(Sent());
}

// The note-off follows the note-on by the length, counted from when the
// note-on is due on the wire, however long it waited behind an edit.
TEST_F(TestNoteTest, NoteOffLeavesItsLengthAfterTheNoteOn)
{
    for (const auto length : {50ms, 500ms, 5000ms}) {
        SCOPED_TRACE(length.count());
        state_->sentVirtual.clear();
        state_->dueVirtual.clear();
        Open(-1);
        const Bytes edit = DataSet(0x10, 0x51, 5);
        port_->SendSysx(edit);
        ASSERT_TRUE(note_->Play(0, 60, 100, length));
        EXPECT_TRUE(note_->Playing());
        EXPECT_FALSE(note_->OffTime());  // its note-on has not left yet
        RunFor(length + 100ms);
        EXPECT_FALSE(note_->Playing());
        ASSERT_EQ(Hex(Sent()), Hex({edit, kNoteOn, kNoteOff}));
        const auto on = state_->dueVirtual[1], off = state_->dueVirtual[2];
        EXPECT_EQ(on - state_->dueVirtual[0], WireTime(edit.size()) + 20ms);
        EXPECT_GE(off - on, length);
        EXPECT_LT(off - on, length + 1ms);
        port_->Close();
    }
}

TEST_F(TestNoteTest, PlayingAgainEndsTheNoteBeforeFirst)
{
    Open(-1);
    ASSERT_TRUE(note_->Play(0, 60, 100, 500ms));
    RunFor(100ms);
    ASSERT_TRUE(note_->Play(3, 64, 90, 500ms));
    // And again while that note-on still waits: it is ended too.
    ASSERT_TRUE(note_->Play(8, 67, 80, 500ms));
    RunFor(1s);
    EXPECT_EQ(Hex(Sent()), Hex({kNoteOn, kNoteOff, FromHex("93 40 5A"), FromHex("83 40 40"), FromHex("98 43 50"),
                                FromHex("88 43 40")}));
    EXPECT_FALSE(note_->Playing());
}

// A held key with the note after each edit: while the note-on waits, the
// same note again adds nothing, and the edits merge ahead of it.
TEST_F(TestNoteTest, TheSameNoteWaitingIsNotQueuedAgain)
{
    Open(-1);
    port_->SendSysx(DataSet(0x14, 0x00, 0));
    for (std::uint8_t value = 1; value <= 20; ++value) {
        port_->SendSysx(DataSet(0x10, 0x51, value));
        ASSERT_TRUE(note_->Play(0, 60, 100, 500ms));
    }
    EXPECT_EQ(port_->PendingMessages(), 2u);
    RunFor(1s);
    EXPECT_EQ(Hex(Sent()), Hex({DataSet(0x14, 0x00, 0), DataSet(0x10, 0x51, 20), kNoteOn, kNoteOff}));
}

TEST_F(TestNoteTest, StopEndsTheNoteAtOnceAndOnlyOnce)
{
    Open(-1);
    ASSERT_TRUE(note_->Play(0, 60, 100, 500ms));
    RunFor(100ms);
    note_->Stop();
    note_->Stop();
    RunFor(1s);
    EXPECT_EQ(Hex(Sent()), Hex({kNoteOn, kNoteOff}));
    EXPECT_LT(state_->dueVirtual[1] - state_->dueVirtual[0], 101ms);
}

// Every way the device goes sends the note-off before it goes.
struct CloseCase {
    const char* name;
    void (*close)(MidiOutPort& port, std::unique_ptr<TestNote>& note);
    bool reopens;  // and the same device is open again afterwards
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

const CloseCase kCloseCases[] = {
    {"Close", [](MidiOutPort& port, std::unique_ptr<TestNote>&) { port.Close(); }, false},
    {"SameDeviceReopened", [](MidiOutPort& port, std::unique_ptr<TestNote>&) { OpenMidiOut(port, 1); }, true},
    {"OtherDeviceSelected", [](MidiOutPort& port, std::unique_ptr<TestNote>&) { port.SelectDevice(1); }, false},
    {"NoteDestroyedThenPortClosed",
     [](MidiOutPort& port, std::unique_ptr<TestNote>& note) {
         note.reset();
         port.Close();
     },
     false},
};

class NoteOffOnCloseTest : public TestNoteTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(NoteOffOnCloseTest, NoteOffLeavesBeforeTheDeviceCloses)
{
    Open(0);
    ASSERT_TRUE(note_->Play(1, 60, 100, 500ms));
    RunFor(100ms);
    ASSERT_EQ(state_->sentOutput.size(), 1u);
    GetParam().close(*port_, note_);
    EXPECT_EQ(port_->IsOpen(), GetParam().reopens);
    ASSERT_EQ(Hex(state_->SentOutputBytes()), Hex({FromHex("91 3C 64"), FromHex("81 3C 40")}));
    EXPECT_EQ(state_->sentOutput[1].first, "Synth:in");
    EXPECT_EQ(port_->LostCount(), 0u);
    RunFor(1s);
    EXPECT_EQ(state_->sentOutput.size(), 2u) << "a second note-off";
    if (note_) {
        EXPECT_FALSE(note_->Playing());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NoteOffOnCloseTest, ::testing::ValuesIn(kCloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TestNoteTest, NoteWhoseNoteOnStillWaitsGetsItsNoteOffAtAClose)
{
    Open(-1);
    port_->SendSysx(DataSet(0x10, 0x51, 5));
    ASSERT_TRUE(note_->Play(0, 60, 100, 500ms));
    port_->Close();
    EXPECT_EQ(Hex(Sent()), Hex({DataSet(0x10, 0x51, 5), kNoteOn, kNoteOff}));
}

// A file holds exclusive messages only: the notes are skipped there, in
// their turn, and that is no loss.
TEST_F(TestNoteTest, SysExFileSkipsTheNotesWithoutCountingThemLost)
{
    Open(2);
    const Bytes before = DataSet(0x10, 0x51, 5), after = DataSet(0x10, 0x52, 6);
    port_->SendSysx(before);
    EXPECT_TRUE(note_->Play(0, 60, 100, 500ms));
    EXPECT_TRUE(port_->SendChannel(FromHex("B0 7B 00")));
    port_->SendSysx(after);
    RunFor(1s);
    port_->Close();
    std::ifstream in(std::filesystem::path(dir_.path().toStdString()) / kSyxFileName, std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Bytes want = before;
    want.insert(want.end(), after.begin(), after.end());
    EXPECT_EQ(Hex(file), Hex(want));
    EXPECT_EQ(port_->LeftCount(), 4u);
    EXPECT_EQ(port_->LostCount(), 0u);
    // Nothing sounded, so no note-off was queued.
    EXPECT_FALSE(note_->Playing());
    EXPECT_EQ(note_->OwedAllNotesOff(), 0u);
    EXPECT_EQ(test::WarningCatcher::Count(), 0) << test::WarningCatcher::All();
}

TEST_F(TestNoteTest, WatchTellsHowEachMessageLeft)
{
    std::vector<Departure::Outcome> seen;
    auto watch = [&](const Departure& d) { seen.push_back(d.outcome); };
    Open(-1);
    port_->SendChannel(kNoteOn, watch);
    state_->failSends = true;
    port_->SendChannel(kNoteOff, watch);
    RunFor(100ms);
    state_->failSends = false;
    port_->SendSysx(DataSet(0x10, 0x51, 1));
    port_->SendChannel(kNoteOn, watch);
    port_->Close();  // drains: it leaves
    Open(-1);
    port_->SendSysx(DataSet(0x10, 0x51, 1));
    port_->SendSysx(DataSet(0x10, 0x52, 1));
    port_->SendChannel(kNoteOn, watch);
    state_->hasVirtualPort = false;  // takes nothing: the close drops it
    port_->Close();
    using O = Departure::Outcome;
    EXPECT_EQ(seen, (std::vector<O>{O::kSent, O::kLost, O::kSent, O::kLost}));
}

// The MIDI system goes away while the note sounds and comes back: the
// note-off could not reach it, so the channel gets All Notes Off as soon as
// the output is open again.
struct LostCase {
    const char* name;
    bool closedBeforeTheNoteOff;  // the port reconnects before the note-off is due
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class LostBackendTest : public TestNoteTest, public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostBackendTest, AllNotesOffOnThatChannelOnceTheBackendIsBack)
{
    auto second = std::make_shared<FakeMidiState>();
    int made = 0;
    MakePort([&]() -> std::unique_ptr<MidiBackend> { return test::MakeFakeBackend(made++ == 0 ? state_ : second); });
    Open(-1);
    ASSERT_TRUE(note_->Play(4, 60, 100, 500ms));
    RunFor(100ms);
    ASSERT_EQ(Hex(Sent()), Hex({FromHex("94 3C 64")}));
    state_->lost = true;
    if (!GetParam().closedBeforeTheNoteOff) RunFor(1s);
    EXPECT_EQ(note_->OwedAllNotesOff(), GetParam().closedBeforeTheNoteOff ? 0u : 1u << 4);
    // The window reopens the output, as the panel reset or Set&up's OK does.
    OpenMidiOut(*port_, 0);
    ASSERT_EQ(made, 2);
    EXPECT_EQ(Hex(second->sentVirtual), Hex({FromHex("B4 7B 00")}));
    EXPECT_EQ(note_->OwedAllNotesOff(), 0u);
    EXPECT_FALSE(note_->Playing());
    // Owed once only.
    OpenMidiOut(*port_, 0);
    RunFor(1s);
    EXPECT_EQ(second->sentVirtual.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, LostBackendTest,
                         ::testing::Values(LostCase{"NoteOffFailed", false}, LostCase{"ClosedWhileSounding", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TestNoteTest, AFailedNoteOffOwesAllNotesOffBeforeTheNextNote)
{
    Open(-1);
    ASSERT_TRUE(note_->Play(2, 60, 100, 50ms));
    RunFor(10ms);
    state_->failSends = true;
    RunFor(100ms);
    state_->failSends = false;
    EXPECT_EQ(note_->OwedAllNotesOff(), 1u << 2);
    ASSERT_TRUE(note_->Play(2, 62, 100, 50ms));
    RunFor(200ms);
    EXPECT_EQ(Hex(Sent()), Hex({FromHex("92 3C 64"), FromHex("B2 7B 00"), FromHex("92 3E 64"), FromHex("82 3E 40")}));
}

TEST_F(TestNoteTest, ANormalCloseOwesNothing)
{
    Open(-1);
    ASSERT_TRUE(note_->Play(0, 60, 100, 500ms));
    RunFor(100ms);
    OpenMidiOut(*port_, 0);
    RunFor(1s);
    EXPECT_EQ(Hex(Sent()), Hex({kNoteOn, kNoteOff}));
}

}  // namespace
}  // namespace velko
