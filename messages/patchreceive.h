#pragma once

// One Receive Patch, as a state machine without a clock or a port of its
// own: the caller sends the requests Start returns, feeds every whole
// exclusive message that comes in, and asks Check when its timer fires. Time
// is passed in, so the rules can be tested without waiting.
//
// The receive ends when every requested byte has arrived, when no piece has
// brought new data for kSilenceLimit (counted from Start while none has), or
// on Cancel. Only a complete answer that decodes gives a panel; anything
// else gives a text naming what came back and what did not.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "messages/panel.h"
#include "messages/receivecollector.h"
#include "messages/sysex.h"

namespace velko {

enum class ReceiveOutcome {
    Received,     // every range complete and decoded: decode and panel hold it
    NoAnswer,     // nothing at all came back for any range
    Incomplete,   // something came, but not every range whole and valid
    Undecodable,  // complete, but the decoder refused it
    Cancelled,    // the user stopped it
    NotSent,      // the requests could not be sent
};

struct ReceiveResult {
    ReceiveOutcome outcome = ReceiveOutcome::NoAnswer;
    // Received: what the answer sets (every control of the panel), and the
    // starting panel with it applied. Otherwise empty and the start.
    SyxDecode decode;
    Panel panel;
    // Received: a line for the status bar. Cancelled: likewise. Otherwise the
    // text of the error box, one sentence per line.
    std::string message;
};

class PatchReceive {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    static constexpr std::chrono::milliseconds kSilenceLimit{2000};

    // Begins a receive of part (0..8) from the device and returns the RQ1
    // messages to send, in order. A receive still running is dropped. Empty,
    // and nothing started, for a device ID above kMaxDeviceId or a part
    // outside 0..8 (with no part selected the caller asks part 0).
    std::vector<Message> Start(std::uint8_t deviceId, int part, TimePoint now);

    // One whole incoming exclusive message, as it arrives. Ends the receive
    // when it completes the answer. Only Check enforces the time limit, so a
    // piece that came in before the timer was looked at still counts.
    // Ignored (and says so) while no receive is running.
    PieceResult Feed(std::span<const std::uint8_t> message, TimePoint now);

    // Ends the receive when kSilenceLimit has passed since the last piece
    // with new data (or since Start). True once the receive is over.
    bool Check(TimePoint now);

    // The requests are still waiting behind other messages and will have
    // left by `leftBy`: the silence counts from there, unless newer data
    // came. Nothing while no receive runs.
    void Hold(TimePoint leftBy);
    // The last request left at `at`: the silence counts from there, or from
    // newer data, whatever an earlier Hold guessed.
    void RequestsLeft(TimePoint at);
    // The requests could not be sent, for the reason given ("the output
    // device is not open"): the receive ends at once.
    void Refuse(const std::string& why);

    // Ends a running receive as cancelled; nothing changes.
    void Cancel();

    // Started and not yet over.
    bool Active() const { return active_; }
    // When Check will end the receive if no new data comes: for a timer.
    TimePoint Deadline() const { return lastNewData_ + kSilenceLimit; }
    // Set once the receive is over; cleared by Start.
    const std::optional<ReceiveResult>& Result() const { return result_; }

    int Part() const { return part_; }
    std::uint8_t DeviceId() const { return deviceId_; }
    // Bytes held of those requested, for the progress in the status bar.
    std::size_t Received() const;
    std::size_t Total() const;
    // "Receiving part 4 from the synthesizer: 129 of 330 bytes"
    std::string DescribeProgress() const;

    // Per range, after the receive: complete, bad checksum, ... (the
    // collector's view), for callers that want more than the text.
    const ReceiveCollector* Collector() const { return collector_ ? &*collector_ : nullptr; }

private:
    void Finish(ReceiveResult result);
    ReceiveResult Completed() const;
    ReceiveResult Failed(bool cancelled) const;

    std::optional<ReceiveCollector> collector_;
    std::optional<ReceiveResult> result_;
    std::uint8_t deviceId_ = kDefaultDeviceId;
    int part_ = 0;
    bool active_ = false;
    TimePoint lastNewData_{};  // where the silence counts from
    TimePoint lastPiece_{};    // Start, or the last piece with new data
};

// The name of a requested range in messages: "common block", "tone 1",
// "tone 2"; "block 14H" for any other block.
std::string RangeName(const RequestRange& range);

}  // namespace velko
