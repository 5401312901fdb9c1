// The whole synthesizer in the editor window, offscreen: Save All Parts
// against the simulated synthesizer's answers on a clock the test moves,
// Send All Parts through the fake backend, and Open Patch on a file of
// several parts.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoStack>

#include "support/answerbox.h"
#include "support/fakebackend.h"
#include "support/hexdump.h"
#include "support/panelfixtures.h"
#include "support/qtestmain.h"
#include "simsynth/simsynthcore.h"
#include "messages/allparts.h"
#include "messages/request.h"
#include "windows/frmmain.h"

using namespace velko;
using namespace std::chrono_literals;

namespace {

using test::Bytes;
using test::Hex;
using test::SamePanel;
using test::ShippedPatch;
using TimePoint = PatchReceive::TimePoint;

// Chooses `path` in the next file dialog of that object name, or cancels it
// when path is empty.
struct DialogAnswer {
    // Set once a matching dialog was met, before it is accepted or rejected. A test can thus also
    // assert that no dialog came up.
    bool seen = false;
};
// Polls every 10 ms from the event loop, so it also fires inside the modal loop of the dialog it
// waits for. The timer belongs to owner and goes on looking until a match or until owner is
// destroyed. The lambda keeps objectName as a bare pointer, so pass a string literal.
std::shared_ptr<DialogAnswer> AnswerFileDialog(QObject* owner, const char* objectName, const QString& path)
{
    auto out = std::make_shared<DialogAnswer>();
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Another modal widget, or a file dialog of another name, is left alone and the timer
        // tries again.
        if (!dialog || dialog->objectName() != QLatin1String(objectName)) return;
        // Stopped before the dialog is closed, so one call answers one dialog.
        timer->stop();
        out->seen = true;
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(path);
        // QFileDialog::accept is protected and QDialog's is public. The call is virtual, so the
        // cast still runs the file dialog's own override.
        static_cast<QDialog*>(dialog)->accept();  // as its Save button does
    });
    timer->start(10);
    return out;
}

// The header of a fresh SendState, not the window's. Files and expected messages built from it do
// not follow a device ID that a test sets in the window.
Message Header()
{
    SendState s;
    BuildSysxHeader(s);
    return s.SysxHeader;
}

// Entry p is PanelForPart(p), the sound SynthHoldsNineSounds gives the same part, so the two can
// be compared. A bar of 0..127 that starts at 64, say, stands at 69 for index 0 and at 109 for
// index 8.
AllPanels NinePanels()
{
    AllPanels panels;
    for (int p = 0; p < kPartCount; ++p) panels[static_cast<std::size_t>(p)] = test::PanelForPart(p);
    return panels;
}

