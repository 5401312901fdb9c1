/*
 * Keeps the table from controller to scroll bar one-to-one in both directions, and scales a
 * controller's value onto its bar. Map is where that rule is upheld; the lookups rely on it.
 */
#include "messages/controllermap.h"

#include <algorithm>

#include "messages/controlchange.h"

namespace velko {

bool ControllerMap::Map(ControllerKey key, std::string_view barName)
{
    const ScrollBarSpec* bar = FindScrollBar(barName);
    if (!bar || key.channel > 15 || key.controller >= kFirstModeController) return false;
    // Frees the bar from its old controller; the assignment below then replaces whatever bar this
    // controller moved before.
    std::erase_if(bars_, [bar](const auto& entry) { return entry.second == bar; });
    bars_[key] = bar;
    return true;
}

bool ControllerMap::Remove(ControllerKey key) { return bars_.erase(key) > 0; }

const ScrollBarSpec* ControllerMap::BarFor(ControllerKey key) const
{
    const auto it = bars_.find(key);
    return it == bars_.end() ? nullptr : it->second;
}

std::optional<ControllerKey> ControllerMap::KeyFor(std::string_view barName) const
{
    // The map is ordered by controller, so this walks it; Map leaves at most one match.
    for (const auto& [key, bar] : bars_)
        if (bar->name == barName) return key;
    return std::nullopt;
}

std::vector<ControllerMapping> ControllerMap::Mappings() const
{
    std::vector<ControllerMapping> out;
    for (const auto& [key, bar] : bars_) out.push_back({key, bar});
    return out;
}

int ScaleToBar(const ScrollBarSpec& bar, int value)
{
    // For a bar from -50 to 50 the span is 100: 64 gives (12800 + 127) / 254 = 50, so position 0,
    // and 127 gives 100, so position 50.
    const int v = std::clamp(value, 0, 127);
    const int span = bar.High() - bar.Low();
    // Rounded half up, in integers.
    return bar.Low() + (2 * v * span + 127) / 254;
}

std::string MappingText(const ControllerMapping& mapping)
{
    return std::string(mapping.bar->name) + " \u2190 channel " + std::to_string(mapping.key.channel + 1) + ", CC " +
           std::to_string(mapping.key.controller);
}

}  // namespace velko
