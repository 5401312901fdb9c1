#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velko {

// "F0 41 10 ..." for logs and test failure messages.
std::string HexBytes(std::span<const std::uint8_t> bytes);

}  // namespace velko