// Joins in the order given, so a file can hold its parts out of numerical order.
Bytes Concat(const std::vector<Bytes>& parts)
{
    Bytes out;
    for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The test stands between window and synthesizer. The window sends through the fake backend into
// midi, the test hands those bytes to synth, and the answers go back through ReceiveSysx. Nothing
// is answered by itself, so a test decides when a part replies, and silence passes only when it
// moves now.
class AllPartsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        auto port = std::make_unique<MidiOutPort>(test::MakeFakeBackend(midi), dir.path().toStdString());
        // No pause between messages by default. Tests that need a queue still waiting set a longer
        // gap themselves.
        port->SetSendGap(0ms);
        port->DeviceCount();
        port->SelectDevice(-1);
        port->Open();
        win = std::make_unique<FrmMain>(std::move(port), dir.path());
        // Captures this and reads now at each call, so a test moves the window's receive time by
        // assigning the field.
        win->SetReceiveClock([this] { return now; });
        win->show();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // window that never showed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
        SelectPart(0);
    }

    // Returned by reference, so a test can clear it and then count only what a later step sends.
    std::vector<Bytes>& Sent() { return midi->sentVirtual; }
    QAction* Action(const char* n) const { return win->findChild<QAction*>(QString::fromLatin1(n)); }
    QPushButton* CancelButton() const { return win->findChild<QPushButton*>(QStringLiteral("ReceiveCancel")); }
    QString Status() const { return win->EnsureStatusBar()->currentMessage(); }

    // The index counts from 0. The text is set as well, so that it agrees with the index even when
    // the index was already current and setCurrentIndex changed nothing.
    void SelectPart(int index)
    {
        QComboBox* box = win->Box("Partlist");
        box->setCurrentIndex(index);
        box->setEditText(box->itemText(index));
    }

    // Feeds the simulated synthesizer directly, past the window, so Sent() stays empty and holds
    // only what the window sends later. The messages arrive 20 ms apart in the synthesizer's time.
    void SynthHoldsNineSounds()
    {
        for (int p = 0; p < kPartCount; ++p)
            for (const Message& m : PanelMessages(Header(), p, test::PanelForPart(p))) synth.Take(m, micros += 20000);
    }

    // The synth answers every request sent since `from`, unless `silent`
    // says the part keeps quiet; then the silence is waited out. Until the
    // run is over. The status bar's texts on the way are kept.
    void AnswerUntilDone(const std::function<bool(int)>& silent = nullptr)
    {
        std::size_t from = 0;
        // Each turn serves the part being asked, by its answers or by its timeout. Nine parts need
        // nine turns; the guard ends a run that no longer moves on, and the check after the loop
        // then fails.
        for (int guard = 0; win->SavingAllParts() && guard < 20; ++guard) {
            // Taken once a turn, before any answer is delivered, so a full run leaves one text for
            // each part.
            seen.push_back(Status());
            EXPECT_TRUE(CancelButton() && CancelButton()->isVisible());
            const int part = win->AllParts().Part();
            std::vector<Message> answers;
            // The answers are gathered before any is delivered, because delivering the last one
            // can make the window send the next part's requests into the very list walked here.
            for (std::size_t i = from; i < Sent().size(); ++i)
                for (Message& m : synth.Take(Sent()[i], micros += 1000)) answers.push_back(std::move(m));
            // Must be read before the answers are delivered: requests sent during the delivery
            // then lie past this mark and are answered on the next turn.
            from = Sent().size();
            // The synthesizer still took the requests; only its answers are lost. The part passed
            // to silent counts from 0.
            if (silent && silent(part)) answers.clear();
            for (const Message& m : answers) {
                now += 10ms;
                win->ReceiveSysx(m);
            }
            // Still on the same part, so no whole answer came. The clock jumps to the deadline and
            // the timeout is called by hand, which spares the test the real wait.
            if (win->SavingAllParts() && win->AllParts().Part() == part) {
                now = win->AllParts().Deadline();
                win->AllParts_Timer();
            }
        }
        EXPECT_FALSE(win->SavingAllParts());
    }

    // WriteOnly truncates, so a name used twice holds just the later bytes. Empty bytes give an
    // empty file that exists.
    QString WriteFile(const char* name, const Bytes& bytes)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        return path;
    }

    Bytes ReadFile(const QString& path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        return Bytes(data.begin(), data.end());
    }

    QTemporaryDir dir;
    // Shared with the fake backend, so the test can still read what was sent after the port has
    // moved into the window.
    std::shared_ptr<test::FakeMidiState> midi = std::make_shared<test::FakeMidiState>();
    std::unique_ptr<FrmMain> win;
    sim::SimSynthCore synth{ShippedPatch()};
    // The synthesizer's own time in microseconds, apart from now. It only grows, also across the
    // several synthesizers of one test.
    long long micros = 0;
    TimePoint now = TimePoint{} + 1000h;
    std::vector<QString> seen;
};

