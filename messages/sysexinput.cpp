/*
 * Runs a state machine over single bytes. The state and the partial message live in the object, so
 * a message may begin in one call of Feed and end in a later one. Data bytes count only while
 * collecting; F7 hands the message to the caller's list, and after an oversize one bytes are
 * skipped until the next status byte that is not real time.
 */
#include "messages/sysexinput.h"

namespace velko {

void SysexAssembler::Feed(std::span<const std::uint8_t> chunk, std::vector<Message>& out)
{
    for (const std::uint8_t b : chunk) {
        if (b >= 0xF8) continue;  // real time: may come between any two bytes
        if (b < 0x80) {
            if (state_ == State::Collecting) {
                // With a bound of 4, F0 and two data bytes are kept; a third finds size 3, and 3 +
                // 1 >= 4 drops the message.
                if (buffer_.size() + 1 >= maxBytes_) {  // no room left for F7
                    ++droppedOversize_;
                    buffer_.clear();
                    buffer_.shrink_to_fit();
                    state_ = State::Skipping;
                } else {
                    buffer_.push_back(b);
                }
            }
            continue;
        }
        if (b == kSysexEnd) {
            if (state_ == State::Collecting) {
                buffer_.push_back(b);
                out.push_back(std::move(buffer_));
                buffer_ = Message{};
                ++completed_;
            }
            state_ = State::Idle;
            continue;
        }
        // Any other status byte ends what was in progress.
        if (state_ == State::Collecting) ++droppedCut_;
        buffer_.clear();
        state_ = State::Idle;
        if (b == kSysexStart) {
            buffer_.push_back(b);
            state_ = State::Collecting;
        }
    }
}

std::vector<Message> SysexAssembler::Feed(std::span<const std::uint8_t> chunk)
{
    std::vector<Message> out;
    Feed(chunk, out);
    return out;
}

void SysexAssembler::Reset()
{
    buffer_.clear();
    state_ = State::Idle;
}

}  // namespace velko
