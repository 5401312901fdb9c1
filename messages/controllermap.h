#pragma once

// Which knob moves which bar: a controller on a channel, mapped to one of
// the editor's scroll bars, and the knob's 0-127 scaled onto the bar.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages/parammap.h"

namespace velko {

struct ControllerKey {
    std::uint8_t channel = 0;  // 0..15; shown as 1..16
    std::uint8_t controller = 0;
    friend auto operator<=>(const ControllerKey&, const ControllerKey&) = default;
};

struct ControllerMapping {
    ControllerKey key;
    const ScrollBarSpec* bar = nullptr;  // an entry of the parameter table
    friend bool operator==(const ControllerMapping&, const ControllerMapping&) = default;
};

// One bar per controller and one controller per bar: a controller learned
// for a second bar leaves the first, and a bar learned again takes the new
// controller in place of its old one, so a knob never fights another.
class ControllerMap {
public:
    // False, and nothing changes, for a channel above 15, a controller the
    // parser never delivers (120 and up) or a name no bar has.
    bool Map(ControllerKey key, std::string_view barName);
    bool Remove(ControllerKey key);
    void Clear() { bars_.clear(); }

    const ScrollBarSpec* BarFor(ControllerKey key) const;
    std::optional<ControllerKey> KeyFor(std::string_view barName) const;
    // By channel, then controller.
    std::vector<ControllerMapping> Mappings() const;
    bool Empty() const { return bars_.empty(); }

    friend bool operator==(const ControllerMap&, const ControllerMap&) = default;

private:
    std::map<ControllerKey, const ScrollBarSpec*> bars_;
};

// The bar position for a knob at value (0..127, clamped): 0 is the bar's
// lowest position, 127 its highest, and the values between are spread
// evenly and rounded to the nearest, so that 64 lands on a centred bar's
// centre.
int ScaleToBar(const ScrollBarSpec& bar, int value);

// "Fcutoff ← channel 1, CC 74", in UTF-8.
std::string MappingText(const ControllerMapping& mapping);

}  // namespace velko