// The two commands sit in the File menu after Receive Patch, and no two
// actions of the window share a key.
TEST_F(AllPartsWindowTest, TheCommandsAndTheirKeysClashWithNothing)
{
    auto* file = win->findChild<QMenu*>(QStringLiteral("mnuFile"));
    ASSERT_NE(file, nullptr);
    const QList<QAction*> actions = file->actions();
    // Guards the fixed indexes 5 and 6 used next.
    ASSERT_GE(actions.size(), 7);
    EXPECT_EQ(actions[5], Action("mnuSaveAllParts"));
    EXPECT_EQ(actions[6], Action("mnuSendAllParts"));
    EXPECT_EQ(Action("mnuSaveAllParts")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    EXPECT_EQ(Action("mnuSendAllParts")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+O")));
    std::set<QString> keys, accelerators;
    for (QAction* a : win->findChildren<QAction*>())
        for (const QKeySequence& k : a->shortcuts())
            EXPECT_TRUE(keys.insert(k.toString()).second) << k.toString().toStdString() << " twice";
    // The keys reach the commands also from a box's text field.
    for (const char* box : {"LFO1", "Partlist"}) {
        SCOPED_TRACE(box);
        win->Box(box)->setFocus();
        QTest::keyClick(win->Box(box), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_TRUE(win->SavingAllParts());
        // Ends the run, since the command is disabled while one is going and the next box's key
        // would not reach it.
        win->CancelReceive();
    }
    for (QAction* a : actions) {
        // The letter after the ampersand is the menu accelerator. It is compared in lower case,
        // because Alt+S and Alt+s are the same key. An entry without an ampersand, a separator
        // too, fails the test.
        const QString text = a->text();
        const auto amp = text.indexOf(QLatin1Char('&'));
        ASSERT_GE(amp, 0) << text.toStdString();
        EXPECT_TRUE(accelerators.insert(text.mid(amp + 1, 1).toLower()).second) << text.toStdString();
    }
}

TEST_F(AllPartsWindowTest, SaveAllPartsWritesEveryPartAsTheSynthHoldsIt)
{
    SynthHoldsNineSounds();
    // Part, value field, panel and undo count are put in a known state here and compared at the
    // end: saving must leave the editor as it was.
    SelectPart(4);
    win->ShowValue()->setText(QStringLiteral("42"));
    const Panel before = win->CurrentPanel();
    const int steps = win->UndoStack()->count();
    const QString path = dir.filePath(QStringLiteral("all.syx"));
    auto dialog = AnswerFileDialog(win.get(), "SaveAllPartsDialog", path);

    Action("mnuSaveAllParts")->trigger();
    ASSERT_TRUE(win->SavingAllParts());
    EXPECT_FALSE(Action("mnuSaveAllParts")->isEnabled());
    EXPECT_FALSE(Action("mnuReceivePatch")->isEnabled());
    // The direct call is refused too, not just the menu entry, so two receives cannot mix their
    // answers.
    EXPECT_FALSE(win->ReceivePatch());
    // Part 1 only: the next is asked once this one is over.
    EXPECT_EQ(Hex(Sent()), Hex(BuildPatchRequests(kDefaultDeviceId, 0)));
    EXPECT_TRUE(win->AllPartsTimer()->isActive());
    AnswerUntilDone();

    std::vector<QString> want;
    // The text counts parts from 1, while AllParts().Part() counts from 0.
    for (int p = 1; p <= kPartCount; ++p) want.push_back(QStringLiteral("Receiving part %1 of 9\u2026").arg(p));
    EXPECT_EQ(seen, want);
    // Nothing but the requests, part after part.
    std::vector<Bytes> requests;
    for (int p = 0; p < kPartCount; ++p)
        for (const Message& m : BuildPatchRequests(kDefaultDeviceId, static_cast<std::uint8_t>(p)))
            requests.push_back(m);
    EXPECT_EQ(Sent(), requests) << Hex(Sent());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->seen; }, 5000));
    // A wait of its own, because seen is set before the dialog is accepted and the file is written
    // only after that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(path); }, 5000));
    // The sounds went into the synthesizer as messages, came back as answers and were written as a
    // file. Equal bytes show that nothing changed on that way.
    const Bytes file = ReadFile(path);
    const Bytes expected = AllPartsBytes(Header(), NinePanels());
    EXPECT_EQ(file, expected) << Hex(file) << "\nexpected\n" << Hex(expected);
    EXPECT_EQ(Status(), "Saved 9 parts to all.syx");
    EXPECT_FALSE(CancelButton()->isVisible());
    EXPECT_TRUE(Action("mnuSaveAllParts")->isEnabled());
    EXPECT_TRUE(Action("mnuReceivePatch")->isEnabled());
    EXPECT_EQ(win->CurrentPanel(), before);
    EXPECT_EQ(win->ShowValue()->text(), "42");
    EXPECT_EQ(win->UndoStack()->count(), steps);
    // Counted again after the file was written: choosing the file and saving it send nothing more.
    EXPECT_EQ(Sent().size(), requests.size());
}

