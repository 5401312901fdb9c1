#pragma once

// Control changes picked out of MIDI input as it arrives, in chunks of any
// size and split anywhere, for knobs that move the editor's bars. Exclusive
// messages are the SysexAssembler's: their bytes are passed over here.

#include <cstdint>
#include <span>
#include <vector>

namespace velko {

struct ControlChange {
    std::uint8_t channel = 0;  // 0..15; shown as 1..16
    std::uint8_t controller = 0;
    std::uint8_t value = 0;
    friend bool operator==(const ControlChange&, const ControlChange&) = default;
};

// Controllers 120-127 are the channel mode messages (all notes off, reset
// and so on), never a knob's.
inline constexpr std::uint8_t kFirstModeController = 120;

class ControlChangeParser {
public:
    // Appends every control change the chunk completes to out, in arrival
    // order. Running status is followed; real-time bytes (F8H-FFH) may sit
    // anywhere, even between a controller and its value. Any other status
    // byte cuts what was in progress, and an exclusive message's or a
    // system common message's bytes are skipped.
    void Feed(std::span<const std::uint8_t> chunk, std::vector<ControlChange>& out);
    std::vector<ControlChange> Feed(std::span<const std::uint8_t> chunk);

    // Forgets the running status (a port reopened).
    void Reset();

private:
    std::uint8_t status_ = 0;  // the running status; 0 while none holds
    std::uint8_t first_ = 0;
    int have_ = 0;  // data bytes of the message in progress
};

}  // namespace velko
