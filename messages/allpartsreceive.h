#pragma once

// Save All Parts as a state machine without a clock or a port of its own:
// one Receive Patch after another, part 1 to part 9. Each part is asked only
// once the one before is over (answered whole, or silent for the receive's
// limit), as a synthesizer may ignore a request that comes while it is still
// answering. The caller sends the requests TakeRequests hands out, feeds
// every whole exclusive message that comes in, and asks Check when its timer
// fires, exactly as for one receive.
//
// Only nine whole answers give the file; any part that fails is named, with
// the receive's own words for why, and nothing is to be written.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "messages/allparts.h"
#include "messages/patchreceive.h"

namespace velko {

enum class AllPartsOutcome {
    Received,   // every part whole: panels and bytes hold them
    Failed,     // one or more parts gave no whole answer
    Cancelled,  // the user stopped it
    NotSent,    // the requests could not be sent
};

struct AllPartsResult {
    AllPartsOutcome outcome = AllPartsOutcome::Failed;
    AllPanels panels{};               // Received: each part as the synthesizer holds it
    std::vector<std::uint8_t> bytes;  // Received: the file, as AllPartsBytes writes it
    std::vector<int> failed;          // Failed: the parts (0..8) that gave no whole answer
    // Received and Cancelled: a line for the status bar. Otherwise the text
    // of the error box, one sentence per line.
    std::string message;
};

class AllPartsReceive {
public:
    using TimePoint = PatchReceive::TimePoint;

    // Begins with part 1 and returns its requests, to be sent at once. The
    // file's messages are built on `header` (F0 41 <dev> 6A 12), as Save
    // Patch builds them. Empty, and nothing started, for a device ID above
    // kMaxDeviceId.
    std::vector<Message> Start(std::uint8_t deviceId, std::span<const std::uint8_t> header, TimePoint now);

    // As PatchReceive's. A part that ends here is followed at once by the
    // next, whose requests TakeRequests then hands out.
    PieceResult Feed(std::span<const std::uint8_t> message, TimePoint now);
    // True once the whole run is over.
    bool Check(TimePoint now);
    void Hold(TimePoint leftBy) { part_.Hold(leftBy); }
    void RequestsLeft(TimePoint at) { part_.RequestsLeft(at); }
    // The requests of the running part could not be sent: the run ends, as
    // every later part's would fail the same way.
    void Refuse(const std::string& why);
    void Cancel();

    // The requests of a part begun since the last call, once; empty when
    // none was begun.
    std::vector<Message> TakeRequests() { return std::exchange(requests_, {}); }

    bool Active() const { return active_; }
    TimePoint Deadline() const { return part_.Deadline(); }
    // The part being received (0..8), or the last one once over.
    int Part() const { return part_.Part(); }
    const std::optional<AllPartsResult>& Result() const { return result_; }
    // "Receiving part 3 of 9…"
    std::string DescribeProgress() const;

private:
    // The running part is over: on to the next, or the end.
    void PartEnded(TimePoint now);
    void Finish(AllPartsResult result);

    PatchReceive part_;
    std::vector<std::uint8_t> header_;
    std::vector<Message> requests_;
    std::vector<ReceiveResult> results_;  // of the parts that are over
    std::optional<AllPartsResult> result_;
    std::uint8_t deviceId_ = kDefaultDeviceId;
    bool active_ = false;
};

// The error box's text for parts that failed, from each part's own result:
// which parts gave no whole answer and why, and the advice once.
std::string DescribeFailedParts(const std::vector<std::pair<int, ReceiveResult>>& failed);

}  // namespace velko
