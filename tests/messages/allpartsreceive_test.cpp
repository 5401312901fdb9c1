/*
 * Runs Save All Parts against a simulated synthesizer on a simulated clock, so no test waits in
 * real time. AllPartsReceive asks for one part at a time: Start returns the first requests, Feed
 * takes the answers, Check acts on silence, and TakeRequests hands out the next part's requests
 * once. A part ends when its answer is whole or its deadline passes, and the run then goes on to
 * the next. Only a run in which all nine parts came whole gives file bytes; failure, cancelling
 * and refusal give a message instead.
 */
#include "messages/allpartsreceive.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/hexdump.h"
#include "support/panelfixtures.h"
#include "messages/request.h"
#include "simsynth/simsynthcore.h"

namespace velko {
namespace {

using namespace std::chrono_literals;
using test::Hex;
using test::SamePanel;
using test::ShippedPatch;
using TimePoint = AllPartsReceive::TimePoint;

// Every time in these tests is an offset from this point, which differs from a default-constructed
// TimePoint.
const TimePoint t0 = TimePoint{} + 1000h;

Message Header()
{
    SendState s;
    BuildSysxHeader(s);
    return s.SysxHeader;
}

// A synthesizer holding a different sound in each part.
sim::SimSynthCore NineSoundSynth()
{
    sim::SimSynthCore synth(ShippedPatch());
    long long t = 0;
    // Each part is overwritten by sending its panel as data sets, as a program would. The time
    // passed to Take goes up by 20000 with each message and never repeats.
    for (int p = 0; p < kPartCount; ++p)
        for (const Message& m : PanelMessages(Header(), p, test::PanelForPart(p))) synth.Take(m, t += 20000);
    return synth;
}

// Must be built from the same panels as NineSoundSynth, because the received file is compared with
// these byte for byte.
AllPanels NinePanels()
{
    AllPanels panels;
    for (int p = 0; p < kPartCount; ++p) panels[static_cast<std::size_t>(p)] = test::PanelForPart(p);
    return panels;
}

// Runs a whole Save All Parts against the synth: each request batch goes to
// it, and its answers come back 10 ms apart, unless `answers` says the part
// keeps silent (false). Silence is waited out on the clock.
struct SaveAllRun {
    AllPartsReceive rx;
    std::vector<std::vector<Message>> asked;  // the requests, batch by batch
    // Moves on 10 ms for each message fed and jumps to the deadline when a part falls short. Tests
    // read it afterwards to see how long the run took.
    TimePoint now = t0;

