/*
 * Runs Randomize on known panels with fixed seeds and compares each result with the panel it came
 * from. The seed loops build a new std::mt19937 from the loop counter, so a failing case can be
 * run again from its seed. Limits that no draw may break are asserted inside the loops, while
 * reach, shares and coverage are gathered over many draws and checked afterwards. The last two
 * tests cover the order of ChangedControls and the parsing of seed text.
 */
#include "messages/randomize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/panelfixtures.h"
#include "messages/parammap.h"

namespace velko {
namespace {

using test::AwayFromStart;
using test::SamePanel;
using test::Show;

// With even draws, 2000 seeds miss a given position out of 128 about once in six million. The
// tests that walk StartingPanels take a quarter: 500 seeds for each of seven panels, 3500 draws
// per amount.
constexpr unsigned kSeeds = 2000;

// Panels to start from: the start, every control away from it, every bar at
// each end of its range, and a few per part.
std::vector<Panel> StartingPanels()
{
    std::vector<Panel> panels{Panel::Start(), AwayFromStart()};
    Panel low, high;
    for (const ScrollBarSpec& bar : ScrollBars()) {
        low.SetBar(bar, bar.Low());
        high.SetBar(bar, bar.High());
    }
    panels.push_back(low);
    panels.push_back(high);
    for (int part : {0, 4, 8}) panels.push_back(test::PanelForPart(part));
    return panels;
}

// How far each bar may move, as the ranges give it: 10 % and 30 % of
// High - Low, rounded down.
int ExpectedReach(const ScrollBarSpec& bar, RandomAmount amount)
{
    struct Row {
        int low, high, slightly, moderately;
    };
    // Written-out figures keep the test independent of the calculation it checks. The span is High
    // - Low, not the number of positions: 1..127 spans 126, and 30 % of that is 37.8, so 37, while
    // 1..128 spans 127 and gets 38 from 38.1.
    static const Row rows[] = {
        {1, 128, 12, 38},  // the rates, cutoff, Q, the envelope bars
        {1, 127, 12, 37},  // the depth bars
        {1, 15, 1, 4},     // Adpt
        {0, 127, 12, 38},  // Portatime
    };
    for (const Row& r : rows)
        if (r.low == bar.Low() && r.high == bar.High())
            return amount == RandomAmount::Slightly ? r.slightly : r.moderately;
    ADD_FAILURE() << "no row for " << bar.name << ' ' << bar.Low() << ".." << bar.High();
    return 0;
}

TEST(Randomize, EachAmountKeepsEveryBarWithinItsReachAndRange)
{
    for (RandomAmount amount : {RandomAmount::Slightly, RandomAmount::Moderately, RandomAmount::Fully}) {
        SCOPED_TRACE(static_cast<int>(amount));
        std::map<std::string_view, int> farthest;
        for (const Panel& from : StartingPanels()) {
            for (unsigned seed = 1; seed <= kSeeds / 4; ++seed) {
                std::mt19937 random(seed);
                const Panel to = Randomize(from, amount, random);
                for (const ScrollBarSpec& bar : ScrollBars()) {
                    const int at = to.Bar(bar);
                    ASSERT_GE(at, bar.Low()) << bar.name << " seed " << seed << ' ' << Show(from);
                    ASSERT_LE(at, bar.High()) << bar.name << " seed " << seed << ' ' << Show(from);
                    if (amount == RandomAmount::Fully) continue;
                    const int moved = std::abs(at - from.Bar(bar));
                    ASSERT_LE(moved, ExpectedReach(bar, amount)) << bar.name << " seed " << seed << ' ' << Show(from);
                    farthest[bar.name] = std::max(farthest[bar.name], moved);
                }
            }
        }
        // The whole reach is used, not less of it.
        if (amount != RandomAmount::Fully) {
            // Equality needs at least one draw to land on the last step, such as a move of exactly
            // 12 for Slightly on a bar of 1..128. A shorter reach would pass the limit above and
            // fail here.
            for (const ScrollBarSpec& bar : ScrollBars())
                EXPECT_EQ(farthest[bar.name], ExpectedReach(bar, amount)) << bar.name;
        }
    }
}

TEST(Randomize, ABarOutsideItsRangeCountsFromTheNearestEnd)
{
    const ScrollBarSpec& cutoff = *FindScrollBar("Fcutoff");
    Panel from;
    from.SetBar(cutoff, 500);
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 random(seed);
        const int at = Randomize(from, RandomAmount::Slightly, random).Bar(cutoff);
        // Counted from High, a Slightly move has room only downwards. With a reach of 12, a bar of
        // 1..128 ends up in 116..128.
        ASSERT_GE(at, cutoff.High() - 12) << seed;
        ASSERT_LE(at, cutoff.High()) << seed;
    }
}

TEST(Randomize, ThePartBoxNeverChanges)
{
    const ComboSpec& part = *FindCombo("Partlist");
    for (RandomAmount amount : {RandomAmount::Slightly, RandomAmount::Moderately, RandomAmount::Fully})
        for (unsigned seed = 1; seed <= 200; ++seed) {
            std::mt19937 random(seed);
            const Panel from = AwayFromStart();
            const Panel to = Randomize(from, amount, random);
            // A drawn item would be 0 or higher, so -1 shows that the box still has no selection.
            // The loop below checks the same through ChangedControls.
            ASSERT_EQ(to.Box(part), -1);
            for (const Control& c : ChangedControls(from, to)) ASSERT_NE(c.Name(), part.name);
        }
}

// Slightly leaves every box; Moderately moves a box to another item about
// three times in ten; Fully puts each anywhere.
TEST(Randomize, BoxesChangeOnlyWhereTheAmountAllows)
{
    // The shares are averages over all patch boxes and draws. A free draw among n items changes 1
    // - 1/n of the boxes: 0.5 for two items, 0.9 for ten. Under Moderately, a free draw would
    // change two-item boxes in only 0.15 of the cases, below the 0.27 asked for.
    const struct Case {
        RandomAmount amount;
        double lowShare, highShare;  // of the boxes that changed
        bool mayStay;                // a drawn item may be the one it had
    } cases[] = {
        {RandomAmount::Slightly, 0.0, 0.0, true},
        {RandomAmount::Moderately, 0.27, 0.33, false},
        {RandomAmount::Fully, 0.5, 0.9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.amount));
        int boxes = 0, changed = 0;
        for (const Panel& from : StartingPanels())
            for (unsigned seed = 1; seed <= kSeeds / 4; ++seed) {
                std::mt19937 random(seed);
                const Panel to = Randomize(from, c.amount, random);
                for (const ComboSpec& box : Combos()) {
                    if (!IsPatchBox(box)) continue;
                    ++boxes;
                    const int item = to.Box(box);
                    ASSERT_GE(item, 0) << box.name;
                    ASSERT_LT(item, static_cast<int>(box.items.size())) << box.name;
                    if (item != from.Box(box)) ++changed;
                }
            }
        const double share = double(changed) / boxes;
        EXPECT_GE(share, c.lowShare) << changed << " of " << boxes;
        EXPECT_LE(share, c.highShare) << changed << " of " << boxes;
    }
}

