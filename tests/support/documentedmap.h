#pragma once

// The editor's parameter map as the documentation gives it, written out by
// hand. It is the oracle the production tables are checked against, so it
// never includes or calls them.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace velko::test {

struct DocumentedBar {
    const char* name;
    bool vertical;
    int minEnd, maxEnd;  // value at the left/top end, at the right/bottom end
    int large, start;
    bool common;  // common block 00H, else tone blocks 10H and 12H
    std::uint8_t offset;
    int dataBias, shownBias;  // data byte = position - dataBias, shown = position - shownBias

    int Low() const { return std::min(minEnd, maxEnd); }
    int High() const { return std::max(minEnd, maxEnd); }
    int ShownAtMinEnd() const { return minEnd - shownBias; }
    // Moving n steps towards the right/bottom end (n < 0: left/top), stopping at the ends.
    int Towards(int pos, int n) const { return std::clamp(pos + (maxEnd > minEnd ? n : -n), Low(), High()); }
};

// clang-format off: one row a bar, as the documentation lists them
inline constexpr DocumentedBar kDocumentedBars[] = {
    {"LFO1rate", false, 1, 128, 20, 101, false, 0x2F, 1, 1}, {"LFO2rate", false, 1, 128, 20, 101, false, 0x37, 1, 1},
    {"PLFO2", false, 1, 127, 16, 64, false, 0x4F, 1, 64},    {"Fcutoff", false, 1, 128, 20, 128, false, 0x51, 1, 1},
    {"FQ", false, 1, 128, 20, 1, false, 0x53, 1, 1},         {"Fdpt", false, 1, 127, 20, 64, false, 0x55, 1, 64},
    {"Fattack", true, 128, 1, 25, 1, false, 0x5B, 1, 1},     {"Fdelay", true, 128, 1, 25, 1, false, 0x5D, 1, 1},
    {"Frelease", true, 128, 1, 25, 1, false, 0x5E, 1, 1},    {"Fsustain", true, 128, 1, 25, 128, false, 0x61, 1, 1},
    {"FLFO1", false, 1, 127, 20, 64, false, 0x63, 1, 64},    {"Adpt", false, 1, 15, 1, 8, false, 0x6D, 1, 8},
    {"Aattack", true, 128, 1, 25, 1, false, 0x6E, 1, 1},     {"Adelay", true, 128, 1, 25, 1, false, 0x70, 1, 1},
    {"Arelease", true, 128, 1, 25, 1, false, 0x71, 1, 1},    {"Asustain", true, 128, 1, 25, 128, false, 0x74, 1, 1},
    {"ALFO1", false, 1, 127, 20, 64, false, 0x75, 1, 64},    {"Portatime", false, 0, 127, 20, 0, true, 0x39, 0, 0},
};
// clang-format on

// Tone: blocks 10H and 12H; Common: block 00H; Filter: the four-message
// filter-type sequence; Wave: the wave table; Part: sends nothing itself.
enum class BoxKind { Tone, Common, Filter, Wave, Part };

struct DocumentedBox {
    const char* name;
    BoxKind kind;
    std::uint8_t offset;  // the wave data's first byte for Wave; unused for Part
    std::vector<std::string> items;
    bool panelReset;  // the panel reset puts it back on item 0
};

inline const std::vector<std::string> kLfoItems{"Tri", "Sin", "Saw", "Sq", "Trp", "S&H", "Rnd", "Chs"};

inline const DocumentedBox kDocumentedBoxes[] = {
    {"LFO1", BoxKind::Tone, 0x2D, kLfoItems, true},
    {"LFO1sync", BoxKind::Tone, 0x2E, {"Off", "Sync"}, false},
    {"LFO2", BoxKind::Tone, 0x35, kLfoItems, false},
    {"LFO2sync", BoxKind::Tone, 0x36, {"Off", "Sync"}, false},
    {"F", BoxKind::Filter, 0x50, {"Off", "12dB LP", "BP", "HP", "PK", "24dB LP"}, true},
    {"Mono", BoxKind::Common, 0x33, {"Poly", "Mono"}, true},
    {"Porta", BoxKind::Common, 0x35, {"Off", "On"}, true},
    {"Wavelist",
     BoxKind::Wave,
     0x01,
     {"Sine Wave", "Triangle Wave", "Square Wave", "Saw Wave", "White Noise", "Pink Noise"},
     true},
    {"Partlist", BoxKind::Part, 0x00, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, true},
};

// x and y of the wave data 01 00 02 x y, by Wavelist item.
inline constexpr std::uint8_t kWaveXY[6][2] = {{0x02, 0x0D}, {0x02, 0x0C}, {0x02, 0x06},
                                               {0x01, 0x0C}, {0x02, 0x0F}, {0x03, 0x00}};

inline const DocumentedBar& DocumentedBarNamed(const std::string& name)
{
    for (const auto& r : kDocumentedBars)
        if (name == r.name) return r;
    throw std::logic_error("no bar " + name);
}

inline const DocumentedBox& DocumentedBoxNamed(const std::string& name)
{
    for (const auto& r : kDocumentedBoxes)
        if (name == r.name) return r;
    throw std::logic_error("no box " + name);
}

}  // namespace velko::test
