// The test note in the editor window: its Edit menu items, Play After Each
// Edit, the note-off at panel reset and exit, and the Preferences' group.
// Offscreen, over the recording fake, settings in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include "support/answerbox.h"
#include "support/editorfixture.h"
#include "support/fakebackend.h"
#include "support/hexdump.h"
#include "support/qtestmain.h"
#include "midi/testnote.h"
#include "settings/usersettings.h"
#include "windows/frmmain.h"
#include "windows/paramscrollbar.h"
#include "windows/preferences.h"

using namespace velko;
using test::Bytes;
using test::FromHex;
using test::Hex;

namespace {

// The high four bits of the first byte give the kind of message and the low four the channel, so
// 93 3C 64 counts as a note-on whatever its channel. The length check keeps longer messages, such
// as the panel's, out of the count.
bool IsNoteOn(const Bytes& m) { return m.size() == 3 && (m[0] & 0xF0) == 0x90; }
// The same test for note-offs, for example 83 3C 40, where 83 & F0 gives 80.
bool IsNoteOff(const Bytes& m) { return m.size() == 3 && (m[0] & 0xF0) == 0x80; }

// Holds a real editor window over a recording fake. The window is declared after the folder and
// the fake state, so it is destroyed before them.
class TestNoteWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Every test starts from the defaults, as a new user would.
        QFile::remove(UserSettings::DefaultFilePath());
        win = std::make_unique<FrmMain>(test::OpenUnpacedFakePort(midi, dir.path().toStdString()), dir.path());
        win->ApplyUserSettings(UserSettings());
        win->show();
        // Keys and focus only work reliably on a window that is really up, so the test stops here
        // if it is not.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
        // Done before the list is cleared, so that whatever choosing a part sends does not show up
        // in a test's messages.
        ChoosePart(0);
        midi->sentVirtual.clear();
    }

    void TearDown() override { qDeleteAll(answerers.children()); }

    // The editor judges the part by the box's text: typing "none" gives part -1 although the index
    // stays. So the text is set along with the index.
    void ChoosePart(int part)
    {
        QComboBox* box = win->Box("Partlist");
        box->setCurrentIndex(part);
        box->setEditText(box->itemText(part));
    }

    // The settings as Preferences' OK would leave them.
    void Use(int note, int velocity, int lengthMs, int channel)
    {
        // Each setter reports whether it took its value, so a value out of range fails here. The
        // window sees the new values only through ApplyUserSettings.
        UserSettings s;
        ASSERT_TRUE(s.SetTestNote(note) && s.SetTestVelocity(velocity) && s.SetTestLengthMs(lengthMs) &&
                    s.SetTestChannel(channel));
        win->ApplyUserSettings(s);
    }

    QAction* Action(const char* name) const { return win->findChild<QAction*>(QString::fromLatin1(name)); }
    const std::vector<Bytes>& Sent() const { return midi->sentVirtual; }
    // Takes one of the predicates above, so a test can count note-ons apart from the panel
    // messages around them.
    long Count(bool (*is)(const Bytes&)) const { return std::count_if(Sent().begin(), Sent().end(), is); }

    // The command's turn of the event loop is over.
    static void LetTheLoopRun() { QTest::qWait(20); }

    QTemporaryDir dir;
    std::shared_ptr<test::FakeMidiState> midi = std::make_shared<test::FakeMidiState>();
    std::unique_ptr<FrmMain> win;
    QObject answerers;
};

}  // namespace

