/*
 * Plays the synthesizer's side of the exchange on plain bytes and times, with no MIDI port of its
 * own. Feed puts wire bytes together into messages and hands each one to Take, which counts it,
 * writes data sets into memory through Apply and answers requests with data sets cut into pieces.
 * Both directions find their bytes through Locate, so reads and writes share one set of bounds.
 * Nothing here locks, so calls must come from one thread at a time.
 */
#include "simsynth/simsynthcore.h"

#include <cstdio>

namespace velko::sim {

SimSynthCore::SimSynthCore(const std::vector<std::uint8_t>& patchBytes) : patch_(patchBytes) { PowerCycle(); }

void SimSynthCore::Clear()
{
    for (auto& part : memory_) part.fill(0);
}

// Clearing first leaves 00H wherever the patch's messages do not write. These writes are not
// counted, and the counters keep their values through a power cycle.
void SimSynthCore::PowerCycle()
{
    Clear();
    for (std::uint8_t p = 0; p < kPartCount; ++p)
        for (const Message& m : BuildInitMessages(patch_, p)) Apply(m, false);
}

// Turns an address and a size into a part and an index within its memory: 02 03 10 51 gives part
// 3, index 16 * 128 + 81 = 2129. Nothing comes back for size 0 or for a run that would end past
// the part, so no run crosses into the next part.
std::optional<std::pair<std::size_t, std::size_t>> SimSynthCore::Locate(const Address& address, std::size_t size) const
{
    if (!IsValidAddress(address) || address.bytes[0] != kAddrHigh || address.bytes[1] >= kPartCount)
        return std::nullopt;
    const std::size_t index = std::size_t{address.bytes[2]} * 128 + address.bytes[3];
    if (size == 0 || index + size > kPartMemory) return std::nullopt;
    return std::pair{std::size_t{address.bytes[1]}, index};
}

void SimSynthCore::Apply(std::span<const std::uint8_t> message, bool count)
{
    const auto r = ParseRolandMessage(message);
    if (!r) return;
    const auto at = Locate(r->address, r->body.size());
    // Checked before the copy, so a refused data set leaves memory wholly unchanged.
    if (!r->checksumOk || !at) {
        if (count) ++counters_.malformed;
        return;
    }
    std::copy(r->body.begin(), r->body.end(), memory_[at->first].begin() + static_cast<std::ptrdiff_t>(at->second));
    if (count) ++counters_.applied;
}

std::vector<Message> SimSynthCore::Take(std::span<const std::uint8_t> message, std::optional<long long> micros)
{
    ++counters_.received;
    if (micros) {
        // Timing covers each timed message, even one ignored below. Without a time, last_ stays as
        // it was, so a message from stdin does not disturb the wire's spacing.
        if (last_ && *micros - *last_ < minGapMicros) ++counters_.tooClose;
        last_ = micros;
    }

    const auto r = ParseRolandMessage(message);
    if (!r) {
        // Ours in its header but not in its shape is malformed; anything
        // else is somebody else's business.
        const bool oursByHeader =
            message.size() >= 5 && message[1] == kRolandId && message[2] == deviceId && message[3] == kModelId;
        ++(oursByHeader ? counters_.malformed : counters_.ignored);
        return {};
    }
    if (r->device != deviceId || r->model != kModelId) {
        ++counters_.ignored;
        return {};
    }
    if (r->command == kCommandDataSet) {
        Apply(message, true);
        return {};
    }
    if (r->command != kCommandRequest) {
        ++counters_.ignored;
        return {};
    }
    const auto request = ParseRequest(message);
    const auto at = request ? Locate(request->address, request->size) : std::nullopt;
    if (!at) {
        ++counters_.malformed;
        return {};
    }
    ++counters_.requests;
    std::vector<Message> answers;
    const auto& part = memory_[at->first];
    // A request for 129 bytes gives a piece of 128 and a piece of 1.
    for (std::size_t done = 0; done < request->size; done += kMaxAnswerData) {
        const std::size_t n = std::min(kMaxAnswerData, request->size - done);
        // Address bytes hold 7 bits, so the sum carries: 02 04 10 00 plus 128 is 02 04 11 00.
        // Locate has already accepted the whole run.
        const auto address = AddressPlus(request->address, static_cast<std::uint32_t>(done));
        Message m = BuildDataSet(deviceId, *address, std::span<const std::uint8_t>(part).subspan(at->second + done, n));
        // Adding one always gives a wrong checksum, and the mask keeps it a valid data byte: 7FH
        // becomes 00H.
        if (badChecksum) m[m.size() - 2] = static_cast<std::uint8_t>((m[m.size() - 2] + 1) & 0x7F);
        answers.push_back(std::move(m));
    }
    return answers;
}

std::vector<Message> SimSynthCore::Feed(std::span<const std::uint8_t> bytes, long long micros)
{
    std::vector<Message> messages;
    assembler_.Feed(bytes, messages);
    // Dropped() is a running total, so only its growth since the last call is added.
    counters_.malformed += assembler_.Dropped() - droppedSeen_;
    droppedSeen_ = assembler_.Dropped();
    std::vector<Message> answers;
    // Messages completed by one call share its time, so with a minimum gap set, the second counts
    // as too close.
    for (const Message& m : messages) {
        auto a = Take(m, micros);
        answers.insert(answers.end(), std::make_move_iterator(a.begin()), std::make_move_iterator(a.end()));
    }
    return answers;
}

// One line per block, such as "02 04 10 00:" and then 128 bytes of " XX". The part is written as a
// single digit after a 0, which suits parts 0-8.
std::string SimSynthCore::DumpPart(std::size_t part) const
{
    std::string out;
    char buf[8];
    for (std::size_t b = 0; b < kBlocksPerPart; ++b) {
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(b));
        out += "02 0" + std::to_string(part) + " " + buf + " 00:";
        for (std::size_t i = 0; i < 128; ++i) {
            std::snprintf(buf, sizeof buf, " %02X", memory_.at(part)[b * 128 + i]);
            out += buf;
        }
        out += '\n';
    }
    return out;
}

// The tests compare this text word for word, so names, order and spacing must stay.
std::string SimSynthCore::DescribeCounters() const
{
    const Counters& c = counters_;
    return "received " + std::to_string(c.received) + " applied " + std::to_string(c.applied) + " requests " +
           std::to_string(c.requests) + " malformed " + std::to_string(c.malformed) + " ignored " +
           std::to_string(c.ignored) + " too-close " + std::to_string(c.tooClose);
}

}  // namespace velko::sim
