/*
 * Tests the simulated synthesizer's core directly, with no JACK and no real clock: each test feeds
 * it messages with times made up in microseconds, then looks at the answers, the memory and the
 * counters. Expected bytes come from the shipped patch file through BuildInitMessages, and
 * ReceiveCollector plays the receiving side, so the core is checked against the same code that
 * builds and reads real dumps. Each test makes its own core, so memory and counters do not carry
 * over between tests.
 */
#include "simsynth/simsynthcore.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/hexdump.h"
#include "messages/receivecollector.h"
#include "settings/fileread.h"

namespace velko::sim {
namespace {

using test::Bytes;
using test::Hex;
const auto H = test::FromHex;

// Uses EXPECT because ASSERT returns without a value and cannot stand in a function that returns
// one. A bad file is reported here and the test goes on.
std::vector<std::uint8_t> ShippedPatch()
{
    const PatchDecode d = ReadPatchFile(std::filesystem::path(VELKO_SOURCE_DIR) / "data" / "patchinit.txt");
    EXPECT_EQ(d.error, PatchError::None) << d.detail;
    return d.bytes;
}

// The data bytes of a stored dump: after header and address, before checksum.
Bytes DataOf(const Message& dump) { return Bytes(dump.begin() + 9, dump.end() - 2); }

// Blocks are 128 bytes apart: block 10H starts at byte 2048. A size above 128 runs on into the
// next block.
Bytes Slice(std::span<const std::uint8_t> part, std::size_t block, std::size_t size)
{
    const auto s = part.subspan(block * 128, size);
    return Bytes(s.begin(), s.end());
}

TEST(SimSynth, StartsFromThePatchFileInEveryPart)
{
    const auto patch = ShippedPatch();
    SimSynthCore synth(patch);
    for (std::uint8_t p = 0; p < kPartCount; ++p) {
        const auto dumps = BuildInitMessages(patch, p);
        ASSERT_EQ(dumps.size(), 5u);
        // The starting block of each dump, in the dumps' order. The dump at 10H has 129 bytes, so
        // its last byte falls in block 11H and the next dump starts at 12H.
        const std::size_t blocks[] = {0x00, 0x10, 0x12, 0x14, 0x16};
        for (std::size_t i = 0; i < 5; ++i) {
            const Bytes want = DataOf(dumps[i]);
            EXPECT_EQ(Slice(synth.Part(p), blocks[i], want.size()), want)
                << "part " << int{p} << " block " << blocks[i];
        }
    }
}

// Requests for the patch ranges come back in pieces of at most 128 bytes,
// which the collector puts together into the patch file's own dumps.
TEST(SimSynth, AnswersPatchRequestsInPiecesOfAtMost128)
{
    const auto patch = ShippedPatch();
    SimSynthCore synth(patch);
    const std::uint8_t part = 4;
    ReceiveCollector collector(kDefaultDeviceId, part, kPatchRanges);
    std::vector<Message> answers;
    long long t = 0;
    for (const Message& rq : BuildPatchRequests(kDefaultDeviceId, part)) {
        const auto a = synth.Feed(rq, t += 100000);
        answers.insert(answers.end(), a.begin(), a.end());
    }
    ASSERT_EQ(answers.size(), 5u) << Hex(answers);  // 72; 128 + 1; 128 + 1
    // The one byte left over from a 129-byte range, at the address after 10 7F, which is 11 00.
    // Checksum: 02 + 04 + 11 + 00 + 00 = 17H, and 80H - 17H = 69H.
    EXPECT_EQ(answers[2], H("F0 41 10 6A 12 02 04 11 00 00 69 F7")) << Hex(answers[2]);
    for (const Message& m : answers) {
        EXPECT_LE(m.size(), kDataSetOverhead + kMaxAnswerData);
        EXPECT_EQ(collector.Add(m), PieceResult::NewData) << Hex(m);
    }
    ASSERT_TRUE(collector.Complete());
    const auto dumps = BuildInitMessages(patch, part);
    const auto got = collector.DataSets();
    // One data set per range, however many pieces it came in. The three ranges match the first
    // three of the five dumps.
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(got[i], dumps[i]) << Hex(got[i]) << "\n" << Hex(dumps[i]);
    EXPECT_EQ(synth.Count().requests, 3u);
    EXPECT_EQ(synth.Count().malformed, 0u);
}

TEST(SimSynth, AppliesOnlyValidDataSetsForItsDevice)
{
    SimSynthCore synth(ShippedPatch());
    // Part 3, block 10H, byte 51H: index 16 * 128 + 81 = 2129 in that part's memory.
    const Address at{{0x02, 0x03, 0x10, 0x51}};
    const Message good = BuildDataSet(0x10, at, Bytes{0x63});
    Message bad = good;
    // The checksum is the byte before the closing F7. Address and data stay as in the good
    // message, so nothing else can be the reason for refusing it.
    bad[bad.size() - 2] ^= 0x01;
    const struct {
        const char* name;
        Message m;
        std::uint8_t expect;
        std::size_t applied, malformed, ignored;
    } cases[] = {
        {"bad checksum", bad, 0x00, 0, 1, 0},
        {"device 11H", BuildDataSet(0x11, at, Bytes{0x63}), 0x00, 0, 0, 1},
        {"outside memory", BuildDataSet(0x10, Address{{0x02, 0x09, 0x10, 0x00}}, Bytes{1}), 0x00, 0, 1, 0},
        {"valid", good, 0x63, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SimSynthCore s(ShippedPatch());
        // With memory all zero, an expected 00H shows that nothing was written.
        s.Clear();
        EXPECT_TRUE(s.Feed(c.m, 0).empty()) << c.name;
        EXPECT_EQ(s.Part(3)[0x10 * 128 + 0x51], c.expect) << c.name;
        EXPECT_EQ(s.Count().applied, c.applied) << c.name;
        EXPECT_EQ(s.Count().malformed, c.malformed) << c.name;
        EXPECT_EQ(s.Count().ignored, c.ignored) << c.name;
    }
    // A power cycle brings back the starting bytes.
    const Bytes before(synth.Part(3).begin(), synth.Part(3).end());
    synth.Feed(good, 0);
    // Makes sure the edit really changed the memory; without that, the comparison after the power
    // cycle would prove nothing.
    EXPECT_NE(Bytes(synth.Part(3).begin(), synth.Part(3).end()), before);
    synth.PowerCycle();
    EXPECT_EQ(Bytes(synth.Part(3).begin(), synth.Part(3).end()), before);
}

TEST(SimSynth, DeviceIdAndBadChecksumOptions)
{
    SimSynthCore synth(ShippedPatch());
    synth.deviceId = 0x11;
    // A request for another device gets no answer and counts as ignored, not as malformed.
    EXPECT_TRUE(synth.Feed(BuildRequest(0x10, 0, kPatchRanges[0]), 0).empty());
    EXPECT_EQ(synth.Count().ignored, 1u);
    const auto a = synth.Feed(BuildRequest(0x11, 0, kPatchRanges[0]), 0);
    // The first range has 72 bytes and so fits in one piece.
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0][2], 0x11) << Hex(a[0]);

