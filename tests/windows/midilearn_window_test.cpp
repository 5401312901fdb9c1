// MIDI Learn in the editor window, offscreen: control changes come in
// through the fake backend's "Velko In", as a keyboard's knobs send them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include "messages/controllermap.h"
#include "messages/parammap.h"
#include "settings/usersettings.h"
#include "support/editorfixture.h"
#include "support/fakebackend.h"
#include "support/hexdump.h"
#include "support/qtestmain.h"
#include "support/recordingtarget.h"
#include "windows/frmmain.h"
#include "windows/midilearn.h"
#include "windows/paramscrollbar.h"

using namespace velko;

namespace {

using test::Bytes;
using test::Hex;

// What the bar's own commit at that position sends to part 1.
std::vector<Bytes> CommitBytes(const char* bar, int position)
{
    // A fresh state and a separate target keep this from touching the window's own state or its
    // list of sent messages. The name must be one FindScrollBar knows, since the result is
    // dereferenced.
    SendState state;
    BuildSysxHeader(state);
    test::RecordingTarget target;
    SysexSender sender(state, target);
    Commit(sender, Control(*FindScrollBar(bar)), position);
    return target.sent;
}

class MidiLearnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // No mapping is left from a test before.
        ASSERT_TRUE(UserSettings().SetControllers(ControllerMap()));
        win = std::make_unique<FrmMain>(test::OpenUnpacedFakePort(midi, dir.path().toStdString()), dir.path());
        // Tests move time by changing the member, so undo merging does not depend on how fast they
        // run.
        win->SetUndoClock([this] { return now; });
        win->ApplyUserSettings(UserSettings());  // opens "Velko In", as at start-up
        ASSERT_TRUE(win->MIDIInput1().IsOpen());
        QComboBox* part = win->Box("Partlist");
        part->setCurrentIndex(0);
        part->setEditText(part->itemText(0));
        win->show();
        win->activateWindow();
        // Key presses reach a bar through keyboard focus, which needs an active window; LearnFor
        // checks that focus before it types.
        ASSERT_TRUE(QTest::qWaitForWindowActive(win.get()));
    }

    // Returned by reference so that a test can clear it and then see only what the next action
    // sends.
    std::vector<Bytes>& Sent() { return midi->sentVirtual; }
    QString Status() const { return win->EnsureStatusBar()->currentMessage(); }
    ParamScrollBar* Bar(const char* name) const { return win->Bar(name); }

    // Ctrl+M with the focus on the bar.
    void LearnFor(const char* name)
    {
        Bar(name)->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), Bar(name));
        QTest::keyClick(Bar(name), Qt::Key_M, Qt::ControlModifier);
    }

    // A control change at "Velko In", taken by the event loop.
    void Knob(int channel, int controller, int value)
    {
        // Channels count from 0 here, while the status bar counts from 1: channel 2 gives status
        // byte 0xB2 and is shown as channel 3. Controller and value are MIDI data bytes, 0 to 127.
        // The wait runs the event loop until the fake's queue is empty, then 10 ms more for work
        // that follows.
        const std::size_t before = taken;
        midi->Receive({static_cast<std::uint8_t>(0xB0 | channel), static_cast<std::uint8_t>(controller),
                       static_cast<std::uint8_t>(value)},
                      true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return midi->pendingInput.empty(); }, 1000));
        QTest::qWait(10);
        taken = before + 1;
    }

    // Members are destroyed in reverse order, so the window goes before the fake's state and the
    // directory it was opened with.
    QTemporaryDir dir;
    std::shared_ptr<test::FakeMidiState> midi = std::make_shared<test::FakeMidiState>();
    std::unique_ptr<FrmMain> win;
    qint64 now = 100000;
    std::size_t taken = 0;
};