TEST_F(TestNoteWindowTest, EditMenuHoldsBothCommandsRightAfterRedo)
{
    QMenu* edit = win->findChild<QMenu*>("mnuEdit");
    ASSERT_NE(edit, nullptr);
    // Separators are listed as dashes and a submenu by its own name, so one comparison covers the
    // order, the grouping and any surplus item.
    QStringList items;
    for (QAction* a : edit->actions())
        items << (a->isSeparator() ? QStringLiteral("---") : a->menu() ? a->menu()->objectName() : a->objectName());
    EXPECT_EQ(items, (QStringList{"mnuUndo", "mnuRedo", "---", "mnuPlayTestNote", "mnuPlayAfterEdit", "---",
                                  "mnuCompare", "mnuRandomize", "mnuMidiLearn", "---", "mnuPreferences"}));
    QAction* play = Action("mnuPlayTestNote");
    QAction* after = Action("mnuPlayAfterEdit");
    EXPECT_EQ(play->text(), "Play &Test Note");
    EXPECT_EQ(play->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
    EXPECT_FALSE(play->isCheckable());
    EXPECT_EQ(after->text(), "Play After Each &Edit");
    EXPECT_TRUE(after->isCheckable());
    EXPECT_FALSE(after->isChecked());
}

TEST_F(TestNoteWindowTest, CtrlTPlaysOnTheSelectedPartsChannelAndEndsTheNote)
{
    // Part p plays on the channel with status 90 + p in hex: part 3 gives 93 and part 8 gives 98.
    // The note 60 is 3C and the velocity 100 is 64.
    struct {
        int part;
        const char* on;
        const char* off;
    } cases[] = {{0, "90 3C 64", "80 3C 40"}, {3, "93 3C 64", "83 3C 40"}, {8, "98 3C 64", "88 3C 40"}};
    // A length of 50 ms lets the note-off come well within the two seconds waited for it.
    Use(60, 100, 50, kTestChannelByPart);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        midi->sentVirtual.clear();
        ChoosePart(c.part);
        // With the focus in a parameter bar, the shortcut has to work while a control holds the
        // keyboard.
        win->Bar("FQ")->setFocus();
        QTest::keyClick(win.get(), Qt::Key_T, Qt::ControlModifier);
        // The note-on is sent within the key press; the note-off follows later from the event
        // loop, so only one message is expected yet.
        EXPECT_EQ(Hex(Sent()), Hex({FromHex(c.on)}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Sent().size() == 2; }, 2000));
        EXPECT_EQ(Hex(Sent()), Hex({FromHex(c.on), FromHex(c.off)}));
    }
}

TEST_F(TestNoteWindowTest, AFixedChannelAndTheStoredNoteVelocity)
{
    // Channel 16 is 9F, note 61 is 3D and velocity 1 is 01. Part 2 is chosen so that a channel
    // wrongly taken from the part would show as 92.
    Use(61, 1, 5000, 16);
    ChoosePart(2);
    Action("mnuPlayTestNote")->trigger();
    EXPECT_EQ(Hex(Sent()), Hex({FromHex("9F 3D 01")}));
}

// With none chosen, part p's channel names no channel: the status bar says
// so as undo does, and nothing is sent; a fixed channel needs no part.
TEST_F(TestNoteWindowTest, NoPartSelectedAsksForOneUnlessTheChannelIsFixed)
{
    QComboBox* part = win->Box("Partlist");
    part->setEditText(QStringLiteral("none"));
    // Makes sure that the typed text really leaves no part selected, as the rest of the test
    // depends on it.
    ASSERT_EQ(win->SelectedPart(), -1);
    EXPECT_FALSE(win->PlayTestNote());
    EXPECT_EQ(win->statusBar()->currentMessage(), "Choose a part to play the test note.");
    EXPECT_TRUE(Sent().empty()) << Hex(Sent());
    // Channel 5 gives 94, and the note plays although there is still no part.
    Use(60, 100, 5000, 5);
    EXPECT_TRUE(win->PlayTestNote());
    EXPECT_EQ(Hex(Sent()), Hex({FromHex("94 3C 64")}));
}

TEST_F(TestNoteWindowTest, PlayingAgainEndsTheSoundingNoteFirst)
{
    // At five seconds the note cannot end by itself during the test, so the note-off must come
    // from the second play.
    Use(60, 100, 5000, kTestChannelByPart);
    win->PlayTestNote();
    ChoosePart(1);
    win->PlayTestNote();
    // The note-off goes to 80, the channel the note began on, and not to 81 of the newly chosen
    // part; otherwise the first note would hang.
    EXPECT_EQ(Hex(Sent()), Hex({FromHex("90 3C 64"), FromHex("80 3C 40"), FromHex("91 3C 64")}));
}

