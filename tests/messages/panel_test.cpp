#include "messages/panel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/hexdump.h"
#include "support/panelfixtures.h"
#include "messages/parammap.h"
#include "messages/patchfile.h"
#include "messages/sysex.h"
#include "settings/fileread.h"

namespace velko {
namespace {

namespace fs = std::filesystem;
using test::AwayFromStart;
using test::Bytes;
using test::Hex;
using test::SamePanel;

const fs::path kShippedFile = fs::path(VELKO_SOURCE_DIR) / "data" / "patchinit.txt";
constexpr std::array<std::uint8_t, 5> kHeader{0xF0, 0x41, 0x10, 0x6A, 0x12};

const ScrollBarSpec& BarNamed(std::string_view name) { return *FindScrollBar(name); }
const ComboSpec& BoxNamed(std::string_view name) { return *FindCombo(name); }

::testing::AssertionResult SameMessages(const std::vector<Message>& actual, const std::vector<Message>& expected)
{
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\nactual (" << actual.size() << "):\n"
                                         << Hex(actual) << "expected (" << expected.size() << "):\n"
                                         << Hex(expected);
}

Bytes Concat(const std::vector<Message>& ms)
{
    Bytes b;
    for (const auto& m : ms) b.insert(b.end(), m.begin(), m.end());
    return b;
}

Message Msg(std::uint8_t part, std::uint8_t block, std::vector<std::uint8_t> offsetAndData, std::uint8_t device = 0x10)
{
    auto m = BuildMessage(kHeader, part, block, offsetAndData);
    m[2] = device;
    return m;
}

Panel Random(unsigned seed)
{
    std::mt19937 rng(seed);
    Panel p;
    for (const auto& bar : ScrollBars()) p.SetBar(bar, std::uniform_int_distribution(bar.Low(), bar.High())(rng));
    for (const auto& box : Combos())
        if (IsPatchBox(box)) p.SetBox(box, std::uniform_int_distribution(0, int(box.items.size()) - 1)(rng));
    return p;
}

TEST(Panel, StartsAtEveryControlsStartAndItemZero)
{
    const Panel p = Panel::Start();
    for (const auto& bar : ScrollBars()) EXPECT_EQ(p.Bar(bar), bar.start) << bar.name;
    for (const auto& box : Combos()) EXPECT_EQ(p.Box(box), IsPatchBox(box) ? 0 : -1) << box.name;
    EXPECT_TRUE(p.InRange());
}

TEST(Panel, PartBoxIsNoPartOfIt)
{
    const auto parts = std::count_if(Combos().begin(), Combos().end(), [](auto& b) { return !IsPatchBox(b); });
    EXPECT_EQ(parts, 1);
    Panel p;
    p.SetBox(BoxNamed("Partlist"), 4);
    EXPECT_EQ(p.Box(BoxNamed("Partlist")), -1);
    EXPECT_EQ(p, Panel::Start());
}

TEST(Panel, OnlyTableEntriesHaveAnIndex)
{
    const ScrollBarSpec copy = BarNamed("FQ");
    EXPECT_THROW(IndexOf(copy), std::out_of_range);
    EXPECT_EQ(IndexOf(BarNamed("FQ")), 4u);
}

// Written out from the tables with the message builder, in the documented
// order, so a change of order or of any control's messages shows here.
std::vector<Message> Expected(std::uint8_t part, const Panel& p)
{
    std::vector<Message> out;
    const auto tone = [&](std::vector<std::uint8_t> od) {
        out.push_back(BuildMessage(kHeader, part, 0x10, od));
        out.push_back(BuildMessage(kHeader, part, 0x12, od));
    };
    const auto common = [&](std::vector<std::uint8_t> od) { out.push_back(BuildMessage(kHeader, part, 0x00, od)); };
    if (const auto w = WaveDataFor(p.Box(BoxNamed("Wavelist")))) tone({w->begin(), w->end()});
    if (const int f = p.Box(BoxNamed("F")); f >= 0) {
        const std::uint8_t extra = f == 5 ? 1 : 0;
        tone({0x50, static_cast<std::uint8_t>(f == 5 ? 1 : f)});
        common({0x44, extra});
        out.push_back(BuildMessage(kHeader, part, 0x12, std::vector<std::uint8_t>{0x00, extra}));
    }
    for (const auto& bar : ScrollBars()) {
        const std::vector<std::uint8_t> od{bar.offset, static_cast<std::uint8_t>(p.Bar(bar) - bar.dataBias)};
        bar.block == SendBlock::Common ? common(od) : tone(od);
    }
    for (const auto& box : Combos()) {
        if (box.block != SendBlock::Tone && box.block != SendBlock::Common) continue;
        if (p.Box(box) < 0) continue;
        const std::vector<std::uint8_t> od{box.offset, static_cast<std::uint8_t>(p.Box(box))};
        box.block == SendBlock::Common ? common(od) : tone(od);
    }
    return out;
}

TEST(SendPanel, StartingPanelOnPart5)
{
    const auto ms = PanelMessages(kHeader, 5, Panel::Start());
    EXPECT_TRUE(SameMessages(ms, Expected(5, Panel::Start())));
    ASSERT_EQ(ms.size(), 51u);
    for (const auto& m : ms) {
        EXPECT_TRUE(IsWellFormedDataSet(m)) << Hex(m);
        EXPECT_EQ(m[6], 5) << Hex(m);
    }
    // Wave first, then the filter sequence, then the first bar.
    EXPECT_EQ(Hex(ms[0]), "F0 41 10 6A 12 02 05 10 01 00 02 02 0D 57 F7");
    EXPECT_EQ(Hex(ms[2]), "F0 41 10 6A 12 02 05 10 50 00 19 F7");
    EXPECT_EQ(Hex(ms[4]), "F0 41 10 6A 12 02 05 00 44 00 35 F7");
    EXPECT_EQ(Hex(ms[5]), "F0 41 10 6A 12 02 05 12 00 00 67 F7");
    EXPECT_EQ(Hex(ms[6]), "F0 41 10 6A 12 02 05 10 2F 64 56 F7");      // LFO1rate 101
    EXPECT_EQ(Hex(ms.back()), "F0 41 10 6A 12 02 05 00 35 00 44 F7");  // Porta Off
}

TEST(SendPanel, EveryControlAwayFromStartOnPart5)
{
    const Panel p = AwayFromStart();
    const auto ms = PanelMessages(kHeader, 5, p);
    EXPECT_TRUE(SameMessages(ms, Expected(5, p)));
    for (const auto& m : ms) EXPECT_TRUE(IsWellFormedDataSet(m)) << Hex(m);
    // "24dB LP" goes out as type 1 plus the two extra messages.
    EXPECT_EQ(Hex(ms[2]), "F0 41 10 6A 12 02 05 10 50 01 18 F7");
    EXPECT_EQ(Hex(ms[4]), "F0 41 10 6A 12 02 05 00 44 01 34 F7");
    EXPECT_EQ(Hex(ms[5]), "F0 41 10 6A 12 02 05 12 00 01 66 F7");
}

TEST(SendPanel, BoxWithoutSelectionContributesNothing)
{
    const struct {
        std::string_view box;
        std::size_t messages;
    } cases[] = {{"Wavelist", 49}, {"F", 47}, {"LFO1", 49}, {"LFO2sync", 49}, {"Mono", 50}, {"Porta", 50}};
    for (const auto& c : cases) {
        Panel p;
        p.SetBox(BoxNamed(c.box), -1);
        const auto ms = PanelMessages(kHeader, 2, p);
        EXPECT_EQ(ms.size(), c.messages) << c.box;
        EXPECT_TRUE(SameMessages(ms, Expected(2, p))) << c.box;
    }
}

TEST(SendPanel, NoPartNoMessages)
{
    for (const int part : {-1, 9, 100}) {
        EXPECT_TRUE(PanelMessages(kHeader, part, AwayFromStart()).empty()) << part;
        EXPECT_TRUE(PanelBytes(kHeader, part, AwayFromStart()).empty()) << part;
    }
}

TEST(SyxRoundTrip, PanelThroughBytesAndBack)
{
    std::vector<Panel> panels{Panel::Start(), AwayFromStart()};
    for (unsigned seed = 1; seed <= 20; ++seed) panels.push_back(Random(seed));
    for (const int f : {0, 1, 2, 3, 4, 5}) {
        Panel p = AwayFromStart();
        p.SetBox(BoxNamed("F"), f);
        panels.push_back(p);
    }
    for (std::size_t w = 0; w < BoxNamed("Wavelist").items.size(); ++w) {
        Panel p;
        p.SetBox(BoxNamed("Wavelist"), static_cast<int>(w));
        panels.push_back(p);
    }
    for (std::size_t i = 0; i < panels.size(); ++i) {
        for (const int part : {0, 8}) {
            const Bytes bytes = PanelBytes(kHeader, part, panels[i]);
            const SyxDecode d = DecodeSyx(bytes);
            ASSERT_EQ(d.error, SyxError::None) << d.detail << "\n" << Hex(bytes);
            EXPECT_EQ(d.controlsSet, 26);
            EXPECT_EQ(d.messagesSkipped, 0);
            EXPECT_EQ(d.valuesClamped, 0);
            // Onto a panel that differs everywhere, so every control must be set.
            Panel back = i == 0 ? AwayFromStart() : Panel::Start();
            if (i == 1) back = Random(99);
            ApplySyx(d, back);
            EXPECT_TRUE(SamePanel(back, panels[i])) << "panel " << i << " part " << part << "\n" << Hex(bytes);
            // The same through the list of split messages.
            const SyxDecode s = DecodeSyxMessages(PanelMessages(kHeader, part, panels[i]));
            EXPECT_EQ(s.bars, d.bars);
            EXPECT_EQ(s.boxes, d.boxes);
        }
    }
}

TEST(SyxRoundTrip, BoxAtMinusOneStaysUnset)
{
    Panel p = AwayFromStart();
    p.SetBox(BoxNamed("LFO1"), -1);
    const SyxDecode d = DecodeSyx(PanelBytes(kHeader, 0, p));
    ASSERT_EQ(d.error, SyxError::None) << d.detail;
    EXPECT_EQ(d.controlsSet, 25);
    EXPECT_FALSE(d.Box(BoxNamed("LFO1")));
    Panel back;
    back.SetBox(BoxNamed("LFO1"), 3);
    ApplySyx(d, back);
    EXPECT_EQ(back.Box(BoxNamed("LFO1")), 3);
}

TEST(SyxDecode, ShippedPatchFileHoldsTheStartingPanel)
{
    const PatchDecode file = ReadPatchFile(kShippedFile);
    ASSERT_EQ(file.error, PatchError::None) << file.detail;
    const auto ms = BuildInitMessages(file.bytes, 3);
    ASSERT_EQ(ms.size(), 5u);
    for (const SyxDecode& d : {DecodeSyxMessages(ms), DecodeSyx(Concat(ms))}) {
        ASSERT_EQ(d.error, SyxError::None) << d.detail << "\n" << Hex(ms);
        EXPECT_EQ(d.controlsSet, 26);
        EXPECT_EQ(d.messagesSkipped, 2);  // the dumps to tone blocks 14H and 16H
        EXPECT_EQ(d.valuesClamped, 0);
        Panel p = AwayFromStart();
        ApplySyx(d, p);
        EXPECT_TRUE(SamePanel(p, Panel::Start()));
        EXPECT_EQ(DescribeSyxResult(d), "26 controls set, 2 messages skipped.");
    }
}

struct RuleCase {
    const char* name;
    std::vector<Message> messages;
    std::vector<std::pair<std::string_view, int>> set;  // control name, value
    int skipped = 0;
    int clamped = 0;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class Rules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(Rules, SetExactlyTheseControls)
{
    const RuleCase& c = GetParam();
    const Bytes bytes = Concat(c.messages);
    const SyxDecode d = DecodeSyx(bytes);
    ASSERT_EQ(d.error, SyxError::None) << d.detail << "\n" << Hex(c.messages);
    EXPECT_EQ(d.controlsSet, static_cast<int>(c.set.size())) << Hex(c.messages);
    EXPECT_EQ(d.messagesSkipped, c.skipped);
    EXPECT_EQ(d.valuesClamped, c.clamped);
    for (const auto& [name, value] : c.set) {
        const auto v = FindScrollBar(name) ? d.Bar(*FindScrollBar(name)) : d.Box(*FindCombo(name));
        EXPECT_EQ(v, std::optional<int>(value)) << name << "\n" << Hex(c.messages);
    }
    const SyxDecode s = DecodeSyxMessages(c.messages);
    EXPECT_EQ(s.bars, d.bars);
    EXPECT_EQ(s.boxes, d.boxes);
    EXPECT_EQ(s.messagesSkipped, d.messagesSkipped);
}

const Message kGmOn{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

INSTANTIATE_TEST_SUITE_P(
    Cases, Rules,
    ::testing::Values(
        RuleCase{"OneBar", {Msg(0, 0x10, {0x51, 0x63})}, {{"Fcutoff", 100}}},
        RuleCase{"PartAndDeviceIgnored", {Msg(7, 0x12, {0x51, 0x63}, 0x7F)}, {{"Fcutoff", 100}}},
        RuleCase{"CommonBar", {Msg(0, 0x00, {0x39, 0x14})}, {{"Portatime", 20}}},
        // 2DH..2FH: LFO1, LFO1sync, LFO1rate in one run.
        RuleCase{"Run", {Msg(0, 0x10, {0x2D, 3, 1, 0x10})}, {{"LFO1", 3}, {"LFO1sync", 1}, {"LFO1rate", 17}}},
        RuleCase{"LastWinsAcrossBlocks",
                 {Msg(0, 0x10, {0x51, 10}), Msg(0, 0x12, {0x51, 20}), Msg(0, 0x10, {0x6E, 5}), Msg(0, 0x12, {0x6E, 5})},
                 {{"Fcutoff", 21}, {"Aattack", 6}}},
        RuleCase{"LastWinsInsideARun",
                 {Msg(0, 0x10, {0x4F, 1, 2, 3}), Msg(0, 0x12, {0x51, 40})},
                 {{"PLFO2", 2}, {"F", 2}, {"Fcutoff", 41}}},
        RuleCase{"WaveRun", {Msg(0, 0x10, {0x01, 0x00, 0x02, 0x01, 0x0C})}, {{"Wavelist", 3}}},
        RuleCase{"WaveFromTwoMessages",
                 {Msg(0, 0x10, {0x01, 0x00, 0x02}), Msg(0, 0x12, {0x03, 0x03, 0x00})},
                 {{"Wavelist", 5}}},
        RuleCase{"WaveHalfWrittenIsUnset", {Msg(0, 0x10, {0x03, 0x03, 0x00}), Msg(0, 0x10, {0x53, 0})}, {{"FQ", 1}}},
        RuleCase{"WaveNoItemSends", {Msg(0, 0x10, {0x01, 0x00, 0x02, 0x02, 0x07})}, {{"Wavelist", 2}}, 0, 1},
        // LFO2 and Porta share offset 35H in different blocks.
        RuleCase{
            "SharedOffsetOtherBlock", {Msg(0, 0x10, {0x35, 2}), Msg(0, 0x00, {0x35, 1})}, {{"LFO2", 2}, {"Porta", 1}}},
        RuleCase{"FilterTypeAlone", {Msg(0, 0x10, {0x50, 3})}, {{"F", 3}}},
        RuleCase{"Filter24dB", {Msg(0, 0x10, {0x50, 1}), Msg(0, 0x00, {0x44, 1}), Msg(0, 0x12, {0x00, 1})}, {{"F", 5}}},
        RuleCase{"Filter24dBCommonFirst", {Msg(0, 0x00, {0x44, 1}), Msg(0, 0x12, {0x50, 1})}, {{"F", 5}}},
        RuleCase{"FilterBPWithExtraIsBP", {Msg(0, 0x10, {0x50, 2}), Msg(0, 0x00, {0x44, 1})}, {{"F", 2}}, 0, 1},
        RuleCase{"FilterTypeTooHigh", {Msg(0, 0x10, {0x50, 9})}, {{"F", 4}}, 0, 1},
        RuleCase{"FilterExtraTooHigh", {Msg(0, 0x10, {0x50, 1}), Msg(0, 0x00, {0x44, 0x40})}, {{"F", 5}}, 0, 1},
        RuleCase{
            "ClampBarsAndBoxes",
            {Msg(0, 0x10, {0x6D, 0x20}), Msg(0, 0x10, {0x4F, 0x7F}), Msg(0, 0x10, {0x2D, 9}), Msg(0, 0x00, {0x33, 5})},
            {{"Adpt", 15}, {"PLFO2", 127}, {"LFO1", 7}, {"Mono", 1}},
            0,
            4},
        RuleCase{"ForeignSkipped",
                 {kGmOn,
                  Msg(0, 0x10, {0x51, 0x63}),
                  {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},  // another model
                  {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7},              // another maker
                  Msg(0, 0x14, {0x51, 0x10}),                                          // tone block we do not edit
                  Msg(0, 0x10, {0x7A, 0x10}),                                          // an offset no control has
                  Msg(0, 0x00, {0x10, 0x01})},
                 {{"Fcutoff", 100}},
                 6},
        // 10H 00H is nobody's; 12H 00H belongs to the filter sequence.
        RuleCase{"ToneZeroOffsets",
                 {Msg(0, 0x10, {0x00, 1}), Msg(0, 0x12, {0x00, 1}), Msg(0, 0x10, {0x53, 0})},
                 {{"FQ", 1}},
                 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyxDecode, AddressBeyondOffset7FCarriesIntoTheNextBlock)
{
    // From 00H 7EH the run reaches 01H 00H..: nothing of ours beyond 7FH.
    Message m = Msg(0, 0x00, {0x7E, 1, 2, 3, 4});
    EXPECT_EQ(DecodeSyx(m).error, SyxError::NothingKnown);
    // From 0FH 7FH the second byte lands on 10H 00H, the third on 10H 01H...
    const SyxDecode d = DecodeSyx(Msg(0, 0x0F, {0x7F, 9, 9, 0x00, 0x02, 0x02, 0x06}));
    ASSERT_EQ(d.error, SyxError::None) << d.detail;
    EXPECT_EQ(d.Box(BoxNamed("Wavelist")), 2);
}

struct BrokenCase {
    const char* name;
    std::function<void(const fs::path&)> make;
    SyxError error;
    std::string detail;
};

void Write(const fs::path& f, const Bytes& b)
{
    std::ofstream out(f, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

std::function<void(const fs::path&)> File(Bytes b)
{
    return [b](const fs::path& f) { Write(f, b); };
}

Bytes Good() { return PanelBytes(kHeader, 0, AwayFromStart()); }

Bytes Changed(Bytes b, std::size_t index, std::uint8_t v)
{
    b.at(index) = v;
    return b;
}

class Broken : public ::testing::TestWithParam<BrokenCase> {
protected:
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');  // parameterized names hold '/'
        dir_ = fs::temp_directory_path() / ("velko-panel-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_P(Broken, IsAnErrorAndChangesNothing)
{
    const BrokenCase& c = GetParam();
    const fs::path file = dir_ / "patch.syx";
    c.make(file);
    const auto before = std::chrono::steady_clock::now();
    const SyxDecode d = ReadSyxFile(file);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));  // never waits on a FIFO
    EXPECT_EQ(static_cast<int>(d.error), static_cast<int>(c.error)) << d.detail;
    EXPECT_NE(d.detail.find(c.detail), std::string::npos) << d.detail;
    EXPECT_EQ(d.controlsSet, 0);
    Panel p = AwayFromStart();
    ApplySyx(d, p);
    EXPECT_EQ(p, AwayFromStart());
    const std::string text = DescribeSyxError(file, d);
    EXPECT_NE(text.find(file.string()), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Broken,
    ::testing::Values(
        BrokenCase{"Empty", File({}), SyxError::Empty, "empty"},
        // Hex text is read as the bytes it spells, and those are then judged.
        BrokenCase{"HexTextOfAMessageCutShort", File({'F', '0', ' ', '4', '1', '\n'}), SyxError::Truncated,
                   "as hex text, message 1 (at byte 1) ends without F7H"},
        BrokenCase{"HexTextWithALoneDigit", File({'F', '0', ' ', '4', '1', ' ', 'F', '\n'}), SyxError::NotSysex,
                   "reads as hex text, but the digit at byte 7 is not one of a pair"},
        BrokenCase{"HexTextWithAPairSplit", File({'F', '0', ' ', '4', ' ', '1'}), SyxError::NotSysex,
                   "digit at byte 4 is not one of a pair"},
        BrokenCase{"TextThatIsNotHex", File({'F', '0', ' ', '4', '1', ' ', 'x', 'y', '\n'}), SyxError::NotSysex,
                   "byte 1 is 46H"},
        BrokenCase{"JunkBetweenMessages",
                   File([] {
                       Bytes b = Good();
                       b.insert(b.begin() + 15, 0x00);
                       return b;
                   }()),
                   SyxError::NotSysex, "byte 16 is 00H"},
        BrokenCase{"TruncatedAtEnd", File([] { Bytes b = Good(); b.pop_back(); return b; }()), SyxError::Truncated,
                   "without F7H"},
        BrokenCase{"TruncatedByNextMessage", File(Changed(Good(), 14, 0x00)), SyxError::Truncated,
                   "message 1 (at byte 1) has no F7H before the next F0H"},
        BrokenCase{"DataSetTooShort", File({0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x00, 0x10, 0x6E, 0xF7}),
                   SyxError::Truncated, "only 10 bytes"},
        BrokenCase{"BadChecksum", File(Changed(Good(), 15 + 10, 0x00)), SyxError::BadChecksum, "message 2"},
        BrokenCase{"EightBitDataByte", File(Changed(Good(), 9, 0x80)), SyxError::HighDataByte, "80H"},
        BrokenCase{"ForeignOnly",
                   File([] {
                       Bytes b = kGmOn;
                       const auto other = Msg(0, 0x14, {0x51, 1});
                       b.insert(b.end(), other.begin(), other.end());
                       return b;
                   }()),
                   SyxError::NothingKnown, "2 messages"},
        BrokenCase{"FilterExtrasOnly",
                   File(Concat({Msg(0, 0x00, {0x44, 1}), Msg(0, 0x12, {0x00, 1})})), SyxError::NothingKnown,
                   "0 messages"},
        BrokenCase{"TenMegabytes",
                   [](const fs::path& f) {
                       Write(f, Good());
                       fs::resize_file(f, 10u << 20);
                   },
                   SyxError::TooLarge, "larger than 1048576 bytes"},
        BrokenCase{"Fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, SyxError::Unreadable,
                   "FIFO"},
        BrokenCase{"Directory", [](const fs::path& f) { fs::create_directory(f); }, SyxError::Unreadable,
                   "directory"},
        BrokenCase{"Missing", [](const fs::path&) {}, SyxError::Missing, "it does not exist"},
        BrokenCase{"DanglingLink", [](const fs::path& f) { fs::create_symlink("gone.syx", f); }, SyxError::Missing,
                   "it is a link to \"gone.syx\", a file that does not exist"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same panel as hex text, in the forms tools write and posts carry: it
// decodes exactly as the bytes it spells, through the decoder and the file.
TEST(SyxDecode, HexTextIsReadAsTheBytesItSpells)
{
    const Bytes binary = Good();
    const std::string upper = test::Hex(binary);  // "F0 41 10 ..."
    std::string lower = upper;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // One line a message, with the given line end.
    const auto lines = [&](const std::string& text, const std::string& end) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            out += text[i];
            if (text.compare(i, 2, "F7") == 0 || text.compare(i, 2, "f7") == 0) {
                out += text[++i];
                out += end;
                if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
            }
        }
        return out;
    };
    std::string packed;
    for (char c : upper)
        if (c != ' ') packed += c;
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"UpperCaseSpaces", upper},          {"LowerCaseSpaces", lower},
        {"LinesLf", lines(upper, "\n")},     {"LinesCrLf", lines(lower, "\r\n")},
        {"LinesCr", lines(upper, "\r")},     {"TabsAndBlankLines", "\n\t" + lines(upper, "\n\n\t") + "  \n"},
        {"PairsRunTogether", packed + "\n"},
    };
    const SyxDecode want = DecodeSyx(binary);
    ASSERT_EQ(want.error, SyxError::None) << want.detail;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes text(c.text.begin(), c.text.end());
        ASSERT_EQ(HexTextBytes(text), std::optional<Bytes>(binary)) << c.text;
        const SyxDecode d = DecodeSyx(text);
        EXPECT_EQ(d.error, SyxError::None) << d.detail;
        EXPECT_EQ(d.bars, want.bars);
        EXPECT_EQ(d.boxes, want.boxes);
        EXPECT_EQ(d.messagesSkipped, want.messagesSkipped);
        const fs::path file = fs::temp_directory_path() / ("velko-hex-" + std::to_string(::getpid()) + ".syx");
        Write(file, text);
        const SyxDecode f = ReadSyxFile(file);
        fs::remove(file);
        EXPECT_EQ(f.error, SyxError::None) << f.detail;
        EXPECT_EQ(f.bars, want.bars);
    }
    // A binary file is never hex text, nor is white space alone.
    EXPECT_FALSE(HexTextBytes(binary));
    EXPECT_FALSE(HexTextBytes(Bytes{' ', '\n'}));
}

// A capture from a MIDI monitor: whole channel messages between exclusive
// messages and real-time bytes anywhere are skipped and counted with the
// skipped messages; any other stray byte is still an error.
TEST(SyxDecode, OtherMidiDataOfACaptureIsSkippedStrayBytesAreNot)
{
    const Bytes good = Good();
    const std::size_t firstEnd =
        static_cast<std::size_t>(std::find(good.begin(), good.end(), std::uint8_t{0xF7}) - good.begin()) + 1;
    enum Where { Start, BetweenMessages, InsideAMessage, End };
    const auto with = [&](Where where, const Bytes& extra) {
        Bytes b = good;
        const std::size_t at = where == Start             ? 0
                               : where == BetweenMessages ? firstEnd
                               : where == InsideAMessage  ? 5
                                                          : b.size();
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
        return b;
    };
    const SyxDecode want = DecodeSyx(good);
    ASSERT_EQ(want.error, SyxError::None) << want.detail;
    const struct {
        const char* name;
        Bytes bytes;
        SyxError error;
        int moreSkipped;     // when read
        std::string detail;  // when refused
    } cases[] = {
        {"NoteOnAndOff", with(BetweenMessages, {0x90, 0x3C, 0x40, 0x80, 0x3C, 0x00}), SyxError::None, 2, ""},
        {"OneDataByteMessages", with(Start, {0xC0, 0x05, 0xD3, 0x40}), SyxError::None, 2, ""},
        {"ControllerAndPitchBend", with(End, {0xB0, 0x07, 0x64, 0xEF, 0x00, 0x40}), SyxError::None, 2, ""},
        {"ClockBetween", with(BetweenMessages, {0xF8, 0xF8}), SyxError::None, 2, ""},
        {"ClockInsideAMessage", with(InsideAMessage, {0xF8}), SyxError::None, 1, ""},
        {"StartStopSensing", with(Start, {0xFA, 0xFC, 0xFE, 0xFF}), SyxError::None, 4, ""},
        {"ClockInsideANote", with(BetweenMessages, {0x90, 0xF8, 0x3C, 0x40}), SyxError::None, 2, ""},
        {"StrayDataByte", with(BetweenMessages, {0x3C}), SyxError::NotSysex, 0,
         "byte " + std::to_string(firstEnd + 1) + " is 3CH where a message should start with F0H"},
        {"RunningStatus", with(Start, {0x90, 0x3C, 0x40, 0x3E, 0x40}), SyxError::NotSysex, 0,
         "byte 4 is 3EH where a message should start with F0H"},
        {"NoteCutByAMessage", with(BetweenMessages, {0x90, 0x3C}), SyxError::NotSysex, 0,
         "the channel message 90H at byte " + std::to_string(firstEnd + 1) + " is cut short"},
        {"NoteCutByTheEnd", with(End, {0x90, 0x3C}), SyxError::NotSysex, 0, "is cut short"},
        {"SystemCommon", with(BetweenMessages, {0xF1, 0x00}), SyxError::NotSysex, 0, "is F1H where a message"},
        {"StrayEnd", with(Start, {0xF7}), SyxError::NotSysex, 0, "byte 1 is F7H"},
        {"NoteInsideAMessage", with(InsideAMessage, {0x90, 0x3C, 0x40}), SyxError::HighDataByte, 0, "90H"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SyxDecode d = DecodeSyx(c.bytes);
        EXPECT_EQ(static_cast<int>(d.error), static_cast<int>(c.error)) << d.detail << "\n" << test::Hex(c.bytes);
        if (c.error == SyxError::None) {
            EXPECT_EQ(d.bars, want.bars);
            EXPECT_EQ(d.boxes, want.boxes);
            EXPECT_EQ(d.messagesSkipped, want.messagesSkipped + c.moreSkipped);
        } else {
            EXPECT_NE(d.detail.find(c.detail), std::string::npos) << d.detail;
            EXPECT_EQ(d.controlsSet, 0);
        }
    }
}

TEST(SyxDecode, ExactlyAtTheCapIsRead)
{
    // A good panel padded with a foreign message up to 1 MiB exactly.
    Bytes b = Good();
    Bytes filler(kSyxReadLimit - b.size(), 0x00);
    filler.front() = 0xF0;
    filler[1] = 0x7D;
    filler.back() = 0xF7;
    b.insert(b.end(), filler.begin(), filler.end());
    ASSERT_EQ(b.size(), kSyxReadLimit);
    const SyxDecode d = DecodeSyx(b);
    EXPECT_EQ(d.error, SyxError::None) << d.detail;
    EXPECT_EQ(d.messagesSkipped, 1);
    b.push_back(0xF0);
    EXPECT_EQ(DecodeSyx(b).error, SyxError::TooLarge);
}

TEST(SyxDecode, SplitMessagesMustEachBeWhole)
{
    const auto two = Concat({Msg(0, 0x10, {0x51, 1}), Msg(0, 0x10, {0x53, 1})});
    const struct {
        std::vector<Message> ms;
        SyxError error;
        std::string detail;
    } cases[] = {
        {{}, SyxError::Empty, "no messages"},
        {{two}, SyxError::NotSysex, "message 1 goes on after its F7H"},
        {{Msg(0, 0x10, {0x51, 1}), {}}, SyxError::NotSysex, "message 2 is empty"},
        {{{0x41, 0xF7}}, SyxError::NotSysex, "message 1 starts with 41H"},
        {{Msg(0, 0x10, {0x51, 1}), {0xF0, 0x41}}, SyxError::Truncated, "message 2 ends without F7H"},
    };
    for (const auto& c : cases) {
        const SyxDecode d = DecodeSyxMessages(c.ms);
        EXPECT_EQ(d.error, c.error) << d.detail << "\n" << Hex(c.ms);
        EXPECT_NE(d.detail.find(c.detail), std::string::npos) << d.detail;
    }
}

TEST(SyxDecode, ResultTextCountsClamping)
{
    const SyxDecode d = DecodeSyx(Concat({kGmOn, Msg(0, 0x10, {0x6D, 0x20})}));
    EXPECT_EQ(DescribeSyxResult(d), "1 control set, 1 message skipped, 1 value brought into range.");
}

}  // namespace
}  // namespace velko
