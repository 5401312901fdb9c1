// Compare and Randomize in the editor window, offscreen: what each sends,
// their undo, the status line, and what sets the reference.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include "messages/randomize.h"
#include "simsynth/simsynthcore.h"
#include "support/editorfixture.h"
#include "support/fakebackend.h"
#include "support/hexdump.h"
#include "support/panelfixtures.h"
#include "support/qtestmain.h"
#include "support/warningcatcher.h"
#include "windows/frmmain.h"
#include "windows/libraryform.h"
#include "windows/paramscrollbar.h"

using namespace velko;
using namespace std::chrono_literals;

namespace {

using test::CommitMessages;

using test::Bytes;
using test::Hex;
using test::SamePanel;

// Compared with the whole status message, so the wording must match exactly. Its counterpart in
// these tests is an empty string, which stands for the working panel being shown.
const QString kShowing = QStringLiteral("Showing the reference (F6 to swap back)");

// The controls whose values differ, each as its own commit sends its value
// in `to`, in Send Panel's order: the wave, the filter type, every bar, the
// other boxes.
std::vector<Bytes> ChangedCommits(const Panel& from, const Panel& to, int part)
{
    // The result is compared with the port's record by plain equality, so a message out of order
    // or sent twice fails as surely as a missing one.
    std::vector<Bytes> out;
    // Equal values add nothing. A differing control adds whatever CommitMessages gives for `b`,
    // the value it ends on, and that may be several messages. Calling the function with the two
    // panels exchanged therefore gives what an undo has to send.
    auto add = [&](Control c, int a, int b) {
        if (a == b) return;
        for (auto& m : CommitMessages(c, b, part)) out.push_back(m);
    };
    // The boxes are walked again for each block, because the order wanted here is by block first
    // and by place in Combos() only within a block.
    for (const ComboSpec& box : Combos())
        if (box.block == SendBlock::Wave) add(box, from.Box(box), to.Box(box));
    for (const ComboSpec& box : Combos())
        if (box.block == SendBlock::FilterType) add(box, from.Box(box), to.Box(box));
    for (const ScrollBarSpec& bar : ScrollBars()) add(bar, from.Bar(bar), to.Bar(bar));
    // Tone and Common share one pass, so their boxes come in the order Combos() lists them, not
    // all of one block before the other.
    for (const ComboSpec& box : Combos())
        if (box.block == SendBlock::Tone || box.block == SendBlock::Common) add(box, from.Box(box), to.Box(box));
    return out;
}

// Gives each test its own window over a fake port that records what is sent, with two clocks that
// move only when the test moves them. The usual pattern is to clear Sent(), do one thing, then
// compare the record, the panel, the status line and the reference with what that step should
// leave.
class CompareWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both the port and the window are given this directory's path, so without it nothing
        // below is worth starting.
        ASSERT_TRUE(dir.isValid());
        win = std::make_unique<FrmMain>(test::OpenUnpacedFakePort(midi, dir.path().toStdString()), dir.path());
        // The window asks these lambdas for the time, and they read the fixture's members. A test
        // that raises `now` or `receiveNow` thus changes the window's time at once, without
        // waiting.
        win->SetUndoClock([this] { return now; });
        win->SetReceiveClock([this] { return receiveNow; });
        win->show();
        // The tests set the focus and send real key events, which need a window that is on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    }

    // A reference to the port's own record: clearing it here empties what the port has stored, and
    // the next message is then the first in it.
    std::vector<Bytes>& Sent() { return midi->sentVirtual; }
    QAction* Action(const char* n) const { return win->findChild<QAction*>(QString::fromLatin1(n)); }
    QString Status() const { return win->EnsureStatusBar()->currentMessage(); }
    // Every control of the panel as messages, with the header the program itself currently sends
    // with. `part` counts from 0, so the default is the part shown as 1.
    std::vector<Bytes> PanelSent(const Panel& p, int part = 0) const
    {
        return PanelMessages(TheSendState().SysxHeader, part, p);
    }

