/*
 * Checks how a SysEx file of up to nine parts is written, listed, decoded one part at a time and
 * turned into messages to send. Helpers build the input from panels, then reorder it, damage it or
 * mix other MIDI data into it, and the expected messages come from the single-part functions.
 * Parts are indexes from 0 in the code but numbers from 1 in text for the user. In each data set
 * the part is byte 6 and the checksum is the last byte but one.
 */
#include "messages/allparts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hexdump.h"
#include "support/panelfixtures.h"
#include "messages/parammap.h"

namespace velko {
namespace {

using test::Bytes;
using test::Hex;
using test::SamePanel;

// The device ID is the only thing a caller can vary; the rest of the header is what
// BuildSysxHeader makes from a fresh SendState.
Bytes Header(std::uint8_t device = kDefaultDeviceId)
{
    SendState s;
    BuildSysxHeader(s, device);
    return s.SysxHeader;
}

Panel PanelFor(int part) { return test::PanelForPart(part); }

// The panels must differ pairwise, or a test could not notice one part's sound turning up in
// another. The check runs each time the set is built.
AllPanels NinePanels()
{
    AllPanels panels;
    for (int p = 0; p < kPartCount; ++p) panels[static_cast<std::size_t>(p)] = PanelFor(p);
    for (std::size_t a = 0; a < panels.size(); ++a)
        for (std::size_t b = a + 1; b < panels.size(); ++b) EXPECT_NE(panels[a], panels[b]) << a << " " << b;
    return panels;
}

Bytes Concat(const std::vector<Bytes>& parts)
{
    Bytes out;
    for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Without a panel each part carries the same starting sound, so two parts then differ only in the
// part byte and the checksum that covers it.
Bytes PartBytes(int part, const Panel& panel = Panel::Start(), std::uint8_t device = kDefaultDeviceId)
{
    return PanelBytes(Header(device), part, panel);
}

// Another maker's message: skipped by the decoder, and part of no part.
const Bytes kForeign = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};

// The last byte is the end byte, so this hits the checksum of the last message only. Flipping the
// lowest bit always changes the value and keeps it a valid 7-bit data byte.
Bytes WithBadChecksum(Bytes bytes)
{
    bytes[bytes.size() - 2] ^= 0x01;
    return bytes;
}

// The data sets of part 2 with their part byte set to `byte`.
Bytes PartByte(std::uint8_t byte)
{
    Bytes b = PartBytes(2);
    for (std::size_t i = 0; i + 6 < b.size(); ++i)
        if (b[i] == kSysexStart) b[i + 6] = byte;
    // The checksum covers the part byte: make it right again.
    std::size_t start = 0;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (b[i] == kSysexEnd) {
            // The sum runs from offset 5 up to the byte before the checksum. With a start at 0 and
            // the end byte at 10, it takes four bytes, 5 to 8, and the result goes into byte 9.
            b[i - 1] = Checksum(std::span(b).subspan(start + 5, i - 1 - start - 5));
            start = i + 1;
        }
    return b;
}

// As a MIDI monitor captures it: a clock byte inside every message and a
// note between them, which the decoder skips.
Bytes Captured(const Bytes& bytes)
{
    Bytes out;
    for (const std::uint8_t b : bytes) {
        // The clock byte goes in before the end byte, so it lies inside the message, between
        // checksum and F7. The note follows the end byte and so lies outside.
        if (b == kSysexEnd) out.push_back(0xF8);
        out.push_back(b);
        if (b == kSysexEnd) out.insert(out.end(), {0x90, 0x40, 0x7F});
    }
    return out;
}

// The same bytes as hex text, a message a line.
Bytes AsHexText(const Bytes& bytes)
{
    const std::string text = Hex(bytes);
    Bytes out(text.begin(), text.end());
    // F7 occurs only as an end byte, because data bytes stay below 80H. Replacing the space after
    // it keeps the length, and the last F7 has no space to replace.
    for (std::size_t i = 0; i + 3 < out.size(); ++i)
        if (out[i] == 'F' && out[i + 1] == '7' && out[i + 2] == ' ') out[i + 2] = '\n';
    return out;
}

// A run becomes a range only from three parts on: 0 and 1 give "1, 2", while 0, 1, 2 give 1 to 3
// with an en dash. Input order and repeats do not matter.
TEST(PartsText, Table)
{
    const struct {
        std::vector<int> parts;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{0}, "1"},
        {{8}, "9"},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8}, "1\u20139"},
        {{0, 2, 4}, "1, 3, 5"},
        {{0, 1}, "1, 2"},
        {{0, 1, 2, 4, 6, 7, 8}, "1\u20133, 5, 7\u20139"},
        {{4, 0, 2, 0}, "1, 3, 5"},  // any order, repeats once
    };
    for (const auto& c : cases) EXPECT_EQ(PartsText(c.parts), c.text) << ::testing::PrintToString(c.parts);
}

