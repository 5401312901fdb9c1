#pragma once

#include <cstdint>

namespace velko {

// Values of the start-up word, which the About window, the setup dialog and
// the start-up sequence share.
inline constexpr std::int16_t kStartupRunning = 0;
inline constexpr std::int16_t kStartupMainShown = 1;
inline constexpr std::int16_t kStartupAboutClosed = 2;

}  // namespace velko
