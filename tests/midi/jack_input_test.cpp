// The MIDI input on a private JACK server, against the simulated
// synthesizer: requests go out through the output port, its answers come
// back whole through the input, by the device input or by "Velko In". With
// the input open, a killed or frozen server or a sender that goes away
// costs no hang, no crash and no warning about the input.

#include "midi/inport.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/childprocess.h"
#include "support/fakebackend.h"
#include "support/warningcatcher.h"
#include "support/privatejackd.h"
#include "messages/receivecollector.h"
#include "messages/request.h"

namespace velko {
namespace {

using test::Bytes;
using test::Child;
using test::Hex;
using test::RunCommand;
using test::ShellQuote;

const std::string kPatchFile = std::string(VELKO_SOURCE_DIR) + "/data/patchinit.txt";
constexpr std::uint8_t kPart = 4;
// Common block in one piece, each tone block in two (129 bytes).
constexpr std::size_t kAnswerPieces = 5;
// Requests made when the server lost cycles during the answer.
constexpr int kTries = 4;

using Warnings = test::WarningCatcher;

class JackInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(jackd_.Ready()) << "jackd did not start:\n" << jackd_.Log();
        ::setenv("VELKO_MIDI_API", "jack", 1);
        StartSynth();
        out_ = std::make_unique<MidiOutPort>(BackendFactory(&MakeSystemBackend), dir_.path().toStdString());
        ASSERT_EQ(out_->Backend().ApiName(), "jack");
        out_->SetSendGap(std::chrono::milliseconds(0));
        in_ = std::make_unique<MidiInPort>(*out_);
        in_->SetMessageHandler([this](const Message& m) { got_.push_back(m); });
    }
    void TearDown() override
    {
        in_.reset();
        out_.reset();
        ::unsetenv("VELKO_MIDI_API");
    }

    void StartSynth()
    {
        synth_ =
            std::make_unique<Child>(std::vector<std::string>{SIMSYNTH_PATH, "--name=synth", "--patch=" + kPatchFile});
        ASSERT_EQ(synth_->ReadUntil("ready").back(), "ready synth");
    }

    std::string Jack(const std::string& tool, const std::string& args = "")
    {
        std::string out;
        RunCommand(tool + " -s " + ShellQuote(jackd_.Name()) + " " + args, &out);
        return out;
    }

    // The output port on the synthesizer's input.
    void OpenOutputToSynth()
    {
        const int count = out_->DeviceCount();
        for (int i = 0; i < count; ++i) {
            out_->SelectDevice(i);
            if (out_->DeviceName() == "synth:in") {
                OpenMidiOut(*out_, i + 1);
                break;
            }
        }
        ASSERT_TRUE(out_->IsOpen()) << Jack("jack_lsp");
    }

    void Request()
    {
        for (const Message& rq : BuildPatchRequests(kDefaultDeviceId, kPart)) out_->SendSysx(rq);
    }

    // The event loop runs until n messages came or the limit passed.
    std::vector<Bytes> WaitFor(std::size_t n, int limitMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (got_.size() < n && timer.elapsed() < limitMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return got_;
    }

    void Run(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    // True when exactly the answer's pieces came, each new data for the
    // part and together its patch. Any other piece fails the test whatever
    // the server lost: the server drops whole events, it never alters one.
    bool WholeAnswerCame()
    {
        const auto got = WaitFor(kAnswerPieces);
        ReceiveCollector collector(kDefaultDeviceId, kPart, kPatchRanges);
        bool whole = got.size() == kAnswerPieces;
        for (const Message& m : got) {
            const PieceResult result = collector.Add(m);
            EXPECT_EQ(result, PieceResult::NewData) << Hex({m});
            whole = whole && result == PieceResult::NewData;
        }
        return whole && collector.Complete();
    }

    // Pieces of a short try that come late are not counted in the next one.
    void Settle()
    {
        std::size_t seen = got_.size();
        QElapsedTimer quiet, limit;
        quiet.start();
        limit.start();
        while (quiet.elapsed() < 300 && limit.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (got_.size() != seen) {
                seen = got_.size();
                quiet.restart();
            }
        }
        got_.clear();
    }

    // firstAsk sends the requests; the answer must come back whole. Asked
    // again only after a try in which the server lost cycles, a bounded
    // number of times.
    void ExpectWholeAnswer(const std::function<void()>& firstAsk)
    {
        std::string account;
        const bool whole = jackd_.ExchangeDespiteLostCycles(
            kTries,
            [&](int attempt) {
                if (attempt == 1) {
                    firstAsk();
                } else {
                    Settle();
                    Request();
                }
                return WholeAnswerCame();
            },
            &account);
        EXPECT_TRUE(whole) << account << Hex(got_) << "\njackd:\n" << jackd_.Log();
        EXPECT_EQ(in_->Dropped(), 0u);
        EXPECT_EQ(in_->Overruns(), 0u);
    }
    void ExpectWholeAnswer()
    {
        ExpectWholeAnswer([this] { Request(); });
    }

    QTemporaryDir dir_;
    test::PrivateJackd jackd_;
    std::unique_ptr<Child> synth_;
    std::unique_ptr<MidiOutPort> out_;
    std::unique_ptr<MidiInPort> in_;
    std::vector<Bytes> got_;
};

TEST_F(JackInput, ListsTheSourcesWithoutVelkosOwn)
{
    const auto names = in_->DeviceNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "synth:out"), names.end());
    for (const auto& n : names) EXPECT_NE(n.rfind("Velko", 0), 0u) << n;
    EXPECT_EQ(DefaultInputName("synth:in", names), "synth:out");
    EXPECT_NE(Jack("jack_lsp").find("Velko:Velko In\n"), std::string::npos) << Jack("jack_lsp");
}