    void SelectPart(int index)
    {
        // The index and the text are both set because the box can be edited, and the text can
        // disagree with the index: typing "x" gives a selected part of -1. Indexes count from 0,
        // so SelectPart(4) leaves "5" in the box.
        QComboBox* box = win->Box("Partlist");
        box->setCurrentIndex(index);
        box->setEditText(box->itemText(index));
    }

    // F6 as the user presses it, wherever the focus is in the window.
    void PressF6()
    {
        // The key goes to a bar, which handles keys of its own, so this also checks that a focused
        // bar lets F6 through to the window's action.
        win->Bar("FQ")->setFocus();
        QTest::keyClick(win->Bar("FQ"), Qt::Key_F6);
    }

    // One arrow-key step of a bar, as the user commits it.
    void StepBar(std::string_view name)
    {
        now += 2000;  // no merging with a step before
        ParamScrollBar* bar = win->Bar(name);
        bar->setFocus();
        const ScrollBarSpec& spec = bar->Spec();
        // The step goes up unless the bar is already at its top, where it goes down. Either way
        // there is room for the value to change, so the step counts as an edit.
        const bool up = bar->Position() < spec.High();
        const bool rising = spec.minEnd < spec.maxEnd;
        // The key depends on which end of the bar holds the larger value. On a horizontal bar with
        // minEnd 0 and maxEnd 127, going up is Right. With the ends exchanged `rising` is false,
        // so going up gives Left and going down gives Right. Vertical bars use Down and Up in the
        // same way.
        const Qt::Key key = spec.orientation == Orientation::Horizontal ? (rising == up ? Qt::Key_Right : Qt::Key_Left)
                                                                        : (rising == up ? Qt::Key_Down : Qt::Key_Up);
        QTest::keyClick(bar, key);
    }

    QString WriteFile(const char* name, const std::vector<Message>& messages)
    {
        // The messages are written back to back with nothing between them. The file is closed when
        // `f` goes out of scope, so its contents are complete before the caller opens the path.
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        for (const Message& m : messages) f.write(reinterpret_cast<const char*>(m.data()), qsizetype(m.size()));
        return path;
    }

    QString WritePanel(const char* name, const Panel& p) { return WriteFile(name, PanelSent(p)); }

    // Receive Patch of part 1 answered by a synthesizer that holds `panel`.
    void Receive(const Panel& panel)
    {
        // The simulator is first filled with `panel` by the same messages a Send Panel would use.
        // Then the window's requests are handed to it, and its answers are handed back to the
        // window.
        sim::SimSynthCore synth{test::ShippedPatch()};
        SendState s;
        // The header is built in a local SendState with the simulator's own device ID, so the
        // program's shared send state is not touched.
        BuildSysxHeader(s, synth.deviceId);
        long long micros = 0;
        for (const Message& m : PanelMessages(s.SysxHeader, 0, panel)) synth.Take(m, micros += 20000);
        // Marks where the record stood, so that only the requests of this receive reach the
        // simulator and not the edits or panels sent before.
        const std::size_t from = Sent().size();
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(win->ReceivePatch());
        std::vector<Message> answers;
        // The answers are collected before the first one is delivered. Requests the window might
        // send while it takes them in are not answered, so the check at the end holds only if the
        // first requests were enough.
        for (std::size_t i = from; i < Sent().size(); ++i)
            for (Message& m : synth.Take(Sent()[i], micros += 1000)) answers.push_back(std::move(m));
        for (const Message& m : answers) {
            receiveNow += 20ms;
            win->ReceiveSysx(m);
        }
        ASSERT_FALSE(win->Receiving());
    }

    // A panel the test opens, and the user's edits on top of it.
    Panel OpenAndEdit()
    {
        // `opened` and `edited` are kept as members so that tests can compare with them later and
        // point to them from their tables. `opened` is also the reference from here on, since
        // opening a file sets it.
        opened = test::PanelForPart(3);
        EXPECT_TRUE(win->OpenPatchFile(WritePanel("opened.syx", opened)));
        StepBar("Fcutoff");
        StepBar("LFO2rate");
        edited = win->CurrentPanel();
        // If the two steps changed nothing, a swap would show the same panel on both sides and the
        // tests built on this would prove nothing.
        EXPECT_NE(edited, opened);
        return edited;
    }

