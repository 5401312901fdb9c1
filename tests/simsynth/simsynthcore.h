#pragma once

// The simulated synthesizer's memory and protocol, apart from any MIDI
// transport: nine parts, each with its common block and tone blocks, held as
// one 7-bit address run from 02 p 00 00 to 02 p 17 7F. It applies every
// data set for its device ID and model with a valid checksum and answers
// every data request inside its memory with data sets of at most 128 bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "messages/patchfile.h"
#include "messages/request.h"
#include "messages/sysex.h"
#include "messages/sysexinput.h"

namespace velko::sim {

inline constexpr std::size_t kBlocksPerPart = 0x18;  // 00H .. 17H
inline constexpr std::size_t kPartMemory = kBlocksPerPart * 128;
inline constexpr std::size_t kMaxAnswerData = 128;

struct Counters {
    std::size_t received = 0;   // whole messages
    std::size_t applied = 0;    // data sets written to memory
    std::size_t requests = 0;   // data requests answered
    std::size_t malformed = 0;  // cut, oversized, bad checksum, bad shape or address
    std::size_t ignored = 0;    // other maker, model or device ID; anything not understood
    std::size_t tooClose = 0;   // messages after the one before by less than the gap
};

class SimSynthCore {
public:
    // Starting memory: the patch file's five dumps in every part; all else 00H.
    explicit SimSynthCore(const std::vector<std::uint8_t>& patchBytes);

    std::uint8_t deviceId = kDefaultDeviceId;
    bool badChecksum = false;    // answer with a checksum one off
    long long minGapMicros = 0;  // closer than this counts in tooClose

    // Raw MIDI bytes as they come in, at a time in microseconds; returns the
    // answers to send, in order.
    std::vector<Message> Feed(std::span<const std::uint8_t> bytes, long long micros);
    // One whole message, counted like any other. One that did not come over
    // the wire has no time (nullopt) and takes no part in the gap count: its
    // clock is not the wire's.
    std::vector<Message> Take(std::span<const std::uint8_t> message, std::optional<long long> micros);

    void PowerCycle();  // back to the starting memory
    void Clear();       // every byte 00H

    std::span<const std::uint8_t> Part(std::size_t part) const { return memory_.at(part); }
    // One line per block: "02 pp bb 00: <128 bytes>".
    std::string DumpPart(std::size_t part) const;
    const Counters& Count() const { return counters_; }
    std::string DescribeCounters() const;

private:
    // Part and index into its memory for [address, address + size); nullopt
    // when the run leaves one part's memory.
    std::optional<std::pair<std::size_t, std::size_t>> Locate(const Address& address, std::size_t size) const;
    void Apply(std::span<const std::uint8_t> message, bool count);

    std::vector<std::uint8_t> patch_;
    std::array<std::array<std::uint8_t, kPartMemory>, kPartCount> memory_{};
    SysexAssembler assembler_;
    std::size_t droppedSeen_ = 0;
    std::optional<long long> last_;
    Counters counters_;
};

}  // namespace velko::sim
