#pragma once

// Roland-format addresses and the two exclusive commands a read-back needs:
// the data request (RQ1, 11H) that asks for a range, and the data set (DT1,
// 12H) that answers it. Addresses and sizes are four 7-bit bytes, most
// significant first, so offset 7FH is followed by offset 00H of the next
// block byte.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "messages/patchfile.h"
#include "messages/sysex.h"

namespace velko {

inline constexpr std::uint8_t kRolandId = 0x41;
inline constexpr std::uint8_t kModelId = 0x6A;
inline constexpr std::uint8_t kCommandRequest = 0x11;  // RQ1
inline constexpr std::uint8_t kCommandDataSet = 0x12;  // DT1

// F0, maker, device, model, command, four address bytes ... checksum, F7.
inline constexpr std::size_t kDataSetOverhead = 11;
inline constexpr std::size_t kRequestBytes = 15;
// The largest number a four-byte 7-bit field holds (28 bits).
inline constexpr std::uint32_t kMaxAddressValue = (std::uint32_t{1} << 28) - 1;

// Four 7-bit bytes, most significant first; compares in address order.
struct Address {
    std::array<std::uint8_t, 4> bytes{};

    auto operator<=>(const Address&) const = default;
};

// False when any byte has its top bit set.
bool IsValidAddress(const Address& address);
// The address as one 28-bit number (byte 1 * 128^3 + ...); only for valid ones.
std::uint32_t AddressValue(const Address& address);
// The inverse; nullopt above kMaxAddressValue.
std::optional<Address> AddressFromValue(std::uint32_t value);
// address + count in 7-bit arithmetic; nullopt when it leaves the address space
// or the address is not valid.
std::optional<Address> AddressPlus(const Address& address, std::uint32_t count);
// Bytes from a to b (b - a); negative when b comes first. Both must be valid.
std::int64_t AddressDistance(const Address& a, const Address& b);

// A size field as written in a request: 129 is 00 00 01 01. Empty above
// kMaxAddressValue.
std::optional<std::array<std::uint8_t, 4>> EncodeSize(std::uint32_t size);

// A range of one part's memory: block, offset inside it, and size in bytes.
struct RequestRange {
    std::uint8_t block = 0;
    std::uint8_t offset = 0;
    std::uint32_t size = 0;

    bool operator==(const RequestRange&) const = default;
};

// The address of a range of a part: 02H, part, block, offset.
Address RangeAddress(std::uint8_t part, const RequestRange& range);

// The ranges the patch file's block dumps hold, in the order of the dumps:
// the common block and the two tone blocks the panel edits. Their sizes are
// the data bytes of the stored dumps.
inline constexpr std::array<RequestRange, 3> kPatchRanges{{
    {kBlockCommon, 0x00, kCommonSegmentBytes - kDataSetOverhead},
    {kBlockTone1, 0x00, kToneSegmentBytes - kDataSetOverhead},
    {kBlockTone2, 0x00, kToneSegmentBytes - kDataSetOverhead},
}};
static_assert(kPatchRanges[0].size == 72 && kPatchRanges[1].size == 129);

// F0 41 <device> 6A 11 <address> <size> <checksum> F7. Empty when the device
// ID is above kMaxDeviceId, the part outside 0..8, the block or offset not
// 7-bit, or the size 0 or beyond the address space.
Message BuildRequest(std::uint8_t deviceId, std::uint8_t part, const RequestRange& range);

// The requests for every range of kPatchRanges, in that order; empty on a
// device ID or part BuildRequest refuses.
std::vector<Message> BuildPatchRequests(std::uint8_t deviceId, std::uint8_t part);

// F0 41 <device> 6A 12 <address> <data> <checksum> F7, for any device ID
// and address; empty when a byte is not 7-bit or the data is empty.
Message BuildDataSet(std::uint8_t deviceId, const Address& address, std::span<const std::uint8_t> data);

// What a Roland-format exclusive message says, checksum aside.
struct RolandMessage {
    std::uint8_t device = 0;
    std::uint8_t model = 0;
    std::uint8_t command = 0;
    Address address;
    // RQ1: the four size bytes; DT1: the data. Never empty.
    std::span<const std::uint8_t> body;
    bool checksumOk = false;
};

// Reads F0 41 <device> <model> <command> <address> <body> <checksum> F7 with
// one-byte device and model IDs. Nullopt when the message is not of that
// shape: not F0 ... F7, another maker, a byte inside above 7FH, or too short
// to hold an address, one body byte and a checksum. The body refers into
// message.
std::optional<RolandMessage> ParseRolandMessage(std::span<const std::uint8_t> message);

// A request as the synthesizer sees it.
struct ParsedRequest {
    std::uint8_t device = 0;
    Address address;
    std::uint32_t size = 0;
};

// An RQ1 for this model with a valid checksum and a size of at least 1;
// nullopt for anything else.
std::optional<ParsedRequest> ParseRequest(std::span<const std::uint8_t> message);

}  // namespace velko
