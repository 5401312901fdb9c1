/*
 * Drives PatchReceive through whole receives on an invented clock: Start hands out the requests,
 * Feed takes answers one at a time, and Check, Refuse or Cancel ends a receive that did not
 * complete by itself. Answers are cut from the memory of a simulated synthesizer in pieces of a
 * chosen size, so a test can reorder, repeat, damage or readdress them. The deadline lies two
 * seconds after the newest data or the time the requests left, whichever is later. Complete data
 * give a panel; the other endings must leave the start panel and an exact message.
 */
#include "messages/patchreceive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/hexdump.h"
#include "support/panelfixtures.h"
#include "messages/parammap.h"
#include "messages/patchfile.h"
#include "messages/request.h"
#include "simsynth/simsynthcore.h"

namespace velko {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using TimePoint = PatchReceive::TimePoint;
using test::Hex;
using test::ShippedPatch;
using test::SamePanel;
using test::AwayFromStart;

// All times are computed from this fixed point and passed in, so no test waits for real time to go
// by.
const TimePoint t0 = TimePoint{} + 1000h;

// The number of controls a complete receive must set: all scroll bars, but of the combo boxes just
// those that IsPatchBox accepts.
int PanelControls()
{
    const auto boxes =
        std::count_if(Combos().begin(), Combos().end(), [](const ComboSpec& b) { return IsPatchBox(b); });
    return static_cast<int>(ScrollBars().size() + static_cast<std::size_t>(boxes));
}

// A synthesizer holding the shipped patch, with `panel` sent to `part`.
sim::SimSynthCore SynthWith(std::uint8_t part, const Panel& panel)
{
    sim::SimSynthCore synth(ShippedPatch());
    SendState s;
    // Fills in the header that PanelMessages is given below, so it has to run first.
    BuildSysxHeader(s);
    long long t = 0;
    // A message that sets data must draw no answer, which is why the returned list has to be
    // empty.
    for (const Message& m : PanelMessages(s.SysxHeader, part, panel)) EXPECT_TRUE(synth.Take(m, t += 20000).empty());
    // Confirms that all the messages were applied. Otherwise a later mismatch between panels could
    // come from the setup instead of the receive.
    EXPECT_EQ(synth.Count().applied, PanelMessages(s.SysxHeader, part, panel).size());
    return synth;
}

// The answer to every patch range from the synth's memory of `memoryPart`,
// addressed to `part`, in pieces of at most `piece` data bytes.
std::vector<Message> Answers(const sim::SimSynthCore& synth, std::uint8_t memoryPart, std::uint8_t part,
                             std::size_t piece, std::uint8_t device = kDefaultDeviceId)
{
    std::vector<Message> out;
    // Contents come from memoryPart but the address carries part. Giving two different numbers
    // yields a well-formed answer addressed to another part.
    const auto memory = synth.Part(memoryPart);
    for (const RequestRange& r : kPatchRanges) {
        const Address start = RangeAddress(part, r);
        // The memory is laid out with 128 bytes per block, so block 12H at offset 0 begins at 18 *
        // 128 = 2304.
        const std::size_t at0 = std::size_t{r.block} * 128 + r.offset;
        for (std::size_t at = 0; at < r.size; at += piece) {
            // The last piece of a range takes what is left: 129 bytes in pieces of 128 give one of
            // 128 and one of 1. Pieces do not run over from one range into the next.
            const std::size_t n = std::min(piece, r.size - at);
            out.push_back(
                BuildDataSet(device, *AddressPlus(start, static_cast<std::uint32_t>(at)), memory.subspan(at0 + at, n)));
        }
    }
    return out;
}

Message WithChecksumOff(Message m)
{
    // The second to last byte is the checksum. The mask keeps it below 80H, so 7FH becomes 00H and
    // the message is wrong in its sum alone.
    m[m.size() - 2] = static_cast<std::uint8_t>((m[m.size() - 2] + 1) & 0x7F);
    return m;
}

// A receive that fails must hand back the start panel, not one filled with the part that did
// arrive.
void ExpectNothingChanged(const ReceiveResult& r, const std::string& label)
{
    EXPECT_EQ(r.panel, Panel::Start()) << label;
    EXPECT_EQ(r.decode.controlsSet, 0) << label;
    EXPECT_TRUE(std::none_of(r.decode.bars.begin(), r.decode.bars.end(), [](auto& v) { return v.has_value(); }))
        << label;
}

TEST(PatchReceive, StartReturnsThePatchRequests)
{
    for (const std::uint8_t id : {0x00, 0x10, 0x11, 0x1F}) {
        for (const int part : {0, 3, 8}) {
            PatchReceive rx;
            const auto got = rx.Start(id, part, t0);
            EXPECT_EQ(got, BuildPatchRequests(id, static_cast<std::uint8_t>(part))) << Hex(got);
            EXPECT_TRUE(rx.Active());
            EXPECT_FALSE(rx.Result());
            EXPECT_EQ(rx.Received(), 0u);
            // The sizes of the common block and the two tones, 330 bytes in all.
            EXPECT_EQ(rx.Total(), 72u + 129u + 129u);
            EXPECT_EQ(rx.Deadline(), t0 + 2s);
        }
    }
}

TEST(PatchReceive, StartRefusesWhatNoRequestCarries)
{
    const struct {
        int device;
        int part;
    } cases[] = {{0x20, 0}, {0x7F, 0}, {0x10, -1}, {0x10, 9}, {0x10, 255}};
    // Device IDs above 1FH and parts outside 0 to 8 give no requests, and the object must stay
    // idle: no result appears however late Check is called, and data fed to it are ignored.
    for (const auto& c : cases) {
        PatchReceive rx;
        EXPECT_TRUE(rx.Start(static_cast<std::uint8_t>(c.device), c.part, t0).empty()) << c.device << "/" << c.part;
        EXPECT_FALSE(rx.Active());
        EXPECT_FALSE(rx.Check(t0 + 1h));
        EXPECT_FALSE(rx.Result());
        EXPECT_EQ(rx.Feed(BuildPatchRequests(0x10, 0)[0], t0), PieceResult::Ignored);
    }
}

// Ways to deliver the same set of pieces. The last adds a second copy of every third piece and
// then mixes them all.
enum class Order { InOrder, Reversed, ShuffledWithRepeats };

// Every split, order and repetition gives the panel that was sent to the
// synth, and the receive ends on the piece that completes it.
TEST(PatchReceive, CompleteAnswerInAnySplitGivesThePanel)
{
    const std::uint8_t part = 3;
    const Panel sent = AwayFromStart();
    const sim::SimSynthCore synth = SynthWith(part, sent);
    // The fixed seed makes the shuffles come out alike on each run, so a failure can be repeated.
    std::mt19937 rng(15);
    for (const std::size_t piece : {1, 2, 3, 128}) {
        for (const Order order : {Order::InOrder, Order::Reversed, Order::ShuffledWithRepeats}) {
            const auto label = "pieces of " + std::to_string(piece) + ", order " + std::to_string(int(order));
            std::vector<Message> all = Answers(synth, part, part, piece);
            if (order == Order::Reversed) std::reverse(all.begin(), all.end());
            if (order == Order::ShuffledWithRepeats) {
                // The count is taken before the loop because push_back makes the list longer;
                // testing against all.size() would also repeat the repeats and not end.
                const std::size_t n = all.size();
                for (std::size_t i = 0; i < n; i += 3) all.push_back(all[i]);
                std::shuffle(all.begin(), all.end(), rng);
            }
            PatchReceive rx;
            ASSERT_FALSE(rx.Start(kDefaultDeviceId, part, t0).empty());
            TimePoint t = t0;
            std::size_t fed = 0;
            for (const Message& m : all) {
                // Checked before each piece, so a receive that ends with needed data still to come
                // is caught at that piece.
                ASSERT_TRUE(rx.Active()) << label << ": ended early after " << fed << " pieces, " << rx.Received()
                                         << " bytes";
                rx.Feed(m, t += 1ms);
                ++fed;
                // Once complete, the remaining shuffled messages are repeats. Going on would trip
                // the check at the top of the loop.
                if (!rx.Active()) break;
            }
            ASSERT_TRUE(rx.Result()) << label;
            EXPECT_EQ(rx.Received(), rx.Total()) << label;
            // The last piece that brought something new ended it.
            if (order != Order::ShuffledWithRepeats) {
                // Without repeats each piece brings bytes no other piece has, so the receive
                // cannot end before the last one.
                EXPECT_EQ(fed, all.size()) << label;
            }
            const ReceiveResult& r = *rx.Result();
            ASSERT_EQ(r.outcome, ReceiveOutcome::Received) << label << ": " << r.message;
            EXPECT_TRUE(SamePanel(r.panel, sent)) << label;
            EXPECT_EQ(r.decode.controlsSet, PanelControls()) << label;
            EXPECT_EQ(r.message,
                      "Received part 4 from the synthesizer: " + std::to_string(PanelControls()) + " controls set.");
            // Once there is a result, Check keeps returning true, in contrast to an object that
            // was never started.
            EXPECT_TRUE(rx.Check(t + 1h));
        }
    }
}

// The synth's own answers to the requests, from the shipped memory, give
// the panel the patch file itself decodes to.
TEST(PatchReceive, SimSynthAnswerEqualsThePatchFile)
{
    for (const std::uint8_t part : {0, 8}) {
        sim::SimSynthCore synth(ShippedPatch());
        PatchReceive rx;
        TimePoint t = t0;
        std::vector<Message> answers;
        for (const Message& rq : rx.Start(kDefaultDeviceId, part, t0)) {
            // One request may be answered with several messages, so the answers are gathered first
            // and fed afterwards.
            const auto a = synth.Take(rq, 0);
            answers.insert(answers.end(), a.begin(), a.end());
        }
        ASSERT_EQ(synth.Count().requests, 3u);
        // Each answer must count as new data, which means that the synthesizer's answers do not
        // repeat one another.
        for (const Message& m : answers) EXPECT_EQ(rx.Feed(m, t += 20ms), PieceResult::NewData) << Hex(m);
        ASSERT_TRUE(rx.Result());
        ASSERT_EQ(rx.Result()->outcome, ReceiveOutcome::Received) << rx.Result()->message;

        // The second route to the same panel: the patch bytes become init messages, and those are
        // decoded and applied without PatchReceive taking part.
        const SyxDecode fromFile = DecodeSyxMessages(BuildInitMessages(ShippedPatch(), part));
        ASSERT_EQ(fromFile.error, SyxError::None) << fromFile.detail;
        Panel expected;
        ApplySyx(fromFile, expected);
        EXPECT_TRUE(SamePanel(rx.Result()->panel, expected)) << "part " << int{part};
        // Compared beside the panel so that the decoded values themselves must match, including
        // which ones are present.
        EXPECT_EQ(rx.Result()->decode.bars, fromFile.bars);
        EXPECT_EQ(rx.Result()->decode.boxes, fromFile.boxes);
    }
}

TEST(PatchReceive, SilenceEndsExactlyTwoSecondsAfterStart)
{
    PatchReceive rx;
    rx.Start(kDefaultDeviceId, 0, t0);
    // The limit is exact: one nanosecond before it the receive still runs, and at the limit itself
    // it ends.
    EXPECT_FALSE(rx.Check(t0 + 2s - 1ns));
    EXPECT_TRUE(rx.Active());
    EXPECT_TRUE(rx.Check(t0 + 2s));
    EXPECT_FALSE(rx.Active());
    ASSERT_TRUE(rx.Result());
    EXPECT_EQ(rx.Result()->outcome, ReceiveOutcome::NoAnswer);
    EXPECT_EQ(rx.Result()->message,
              "No answer from the synthesizer within 2 s. Check the MIDI In device in Preferences.\n"
              "Check that the Device ID there, 17 (10H), matches the synthesizer's.");
    ExpectNothingChanged(*rx.Result(), "silent");
}

// Silence names the device ID the requests carried, as Preferences shows it.
TEST(PatchReceive, NoAnswerNamesTheDeviceId)
{
    // The ID is shown one higher in decimal and unchanged in hexadecimal, so 11H, which is 17,
    // reads "18 (11H)".
    for (const auto& [id, shown] :
         {std::pair{0x00, "1 (00H)"}, std::pair{0x11, "18 (11H)"}, std::pair{0x1F, "32 (1FH)"}}) {
        PatchReceive rx;
        rx.Start(static_cast<std::uint8_t>(id), 0, t0);
        ASSERT_TRUE(rx.Check(t0 + 2s));
        EXPECT_NE(rx.Result()->message.find(std::string("Device ID there, ") + shown + ", matches"), std::string::npos)
            << rx.Result()->message;
    }
}

// The requests left later or earlier than guessed: the silence counts from
// their leaving, or from newer data.
TEST(PatchReceive, TheSilenceCountsFromWhenTheRequestsLeft)
{
    const sim::SimSynthCore synth(ShippedPatch());
    PatchReceive rx;
    rx.Start(kDefaultDeviceId, 0, t0);
    rx.Hold(t0 + 5s);
    // A report that the requests have left replaces the estimate given to Hold, even when it is
    // earlier: 1 s + 2 s = 3 s instead of 7 s.
    rx.RequestsLeft(t0 + 1s);  // sooner than the guess
    EXPECT_EQ(rx.Deadline(), t0 + 3s);
    EXPECT_FALSE(rx.Check(t0 + 3s - 1ns));
    rx.RequestsLeft(t0 + 4s);
    EXPECT_EQ(rx.Deadline(), t0 + 6s);
    // New data at 5 s move the deadline to 7 s, as they are later than the departure at 4 s.
    ASSERT_EQ(rx.Feed(Answers(synth, 0, 0, 128)[0], t0 + 5s), PieceResult::NewData);
    // Taken alone this would set the deadline to 6.5 s and cut short the wait after data that have
    // already come.
    rx.RequestsLeft(t0 + 4500ms);  // older than the data: the data counts
    EXPECT_EQ(rx.Deadline(), t0 + 7s);
    EXPECT_TRUE(rx.Check(t0 + 7s));
}

// Requests the port refused end the receive at once, saying why.
TEST(PatchReceive, RefusedRequestsEndTheReceive)
{
    PatchReceive rx;
    rx.Start(kDefaultDeviceId, 3, t0);
    // The reason is placed inside the final message, which adds the full stop itself.
    rx.Refuse("the output device \"X\" is not open");
    EXPECT_FALSE(rx.Active());
    ASSERT_TRUE(rx.Result());
    EXPECT_EQ(rx.Result()->outcome, ReceiveOutcome::NotSent);
    EXPECT_EQ(rx.Result()->message,
              "The requests for part 4 could not be sent: the output device \"X\" is not open.\nNothing was changed.");
    ExpectNothingChanged(*rx.Result(), "refused");
}

// Requests held up behind other messages: the silence counts from when they
// are due to have left, never earlier than the newest data.
TEST(PatchReceive, HoldPutsTheSilenceAfterTheRequestsLeave)
{
    const sim::SimSynthCore synth(ShippedPatch());
    PatchReceive rx;
    rx.Start(kDefaultDeviceId, 0, t0);
    // The requests are expected to leave at 1.5 s, and the two seconds of silence are added to
    // that.
    rx.Hold(t0 + 1500ms);
    EXPECT_EQ(rx.Deadline(), t0 + 3500ms);
    EXPECT_FALSE(rx.Check(t0 + 3500ms - 1ns));
    rx.Hold(t0 + 1s);  // an earlier time moves nothing back
    EXPECT_EQ(rx.Deadline(), t0 + 3500ms);
    ASSERT_EQ(rx.Feed(Answers(synth, 0, 0, 128)[0], t0 + 3s), PieceResult::NewData);
    EXPECT_EQ(rx.Deadline(), t0 + 5s);
    EXPECT_TRUE(rx.Check(t0 + 5s));
    // One piece had come, so the silence counts as an incomplete receive and not as no answer.
    EXPECT_EQ(rx.Result()->outcome, ReceiveOutcome::Incomplete);
    rx.Hold(t0 + 1h);  // over: nothing to hold
    EXPECT_EQ(rx.Deadline(), t0 + 5s);
}

// A slow synth that keeps sending new data is waited for, however long the
// whole takes; repeats, refused pieces and other traffic do not count as news.
TEST(PatchReceive, OnlyNewDataPutsTheDeadlineBack)
{
    const sim::SimSynthCore synth(ShippedPatch());
    // Pieces of 16 bytes make 5 for the common block and 9 for each tone, 23 in all.
    const std::vector<Message> pieces = Answers(synth, 2, 2, 16);
    PatchReceive rx;
    rx.Start(kDefaultDeviceId, 2, t0);
    TimePoint t = t0;
    // The last piece is held back, so the receive stays open for the messages that must not count
    // as news.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        // Just under the two-second limit each time. The 22 pieces take 41.8 s together, so a
        // limit on the whole receive would show up here.
        t += 1900ms;
        ASSERT_FALSE(rx.Check(t)) << "piece " << i;
        ASSERT_EQ(rx.Feed(pieces[i], t), PieceResult::NewData);
        EXPECT_EQ(rx.Deadline(), t + 2s);
    }
    ASSERT_GT(t - t0, 20s);
    const TimePoint lastNew = t;
    const struct {
        const char* name;
        Message message;
        PieceResult result;
    } noNews[] = {
        {"repeat", pieces[0], PieceResult::Duplicate},
        {"bad checksum", WithChecksumOff(pieces.back()), PieceResult::BadChecksum},
        {"device 11H", Answers(synth, 2, 2, 16, 0x11).back(), PieceResult::Foreign},
        {"part 3", Answers(synth, 2, 3, 16).back(), PieceResult::OtherPart},
        {"a note", {0x90, 0x40, 0x7F}, PieceResult::Ignored},
        {"our own request", BuildPatchRequests(kDefaultDeviceId, 2)[0], PieceResult::Ignored},
    };
    for (const auto& c : noNews) {
        // Six steps of 100 ms add up to 0.6 s, so the deadline has not passed while these are fed.
        t += 100ms;
        EXPECT_EQ(rx.Feed(c.message, t), c.result) << c.name;
        EXPECT_EQ(rx.Deadline(), lastNew + 2s) << c.name;
    }
    EXPECT_FALSE(rx.Check(lastNew + 2s - 1ns));
    EXPECT_TRUE(rx.Check(lastNew + 2s));
    ASSERT_EQ(rx.Result()->outcome, ReceiveOutcome::Incomplete);
    // With 22 of 23 pieces held, the panel must still be untouched: a receive is applied whole or
    // not at all.
    ExpectNothingChanged(*rx.Result(), "one piece missing");
}