    qint64 now = 1000000;
    PatchReceive::TimePoint receiveNow = PatchReceive::TimePoint{} + 1000h;
    QTemporaryDir dir;
    std::shared_ptr<test::FakeMidiState> midi = std::make_shared<test::FakeMidiState>();
    // Declared after the clocks, the directory and the port's state, so it is destroyed before
    // them. The window's clock lambdas read those members and must not outlive them.
    std::unique_ptr<FrmMain> win;
    Panel opened, edited;
};

TEST_F(CompareWindowTest, TheEditMenuHoldsCompareAndRandomizeInTheirPlace)
{
    auto* edit = win->findChild<QMenu*>(QStringLiteral("mnuEdit"));
    ASSERT_NE(edit, nullptr);
    QStringList names;
    // A submenu's entry is listed by the name of the menu it opens, which is why mnuRandomize
    // stands among the actions here and is looked up as a QMenu further down.
    for (QAction* a : edit->actions())
        names << (a->isSeparator() ? QStringLiteral("---") : a->menu() ? a->menu()->objectName() : a->objectName());
    EXPECT_EQ(names.join(u' ').toStdString(),
              "mnuUndo mnuRedo --- mnuPlayTestNote mnuPlayAfterEdit --- mnuCompare mnuRandomize mnuMidiLearn --- "
              "mnuPreferences");
    EXPECT_EQ(Action("mnuCompare")->text(), QStringLiteral("&Compare"));
    EXPECT_EQ(Action("mnuCompare")->shortcut(), QKeySequence(Qt::Key_F6));
    auto* randomize = win->findChild<QMenu*>(QStringLiteral("mnuRandomize"));
    ASSERT_NE(randomize, nullptr);
    EXPECT_EQ(randomize->title(), QStringLiteral("Ra&ndomize"));
    QStringList items;
    for (QAction* a : randomize->actions()) items << a->objectName() + u'=' + a->text();
    EXPECT_EQ(items.join(u' ').toStdString(),
              "mnuRandomSlightly=&Slightly mnuRandomModerately=&Moderately "
              "mnuRandomFully=&Fully");
    // No key does two things: every shortcut of the window is taken once,
    // and the library window, which has keys of its own, has no F6.
    std::multiset<QString> keys;
    // The search goes through all descendants, so actions in submenus are included. An action with
    // several shortcuts puts each of them in the set.
    for (QAction* a : win->findChildren<QAction*>())
        for (const QKeySequence& k : a->shortcuts()) keys.insert(k.toString());
    for (const QString& k : keys) EXPECT_EQ(keys.count(k), 1u) << k.toStdString();
    for (QAction* a : win->Library()->findChildren<QAction*>())
        EXPECT_FALSE(a->shortcuts().contains(QKeySequence(Qt::Key_F6))) << a->objectName().toStdString();
    // The loop over the keys would also pass if no action had F6 at all; this check rules that
    // out.
    EXPECT_EQ(keys.count(QStringLiteral("F6")), 1u);
}

TEST_F(CompareWindowTest, F6SwapsWithTheReferenceAndSendsThePanelShown)
{
    OpenAndEdit();
    Sent().clear();
    PressF6();
    EXPECT_TRUE(SamePanel(win->CurrentPanel(), opened));
    // A swap sends the whole panel, including the controls whose values are the same on both
    // sides.
    EXPECT_EQ(Sent(), PanelSent(opened)) << "sent:\n" << Hex(Sent()) << "expected:\n" << Hex(PanelSent(opened));
    EXPECT_EQ(Status(), kShowing);
    EXPECT_TRUE(win->Reference().Showing());

    Sent().clear();
    PressF6();
    EXPECT_TRUE(SamePanel(win->CurrentPanel(), edited));
    EXPECT_EQ(Sent(), PanelSent(edited)) << "sent:\n" << Hex(Sent()) << "expected:\n" << Hex(PanelSent(edited));
    EXPECT_EQ(Status(), QString());
    EXPECT_FALSE(win->Reference().Showing());
    // Swapping back leaves the reference as it was: `edited` is shown again but does not become
    // the reference.
    EXPECT_TRUE(SamePanel(win->Reference().Reference(), opened));
    // The controls count as sent: the next step of a bar is undone to the
    // value shown now.
    const ScrollBarSpec& q = *FindScrollBar("FQ");
    EXPECT_EQ(win->CommittedValue(q), edited.Bar(q));
}