// A box with no selection (typed text) gets an item when it is chosen at all.
TEST(Randomize, ABoxWithNoSelectionGetsAnyItem)
{
    const ComboSpec& lfo = *FindCombo("LFO1");
    Panel from;
    from.SetBox(lfo, -1);
    std::set<int> seen;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        std::mt19937 random(seed);
        seen.insert(Randomize(from, RandomAmount::Moderately, random).Box(lfo));
    }
    // Both outcomes must turn up: at about three in ten, some 120 of the 400 draws pick an item
    // and the rest leave -1. Comparing whole sets also rules out values beyond the list.
    std::set<int> want{-1};
    for (int i = 0; i < static_cast<int>(lfo.items.size()); ++i) want.insert(i);
    EXPECT_EQ(seen, want);
}

TEST(Randomize, FullyReachesEveryPositionAndItem)
{
    std::map<std::string_view, std::set<int>> seen;
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
        std::mt19937 random(seed);
        const Panel to = Randomize(Panel::Start(), RandomAmount::Fully, random);
        for (const ScrollBarSpec& bar : ScrollBars()) seen[bar.name].insert(to.Bar(bar));
        for (const ComboSpec& box : Combos())
            if (IsPatchBox(box)) seen[box.name].insert(to.Box(box));
    }
    for (const ScrollBarSpec& bar : ScrollBars()) {
        // A set holds each value once and in order. With 128 different values, the smallest 1 and
        // the largest 128, no position between can be missing.
        EXPECT_EQ(seen[bar.name].size(), static_cast<std::size_t>(bar.High() - bar.Low() + 1)) << bar.name;
        EXPECT_EQ(*seen[bar.name].begin(), bar.Low()) << bar.name;
        EXPECT_EQ(*seen[bar.name].rbegin(), bar.High()) << bar.name;
    }
    for (const ComboSpec& box : Combos()) {
        if (IsPatchBox(box)) {
            EXPECT_EQ(seen[box.name].size(), box.items.size()) << box.name;
        }
    }
}

