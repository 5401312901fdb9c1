/*
 * Checks the data set messages the sender puts out, the checksum they carry and the test for a
 * well-formed one. A test fills ParamAddr and ParamValue in the shared state, picks a part on the
 * recording target, calls one of the Send methods and reads the result from target.sent. A tone or
 * wave send gives two messages, block 10H before 12H, and a common send gives one. Input that does
 * not fit a 7-bit byte or names no part must leave target.sent as it was.
 */
#include <gtest/gtest.h>

#include "support/hexdump.h"
#include "support/recordingtarget.h"
#include "messages/sysex.h"

using namespace velko;
using velko::test::FromHex;
using velko::test::Hex;

namespace {

struct Fixture : test::SenderFixture {};

}  // namespace

TEST(Checksum, SumsToMultipleOf128)
{
    // The first row adds up to 80H exactly, and its checksum must be 0, since 80H itself would not
    // be a 7-bit byte. The last row adds up to 6 * 127 = 762, which leaves 122 after division by
    // 128, so 6 completes it.
    struct Case {
        std::vector<std::uint8_t> body;
        std::uint8_t expected;
    } cases[] = {
        {{0x02, 0x00, 0x10, 0x6E, 0x00}, 0x00},  // already a multiple of 128
        {{0x02, 0x00, 0x12, 0x6E, 0x00}, 0x7E},       {{0x7F}, 0x01}, {{}, 0x00},
        {{0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F}, 0x06},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Checksum(c.body), c.expected) << Hex(c.body);
        unsigned sum = c.expected;
        for (auto b : c.body) sum += b;
        EXPECT_EQ(sum % 128, 0u);
    }
}

// One send and the text of all it must put out. The kind picks the Send method; a Wave example
// ignores addr and value, because its bytes are fixed in the test body.
struct WorkedExample {
    const char* what;
    int part;
    enum { Tone, Common, Wave } kind;
    int addr;
    int value;
    const char* expected;  // every message, one per line
};

void PrintTo(const WorkedExample& c, std::ostream* os) { *os << c.what; }

// Gives the test its name suffix. Names within a suite must be unique, so a second example of the
// same kind would need more than the kind in its name.
std::string KindName(const WorkedExample& c)
{
    switch (c.kind) {
    case WorkedExample::Tone: return "Tone";
    case WorkedExample::Common: return "Common";
    case WorkedExample::Wave: return "Wave";
    }
    return "Unknown";
}

class WorkedExamples : public Fixture, public ::testing::WithParamInterface<WorkedExample> {};