TEST_F(JackInput, AnswersComeBackWholeThroughTheDeviceInput)
{
    ASSERT_TRUE(in_->Open("synth:out"));
    OpenOutputToSynth();
    ExpectWholeAnswer();
}

TEST_F(JackInput, AnswersComeBackWholeThroughVelkoIn)
{
    ASSERT_TRUE(in_->Open(kVirtualInputDeviceName));
    Jack("jack_connect", "synth:out " + ShellQuote("Velko:Velko In"));
    OpenOutputToSynth();
    ExpectWholeAnswer();
}

TEST_F(JackInput, ServerKilledThenBack)
{
    ASSERT_TRUE(in_->Open("synth:out"));
    OpenOutputToSynth();
    Warnings warnings;
    synth_->Kill();
    jackd_.Kill();
    Run(300);
    in_->DeviceNames();  // the lost backend is replaced here, by one that reaches nothing
    Run(100);
    EXPECT_EQ(Warnings::Mentioning("input"), 0) << Warnings::All();

    ASSERT_TRUE(jackd_.Restart()) << jackd_.Log();
    StartSynth();
    in_->DeviceNames();  // and here by one on the new server, where the input opens again
    EXPECT_TRUE(in_->IsOpen());
    EXPECT_EQ(Warnings::Mentioning("input"), 0) << Warnings::All();
    got_.clear();
    OpenOutputToSynth();
    ExpectWholeAnswer();
}

TEST_F(JackInput, ServerFrozenKeepsTheLoopRunningAndTheAnswersWhole)
{
    ASSERT_TRUE(in_->Open("synth:out"));
    OpenOutputToSynth();
    Warnings warnings;
    // Thawed, the dummy server skips the cycles it missed and may drop the
    // events written for them, the requests among them; it logs that, and
    // the requests are made again.
    ExpectWholeAnswer([&] {
        ASSERT_EQ(::kill(jackd_.Pid(), SIGSTOP), 0);
        Request();
        bool fired = false;
        QTimer::singleShot(50, [&] { fired = true; });
        Run(500);
        EXPECT_TRUE(fired) << "the event loop stalled while the server was stopped";
        ::kill(jackd_.Pid(), SIGCONT);
    });
    EXPECT_EQ(Warnings::Mentioning("input"), 0) << Warnings::All();
}

TEST_F(JackInput, SenderGoneThenBack)
{
    ASSERT_TRUE(in_->Open("synth:out"));
    OpenOutputToSynth();
    Warnings warnings;
    synth_->Kill();
    Run(300);
    const auto names = in_->DeviceNames();
    EXPECT_EQ(std::find(names.begin(), names.end(), "synth:out"), names.end());
    EXPECT_TRUE(Warnings::Count() == 0) << Warnings::All();

    StartSynth();
    ASSERT_TRUE(in_->Open("synth:out"));
    out_->Close();
    OpenOutputToSynth();
    ExpectWholeAnswer();
}

}  // namespace
}  // namespace velko

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
