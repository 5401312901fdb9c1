#pragma once

// Rebuilds exclusive messages from MIDI input as it arrives, in chunks of
// any size and split anywhere. Only whole F0 ... F7 messages come out;
// everything else on the wire (notes, controllers, clock, active sensing)
// is passed over.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "messages/sysex.h"

namespace velko {

// The longest message taken, F0 and F7 included.
inline constexpr std::size_t kMaxSysexBytes = 64 * 1024;

class SysexAssembler {
public:
    explicit SysexAssembler(std::size_t maxBytes = kMaxSysexBytes) : maxBytes_(maxBytes) {}

    // Appends every message the chunk completes to out, in arrival order.
    // Real-time bytes (F8H-FFH) may sit anywhere, even inside a message, and
    // are skipped. Any other status byte inside a message cuts it: the
    // message is dropped and counted, and an F0 that cuts one starts the
    // next. A message that grows past the bound is dropped and counted once;
    // its bytes are skipped up to its end.
    void Feed(std::span<const std::uint8_t> chunk, std::vector<Message>& out);
    std::vector<Message> Feed(std::span<const std::uint8_t> chunk);

    // Forgets a message in progress without counting it (a port reopened).
    void Reset();

    // True between an F0 and its end.
    bool InMessage() const { return state_ != State::Idle; }

    std::size_t Completed() const { return completed_; }
    std::size_t DroppedCut() const { return droppedCut_; }
    std::size_t DroppedOversize() const { return droppedOversize_; }
    std::size_t Dropped() const { return droppedCut_ + droppedOversize_; }

private:
    enum class State { Idle, Collecting, Skipping };

    std::size_t maxBytes_;
    State state_ = State::Idle;
    Message buffer_;
    std::size_t completed_ = 0;
    std::size_t droppedCut_ = 0;
    std::size_t droppedOversize_ = 0;
};

}  // namespace velko