// A late piece after the end changes nothing.
TEST(PatchReceive, NothingIsTakenAfterTheEnd)
{
    const sim::SimSynthCore synth(ShippedPatch());
    const std::vector<Message> pieces = Answers(synth, 0, 0, 128);
    PatchReceive rx;
    rx.Start(kDefaultDeviceId, 0, t0);
    ASSERT_TRUE(rx.Check(t0 + 2s));
    // These are good pieces for the right part and device, so they are ignored purely because the
    // receive is over.
    for (const Message& m : pieces) EXPECT_EQ(rx.Feed(m, t0 + 3s), PieceResult::Ignored);
    EXPECT_EQ(rx.Result()->outcome, ReceiveOutcome::NoAnswer);
    EXPECT_EQ(rx.Received(), 0u);

    // A new Start forgets the old result and takes the same pieces.
    rx.Start(kDefaultDeviceId, 0, t0 + 4s);
    EXPECT_FALSE(rx.Result());
    for (const Message& m : pieces) rx.Feed(m, t0 + 5s);
    ASSERT_TRUE(rx.Result());
    EXPECT_EQ(rx.Result()->outcome, ReceiveOutcome::Received);
}

TEST(PatchReceive, ProgressCountsBytesHeld)
{
    const sim::SimSynthCore synth(ShippedPatch());
    const std::vector<Message> pieces = Answers(synth, 4, 4, 128);  // 72; 128, 1; 128, 1
    PatchReceive rx;
    rx.Start(kDefaultDeviceId, 4, t0);
    EXPECT_EQ(rx.DescribeProgress(), "Receiving part 5 from the synthesizer: 0 of 330 bytes");
    // Running totals after each of the first four pieces: 72, then + 128, + 1 and + 128. The final
    // single byte is not sent.
    const std::size_t after[] = {72, 200, 201, 329};
    for (std::size_t i = 0; i < 4; ++i) {
        rx.Feed(pieces[i], t0 + 1ms * i);
        rx.Feed(pieces[i], t0 + 1ms * i);  // a repeat adds nothing
        EXPECT_EQ(rx.Received(), after[i]);
    }
    EXPECT_EQ(rx.DescribeProgress(), "Receiving part 5 from the synthesizer: 329 of 330 bytes");
    // One byte short of 330 still means waiting.
    EXPECT_TRUE(rx.Active());
}

