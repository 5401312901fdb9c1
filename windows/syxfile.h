#pragma once

// A .syx file read whole, for the commands that look at its parts before
// they decode it.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "messages/panel.h"

namespace velko {

// As ReadSyxFile, with the bytes read kept in `bytes` (empty on an error
// of reading).
SyxDecode ReadSyxBytes(const std::filesystem::path& file, std::vector<std::uint8_t>& bytes);

}  // namespace velko
