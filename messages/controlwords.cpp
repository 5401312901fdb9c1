/*
 * Turns the short names of bars and boxes into readable words and builds their tooltips. BarTip
 * and BoxTip each reduce their control to four texts, and Tip joins these in one shared layout,
 * fetching the words through ControlWords.
 */
#include "messages/controlwords.h"

#include <algorithm>
#include <array>
#include <utility>

namespace velko {

namespace {

// The envelope bars' D is the decay, whatever their names say.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kWords{{
    {"LFO1rate", "LFO1 rate"},
    {"LFO2rate", "LFO2 rate"},
    {"PLFO2", "Pitch depth of LFO2"},
    {"Fcutoff", "Filter cutoff"},
    {"FQ", "Filter resonance"},
    {"Fdpt", "Filter envelope depth"},
    {"Fattack", "Filter envelope attack"},
    {"Fdelay", "Filter envelope decay"},
    {"Fsustain", "Filter envelope sustain"},
    {"Frelease", "Filter envelope release"},
    {"FLFO1", "Filter depth of LFO1"},
    {"Adpt", "Amplitude envelope time key follow"},
    {"Aattack", "Amplitude envelope attack"},
    {"Adelay", "Amplitude envelope decay"},
    {"Asustain", "Amplitude envelope sustain"},
    {"Arelease", "Amplitude envelope release"},
    {"ALFO1", "Amplitude depth of LFO1"},
    {"Portatime", "Portamento time"},
    {"LFO1", "LFO1 waveform"},
    {"LFO1sync", "LFO1 key sync"},
    {"LFO2", "LFO2 waveform"},
    {"LFO2sync", "LFO2 key sync"},
    {"F", "Filter type"},
    {"Mono", "Poly or mono play"},
    {"Porta", "Portamento"},
    {"Wavelist", "Oscillator wave"},
    {"Partlist", "Part"},
}};

// A string and not a char, as the dash takes more than one byte in UTF-8.
constexpr std::string_view kEnDash = "\u2013";

// Copies all it is given into its own string, so callers may pass views of temporaries, as BarTip
// does with its numbers.
std::string Tip(std::string_view name, std::string_view low, std::string_view high, std::string_view now)
{
    std::string tip(ControlWords(name));
    tip.append(" (").append(name).append("): ");
    tip.append(low).append(kEnDash).append(high);
    tip.append(", now ").append(now);
    return tip;
}

}  // namespace

std::string_view ControlWords(std::string_view name)
{
    // Only the whole name matches, so "LFO1" does not find "LFO1rate". The view returned points
    // into the constant table and stays valid.
    const auto it = std::find_if(kWords.begin(), kWords.end(), [name](const auto& w) { return w.first == name; });
    return it == kWords.end() ? std::string_view() : it->second;
}

std::string BarTip(const ScrollBarSpec& bar, int position)
{
    return Tip(bar.name, std::to_string(bar.Low()), std::to_string(bar.High()), std::to_string(position));
}

std::string BoxTip(const ComboSpec& box, std::string_view shown)
{
    // front and back need at least one item; without any, both ends of the range are left blank
    // around the dash.
    if (box.items.empty()) return Tip(box.name, {}, {}, shown);
    return Tip(box.name, box.items.front(), box.items.back(), shown);
}

}  // namespace velko