TEST_F(MidiLearnTest, LearnMapsTheNextControlChangeAndStoresIt)
{
    LearnFor("Fcutoff");
    EXPECT_TRUE(win->Learn().Armed());
    EXPECT_EQ(Status(), QStringLiteral("Move a knob for Fcutoff\u2026"));
    // Read after arming and before the knob moves, so a jump caused by the learned change itself
    // would show.
    const int before = Bar("Fcutoff")->Position();
    Sent().clear();
    Knob(0, 74, 10);
    EXPECT_FALSE(win->Learn().Armed());
    EXPECT_EQ(Status(), QStringLiteral("Fcutoff \u2190 channel 1, CC 74"));
    EXPECT_EQ(win->Learn().Map().BarFor({0, 74}), FindScrollBar("Fcutoff"));
    // A newly built UserSettings is compared with the window's map, which shows that the mapping
    // is stored at once and not first when the window closes.
    EXPECT_EQ(UserSettings().Controllers(), win->Learn().Map());
    // The change that was learned moves nothing.
    EXPECT_EQ(Bar("Fcutoff")->Position(), before);
    EXPECT_TRUE(Sent().empty()) << Hex(Sent());
}

TEST_F(MidiLearnTest, MenuItemFollowsRandomizeAndSitsBeforePreferences)
{
    auto* learn = win->findChild<QAction*>(QStringLiteral("mnuMidiLearn"));
    ASSERT_NE(learn, nullptr);
    EXPECT_EQ(learn->text(), QStringLiteral("MIDI &Learn"));
    EXPECT_EQ(learn->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_M));
    const auto actions = win->findChild<QMenu*>(QStringLiteral("mnuEdit"))->actions();
    const auto at = actions.indexOf(learn);
    // indexOf gives -1 for an action that is not in the menu; this check and the one on at + 2
    // keep the neighbour lookups inside the list.
    ASSERT_GE(at, 1);
    ASSERT_NE(actions[at - 1]->menu(), nullptr);
    EXPECT_EQ(actions[at - 1]->menu()->objectName(), QStringLiteral("mnuRandomize"));
    ASSERT_LT(at + 2, actions.size());
    EXPECT_TRUE(actions[at + 1]->isSeparator());
    EXPECT_EQ(actions[at + 2]->objectName(), QStringLiteral("mnuPreferences"));
}

TEST_F(MidiLearnTest, WithoutABarInFocusTheStatusBarSaysWhatToDo)
{
    win->Box("LFO1")->setFocus();
    QTest::keyClick(win->Box("LFO1"), Qt::Key_M, Qt::ControlModifier);
    EXPECT_FALSE(win->Learn().Armed());
    EXPECT_EQ(Status(), QStringLiteral("MIDI Learn: click or Tab to the bar a knob should move, then learn."));
    // A knob moved after the refusal must not be taken as the one to learn.
    Knob(0, 74, 10);
    EXPECT_TRUE(win->Learn().Map().Empty());
}

TEST_F(MidiLearnTest, EscapeCancels)
{
    LearnFor("FQ");
    ASSERT_TRUE(win->Learn().Armed());
    QTest::keyClick(Bar("FQ"), Qt::Key_Escape);
    EXPECT_FALSE(win->Learn().Armed());
    EXPECT_EQ(Status(), QStringLiteral("MIDI Learn cancelled; nothing was mapped."));
    // After the cancel the same kind of change has to be ignored completely: no mapping, no
    // message, and the bar still at its start position.
    Sent().clear();
    Knob(0, 71, 100);
    EXPECT_TRUE(win->Learn().Map().Empty());
    EXPECT_TRUE(Sent().empty()) << Hex(Sent());
    EXPECT_EQ(Bar("FQ")->Position(), FindScrollBar("FQ")->start);
}

TEST_F(MidiLearnTest, EscapeStillCancelsAReceive)
{
    // Armed first: the receive takes the key over.
    LearnFor("FQ");
    ASSERT_TRUE(win->ReceivePatch());
    EXPECT_FALSE(win->Learn().Armed());
    // Learning is already disarmed at this point, so this Escape can only end the receive.
    QTest::keyClick(Bar("FQ"), Qt::Key_Escape);
    EXPECT_FALSE(win->Receiving());
    // Learn while a receive runs is refused, and Escape is the receive's.
    ASSERT_TRUE(win->ReceivePatch());
    LearnFor("FQ");
    EXPECT_FALSE(win->Learn().Armed());
    EXPECT_EQ(Status(), QStringLiteral("MIDI Learn waits until the receive is over."));
    QTest::keyClick(Bar("FQ"), Qt::Key_Escape);
    EXPECT_FALSE(win->Receiving());
}