TEST_F(AllPartsWindowTest, ASilentPartGivesTheErrorBoxAndNoFile)
{
    SynthHoldsNineSounds();
    const Panel before = win->CurrentPanel();
    // Set up before the run, because the box is opened and answered inside AnswerUntilDone.
    auto box = test::AnswerBox(win.get(), "SaveAllPartsError");
    auto dialog = AnswerFileDialog(win.get(), "SaveAllPartsDialog", dir.filePath(QStringLiteral("x.syx")));
    ASSERT_TRUE(win->SaveAllParts());
    // Index 6 is the part the box calls part 7.
    AnswerUntilDone([](int part) { return part == 6; });
    EXPECT_TRUE(box->seen);
    EXPECT_EQ(box->caption, "Save All Parts");
    EXPECT_TRUE(
        box->text.startsWith("No file was written: part 7 gave no whole answer.\n"
                             "Part 7: no answer from the synthesizer within 2 s."))
        << box->text.toStdString();
    // Several 10 ms polls of the dialog timer, enough for a save dialog to be noticed if one were
    // opened.
    QTest::qWait(50);
    EXPECT_FALSE(dialog->seen);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x.syx"))));
    EXPECT_EQ(win->CurrentPanel(), before);
    EXPECT_EQ(Sent().size(), 27u);  // all nine were still asked
}

TEST_F(AllPartsWindowTest, EscapeOrCancelStopsIt)
{
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel button");
        Sent().clear();
        ASSERT_TRUE(win->SaveAllParts());
        // Lets the first part time out unanswered, so the cancel comes in the middle of a run that
        // is already on its second part, index 1.
        now = win->AllParts().Deadline();
        win->AllParts_Timer();
        ASSERT_EQ(win->AllParts().Part(), 1);
        ASSERT_TRUE(CancelButton()->isVisible());
        if (escape)
            QTest::keyClick(win.get(), Qt::Key_Escape);
        else
            QTest::mouseClick(CancelButton(), Qt::LeftButton);
        EXPECT_FALSE(win->SavingAllParts());
        EXPECT_FALSE(win->AllPartsTimer()->isActive());
        EXPECT_FALSE(CancelButton()->isVisible());
        EXPECT_EQ(Status(), "Save All Parts cancelled; nothing was written.");
        // Two parts asked with three requests each; the cancel asks for no third part.
        EXPECT_EQ(Sent().size(), 6u);
        EXPECT_TRUE(Action("mnuSaveAllParts")->isEnabled());
    }
}