TEST_F(TestNoteWindowTest, InitializePanelEndsTheSoundingNote)
{
    Use(60, 100, 5000, kTestChannelByPart);
    win->PlayTestNote();
    Action("mnuInitPanel")->trigger();
    // The list holds the two note messages alone, so initializing the panel sends nothing else
    // here.
    EXPECT_EQ(Hex(Sent()), Hex({FromHex("90 3C 64"), FromHex("80 3C 40")}));
    EXPECT_FALSE(win->TestNotePlayer().Playing());
}

TEST_F(TestNoteWindowTest, ExitWhileTheNoteSoundsSendsItsNoteOffBeforeThePortCloses)
{
    Use(60, 100, 5000, kTestChannelByPart);
    win->PlayTestNote();
    // Made before Exit is triggered, because the question is modal and would block the test with
    // nobody to answer it.
    auto answer = test::AnswerBox(&answerers, "QuitQuestion", QMessageBox::Ok);
    Action("mnuExit")->trigger();
    ASSERT_TRUE(answer->seen);
    EXPECT_FALSE(win->MIDIOutput1().IsOpen());
    // The note-off is in the port's record although the port is closed by now, so it went out
    // first.
    EXPECT_EQ(Hex(Sent()), Hex({FromHex("90 3C 64"), FromHex("80 3C 40")}));
}

TEST_F(TestNoteWindowTest, PlayAfterEachEditIsRememberedAndFollowsEachCommandOnce)
{
    Use(60, 100, 5000, kTestChannelByPart);
    QAction* after = Action("mnuPlayAfterEdit");
    // Off: edits send only themselves.
    QTest::keyClick(win->Bar("FQ"), Qt::Key_Right);
    // The note after an edit is played on a later turn of the event loop, so the count is only
    // meaningful once the loop has run.
    LetTheLoopRun();
    // Without this, a key press that did nothing would also pass the count of zero.
    ASSERT_FALSE(Sent().empty());
    EXPECT_EQ(Count(IsNoteOn), 0);

    after->trigger();
    EXPECT_TRUE(after->isChecked());
    // The menu item writes the setting at once, with no dialog to confirm it.
    EXPECT_TRUE(UserSettings().PlayAfterEdit());

    struct Command {
        const char* name;
        std::function<void()> run;
    };
    // Saved up front, as the Open Patch and audition commands below need a file to read.
    const QString patch = dir.filePath(QStringLiteral("p.syx"));
    ASSERT_TRUE(win->SavePatchFile(patch));
    // The order matters: the undo entries take back what the earlier commands did, so moving or
    // dropping one may leave nothing to undo.
    const Command commands[] = {
        {"bar", [&] { QTest::keyClick(win->Bar("FQ"), Qt::Key_Right); }},
        {"box",
         [&] {
             QComboBox* box = win->Box("LFO1");
             box->setFocus();
             QTest::keyClick(box, Qt::Key_Down);
             QTest::keyClick(box, Qt::Key_Return);
         }},
        {"Send Panel", [&] { Action("mnuSendPanel")->trigger(); }},
        {"Open Patch", [&] { ASSERT_TRUE(win->OpenPatchFile(patch)); }},
        {"audition", [&] { ASSERT_TRUE(win->AuditionPatchFile(patch, 1)); }},
        {"undo of the audition", [&] { Action("mnuUndo")->trigger(); }},
        {"three undos in one turn",
         [&] {
             Action("mnuUndo")->trigger();
             Action("mnuUndo")->trigger();
             Action("mnuUndo")->trigger();
         }},
        {"a command's own call",
         [&] {
             win->PlayAfterSend();
             win->PlayAfterSend();
         }},
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        // The last command's note is still sounding. Stop sends its note-off now and the clear
        // drops it, so that it is not counted against the next command.
        win->TestNotePlayer().Stop();
        midi->sentVirtual.clear();
        c.run();
        LetTheLoopRun();
        ASSERT_FALSE(Sent().empty());
        // One note, after everything the command sent.
        EXPECT_EQ(Count(IsNoteOn), 1) << Hex(Sent());
        EXPECT_EQ(Count(IsNoteOff), 0) << Hex(Sent());
        // The note has to come last, so that it sounds with the edit already in place.
        EXPECT_EQ(Hex(Sent().back()), "90 3C 64");
    }

    // Remembered: a new window starts with it on.
    win.reset();
    // The old window is gone before this one opens the port; the setting reaches it through the
    // stored settings.
    win = std::make_unique<FrmMain>(test::OpenUnpacedFakePort(midi, dir.path().toStdString()), dir.path());
    win->ApplyUserSettings(UserSettings());
    EXPECT_TRUE(Action("mnuPlayAfterEdit")->isChecked());
    Action("mnuPlayAfterEdit")->trigger();
    // Switching it off is stored as well, which also leaves the default behind.
    EXPECT_FALSE(UserSettings().PlayAfterEdit());
}