TEST_F(CompareWindowTest, EachSwapIsAnUndoStepThatSendsThePanelItShows)
{
    OpenAndEdit();
    // Opening and editing may have left steps of their own on the stack, so the swaps are counted
    // from here and not from zero.
    const int steps = win->UndoStack()->count();
    PressF6();
    PressF6();
    ASSERT_EQ(win->UndoStack()->count(), steps + 2);
    const struct Case {
        const char* what;
        void (QUndoStack::*act)();
        const Panel* shown;
        bool showing;
    } cases[] = {
        {"undo the swap back", &QUndoStack::undo, &opened, true},
        {"undo the swap", &QUndoStack::undo, &edited, false},
        {"redo the swap", &QUndoStack::redo, &opened, true},
        {"redo the swap back", &QUndoStack::redo, &edited, false},
        {"undo the swap back again", &QUndoStack::undo, &opened, true},
    };
    // The cases run on one stack and depend on their order. From `edited` they show opened,
    // edited, opened, edited, opened, which leaves only the second swap undone, so the Ctrl+Z that
    // follows undoes the first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sent().clear();
        (win->UndoStack()->*c.act)();
        EXPECT_TRUE(SamePanel(win->CurrentPanel(), *c.shown));
        EXPECT_EQ(Sent(), PanelSent(*c.shown)) << "sent:\n" << Hex(Sent()) << "expected:\n" << Hex(PanelSent(*c.shown));
        EXPECT_EQ(win->Reference().Showing(), c.showing);
        EXPECT_EQ(Status(), c.showing ? kShowing : QString());
        EXPECT_TRUE(SamePanel(win->Reference().Reference(), opened));
    }
    // Ctrl+Z in the window is the same undo.
    Sent().clear();
    QTest::keyClick(win->Bar("FQ"), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(SamePanel(win->CurrentPanel(), edited));
    EXPECT_EQ(Sent(), PanelSent(edited)) << Hex(Sent());
}

// A paced swap takes long enough to show its progress; when it is over the
// status line says again which panel is shown.
TEST_F(CompareWindowTest, TheStatusLineComesBackAfterTheSwapsProgress)
{
    OpenAndEdit();
    // The fixture's port sends without pauses, which would be over before any progress shows. The
    // gap is set only after the edits, so that it slows the swaps and not the preparation.
    win->MIDIOutput1().SetSendGap(std::chrono::milliseconds(20));
    PressF6();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status().startsWith(QStringLiteral("Sending")); }, 5000))
        << Status().toStdString();
    // Both conditions are waited for together, since an empty queue alone does not say that the
    // progress text has already been replaced.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return win->MIDIOutput1().PendingMessages() == 0 && Status() == kShowing; }, 10000))
        << Status().toStdString();
    PressF6();
    ASSERT_TRUE(QTest::qWaitFor([&] { return win->MIDIOutput1().PendingMessages() == 0 && Status().isEmpty(); }, 10000))
        << Status().toStdString();
}

