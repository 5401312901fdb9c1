/*
 * Feeds raw MIDI bytes to a SysexAssembler in pieces and checks which whole exclusive messages
 * come out and how the lost ones are counted. The assembler keeps an open message between Feed
 * calls, so where the stream is split must not matter. Real-time bytes inside a message are taken
 * out of it, while other status bytes cut it short. A cut and an oversize message have separate
 * counters, and one lost message counts in just one of them.
 */
#include "messages/sysexinput.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/hexdump.h"

namespace velko {
namespace {

using test::Bytes;
const auto H = test::FromHex;
using test::Hex;

// Each chunk goes to its own Feed call on the same assembler. The cut field is the expected
// DroppedCut count, and the other drop counter must stay at 0 for the whole table.
struct AssemblyCase {
    const char* name;
    std::vector<const char*> chunks;
    std::vector<const char*> expected;
    std::size_t cut;
};

// In the system common row F1, F2, F3, F6, F4 and F5 each end an open message, which makes six
// cuts, and only F0 08 F7 is whole. A message still open when the input ends is neither completed
// nor counted as cut.
const AssemblyCase kCases[] = {
    {"one message, one chunk", {"F0 41 10 6A 12 02 00 10 6E 00 00 F7"}, {"F0 41 10 6A 12 02 00 10 6E 00 00 F7"}, 0},
    {"split at every byte",
     {"F0", "41", "10", "6A 12 02", "00 10 6E 00 00", "F7"},
     {"F0 41 10 6A 12 02 00 10 6E 00 00 F7"},
     0},
    {"notes, clock and sensing around it",
     {"90 3C 40 F8 FE 3C 00", "F0 41 10 F7 80 3C 00 B0 07 64 FA FC"},
     {"F0 41 10 F7"},
     0},
    {"real-time bytes inside", {"F0 41 F8", "10 FE FF F9 FB 6A F7"}, {"F0 41 10 6A F7"}, 0},
    {"cut by a note-on, then a whole one", {"F0 41 10 90 3C 40", "F0 01 F7"}, {"F0 01 F7"}, 1},
    {"cut by another start", {"F0 41 10", "F0 02 03 F7"}, {"F0 02 03 F7"}, 1},
    {"cut by system common bytes",
     {"F0 01 F1 02 F0 03 F2 F0 04 F3 F0 05 F6 F0 06 F4 F0 07 F5 F0 08 F7"},
     {"F0 08 F7"},
     6},
    {"stray end and data bytes outside", {"F7 01 02 F7", "F0 7F F7 F7 7F"}, {"F0 7F F7"}, 0},
    {"empty message", {"F0 F7"}, {"F0 F7"}, 0},
    {"two in one chunk", {"F0 01 F7 F0 02 F7"}, {"F0 01 F7", "F0 02 F7"}, 0},
    {"unfinished at the end", {"F0 01 F7 F0 02 03"}, {"F0 01 F7"}, 0},
};

TEST(SysexAssembler, Table)
{
    for (const auto& c : kCases) {
        SysexAssembler a;
        std::vector<Message> got;
        for (const char* chunk : c.chunks) a.Feed(H(chunk), got);
        std::vector<Message> want;
        for (const char* e : c.expected) want.push_back(H(e));
        EXPECT_EQ(got, want) << c.name << "\ngot:\n" << Hex(got) << "expected:\n" << Hex(want);
        EXPECT_EQ(a.DroppedCut(), c.cut) << c.name;
        EXPECT_EQ(a.DroppedOversize(), 0u) << c.name;
        EXPECT_EQ(a.Completed(), want.size()) << c.name;
    }
}

// The same stream in every chunk length and in random cuts comes out the same.
TEST(SysexAssembler, EveryChunkingGivesTheSameMessages)
{
    // Holds three whole messages and one, F0 01 02, that the B0 cuts. Real-time bytes stand both
    // between messages and inside the second.
    const Bytes stream =
        H("FE 90 3C 40 F0 41 10 6A 12 02 00 10 6E 00 00 F7 F8 80 3C 00 "
          "F0 41 10 F8 6A 12 02 00 12 6E 00 7E F7 F0 01 02 B0 07 F0 41 10 6A 11 02 00 00 00 00 00 00 48 36 F7 FC");
    SysexAssembler whole;
    const std::vector<Message> want = whole.Feed(stream);
    ASSERT_EQ(want.size(), 3u) << Hex(want);
    ASSERT_EQ(whole.DroppedCut(), 1u);

    // The fixed seed makes the random cuts the same on each run, so a failing round can be
    // repeated.
    std::mt19937 rng(15);
    for (std::size_t round = 0; round < 200; ++round) {
        SysexAssembler a;
        std::vector<Message> got;
        std::size_t at = 0;
        while (at < stream.size()) {
            // The stream is 54 bytes long, so rounds 0 to 53 use fixed chunks of 1 to 54 bytes and
            // the later rounds draw lengths from 1 to 7.
            std::size_t len = round < stream.size() ? round + 1 : 1 + rng() % 7;
            len = std::min(len, stream.size() - at);
            a.Feed(std::span(stream).subspan(at, len), got);
            at += len;
        }
        EXPECT_EQ(got, want) << "round " << round << "\n" << Hex(got);
        EXPECT_EQ(a.DroppedCut(), 1u) << "round " << round;
    }
}

// Filled with a data byte, so nothing between the first and last byte can end the message. The
// total must be at least 2, or F7 would overwrite F0.
Message Long(std::size_t total)
{
    Message m(total, 0x55);
    m.front() = 0xF0;
    m.back() = 0xF7;
    return m;
}

TEST(SysexAssembler, BoundCountsFAndF7)
{
    // A message of exactly kMaxSysexBytes, both end bytes included, is still taken. The one three
    // times as long must count as a single drop, however far it runs on.
    for (const std::size_t total : {kMaxSysexBytes - 1, kMaxSysexBytes, kMaxSysexBytes + 1, 3 * kMaxSysexBytes}) {
        SysexAssembler a;
        const Message m = Long(total);
        std::vector<Message> got;
        for (std::size_t at = 0; at < m.size(); at += 1000)
            a.Feed(std::span(m).subspan(at, std::min<std::size_t>(1000, m.size() - at)), got);
        a.Feed(H("F0 01 F7"), got);  // the next message is taken whole
        const bool fits = total <= kMaxSysexBytes;
        ASSERT_EQ(got.size(), fits ? 2u : 1u) << total;
        if (fits) {
            EXPECT_EQ(got[0], m) << total;
        }
        EXPECT_EQ(got.back(), H("F0 01 F7")) << total;
        EXPECT_EQ(a.DroppedOversize(), fits ? 0u : 1u) << total;
        EXPECT_EQ(a.DroppedCut(), 0u) << total;
    }
}

TEST(SysexAssembler, OversizeCutByStatusCountsOnce)
{
    SysexAssembler a(8);
    std::vector<Message> got;
    a.Feed(H("F0 01 02 03 04 05 06 F7"), got);     // 8 bytes: fits
    a.Feed(H("F0 01 02 03 04 05 06 07 F7"), got);  // 9: dropped
    // F0 and eight data bytes make 9, over the limit of 8, before the 90 arrives. The message is
    // already lost as oversize, so the 90 must not add a cut.
    a.Feed(H("F0 01 02 03 04 05 06 07 08 90 F0 09 F7"), got);
    EXPECT_EQ(got, (std::vector<Message>{H("F0 01 02 03 04 05 06 F7"), H("F0 09 F7")})) << Hex(got);
    EXPECT_EQ(a.DroppedOversize(), 2u);
    EXPECT_EQ(a.DroppedCut(), 0u);
    EXPECT_EQ(a.Dropped(), 2u);
}

TEST(SysexAssembler, ResetForgetsWithoutCounting)
{
    SysexAssembler a;
    EXPECT_TRUE(a.Feed(H("F0 01 02")).empty());
    EXPECT_TRUE(a.InMessage());
    a.Reset();
    EXPECT_FALSE(a.InMessage());
    // With the start forgotten, 03 F7 are stray bytes. Without the reset they would complete F0 01
    // 02 03 F7.
    EXPECT_TRUE(a.Feed(H("03 F7")).empty());
    EXPECT_EQ(a.Dropped(), 0u);
}

}  // namespace
}  // namespace velko