TEST_P(WorkedExamples, ProduceExactBytes)
{
    const auto& c = GetParam();
    target.part = c.part;
    switch (c.kind) {
    case WorkedExample::Tone:
        state.ParamAddr = static_cast<std::int16_t>(c.addr);
        state.ParamValue = static_cast<std::int16_t>(c.value);
        sender.SendToneSysx();
        break;
    case WorkedExample::Common:
        state.ParamAddr = static_cast<std::int16_t>(c.addr);
        state.ParamValue = static_cast<std::int16_t>(c.value);
        sender.SendCommonSysx();
        break;
    // The first byte takes the place of the parameter address and the other four are data. For
    // block 10H the sum is 02 + 00 + 10 + 01 + 00 + 02 + 02 + 06 = 1DH, so the checksum is 63H.
    case WorkedExample::Wave: sender.SendWaveSysx({0x01, 0x00, 0x02, 0x02, 0x06}); break;
    }
    // The messages are compared as one text, so their order and number count as well as their
    // bytes.
    EXPECT_EQ(Hex(target.sent), std::string(c.expected)) << c.what;
    EXPECT_EQ(state.PartNumber, c.part);
    EXPECT_EQ(state.AddrHigh, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, WorkedExamples,
    ::testing::Values(WorkedExample{"attack lowest, blocks 10H then 12H", 0, WorkedExample::Tone, 0x6E, 0x00,
                                    "F0 41 10 6A 12 02 00 10 6E 00 00 F7\n"
                                    "F0 41 10 6A 12 02 00 12 6E 00 7E F7\n"},
                      WorkedExample{"portamento time 20 on part index 2", 2, WorkedExample::Common, 0x39, 20,
                                    "F0 41 10 6A 12 02 02 00 39 14 2F F7\n"},
                      WorkedExample{"Square Wave, blocks 10H then 12H", 0, WorkedExample::Wave, 0, 0,
                                    "F0 41 10 6A 12 02 00 10 01 00 02 02 06 63 F7\n"
                                    "F0 41 10 6A 12 02 00 12 01 00 02 02 06 61 F7\n"}),
    [](const auto& info) { return KindName(info.param); });

TEST_F(Fixture, HeaderIsBuiltOnce)
{
    EXPECT_EQ(Hex(state.SysxHeader), "F0 41 10 6A 12");
    EXPECT_EQ(Hex(TheSendState().SysxHeader), "");  // empty until the editor is made
}

TEST_F(Fixture, PartIsReadAfreshOnEverySend)
{
    state.ParamAddr = 0x51;
    state.ParamValue = 99;
    target.part = 1;
    sender.SendToneSysx();
    target.part = 8;
    sender.SendToneSysx();
    ASSERT_EQ(target.sent.size(), 4u) << Hex(target.sent);
    // Index 6 is the part byte, the second byte of the address.
    EXPECT_EQ(target.sent[0][6], 1);
    EXPECT_EQ(target.sent[1][6], 1);
    EXPECT_EQ(target.sent[2][6], 8);
    EXPECT_EQ(target.sent[3][6], 8);
    for (const auto& m : target.sent) EXPECT_TRUE(IsWellFormedDataSet(m)) << Hex(m);
}

// A part box with no selection cannot address any part: nothing leaves
// and the state keeps the last part it held.
TEST_F(Fixture, NoPartSelectedSendsNothingAndKeepsState)
{
    // A valid send first leaves part 4 in the state, so the loop can tell a kept part from one
    // overwritten or reset.
    target.part = 4;
    state.ParamAddr = 0x39;
    state.ParamValue = 1;
    sender.SendCommonSysx();
    ASSERT_EQ(target.sent.size(), 1u);

    // -1 is no selection and 9 is the first index past the last part, which is 8.
    for (int badPart : {-1, 9, 1000}) {
        target.part = badPart;
        sender.SendToneSysx();
        sender.SendCommonSysx();
        sender.SendWaveSysx({0x01, 0x00, 0x02, 0x02, 0x0D});
        EXPECT_EQ(target.sent.size(), 1u) << "part " << badPart << "\n" << Hex(target.sent);
        EXPECT_EQ(state.PartNumber, 4);
    }
}

TEST_F(Fixture, ValueOutside7BitsSendsNothing)
{
    for (int v : {-1, 128, 32767}) {
        state.ParamAddr = 0x51;
        state.ParamValue = static_cast<std::int16_t>(v);
        sender.SendToneSysx();
        sender.SendCommonSysx();
    }
    state.ParamAddr = -1;
    // The value is valid here, so the negative address alone must stop the send. The wave send
    // after it has one byte of 80H among good ones.
    state.ParamValue = 0;
    sender.SendToneSysx();
    sender.SendWaveSysx({0x01, 0x00, 0x80, 0x02, 0x0D});
    EXPECT_TRUE(target.sent.empty()) << Hex(target.sent);
}

TEST(WellFormed, RejectsBrokenMessages)
{
    // The broken messages are this one with a change. In the 8-bit row 80H replaces 00H, which
    // adds 128 and leaves the checksum correct, so only the 7-bit check can refuse it. The model
    // byte is outside the sum too.
    const auto good = FromHex("F0 41 10 6A 12 02 00 12 6E 00 7E F7");
    EXPECT_TRUE(IsWellFormedDataSet(good));
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"bad checksum", FromHex("F0 41 10 6A 12 02 00 12 6E 00 7D F7")},
        {"no F7", FromHex("F0 41 10 6A 12 02 00 12 6E 00 7E 00")},
        {"8-bit data", FromHex("F0 41 10 6A 12 02 00 12 6E 80 7E F7")},
        {"too short", FromHex("F0 41 10 6A 12 02 F7")},
        {"other model", FromHex("F0 41 10 6B 12 02 00 12 6E 00 7E F7")},
    };
    for (const auto& c : cases) EXPECT_FALSE(IsWellFormedDataSet(c.bytes)) << c.what;
}
