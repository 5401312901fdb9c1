#pragma once

// Panels and the shipped patch, for the tests of Send Panel, Open Patch and
// Receive Patch.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "messages/panel.h"
#include "messages/parammap.h"
#include "messages/patchfile.h"
#include "settings/fileread.h"

namespace velko {

// For gtest's failure messages: every value of the panel.
inline void PrintTo(const Panel& p, std::ostream* os)
{
    for (const ScrollBarSpec& b : ScrollBars()) *os << b.name << '=' << p.Bar(b) << ' ';
    for (const ComboSpec& c : Combos())
        if (IsPatchBox(c)) *os << c.name << '=' << p.Box(c) << ' ';
}

}  // namespace velko

namespace velko::test {

// The bytes of the patchinit.txt that ships with the program.
inline const std::vector<std::uint8_t>& ShippedPatch()
{
    static const std::vector<std::uint8_t> bytes = [] {
        const PatchDecode d = ReadPatchFile(std::filesystem::path(VELKO_SOURCE_DIR) / "data" / "patchinit.txt");
        EXPECT_EQ(d.error, PatchError::None) << d.detail;
        return d.bytes;
    }();
    return bytes;
}

// Every value of the panel, for a failed comparison.
inline std::string Show(const Panel& p)
{
    std::string s;
    for (const auto& bar : ScrollBars()) s += std::string(bar.name) + "=" + std::to_string(p.Bar(bar)) + " ";
    for (const auto& box : Combos())
        if (IsPatchBox(box)) s += std::string(box.name) + "=" + std::to_string(p.Box(box)) + " ";
    return s;
}

inline ::testing::AssertionResult SamePanel(const Panel& actual, const Panel& expected)
{
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\nactual:   " << Show(actual) << "\nexpected: " << Show(expected);
}

// Every control at a value no start, reset or first item gives.
inline Panel AwayFromStart()
{
    Panel p;
    for (const auto& bar : ScrollBars()) p.SetBar(bar, bar.start == bar.High() ? bar.Low() + 3 : bar.High() - 2);
    for (const auto& box : Combos())
        if (IsPatchBox(box)) p.SetBox(box, static_cast<int>(box.items.size()) - 1);
    return p;
}

// A different sound for each part (0..8): every control moved by the part's
// number, all in range.
inline Panel PanelForPart(int part)
{
    Panel p;
    for (const ScrollBarSpec& bar : ScrollBars()) {
        const int span = bar.High() - bar.Low() + 1;
        p.SetBar(bar, bar.Low() + (bar.start - bar.Low() + 5 * (part + 1)) % span);
    }
    for (const ComboSpec& box : Combos())
        if (IsPatchBox(box)) p.SetBox(box, (part + 1) % static_cast<int>(box.items.size()));
    return p;
}

}  // namespace velko::test