// Each way a receive can fail, with the exact text of its box. The pieces
// come 20 ms apart; the receive is then left to time out or cancelled.
TEST(PatchReceive, FailuresSayWhatCameAndWhatDidNot)
{
    const std::uint8_t part = 3;  // "part 4"
    const sim::SimSynthCore synth(ShippedPatch());
    const auto good = Answers(synth, part, part, 128);  // common; tone 1: 128 + 1; tone 2: 128 + 1
    const auto small = Answers(synth, part, part, 64);  // common: 64 + 8; tone 1: 64, 64, 1; ...
    // Takes the list by value and returns the changed copy, so the good pieces stay usable for the
    // other cases.
    const auto map = [](std::vector<Message> ms, const std::function<void(Message&)>& f) {
        for (auto& m : ms) f(m);
        return ms;
    };
    const std::string head = "Part 4 was not received, so nothing was changed.\n";
    // The message has one line for each of the three ranges, giving what arrived and the reason
    // for a gap, and may end with a hint. In the foreign model case byte index 3 is changed; the
    // checksum starts at index 5, so it still holds and the header alone causes the refusal.
    const struct {
        const char* name;
        // An empty list stands for complete silence. good[0] is the whole common block and
        // small[2] the first 64 bytes of tone 1.
        std::vector<Message> pieces;
        bool cancel;
        ReceiveOutcome outcome;
        std::string message;
    } cases[] = {
        {"silent",
         {},
         false,
         ReceiveOutcome::NoAnswer,
         "No answer from the synthesizer within 2 s. Check the MIDI In device in Preferences.\n"
         "Check that the Device ID there, 17 (10H), matches the synthesizer's."},
        {"only traffic of others",
         {{0xF8}, {0x90, 0x40, 0x7F}, {0xF0, 0x43, 0x10, 0x4C, 0x00, 0xF7}},
         false,
         ReceiveOutcome::NoAnswer,
         "No answer from the synthesizer within 2 s. Check the MIDI In device in Preferences.\n"
         "Check that the Device ID there, 17 (10H), matches the synthesizer's."},
        {"partial then silence",
         {good[0], small[2]},
         false,
         ReceiveOutcome::Incomplete,
         head + "Common block: complete.\nTone 1: 64 of 129 bytes, then nothing more within 2 s.\nTone 2: no answer."},
        {"bad checksum", map(good, [](Message& m) { m = WithChecksumOff(m); }), false, ReceiveOutcome::Incomplete,
         head + "Common block: no answer; a piece had a bad checksum.\n"
                "Tone 1: no answer; a piece had a bad checksum.\n"
                "Tone 2: no answer; a piece had a bad checksum.\n"
                "Data was damaged on the way: check the MIDI cable and interface."},
        {"one bad piece among good ones",
         {good[0], WithChecksumOff(good[1]), good[2], good[3], good[4]},
         false,
         ReceiveOutcome::Incomplete,
         head + "Common block: complete.\n"
                "Tone 1: 1 of 129 bytes; a piece had a bad checksum.\n"
                "Tone 2: complete.\n"
                "Data was damaged on the way: check the MIDI cable and interface."},
        {"foreign device ID", Answers(synth, part, part, 128, 0x11), false, ReceiveOutcome::Incomplete,
         head + "Common block: no answer; an answer came from another model or device ID.\n"
                "Tone 1: no answer; an answer came from another model or device ID.\n"
                "Tone 2: no answer; an answer came from another model or device ID.\n"
                "Check that the Device ID in Preferences matches the synthesizer's."},
        {"foreign model for tone 2",
         {good[0], good[1], good[2], map({good[3]}, [](Message& m) { m[3] = 0x42; })[0], good[4]},
         false,
         ReceiveOutcome::Incomplete,
         head + "Common block: complete.\n"
                "Tone 1: complete.\n"
                "Tone 2: 1 of 129 bytes; an answer came from another model or device ID.\n"
                "Check that the Device ID in Preferences matches the synthesizer's."},
        {"another part", Answers(synth, part, 5, 128), false, ReceiveOutcome::Incomplete,
         head + "Common block: no answer; an answer came for another part.\n"
                "Tone 1: no answer; an answer came for another part.\n"
                "Tone 2: no answer; an answer came for another part."},
        {"cancelled halfway",
         {good[0], good[1]},
         true,
         ReceiveOutcome::Cancelled,
         "Receive Patch cancelled; nothing was changed."},
    };
    for (const auto& c : cases) {
        PatchReceive rx;
        rx.Start(kDefaultDeviceId, part, t0);
        TimePoint t = t0;
        for (const Message& m : c.pieces) rx.Feed(m, t += 20ms);
        // No case supplies all 330 accepted bytes, so the receive must still be open when it is
        // cancelled or times out.
        ASSERT_TRUE(rx.Active()) << c.name;
        if (c.cancel) {
            rx.Cancel();
        } else {
            // Data that were accepted put the deadline later still, so this holds for all the
            // cases that wait.
            EXPECT_FALSE(rx.Check(t0 + 2s - 1ns)) << c.name;  // nothing new since the start counts from there
            // The latest possible deadline is two seconds after the last piece. Checking there
            // ends the receive whether or not its pieces counted as news.
            EXPECT_TRUE(rx.Check(t0 + 2s + 20ms * c.pieces.size())) << c.name;
        }
        ASSERT_TRUE(rx.Result()) << c.name;
        EXPECT_EQ(rx.Result()->outcome, c.outcome) << c.name;
        EXPECT_EQ(rx.Result()->message, c.message) << c.name;
        ExpectNothingChanged(*rx.Result(), c.name);
    }
}

TEST(PatchReceive, RangeNames)
{
    EXPECT_EQ(RangeName(kPatchRanges[0]), "common block");
    EXPECT_EQ(RangeName(kPatchRanges[1]), "tone 1");
    EXPECT_EQ(RangeName(kPatchRanges[2]), "tone 2");
    // A block that is not among the patch ranges has no name of its own and is given by its number
    // in hexadecimal.
    EXPECT_EQ(RangeName({0x14, 0x00, 1}), "block 14H");
}

}  // namespace
}  // namespace velko
