/*
 * Assembles incoming data sets into one byte image per requested range. The constructor lays out
 * an entry for each range, Add checks a message and copies its bytes wherever it meets a range,
 * and DataSets turns the finished images back into messages. Each entry's held flags and received
 * count move together, and completeness is derived from them.
 */
#include "messages/receivecollector.h"

#include <algorithm>

namespace velko {

namespace {

// Where [pieceStart, pieceStart + pieceSize) meets [rangeStart, rangeStart +
// rangeSize), as offsets into the piece and the range.
struct Overlap {
    std::size_t inPiece = 0;
    std::size_t inRange = 0;
    std::size_t count = 0;
};

// Sums are taken in 64 bits so that an end cannot wrap. A piece of 20 bytes at 100 and a range of
// 72 at 110 meet in 110..119: inPiece 10, inRange 0, count 10. Runs that only touch, or a size of
// 0, give a count of 0.
Overlap Intersect(std::uint32_t pieceStart, std::size_t pieceSize, std::uint32_t rangeStart, std::size_t rangeSize)
{
    const std::uint64_t from = std::max<std::uint64_t>(pieceStart, rangeStart);
    const std::uint64_t to =
        std::min<std::uint64_t>(std::uint64_t{pieceStart} + pieceSize, std::uint64_t{rangeStart} + rangeSize);
    if (to <= from) return {};
    return {static_cast<std::size_t>(from - pieceStart), static_cast<std::size_t>(from - rangeStart),
            static_cast<std::size_t>(to - from)};
}

}  // namespace

ReceiveCollector::ReceiveCollector(std::uint8_t deviceId, std::uint8_t part, std::span<const RequestRange> ranges)
    : deviceId_(deviceId), part_(part)
{
    for (const auto& r : ranges) {
        Entry e;
        e.range = r;
        e.start = RangeAddress(part, r);
        // The end may equal kMaxAddressValue + 1, since the range's last byte then lies on the
        // highest address.
        const bool usable = IsValidAddress(e.start) && r.size > 0 &&
                            std::uint64_t{AddressValue(e.start)} + r.size <= std::uint64_t{kMaxAddressValue} + 1;
        if (usable) {
            e.image.assign(r.size, 0);
            e.held.assign(r.size, false);
        } else {
            // The entry stays, so that indexes still match the caller's ranges; size 0 keeps Add
            // and DataSets from using it.
            e.range.size = 0;
        }
        e.status.complete = !usable;
        ranges_.push_back(std::move(e));
    }
}

PieceResult ReceiveCollector::Add(std::span<const std::uint8_t> message)
{
    const auto r = ParseRolandMessage(message);
    if (!r || r->command != kCommandDataSet || !IsValidAddress(r->address)) return PieceResult::Ignored;

    const std::uint32_t pieceStart = AddressValue(r->address);
    const std::size_t pieceSize = r->body.size();

    // The first failing check names the result: a foreign piece with a wrong checksum is Foreign
    // only, and the part byte is not judged until the checksum holds.
    PieceResult flag = PieceResult::NewData;
    if (r->model != kModelId || r->device != deviceId_)
        flag = PieceResult::Foreign;
    else if (!r->checksumOk)
        flag = PieceResult::BadChecksum;
    else if (r->address.bytes[1] != part_)
        flag = PieceResult::OtherPart;

    if (flag != PieceResult::NewData) {
        // An answer for another part is flagged on the range it would have
        // filled had it been for ours.
        Address at = r->address;
        if (flag == PieceResult::OtherPart) at.bytes[1] = part_;
        const std::uint32_t start = AddressValue(at);
        for (auto& e : ranges_) {
            if (Intersect(start, pieceSize, AddressValue(e.start), e.range.size).count == 0) continue;
            if (flag == PieceResult::Foreign) e.status.foreignSeen = true;
            if (flag == PieceResult::BadChecksum) e.status.badChecksumSeen = true;
            if (flag == PieceResult::OtherPart) e.status.otherPartSeen = true;
        }
        return flag;
    }

    bool overlapped = false;
    bool added = false;
    // No early exit: one piece may span several ranges, and requested ranges may overlap each
    // other.
    for (auto& e : ranges_) {
        const Overlap o = Intersect(pieceStart, pieceSize, AddressValue(e.start), e.range.size);
        if (o.count == 0) continue;
        overlapped = true;
        // Held bytes are overwritten too, so a piece reported as Duplicate can still change the
        // image.
        std::copy_n(r->body.begin() + static_cast<std::ptrdiff_t>(o.inPiece), o.count,
                    e.image.begin() + static_cast<std::ptrdiff_t>(o.inRange));
        // Counting only bytes not yet held keeps repeats from completing a range early.
        for (std::size_t i = o.inRange; i < o.inRange + o.count; ++i) {
            if (!e.held[i]) {
                e.held[i] = true;
                ++e.status.received;
                added = true;
            }
        }
        e.status.complete = e.status.received == e.range.size;
    }
    if (!overlapped) return PieceResult::OutOfRange;
    return added ? PieceResult::NewData : PieceResult::Duplicate;
}

bool ReceiveCollector::Complete() const
{
    // True at once when there are no ranges, in which case DataSets has nothing to return.
    return std::all_of(ranges_.begin(), ranges_.end(), [](const Entry& e) { return e.status.complete; });
}

std::vector<Message> ReceiveCollector::DataSets() const
{
    if (!Complete()) return {};
    std::vector<Message> out;
    for (const auto& e : ranges_) {
        if (e.range.size == 0) continue;
        // The image holds only bytes that passed ParseRolandMessage, so they meet BuildDataSet's
        // 7-bit rule.
        out.push_back(BuildDataSet(deviceId_, e.start, e.image));
    }
    return out;
}

}  // namespace velko