    synth.badChecksum = true;
    const auto b = synth.Feed(BuildRequest(0x11, 0, kPatchRanges[0]), 0);
    ASSERT_EQ(b.size(), 1u);
    ReceiveCollector c(0x11, 0, kPatchRanges);
    EXPECT_EQ(c.Add(b[0]), PieceResult::BadChecksum) << Hex(b[0]);
    // The collector keeps the failure on record for the range the piece belonged to.
    EXPECT_TRUE(c.Status(0).badChecksumSeen);
}

TEST(SimSynth, CountsMalformedAndCloseMessages)
{
    SimSynthCore synth(ShippedPatch());
    synth.minGapMicros = 10000;
    const Message rq = BuildRequest(0x10, 0, kPatchRanges[0]);
    synth.Feed(rq, 0);
    // Counted as too close but still answered, so it is also among the requests below.
    synth.Feed(rq, 5000);   // too close
    synth.Feed(rq, 20000);  // far enough
    EXPECT_EQ(synth.Count().tooClose, 1u);
    // One taken from stdin has a clock of its own: it is not timed, and the
    // wire's next message is measured from the wire's last.
    synth.Take(rq, std::nullopt);
    synth.Feed(rq, 25000);  // too close to 20000
    // Exactly 10000 after the last one: the minimum gap itself is far enough.
    synth.Feed(rq, 35000);
    EXPECT_EQ(synth.Count().tooClose, 2u);
    synth.Feed(H("F0 41 10 6A 12 02 00 90"), 40000);                       // cut by a note-on
    // Asks for one byte, and its checksum is right (02 + 18 + 01 = 1BH, 80H - 1BH = 65H), so only
    // the address can make it fail.
    synth.Feed(H("F0 41 10 6A 11 02 00 18 00 00 00 00 01 65 F7"), 60000);  // block 18H: no such memory
    // A request for 48H bytes from 00 00: 02 + 48 = 4AH calls for checksum 36H, and 37H is one
    // off.
    synth.Feed(H("F0 41 10 6A 11 02 00 00 00 00 00 00 48 37 F7"), 80000);  // bad checksum
    EXPECT_EQ(synth.Count().malformed, 3u);
    // Feeds at 0, 5000, 20000, 25000 and 35000, and the one given to Take.
    EXPECT_EQ(synth.Count().requests, 6u);
    EXPECT_NE(synth.DescribeCounters().find("malformed 3 "), std::string::npos) << synth.DescribeCounters();
}

}  // namespace
}  // namespace velko::sim
