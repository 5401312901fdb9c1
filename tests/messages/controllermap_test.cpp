/*
 * Checks the path from raw MIDI bytes to a bar position: bytes become control changes, a
 * controller's value is scaled to a bar's range, and a map ties a channel and controller to a bar.
 * The parser keeps state between calls, so its cases arrive in pieces, and the sysex assembler
 * gets the same pieces to show what it completes from that stream. The map is held to one bar per
 * controller and one controller per bar.
 */
#include "messages/controllermap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/controlchange.h"
#include "messages/sysexinput.h"
#include "support/hexdump.h"

namespace velko {
namespace {

using test::Bytes;
const auto H = test::FromHex;
using test::Hex;

// Lists one change a line for failure output. Channels print as stored, from 0, so ch0 here is
// "channel 1" in MappingText.
std::string Text(const std::vector<ControlChange>& changes)
{
    std::string s;
    for (const ControlChange& c : changes)
        s += "ch" + std::to_string(c.channel) + " cc" + std::to_string(c.controller) + "=" + std::to_string(c.value) +
             "\n";
    return s;
}

struct ParseCase {
    const char* name;
    std::vector<const char*> chunks;
    std::vector<ControlChange> expected;
    std::vector<const char*> sysex;  // what the assembler fed the same chunks completes
};

// 4A is controller 74. In B1 4A 00 4A 01 07 02 the status B1 means channel 1, counted from 0, and
// stays in force for the pairs 4A 01 and 07 02. Real-time bytes leave this running status alone;
// sysex and system common cancel it. Controllers 78H, 79H and 7BH yield no change but keep it, so
// 77 01 after them is still read.
const ParseCase kParse[] = {
    {"one change", {"B0 4A 40"}, {{0, 74, 64}}, {}},
    {"channel 16", {"BF 07 7F"}, {{15, 7, 127}}, {}},
    {"running status", {"B1 4A 00 4A 01 07 02"}, {{1, 74, 0}, {1, 74, 1}, {1, 7, 2}}, {}},
    {"split at every byte", {"B2", "4A", "10", "4A", "11"}, {{2, 74, 16}, {2, 74, 17}}, {}},
    {"real time between controller and value", {"B0 4A F8", "FE 05 FA 4A FC FF 06"}, {{0, 74, 5}, {0, 74, 6}}, {}},
    {"notes and program changes around it",
     {"90 3C 40 3E 40 B0 4A 01 C0 05 05 D0 10 E0 00 40 B0 4A 02"},
     {{0, 74, 1}, {0, 74, 2}},
     {}},
    {"running status of a note does not make a change", {"90 3C 40 4A 02"}, {}, {}},
    {"sysex between, running status cancelled",
     {"B0 4A 01 F0 41 10", "4A 02 F7 4A 03 B0 4A 04"},
     {{0, 74, 1}, {0, 74, 4}},
     {"F0 41 10 4A 02 F7"}},
    {"sysex with real time inside, a change after it", {"F0 41 F8 10 F7 B3 0A 7F"}, {{3, 10, 127}}, {"F0 41 10 F7"}},
    {"system common cancels running status", {"B0 4A 01 F1 02 4A 03 F2 01 02 F3 04 F6 4A 05"}, {{0, 74, 1}}, {}},
    {"a change cut by another status", {"B0 4A B0 07 10"}, {{0, 7, 16}}, {}},
    {"channel mode messages are not knobs", {"B0 7B 00 79 00 78 00 77 01"}, {{0, 119, 1}}, {}},
    {"data before any status", {"4A 01 B0 4A 02"}, {{0, 74, 2}}, {}},
};

TEST(ControlChangeParser, Table)
{
    for (const auto& c : kParse) {
        ControlChangeParser parser;
        SysexAssembler assembler;
        std::vector<ControlChange> got;
        std::vector<Message> sysex;
        for (const char* chunk : c.chunks) {
            // Feed has to add to got, not replace it: split at every byte, the two changes
            // complete in different calls and are compared together after the loop.
            parser.Feed(H(chunk), got);
            assembler.Feed(H(chunk), sysex);
        }
        EXPECT_EQ(got, c.expected) << c.name << "\ngot:\n" << Text(got) << "expected:\n" << Text(c.expected);
        std::vector<Message> want;
        for (const char* s : c.sysex) want.push_back(H(s));
        EXPECT_EQ(sysex, want) << c.name << "\ngot:\n" << Hex(sysex) << "expected:\n" << Hex(want);
    }
}

TEST(ControlChangeParser, ResetForgetsTheRunningStatus)
{
    ControlChangeParser parser;
    EXPECT_EQ(parser.Feed(H("B0 4A 01")).size(), 1u);
    parser.Reset();
    EXPECT_TRUE(parser.Feed(H("4A 02")).empty());
}

// Expected positions for values 0, 64 and 127. They fit low + value * (high - low) / 127, rounded:
// PLFO2 at 64 is 63.496 steps up, so 1 + 63 = 64.
struct ScaleCase {
    const char* bar;
    int at0, at64, at127;
};

// One bar of each range in the table.
const ScaleCase kScale[] = {
    {"LFO1rate", 1, 65, 128},   // 1..128
    {"PLFO2", 1, 64, 127},      // 1..127, centre 64
    {"Fattack", 1, 65, 128},    // 128 at the top down to 1
    {"Adpt", 1, 8, 15},         // 1..15, centre 8
    {"Portatime", 0, 64, 127},  // 0..127
};

TEST(ScaleToBar, EndsAndMiddle)
{
    for (const auto& c : kScale) {
        const ScrollBarSpec& bar = *FindScrollBar(c.bar);
        EXPECT_EQ(ScaleToBar(bar, 0), c.at0) << c.bar;
        EXPECT_EQ(ScaleToBar(bar, 64), c.at64) << c.bar;
        EXPECT_EQ(ScaleToBar(bar, 127), c.at127) << c.bar;
    }
}

// The figures count steps above the low end, so 0.55 of a step becomes one step and gives 1 + 1 =
// 2. Truncating would give 1.
TEST(ScaleToBar, RoundsToTheNearestPosition)
{
    const ScrollBarSpec& adpt = *FindScrollBar("Adpt");    // 14 steps over 127
    EXPECT_EQ(ScaleToBar(adpt, 4), 1);                     // 0.44 of a step
    EXPECT_EQ(ScaleToBar(adpt, 5), 2);                     // 0.55
    EXPECT_EQ(ScaleToBar(adpt, 122), 14);                  // 13.45
    EXPECT_EQ(ScaleToBar(*FindScrollBar("PLFO2"), 1), 2);  // 0.99
}

TEST(ScaleToBar, EveryBarEveryValueInRangeAndRising)
{
    for (const ScrollBarSpec& bar : ScrollBars()) {
        // Starting at the low end makes the first comparison a lower bound check too. Equal
        // neighbours are allowed, since Adpt has 15 positions for 128 values.
        int last = bar.Low();
        for (int v = 0; v <= 127; ++v) {
            const int p = ScaleToBar(bar, v);
            EXPECT_GE(p, last) << bar.name << " at " << v;
            EXPECT_LE(p, bar.High()) << bar.name << " at " << v;
            last = p;
        }
        EXPECT_EQ(ScaleToBar(bar, -5), bar.Low()) << bar.name;
        EXPECT_EQ(ScaleToBar(bar, 300), bar.High()) << bar.name;
    }
}

TEST(ControllerMap, ControllerMovesToASecondBar)
{
    ControllerMap map;
    ASSERT_TRUE(map.Map({0, 74}, "Fcutoff"));
    ASSERT_TRUE(map.Map({0, 74}, "FQ"));
    EXPECT_EQ(map.BarFor({0, 74}), FindScrollBar("FQ"));
    EXPECT_FALSE(map.KeyFor("Fcutoff"));
    EXPECT_EQ(map.Mappings().size(), 1u);
}

TEST(ControllerMap, BarLearnedAgainTakesTheNewController)
{
    ControllerMap map;
    ASSERT_TRUE(map.Map({0, 74}, "Fcutoff"));
    ASSERT_TRUE(map.Map({1, 71}, "Fcutoff"));
    // The bar keeps one controller, so learning it from {1, 71} removes the entry of {0, 74}.
    EXPECT_EQ(map.BarFor({0, 74}), nullptr);
    EXPECT_EQ(map.BarFor({1, 71}), FindScrollBar("Fcutoff"));
    const auto key = map.KeyFor("Fcutoff");
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, (ControllerKey{1, 71}));
}

TEST(ControllerMap, RefusesWhatNoKnobOrBarIs)
{
    // Channels run 0..15 and controllers 0..119, so 16 and 120 are the first values outside. A
    // refused call must leave no entry behind.
    ControllerMap map;
    EXPECT_FALSE(map.Map({16, 1}, "Fcutoff"));
    EXPECT_FALSE(map.Map({0, 120}, "Fcutoff"));
    EXPECT_FALSE(map.Map({0, 1}, "Wavelist"));  // a box, not a bar
    EXPECT_FALSE(map.Map({0, 1}, "Nothing"));
    EXPECT_TRUE(map.Empty());
}

TEST(ControllerMap, MappingsInOrderAndTheirText)
{
    ControllerMap map;
    map.Map({1, 7}, "FQ");
    map.Map({0, 74}, "Fcutoff");
    map.Map({0, 10}, "Adpt");
    // The expected order runs by channel, then controller (0/10, 0/74, 1/7), not in the order of
    // the Map calls. The text adds 1 to the channel but not to the controller.
    const auto all = map.Mappings();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(MappingText(all[0]), "Adpt \u2190 channel 1, CC 10");
    EXPECT_EQ(MappingText(all[1]), "Fcutoff \u2190 channel 1, CC 74");
    EXPECT_EQ(MappingText(all[2]), "FQ \u2190 channel 2, CC 7");
    EXPECT_TRUE(map.Remove({0, 74}));
    EXPECT_FALSE(map.Remove({0, 74}));
    EXPECT_EQ(map.Mappings().size(), 2u);
}

}  // namespace
}  // namespace velko
