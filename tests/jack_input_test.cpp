// The MIDI input on a private JACK server, against the simulated
// synthesizer: requests go out through the output port, its answers come
// back whole through the input, by the device input or by "Velko In". With
// the input open, a killed or frozen server or a sender that goes away
// costs no hang, no crash and no warning about the input.

#include "midiout/midiinport.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "childprocess.h"
#include "fakebackend.h"
#include "warningcatcher.h"
#include "privatejackd.h"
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

    // Every answer piece came whole and together they are the part's patch.
    void ExpectWholeAnswer()
    {
        const auto got = WaitFor(kAnswerPieces);
        ASSERT_EQ(got.size(), kAnswerPieces) << Hex(got) << "\njackd:\n" << jackd_.Log();
        ReceiveCollector collector(kDefaultDeviceId, kPart, kPatchRanges);
        for (const Message& m : got) EXPECT_EQ(collector.Add(m), PieceResult::NewData) << Hex({m});
        EXPECT_TRUE(collector.Complete());
        EXPECT_EQ(in_->Dropped(), 0u);
        EXPECT_EQ(in_->Overruns(), 0u);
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
    Request();
    ExpectWholeAnswer();
}

TEST_F(JackInput, AnswersComeBackWholeThroughVelkoIn)
{
    ASSERT_TRUE(in_->Open(kVirtualInputDeviceName));
    Jack("jack_connect", "synth:out " + ShellQuote("Velko:Velko In"));
    OpenOutputToSynth();
    Request();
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
    Request();
    ExpectWholeAnswer();
}

TEST_F(JackInput, ServerFrozenKeepsTheLoopRunningAndTheAnswersWhole)
{
    ASSERT_TRUE(in_->Open("synth:out"));
    OpenOutputToSynth();
    Warnings warnings;
    ASSERT_EQ(::kill(jackd_.Pid(), SIGSTOP), 0);
    Request();
    bool fired = false;
    QTimer::singleShot(50, [&] { fired = true; });
    Run(500);
    EXPECT_TRUE(fired) << "the event loop stalled while the server was stopped";
    ::kill(jackd_.Pid(), SIGCONT);
    // The dummy server, thawed, may skip the cycles it missed and drop the
    // events written for them, the requests among them: that is the server's
    // loss, not the input's. Then a request after the thaw must be answered
    // whole.
    if (WaitFor(kAnswerPieces, 3000).empty()) {
        std::printf("nothing came for the requests sent while stopped; requesting again\n");
        Request();
    }
    ExpectWholeAnswer();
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
    Request();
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
