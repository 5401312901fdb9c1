/*
 * Builds and checks data-set messages and sends parameter changes for the selected part. The
 * header is made once by BuildSysxHeader and kept in the shared state, and it must be there before
 * a send, because BuildMessage adds no F0 of its own. Handlers leave offset and value in the
 * state; the sender checks them, latches the part, then hands finished messages to the target.
 */
#include "messages/sysex.h"

#include <algorithm>

namespace velko {

namespace {
// The byte at kDeviceIdIndex is replaced by the caller's device ID wherever this header is used.
constexpr std::array<std::uint8_t, 5> kHeader{0xF0, 0x41, 0x10, 0x6A, 0x12};
constexpr std::size_t kAddressStart = 5;  // index of address byte 1

bool Is7Bit(int v) { return v >= 0 && v <= 0x7F; }
}  // namespace

SendState& TheSendState()
{
    static SendState state;
    return state;
}

bool BuildSysxHeader(SendState& state, std::uint8_t deviceId)
{
    if (!IsValidDeviceId(deviceId)) return false;
    state.SysxHeader.assign(kHeader.begin(), kHeader.end());
    state.SysxHeader[kDeviceIdIndex] = deviceId;
    return true;
}

std::uint8_t Checksum(std::span<const std::uint8_t> addressAndData)
{
    unsigned sum = 0;
    for (auto b : addressAndData) sum += b;
    // The outer remainder turns 128 into 0 when the sum is a multiple of 128, keeping the result
    // 7-bit. For 02 03 10 05 7F the sum is 153, the remainder 25 and the checksum 103 (67H).
    return static_cast<std::uint8_t>((128 - (sum % 128)) % 128);
}

Message BuildMessage(std::span<const std::uint8_t> header, std::uint8_t part, std::uint8_t block,
                     std::span<const std::uint8_t> offsetAndData)
{
    Message m;
    m.reserve(header.size() + 3 + offsetAndData.size() + 2);
    m.insert(m.end(), header.begin(), header.end());
    m.push_back(kAddrHigh);
    m.push_back(part);
    m.push_back(block);
    m.insert(m.end(), offsetAndData.begin(), offsetAndData.end());
    // Skips the header, whatever its length, so the sum starts at the address; F7 must not be in
    // yet.
    m.push_back(Checksum(std::span(m).subspan(header.size())));
    m.push_back(kSysexEnd);
    return m;
}

bool IsWellFormedDataSet(std::span<const std::uint8_t> message, std::uint8_t deviceId)
{
    // Twelve is five header bytes, four address bytes, one data byte, the checksum and F7; the
    // comparisons below rely on that length.
    if (message.size() < 12) return false;
    if (message.front() != kSysexStart || message.back() != kSysexEnd) return false;
    for (std::size_t i = 1; i + 1 < message.size(); ++i)
        if (message[i] > 0x7F) return false;
    auto header = kHeader;
    header[kDeviceIdIndex] = deviceId;
    if (!std::equal(header.begin(), header.end(), message.begin())) return false;
    const auto body = message.subspan(kAddressStart, message.size() - kAddressStart - 2);
    return Checksum(body) == message[message.size() - 2];
}

bool SysexSender::PartIsSelected() const
{
    const int part = target_.SelectedPart();
    return part >= 0 && part < kPartCount;
}

// PartNumber keeps its value after the send, and SendBlockParam relies on it.
bool SysexSender::LatchPart()
{
    if (!PartIsSelected()) return false;
    const int part = target_.SelectedPart();
    state_.PartNumber = static_cast<std::int16_t>(part);
    state_.AddrHigh = kAddrHigh;
    return true;
}

// The fields are signed 16-bit, so a -1 left by a box without selection is caught here, before the
// cast to a byte would turn it into FFH.
bool SysexSender::ValueIsSendable() const { return Is7Bit(state_.ParamAddr) && Is7Bit(state_.ParamValue); }

void SysexSender::SendParamToBlock(std::uint8_t block)
{
    const std::array<std::uint8_t, 2> data{static_cast<std::uint8_t>(state_.ParamAddr),
                                           static_cast<std::uint8_t>(state_.ParamValue)};
    target_.SendSysx(BuildMessage(state_.SysxHeader, static_cast<std::uint8_t>(state_.PartNumber), block, data));
}

void SysexSender::SendToneSysx()
{
    // The value is tested before latching, so a refused value leaves PartNumber untouched. The
    // part is latched once for both messages, which keeps the two tones on the same part.
    if (!ValueIsSendable() || !LatchPart()) return;
    SendParamToBlock(kBlockTone1);
    SendParamToBlock(kBlockTone2);
}

void SysexSender::SendCommonSysx()
{
    if (!ValueIsSendable() || !LatchPart()) return;
    SendParamToBlock(kBlockCommon);
}

// The first of the five bytes goes out as the offset and the other four as data from there on. The
// bytes are checked before the part is latched, for the same reason as in SendToneSysx.
void SysexSender::SendWaveSysx(const WaveBytes& waveData)
{
    for (auto b : waveData)
        if (!Is7Bit(b)) return;
    if (!LatchPart()) return;
    const auto part = static_cast<std::uint8_t>(state_.PartNumber);
    target_.SendSysx(BuildMessage(state_.SysxHeader, part, kBlockTone1, waveData));
    target_.SendSysx(BuildMessage(state_.SysxHeader, part, kBlockTone2, waveData));
}

// Does not ask for the part box: LatchPart must have succeeded earlier in the sequence, or the
// message goes to the part latched before.
void SysexSender::SendBlockParam(std::uint8_t block, std::uint8_t offset, std::uint8_t value)
{
    if (!Is7Bit(offset) || !Is7Bit(value)) return;
    const std::array<std::uint8_t, 2> data{offset, value};
    target_.SendSysx(BuildMessage(state_.SysxHeader, static_cast<std::uint8_t>(state_.PartNumber), block, data));
}

}  // namespace velko
