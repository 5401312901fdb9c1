#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace velko {

// A MIDI cable carries 10 bits a byte at 31 250 baud.
inline constexpr std::chrono::microseconds kWireTimePerByte{320};
// Hardware asks for 20 ms or more between data-set messages.
inline constexpr std::chrono::milliseconds kDefaultSendGap{20};
// About five thousand parameter edits; more means the output has stopped
// taking them, and the editor is better told than kept waiting.
inline constexpr std::size_t kSendQueueLimit = 64 * 1024;

std::chrono::microseconds WireTime(std::size_t bytes);

// The messages waiting for the output, and when each is due. Pure
// scheduling with the time passed in, so it runs without an event loop.
//
// Time is kept by the schedule: a message is due its predecessor's due time
// plus the predecessor's wire time plus the gap, or when it is taken if the
// queue was idle. A message taken late does not move the ones after it, so
// a late timer costs that message only. Taken later than the gap allows,
// it starts the schedule afresh: the wire never carries two at once. A gap
// of 0 turns pacing off: every message is due at once. While a data-set
// message waits, a newer one to the same address with the same length takes
// its place in the queue, unless a message queued after it writes or reads
// any of those addresses; then the newer one goes last. So a held key
// cannot build a backlog of more than one message per address behind the
// last message that touches it, and the synthesizer ends with what was sent
// last.
// A message that is neither a data set nor a request (a note, a controller)
// touches no address: it is never merged, and a data set queued after it
// may still take the place of one waiting before it, so a note plays the
// newest value.
class SendQueue {
public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<std::uint8_t>;

    enum class PushResult { kQueued, kMerged, kFull };

    // A message taken from the queue and the time it is due to start.
    struct Popped {
        Bytes bytes;
        Clock::time_point due;
    };

    explicit SendQueue(std::size_t limitBytes = kSendQueueLimit) : limit_(limitBytes) {}

    void SetGap(std::chrono::milliseconds gap) { gap_ = gap; }
    std::chrono::milliseconds Gap() const { return gap_; }

    // A message that does not fit under the limit is refused whole.
    PushResult Push(std::span<const std::uint8_t> message, Clock::time_point now);

    // When the first message is due to start; time_point::min() when it
    // starts whenever it is taken; empty while nothing waits.
    std::optional<Clock::time_point> Due() const;
    // When PopReady can next take the first message: `lookahead` before it
    // is due, and not before a refused one may be tried again.
    std::optional<Clock::time_point> WakeTime(std::chrono::microseconds lookahead) const;
    bool Ready(Clock::time_point now, std::chrono::microseconds lookahead = {}) const;
    // Takes the first message if it may be handed over now, that is at most
    // `lookahead` before it is due.
    std::optional<Popped> PopReady(Clock::time_point now, std::chrono::microseconds lookahead = {});
    // The output could not take a popped message yet: it goes back first in
    // line, still due when it was, tried again `retry` from now, and is
    // never merged into again (it has started leaving). Taken after its
    // time, it starts the schedule afresh.
    void PutBack(Popped message, Clock::time_point now, std::chrono::microseconds retry);

    bool Empty() const { return entries_.empty(); }
    // Nothing waits and the last message has had its time: the next one
    // leaves at once.
    bool Idle(Clock::time_point now) const { return entries_.empty() && (!next_ || *next_ <= now); }
    std::size_t Count() const { return entries_.size(); }
    std::size_t PendingBytes() const { return pendingBytes_; }
    // Drops everything waiting; returns how many messages that was.
    std::size_t Clear();
    // Forgets the timing of the last message, for a fresh device.
    void Reset();

private:
    struct Entry {
        Bytes bytes;
        bool leaving = false;
    };

    std::size_t limit_;
    std::chrono::milliseconds gap_ = kDefaultSendGap;
    std::deque<Entry> entries_;
    std::size_t pendingBytes_ = 0;
    std::optional<Clock::time_point> next_;     // when the first is due; none: when taken
    std::optional<Clock::time_point> retryAt_;  // a refused first waits until then
};

}  // namespace velko
