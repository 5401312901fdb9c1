#pragma once

// Gathers the data-set answers to a set of requests for one part into a
// memory image per range. The synthesizer may split an answer any way it
// likes, repeat pieces and send them out of order; a range is complete once
// each of its bytes has come in a piece that passed every check.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "messages/request.h"
#include "messages/sysex.h"

namespace velko {

// What one incoming message did.
enum class PieceResult {
    NewData,      // filled at least one byte not held before
    Duplicate,    // a valid piece for a requested range, but nothing new
    BadChecksum,  // a data set for this model whose checksum is wrong
    Foreign,      // a Roland-format data set from another device or model
    OtherPart,    // a data set for this device and model, but another part
    OutOfRange,   // a valid data set for this part that no range asked for
    Ignored,      // anything else: not a data set, or not Roland format
};

struct RangeStatus {
    std::size_t received = 0;  // bytes held, out of the range's size
    bool complete = false;
    bool badChecksumSeen = false;  // a piece over this range with a wrong checksum
    bool foreignSeen = false;      // a piece over this range from another device or model
    bool otherPartSeen = false;    // a piece over this range's block and offset of another part
};

class ReceiveCollector {
public:
    // Ranges of size 0 or beyond the address space are complete from the
    // start and take nothing.
    ReceiveCollector(std::uint8_t deviceId, std::uint8_t part, std::span<const RequestRange> ranges);

    // Takes one whole exclusive message. A flagged piece (bad checksum,
    // foreign, other part) marks every range it overlaps and adds nothing. A
    // repeated byte takes the value of the latest piece.
    PieceResult Add(std::span<const std::uint8_t> message);

    bool Complete() const;
    std::size_t RangeCount() const { return ranges_.size(); }
    const RequestRange& Range(std::size_t i) const { return ranges_.at(i).range; }
    const RangeStatus& Status(std::size_t i) const { return ranges_.at(i).status; }
    // The range's bytes as they stand; bytes not yet received are 00H.
    std::span<const std::uint8_t> Image(std::size_t i) const { return ranges_.at(i).image; }

    // One data set per range with its whole run of data, in the order of the
    // ranges, addressed to this device ID and part; empty until Complete().
    std::vector<Message> DataSets() const;

private:
    struct Entry {
        RequestRange range;
        Address start;
        std::vector<std::uint8_t> image;
        std::vector<bool> held;
        RangeStatus status;
    };

    std::uint8_t deviceId_;
    std::uint8_t part_;
    std::vector<Entry> ranges_;
};

}  // namespace velko
