#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sysex.h"

namespace velko {

inline constexpr std::string_view kPatchFileName = "patchinit.txt";
inline constexpr std::size_t kPatchBytes = 363;  // S1 (83) + S2 (140) + S3 (140)

enum class PatchError {
    None,
    Missing,      // no such file
    Unreadable,   // exists but cannot be read, or is not a regular file
    NotHex,       // a field that is not two hexadecimal digits
    TooShort,     // fewer than 363 bytes
    BadSegment,   // a segment that is not a stored exclusive message
};

struct PatchDecode {
    std::vector<std::uint8_t> bytes;  // at most kPatchBytes
    PatchError error = PatchError::None;
    std::string detail;  // human-readable description of the problem
};

// Joins the lines (CR or CR LF ends) and decodes three-character fields.
// Stops after kPatchBytes bytes; what follows is never looked at.
PatchDecode DecodePatchText(std::string_view text);

// Reads no more of the file than the 363 bytes need.
PatchDecode ReadPatchFile(const std::filesystem::path& file);

// The five messages for part p from a full, checked decode.
std::vector<Message> BuildInitMessages(const std::vector<std::uint8_t>& bytes, std::uint8_t part);

// A one-line text naming the file and the problem, for the error box.
std::string DescribePatchError(const std::filesystem::path& file, const PatchDecode& decode);

}  // namespace velko
