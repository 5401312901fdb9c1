// libFuzzer target for the MIDI input reassembler. The first byte says how
// many of the following bytes are chunk lengths; the rest is the wire stream,
// fed in chunks of those lengths in turn. Whatever the stream and its
// chunking, only whole messages may come out: F0H first, F7H last, no status
// byte between, never longer than the bound, each found in the stream (real
// time bytes left out) in order, and the same messages and counts as the
// stream taken in one piece.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "messages/sysexinput.h"

namespace {

using velko::Message;
using velko::SysexAssembler;

[[noreturn]] void Violated(const char* what)
{
    std::fprintf(stderr, "fuzz_sysexinput: invariant violated: %s\n", what);
    __builtin_trap();
}

void Require(bool ok, const char* what)
{
    if (!ok) Violated(what);
}

void CheckRun(std::span<const std::uint8_t> lengths, std::span<const std::uint8_t> stream, std::size_t bound)
{
    SysexAssembler chunked(bound);
    std::vector<Message> got;
    std::size_t at = 0, turn = 0;
    while (at < stream.size()) {
        std::size_t len = lengths.empty() ? stream.size() : std::size_t{lengths[turn++ % lengths.size()]} + 1;
        len = std::min(len, stream.size() - at);
        chunked.Feed(stream.subspan(at, len), got);
        at += len;
    }
    Require(chunked.Completed() == got.size(), "the completed count differs from the messages given out");

    std::vector<std::uint8_t> wire;
    for (auto b : stream)
        if (b < 0xF8) wire.push_back(b);
    auto from = wire.begin();
    for (const Message& m : got) {
        Require(m.size() >= 2 && m.size() <= bound, "a message outside 2 bytes .. the bound");
        Require(m.front() == 0xF0 && m.back() == 0xF7, "a message that is not F0 ... F7");
        Require(std::all_of(m.begin() + 1, m.end() - 1, [](std::uint8_t b) { return b < 0x80; }),
                "a status byte inside a message");
        const auto found = std::search(from, wire.end(), m.begin(), m.end());
        Require(found != wire.end(), "a message that the stream does not hold in that order");
        from = found + static_cast<std::ptrdiff_t>(m.size());
    }

    SysexAssembler whole(bound);
    const std::vector<Message> once = whole.Feed(stream);
    Require(once == got, "the chunking changed the messages");
    Require(whole.DroppedCut() == chunked.DroppedCut() && whole.DroppedOversize() == chunked.DroppedOversize(),
            "the chunking changed the dropped counts");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::span<const std::uint8_t> all(data, size);
    const std::size_t count = std::min<std::size_t>(all[0] % 16, size - 1);
    const auto lengths = all.subspan(1, count);
    const auto stream = all.subspan(1 + count);
    // A small bound lets short inputs reach the oversize path.
    CheckRun(lengths, stream, 16);
    CheckRun(lengths, stream, velko::kMaxSysexBytes);
    return 0;
}
