#pragma once

// Randomize: new values for the panel's controls, near the ones it has or
// anywhere in their ranges. The same seed gives the same panels on every
// platform: the draws use the generator's own output, whose sequence the
// standard fixes, not the library's distributions, which it leaves open.

#include <cstdint>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "messages/panel.h"
#include "messages/parammap.h"

namespace velko {

enum class RandomAmount { Slightly, Moderately, Fully };

// How far a bar may move from where it is, in percent of its range (its
// High() - Low()), and the chance in percent that a box gets another item.
// Fully has no reach: its values are drawn over the whole range.
struct RandomLimits {
    int barReachPercent;
    int boxChancePercent;
};
RandomLimits LimitsOf(RandomAmount amount);

// The positions a bar at `position` may take: at most the reach (rounded
// down, at least 1) either side, inside the range. A position outside the
// range counts from the nearest end.
struct BarWindow {
    int low, high;
};
BarWindow ReachOf(const ScrollBarSpec& bar, int position, int reachPercent);

// The panel randomized:
//   Slightly: every bar at a position of its window for 10 %, drawn evenly;
//     the boxes as they are.
//   Moderately: every bar the same for 30 %, and each patch box, with a
//     chance of 30 %, on one of its other items (any item from no
//     selection).
//   Fully: every bar anywhere in its range and every patch box on any item.
// The part box is not a patch box and is never touched.
Panel Randomize(const Panel& panel, RandomAmount amount, std::mt19937& random);

// The controls whose value differs between the panels, in Send Panel's
// order (the wave, the filter type, the bars, the other boxes).
std::vector<Control> ChangedControls(const Panel& before, const Panel& after);

// The seed VELKO_RANDOM_SEED gives: a decimal number 0..4294967295, digits
// only, with white space around it allowed. Nothing for any other text.
std::optional<std::uint32_t> ParseRandomSeed(std::string_view text);

}  // namespace velko