// An edit while the reference is shown works on the reference: that panel
// is now the working one, the panel it hid is dropped, and the reference
// stays, so F6 compares the edit with it. Undo brings the hidden panel back.
TEST_F(CompareWindowTest, AnEditWhileTheReferenceIsShownMakesItTheWorkingPanel)
{
    OpenAndEdit();
    PressF6();
    ASSERT_EQ(Status(), kShowing);
    Sent().clear();
    StepBar("FQ");
    const Panel tweaked = win->CurrentPanel();
    // The expected panel is `opened` with the one bar changed. Any value carried over from the
    // hidden `edited` panel would show up as a difference.
    Panel want = opened;
    want.SetBar(*FindScrollBar("FQ"), tweaked.Bar(*FindScrollBar("FQ")));
    EXPECT_TRUE(SamePanel(tweaked, want));
    // Only the bar's own commit goes out. The synthesizer already holds the reference from the
    // swap, so the rest need not be sent again.
    EXPECT_EQ(Sent(), CommitMessages(*FindScrollBar("FQ"), want.Bar(*FindScrollBar("FQ")), 0)) << Hex(Sent());
    EXPECT_EQ(Status(), QString());
    EXPECT_FALSE(win->Reference().Showing());
    EXPECT_TRUE(SamePanel(win->Reference().Reference(), opened));

    Sent().clear();
    PressF6();
    EXPECT_TRUE(SamePanel(win->CurrentPanel(), opened));
    EXPECT_EQ(Sent(), PanelSent(opened)) << Hex(Sent());
    EXPECT_EQ(Status(), kShowing);
    PressF6();
    EXPECT_TRUE(SamePanel(win->CurrentPanel(), tweaked));

    // Undone: the swap back, the swap, the edit, then the first swap shows
    // the panel the edit dropped.
    for (int i = 0; i < 3; ++i) win->UndoStack()->undo();
    EXPECT_TRUE(SamePanel(win->CurrentPanel(), opened));
    Sent().clear();
    // The three undos before this one went through opened, tweaked and opened again. This fourth
    // one undoes the first swap.
    win->UndoStack()->undo();
    EXPECT_TRUE(SamePanel(win->CurrentPanel(), edited));
    EXPECT_EQ(Sent(), PanelSent(edited)) << Hex(Sent());
    EXPECT_FALSE(win->Reference().Showing());
}

