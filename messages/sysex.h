#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velko {

using Message = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kSysexStart = 0xF0;
inline constexpr std::uint8_t kSysexEnd = 0xF7;
inline constexpr std::uint8_t kAddrHigh = 0x02;
inline constexpr std::uint8_t kBlockCommon = 0x00;
inline constexpr std::uint8_t kBlockTone1 = 0x10;
inline constexpr std::uint8_t kBlockTone2 = 0x12;
inline constexpr int kPartCount = 9;
// Byte 3 of every message: the synthesizer answers only its own device ID.
inline constexpr std::uint8_t kDefaultDeviceId = 0x10;
inline constexpr std::uint8_t kMaxDeviceId = 0x1F;
inline constexpr std::size_t kDeviceIdIndex = 2;

constexpr bool IsValidDeviceId(int id) { return id >= 0 && id <= kMaxDeviceId; }

// Where messages go. The part is asked for on every send because the
// user may retarget the part box at any moment between edits.
class SysexTarget {
public:
    virtual ~SysexTarget() = default;
    virtual void SendSysx(const Message& message) = 0;
    // Selection index of the part box: 0..8, or -1 when nothing is selected.
    virtual int SelectedPart() const = 0;
};

// The send state shared by the editor's handlers and the send operations.
struct SendState {
    Message SysxHeader;  // F0 41 10 6A 12 once built
    std::int16_t AddrHigh = 0;
    std::int16_t PartNumber = 0;
    std::int16_t ParamAddr = 0;
    std::int16_t ParamValue = 0;
};

// The one send state of the run.
SendState& TheSendState();

// Fills SysxHeader (F0 41 <device> 6A 12); called when the editor window is
// created and whenever the device ID changes. False, and the state left as
// it was, for an ID above kMaxDeviceId.
bool BuildSysxHeader(SendState& state, std::uint8_t deviceId = kDefaultDeviceId);

// Roland checksum over address and data bytes.
std::uint8_t Checksum(std::span<const std::uint8_t> addressAndData);

// Header, 02H, part, block, offset-and-data, checksum, F7H.
Message BuildMessage(std::span<const std::uint8_t> header, std::uint8_t part, std::uint8_t block,
                     std::span<const std::uint8_t> offsetAndData);

// True for F0 ... F7 with only 7-bit bytes between and, when the message
// carries a Roland address (at least 12 bytes), a valid checksum; the header
// must be the one BuildSysxHeader makes for deviceId.
bool IsWellFormedDataSet(std::span<const std::uint8_t> message, std::uint8_t deviceId = kDefaultDeviceId);

using WaveBytes = std::array<std::uint8_t, 5>;

// The three send operations. They read their parameters from the state,
// as the handlers leave them there. A part index or value that no message
// can carry (a box without selection) sends nothing and leaves the state
// as it was.
class SysexSender {
public:
    SysexSender(SendState& state, SysexTarget& target) : state_(state), target_(target) {}

    void SendToneSysx();
    void SendCommonSysx();
    void SendWaveSysx(const WaveBytes& waveData);

    // One message to an explicit block of the part already held in
    // PartNumber; used by the filter-type sequence.
    void SendBlockParam(std::uint8_t block, std::uint8_t offset, std::uint8_t value);

    // Reads the part box into PartNumber and sets AddrHigh. False (and no
    // change) when the box has no selection.
    bool LatchPart();
    // True when the part box has a selection, so a send can go out. Callers
    // ask before writing the state, which a refused send must leave alone.
    bool PartIsSelected() const;

    SendState& State() { return state_; }

private:
    bool ValueIsSendable() const;
    void SendParamToBlock(std::uint8_t block);

    SendState& state_;
    SysexTarget& target_;
};

}  // namespace velko
