// Receive Patch in the editor window, offscreen: the requests go out through
// the fake backend, the simulated synthesizer's answers come back through the
// window's input, and the silence is counted by a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoStack>

#include "midi/testnote.h"
#include "support/answerbox.h"
#include "support/editorfixture.h"
#include "support/fakebackend.h"
#include "windows/frmmain.h"
#include "support/hexdump.h"
#include "support/manualclock.h"
#include "support/panelfixtures.h"
#include "windows/paramscrollbar.h"
#include "messages/patchfile.h"
#include "support/qtestmain.h"
#include "messages/request.h"
#include "simsynth/simsynthcore.h"

using namespace velko;
using namespace std::chrono_literals;

namespace {

using test::Bytes;
using test::Hex;
using test::ShippedPatch;
using test::AwayFromStart;
using TimePoint = PatchReceive::TimePoint;

class ReceiveWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        win = std::make_unique<FrmMain>(test::OpenUnpacedFakePort(midi, dir.path().toStdString()), dir.path());
        win->SetReceiveClock([this] { return now; });
        win->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    }

    std::vector<Bytes>& Sent() { return midi->sentVirtual; }
    QAction* Action(const char* n) const { return win->findChild<QAction*>(QString::fromLatin1(n)); }
    QPushButton* CancelButton() const { return win->findChild<QPushButton*>(QStringLiteral("ReceiveCancel")); }
    QString Status() const { return win->EnsureStatusBar()->currentMessage(); }

    void SelectPart(int index)
    {
        QComboBox* box = win->Box("Partlist");
        box->setCurrentIndex(index);
        box->setEditText(box->itemText(index));
    }

    // The synth with `panel` in `part`, as Send Panel would have put it there.
    void SynthHolds(std::uint8_t part, const Panel& panel)
    {
        SendState s;
        BuildSysxHeader(s, synth.deviceId);
        for (const Message& m : PanelMessages(s.SysxHeader, part, panel)) synth.Take(m, micros += 20000);
    }

    // Each message sent from `from` on goes to the synth; its answers,
    // changed by `alter`, come back 20 ms apart on the clock.
    std::size_t Answer(std::size_t from = 0, const std::function<void(Message&)>& alter = nullptr)
    {
        std::vector<Message> answers;
        for (std::size_t i = from; i < Sent().size(); ++i)
            for (Message& m : synth.Take(Sent()[i], micros += 1000)) answers.push_back(std::move(m));
        for (Message& m : answers) {
            if (alter) alter(m);
            now += 20ms;
            win->ReceiveSysx(m);
        }
        return answers.size();
    }

    void MoveClockAndFireTimer(std::chrono::nanoseconds by)
    {
        now += by;
        win->Receive_Timer();
    }

    QTemporaryDir dir;
    std::shared_ptr<test::FakeMidiState> midi = std::make_shared<test::FakeMidiState>();
    std::unique_ptr<FrmMain> win;
    sim::SimSynthCore synth{ShippedPatch()};
    long long micros = 0;
    TimePoint now = TimePoint{} + 1000h;
};

TEST_F(ReceiveWindowTest, ReceiveSetsEveryControlAndSendsNothingButTheRequests)
{
    const Panel away = AwayFromStart();
    SynthHolds(3, away);
    SelectPart(3);
    win->ShowValue()->setText(QStringLiteral("42"));
    Action("mnuReceivePatch")->trigger();

    EXPECT_EQ(Hex(Sent()), Hex(BuildPatchRequests(0x10, 3)));
    EXPECT_EQ(Hex(Sent()[0]), "F0 41 10 6A 11 02 03 00 00 00 00 00 48 33 F7");
    EXPECT_TRUE(win->Receiving());
    EXPECT_FALSE(Action("mnuReceivePatch")->isEnabled());
    ASSERT_NE(CancelButton(), nullptr);
    EXPECT_TRUE(CancelButton()->isVisible());
    EXPECT_EQ(Status(), "Receiving part 4 from the synthesizer: 0 of 330 bytes");
    // The window waits on a single-shot timer, not a loop.
    EXPECT_TRUE(win->ReceiveTimer()->isActive());
    EXPECT_TRUE(win->ReceiveTimer()->isSingleShot());
    EXPECT_EQ(win->ReceiveTimer()->interval(), 2000);

    const std::size_t requests = Sent().size();
    EXPECT_GE(Answer(), 3u);
    EXPECT_EQ(Sent().size(), requests) << "sent after the requests: " << Hex(Sent());
    EXPECT_FALSE(win->Receiving());
    EXPECT_FALSE(win->ReceiveTimer()->isActive());
    EXPECT_EQ(win->CurrentPanel(), away);
    EXPECT_TRUE(Action("mnuReceivePatch")->isEnabled());
    EXPECT_FALSE(CancelButton()->isVisible());
    EXPECT_TRUE(Status().startsWith("Received part 4 from the synthesizer:")) << Status().toStdString();
    EXPECT_EQ(win->ShowValue()->text(), "42");
    EXPECT_EQ(win->UndoStack()->count(), 1);
    // What the synth holds counts as committed: an edit now is undone back to it.
    const ScrollBarSpec& cutoff = *FindScrollBar("Fcutoff");
    EXPECT_EQ(win->CommittedValue(cutoff), away.Bar(cutoff));
}

