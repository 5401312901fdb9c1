/*
 * Checks the bytes of data requests and data sets, and the 7-bit address arithmetic beneath them.
 * Fixed hex strings pin the layout, then a loop over the parts and stored ranges recomputes size
 * and checksum from the built bytes and parses each message back. The builders answer input they
 * cannot encode with an empty message, while ParseRequest, AddressPlus and EncodeSize answer with
 * an empty optional, so the refusal tests look for those.
 */
#include "messages/request.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/hexdump.h"

namespace velko {
namespace {

using test::Bytes;
const auto H = test::FromHex;
using test::Hex;

// Arguments for one BuildRequest call and the whole message it must give, as hex text. The device
// byte lies outside the checksum, so the row for device 11H needs only its part, block and size
// summed: 02H + 03H + 12H + 01H + 01H = 19H, and 80H - 19H = 67H.
struct RequestCase {
    std::uint8_t device;
    std::uint8_t part;
    RequestRange range;
    const char* expected;
};

// Written out by hand: 02H, part, block, offset; four 7-bit size bytes;
// checksum (128 - sum of address and size mod 128) mod 128.
const RequestCase kRequestCases[] = {
    {0x10, 0, kPatchRanges[0], "F0 41 10 6A 11 02 00 00 00 00 00 00 48 36 F7"},
    {0x10, 0, kPatchRanges[1], "F0 41 10 6A 11 02 00 10 00 00 00 01 01 6C F7"},
    {0x10, 0, kPatchRanges[2], "F0 41 10 6A 11 02 00 12 00 00 00 01 01 6A F7"},
    {0x10, 8, kPatchRanges[0], "F0 41 10 6A 11 02 08 00 00 00 00 00 48 2E F7"},
    {0x10, 8, kPatchRanges[1], "F0 41 10 6A 11 02 08 10 00 00 00 01 01 64 F7"},
    {0x10, 8, kPatchRanges[2], "F0 41 10 6A 11 02 08 12 00 00 00 01 01 62 F7"},
    {0x11, 3, kPatchRanges[2], "F0 41 11 6A 11 02 03 12 00 00 00 01 01 67 F7"},
    {0x00, 0, {0x00, 0x7E, 128}, "F0 41 00 6A 11 02 00 00 7E 00 00 01 00 7F F7"},
    {0x1F, 4, {0x16, 0x00, 1}, "F0 41 1F 6A 11 02 04 16 00 00 00 00 01 63 F7"},
};

TEST(Request, BytesForHandWrittenCases)
{
    for (const auto& c : kRequestCases) {
        const Message m = BuildRequest(c.device, c.part, c.range);
        // The row with offset 7EH and size 128 passes a full 128: 02H + 7EH + 01H = 81H, which
        // leaves 1, so its checksum is 7FH. Its size is sent as 00 00 01 00, because 128 no longer
        // fits in one 7-bit byte.
        EXPECT_EQ(m, H(c.expected)) << "got      " << Hex(m) << "\nexpected " << c.expected;
    }
}

// Every part and range: the Roland layout, a checksum that completes the sum
// of address and size to a multiple of 128, and the size in 7-bit bytes.
TEST(Request, LayoutOverAllPartsAndRanges)
{
    for (std::uint8_t part = 0; part < kPartCount; ++part) {
        const std::vector<Message> ms = BuildPatchRequests(kDefaultDeviceId, part);
        ASSERT_EQ(ms.size(), kPatchRanges.size());
        for (std::size_t i = 0; i < ms.size(); ++i) {
            const Message& m = ms[i];
            const RequestRange& r = kPatchRanges[i];
            // The length must hold before the fixed indexes below are read, so this stops the test
            // rather than letting it go on.
            ASSERT_EQ(m.size(), kRequestBytes) << Hex(m);
            const Bytes head{0xF0, 0x41, 0x10, 0x6A, 0x11, 0x02, part, r.block, r.offset};
            EXPECT_TRUE(std::equal(head.begin(), head.end(), m.begin())) << Hex(m);
            // Bytes 9 to 12 hold the size, most significant first, with seven bits each. For 129
            // they are 00 00 01 01, and (1 << 7) | 1 gives 129 again.
            EXPECT_EQ((m[9] << 21) | (m[10] << 14) | (m[11] << 7) | m[12], static_cast<int>(r.size)) << Hex(m);
            unsigned sum = 0;
            // Index 5 is the first address byte and 13 the checksum. The header before them and
            // the closing F7 stay out of the sum.
            for (std::size_t k = 5; k <= 13; ++k) sum += m[k];
            EXPECT_EQ(sum % 128, 0u) << Hex(m);
            EXPECT_EQ(m.back(), 0xF7) << Hex(m);

            const auto parsed = ParseRequest(m);
            ASSERT_TRUE(parsed) << Hex(m);
            EXPECT_EQ(parsed->device, kDefaultDeviceId);
            EXPECT_EQ(parsed->address, RangeAddress(part, r));
            EXPECT_EQ(parsed->size, r.size);
        }
    }
}

TEST(Request, RangesAreTheStoredDumps)
{
    // The layout test takes its expected values from kPatchRanges itself, so a changed table would
    // still pass there. These literals are what hold the blocks and sizes in place.
    EXPECT_EQ(kPatchRanges[0], (RequestRange{0x00, 0x00, 72}));
    EXPECT_EQ(kPatchRanges[1], (RequestRange{0x10, 0x00, 129}));
    EXPECT_EQ(kPatchRanges[2], (RequestRange{0x12, 0x00, 129}));
}

TEST(Request, RefusesWhatNoRequestCanCarry)
{
    const struct {
        std::uint8_t device, part;
        RequestRange range;
    } cases[] = {
        {0x20, 0, kPatchRanges[0]},  // device ID above 1FH
        {0x10, 9, kPatchRanges[0]},  // no part 10
        {0x10, 0, {0x80, 0x00, 1}},  // block not 7-bit
        {0x10, 0, {0x00, 0x80, 1}},  // offset not 7-bit
        {0x10, 0, {0x00, 0x00, 0}},  // nothing asked for
        {0x10, 0, {0x00, 0x00, kMaxAddressValue + 1}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(BuildRequest(c.device, c.part, c.range).empty())
            << int{c.device} << " " << int{c.part} << " " << int{c.range.block} << " " << c.range.size;
    // One bad part or device makes the whole batch empty, not a list of three empty messages.
    EXPECT_TRUE(BuildPatchRequests(0x10, 9).empty());
    EXPECT_TRUE(BuildPatchRequests(0x20, 0).empty());
}

TEST(Address, SevenBitArithmetic)
{
    // Each address byte counts to 7FH and then carries into the byte on its left. Adding 1 to 10
    // 7F gives 11 00, and adding 129, which is 1 * 128 + 1, to 10 00 gives 11 01. A carry out of
    // the first byte has no result, so the sum is then empty.
    const struct {
        Address a;
        std::uint32_t n;
        std::optional<Address> sum;
    } cases[] = {
        {{{0x02, 0x00, 0x10, 0x7F}}, 1, Address{{0x02, 0x00, 0x11, 0x00}}},
        {{{0x02, 0x00, 0x10, 0x00}}, 129, Address{{0x02, 0x00, 0x11, 0x01}}},
        {{{0x02, 0x00, 0x00, 0x00}}, 72, Address{{0x02, 0x00, 0x00, 0x48}}},
        {{{0x00, 0x7F, 0x7F, 0x7F}}, 1, Address{{0x01, 0x00, 0x00, 0x00}}},
        {{{0x02, 0x08, 0x16, 0x00}}, 0, Address{{0x02, 0x08, 0x16, 0x00}}},
        {{{0x7F, 0x7F, 0x7F, 0x7F}}, 1, std::nullopt},
        {{{0x02, 0x00, 0x80, 0x00}}, 1, std::nullopt},  // not an address
    };
    for (const auto& c : cases) {
        const auto got = AddressPlus(c.a, c.n);
        // Both sides must agree on having a value before either is read, since the block below
        // dereferences c.sum on the strength of got alone.
        ASSERT_EQ(got.has_value(), c.sum.has_value()) << Hex(c.a.bytes) << " + " << c.n;
        if (got) {
            EXPECT_EQ(*got, *c.sum) << Hex(c.a.bytes) << " + " << c.n << " = " << Hex(got->bytes);
            EXPECT_EQ(AddressDistance(c.a, *got), static_cast<std::int64_t>(c.n));
            // The distance is signed and runs from the first argument to the second, so swapping
            // them turns 129 into -129.
            EXPECT_EQ(AddressDistance(*got, c.a), -static_cast<std::int64_t>(c.n));
        }
    }
    EXPECT_LT((Address{{0x02, 0x00, 0x10, 0x7F}}), (Address{{0x02, 0x00, 0x11, 0x00}}));
}

TEST(Address, SizeFields)
{
    // The sizes sit on both sides of each carry: 127 fills one byte, 128 moves into the next, and
    // 16384 = 128 * 128 reaches the third from the right. The largest value fills all four bytes,
    // so one more cannot be encoded.
    const struct {
        std::uint32_t size;
        const char* bytes;
    } cases[] = {{72, "00 00 00 48"},  {127, "00 00 00 7F"},   {128, "00 00 01 00"},
                 {129, "00 00 01 01"}, {16384, "00 01 00 00"}, {kMaxAddressValue, "7F 7F 7F 7F"}};
    for (const auto& c : cases) {
        const auto got = EncodeSize(c.size);
        ASSERT_TRUE(got) << c.size;
        EXPECT_EQ(H(c.bytes), Bytes(got->begin(), got->end())) << c.size << ": " << Hex(*got);
    }
    EXPECT_FALSE(EncodeSize(kMaxAddressValue + 1));
}

TEST(Request, ParseRefusesWhatIsNoRequest)
{
    // The size 0 row has a matching checksum (02H + 10H = 12H, 80H - 12H = 6EH), so only the size
    // can reject it. Maker, model and command come before the summed bytes, so the rows that
    // change them keep 6CH and test those checks alone.
    const char* cases[] = {
        "F0 41 10 6A 11 02 00 10 00 00 00 01 01 6D F7",     // checksum off by one
        "F0 41 10 42 11 02 00 10 00 00 00 01 01 6C F7",     // another model
        "F0 41 10 6A 12 02 00 10 00 00 00 01 01 6C F7",     // a data set
        "F0 43 10 6A 11 02 00 10 00 00 00 01 01 6C F7",     // another maker
        "F0 41 10 6A 11 02 00 10 00 00 00 00 00 6E F7",     // size 0
        "F0 41 10 6A 11 02 00 10 00 00 00 01 01 00 6C F7",  // one byte too many
        "F0 41 10 6A 11 02 00 10 00 00 01 01 6D F7",        // one byte short
        "F0 41 10 6A 11 02 00 90 00 00 00 01 01 6C F7",     // status byte inside
        "F0 41 10 6A 11 02 00 10 00 00 00 01 01 6C F0",     // no end
    };
    for (const char* c : cases) EXPECT_FALSE(ParseRequest(H(c))) << c;
}

TEST(DataSet, BuildAndParse)
{
    const Bytes data{0x00, 0x7F, 0x01};
    const Message m = BuildDataSet(0x10, Address{{0x02, 0x03, 0x10, 0x7E}}, data);
    // 02+03+10+7E+00+7F+01 = 0x113: checksum 6DH
    EXPECT_EQ(m, H("F0 41 10 6A 12 02 03 10 7E 00 7F 01 6D F7")) << Hex(m);
    const auto r = ParseRolandMessage(m);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->checksumOk);
    EXPECT_EQ(r->command, kCommandDataSet);
    // The parsed body holds the data alone; the address and the checksum are not part of it.
    EXPECT_EQ(Bytes(r->body.begin(), r->body.end()), data);
    EXPECT_TRUE(IsWellFormedDataSet(m));  // the sender's own check agrees

    EXPECT_TRUE(BuildDataSet(0x10, Address{{0x02, 0x00, 0x10, 0x00}}, Bytes{}).empty());
    EXPECT_TRUE(BuildDataSet(0x10, Address{{0x02, 0x00, 0x10, 0x00}}, Bytes{0x80}).empty());
    EXPECT_TRUE(BuildDataSet(0x10, Address{{0x02, 0x00, 0x90, 0x00}}, Bytes{0x00}).empty());
}

}  // namespace
}  // namespace velko
