/*
 * Converts between four-byte 7-bit addresses and plain numbers, and builds and reads the request
 * and data-set messages that carry them. Range checks and sums are done on the plain number, then
 * written back as bytes. Builders answer bad input with an empty message and parsers with nullopt,
 * so callers must test the result before using it. ParseRequest builds on ParseRolandMessage and
 * adds the rules for a request.
 */
#include "messages/request.h"

#include <algorithm>

namespace velko {

namespace {

bool All7Bit(std::span<const std::uint8_t> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b <= 0x7F; });
}

// F0, maker, device, model, command.
constexpr std::size_t kHeaderBytes = 5;

}  // namespace

bool IsValidAddress(const Address& address) { return All7Bit(address.bytes); }

std::uint32_t AddressValue(const Address& address)
{
    std::uint32_t v = 0;
    // 00 00 01 01 gives 1 * 128 + 1 = 129. The mask drops a top bit, so an invalid address would
    // pass for a different valid one; check IsValidAddress first.
    for (auto b : address.bytes) v = (v << 7) | (b & 0x7Fu);
    return v;
}

std::optional<Address> AddressFromValue(std::uint32_t value)
{
    if (value > kMaxAddressValue) return std::nullopt;
    Address a;
    // Fills from the last byte, which takes the lowest seven bits: 129 leaves 01 there and carries
    // 1 into the byte before.
    for (int i = 3; i >= 0; --i) {
        a.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    }
    return a;
}

std::optional<Address> AddressPlus(const Address& address, std::uint32_t count)
{
    if (!IsValidAddress(address)) return std::nullopt;
    // A count near the 32-bit limit would wrap a 32-bit sum back into the valid range.
    const std::uint64_t sum = std::uint64_t{AddressValue(address)} + count;
    if (sum > kMaxAddressValue) return std::nullopt;
    return AddressFromValue(static_cast<std::uint32_t>(sum));
}

std::int64_t AddressDistance(const Address& a, const Address& b)
{
    return std::int64_t{AddressValue(b)} - std::int64_t{AddressValue(a)};
}

std::optional<std::array<std::uint8_t, 4>> EncodeSize(std::uint32_t size)
{
    // A size field has the same layout and limit as an address, so the same conversion serves.
    const auto a = AddressFromValue(size);
    if (!a) return std::nullopt;
    return a->bytes;
}

Address RangeAddress(std::uint8_t part, const RequestRange& range)
{
    return Address{{kAddrHigh, part, range.block, range.offset}};
}

Message BuildRequest(std::uint8_t deviceId, std::uint8_t part, const RequestRange& range)
{
    // The device ID limit here is 1FH, tighter than the 7FH that BuildDataSet accepts.
    if (deviceId > kMaxDeviceId || part >= kPartCount || range.block > 0x7F || range.offset > 0x7F || range.size == 0)
        return {};
    const auto size = EncodeSize(range.size);
    if (!size) return {};
    const Address address = RangeAddress(part, range);
    Message m{kSysexStart, kRolandId, deviceId, kModelId, kCommandRequest};
    m.insert(m.end(), address.bytes.begin(), address.bytes.end());
    m.insert(m.end(), size->begin(), size->end());
    // Covers address and size, and must be taken before F7 is appended.
    m.push_back(Checksum(std::span<const std::uint8_t>(m).subspan(kHeaderBytes)));
    m.push_back(kSysexEnd);
    return m;
}

std::vector<Message> BuildPatchRequests(std::uint8_t deviceId, std::uint8_t part)
{
    std::vector<Message> out;
    for (const auto& range : kPatchRanges) {
        Message m = BuildRequest(deviceId, part, range);
        // All or nothing: one refused request discards those already built.
        if (m.empty()) return {};
        out.push_back(std::move(m));
    }
    return out;
}

Message BuildDataSet(std::uint8_t deviceId, const Address& address, std::span<const std::uint8_t> data)
{
    if (deviceId > 0x7F || !IsValidAddress(address) || data.empty() || !All7Bit(data)) return {};
    Message m{kSysexStart, kRolandId, deviceId, kModelId, kCommandDataSet};
    m.reserve(kDataSetOverhead + data.size());
    m.insert(m.end(), address.bytes.begin(), address.bytes.end());
    m.insert(m.end(), data.begin(), data.end());
    m.push_back(Checksum(std::span<const std::uint8_t>(m).subspan(kHeaderBytes)));
    m.push_back(kSysexEnd);
    return m;
}

std::optional<RolandMessage> ParseRolandMessage(std::span<const std::uint8_t> message)
{
    // At least 12 bytes: the overhead of 11 and one body byte. Testing this first makes the fixed
    // indexes below valid.
    if (message.size() < kDataSetOverhead + 1) return std::nullopt;
    if (message.front() != kSysexStart || message.back() != kSysexEnd || message[1] != kRolandId) return std::nullopt;
    const auto inside = message.subspan(1, message.size() - 2);
    if (!All7Bit(inside)) return std::nullopt;

    RolandMessage r;
    r.device = message[2];
    r.model = message[3];
    r.command = message[4];
    std::copy_n(message.begin() + kHeaderBytes, 4, r.address.bytes.begin());
    // A 15-byte message has a body of 15 - 11 = 4 bytes. It is a view, so the caller's buffer must
    // outlive the result.
    r.body = message.subspan(kHeaderBytes + 4, message.size() - kDataSetOverhead);
    const auto summed = message.subspan(kHeaderBytes, message.size() - kHeaderBytes - 2);
    // A wrong checksum is reported, not refused: the caller must look at checksumOk, as
    // ParseRequest does.
    r.checksumOk = Checksum(summed) == message[message.size() - 2];
    return r;
}

std::optional<ParsedRequest> ParseRequest(std::span<const std::uint8_t> message)
{
    // The exact length guarantees a four-byte body, which the copy into the size field relies on.
    if (message.size() != kRequestBytes) return std::nullopt;
    const auto r = ParseRolandMessage(message);
    if (!r || r->model != kModelId || r->command != kCommandRequest || !r->checksumOk) return std::nullopt;
    ParsedRequest p;
    p.device = r->device;
    p.address = r->address;
    Address size;
    std::copy(r->body.begin(), r->body.end(), size.bytes.begin());
    p.size = AddressValue(size);
    if (p.size == 0) return std::nullopt;
    return p;
}

}  // namespace velko