TEST_F(MidiLearnTest, AControllerLearnedForASecondBarMovesOnlyThatBar)
{
    LearnFor("Fcutoff");
    Knob(0, 74, 1);
    LearnFor("FQ");
    // The same channel and controller are learned again, which replaces the first entry instead of
    // adding one; the map is left with a single mapping. This change only teaches, so both bars
    // still stand at their start.
    Knob(0, 74, 1);
    EXPECT_EQ(Status(), QStringLiteral("FQ \u2190 channel 1, CC 74"));
    ASSERT_EQ(win->Learn().Map().Mappings().size(), 1u);
    Sent().clear();
    // Value 127 puts FQ at 128, and the bytes must equal those of FQ's commit alone, so a message
    // for Fcutoff would fail the comparison too.
    Knob(0, 74, 127);
    EXPECT_EQ(Bar("FQ")->Position(), 128);
    EXPECT_EQ(Bar("Fcutoff")->Position(), FindScrollBar("Fcutoff")->start);
    EXPECT_EQ(Hex(Sent()), Hex(CommitBytes("FQ", 128)));
}

TEST_F(MidiLearnTest, AMappedKnobCommitsItsBar)
{
    LearnFor("Adpt");
    Knob(2, 1, 0);
    struct Step {
        int value, position;
    };
    // Adpt runs 1..15 with its centre at 8, shown as 0.
    for (const Step s : {Step{127, 15}, Step{0, 1}, Step{64, 8}}) {
        Sent().clear();
        Knob(2, 1, s.value);
        EXPECT_EQ(Bar("Adpt")->Position(), s.position) << s.value;
        EXPECT_EQ(win->CommittedValue(*FindScrollBar("Adpt")), s.position) << s.value;
        // The same messages as the bar's own keys would send.
        EXPECT_EQ(Hex(Sent()), Hex(CommitBytes("Adpt", s.position))) << s.value;
        // The display is relative to the centre: position 15 shows 7, position 1 shows -7.
        EXPECT_EQ(win->ShowValue()->text(), QString::number(s.position - 8)) << s.value;
    }
    // Another channel's controller of the same number is another knob.
    Sent().clear();
    Knob(3, 1, 10);
    EXPECT_TRUE(Sent().empty()) << Hex(Sent());
}

TEST_F(MidiLearnTest, AKnobsRunIsOneUndoStep)
{
    LearnFor("Fcutoff");
    Knob(0, 74, 0);
    QUndoStack* undo = win->UndoStack();
    // Counted after learning, so whatever that did to the stack is left out.
    const int steps = undo->count();
    // The four changes span 2700 ms from first to last yet stay one step, so the time limit runs
    // from the previous change and not from the start of the run.
    for (const int value : {10, 20, 30, 40}) {
        Knob(0, 74, value);
        now += 900;  // each within a second of the one before
    }
    EXPECT_EQ(undo->count(), steps + 1);
    // The loop already added 900 after the last value, so the next change comes 2400 ms later and
    // opens a new step.
    now += 1500;
    Knob(0, 74, 50);
    EXPECT_EQ(undo->count(), steps + 2);

    win->findChild<QAction*>(QStringLiteral("mnuUndo"))->trigger();
    // The first undo takes back only value 50 and returns to where value 40 had put the bar,
    // position 41.
    EXPECT_EQ(Bar("Fcutoff")->Position(), 41);
    Sent().clear();
    // The second undo takes back the whole run at once, past 31, 21 and 11 to the start, and sends
    // the start position out as a normal commit would.
    win->findChild<QAction*>(QStringLiteral("mnuUndo"))->trigger();
    EXPECT_EQ(Bar("Fcutoff")->Position(), FindScrollBar("Fcutoff")->start);
    EXPECT_EQ(Hex(Sent()), Hex(CommitBytes("Fcutoff", FindScrollBar("Fcutoff")->start)));
}

TEST_F(MidiLearnTest, MappingsComeFromTheSettings)
{
    ControllerMap map;
    ASSERT_TRUE(map.Map({0, 7}, "Adpt"));
    ASSERT_TRUE(UserSettings().SetControllers(map));
    // SetUp applied an empty map, so the stored one takes effect only when the settings are
    // applied again. No learning happens here; the first knob movement already moves the bar.
    win->ApplyUserSettings(UserSettings());
    Knob(0, 7, 127);
    EXPECT_EQ(Bar("Adpt")->Position(), 15);
}

}  // namespace

VELKO_WIDGET_TEST_MAIN()
