#pragma once

#include <gtest/gtest.h>

#include <string>

namespace velko::test {

// Names a parameterised case by what its PrintTo prints, which must then be
// letters, digits and underscores. The ctest name shows the printed value
// too, so a case without PrintTo would show its object bytes there, and a
// name that changes from build to build.
inline constexpr auto kPrintedName = [](const auto& info) { return ::testing::PrintToString(info.param); };

}  // namespace velko::test
