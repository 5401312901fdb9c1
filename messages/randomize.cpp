/*
 * Draws new values for a panel's controls, lists which controls differ between two panels, and
 * reads a seed from text. Randomize works on a copy, setting the bars first and the boxes after
 * them, and takes its numbers through Below from the caller's generator. The order and number of
 * draws therefore decide what a seed gives, so reordering the loops or adding a draw changes the
 * panels of existing seeds.
 */
#include "messages/randomize.h"

#include <algorithm>
#include <charconv>

namespace velko {

namespace {

// An even draw from 0..n-1 (n >= 1), rejecting the generator's top values
// that would favour the low ones.
int Below(std::mt19937& random, int n)
{
    // The generator has 2^32 possible outputs, one more than 32 bits can hold, hence the 64-bit
    // arithmetic.
    const auto span = static_cast<std::uint64_t>(std::mt19937::max()) + 1;
    const auto count = static_cast<std::uint64_t>(n);
    // The largest multiple of n within the span. For n = 100 it is 4294967200, so the top 96
    // outputs are drawn again; a power of two rejects none.
    const std::uint64_t limit = span - span % count;
    std::uint64_t draw;
    do draw = random();
    while (draw >= limit);
    return static_cast<int>(draw % count);
}

int Between(std::mt19937& random, int low, int high) { return low + Below(random, high - low + 1); }

// Any item but `current`; any item at all from no selection.
int OtherItem(std::mt19937& random, const ComboSpec& box, int current)
{
    const int n = static_cast<int>(box.items.size());
    // An empty box would make Below divide by zero, so callers must skip it, as Randomize does.
    // With a single item, that item is the result even if it is current.
    if (current < 0 || current >= n || n < 2) return Below(random, n);
    // Draws among n - 1 places and steps over the current one: with 5 items and current 2, picks 0
    // and 1 stay, while 2 and 3 become 3 and 4.
    const int pick = Below(random, n - 1);
    return pick < current ? pick : pick + 1;
}

// Walks the combo table once per group, so the group decides the order first and the table second.
// Tone and Common boxes share one pass and come mixed, as the table has them.
template <typename Each>
void InSendPanelOrder(Each each)
{
    for (const ComboSpec& box : Combos())
        if (box.block == SendBlock::Wave) each(Control(box));
    for (const ComboSpec& box : Combos())
        if (box.block == SendBlock::FilterType) each(Control(box));
    for (const ScrollBarSpec& bar : ScrollBars()) each(Control(bar));
    for (const ComboSpec& box : Combos())
        if (box.block == SendBlock::Tone || box.block == SendBlock::Common) each(Control(box));
}

}  // namespace

RandomLimits LimitsOf(RandomAmount amount)
{
    switch (amount) {
    case RandomAmount::Slightly: return {10, 0};
    case RandomAmount::Moderately: return {30, 30};
    case RandomAmount::Fully: break;
    }
    return {100, 100};
}

BarWindow ReachOf(const ScrollBarSpec& bar, int position, int reachPercent)
{
    // A range of 127 at 10 % gives 12; a range of 5 gives 0, raised to 1 so that the bar can still
    // move.
    const int reach = std::max(1, (bar.High() - bar.Low()) * reachPercent / 100);
    // Clamping first keeps low <= high, which Between needs. In a range 0..127, position 120 with
    // reach 12 gives 108..127.
    const int at = std::clamp(position, bar.Low(), bar.High());
    return {std::max(bar.Low(), at - reach), std::min(bar.High(), at + reach)};
}

Panel Randomize(const Panel& panel, RandomAmount amount, std::mt19937& random)
{
    const RandomLimits limits = LimitsOf(amount);
    Panel out = panel;
    for (const ScrollBarSpec& bar : ScrollBars()) {
        if (amount == RandomAmount::Fully) {
            out.SetBar(bar, Between(random, bar.Low(), bar.High()));
            continue;
        }
        const BarWindow w = ReachOf(bar, panel.Bar(bar), limits.barReachPercent);
        out.SetBar(bar, Between(random, w.low, w.high));
    }
    for (const ComboSpec& box : Combos()) {
        if (!IsPatchBox(box) || box.items.empty()) continue;
        // For Slightly the chance of 0 ends the test before Below is called, so its boxes use up
        // no draws. For Moderately, 0..29 out of 0..99 count as a hit, and only a hit draws an
        // item.
        if (amount == RandomAmount::Fully)
            out.SetBox(box, Below(random, static_cast<int>(box.items.size())));
        else if (limits.boxChancePercent > 0 && Below(random, 100) < limits.boxChancePercent)
            out.SetBox(box, OtherItem(random, box, panel.Box(box)));
    }
    return out;
}

std::vector<Control> ChangedControls(const Panel& before, const Panel& after)
{
    std::vector<Control> changed;
    InSendPanelOrder([&](Control c) {
        const bool differs =
            c.Bar() ? before.Bar(*c.Bar()) != after.Bar(*c.Bar()) : before.Box(*c.Box()) != after.Box(*c.Box());
        if (differs) changed.push_back(c);
    });
    return changed;
}

std::optional<std::uint32_t> ParseRandomSeed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // The empty test is needed because all_of is true for no characters.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t seed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
    // Digits alone can still be too large: 4294967296 comes back as an out-of-range error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return seed;
}

}  // namespace velko