// -1 stands for no part, both as the selection and as the answer for an empty list. The fallback
// is the lowest part, not the first listed: 7, 5, 2 with 8 selected gives 2.
TEST(ChoosePart, Table)
{
    const struct {
        std::vector<int> parts;
        int selected;
        int chosen;
    } cases[] = {
        {{}, 0, -1},        {{}, -1, -1},      {{3}, 0, 3},  // one part: whatever its byte
        {{3}, 3, 3},        {{3}, -1, 3},      {{0, 1, 2, 3, 4, 5, 6, 7, 8}, 4, 4},
        {{2, 5, 7}, 5, 5},  {{2, 5, 7}, 0, 2},  // not held: the lowest
        {{2, 5, 7}, -1, 2},                     // no part selected
        {{7, 5, 2}, 8, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChoosePart(c.parts, c.selected), c.chosen)
            << ::testing::PrintToString(c.parts) << " selected " << c.selected;
}

// The answer is sorted and free of repeats, so parts 6, 1, 6 give 1, 6. One bad checksum anywhere
// empties the whole list, even when an earlier part is intact, while foreign messages and unknown
// part bytes are passed over.
TEST(SyxParts, Table)
{
    const AllPanels nine = NinePanels();
    const struct {
        const char* name;
        Bytes bytes;
        std::vector<int> parts;
    } cases[] = {
        {"one patch", PartBytes(3), {3}},
        {"nine parts", AllPartsBytes(Header(), nine), {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"out of order", Concat({PartBytes(6), kForeign, PartBytes(1), PartBytes(6)}), {1, 6}},
        {"another device ID", PartBytes(4, Panel::Start(), 0x11), {4}},
        {"a part byte no part has", Concat({PartByte(0x10), PartBytes(5)}), {5}},
        {"captured with clock and notes", Captured(Concat({PartBytes(2), PartBytes(7)})), {2, 7}},
        {"hex text", AsHexText(Concat({PartBytes(0), PartBytes(8)})), {0, 8}},
        {"bad checksum in the last part", Concat({PartBytes(0), WithBadChecksum(PartBytes(1))}), {}},
        {"only another maker's", kForeign, {}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SyxParts(c.bytes), c.parts) << c.name;
}

TEST(DecodeSyxPart, EachPartOfANinePartFileGivesItsOwnPanel)
{
    const AllPanels nine = NinePanels();
    const Bytes file = AllPartsBytes(Header(), nine);
    // Data sets of the other eight parts count as skipped. If each part had 51 messages, as a
    // starting panel does, that would be 459 - 51 = 408.
    const auto total = static_cast<int>(AllPartsMessages(Header(), nine).size());
    for (int p = 0; p < kPartCount; ++p) {
        const SyxDecode d = DecodeSyxPart(file, p);
        ASSERT_EQ(d.error, SyxError::None) << d.detail;
        Panel panel;
        ApplySyx(d, panel);
        EXPECT_TRUE(SamePanel(panel, nine[static_cast<std::size_t>(p)])) << "part " << p + 1;
        const auto own = static_cast<int>(PanelMessages(Header(), p, nine[static_cast<std::size_t>(p)]).size());
        EXPECT_EQ(d.messagesSkipped, total - own) << "part " << p + 1;
    }
    // The whole file read as one patch mixes them: the last part wins.
    Panel mixed;
    ApplySyx(DecodeSyx(file), mixed);
    EXPECT_TRUE(SamePanel(mixed, nine[8]));
}

// A capture and hex text give each part as the plain bytes do; what the
// decoder skips in them counts as skipped.
TEST(DecodeSyxPart, CapturesAndHexTextGiveTheSameParts)
{
    const AllPanels nine = NinePanels();
    const Bytes plain = Concat({PartBytes(3, nine[3]), PartBytes(6, nine[6])});
    // The two counts are kept apart because the skipped total for part 4 includes all of part 7's
    // messages. The captured form adds two skipped items for every message of both parts: with 51
    // each, 51 + 2 * 102 = 255.
    const auto own = static_cast<int>(PanelMessages(Header(), 3, nine[3]).size());
    const auto other = static_cast<int>(PanelMessages(Header(), 6, nine[6]).size());
    const struct {
        const char* name;
        Bytes bytes;
        int skipped;  // for part 4
    } cases[] = {
        {"plain", plain, other},
        {"captured", Captured(plain), other + 2 * (own + other)},  // a clock byte and a note a message
        {"hex text", AsHexText(plain), other},
    };
    for (const auto& c : cases) {
        const SyxDecode d = DecodeSyxPart(c.bytes, 3);
        ASSERT_EQ(d.error, SyxError::None) << c.name << ": " << d.detail;
        Panel panel;
        ApplySyx(d, panel);
        EXPECT_TRUE(SamePanel(panel, nine[3])) << c.name;
        EXPECT_EQ(d.messagesSkipped, c.skipped) << c.name;
        // The same input also goes through the sending path. Clock bytes, notes and text layout
        // must leave no trace there, so the plan equals the messages of both panels in file order.
        const AllPartsSend plan = PlanSendAllParts(c.bytes, kDefaultDeviceId);
        std::vector<Message> want = PanelMessages(Header(), 3, nine[3]);
        const std::vector<Message> six = PanelMessages(Header(), 6, nine[6]);
        want.insert(want.end(), six.begin(), six.end());
        EXPECT_EQ(plan.messages, want) << c.name << "\n" << Hex(plan.messages);
    }
}

// Damage in one part fails the decoding of another, since the file is judged as a whole. The
// detail text adds one to the index asked for, so 4 reads "part 5" and -1 reads "part 0".
TEST(DecodeSyxPart, Errors)
{
    const struct {
        const char* name;
        Bytes bytes;
        int part;
        SyxError error;
        std::string detailHas;
    } cases[] = {
        {"another part broken", Concat({PartBytes(0), WithBadChecksum(PartBytes(1))}), 0, SyxError::BadChecksum,
         "checksum"},
        {"part not in the file", Concat({PartBytes(0), PartBytes(1)}), 4, SyxError::NothingKnown, "part 5"},
        {"no part asked", PartBytes(0), -1, SyxError::NothingKnown, "part 0"},
        {"empty", {}, 0, SyxError::Empty, "empty"},
    };
    for (const auto& c : cases) {
        const SyxDecode d = DecodeSyxPart(c.bytes, c.part);
        EXPECT_EQ(d.error, c.error) << c.name << ": " << d.detail;
        EXPECT_NE(d.detail.find(c.detailHas), std::string::npos) << c.name << ": " << d.detail;
    }
}

TEST(AllPartsFile, NineStartingPanelsGive459MessagesPartByPart)
{
    const AllPanels start{};
    const std::vector<Message> all = AllPartsMessages(Header(), start);
    ASSERT_EQ(all.size(), 459u);
    std::vector<Message> expected;
    for (int p = 0; p < kPartCount; ++p) {
        const std::vector<Message> part = PanelMessages(Header(), p, Panel::Start());
        ASSERT_EQ(part.size(), 51u);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(all, expected) << "actual:\n" << Hex(all) << "expected:\n" << Hex(expected);
    // With 51 messages a part, the message index divided by 51 is the part: messages 0 to 50 carry
    // 0, and message 51 is the first to carry 1.
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i][6], i / 51) << i << ": " << Hex(all[i]);
}

// A device ID other than the default shows that the caller's header reaches every message. The
// file must be the nine single-part files joined, with nothing between them.
TEST(AllPartsFile, EachPartExactlyAsSavePatchWritesIt)
{
    const AllPanels nine = NinePanels();
    const Bytes header = Header(0x13);
    std::vector<Bytes> saved;
    for (int p = 0; p < kPartCount; ++p) saved.push_back(PanelBytes(header, p, nine[static_cast<std::size_t>(p)]));
    const Bytes expected = Concat(saved);
    const Bytes actual = AllPartsBytes(header, nine);
    EXPECT_EQ(actual, expected) << "actual:\n" << Hex(actual) << "\nexpected:\n" << Hex(expected);
}

TEST(PlanSendAllParts, TheFilesDataSetsInOrderOnTheDeviceIdOfNow)
{
    // Written under device ID 11H and planned for 10H, so both the device byte of each message and
    // the order of the parts are put to the test.
    const Bytes file = Concat({PartBytes(6, PanelFor(6), 0x11), kForeign, PartBytes(1, PanelFor(1), 0x11)});
    const AllPartsSend plan = PlanSendAllParts(file, 0x10);
    ASSERT_EQ(plan.check.error, SyxError::None) << plan.check.detail;
    // The plan keeps the order of the file, 6 before 1, where SyxParts would sort them.
    EXPECT_EQ(plan.parts, (std::vector<int>{6, 1}));
    std::vector<Message> expected = PanelMessages(Header(), 6, PanelFor(6));
    const std::vector<Message> second = PanelMessages(Header(), 1, PanelFor(1));
    // The counts line up with the list of parts and split the flat message list: the first count
    // belongs to part 6, the second to part 1.
    EXPECT_EQ(plan.perPart, (std::vector<std::size_t>{expected.size(), second.size()}));
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(plan.messages, expected) << "actual:\n" << Hex(plan.messages) << "expected:\n" << Hex(expected);
    for (const Message& m : plan.messages) EXPECT_TRUE(IsWellFormedDataSet(m, 0x10)) << Hex(m);
}

// Sending is all or nothing. Two good parts before a bad checksum are held back too, and so is a
// good part followed by a message that is cut off. Input without any known data set is also an
// error, not an empty success.
TEST(PlanSendAllParts, ABrokenFileSendsNothing)
{
    const Bytes broken[] = {
        Concat({PartBytes(0), PartBytes(1), WithBadChecksum(PartBytes(2))}),
        Concat({PartBytes(0), Bytes{0xF0, 0x41, 0x10}}),
        kForeign,
        {},
    };
    for (const Bytes& b : broken) {
        const AllPartsSend plan = PlanSendAllParts(b, kDefaultDeviceId);
        EXPECT_NE(plan.check.error, SyxError::None) << Hex(b);
        EXPECT_TRUE(plan.messages.empty()) << Hex(plan.messages);
        EXPECT_TRUE(plan.parts.empty());
    }
}

// The argument is a count of parts, not an index, and only the singular drops the "s".
TEST(DescribeSentParts, Counts)
{
    EXPECT_EQ(DescribeSentParts(9), "Sent 9 parts");
    EXPECT_EQ(DescribeSentParts(1), "Sent 1 part");
}

}  // namespace
}  // namespace velko