    // Both callbacks get the part's index from 0. Without `answers` every part replies, and
    // without `alter` the messages arrive unchanged. A failed ASSERT leaves only this function, so
    // callers check the result themselves.
    void Go(sim::SimSynthCore& synth, const std::function<bool(int)>& answers = nullptr,
            const std::function<void(int, Message&)>& alter = nullptr)
    {
        std::vector<Message> batch = rx.Start(kDefaultDeviceId, Header(), now);
        while (rx.Active()) {
            ASSERT_EQ(batch.size(), 3u) << "batch " << asked.size();
            asked.push_back(batch);
            // Remembered before feeding, since the last piece of an answer moves the run on to the
            // next part. Comparing with it later tells a finished part from one still waiting.
            const int part = rx.Part();
            std::vector<Message> back;
            for (const Message& rq : batch)
                for (Message& m : synth.Take(rq, 0)) back.push_back(std::move(m));
            // The synthesizer has already taken the requests by now; only its answers are lost.
            if (answers && !answers(part)) back.clear();
            for (Message& m : back) {
                if (alter) alter(part, m);
                rx.Feed(m, now += 10ms);
                // Asked one part at a time: nothing new before this one is over.
                if (rx.Part() == part && rx.Active()) {
                    ASSERT_TRUE(rx.TakeRequests().empty());
                }
            }
            // Still on the same part after all answers were fed means that something is missing.
            // The part must hold out until 1 ns before its deadline and give up exactly on it.
            if (rx.Active() && rx.Part() == part) {
                ASSERT_FALSE(rx.Check(rx.Deadline() - 1ns));
                ASSERT_EQ(rx.Part(), part);
                now = rx.Deadline();
                rx.Check(now);
            }
            batch = rx.TakeRequests();
        }
        EXPECT_TRUE(rx.TakeRequests().empty());
    }
};

TEST(AllPartsReceive, NinePartsOneAfterAnotherGiveTheFile)
{
    sim::SimSynthCore synth = NineSoundSynth();
    SaveAllRun run;
    run.Go(synth);
    ASSERT_EQ(run.asked.size(), 9u);
    for (int p = 0; p < kPartCount; ++p)
        EXPECT_EQ(run.asked[static_cast<std::size_t>(p)], BuildPatchRequests(kDefaultDeviceId, std::uint8_t(p)))
            << Hex(run.asked[static_cast<std::size_t>(p)]);
    ASSERT_TRUE(run.rx.Result());
    const AllPartsResult& r = *run.rx.Result();
    ASSERT_EQ(r.outcome, AllPartsOutcome::Received) << r.message;
    for (int p = 0; p < kPartCount; ++p)
        EXPECT_TRUE(SamePanel(r.panels[static_cast<std::size_t>(p)], test::PanelForPart(p))) << "part " << p + 1;
    const std::vector<std::uint8_t> want = AllPartsBytes(Header(), NinePanels());
    EXPECT_EQ(r.bytes, want) << Hex(r.bytes) << "\nexpected\n" << Hex(want);
    EXPECT_TRUE(r.failed.empty());
    EXPECT_EQ(r.message, "Received all 9 parts from the synthesizer.");
    // No silence waited for: every part answered whole.
    EXPECT_LT(run.now - t0, 9 * PatchReceive::kSilenceLimit / 2);
}

TEST(AllPartsReceive, FailedPartsAreNamedWithTheReceivesWordsAndNoFileIsMade)
{
    const struct Case {
        const char* what;
        std::function<bool(int)> answers;
        std::function<void(int, Message&)> alter;
        // Indexes from 0, where the message counts from 1: 0 and 8 here read "parts 1, 9" there.
        std::vector<int> failed;
        // Compared in full. Each failed part gets its own lines, while advice shared by several
        // parts stands once at the end.
        std::string message;
    } cases[] = {
        {"part 5 silent",
         [](int p) { return p != 4; },
         nullptr,
         {4},
         "No file was written: part 5 gave no whole answer.\n"
         "Part 5: no answer from the synthesizer within 2 s.\n"
         "Check the MIDI In device in Preferences.\n"
         "Check that the Device ID there, 17 (10H), matches the synthesizer's."},
        {"parts 1 and 9 silent",
         [](int p) { return p != 0 && p != 8; },
         nullptr,
         {0, 8},
         "No file was written: parts 1, 9 gave no whole answer.\n"
         "Part 1: no answer from the synthesizer within 2 s.\n"
         "Part 9: no answer from the synthesizer within 2 s.\n"
         "Check the MIDI In device in Preferences.\n"
         "Check that the Device ID there, 17 (10H), matches the synthesizer's."},
        {"part 3 damaged",
         nullptr,
         [](int p, Message& m) {
             // Only the Tone 1 piece with this block byte gets a bad checksum. The other piece, a
             // single byte, still arrives, which is why the report says 1 of 129 bytes.
             if (p == 2 && m[7] == kBlockTone1) m[m.size() - 2] ^= 1;
         },
         {2},
         "No file was written: part 3 gave no whole answer.\n"
         "Part 3 was not received:\n"
         "Common block: complete.\n"
         "Tone 1: 1 of 129 bytes; a piece had a bad checksum.\n"
         "Tone 2: complete.\n"
         "Data was damaged on the way: check the MIDI cable and interface."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh synthesizer and a fresh run for each case, so that nothing carries over from the
        // one before.
        sim::SimSynthCore synth = NineSoundSynth();
        SaveAllRun run;
        run.Go(synth, c.answers, c.alter);
        // Every part was still asked, one after another.
        EXPECT_EQ(run.asked.size(), 9u);
        ASSERT_TRUE(run.rx.Result());
        const AllPartsResult& r = *run.rx.Result();
        EXPECT_EQ(r.outcome, AllPartsOutcome::Failed);
        EXPECT_EQ(r.failed, c.failed);
        EXPECT_TRUE(r.bytes.empty());
        EXPECT_EQ(r.message, c.message);
    }
}

TEST(AllPartsReceive, ProgressNamesThePartOfNine)
{
    AllPartsReceive rx;
    ASSERT_FALSE(rx.Start(kDefaultDeviceId, Header(), t0).empty());
    EXPECT_EQ(rx.DescribeProgress(), "Receiving part 1 of 9\u2026");
    EXPECT_TRUE(rx.TakeRequests().empty());  // part 1's went back from Start
    EXPECT_FALSE(rx.Check(t0 + 2s - 1ns));
    // False does not mean that nothing happened: Check also returns it when it gives up on a part
    // and moves to the next, so the part and the progress text are looked at separately.
    EXPECT_FALSE(rx.Check(t0 + 2s));  // part 1 silent: on to part 2
    EXPECT_TRUE(rx.Active());
    EXPECT_EQ(rx.DescribeProgress(), "Receiving part 2 of 9\u2026");
    EXPECT_EQ(rx.TakeRequests(), BuildPatchRequests(kDefaultDeviceId, 1));
    EXPECT_TRUE(rx.TakeRequests().empty());
    // Part 2 began when part 1 ran out at 2 s, so its own 2 s end at 4 s.
    EXPECT_FALSE(rx.Check(t0 + 4s));
    EXPECT_EQ(rx.DescribeProgress(), "Receiving part 3 of 9\u2026");
}

// Each part's silence counts from when its own requests left, as for one
// receive.
TEST(AllPartsReceive, EachPartsSilenceCountsFromItsRequestsLeaving)
{
    AllPartsReceive rx;
    rx.Start(kDefaultDeviceId, Header(), t0);
    // Holding moves the start of the silence to 1 s, and with the 2 s limit the deadline becomes 3
    // s.
    rx.Hold(t0 + 1s);
    EXPECT_EQ(rx.Deadline(), t0 + 3s);
    EXPECT_FALSE(rx.Check(t0 + 3s - 1ns));
    EXPECT_FALSE(rx.Check(t0 + 3s));
    ASSERT_EQ(rx.Part(), 1);
    EXPECT_EQ(rx.Deadline(), t0 + 5s);
    // Part 2 starts with a deadline of 3 + 2 = 5 s. Its requests leaving at 3.5 s push that to 5.5
    // s, so slow sending does not use up the time for answering.
    rx.RequestsLeft(t0 + 3500ms);
    EXPECT_EQ(rx.Deadline(), t0 + 5500ms);
    EXPECT_FALSE(rx.Check(t0 + 5500ms - 1ns));
    EXPECT_EQ(rx.Part(), 1);
}

TEST(AllPartsReceive, CancelAndRefuseEndTheRunAndWriteNothing)
{
    sim::SimSynthCore synth = NineSoundSynth();
    {
        AllPartsReceive rx;
        rx.Start(kDefaultDeviceId, Header(), t0);
        // Lets part 1 run out first, so that the cancel comes in the middle of the run with part 2
        // being asked.
        rx.Check(t0 + 2s);
        ASSERT_EQ(rx.Part(), 1);
        rx.Cancel();
        EXPECT_FALSE(rx.Active());
        EXPECT_TRUE(rx.TakeRequests().empty());
        ASSERT_TRUE(rx.Result());
        EXPECT_EQ(rx.Result()->outcome, AllPartsOutcome::Cancelled);
        EXPECT_EQ(rx.Result()->message, "Save All Parts cancelled; nothing was written.");
        EXPECT_TRUE(rx.Result()->bytes.empty());
        // Answers that come later change nothing.
        for (const Message& rq : BuildPatchRequests(kDefaultDeviceId, 1))
            for (const Message& m : synth.Take(rq, 0)) EXPECT_EQ(rx.Feed(m, t0 + 3s), PieceResult::Ignored);
        // Fails only if Check returns true and the outcome is no longer Cancelled; the return
        // value alone is not tested.
        EXPECT_FALSE(rx.Check(t0 + 1h) && rx.Result()->outcome != AllPartsOutcome::Cancelled);
    }
    {
        AllPartsReceive rx;
        rx.Start(kDefaultDeviceId, Header(), t0);
        // The reason is passed without a full stop. The result names the part whose requests were
        // held up, adds the stop and says that no file was written.
        rx.Refuse("the output device \"X\" is not open; choose one in Setup");
        EXPECT_FALSE(rx.Active());
        EXPECT_TRUE(rx.TakeRequests().empty());
        ASSERT_TRUE(rx.Result());
        EXPECT_EQ(rx.Result()->outcome, AllPartsOutcome::NotSent);
        EXPECT_EQ(rx.Result()->message,
                  "The requests for part 1 could not be sent: the output device \"X\" is not "
                  "open; choose one in Setup.\nNo file was written.");
    }
}

// A refused start is no run at all: it leaves no requests, no deadline to act on and no result,
// unlike Refuse, which ends a started run with an outcome.
TEST(AllPartsReceive, StartRefusesADeviceIdNoRequestCarries)
{
    AllPartsReceive rx;
    EXPECT_TRUE(rx.Start(0x20, Header(), t0).empty());
    EXPECT_FALSE(rx.Active());
    EXPECT_FALSE(rx.Check(t0 + 1h));
    EXPECT_FALSE(rx.Result());
}

// A late answer of the part before, arriving while the next is asked, is
// not taken for the next part's.
TEST(AllPartsReceive, ALateAnswerOfThePartBeforeDoesNotCount)
{
    sim::SimSynthCore synth = NineSoundSynth();
    AllPartsReceive rx;
    // Kept so that the very same messages can be fed again once the run has moved on.
    std::vector<Message> part1;
    for (const Message& rq : rx.Start(kDefaultDeviceId, Header(), t0))
        for (Message& m : synth.Take(rq, 0)) part1.push_back(std::move(m));
    TimePoint t = t0;
    for (const Message& m : part1) rx.Feed(m, t += 10ms);
    ASSERT_EQ(rx.Part(), 1);
    // These arrive before part 2's requests are even taken. They carry part 1's part byte, so none
    // may count as new data.
    for (const Message& m : part1) EXPECT_NE(rx.Feed(m, t += 10ms), PieceResult::NewData) << Hex(m);
    for (const Message& rq : rx.TakeRequests())
        for (const Message& m : synth.Take(rq, 0)) rx.Feed(m, t += 10ms);
    // Part 2 still completes from its own answers, so the stray messages neither filled nor
    // spoiled it.
    EXPECT_EQ(rx.Part(), 2);
    EXPECT_TRUE(rx.Active());
}

}  // namespace
}  // namespace velko
