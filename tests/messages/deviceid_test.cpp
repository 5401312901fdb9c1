// The device ID reaches byte 3 of every message built, and nothing else.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <vector>

#include "support/hexdump.h"
#include "support/panelfixtures.h"
#include "messages/panel.h"
#include "messages/parammap.h"
#include "messages/patchfile.h"
#include "support/recordingtarget.h"
#include "messages/request.h"
#include "messages/sysex.h"

namespace velko {
namespace {

using Bytes = std::vector<std::uint8_t>;
const auto H = test::FromHex;
using test::Hex;
using test::ShippedPatch;
using test::AwayFromStart;

// The lowest ID, the default, its neighbour and the highest; 20H is already refused.
constexpr std::array<std::uint8_t, 4> kIds{0x00, 0x10, 0x11, 0x1F};

const std::filesystem::path kShippedFile = std::filesystem::path(VELKO_SOURCE_DIR) / "data" / "patchinit.txt";

// The messages with byte 3 set to id: what every builder must give at that ID.
std::vector<Message> WithDevice(std::vector<Message> ms, std::uint8_t id)
{
    // The index counts from 0, so byte 3 is index 2. The checksum is left alone because it does
    // not cover this byte, and ms is a copy, so the caller's baseline stays unchanged.
    for (auto& m : ms) m[kDeviceIdIndex] = id;
    return ms;
}

::testing::AssertionResult SameMessages(const std::vector<Message>& actual, const std::vector<Message>& expected)
{
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\nactual (" << actual.size() << "):\n"
                                         << Hex(actual) << "expected (" << expected.size() << "):\n"
                                         << Hex(expected);
}

Message Header(std::uint8_t id)
{
    SendState s;
    // EXPECT, because ASSERT returns without a value and would not compile in a function that
    // returns a Message.
    EXPECT_TRUE(BuildSysxHeader(s, id));
    return s.SysxHeader;
}

TEST(DeviceId, HeaderCarriesTheIdAndDefaultsTo10H)
{
    SendState byDefault;
    ASSERT_TRUE(BuildSysxHeader(byDefault));
    EXPECT_EQ(byDefault.SysxHeader, H("F0 41 10 6A 12")) << Hex(byDefault.SysxHeader);
    for (const std::uint8_t id : kIds) {
        Bytes want = H("F0 41 10 6A 12");
        want[2] = id;
        EXPECT_EQ(Header(id), want) << Hex(Header(id));
    }
}

TEST(DeviceId, AboveMaxIsRefusedAndTheHeaderKept)
{
    // 20H is the first value past the highest ID; 80H and FFH also have the high bit set, which a
    // sysex data byte may not have.
    for (const int id : {0x20, 0x7F, 0x80, 0xFF}) {
        const auto b = static_cast<std::uint8_t>(id);
        SendState s;
        // A good header at 11H comes first, so that the refused call can be seen to keep it,
        // neither clearing it nor going back to 10H.
        ASSERT_TRUE(BuildSysxHeader(s, 0x11));
        EXPECT_FALSE(BuildSysxHeader(s, b)) << id;
        EXPECT_EQ(s.SysxHeader, H("F0 41 11 6A 12")) << id << ": " << Hex(s.SysxHeader);
        EXPECT_FALSE(IsValidDeviceId(id));
        EXPECT_TRUE(BuildInitMessages(ShippedPatch(), 0, b).empty()) << id;
        EXPECT_TRUE(BuildPatchRequests(b, 0).empty()) << id;
    }
    EXPECT_FALSE(IsValidDeviceId(-1));
}

// Fcutoff at 100 sends offset 51H, value 99 (63H) to both tone blocks.
TEST(DeviceId, BarCommitSendsToTheId)
{
    // Checksum of the first message: 02 + 03 + 10 + 51 + 63 = C9H in hex, its low seven bits are
    // 49H, and 80H - 49H = 37H. The device byte is not in the sum, so 37 and 35 hold at every ID.
    // The 03 is the target's part.
    const std::vector<Message> at10{H("F0 41 10 6A 12 02 03 10 51 63 37 F7"), H("F0 41 10 6A 12 02 03 12 51 63 35 F7")};
    for (const std::uint8_t id : kIds) {
        test::RecordingTarget target;
        target.part = 3;
        SendState s;
        ASSERT_TRUE(BuildSysxHeader(s, id));
        SysexSender sender(s, target);
        ASSERT_TRUE(SendScrollBar(sender, *FindScrollBar("Fcutoff"), 100));
        EXPECT_TRUE(SameMessages(target.sent, WithDevice(at10, id))) << "ID " << int{id};
        for (const auto& m : target.sent) EXPECT_TRUE(IsWellFormedDataSet(m, id)) << Hex(m);
    }
}

TEST(DeviceId, SendPanelSendsEveryMessageToTheId)
{
    const Panel panel = AwayFromStart();
    const std::vector<Message> at10 = PanelMessages(H("F0 41 10 6A 12"), 5, panel);
    // A box with no item selected sends nothing, so a count equal to the starting panel's shows
    // that the baseline leaves no control out.
    ASSERT_EQ(at10.size(), PanelMessages(H("F0 41 10 6A 12"), 5, Panel::Start()).size());
    for (const std::uint8_t id : kIds) {
        const std::vector<Message> got = PanelMessages(Header(id), 5, panel);
        EXPECT_TRUE(SameMessages(got, WithDevice(at10, id))) << "ID " << int{id};
        for (const auto& m : got) EXPECT_TRUE(IsWellFormedDataSet(m, id)) << Hex(m);
    }
}

// Open Patch reads a .syx whatever its device byte.
TEST(DeviceId, SyxOfAnyDeviceDecodesAlike)
{
    const Panel panel = AwayFromStart();
    for (const std::uint8_t id : kIds) {
        const SyxDecode d = DecodeSyx(PanelBytes(Header(id), 2, panel));
        ASSERT_EQ(d.error, SyxError::None) << "ID " << int{id} << ": " << d.detail;
        // A fresh panel stands at the start positions, so it can match the sent panel only through
        // what ApplySyx sets.
        Panel got;
        ApplySyx(d, got);
        EXPECT_EQ(got, panel) << "ID " << int{id};
    }
}

TEST(DeviceId, InitMessagesKeepTheStoredByteAtTheDefaultOnly)
{
    for (const std::uint8_t part : {0, 4, 8}) {
        // The call without an ID builds for 10H and gives the baseline for the other IDs.
        const std::vector<Message> today = BuildInitMessages(ShippedPatch(), part);
        ASSERT_EQ(today.size(), kInitMessageCount);
        for (const std::uint8_t id : kIds) {
            const std::vector<Message> got = BuildInitMessages(ShippedPatch(), part, id);
            EXPECT_TRUE(SameMessages(got, WithDevice(today, id))) << "part " << int{part} << " ID " << int{id};
            // The checksum leaves byte 3 out, so it holds at every ID.
            for (const auto& m : got) EXPECT_TRUE(IsWellFormedDataSet(m, id)) << Hex(m);
        }
    }
}

// A file that stores device 17H: sent as stored at 10H, replaced at others.
TEST(DeviceId, StoredDeviceByteGoesOutAsStoredAtTheDefault)
{
    Bytes file = ShippedPatch();
    // The common segment and the two tone segments each start with their own message header, so
    // the stored device byte is changed in three places. The checksums stay valid without being
    // recomputed.
    for (const std::size_t segmentStart :
         {std::size_t{0}, kCommonSegmentBytes, kCommonSegmentBytes + kToneSegmentBytes})
        file[segmentStart + kDeviceIdIndex] = 0x17;
    ASSERT_EQ(BuildInitMessages(file, 0).size(), kInitMessageCount);
    for (const std::uint8_t id : kIds) {
        // 10H is the default and leaves the stored 17H in place; another ID, such as 11H,
        // overwrites it.
        const std::uint8_t want = id == kDefaultDeviceId ? 0x17 : id;
        const std::vector<Message> got = BuildInitMessages(file, 2, id);
        ASSERT_EQ(got.size(), kInitMessageCount);
        EXPECT_TRUE(SameMessages(got, WithDevice(BuildInitMessages(ShippedPatch(), 2), want))) << "ID " << int{id};
    }
}

TEST(DeviceId, RequestsGoToTheId)
{
    for (const std::uint8_t id : kIds) {
        const std::vector<Message> got = BuildPatchRequests(id, 6);
        EXPECT_TRUE(SameMessages(got, WithDevice(BuildPatchRequests(kDefaultDeviceId, 6), id))) << "ID " << int{id};
        for (const auto& m : got) {
            // Parsing reads the ID back from the finished bytes, a second check that does not rest
            // on WithDevice.
            const auto parsed = ParseRequest(m);
            ASSERT_TRUE(parsed) << Hex(m);
            EXPECT_EQ(parsed->device, id);
        }
    }
}

}  // namespace
}  // namespace velko