TEST(Randomize, TheSameSeedGivesTheSamePanel)
{
    for (RandomAmount amount : {RandomAmount::Slightly, RandomAmount::Moderately, RandomAmount::Fully}) {
        // Randomize moves the generator on, so an equal seed needs an object of its own: after the
        // first draw a has advanced while b still stands at its beginning.
        std::mt19937 a(42), b(42), c(43);
        const Panel first = Randomize(AwayFromStart(), amount, a);
        EXPECT_TRUE(SamePanel(Randomize(AwayFromStart(), amount, b), first));
        EXPECT_NE(Randomize(AwayFromStart(), amount, c), first);
        // A second draw from the same generator is another panel.
        EXPECT_NE(Randomize(AwayFromStart(), amount, a), first);
    }
}

TEST(Randomize, ChangedControlsComeInSendPanelOrder)
{
    const auto bar = [](const char* n) -> const ScrollBarSpec& { return *FindScrollBar(n); };
    const auto box = [](const char* n) -> const ComboSpec& { return *FindCombo(n); };
    Panel from, to;
    for (const char* n : {"Porta", "LFO1", "F", "Wavelist"}) to.SetBox(box(n), 1);
    // A bar must leave its start to be listed. It goes down one, or up one when start is 1 or
    // less, so 64 gives 63 and 1 gives 2.
    for (const char* n : {"Portatime", "FQ", "LFO1rate"}) to.SetBar(bar(n), bar(n).start + (bar(n).start > 1 ? -1 : 1));
    std::vector<std::string> names;
    for (const Control& c : ChangedControls(from, to)) names.emplace_back(c.Name());
    // The calls above set the boxes first and then the bars, so this mixed list cannot come from
    // the order of the calls.
    EXPECT_EQ(names, (std::vector<std::string>{"Wavelist", "F", "LFO1rate", "FQ", "Portatime", "LFO1", "Porta"}));
    EXPECT_TRUE(ChangedControls(to, to).empty());
}

TEST(Randomize, SeedText)
{
    // Space around the number is dropped, space inside it is refused. 4294967295 is the largest
    // std::uint32_t, and one more must give no seed instead of wrapping to 0. Trailing characters
    // are refused too, so 0x10 must not pass as 0.
    const struct Case {
        const char* text;
        std::optional<std::uint32_t> seed;
    } cases[] = {
        {"0", 0u},
        {"42", 42u},
        {" 17\n", 17u},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"12abc", std::nullopt},
        {"0x10", std::nullopt},
        {"1 2", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseRandomSeed(c.text), c.seed) << '"' << c.text << '"';
}

}  // namespace
}  // namespace velko