// With Play After Each Edit on and no part, nothing plays and the
// command's own message stays.
TEST_F(TestNoteWindowTest, AfterEachEditWithNoPartIsQuiet)
{
    Action("mnuPlayAfterEdit")->trigger();
    win->Box("Partlist")->setEditText(QStringLiteral("none"));
    win->statusBar()->showMessage(QStringLiteral("Opened"));
    // Unlike Play Test Note, which asks for a part in the status bar, the automatic note gives up
    // silently.
    win->PlayAfterSend();
    LetTheLoopRun();
    EXPECT_EQ(Count(IsNoteOn), 0);
    EXPECT_EQ(win->statusBar()->currentMessage(), "Opened");
}

namespace {

// Tests the dialog alone, with a port on the null backend and a settings file of its own in the
// temporary folder.
class TestNotePrefsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<UserSettings>(dir.filePath(QStringLiteral("velko.conf")));
    }

    std::unique_ptr<PreferencesDialog> Open()
    {
        auto dialog = std::make_unique<PreferencesDialog>(port, *settings);
        dialog->show();
        // Typed keys need an active window. EXPECT is used because gtest's ASSERT cannot stand in
        // a function that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        return dialog;
    }

    // Built anew from the file, so the tests see what was stored and not what the dialog's own
    // settings object holds.
    UserSettings Stored() const { return UserSettings(dir.filePath(QStringLiteral("velko.conf"))); }

    QTemporaryDir dir;
    // The initializer reads dir, so dir has to stay declared above it.
    MidiOutPort port{MakeNullBackend(), dir.path().toStdString()};
    std::unique_ptr<UserSettings> settings;
};

}  // namespace

