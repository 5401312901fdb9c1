/*
 * Checks the plain words shown for each control and the tips built from them. ControlWords looks
 * the words up by control name; BarTip and BoxTip put them before the name, the range and the
 * current value. The first test walks the bar and box tables, so a control added there without
 * words of its own fails.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "messages/controlwords.h"
#include "messages/parammap.h"

using namespace velko;

namespace {

TEST(ControlWords, EveryBarAndBoxHasWordsOfItsOwn)
{
    // One set serves both loops, so a box may not repeat the words of a bar either. It holds
    // views, so the text behind them has to outlive the loops.
    std::set<std::string_view> seen;
    for (const ScrollBarSpec& bar : ScrollBars()) {
        EXPECT_FALSE(ControlWords(bar.name).empty()) << bar.name;
        EXPECT_TRUE(seen.insert(ControlWords(bar.name)).second) << bar.name << " shares its words";
    }
    for (const ComboSpec& box : Combos()) {
        EXPECT_FALSE(ControlWords(box.name).empty()) << box.name;
        EXPECT_TRUE(seen.insert(ControlWords(box.name)).second) << box.name << " shares its words";
    }
    EXPECT_TRUE(ControlWords("Volume").empty());
    // Names are matched by exact case: Fcutoff has words, fcutoff has none.
    EXPECT_TRUE(ControlWords("fcutoff").empty());
}

struct BarCase {
    const char* name;
    int position;
    const char* tip;
};

TEST(ControlWords, BarTipsGiveTheRangeInPositionsLowFirst)
{
    const BarCase cases[] = {
        {"Fcutoff", 103, "Filter cutoff (Fcutoff): 1\u2013128, now 103"},
        // Maximum at the top: the range still reads low to high.
        {"Fattack", 128, "Filter envelope attack (Fattack): 1\u2013128, now 128"},
        {"PLFO2", 64, "Pitch depth of LFO2 (PLFO2): 1\u2013127, now 64"},
        {"Adpt", 1, "Amplitude envelope time key follow (Adpt): 1\u201315, now 1"},
        {"Portatime", 0, "Portamento time (Portatime): 0\u2013127, now 0"},
    };
    for (const BarCase& c : cases) EXPECT_EQ(BarTip(*FindScrollBar(c.name), c.position), c.tip) << c.name;
}

struct BoxCase {
    const char* name;
    // Passed as text, not as an item index, and repeated in the tip unchanged.
    const char* shown;
    const char* tip;
};

TEST(ControlWords, BoxTipsGiveTheFirstAndLastItemAndTheTextShown)
{
    const BoxCase cases[] = {
        {"F", "BP", "Filter type (F): Off\u201324dB LP, now BP"},
        {"Wavelist", "Saw Wave", "Oscillator wave (Wavelist): Sine Wave\u2013Pink Noise, now Saw Wave"},
        {"LFO1", "S&H", "LFO1 waveform (LFO1): Tri\u2013Chs, now S&H"},
        {"Partlist", "9", "Part (Partlist): 1\u20139, now 9"},
        // Typed text that names no item is what the box shows.
        {"Mono", "mon", "Poly or mono play (Mono): Poly\u2013Mono, now mon"},
    };
    for (const BoxCase& c : cases) EXPECT_EQ(BoxTip(*FindCombo(c.name), c.shown), c.tip) << c.name;
}

}  // namespace