// Each part's requests wait behind a burst: its silence counts from when the
// queue will have sent them. A closed output stops the run at once.
TEST_F(AllPartsWindowTest, RequestsWaitForTheQueueAndAClosedOutputStopsTheRun)
{
    MidiOutPort& port = win->MIDIOutput1();
    port.SetSendGap(20ms);
    ASSERT_TRUE(win->SendPanel());
    // Counted before the save adds its own three requests, hence the + 3 in the bounds below.
    const std::size_t waiting = port.PendingMessages();
    ASSERT_GT(waiting, 10u);
    ASSERT_TRUE(win->SaveAllParts());
    // What the deadline holds beyond the 2 s of silence is the time allowed for the queue. With 50
    // messages waiting it must be at least 20 ms * 53 = 1060 ms and less than 1560 ms.
    const auto ahead = win->AllParts().Deadline() - now - 2s;
    EXPECT_GE(ahead, 20ms * static_cast<long long>(waiting + 3)) << port.PendingMessages();
    EXPECT_LT(ahead, 20ms * static_cast<long long>(waiting + 3) + 500ms);
    // Still queued when the timer fires: part 1 waits on.
    now = win->AllParts().Deadline();
    // Moving now does not drain the port's queue, so the deadline passes while requests still
    // wait. The timeout must not count that as the part's silence.
    win->AllParts_Timer();
    ASSERT_GT(port.PendingMessages(), 0u);
    EXPECT_EQ(win->AllParts().Part(), 0);
    win->CancelReceive();
    EXPECT_FALSE(win->SavingAllParts());

    port.Close();
    auto box = test::AnswerBox(win.get(), "SaveAllPartsError");
    // The failure is known at once: the call returns false with the box already answered, and the
    // command is enabled again.
    EXPECT_FALSE(win->SaveAllParts());
    EXPECT_TRUE(box->seen);
    EXPECT_TRUE(box->text.startsWith("The requests for part 1 could not be sent: the output device"))
        << box->text.toStdString();
    EXPECT_TRUE(box->text.endsWith("No file was written.")) << box->text.toStdString();
    EXPECT_FALSE(win->SavingAllParts());
    EXPECT_TRUE(Action("mnuSaveAllParts")->isEnabled());
}

TEST_F(AllPartsWindowTest, SendAllPartsSendsEachPartToItsPartAndLeavesThePanel)
{
    const QString path = WriteFile("all.syx", AllPartsBytes(Header(), NinePanels()));
    SelectPart(2);
    const Panel before = win->CurrentPanel();
    const int steps = win->UndoStack()->count();
    win->SendAllPartsFromFile(path);
    const std::vector<Message> want = AllPartsMessages(Header(), NinePanels());
    (void)QTest::qWaitFor([&] { return Sent().size() == want.size(); }, 5000);
    // The wait above only gives the queue time and its result is dropped; a shortfall is reported
    // here with the count reached.
    EXPECT_EQ(Sent().size(), want.size());
    EXPECT_EQ(Sent(), want) << Hex(Sent());
    (void)QTest::qWaitFor([&] { return Status() == QStringLiteral("Sent 9 parts"); }, 5000);
    EXPECT_EQ(Status(), QStringLiteral("Sent 9 parts"));
    EXPECT_EQ(win->CurrentPanel(), before);
    EXPECT_EQ(win->UndoStack()->count(), steps);
    // The synth, powered on afresh, takes every part.
    sim::SimSynthCore fresh(ShippedPatch());
    for (const Bytes& m : Sent()) fresh.Take(m, micros += 20000);
    // Gets the same nine sounds without the window. Equal dumps then show that each part of the
    // file reached its own part and no other.
    sim::SimSynthCore reference(ShippedPatch());
    for (int p = 0; p < kPartCount; ++p)
        for (const Message& m : PanelMessages(Header(), p, test::PanelForPart(p))) reference.Take(m, micros += 20000);
    for (std::size_t p = 0; p < kPartCount; ++p) EXPECT_EQ(fresh.DumpPart(p), reference.DumpPart(p)) << p + 1;
}

