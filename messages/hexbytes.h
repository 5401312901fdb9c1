#pragma once

#include <string_view>
#include <cstdint>
#include <span>
#include <string>

namespace velko {

// "F0 41 10 ..." for logs and test failure messages.
std::string HexBytes(std::span<const std::uint8_t> bytes);

// Control characters as \xNNH-style escapes, so a file name or a byte from a
// file keeps an error text on one line.
std::string EscapedForMessage(std::string_view text);

}  // namespace velko
