/*
 * Runs one patch request from Start to a final result and words that result for the user. Start
 * sets up a fresh collector and the silence clock, Feed passes messages to the collector, and
 * Check compares the clock with the time limit. A complete answer goes through Completed, a
 * timeout or cancellation through Failed, and each ending is stored by Finish, the one place that
 * clears active_. Hold and RequestsLeft move the start of the silence while requests wait to go
 * out.
 */
#include "messages/patchreceive.h"

#include "messages/request.h"

#include <algorithm>

namespace velko {

namespace {

// Whole seconds are shown as such, the rest in milliseconds: 2000 gives "2 s", 1500 gives "1500
// ms".
std::string Seconds(std::chrono::milliseconds d)
{
    const auto ms = d.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// As Preferences shows it: "17 (10H)".
std::string DeviceIdName(std::uint8_t id)
{
    // The decimal number is one above the stored byte, while the hexadecimal one is the byte
    // itself.
    constexpr char digits[] = "0123456789ABCDEF";
    return std::to_string(id + 1) + " (" + digits[(id >> 4) & 0xF] + digits[id & 0xF] + "H)";
}

std::string PartName(int part) { return "part " + std::to_string(part + 1); }

std::string Capitalised(std::string s)
{
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

std::string Count(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// The flags count as well as the bytes, so a rejected answer is reported as Incomplete and not as
// NoAnswer.
bool AnythingCame(const RangeStatus& s)
{
    return s.received > 0 || s.badChecksumSeen || s.foreignSeen || s.otherPartSeen;
}

// "Tone 1: 64 of 129 bytes, then nothing more within 2 s."
std::string DescribeRange(const RequestRange& range, const RangeStatus& s)
{
    std::string line = Capitalised(RangeName(range)) + ": ";
    // A range that became whole in the end does not mention pieces rejected on the way.
    if (s.complete) return line + "complete.";
    const bool flagged = s.badChecksumSeen || s.foreignSeen || s.otherPartSeen;
    if (s.received == 0)
        line += "no answer";
    else
        line += std::to_string(s.received) + " of " + std::to_string(range.size) + " bytes";
    if (s.badChecksumSeen) line += "; a piece had a bad checksum";
    if (s.foreignSeen) line += "; an answer came from another model or device ID";
    if (s.otherPartSeen) line += "; an answer came for another part";
    // The silence is named only when no flag already explains the gap.
    if (s.received > 0 && !flagged) line += ", then nothing more within " + Seconds(PatchReceive::kSilenceLimit);
    return line + ".";
}

}  // namespace

std::string RangeName(const RequestRange& range)
{
    if (range.block == kBlockCommon) return "common block";
    if (range.block == kBlockTone1) return "tone 1";
    if (range.block == kBlockTone2) return "tone 2";
    constexpr char digits[] = "0123456789ABCDEF";
    return std::string("block ") + digits[(range.block >> 4) & 0xF] + digits[range.block & 0xF] + "H";
}

std::vector<Message> PatchReceive::Start(std::uint8_t deviceId, int part, TimePoint now)
{
    // Each refusal returns before a member is touched, so a running receive or an earlier result
    // survives it. The part is tested as an int, before the cast could wrap a negative one.
    if (!IsValidDeviceId(deviceId) || part < 0 || part >= kPartCount) return {};
    std::vector<Message> requests = BuildPatchRequests(deviceId, static_cast<std::uint8_t>(part));
    if (requests.empty()) return {};
    collector_.emplace(deviceId, static_cast<std::uint8_t>(part), kPatchRanges);
    result_.reset();
    deviceId_ = deviceId;
    part_ = part;
    lastNewData_ = lastPiece_ = now;
    active_ = true;
    return requests;
}

PieceResult PatchReceive::Feed(std::span<const std::uint8_t> message, TimePoint now)
{
    if (!active_) return PieceResult::Ignored;
    const PieceResult r = collector_->Add(message);
    // Only new data restarts the silence; repeated or rejected pieces cannot keep a receive alive.
    if (r == PieceResult::NewData) {
        lastNewData_ = lastPiece_ = now;
        if (collector_->Complete()) Finish(Completed());
    }
    return r;
}

bool PatchReceive::Check(TimePoint now)
{
    // Exactly 2000 ms already ends it. After a Hold, lastNewData_ may lie in the future; the
    // difference is then negative and the receive goes on.
    if (active_ && now - lastNewData_ >= kSilenceLimit) Finish(Failed(false));
    return !active_ && result_.has_value();
}

void PatchReceive::Hold(TimePoint leftBy)
{
    // Moves the start of the silence only forward and leaves lastPiece_ alone, so that
    // RequestsLeft can still take the estimate back.
    if (active_ && leftBy > lastNewData_) lastNewData_ = leftBy;
}

void PatchReceive::RequestsLeft(TimePoint at)
{
    // Can move the deadline back: started at 0 s, held until 5 s, but requests gone at 1 s with no
    // data yet, the deadline falls from 7 s to 3 s.
    if (active_) lastNewData_ = std::max(lastPiece_, at);
}

void PatchReceive::Refuse(const std::string& why)
{
    if (!active_) return;
    ReceiveResult r;
    r.outcome = ReceiveOutcome::NotSent;
    r.message = "The requests for " + PartName(part_) + " could not be sent: " + why + ".\nNothing was changed.";
    Finish(std::move(r));
}

void PatchReceive::Cancel()
{
    if (active_) Finish(Failed(true));
}

std::size_t PatchReceive::Received() const
{
    // No collector exists before the first Start. It stays after the end, so the count can still
    // be read then.
    if (!collector_) return 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < collector_->RangeCount(); ++i) n += collector_->Status(i).received;
    return n;
}

std::size_t PatchReceive::Total() const
{
    std::size_t n = 0;
    for (const auto& r : kPatchRanges) n += r.size;
    return n;
}

std::string PatchReceive::DescribeProgress() const
{
    return "Receiving " + PartName(part_) + " from the synthesizer: " + std::to_string(Received()) + " of " +
           std::to_string(Total()) + " bytes";
}

// Each caller tests active_ first, so the first ending stands and a later Cancel or Refuse cannot
// replace it.
void PatchReceive::Finish(ReceiveResult result)
{
    active_ = false;
    result_ = std::move(result);
}

// Called only once the collector is complete; the answer may still turn out Undecodable.
ReceiveResult PatchReceive::Completed() const
{
    ReceiveResult r;
    SyxDecode decode = DecodeSyxMessages(collector_->DataSets());
    if (decode.error != SyxError::None) {
        r.outcome = ReceiveOutcome::Undecodable;
        r.message =
            "The answer for " + PartName(part_) + " could not be read: " + decode.detail + ".\nNothing was changed.";
        return r;
    }
    r.outcome = ReceiveOutcome::Received;
    // Applied to the default panel of a new result, so no earlier panel shows through.
    ApplySyx(decode, r.panel);
    r.message = "Received " + PartName(part_) +
                " from the synthesizer: " + Count(decode.controlsSet, "control", "controls") + " set";
    if (decode.valuesClamped > 0)
        r.message += ", " + Count(decode.valuesClamped, "value", "values") + " brought into range";
    r.message += ".";
    // Moved last, after ApplySyx and the counts have read it.
    r.decode = std::move(decode);
    return r;
}

ReceiveResult PatchReceive::Failed(bool cancelled) const
{
    ReceiveResult r;
    if (cancelled) {
        r.outcome = ReceiveOutcome::Cancelled;
        r.message = "Receive Patch cancelled; nothing was changed.";
        return r;
    }
    bool anything = false, foreign = false, badChecksum = false;
    for (std::size_t i = 0; i < collector_->RangeCount(); ++i) {
        const RangeStatus& s = collector_->Status(i);
        anything = anything || AnythingCame(s);
        // Only unfinished ranges lead to advice; a stray answer does not matter for a range that
        // arrived whole.
        foreign = foreign || (s.foreignSeen && !s.complete);
        badChecksum = badChecksum || (s.badChecksumSeen && !s.complete);
    }
    if (!anything) {
        r.outcome = ReceiveOutcome::NoAnswer;
        r.message = "No answer from the synthesizer within " + Seconds(kSilenceLimit) +
                    ". Check the MIDI In device in Preferences.\nCheck that the Device ID there, " +
                    DeviceIdName(deviceId_) + ", matches the synthesizer's.";
        return r;
    }
    r.outcome = ReceiveOutcome::Incomplete;
    r.message = Capitalised(PartName(part_)) + " was not received, so nothing was changed.";
    // Lists complete ranges too, so the text shows which parts of the answer did arrive.
    for (std::size_t i = 0; i < collector_->RangeCount(); ++i)
        r.message += "\n" + DescribeRange(collector_->Range(i), collector_->Status(i));
    if (foreign) r.message += "\nCheck that the Device ID in Preferences matches the synthesizer's.";
    if (badChecksum) r.message += "\nData was damaged on the way: check the MIDI cable and interface.";
    return r;
}

}  // namespace velko