// The parts go to the synthesizer set up now, whatever device ID the file
// was saved for; while a receive runs nothing is sent among its answers.
TEST_F(AllPartsWindowTest, SendAllPartsUsesTheDeviceIdOfNowAndWaitsForAReceive)
{
    const QString path = WriteFile("all.syx", AllPartsBytes(Header(), NinePanels()));
    ASSERT_TRUE(win->ReceivePatch());
    // Drops the receive's own requests, so that anything found below came from Send All Parts.
    Sent().clear();
    win->SendAllPartsFromFile(path);
    EXPECT_TRUE(Sent().empty()) << Hex(Sent());
    EXPECT_EQ(Status(), "Send All Parts waits until the receive is over.");
    win->CancelReceive();

    ASSERT_TRUE(win->SetDeviceId(0x11));
    win->SendAllPartsFromFile(path);
    (void)QTest::qWaitFor([&] { return Sent().size() == std::size_t{459}; }, 5000);
    // Nine parts of 51 messages each. Nothing was cleared since the refused send, so the count
    // also shows that it left nothing queued.
    EXPECT_EQ(Sent().size(), std::size_t{459});
    for (const Bytes& m : Sent()) EXPECT_TRUE(IsWellFormedDataSet(m, 0x11)) << Hex(m);
    (void)QTest::qWaitFor([&] { return Status() == QStringLiteral("Sent 9 parts"); }, 5000);
    EXPECT_EQ(Status(), QStringLiteral("Sent 9 parts"));
}

TEST_F(AllPartsWindowTest, SendAllPartsShowsTheQueuesProgress)
{
    // 153 messages at 2 ms take about 0.3 s, long enough for a look every 10 ms to catch the
    // progress text.
    win->MIDIOutput1().SetSendGap(2ms);
    const AllPanels nine = NinePanels();
    const QString path = WriteFile(
        "three.syx",
        Concat({PanelBytes(Header(), 0, nine[0]), PanelBytes(Header(), 3, nine[3]), PanelBytes(Header(), 8, nine[8])}));
    win->SendAllPartsFromFile(path);
    bool progress = false;
    // Ends at the final text, or after 400 turns of 10 ms, about 4 s.
    for (int i = 0; i < 400 && Status() != QStringLiteral("Sent 3 parts"); ++i) {
        progress = progress || Status().startsWith(QStringLiteral("Sending "));
        QTest::qWait(10);
    }
    EXPECT_TRUE(progress);
    EXPECT_EQ(Status(), "Sent 3 parts");
    EXPECT_EQ(Sent().size(), 153u);
}

// A close while the parts go out drops what still waits: that is said in
// the error box, never reported as sent.
TEST_F(AllPartsWindowTest, AClosedOutputDuringTheBurstIsNotReportedAsSent)
{
    // At this gap 459 messages need about 9 s, so a close after the first three finds most of them
    // still waiting.
    win->MIDIOutput1().SetSendGap(20ms);
    const QString path = WriteFile("nine.syx", AllPartsBytes(Header(), NinePanels()));
    auto box = test::AnswerBox(win.get(), "SendAllPartsError");
    win->SendAllPartsFromFile(path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Sent().size() >= 3u; }, 5000));
    win->MIDIOutput1().Close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->seen; }, 5000));
    EXPECT_LT(Sent().size(), 459u);
    EXPECT_TRUE(box->text.contains(QStringLiteral("of the 459 messages"))) << box->text.toStdString();
    // Gives a late status text the time to appear before its absence is checked.
    QTest::qWait(50);
    EXPECT_NE(Status(), QStringLiteral("Sent 9 parts"));
}

