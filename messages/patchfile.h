#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "messages/sysex.h"

namespace velko {

inline constexpr std::string_view kPatchFileName = "patchinit.txt";
inline constexpr std::size_t kPatchBytes = 363;  // S1 (83) + S2 (140) + S3 (140)
inline constexpr std::size_t kCommonSegmentBytes = 83;
inline constexpr std::size_t kToneSegmentBytes = 140;
inline constexpr std::size_t kInitMessageCount = 5;
// Raw characters (line ends included) read at most before giving up on a
// file that has not yet yielded 363 bytes: only runs of line ends can get
// this far, as 363 fields take at most 1089 characters of joined text.
inline constexpr std::size_t kPatchReadLimit = std::size_t{1} << 20;

enum class PatchError {
    None,
    Missing,     // no such file
    Unreadable,  // exists but cannot be read, or is not a regular file
    NotHex,      // a field that is not two hexadecimal digits
    TooShort,    // fewer than 363 bytes
    BadSegment,  // a segment that is not a stored exclusive message
};

struct PatchDecode {
    // At most kPatchBytes. On an error it holds what was decoded before it;
    // only a decode without error may be built from.
    std::vector<std::uint8_t> bytes;
    PatchError error = PatchError::None;
    std::string detail;  // human-readable description of the problem
};

// Joins the lines (CR, CR LF or LF ends) and decodes three-character fields.
// Stops after kPatchBytes bytes; what follows is never looked at. A leading
// UTF-8 byte order mark is skipped. The three segments are checked.
PatchDecode DecodePatchText(std::string_view text);

// The five messages for part p from a full, checked decode, in sending
// order. At the default device ID each message keeps the device byte stored
// in the file; any other ID replaces it (the checksum does not cover it).
// Empty (never a partial set) when the bytes do not pass the checks of the
// decode, the part is outside 0..8 or the device ID above kMaxDeviceId.
// DecodePatchText over text that arrives in pieces: Feed returns false once no
// more is wanted, Finish gives the decode.
class PatchTextDecoder {
public:
    PatchTextDecoder();
    ~PatchTextDecoder();
    PatchTextDecoder(const PatchTextDecoder&) = delete;
    PatchTextDecoder& operator=(const PatchTextDecoder&) = delete;
    bool Feed(std::string_view chunk);
    PatchDecode Finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::vector<Message> BuildInitMessages(const std::vector<std::uint8_t>& bytes, std::uint8_t part,
                                       std::uint8_t deviceId = kDefaultDeviceId);

// A one-line text naming the file and the problem, for the error box.
std::string DescribePatchError(const std::filesystem::path& file, const PatchDecode& decode);

}  // namespace velko