// The panel reset and a box's Enter are edits too.
TEST_F(CompareWindowTest, TheResetAndABoxEndAComparison)
{
    const struct Case {
        const char* what;
        std::function<void()> edit;
    } cases[] = {
        {"the panel reset", [&] { Action("mnuInitPanel")->trigger(); }},
        {"Enter in a box",
         [&] {
             // Choosing the entry only prepares the box; Return with the focus on it is the user's
             // commit.
             QComboBox* box = win->Box("Mono");
             box->setCurrentIndex(1);
             box->setFocus();
             QTest::keyClick(box, Qt::Key_Return);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case opens and edits afresh, which sets the reference again, so what the case
        // before it did to the panel does not matter.
        OpenAndEdit();
        PressF6();
        ASSERT_EQ(Status(), kShowing);
        c.edit();
        EXPECT_FALSE(win->Reference().Showing());
        EXPECT_EQ(Status(), QString());
        EXPECT_TRUE(SamePanel(win->Reference().Reference(), opened));
    }
}

// Before anything is opened the reference is the starting panel; then each
// of these makes the panel it leaves the reference, and ends a comparison.
TEST_F(CompareWindowTest, OpenSaveReceiveAndAnAuditionSetTheReference)
{
    StepBar("Fcutoff");
    const Panel work = win->CurrentPanel();
    Sent().clear();
    PressF6();
    EXPECT_TRUE(SamePanel(win->CurrentPanel(), Panel::Start()));
    EXPECT_EQ(Sent(), PanelSent(Panel::Start())) << Hex(Sent());
    PressF6();
    ASSERT_TRUE(SamePanel(win->CurrentPanel(), work));

    // Panels of different parts, so that the reference one case sets does not already serve for
    // the next.
    const Panel a = test::PanelForPart(1), b = test::PanelForPart(5), c = test::PanelForPart(7);
    const struct Case {
        const char* what;
        std::function<void()> act;
        Panel reference;
    } cases[] = {
        {"open", [&] { ASSERT_TRUE(win->OpenPatchFile(WritePanel("a.syx", a))); }, a},
        {"audition", [&] { ASSERT_TRUE(win->AuditionPatchFile(WritePanel("b.syx", b), 1)); }, b},
        {"receive", [&] { Receive(c); }, c},
        {"save",
         [&] {
             // The panel is changed before saving, so the reference held until then no longer
             // matches it and the save itself has to set the new one.
             StepBar("FQ");
             StepBar("Aattack");
             ASSERT_TRUE(win->SavePatchFile(dir.filePath(QStringLiteral("saved.syx"))));
         },
         Panel()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each also while the reference is shown.
        for (bool showing : {false, true}) {
            SCOPED_TRACE(showing);
            if (showing) {
                StepBar("PLFO2");
                PressF6();
                ASSERT_TRUE(win->Reference().Showing());
            }
            k.act();
            const Panel shown = win->CurrentPanel();
            // An empty Panel() marks the save case, whose reference is whatever the panel holds at
            // that moment and cannot be written in the table. For the others, the panel shown must
            // be the one the case brought in.
            if (k.reference != Panel()) {
                EXPECT_TRUE(SamePanel(shown, k.reference));
            }
            EXPECT_FALSE(win->Reference().Showing());
            // Not compared with an empty text, because these commands may leave a message of their
            // own; it just must not be the reference's.
            EXPECT_NE(Status(), kShowing);
            EXPECT_TRUE(SamePanel(win->Reference().Reference(), shown));
            // F6 now swaps with that panel.
            StepBar("Fdpt");
            // The step before this made the panel differ from the new reference, so the two swaps
            // below have something to tell apart.
            const Panel after = win->CurrentPanel();
            Sent().clear();
            PressF6();
            EXPECT_TRUE(SamePanel(win->CurrentPanel(), shown));
            EXPECT_EQ(Sent(), PanelSent(shown)) << Hex(Sent());
            PressF6();
            EXPECT_TRUE(SamePanel(win->CurrentPanel(), after));
        }
    }
}

// With no part selected the panel would change without reaching the
// synthesizer: neither command does anything but ask for a part.
TEST_F(CompareWindowTest, WithNoPartSelectedNeitherCommandChangesAnything)
{
    OpenAndEdit();
    const struct Case {
        const char* action;
        const char* status;
    } cases[] = {
        {"mnuCompare", "Choose a part to compare with the reference."},
        {"mnuRandomSlightly", "Choose a part to randomize."},
        {"mnuRandomModerately", "Choose a part to randomize."},
        {"mnuRandomFully", "Choose a part to randomize."},
    };
    win->Box("Partlist")->setEditText(QStringLiteral("x"));
    ASSERT_EQ(win->SelectedPart(), -1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // Three of the cases expect the same text, so a message left by one would let the next
        // pass without saying anything.
        win->EnsureStatusBar()->clearMessage();
        const int steps = win->UndoStack()->count();
        Sent().clear();
        // Triggering a disabled action does nothing, and the checks for no change would then pass
        // by themselves. The status text shows that the command did run.
        Action(c.action)->trigger();
        EXPECT_TRUE(SamePanel(win->CurrentPanel(), edited));
        EXPECT_TRUE(Sent().empty()) << Hex(Sent());
        EXPECT_EQ(win->UndoStack()->count(), steps);
        EXPECT_FALSE(win->Reference().Showing());
        EXPECT_EQ(Status().toStdString(), c.status);
    }
}

TEST_F(CompareWindowTest, ARandomizeSendsOnlyTheChangedControlsInSendPanelOrder)
{
    const struct Case {
        const char* action;
        RandomAmount amount;
    } cases[] = {
        {"mnuRandomSlightly", RandomAmount::Slightly},
        {"mnuRandomModerately", RandomAmount::Moderately},
        {"mnuRandomFully", RandomAmount::Fully},
    };
    SelectPart(4);
    for (const Case& c : cases) {
        for (std::uint32_t seed : {1u, 7u, 2024u}) {
            SCOPED_TRACE(std::string(c.action) + " seed " + std::to_string(seed));
            // The seed is set before each trigger, so the expected panel can be worked out below
            // with a fresh generator that starts from the same number.
            win->SetRandomSeed(seed);
            // Each round starts from the panel the round before left after its redo, so the
            // changes are tried on many starting values and not only on the opening panel.
            const Panel before = win->CurrentPanel();
            const int steps = win->UndoStack()->count();
            Sent().clear();
            Action(c.action)->trigger();
            const Panel after = win->CurrentPanel();
            std::mt19937 random(seed);
            EXPECT_TRUE(SamePanel(after, Randomize(before, c.amount, random)));
            const auto want = ChangedCommits(before, after, 4);
            // Without this, a randomize that changed nothing and sent nothing would match an empty
            // list.
            ASSERT_FALSE(want.empty());
            EXPECT_EQ(Sent(), want) << "sent:\n" << Hex(Sent()) << "expected:\n" << Hex(want);
            EXPECT_EQ(win->SelectedPart(), 4);
            EXPECT_EQ(win->Box("Partlist")->currentText(), QStringLiteral("5"));
            EXPECT_EQ(win->UndoStack()->count(), steps + 1);

            // One undo puts every control back, sending each changed one again.
            Sent().clear();
            win->UndoStack()->undo();
            EXPECT_TRUE(SamePanel(win->CurrentPanel(), before));
            // The same comparison with the panels exchanged: the same controls in the same order,
            // but with their old values.
            const auto back = ChangedCommits(after, before, 4);
            EXPECT_EQ(Sent(), back) << "sent:\n" << Hex(Sent()) << "expected:\n" << Hex(back);
            Sent().clear();
            win->UndoStack()->redo();
            EXPECT_TRUE(SamePanel(win->CurrentPanel(), after));
            EXPECT_EQ(Sent(), want) << "sent:\n" << Hex(Sent()) << "expected:\n" << Hex(want);
            // The controls count as sent at their new values.
            for (const ScrollBarSpec& bar : ScrollBars()) EXPECT_EQ(win->CommittedValue(bar), after.Bar(bar));
        }
    }
}

TEST_F(CompareWindowTest, ARandomizeWhileTheReferenceIsShownIsAnEdit)
{
    OpenAndEdit();
    PressF6();
    // No seed is set here, so the resulting panel is not predictable and only the state of the
    // comparison is checked.
    Action("mnuRandomModerately")->trigger();
    EXPECT_FALSE(win->Reference().Showing());
    EXPECT_EQ(Status(), QString());
    EXPECT_TRUE(SamePanel(win->Reference().Reference(), opened));
}

// VELKO_RANDOM_SEED fixes the run's seed; anything but a number is said
// and the clock seeds as without it.
TEST(CompareWindowSeed, TheEnvironmentFixesTheSeed)
{
    QTemporaryDir dir;
    auto midi = std::make_shared<test::FakeMidiState>();
    const struct Case {
        const char* value;
        bool fixed;
    } cases[] = {{"1234", true}, {" 99 ", true}, {"lots", false}, {"-3", false}};
    // Blanks around the number are accepted, while a word or a negative number is refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The variable has to be in place before the window is built, which is why this test makes
        // its own windows and does not use the fixture.
        qputenv(kRandomSeedVariable, c.value);
        test::WarningCatcher warnings;
        FrmMain win(test::OpenUnpacedFakePort(midi, dir.path().toStdString()), dir.path());
        // Removed straight after construction, so that windows built later in the same process do
        // not find it.
        qunsetenv(kRandomSeedVariable);
        EXPECT_EQ(warnings.Mentioning(kRandomSeedVariable), c.fixed ? 0 : 1) << warnings.All();
        win.findChild<QAction*>(QStringLiteral("mnuRandomFully"))->trigger();
        if (c.fixed) {
            // The parsed value is dereferenced only for the cases marked as fixed, where the text
            // is a number and there is a value to take.
            std::mt19937 random(*ParseRandomSeed(c.value));
            EXPECT_TRUE(SamePanel(win.CurrentPanel(), Randomize(Panel::Start(), RandomAmount::Fully, random)));
        } else {
            // A seed from the clock gives no panel to compare with, so all that can be checked is
            // that the command still changed something.
            EXPECT_NE(win.CurrentPanel(), Panel::Start());
        }
    }
}

}  // namespace

VELKO_WIDGET_TEST_MAIN()