TEST_F(AllPartsWindowTest, ABrokenFileSendsNothing)
{
    Bytes badLast = AllPartsBytes(Header(), NinePanels());
    // The byte before the closing F7 is the last message's checksum. Flipping its lowest bit
    // leaves it a valid data byte, so only the sum is wrong, and only in the last part: the eight
    // good parts before it must not go out either.
    badLast[badLast.size() - 2] ^= 1;
    // Each case names a word the box must contain, so a file refused for some other reason fails
    // the test.
    const struct {
        const char* name;
        Bytes bytes;
        const char* says;
    } cases[] = {
        {"badsum.syx", badLast, "checksum"},
        {"cut.syx", Bytes(badLast.begin(), badLast.end() - 1), "F7H"},
        {"foreign.syx", {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, "Velko"},
        {"empty.syx", {}, "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto box = test::AnswerBox(win.get(), "SendAllPartsError");
        // The box is answered before the call returns, so seen can be checked without waiting.
        win->SendAllPartsFromFile(WriteFile(c.name, c.bytes));
        EXPECT_TRUE(box->seen);
        EXPECT_EQ(box->caption, "Send All Parts");
        EXPECT_TRUE(box->text.contains(QString::fromLatin1(c.name))) << box->text.toStdString();
        EXPECT_TRUE(box->text.contains(QString::fromLatin1(c.says))) << box->text.toStdString();
        // Time for a message sent by mistake to reach the backend.
        QTest::qWait(20);
        EXPECT_TRUE(Sent().empty()) << Hex(Sent());
    }
    // A good file with the output closed: said, and nothing half sent.
    win->MIDIOutput1().Close();
    auto box = test::AnswerBox(win.get(), "SendAllPartsError");
    win->SendAllPartsFromFile(WriteFile("good.syx", AllPartsBytes(Header(), NinePanels())));
    EXPECT_TRUE(box->seen);
    EXPECT_TRUE(box->text.contains(QStringLiteral("is not open"))) << box->text.toStdString();
    EXPECT_TRUE(Sent().empty());
}

// Open Patch takes the selected part from a file of several, or the lowest
// it holds; a file of one part opens as before, whatever its part byte.
TEST_F(AllPartsWindowTest, OpenPatchTakesOnePartOfAFileOfSeveral)
{
    const AllPanels nine = NinePanels();
    // Here selected and taken count from 0 and the status text from 1. In two.syx part 7 comes
    // before part 3 and part 1 is selected, so taking part 3 shows that the lowest part wins, not
    // the first in the file.
    const struct {
        const char* name;
        Bytes bytes;
        int selected;
        int taken;           // the part of the file whose sound the panel gets
        const char* status;  // how the status bar starts
    } cases[] = {
        {"all.syx", AllPartsBytes(Header(), nine), 4, 4, "From part 5 of the file's parts 1\u20139: "},
        {"two.syx", Concat({PanelBytes(Header(), 6, nine[6]), PanelBytes(Header(), 2, nine[2])}), 0, 2,
         "From part 3 of the file's parts 3, 7: "},
        {"two-held.syx", Concat({PanelBytes(Header(), 6, nine[6]), PanelBytes(Header(), 2, nine[2])}), 6, 6,
         "From part 7 of the file's parts 3, 7: "},
        {"one.syx", PanelBytes(Header(), 7, nine[7]), 1, 7, "26 controls set, 0 messages skipped."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelectPart(c.selected);
        // Leaves only this case's messages for the comparison at the end of the loop.
        Sent().clear();
        ASSERT_TRUE(win->OpenPatchFile(WriteFile(c.name, c.bytes)));
        EXPECT_TRUE(SamePanel(win->CurrentPanel(), nine[static_cast<std::size_t>(c.taken)]));
        // Only the start is compared, as the text goes on after it. The expected text is read as
        // UTF-8 because of the en dash in the first case.
        EXPECT_TRUE(Status().startsWith(QString::fromUtf8(c.status))) << Status().toStdString();
        // Sent to the selected part, as Open Patch always sends.
        const std::vector<Message> want = PanelMessages(Header(), c.selected, nine[static_cast<std::size_t>(c.taken)]);
        EXPECT_EQ(Sent(), want) << Hex(Sent());
    }
}

}  // namespace

// Defines main. It sets the temporary settings folder and the platform before QApplication is
// made, which reads the platform from the environment as it starts.
VELKO_WIDGET_TEST_MAIN()