TEST_F(TestNotePrefsTest, GroupBelowTheRowsWithItsDefaults)
{
    auto dialog = Open();
    QGroupBox* group = dialog->TestNoteGroup();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), "Test note");
    EXPECT_GT(group->y(), dialog->LibraryFolder()->geometry().bottom());
    EXPECT_LT(group->geometry().bottom(), dialog->Buttons()->y());
    struct Row {
        QWidget* field;
        const char* label;
    } rows[] = {{dialog->TestNote(), "&Note"},
                {dialog->TestVelocity(), "&Velocity"},
                {dialog->TestLength(), "Leng&th"},
                {dialog->TestChannel(), "C&hannel"}};
    auto* form = qobject_cast<QFormLayout*>(group->layout());
    ASSERT_NE(form, nullptr);
    for (const Row& r : rows) {
        // A label is tied to its field by the form row, and the buddy makes the label's underlined
        // letter move the focus to that field.
        auto* label = qobject_cast<QLabel*>(form->labelForField(r.field));
        ASSERT_NE(label, nullptr) << r.label;
        EXPECT_EQ(label->text(), r.label);
        EXPECT_EQ(label->buddy(), r.field);
    }
    // The octave is the note divided by 12, less one: 60 / 12 - 1 = 4.
    EXPECT_EQ(dialog->TestNote()->text(), "60 (C4)");
    EXPECT_EQ(dialog->TestNote()->minimum(), 0);
    EXPECT_EQ(dialog->TestNote()->maximum(), 127);
    EXPECT_EQ(dialog->TestVelocity()->value(), 100);
    EXPECT_EQ(dialog->TestVelocity()->minimum(), 1);
    EXPECT_EQ(dialog->TestVelocity()->maximum(), 127);
    EXPECT_EQ(dialog->TestLength()->text(), "500 ms");
    EXPECT_EQ(dialog->TestLength()->minimum(), 50);
    EXPECT_EQ(dialog->TestLength()->maximum(), 5000);
    QComboBox* channel = dialog->TestChannel();
    // "By part" comes first and the 16 channels follow, so an entry's index is also its channel
    // number.
    ASSERT_EQ(channel->count(), 17);
    EXPECT_EQ(channel->currentText(), "By part");
    EXPECT_EQ(channel->itemText(1), "1");
    EXPECT_EQ(channel->itemText(16), "16");
}

TEST_F(TestNotePrefsTest, NoteShowsItsNameAsItIsStepped)
{
    auto dialog = Open();
    QSpinBox* note = dialog->TestNote();
    note->setFocus();
    const struct {
        Qt::Key key;
        const char* shown;
    } steps[] = {{Qt::Key_Up, "61 (C#4)"}, {Qt::Key_Up, "62 (D4)"}, {Qt::Key_Down, "61 (C#4)"}};
    for (const auto& s : steps) {
        QTest::keyClick(note, s.key);
        EXPECT_EQ(note->text(), s.shown);
    }
    note->setValue(0);
    EXPECT_EQ(note->text(), "0 (C-1)");
    // The top of the range: 127 / 12 is 10 with 7 left over, which gives octave 9 and the seventh
    // semitone above C, a G.
    note->setValue(127);
    EXPECT_EQ(note->text(), "127 (G9)");
}

TEST_F(TestNotePrefsTest, OkStoresWhatWasTypedAndChosen)
{
    auto dialog = Open();
    // Selecting all first makes the typed digits replace the old value instead of being inserted
    // into it.
    QTest::keyClick(dialog->TestNote(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(dialog->TestNote(), QStringLiteral("72"));
    dialog->TestVelocity()->setValue(127);
    QTest::keyClick(dialog->TestLength(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(dialog->TestLength(), QStringLiteral("1250"));
    // Entry 10 is channel 10, since "By part" takes entry 0.
    dialog->TestChannel()->setCurrentIndex(10);
    dialog->Buttons()->button(QDialogButtonBox::Ok)->click();
    const UserSettings s = Stored();
    EXPECT_EQ(s.TestNote(), 72);
    EXPECT_EQ(s.TestVelocity(), 127);
    EXPECT_EQ(s.TestLengthMs(), 1250);
    EXPECT_EQ(s.TestChannel(), 10);
    // Shown again as stored.
    auto again = Open();
    // The name is worked out again from the stored number: 72 / 12 - 1 = 5.
    EXPECT_EQ(again->TestNote()->text(), "72 (C5)");
    EXPECT_EQ(again->TestChannel()->currentText(), "10");
}

TEST_F(TestNotePrefsTest, CancelStoresNothing)
{
    auto dialog = Open();
    dialog->TestNote()->setValue(10);
    dialog->TestChannel()->setCurrentIndex(3);
    dialog->Buttons()->button(QDialogButtonBox::Cancel)->click();
    // Nothing was written, so reading the file gives the defaults and not the 10 and 3 set in the
    // dialog.
    EXPECT_EQ(Stored().TestNote(), 60);
    EXPECT_EQ(Stored().TestChannel(), kTestChannelByPart);
}

VELKO_WIDGET_TEST_MAIN()
