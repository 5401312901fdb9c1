#include "midi/sendqueue.h"

#include <algorithm>
#include <utility>

#include "messages/request.h"

namespace velko {

namespace {

// F0 41 <device> <model> <command> <four address bytes> ...
constexpr std::size_t kAddressEnd = 9;

bool IsRoland(std::span<const std::uint8_t> m, std::uint8_t command)
{
    return m.size() >= kAddressEnd + 2 && m[0] == 0xF0 && m[1] == kRolandId && m[4] == command && m.back() == 0xF7;
}

bool IsDataSet(std::span<const std::uint8_t> m) { return IsRoland(m, kCommandDataSet); }

// Seven bits a byte, so a run of data carries from one address byte into
// the next at 80H: 10H 7FH is followed by 11H 00H.
std::uint32_t Address7(std::span<const std::uint8_t> bytes)
{
    std::uint32_t a = 0;
    for (std::uint8_t b : bytes) a = a << 7 | (b & 0x7Fu);
    return a;
}

// The addresses a message touches on its device: those a data set writes,
// and those a request reads, whose answer must show every write queued
// before it. Empty for anything else.
struct Span {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
};

Span Touched(std::span<const std::uint8_t> m)
{
    if (IsDataSet(m)) {
        const std::uint32_t first = Address7(m.subspan(5, 4));
        return {first, first + static_cast<std::uint32_t>(m.size() - kDataSetOverhead)};
    }
    if (IsRoland(m, kCommandRequest) && m.size() == kRequestBytes) {
        const std::uint32_t first = Address7(m.subspan(5, 4));
        return {first, first + Address7(m.subspan(kAddressEnd, 4))};
    }
    return {};
}

// Both reach the same device and share an address.
bool Overlaps(std::span<const std::uint8_t> a, Span sa, std::span<const std::uint8_t> b)
{
    const Span sb = Touched(b);
    return sa.first < sa.end && sb.first < sb.end && sa.first < sb.end && sb.first < sa.end &&
           std::equal(a.begin() + 1, a.begin() + 4, b.begin() + 1);
}

// Same header and address, and the same length: the newer one says all the
// older one did, with newer data.
bool Supersedes(std::span<const std::uint8_t> newer, const SendQueue::Bytes& older)
{
    return newer.size() == older.size() && IsDataSet(newer) &&
           std::equal(newer.begin(), newer.begin() + kAddressEnd, older.begin());
}

}  // namespace

std::chrono::microseconds WireTime(std::size_t bytes) { return kWireTimePerByte * static_cast<std::int64_t>(bytes); }

SendQueue::PushResult SendQueue::Push(std::span<const std::uint8_t> message, Clock::time_point now)
{
    if (Idle(now)) {
        next_.reset();
    }
    // A newer value may take the place of a waiting one only if nothing
    // queued behind that one touches its addresses: otherwise it would
    // leave before a dump that writes them and be overwritten by it. The
    // last message that touches them decides.
    if (IsDataSet(message)) {
        const Span span = Touched(message);
        for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
            if (!Overlaps(message, span, e->bytes)) {
                continue;
            }
            if (!e->leaving && Supersedes(message, e->bytes)) {
                std::copy(message.begin(), message.end(), e->bytes.begin());
                return PushResult::kMerged;
            }
            break;
        }
    }
    if (message.size() > limit_ - std::min(limit_, pendingBytes_)) {
        return PushResult::kFull;
    }
    entries_.push_back({Bytes(message.begin(), message.end()), false});
    pendingBytes_ += message.size();
    return PushResult::kQueued;
}

std::optional<SendQueue::Clock::time_point> SendQueue::Due() const
{
    if (entries_.empty()) {
        return std::nullopt;
    }
    // An unpaced queue still keeps a refused message's time.
    if (!next_ || (gap_.count() == 0 && !entries_.front().leaving)) {
        return Clock::time_point::min();
    }
    return next_;
}

std::optional<SendQueue::Clock::time_point> SendQueue::WakeTime(std::chrono::microseconds lookahead) const
{
    const auto due = Due();
    if (!due) {
        return std::nullopt;
    }
    const Clock::time_point wake = *due == Clock::time_point::min() ? *due : *due - lookahead;
    return retryAt_ ? std::max(wake, *retryAt_) : wake;
}

bool SendQueue::Ready(Clock::time_point now, std::chrono::microseconds lookahead) const
{
    const auto wake = WakeTime(lookahead);
    return wake && *wake <= now;
}

std::optional<SendQueue::Popped> SendQueue::PopReady(Clock::time_point now, std::chrono::microseconds lookahead)
{
    if (!Ready(now, lookahead)) {
        return std::nullopt;
    }
    const auto scheduled = Due();
    Popped out{std::move(entries_.front().bytes), *scheduled == Clock::time_point::min() ? now : *scheduled};
    const bool retried = entries_.front().leaving;
    entries_.pop_front();
    pendingBytes_ -= out.bytes.size();
    retryAt_.reset();
    // Late by more than the gap, the message would leave less than its
    // predecessor's wire time after it; a refused one lost its place.
    if (out.due < now && (retried || now - out.due > gap_)) {
        out.due = now;
    }
    if (gap_.count() == 0) {
        next_.reset();
    } else {
        next_ = out.due + WireTime(out.bytes.size()) + gap_;
    }
    return out;
}

void SendQueue::PutBack(Popped message, Clock::time_point now, std::chrono::microseconds retry)
{
    pendingBytes_ += message.bytes.size();
    entries_.push_front({std::move(message.bytes), true});
    next_ = message.due;
    retryAt_ = now + retry;
}

std::size_t SendQueue::Clear()
{
    const std::size_t n = entries_.size();
    entries_.clear();
    pendingBytes_ = 0;
    retryAt_.reset();
    return n;
}

void SendQueue::Reset()
{
    Clear();
    next_.reset();
}

}  // namespace velko
