#include "midiout/sendqueue.h"

#include <algorithm>
#include <utility>

namespace velko {

namespace {

// F0 41 <device> <model> 12 <four address bytes> <data...> <sum> F7.
constexpr std::size_t kAddressEnd = 9;

bool IsDataSet(std::span<const std::uint8_t> m)
{
    return m.size() >= kAddressEnd + 2 && m[0] == 0xF0 && m[1] == 0x41 && m[4] == 0x12 && m.back() == 0xF7;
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

SendQueue::PushResult SendQueue::Push(std::span<const std::uint8_t> message)
{
    // Only one waiting message can match: any later one merged into it.
    for (Entry& e : entries_) {
        if (!e.leaving && Supersedes(message, e.bytes)) {
            std::copy(message.begin(), message.end(), e.bytes.begin());
            return PushResult::kMerged;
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
    // An unpaced queue still honours a retry after the output was full.
    if (!next_ || (gap_.count() == 0 && !entries_.front().leaving)) {
        return Clock::time_point::min();
    }
    return next_;
}

bool SendQueue::Ready(Clock::time_point now) const
{
    const auto due = Due();
    return due && *due <= now;
}

std::optional<SendQueue::Bytes> SendQueue::PopReady(Clock::time_point now)
{
    if (!Ready(now)) {
        return std::nullopt;
    }
    Bytes bytes = std::move(entries_.front().bytes);
    entries_.pop_front();
    pendingBytes_ -= bytes.size();
    if (gap_.count() == 0) {
        next_.reset();
    } else {
        next_ = now + WireTime(bytes.size()) + gap_;
    }
    return bytes;
}

void SendQueue::PutBack(Bytes message, Clock::time_point now, std::chrono::microseconds retry)
{
    pendingBytes_ += message.size();
    entries_.push_front({std::move(message), true});
    next_ = now + retry;
}

std::size_t SendQueue::Clear()
{
    const std::size_t n = entries_.size();
    entries_.clear();
    pendingBytes_ = 0;
    return n;
}

void SendQueue::Reset()
{
    Clear();
    next_.reset();
}

}  // namespace velko
