/*
 * Checks the tables of scroll bars and combo boxes, and the bytes they send, against expectations
 * held apart from the production code: a documented table and hand-written hex. Table tests look
 * entries up by name and compare their fields. Sending tests pass a bar position or item index
 * through the fixture's sender and read back what the recording target collected, along with the
 * state fields that a refused call must leave alone. Messages pile up in the target, so a test
 * that sends several times clears it before each new comparison.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/documentedmap.h"
#include "support/hexdump.h"
#include "support/printedname.h"
#include "messages/parammap.h"
#include "support/recordingtarget.h"

using namespace velko;
using velko::test::Hex;

namespace {

// GoogleTest builds a new fixture for each test, so the sender, target and state used below carry
// nothing over from one test to the next.
struct MapFixture : test::SenderFixture {};

using ExpectedBar = test::DocumentedBar;
// Bound by reference because plain auto would turn a built-in array into a pointer, and std::size,
// std::begin and std::end would then not compile.
const auto& kExpectedBars = test::kDocumentedBars;

// The production block a documented box sends to.
SendBlock BlockOf(test::BoxKind kind)
{
    // Filter has a block of its own because one choice sends to several blocks, and Part maps to
    // None because choosing a part sends no message.
    switch (kind) {
    case test::BoxKind::Tone: return SendBlock::Tone;
    case test::BoxKind::Common: return SendBlock::Common;
    case test::BoxKind::Filter: return SendBlock::FilterType;
    case test::BoxKind::Wave: return SendBlock::Wave;
    case test::BoxKind::Part: return SendBlock::None;
    }
    // Reached only by a value outside the listed kinds; it keeps every path returning a block.
    return SendBlock::None;
}

}  // namespace

TEST(ParamTable, BarsMatchTheDocumentation)
{
    // Equal counts plus a successful lookup of each documented name leave no room for an
    // undocumented bar, as long as the documented names are distinct.
    ASSERT_EQ(ScrollBars().size(), std::size(kExpectedBars));
    for (const auto& e : kExpectedBars) {
        SCOPED_TRACE(e.name);
        const ScrollBarSpec* bar = FindScrollBar(e.name);
        // ASSERT ends the test here, since the checks below dereference the pointer.
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->orientation == Orientation::Vertical, e.vertical);
        EXPECT_EQ(bar->minEnd, e.minEnd);
        EXPECT_EQ(bar->maxEnd, e.maxEnd);
        EXPECT_EQ(bar->largeStep, e.large);
        EXPECT_EQ(bar->start, e.start);
        EXPECT_EQ(bar->block, e.common ? SendBlock::Common : SendBlock::Tone);
        EXPECT_EQ(bar->offset, e.offset);
        EXPECT_EQ(bar->Shown(bar->minEnd), e.ShownAtMinEnd());
        // The data byte is the position less a bias. With a bias of 1, position 1 goes out as 0.
        EXPECT_EQ(bar->DataByte(bar->minEnd), e.minEnd - e.dataBias);
    }
}

TEST(ParamTable, DepthBarsShowSignedRanges)
{
    // These bars show position - 64 but send position - 1, so the signed number never reaches the
    // wire: 127 shows 63 and sends 126.
    for (const char* name : {"PLFO2", "Fdpt", "FLFO1", "ALFO1"}) {
        const auto* bar = FindScrollBar(name);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->Shown(1), -63) << name;
        EXPECT_EQ(bar->Shown(64), 0) << name;
        EXPECT_EQ(bar->Shown(127), 63) << name;
        EXPECT_EQ(bar->DataByte(1), 0) << name;
        EXPECT_EQ(bar->DataByte(127), 126) << name;
    }
    // Same scheme over a shorter range: the number shown is position - 8, the data byte still
    // position - 1, so 15 shows 7 and sends 0x0E.
    const auto* adpt = FindScrollBar("Adpt");
    EXPECT_EQ(adpt->Shown(1), -7);
    EXPECT_EQ(adpt->Shown(15), 7);
    EXPECT_EQ(adpt->DataByte(1), 0x00);
    EXPECT_EQ(adpt->DataByte(15), 0x0E);
}

TEST_F(MapFixture, PortatimeEndsSendDataAndShowNumber)
{
    // A common-block bar sends one message and its position unbiased, so 127 goes out as 7F. The
    // checksum follows from the address and data: 02+00+00+39+7F is 186, 58 past a multiple of
    // 128, and 128 - 58 is 70, or 46 hex.
    const auto* bar = FindScrollBar("Portatime");
    SendScrollBar(sender, *bar, 127);
    SendScrollBar(sender, *bar, 0);
    EXPECT_EQ(Hex(target.sent),
              "F0 41 10 6A 12 02 00 00 39 7F 46 F7\n"
              "F0 41 10 6A 12 02 00 00 39 00 45 F7\n");
    EXPECT_EQ(bar->Shown(127), 127);
    EXPECT_EQ(bar->Shown(0), 0);
}

TEST(ParamTable, CombosMatchTheDocumentation)
{
    ASSERT_EQ(Combos().size(), std::size(test::kDocumentedBoxes));
    for (const auto& e : test::kDocumentedBoxes) {
        SCOPED_TRACE(e.name);
        const auto* box = FindCombo(e.name);
        ASSERT_NE(box, nullptr);
        // Has to be an ASSERT: the loop below indexes both lists by the same i.
        ASSERT_EQ(box->items.size(), e.items.size());
        for (std::size_t i = 0; i < e.items.size(); ++i) EXPECT_EQ(std::string(box->items[i]), e.items[i]);
        EXPECT_EQ(box->block, BlockOf(e.kind));
        // A Wave box has its offset as the first byte of its wave data, and a Part box has no
        // block, so neither has a table offset to compare.
        if (e.kind != test::BoxKind::Wave && e.kind != test::BoxKind::Part) {
            EXPECT_EQ(box->offset, e.offset);
        }
    }
    // Shown literally, three characters, no mnemonic.
    EXPECT_EQ(std::string(FindCombo("LFO1")->items[5]), "S&H");
    EXPECT_EQ(FindCombo("LFO1")->items[5].size(), 3u);
}

TEST_F(MapFixture, Lfo2AndPortaShareOffsetButNotBlock)
{
    // Both boxes use offset 35. LFO2 goes to blocks 10 and 12 and Porta to 00 alone, so an offset
    // identifies a parameter only together with its block.
    SendComboValue(sender, *FindCombo("LFO2"), 1);
    SendComboValue(sender, *FindCombo("Porta"), 1);
    EXPECT_EQ(Hex(target.sent),
              "F0 41 10 6A 12 02 00 10 35 01 38 F7\n"
              "F0 41 10 6A 12 02 00 12 35 01 36 F7\n"
              "F0 41 10 6A 12 02 00 00 35 01 48 F7\n");
}

TEST_F(MapFixture, ComboWithoutSelectionSendsNothingAndKeepsState)
{
    // Marker values: a write made before the index check would replace them.
    state.ParamAddr = 0x11;
    state.ParamValue = 0x22;
    for (const auto& box : Combos()) {
        // -1 stands for no selection, and the item count is the first index past the end; both
        // have to be refused.
        SendComboValue(sender, box, -1);
        SendComboValue(sender, box, static_cast<int>(box.items.size()));
    }
    EXPECT_TRUE(target.sent.empty()) << Hex(target.sent);
    EXPECT_EQ(state.ParamAddr, 0x11);
    EXPECT_EQ(state.ParamValue, 0x22);
}

// With no part to send to, a bar's Change and Enter in a box write nothing
// into the state before giving up.
TEST_F(MapFixture, NoPartLeavesTheStateUntouched)
{
    // Valid parts run from 0 to 8, so these are the nearest values outside on either side.
    for (int part : {-1, 9}) {
        target.part = part;
        // Set again on each round so that the second part is judged from the same starting state
        // as the first.
        state.AddrHigh = 0;
        state.PartNumber = 3;
        state.ParamAddr = 0x11;
        state.ParamValue = 0x22;
        // Each bar is sent the end that differs from its start position, so the call stands for a
        // real move.
        for (const auto& bar : ScrollBars())
            SendScrollBar(sender, bar, bar.start == bar.Low() ? bar.High() : bar.Low());
        for (const auto& box : Combos()) SendComboValue(sender, box, 1);
        // Called separately because SendComboValue ignores the filter box whatever the part is.
        SendFilterType(sender, 2);
        EXPECT_TRUE(target.sent.empty()) << "part " << part << "\n" << Hex(target.sent);
        EXPECT_EQ(state.AddrHigh, 0) << part;
        EXPECT_EQ(state.PartNumber, 3) << part;
        EXPECT_EQ(state.ParamAddr, 0x11) << part;
        EXPECT_EQ(state.ParamValue, 0x22) << part;
    }
    // The same calls with a part do write and send.
    target.part = 0;
    SendComboValue(sender, *FindCombo("Mono"), 1);
    // ParamAddr takes the offset of the parameter sent, here 33 as in the message below.
    EXPECT_EQ(state.ParamAddr, 0x33);
    EXPECT_EQ(Hex(target.sent), "F0 41 10 6A 12 02 00 00 33 01 4A F7\n");
}

// One commit for every control, routed by its block; the messages written
// out from the documented addresses and encodings.
TEST_F(MapFixture, CommitRoutesEachControlByItsBlock)
{
    // The value is a position for a bar and an item index for a box, and empty messages mean the
    // commit must be refused or has nothing to send. For Fcutoff, position 100 goes out as 99, or
    // 63 hex, once to block 10 and once to 12.
    struct Case {
        const char* name;
        int value;
        const char* messages;
    } cases[] = {
        {"Fcutoff", 100, "F0 41 10 6A 12 02 00 10 51 63 3A F7\nF0 41 10 6A 12 02 00 12 51 63 38 F7\n"},
        {"Portatime", 127, "F0 41 10 6A 12 02 00 00 39 7F 46 F7\n"},
        {"LFO2", 1, "F0 41 10 6A 12 02 00 10 35 01 38 F7\nF0 41 10 6A 12 02 00 12 35 01 36 F7\n"},
        {"Porta", 1, "F0 41 10 6A 12 02 00 00 35 01 48 F7\n"},
        {"F", 5,
         "F0 41 10 6A 12 02 00 10 50 01 1D F7\nF0 41 10 6A 12 02 00 12 50 01 1B F7\n"
         "F0 41 10 6A 12 02 00 00 44 01 39 F7\nF0 41 10 6A 12 02 00 12 00 01 6B F7\n"},
        {"Wavelist", 5, "F0 41 10 6A 12 02 00 10 01 00 02 03 00 68 F7\nF0 41 10 6A 12 02 00 12 01 00 02 03 00 66 F7\n"},
        {"Partlist", 1, ""},
        {"Fcutoff", 129, ""},
        {"F", 6, ""},
        {"Wavelist", -1, ""},
    };
    for (const auto& c : cases) {
        // Without this, the messages of earlier rows would be compared again with this one.
        target.sent.clear();
        const auto control = FindControl(c.name);
        ASSERT_TRUE(control) << c.name;
        EXPECT_EQ(control->Name(), c.name);
        const CommitResult result = Commit(sender, *control, c.value);
        EXPECT_EQ(Hex(target.sent), c.messages) << c.name << " " << c.value;
        EXPECT_EQ(result.sent, !target.sent.empty()) << c.name << " " << c.value;
        // Wave data comes back only when a wave was really sent: Wavelist with 5 returns it,
        // Wavelist with -1 does not, although its block is Wave.
        EXPECT_EQ(result.wave.has_value(), result.sent && control->Block() == SendBlock::Wave) << c.name;
        if (result.wave) {
            EXPECT_EQ(Hex(*result.wave), Hex(*WaveDataFor(c.value)));
        }
    }
    // Names must match in full; a name one letter short finds nothing.
    EXPECT_FALSE(FindControl("Fcutof"));

    // No part: no control sends or writes the state.
    target.sent.clear();
    target.part = -1;
    // Set only now, because the commits above may have written the field.
    state.ParamAddr = 0x11;
    for (const auto& bar : ScrollBars()) EXPECT_FALSE(Commit(sender, bar, bar.start).sent) << bar.name;
    for (const auto& box : Combos()) EXPECT_FALSE(Commit(sender, box, 0).sent) << box.name;
    EXPECT_TRUE(target.sent.empty()) << Hex(target.sent);
    EXPECT_EQ(state.ParamAddr, 0x11);
}

// Only the tone and common boxes send through SendComboValue; the others
// neither send nor write.
TEST_F(MapFixture, OtherBoxesDoNotSendAsValues)
{
    state.ParamAddr = 0x11;
    state.ParamValue = 0x22;
    for (const char* name : {"F", "Wavelist", "Partlist"}) SendComboValue(sender, *FindCombo(name), 1);
    EXPECT_TRUE(target.sent.empty()) << Hex(target.sent);
    EXPECT_EQ(state.ParamAddr, 0x11);
    EXPECT_EQ(state.ParamValue, 0x22);
}

// One choice of filter item for one part, with the hex dump it must produce; an empty dump means
// that nothing may be sent.
struct FilterCase {
    int k;
    int part;
    const char* expected;
};

// "item5_part0"; a negative number as "minus1".
void PrintTo(const FilterCase& c, std::ostream* os)
{
    // GoogleTest finds PrintTo through the namespace of its argument, so it must stay beside
    // FilterCase. Test names allow no minus sign, hence the word: -1 becomes "minus1".
    auto number = [](int n) { return n < 0 ? "minus" + std::to_string(-n) : std::to_string(n); };
    *os << "item" << number(c.k) << "_part" << number(c.part);
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base next to the fixture's.
class FilterType : public MapFixture, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterType, SendsItsFourMessages)
{
    target.part = GetParam().part;
    SendFilterType(sender, GetParam().k);
    EXPECT_EQ(Hex(target.sent), std::string(GetParam().expected));
    // Checks the framing apart from the literal text; for the refused cases there is nothing to
    // loop over.
    for (const auto& m : target.sent) EXPECT_TRUE(IsWellFormedDataSet(m)) << Hex(m);
}

// The order is fixed: offset 50 in blocks 10 and 12, then 44 in block 00, then 00 in block 12.
// Item 5 sends 1 at offset 50 and turns the last two bytes to 1, while items 0 and 2 send their
// own index and leave those at 0. Part 3 changes the address byte and so each checksum. The last
// three cases, an index on either side of 0 to 5 and a missing part, send nothing.
INSTANTIATE_TEST_SUITE_P(Sequences, FilterType,
                         ::testing::Values(FilterCase{5, 0,
                                                      "F0 41 10 6A 12 02 00 10 50 01 1D F7\n"
                                                      "F0 41 10 6A 12 02 00 12 50 01 1B F7\n"
                                                      "F0 41 10 6A 12 02 00 00 44 01 39 F7\n"
                                                      "F0 41 10 6A 12 02 00 12 00 01 6B F7\n"},
                                           FilterCase{2, 0,
                                                      "F0 41 10 6A 12 02 00 10 50 02 1C F7\n"
                                                      "F0 41 10 6A 12 02 00 12 50 02 1A F7\n"
                                                      "F0 41 10 6A 12 02 00 00 44 00 3A F7\n"
                                                      "F0 41 10 6A 12 02 00 12 00 00 6C F7\n"},
                                           FilterCase{0, 3,
                                                      "F0 41 10 6A 12 02 03 10 50 00 1B F7\n"
                                                      "F0 41 10 6A 12 02 03 12 50 00 19 F7\n"
                                                      "F0 41 10 6A 12 02 03 00 44 00 37 F7\n"
                                                      "F0 41 10 6A 12 02 03 12 00 00 69 F7\n"},
                                           FilterCase{-1, 0, ""}, FilterCase{6, 0, ""}, FilterCase{1, -1, ""}),
                         test::kPrintedName);

TEST_F(MapFixture, FilterType24dBNeverSendsIndexFive)
{
    SendFilterType(sender, 5);
    ASSERT_EQ(target.sent.size(), 4u);
    // Byte 9 is the data byte, after five header bytes and four address bytes. Item 5 shares the
    // value 1 with item 1; the third and fourth messages tell them apart.
    EXPECT_EQ(target.sent[0][9], 1);
    EXPECT_EQ(target.sent[1][9], 1);
}

TEST_F(MapFixture, WaveTable)
{
    // The first byte of each row is the offset, 01, and the other four are data.
    const char* expected[] = {"01 00 02 02 0D", "01 00 02 02 0C", "01 00 02 02 06",
                              "01 00 02 01 0C", "01 00 02 02 0F", "01 00 02 03 00"};
    for (int i = 0; i < 6; ++i) {
        auto w = WaveDataFor(i);
        ASSERT_TRUE(w.has_value());
        EXPECT_EQ(Hex(*w), expected[i]) << i;
        target.sent.clear();
        sender.SendWaveSysx(*w);
        ASSERT_EQ(target.sent.size(), 2u);
        for (const auto& m : target.sent) {
            // Four data bytes in place of one make the message three longer than the usual 12.
            EXPECT_EQ(m.size(), 15u);
            EXPECT_TRUE(IsWellFormedDataSet(m)) << Hex(m);
        }
        EXPECT_EQ(target.sent[0][7], 0x10);
        EXPECT_EQ(target.sent[1][7], 0x12);
    }
    EXPECT_FALSE(WaveDataFor(-1).has_value());
    EXPECT_FALSE(WaveDataFor(6).has_value());
}

// Every bar, every position, every part: 12-byte, well formed, right
// block, offset and data byte, in the order 10H then 12H (or 00H alone).
TEST_F(MapFixture, EveryBarPositionAndPartIsWellFormed)
{
    for (const auto& bar : ScrollBars()) {
        const auto& e = *std::find_if(std::begin(kExpectedBars), std::end(kExpectedBars),
                                      [&](const ExpectedBar& x) { return bar.name == x.name; });
        // A bar's minEnd may be the larger number, so the range is sorted before walking it.
        const int low = std::min(e.minEnd, e.maxEnd), high = std::max(e.minEnd, e.maxEnd);
        for (int part = 0; part < 9; ++part) {
            target.part = part;
            for (int pos = low; pos <= high; ++pos) {
                target.sent.clear();
                SendScrollBar(sender, bar, pos);
                const std::vector<int> blocks = e.common ? std::vector<int>{0x00} : std::vector<int>{0x10, 0x12};
                ASSERT_EQ(target.sent.size(), blocks.size()) << bar.name << " " << pos;
                // Worked out here and not through DataByte, so a wrong bias in the table cannot
                // hide itself.
                const int data = e.common ? pos : pos - 1;
                for (std::size_t i = 0; i < blocks.size(); ++i) {
                    const auto& m = target.sent[i];
                    ASSERT_EQ(m.size(), 12u) << Hex(m);
                    ASSERT_TRUE(IsWellFormedDataSet(m)) << bar.name << " pos " << pos << ": " << Hex(m);
                    ASSERT_EQ(m[5], 0x02);
                    ASSERT_EQ(m[6], part);
                    ASSERT_EQ(m[7], blocks[i]);
                    ASSERT_EQ(m[8], e.offset);
                    ASSERT_EQ(m[9], data) << bar.name << " pos " << pos;
                    // Address, data and checksum must add up to a multiple of 128. Fcutoff at 100
                    // for part 0 gives C6 + 3A = 100 hex, which is 256.
                    ASSERT_EQ((m[5] + m[6] + m[7] + m[8] + m[9] + m[10]) % 128, 0);
                }
                // The number shown moves one for one with the position.
                ASSERT_EQ(bar.Shown(pos), e.ShownAtMinEnd() + (pos - e.minEnd)) << bar.name << " " << pos;
            }
            // Outside the range nothing leaves.
            target.sent.clear();
            // One step past either end is refused, not clamped to the nearest valid position.
            SendScrollBar(sender, bar, low - 1);
            SendScrollBar(sender, bar, high + 1);
            ASSERT_TRUE(target.sent.empty()) << bar.name;
        }
    }
}

TEST(ParamTable, ResetAndInitialOrders)
{
    // Compared index by index, so a changed sequence fails even when the same names are present.
    const std::vector<std::string> bars{"Portatime", "LFO1rate", "LFO2rate", "PLFO2",  "Fcutoff",  "FQ",
                                        "FLFO1",     "Fdpt",     "Fattack",  "Fdelay", "Fsustain", "Frelease",
                                        "Adpt",      "ALFO1",    "Aattack",  "Adelay", "Asustain", "Arelease"};
    ASSERT_EQ(PanelResetBarOrder().size(), bars.size());
    for (std::size_t i = 0; i < bars.size(); ++i) {
        EXPECT_EQ(std::string(PanelResetBarOrder()[i]), bars[i]);
        EXPECT_NE(FindScrollBar(bars[i]), nullptr);
    }
    const std::vector<std::string> reset{"Wavelist", "Partlist", "Mono", "Porta", "LFO1", "F"};
    ASSERT_EQ(PanelResetComboOrder().size(), reset.size());
    for (std::size_t i = 0; i < reset.size(); ++i) EXPECT_EQ(std::string(PanelResetComboOrder()[i]), reset[i]);
    // The reset order with LFO2, LFO1sync and LFO2sync added before F; a panel reset leaves those
    // three out, and F comes last in both.
    const std::vector<std::string> init{"Wavelist", "Partlist", "Mono",     "Porta", "LFO1",
                                        "LFO2",     "LFO1sync", "LFO2sync", "F"};
    ASSERT_EQ(InitialComboOrder().size(), init.size());
    for (std::size_t i = 0; i < init.size(); ++i) EXPECT_EQ(std::string(InitialComboOrder()[i]), init[i]);
}
