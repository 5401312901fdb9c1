/*
 * Cuts patch images into data set messages, hands them to a ReceiveCollector one Add at a time and
 * checks what it puts back together. Image and Pieces make the input and BuildDataSet frames it.
 * The collector is judged by the PieceResult of each piece, by the Status and Image of each range,
 * and by Complete and DataSets for the whole. A collector is tied to one device and one part and
 * remembers what it has seen, so each case starts with a new one.
 */
#include "messages/receivecollector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <vector>

#include "support/hexdump.h"
#include "messages/patchfile.h"
#include "messages/request.h"
#include "settings/fileread.h"

namespace velko {
namespace {

using test::Bytes;
const auto H = test::FromHex;
using test::Hex;

const std::filesystem::path kShippedFile = std::filesystem::path(VELKO_SOURCE_DIR) / "data" / "patchinit.txt";

// A recognisable image for each patch range: no byte equals its neighbour's.
std::vector<std::uint8_t> Image(std::size_t range, std::size_t size)
{
    std::vector<std::uint8_t> v(size);
    // The mask keeps the bytes in 7 bits, as data inside a SysEx message must be. Range 1 starts
    // 34, 41, 48. Because 7 is odd, a value comes back only after 128 bytes, so data put at a
    // wrong offset shows up.
    for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::uint8_t>((i * 7 + range * 31 + 3) & 0x7F);
    return v;
}

// The answer to one range cut into pieces of at most `piece` bytes.
std::vector<Message> Pieces(std::uint8_t device, std::uint8_t part, std::size_t range,
                            const std::vector<std::uint8_t>& image, std::size_t piece)
{
    std::vector<Message> out;
    const Address start = RangeAddress(part, kPatchRanges[range]);
    // piece must be above 0 or the loop does not end. A 129-byte tone in pieces of 64 gives 64, 64
    // and 1. AddressPlus carries in 7-bit bytes: for part 0 the last piece starts at 02 00 11 00,
    // which is 128 past 02 00 10 00.
    for (std::size_t at = 0; at < image.size(); at += piece) {
        const std::size_t n = std::min(piece, image.size() - at);
        out.push_back(
            BuildDataSet(device, *AddressPlus(start, static_cast<std::uint32_t>(at)), std::span(image).subspan(at, n)));
    }
    return out;
}

enum class Order { InOrder, Reversed, ShuffledWithRepeats };

TEST(ReceiveCollector, EverySplitAndOrderGivesTheSameImage)
{
    const std::uint8_t part = 3;
    std::vector<std::vector<std::uint8_t>> images;
    std::vector<Message> want;
    for (std::size_t r = 0; r < kPatchRanges.size(); ++r) {
        images.push_back(Image(r, kPatchRanges[r].size));
        // One uncut message per range is what DataSets must return, however the data arrived.
        want.push_back(BuildDataSet(0x10, RangeAddress(part, kPatchRanges[r]), images.back()));
    }
    std::mt19937 rng(4);
    // The sizes 127, 128 and 129 cut the 129 bytes of range 1 into 127 + 2, 128 + 1 or one whole
    // piece.
    for (const std::size_t piece : {1, 2, 3, 5, 64, 127, 128, 129}) {
        for (const Order order : {Order::InOrder, Order::Reversed, Order::ShuffledWithRepeats}) {
            std::vector<Message> all;
            for (std::size_t r = 0; r < kPatchRanges.size(); ++r) {
                const auto p = Pieces(0x10, part, r, images[r], piece);
                all.insert(all.end(), p.begin(), p.end());
            }
            if (order == Order::Reversed) std::reverse(all.begin(), all.end());
            if (order == Order::ShuffledWithRepeats) {
                // n is taken first because the vector grows while it is read. Every second message
                // goes in twice, then the shuffle mixes the pieces of all ranges.
                const std::size_t n = all.size();
                for (std::size_t i = 0; i < n; i += 2) all.push_back(all[i]);
                std::shuffle(all.begin(), all.end(), rng);
            }
            ReceiveCollector c(0x10, part, kPatchRanges);
            std::size_t fresh = 0, repeats = 0;
            for (const Message& m : all) {
                const PieceResult res = c.Add(m);
                ASSERT_TRUE(res == PieceResult::NewData || res == PieceResult::Duplicate) << Hex(m);
                (res == PieceResult::NewData ? fresh : repeats)++;
            }
            const auto label = ::testing::Message() << "pieces of " << piece << ", order " << static_cast<int>(order);
            ASSERT_TRUE(c.Complete()) << label;
            EXPECT_EQ(fresh + repeats, all.size()) << label;
            if (order != Order::ShuffledWithRepeats) {
                // The pieces do not overlap, so without added repeats each must bring new bytes.
                EXPECT_EQ(repeats, 0u) << label;
            }
            for (std::size_t r = 0; r < kPatchRanges.size(); ++r) {
                EXPECT_TRUE(std::ranges::equal(c.Image(r), images[r])) << label << " range " << r << "\n"
                                                                       << Hex(c.Image(r));
                EXPECT_EQ(c.Status(r).received, kPatchRanges[r].size) << label;
                EXPECT_FALSE(c.Status(r).badChecksumSeen || c.Status(r).foreignSeen || c.Status(r).otherPartSeen);
            }
            EXPECT_EQ(c.DataSets(), want) << label << "\n" << Hex(c.DataSets());
        }
    }
}

// The synthesizer answering with the shipped patch gives back the patch
// file's own dumps for that part, byte for byte.
TEST(ReceiveCollector, AnswerToPatchRequestsIsThePatchFileDump)
{
    const PatchDecode d = ReadPatchFile(kShippedFile);
    ASSERT_EQ(d.error, PatchError::None) << d.detail;
    for (std::uint8_t part : {0, 8}) {
        const std::vector<Message> dumps = BuildInitMessages(d.bytes, part);
        ASSERT_EQ(dumps.size(), kInitMessageCount);
        ReceiveCollector c(kDefaultDeviceId, part, kPatchRanges);
        // r picks both the dump and the range, so the first dumps have to come in the order of
        // kPatchRanges.
        for (std::size_t r = 0; r < kPatchRanges.size(); ++r) {
            // Nine bytes stand before the data, from F0 to the last of the four address bytes, and
            // two after it, the checksum and F7; hence 11 off the size.
            const std::span<const std::uint8_t> data = std::span(dumps[r]).subspan(9, dumps[r].size() - 11);
            ASSERT_EQ(data.size(), kPatchRanges[r].size);
            const Address start = RangeAddress(part, kPatchRanges[r]);
            for (std::size_t at = 0; at < data.size(); at += 128)
                c.Add(BuildDataSet(kDefaultDeviceId, *AddressPlus(start, static_cast<std::uint32_t>(at)),
                                   data.subspan(at, std::min<std::size_t>(128, data.size() - at))));
        }
        ASSERT_TRUE(c.Complete());
        const std::vector<Message> got = c.DataSets();
        ASSERT_EQ(got.size(), 3u);
        for (std::size_t r = 0; r < 3; ++r)
            EXPECT_EQ(got[r], dumps[r]) << "part " << int{part} << " range " << r << "\ngot      " << Hex(got[r])
                                        << "\nexpected " << Hex(dumps[r]);
    }
}

Message WithChecksum(Message m, int delta)
{
    // The checksum is the last byte but one, before F7. The mask keeps it a data byte, so the
    // message stays well formed and only the sum is wrong. A delta that is a multiple of 128 would
    // change nothing.
    m[m.size() - 2] = static_cast<std::uint8_t>((m[m.size() - 2] + delta) & 0x7F);
    return m;
}

TEST(ReceiveCollector, FlagsWhatCountsAsNoAnswer)
{
    const std::uint8_t part = 4;
    const auto tone1 = Image(1, 129);
    const Message good = BuildDataSet(0x10, RangeAddress(part, kPatchRanges[1]), tone1);
    const struct {
        const char* name;
        Message piece;
        PieceResult result;
        bool RangeStatus::*flag;  // null: no range flagged
    } cases[] = {
        {"bad checksum", WithChecksum(good, 1), PieceResult::BadChecksum, &RangeStatus::badChecksumSeen},
        {"device 11H", BuildDataSet(0x11, RangeAddress(part, kPatchRanges[1]), tone1), PieceResult::Foreign,
         &RangeStatus::foreignSeen},
        {"model 42H",
         [&] {
             Message m = good;
             // The Roland checksum covers only address and data, so it stays valid here and the
             // model byte alone gets the piece refused.
             m[3] = 0x42;
             return m;
         }(),
         PieceResult::Foreign, &RangeStatus::foreignSeen},
        {"part 5", BuildDataSet(0x10, RangeAddress(5, kPatchRanges[1]), tone1), PieceResult::OtherPart,
         &RangeStatus::otherPartSeen},
        {"block 14H", BuildDataSet(0x10, RangeAddress(part, {0x14, 0x00, 0}), tone1), PieceResult::OutOfRange, nullptr},
        {"a request", BuildRequest(0x10, part, kPatchRanges[1]), PieceResult::Ignored, nullptr},
        {"not Roland", H("F0 7E 7F 09 01 F7"), PieceResult::Ignored, nullptr},
        {"status byte inside", H("F0 41 10 6A 12 02 04 10 00 90 5A F7"), PieceResult::Ignored, nullptr},
    };
    for (const auto& c : cases) {
        ReceiveCollector rc(0x10, part, kPatchRanges);
        EXPECT_EQ(rc.Add(c.piece), c.result) << c.name << ": " << Hex(c.piece);
        for (std::size_t r = 0; r < kPatchRanges.size(); ++r) {
            const RangeStatus& s = rc.Status(r);
            EXPECT_EQ(s.received, 0u) << c.name;
            EXPECT_FALSE(s.complete) << c.name;
            // A refused piece that still points at range 1 raises one flag there; the two other
            // flags and the other ranges must stay clear.
            const bool expectFlag = c.flag != nullptr && r == 1;
            EXPECT_EQ(s.badChecksumSeen, expectFlag && c.flag == &RangeStatus::badChecksumSeen) << c.name << " " << r;
            EXPECT_EQ(s.foreignSeen, expectFlag && c.flag == &RangeStatus::foreignSeen) << c.name << " " << r;
            EXPECT_EQ(s.otherPartSeen, expectFlag && c.flag == &RangeStatus::otherPartSeen) << c.name << " " << r;
        }
        // A good answer afterwards still fills the range; the flag stays.
        EXPECT_EQ(rc.Add(good), PieceResult::NewData) << c.name;
        EXPECT_TRUE(rc.Status(1).complete) << c.name;
        // One full range is not enough: DataSets holds back even the finished range until all are
        // complete.
        EXPECT_FALSE(rc.Complete()) << c.name;
        EXPECT_TRUE(rc.DataSets().empty()) << c.name;
    }
}

TEST(ReceiveCollector, PartialAndOverhangingPieces)
{
    ReceiveCollector c(0x10, 0, kPatchRanges);
    // 100 bytes from common offset 40H: only 40H..47H belong to the range.
    std::vector<std::uint8_t> data(100, 0x11);
    EXPECT_EQ(c.Add(BuildDataSet(0x10, Address{{0x02, 0x00, 0x00, 0x40}}, data)), PieceResult::NewData);
    // The range is 48H = 72 bytes long, so 72 - 64 = 8 bytes are taken. The other 92 are dropped,
    // and the piece still counts as new data.
    EXPECT_EQ(c.Status(0).received, 8u);
    EXPECT_FALSE(c.Status(0).complete);
    // The last byte of a tone range sits in the next block byte.
    EXPECT_EQ(c.Add(BuildDataSet(0x10, Address{{0x02, 0x00, 0x11, 0x00}}, H("22 33"))), PieceResult::NewData);
    // 22 goes to index 128, the last of 129, and 33 falls past the end. The next piece starts one
    // address further and touches no range, hence OutOfRange.
    EXPECT_EQ(c.Status(1).received, 1u);
    EXPECT_EQ(c.Image(1)[128], 0x22);
    EXPECT_EQ(c.Add(BuildDataSet(0x10, Address{{0x02, 0x00, 0x11, 0x01}}, H("22"))), PieceResult::OutOfRange);
    // A repeat with other values: the latest is kept, nothing new counted.
    EXPECT_EQ(c.Add(BuildDataSet(0x10, Address{{0x02, 0x00, 0x11, 0x00}}, H("44"))), PieceResult::Duplicate);
    // Duplicate means that the places were already filled, not that the values were equal, so a
    // later piece can change the image without raising the received count.
    EXPECT_EQ(c.Image(1)[128], 0x44);
    EXPECT_FALSE(c.Complete());
    EXPECT_TRUE(c.DataSets().empty());
}

}  // namespace
}  // namespace velko