// A control committed after the requests went out reaches the synth after it
// answered: it keeps its new value, the others take the answer's, and a
// second receive finds the synth and the panel agreeing.
TEST_F(ReceiveWindowTest, AControlEditedDuringTheReceiveKeepsItsValue)
{
    const ScrollBarSpec& cutoff = *FindScrollBar("Fcutoff");
    const ScrollBarSpec& q = *FindScrollBar("FQ");
    const ComboSpec& lfo = *FindCombo("LFO1");
    const struct Case {
        const char* what;
        std::function<void()> edit;
        std::function<void(Panel&)> keep;  // the edited values
        const char* kept;                  // in the status bar; null: nothing kept
    } cases[] = {
        {"a bar", [&] { win->Bar("Fcutoff")->SetPosition(7); }, [&](Panel& p) { p.SetBar(cutoff, 7); },
         "Fcutoff kept: edited during the receive."},
        {"a bar and a box",
         [&] {
             win->Bar("FQ")->SetPosition(3);
             QComboBox* box = win->Box("LFO1");
             box->setCurrentIndex(2);
             box->setEditText(box->itemText(2));
             box->setFocus();
             QTest::keyClick(box, Qt::Key_Return);
         },
         [&](Panel& p) {
             p.SetBar(q, 3);
             p.SetBox(lfo, 2);
         },
         "FQ, LFO1 kept: edited during the receive."},
        {"nothing", [] {}, [](Panel&) {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        synth = sim::SimSynthCore(ShippedPatch());
        const Panel away = AwayFromStart();
        SynthHolds(0, away);
        const std::size_t from = Sent().size();
        ASSERT_TRUE(win->ReceivePatch());
        c.edit();
        Panel want = away;
        c.keep(want);
        // The synth takes the requests and the edits in the order they left.
        EXPECT_GE(Answer(from), 3u);
        ASSERT_FALSE(win->Receiving());
        EXPECT_TRUE(test::SamePanel(win->CurrentPanel(), want));
        EXPECT_EQ(win->CommittedValue(cutoff), want.Bar(cutoff));
        EXPECT_EQ(win->CommittedValue(q), want.Bar(q));
        EXPECT_EQ(Status().contains(QStringLiteral("kept")), c.kept != nullptr) << Status().toStdString();
        if (c.kept) {
            EXPECT_TRUE(Status().endsWith(QString::fromLatin1(c.kept))) << Status().toStdString();
        }

        const std::size_t again = Sent().size();
        ASSERT_TRUE(win->ReceivePatch());
        EXPECT_GE(Answer(again), 3u);
        EXPECT_TRUE(test::SamePanel(win->CurrentPanel(), want)) << "the synth holds another panel";
        win->UndoStack()->clear();
        Action("mnuInitPanel")->trigger();
    }
}

TEST_F(ReceiveWindowTest, WithNoPartSelectedPartOneIsAsked)
{
    win->Box("Partlist")->setEditText(QStringLiteral("x"));
    ASSERT_EQ(win->SelectedPart(), -1);
    SynthHolds(0, AwayFromStart());
    ASSERT_TRUE(win->ReceivePatch());
    EXPECT_EQ(Hex(Sent()), Hex(BuildPatchRequests(0x10, 0)));
    Answer();
    EXPECT_EQ(win->CurrentPanel(), AwayFromStart());
}

TEST_F(ReceiveWindowTest, UndoAndRedoShowThePanelsAndSendNothing)
{
    const Panel away = AwayFromStart();
    SynthHolds(0, away);
    const Panel before = win->CurrentPanel();
    win->ReceivePatch();
    Answer();
    ASSERT_EQ(win->CurrentPanel(), away);
    const std::size_t sent = Sent().size();

    win->UndoStack()->undo();
    EXPECT_EQ(win->CurrentPanel(), before);
    win->UndoStack()->redo();
    EXPECT_EQ(win->CurrentPanel(), away);
    EXPECT_EQ(Sent().size(), sent) << Hex(Sent());

    // An edit after the receive is undone to the received value and sent.
    const ScrollBarSpec& cutoff = *FindScrollBar("Fcutoff");
    win->Bar("Fcutoff")->SetPosition(away.Bar(cutoff) + 1);
    ASSERT_EQ(Sent().size(), sent + 2);
    win->UndoStack()->undo();
    EXPECT_EQ(win->Bar("Fcutoff")->Position(), away.Bar(cutoff));
    ASSERT_EQ(Sent().size(), sent + 4);
    // Undoing the receive too: back to the start, committed values with it.
    win->UndoStack()->undo();
    EXPECT_EQ(win->CurrentPanel(), before);
    EXPECT_EQ(win->CommittedValue(cutoff), cutoff.start);
    EXPECT_EQ(Sent().size(), sent + 4);
}

// Silence, damage or a foreign answer: the box says what came, and nothing
// on the panel, the undo stack or the wire changes.
TEST_F(ReceiveWindowTest, FailuresShowTheMessageAndChangeNothing)
{
    const struct {
        const char* what;
        bool answer;
        std::function<void(Message&)> alter;
        std::uint8_t synthId;
        std::string firstLine;
    } cases[] = {
        {"silent", false, nullptr, 0x10,
         "No answer from the synthesizer within 2 s. Check the MIDI In device in Preferences."},
        {"bad checksum", true, [](Message& m) { m[m.size() - 2] = (m[m.size() - 2] + 1) & 0x7F; }, 0x10,
         "Part 1 was not received, so nothing was changed."},
        {"synth at device 11H", true, nullptr, 0x11, "No answer from the synthesizer within 2 s."},
    };
    SynthHolds(0, AwayFromStart());
    for (const auto& c : cases) {
        synth.deviceId = c.synthId;
        const Panel before = win->CurrentPanel();
        const std::size_t from = Sent().size();
        const TimePoint start = now;
        ASSERT_TRUE(win->ReceivePatch()) << c.what;
        if (c.answer) Answer(from, c.alter);
        ASSERT_TRUE(win->Receiving()) << c.what;
        // Nothing new came: the silence counts from the start.
        EXPECT_EQ(win->Receive().Deadline(), start + 2s) << c.what;
        MoveClockAndFireTimer(start + 2s - 1ms - now);
        EXPECT_TRUE(win->Receiving()) << c.what << ": ended before 2 s of silence";
        auto box = test::AnswerBox(win.get(), "ReceivePatchError");
        MoveClockAndFireTimer(1ms);
        EXPECT_TRUE(box->seen) << c.what;
        EXPECT_TRUE(box->text.toStdString().starts_with(c.firstLine)) << c.what << ": " << box->text.toStdString();
        EXPECT_FALSE(win->Receiving()) << c.what;
        EXPECT_EQ(win->CurrentPanel(), before) << c.what;
        EXPECT_EQ(win->UndoStack()->count(), 0) << c.what;
        EXPECT_EQ(Sent().size(), from + 3) << c.what;
        EXPECT_TRUE(Action("mnuReceivePatch")->isEnabled()) << c.what;
    }
}

// Byte 3 of the requests is the device ID; a synth set to it answers, one at
// the default ignores them. Edits and Initialize > Part carry it too.
TEST_F(ReceiveWindowTest, TheDeviceIdGoesIntoEveryMessage)
{
    ASSERT_TRUE(QFile::copy(QStringLiteral(VELKO_SOURCE_DIR "/data/patchinit.txt"), dir.filePath("patchinit.txt")));
    for (const int id : {0x00, 0x11, 0x1F}) {
        ASSERT_TRUE(win->SetDeviceId(id));
        synth.deviceId = static_cast<std::uint8_t>(id);
        SynthHolds(0, AwayFromStart());
        const std::size_t from = Sent().size();
        ASSERT_TRUE(win->ReceivePatch());
        ASSERT_EQ(Sent().size(), from + 3);
        for (std::size_t i = from; i < Sent().size(); ++i) EXPECT_EQ(Sent()[i][2], id) << Hex(Sent()[i]);
        EXPECT_GE(Answer(from), 3u) << id;
        EXPECT_FALSE(win->Receiving()) << id;
        EXPECT_EQ(win->CurrentPanel(), AwayFromStart()) << id;
        win->UndoStack()->undo();

        Sent().clear();
        win->Bar("Fcutoff")->SetPosition(win->Bar("Fcutoff")->Position() == 100 ? 101 : 100);
        ASSERT_EQ(Sent().size(), 2u) << id;
        EXPECT_EQ(Sent()[0][2], id) << Hex(Sent()[0]);
        auto box = test::AnswerBox(win.get(), "InitPartQuestion");
        Sent().clear();
        Action("mnuInitPart")->trigger();
        ASSERT_EQ(Sent().size(), 5u);
        for (const Bytes& m : Sent()) EXPECT_EQ(m[2], id) << Hex(m);
        synth = sim::SimSynthCore(ShippedPatch());
    }
    EXPECT_FALSE(win->SetDeviceId(0x20));
    EXPECT_EQ(win->DeviceId(), 0x1F);
    synth.deviceId = 0x10;
    ASSERT_TRUE(win->ReceivePatch());
    EXPECT_EQ(Answer(Sent().size() - 3), 0u);  // the synth at 10H says nothing
    EXPECT_TRUE(win->Receiving());
}

TEST_F(ReceiveWindowTest, EscapeOrCancelStopsTheReceive)
{
    SynthHolds(0, AwayFromStart());
    const Panel before = win->CurrentPanel();
    enum class How { EscapeInABox, EscapeOnABar, Button };
    for (const How how : {How::EscapeInABox, How::EscapeOnABar, How::Button}) {
        const std::size_t from = Sent().size();
        ASSERT_TRUE(win->ReceivePatch());
        ASSERT_FALSE(win->ReceivePatch()) << "a second receive while one runs";
        EXPECT_EQ(Sent().size(), from + 3);
        switch (how) {
        case How::EscapeInABox:
            win->Box("LFO1")->setFocus();
            QTest::keyClick(win->Box("LFO1"), Qt::Key_Escape);
            break;
        case How::EscapeOnABar:
            win->Bar("FQ")->setFocus();
            QTest::keyClick(win->Bar("FQ"), Qt::Key_Escape);
            break;
        case How::Button: QTest::mouseClick(CancelButton(), Qt::LeftButton); break;
        }
        EXPECT_FALSE(win->Receiving()) << int(how);
        EXPECT_EQ(Status(), "Receive Patch cancelled; nothing was changed.") << int(how);
        EXPECT_FALSE(win->ReceiveTimer()->isActive());
        // Answers that come late change nothing.
        Answer(from);
        EXPECT_EQ(win->CurrentPanel(), before) << int(how);
        EXPECT_EQ(win->UndoStack()->count(), 0);
    }
    // Escape with no receive running is the keys' own again: nothing happens.
    win->Box("LFO1")->setFocus();
    QTest::keyClick(win->Box("LFO1"), Qt::Key_Escape);
    EXPECT_EQ(Status(), "Receive Patch cancelled; nothing was changed.");
}

// The real path in: bytes at "Velko In" in chunks that split messages, and
// other traffic between them, reach the receive as whole messages.
TEST_F(ReceiveWindowTest, AnswersComeInThroughTheMidiInput)
{
    SynthHolds(5, AwayFromStart());
    SelectPart(5);
    ASSERT_TRUE(win->ReceivePatch());
    EXPECT_EQ(win->MIDIInput1().OpenName(), "Velko In");
    Bytes stream;
    for (const Bytes& request : Sent())
        for (const Message& m : synth.Take(request, micros += 1000)) {
            stream.insert(stream.end(), m.begin(), m.end());
            stream.insert(stream.end(), {0xF8, 0x90, 0x40, 0x7F, 0xFE});
        }
    for (std::size_t at = 0; at < stream.size(); at += 7)
        midi->Receive(Bytes(stream.begin() + at, stream.begin() + std::min(at + 7, stream.size())), true);
    for (int i = 0; i < 200 && win->Receiving(); ++i) QTest::qWait(5);
    EXPECT_FALSE(win->Receiving());
    EXPECT_EQ(win->CurrentPanel(), AwayFromStart());
    EXPECT_EQ(Sent().size(), 3u);
}

// Requests queued behind a long burst: the 2 s of silence start when the
// queue will have sent them, not when they were queued.
TEST_F(ReceiveWindowTest, RequestsBehindABurstWaitForTheQueue)
{
    MidiOutPort& port = win->MIDIOutput1();
    port.SetSendGap(20ms);
    ASSERT_TRUE(win->SendPanel());
    const std::size_t waiting = port.PendingMessages();
    ASSERT_GT(waiting, 10u);
    ASSERT_TRUE(win->ReceivePatch());
    const auto ahead = win->Receive().Deadline() - now - 2s;
    EXPECT_GE(ahead, 20ms * static_cast<long long>(waiting + 3)) << port.PendingMessages();
    EXPECT_LT(ahead, 20ms * static_cast<long long>(waiting + 3) + 500ms);
    // Still queued when the timer fires (no event loop ran to send them):
    // it waits on.
    MoveClockAndFireTimer(win->Receive().Deadline() - now);
    ASSERT_GT(port.PendingMessages(), 0u);
    EXPECT_TRUE(win->Receiving());
    win->CancelReceive();
}

// A Send Panel queued behind the requests does not move the silence: the
// 2 s count from the moment the last request left the queue.
TEST_F(ReceiveWindowTest, TheSilenceCountsFromWhenTheLastRequestLeft)
{
    auto clock = std::make_shared<test::Clock>();
    MidiOutPort& port = win->MIDIOutput1();
    port.SetClock(std::make_unique<test::ManualClock>(clock));
    win->SetReceiveClock([clock] { return clock->now; });
    port.SetSendGap(200ms);
    ASSERT_TRUE(win->SendPanel());
    ASSERT_TRUE(win->ReceivePatch());
    const std::size_t lastRequest = Sent().size() + port.PendingMessages();
    SelectPart(1);  // another part: nothing merges into what waits
    ASSERT_TRUE(win->SendPanel());
    auto box = test::AnswerBox(win.get(), "ReceivePatchError");
    std::optional<PortClock::time_point> left;
    for (int i = 0; i < 10000 && win->Receiving(); ++i) {
        clock->now += 5ms;
        port.SendDue();
        if (!left && Sent().size() >= lastRequest) {
            left = clock->now;
            EXPECT_EQ(Hex(Sent()[lastRequest - 1]), Hex(BuildPatchRequests(0x10, 0).back()));
            EXPECT_EQ(win->Receive().Deadline(), *left + 2s);
            ASSERT_GT(port.PendingMessages(), 40u);
        }
        win->Receive_Timer();  // whenever the timer fires
        if (left && clock->now < *left + 2s) {
            ASSERT_TRUE(win->Receiving()) << "ended before 2 s of silence";
        }
    }
    ASSERT_TRUE(left);
    EXPECT_FALSE(win->Receiving());
    // The clock moves in 5 ms steps, and the port's sleeps to each message's
    // due time move it on by fractions of a millisecond: the end comes at
    // the first step past the 2 s.
    EXPECT_GE(clock->now, *left + 2s);
    EXPECT_LT(clock->now, *left + 2s + 5ms) << "ended " << (clock->now - *left - 2s) / 1us << " us late";
    EXPECT_TRUE(box->seen);
    EXPECT_TRUE(box->text.startsWith("No answer from the synthesizer within 2 s.")) << box->text.toStdString();
}

// Requests that never leave are not silence: the box says they could not be
// sent and why, at once, and nothing changes.
TEST_F(ReceiveWindowTest, RefusedRequestsSayTheyCouldNotBeSent)
{
    MidiOutPort& port = win->MIDIOutput1();
    const struct Case {
        const char* what;
        std::function<void()> refuse;
        const char* why;
    } cases[] = {
        {"port closed", [&] { port.Close(); },
         "The requests for part 1 could not be sent: the output device \"Velko (virtual port)\" is not open"},
        {"queue full",
         [&] {
             port.Open();
             port.SetSendGap(1000ms);
             const Bytes filler{0xF0, 0x7D, 0, 0, 0, 0, 0, 0, 0, 0xF7};
             while (port.PendingBytes() + filler.size() <= kSendQueueLimit) port.SendSysx(filler);
         },
         "The requests for part 1 could not be sent: the output is not keeping up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.refuse();
        const Panel before = win->CurrentPanel();
        auto box = test::AnswerBox(win.get(), "ReceivePatchError");
        EXPECT_FALSE(win->ReceivePatch());
        EXPECT_TRUE(box->seen);
        EXPECT_TRUE(box->text.startsWith(QString::fromUtf8(c.why))) << box->text.toStdString();
        EXPECT_FALSE(win->Receiving());
        EXPECT_TRUE(Action("mnuReceivePatch")->isEnabled());
        EXPECT_FALSE(win->ReceiveTimer()->isActive());
        EXPECT_EQ(win->CurrentPanel(), before);
    }
}

// Every message the status bar can show is readable whole at the window's
// size: it fits beside what else the bar shows, or the bar's tooltip holds
// all of it.
TEST_F(ReceiveWindowTest, EveryStatusMessageCanBeReadWhole)
{
    QStatusBar* status = win->EnsureStatusBar();
    int longOnes = 0;
    auto expectReadable = [&](const char* what) {
        const QString text = status->currentMessage();
        ASSERT_FALSE(text.isEmpty()) << what;
        // The bar's own margins and size grip, and the Cancel button while it shows.
        int room = status->width() - 30;
        if (CancelButton() && CancelButton()->isVisible()) room -= CancelButton()->width();
        const int wide = status->fontMetrics().horizontalAdvance(text);
        if (wide > room) ++longOnes;
        EXPECT_TRUE(wide <= room || status->toolTip() == text)
            << what << ": \"" << text.toStdString() << "\" is " << wide << " px in " << room << " px, tooltip \""
            << status->toolTip().toStdString() << "\"";
        if (wide < room - 60) {
            EXPECT_TRUE(status->toolTip().isEmpty()) << what << ": a tooltip for a short message";
        }
    };
    SynthHolds(8, AwayFromStart());
    SelectPart(8);
    ASSERT_TRUE(win->ReceivePatch());
    expectReadable("receiving");
    win->Bar("Fcutoff")->SetPosition(7);
    win->Bar("Fsustain")->SetPosition(9);
    win->Bar("Arelease")->SetPosition(9);
    Answer();
    expectReadable("received, three kept");
    ASSERT_TRUE(win->ReceivePatch());
    win->CancelReceive();
    expectReadable("cancelled");
    SyxDecode most;
    most.controlsSet = 26;
    most.messagesSkipped = 1000;
    most.valuesClamped = 26;
    status->showMessage(QString::fromStdString(DescribeSyxResult(most)));
    expectReadable("opened");
    status->showMessage(QString::fromStdString(SendingText({4999, 5000, false})));
    expectReadable("sending");
    ASSERT_TRUE(win->SavePatchFile(dir.filePath(QStringLiteral("the-warm-pad-for-the-second-set.syx"))));
    expectReadable("saved, a long name");
    win->Box("Partlist")->setEditText(QStringLiteral("x"));
    Action("mnuUndo")->trigger();
    expectReadable("choose a part");
    ASSERT_TRUE(win->SavePatchFile(dir.filePath(QStringLiteral("a.syx"))));
    expectReadable("saved, a short name");
    EXPECT_GE(longOnes, 3) << "the window is wider than the messages: the test proves nothing";
}

// With Play After Each Edit on, the applied answer is followed by one test
// note on the part's channel; a receive that is cancelled plays none.
TEST_F(ReceiveWindowTest, AnAppliedAnswerIsFollowedByTheTestNote)
{
    SynthHolds(3, AwayFromStart());
    SelectPart(3);
    Action("mnuPlayAfterEdit")->setChecked(true);
    Action("mnuReceivePatch")->trigger();
    QTest::qWait(20);
    const std::size_t requests = Sent().size();
    EXPECT_EQ(Hex(Sent()), Hex(BuildPatchRequests(0x10, 3)));
    EXPECT_GE(Answer(), 3u);
    ASSERT_FALSE(win->Receiving());
    QTest::qWait(20);
    ASSERT_EQ(Sent().size(), requests + 1) << Hex(Sent());
    EXPECT_EQ(Hex(Sent().back()), "93 3C 64");

    win->TestNotePlayer().Stop();
    Sent().clear();
    Action("mnuReceivePatch")->trigger();
    win->CancelReceive();
    QTest::qWait(20);
    EXPECT_EQ(Hex(Sent()), Hex(BuildPatchRequests(0x10, 3)));
}

}  // namespace

VELKO_WIDGET_TEST_MAIN()
