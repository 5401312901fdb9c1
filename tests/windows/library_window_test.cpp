// The library window on the offscreen platform, on temporary XDG_DATA_HOME
// and XDG_CONFIG_HOME folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUndoStack>

#include "support/answerbox.h"
#include "support/fakebackend.h"
#include "support/hexdump.h"
#include "messages/allparts.h"
#include "messages/panel.h"
#include "settings/localpath.h"
#include "settings/usersettings.h"
#include "support/tempconfig.h"
#include "windows/frmmain.h"
#include "windows/librarymodel.h"
#include "windows/libraryform.h"
#include "windows/paramscrollbar.h"

using namespace velko;
using velko::test::AnswerBox;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Longer than the window waits after a change in the folder before it
// lists it again.
constexpr int kRescanSettleMs = 600;

// Starts from a default Panel and moves one bar, so patches made here differ in the cutoff alone
// and a test can tell from Fcutoff which file reached the editor. The result of FindScrollBar is
// dereferenced unchecked, so the name must exist.
Panel WithCutoff(int value)
{
    Panel p;
    p.SetBar(*FindScrollBar("Fcutoff"), value);
    return p;
}

// Gives a test its own library folder, a fake MIDI backend and a shown main window. The settings
// belong to the process, not to the fixture, so SetUp writes the three library settings before the
// window is built. Tests drive the window through Open, Key and AnswerBox, then look at Sent, at
// the rows shown and at the files on disk.
class LibraryWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies can rely on
        // the folder and the window.
        ASSERT_TRUE(dir.isValid());
        folder = dir.filePath(QStringLiteral("library"));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(UserSettings().SetLibraryFolder(folder));
        ASSERT_TRUE(UserSettings().SetLibraryAudition(true));
        // Drops the geometry an earlier test may have saved when its library window closed.
        ASSERT_TRUE(UserSettings().SetLibraryGeometry({}));
        MakeWindow();
    }

    // Also called by tests that have reset win, to build a second window from the stored settings.
    // It reads gap when called, so a test that wants pacing sets gap first and then builds the
    // window again.
    void MakeWindow()
    {
        // The port is moved into the window below, but the fixture keeps its own shared_ptr to the
        // fake state and can still read what was sent.
        auto port = std::make_unique<MidiOutPort>(velko::test::MakeFakeBackend(midi), dir.path().toStdString());
        port->SetSendGap(gap);
        port->DeviceCount();
        // With -1 selected, what the window sends is looked for in sentVirtual, the list that Sent
        // returns.
        port->SelectDevice(-1);
        port->Open();
        win = std::make_unique<FrmMain>(std::move(port), dir.path());
        win->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    }

    // The window goes first, while its folder and the MIDI state still exist. The folder setting
    // is then emptied, because it would otherwise name a directory that is deleted together with
    // dir.
    void TearDown() override
    {
        win.reset();
        UserSettings().SetLibraryFolder({});
    }

    // A reference to the live list: tests clear it to set a starting point, so that a later
    // comparison sees just the messages of one step. It carries on across windows, since midi
    // outlives them.
    std::vector<Bytes>& Sent() { return midi->sentVirtual; }

    // The name may hold sub-folders, such as "Bass/Sub/Deep.syx"; the missing ones are made first.
    // The file is flushed and closed when f goes out of scope, so the returned path can be read or
    // passed to SelectPath at once.
    QString Write(const QString& name, const Bytes& bytes)
    {
        const QString path = folder + u'/' + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return path;
    }
    // The part is written into the messages of the file. Left at 0, it is listed as "1" in the
    // Parts column.
    QString WritePatch(const QString& name, const Panel& panel, int part = 0)
    {
        return Write(name, PanelBytes(TheSendState().SysxHeader, part, panel));
    }

    // Opens the library by its menu action, as a user would, and returns once the first listing is
    // done. The form is a child of the main window, so the pointer is dead after win.reset(). A
    // missing form is recorded as a failure and returned as null, which callers must check.
    LibraryForm* Open()
    {
        win->findChild<QAction*>(QStringLiteral("mnuLibrary"))->trigger();
        LibraryForm* form = win->findChild<LibraryForm*>();
        EXPECT_NE(form, nullptr);
        if (form) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
            WaitListed(form);
        }
        return form;
    }
    // Runs the event loop until the model is idle, for 5 seconds at most. Idle does not mean up to
    // date: a change on disk that the window has not noticed yet leaves the model idle too.
    static void WaitListed(LibraryForm* form)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->Model()->Idle(); }, 5000));
    }
    // The names shown, top to bottom.
    static QStringList Shown(LibraryForm* form, int column = LibraryModel::kName)
    {
        QStringList out;
        // Reads through the proxy, so the filter and the sort order count. Another column comes
        // out in the same row order, and two such lists can be matched by index.
        for (int r = 0; r < form->Proxy()->rowCount(); ++r) out << form->Proxy()->index(r, column).data().toString();
        return out;
    }
    // Gives -1 when the name is not shown.
    static int RowOf(LibraryForm* form, const QString& name) { return Shown(form).indexOf(name); }
    // Delivers the key to the given widget whether or not it has the focus, which is why the tests
    // check focusWidget separately.
    static void Key(QWidget* w, Qt::Key key) { QTest::keyClick(w, key); }

    // These tests check what is sent; the one on pacing sets a gap.
    std::chrono::milliseconds gap{0};
    // Holds the library folder and also serves as the directory handed to the port and the main
    // window.
    QTemporaryDir dir;
    QString folder;
    std::shared_ptr<velko::test::FakeMidiState> midi = std::make_shared<velko::test::FakeMidiState>();
    // Declared last and so destroyed first, before the state and the folder it uses.
    std::unique_ptr<FrmMain> win;
};

// Covers the order (case ignored, numbers by value, so "pad 2" comes before "Pad 10"), the
// sub-folder in the name, and which files are left out: the .txt file and the hidden one have no
// row.
TEST_F(LibraryWindowTest, ListsEveryPatchSortedAsAFileManagerDoes)
{
    WritePatch(QStringLiteral("Pad 10.syx"), WithCutoff(10));
    WritePatch(QStringLiteral("pad 2.syx"), WithCutoff(20));
    WritePatch(QStringLiteral("Bass/Round.syx"), WithCutoff(30));
    WritePatch(QStringLiteral("Bass/Sub/Deep.syx"), WithCutoff(40));
    Bytes bad = PanelBytes(TheSendState().SysxHeader, 0, WithCutoff(50));
    // A SysEx message ends in 0xF7, so the byte before the end is the checksum. Flipping its
    // lowest bit makes it wrong by one and still leaves it a valid data byte below 0x80.
    bad[bad.size() - 2] ^= 1;  // the first message's checksum is fine, the last's is not
    Write(QStringLiteral("Broken.syx"), bad);
    AllPanels nine;
    Write(QStringLiteral("Whole synth.syx"), AllPartsBytes(TheSendState().SysxHeader, nine));
    Write(QStringLiteral("notes.txt"), {0x41});
    Write(QStringLiteral(".hidden.syx"), PanelBytes(TheSendState().SysxHeader, 0, WithCutoff(1)));

    LibraryForm* form = Open();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), "Velko Library");
    EXPECT_FALSE(form->isModal());
    EXPECT_EQ(Shown(form), QStringList({"Bass/Round", "Bass/Sub/Deep", "Broken", "pad 2", "Pad 10", "Whole synth"}));
    // In the same order as the names above: the third entry belongs to Broken, and the last, with
    // an en dash, to the file of nine parts.
    EXPECT_EQ(Shown(form, LibraryModel::kParts),
              QStringList({"1", "1", "broken: bad checksum", "1", "1", QString::fromUtf8("1\u20139")}));
    const QModelIndex broken = form->Proxy()->index(RowOf(form, "Broken"), 0);
    EXPECT_TRUE(broken.data(Qt::ForegroundRole).isValid()) << "greyed";
    EXPECT_FALSE(form->Proxy()->index(0, 0).data(Qt::ForegroundRole).isValid());
    EXPECT_FALSE(broken.data(Qt::ToolTipRole).toString().isEmpty());
    EXPECT_EQ(form->Proxy()->headerData(0, Qt::Horizontal).toString(), "Name");
    EXPECT_EQ(form->Proxy()->headerData(1, Qt::Horizontal).toString(), "Parts");
    EXPECT_EQ(form->Proxy()->headerData(2, Qt::Horizontal).toString(), "Modified");
}

// An empty folder setting selects the default folder, both for the lookup and for the model.
TEST_F(LibraryWindowTest, TheDefaultFolderIsMadeWhenFirstNeeded)
{
    ASSERT_TRUE(UserSettings().SetLibraryFolder({}));
    const QString def = UserSettings::DefaultLibraryFolder();
    EXPECT_TRUE(def.startsWith(qEnvironmentVariable("XDG_DATA_HOME"))) << def.toStdString();
    EXPECT_TRUE(def.endsWith("/velko/library"));
    // Removed first, so that finding the folder after Open proves that opening the library made
    // it.
    QDir(def).removeRecursively();
    LibraryForm* form = Open();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(QFileInfo(def).isDir());
    EXPECT_EQ(form->Model()->Folder(), def);
}

TEST_F(LibraryWindowTest, FilterKeysAndTheWindowsOwnKeys)
{
    for (const char* n : {"Warm Pad", "Cold Pad", "Warm Lead"}) WritePatch(QString::fromLatin1(n) + ".syx", {});
    LibraryForm* form = Open();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), form->Filter());
    // The words are typed in another order and case than in "Warm Pad", which still matches, while
    // "Cold Pad" and "Warm Lead" each lack one of the two words.
    QTest::keyClicks(form->Filter(), QStringLiteral("pad WARM"));
    EXPECT_EQ(Shown(form), QStringList({"Warm Pad"}));
    form->Filter()->clear();
    QTest::keyClicks(form->Filter(), QStringLiteral("warm"));
    EXPECT_EQ(Shown(form), QStringList({"Warm Lead", "Warm Pad"}));

    form->Audition()->setChecked(false);
    // Down in the filter hands the focus to the list and makes the first row current.
    Key(form->Filter(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), form->List());
    EXPECT_EQ(form->List()->currentIndex().row(), 0);
    Key(form->List(), Qt::Key_Down);
    EXPECT_EQ(form->List()->currentIndex().row(), 1);
    // From row 1 this Up moves to row 0 and stays in the list. The next one, pressed on row 0, has
    // nowhere to go and returns to the filter.
    Key(form->List(), Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), form->List());
    Key(form->List(), Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), form->Filter());

    // Ctrl+L again raises the same window; Escape closes it.
    win->findChild<QAction*>(QStringLiteral("mnuLibrary"))->trigger();
    // Counts the children of the main window: a second form made by the second trigger would show
    // up here.
    EXPECT_EQ(win->findChildren<LibraryForm*>().size(), 1);
    Key(form->Filter(), Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(win->isVisible());
}

TEST_F(LibraryWindowTest, TheCommandsHaveTheirKeys)
{
    LibraryForm* form = Open();
    ASSERT_NE(form, nullptr);
    const struct {
        const char* name;
        const char* text;
        QKeySequence keys;
    } cases[] = {
        {"LibraryAdd", "&Add\u2026", QKeySequence(Qt::Key_Insert)},
        {"LibraryRename", "&Rename\u2026", QKeySequence(Qt::Key_F2)},
        {"LibraryDelete", "&Delete", QKeySequence(Qt::Key_Delete)},
        {"LibraryImport", "&Import\u2026", QKeySequence()},
    };
    // Looks the actions up by object name. The expected texts include the "&" of the mnemonic, and
    // Import is expected to have no shortcut.
    for (const auto& c : cases) {
        auto* a = form->findChild<QAction*>(QString::fromLatin1(c.name));
        ASSERT_NE(a, nullptr) << c.name;
        EXPECT_EQ(a->text(), QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(a->shortcut(), c.keys) << c.name;
    }
    EXPECT_EQ(form->Audition()->text(), "Audition on &select");

    // The Delete key in the list asks; in the filter it edits the text.
    const QString path = WritePatch(QStringLiteral("Round.syx"), {});
    WaitListed(form);
    // The file was written while the window was open, so the model may still have been idle in the
    // wait above. This sleep outlasts the window's delay, and the second wait then covers the
    // listing it started.
    QTest::qWait(kRescanSettleMs);
    WaitListed(form);
    // Qt fires a window's shortcuts only while that window is active, and the Delete key below
    // depends on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    form->Filter()->setText(QStringLiteral("ro"));
    // Delete removes the character after the cursor, so from position 0 "ro" becomes "o". At the
    // end of the text it would change nothing and the check would prove nothing.
    form->Filter()->setCursorPosition(0);
    Key(form->Filter(), Qt::Key_Delete);
    EXPECT_EQ(form->Filter()->text(), "o");
    form->Filter()->clear();
    ASSERT_TRUE(form->SelectPath(path));
    form->List()->setFocus();
    // Must be in place before the key press, because the box opens and is answered within it; the
    // result is read on the very next line.
    auto no = AnswerBox(form, "LibraryDeleteConfirm", QMessageBox::Cancel);
    Key(form->List(), Qt::Key_Delete);
    EXPECT_TRUE(no->seen);
    EXPECT_EQ(no->text, "Move Round to the trash?");
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST_F(LibraryWindowTest, TheWindowAndTheAuditionBoxAreRemembered)
{
    LibraryForm* form = Open();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->Audition()->isChecked()) << "on by default";
    form->Audition()->setChecked(false);
    // A size unlikely to be a default, so finding it again below means it was restored.
    form->resize(611, 433);
    form->close();
    EXPECT_FALSE(UserSettings().LibraryAudition());
    EXPECT_FALSE(UserSettings().LibraryGeometry().isEmpty());
    // Destroys the main window with its library form, so the new pair can know the state only from
    // the stored settings.
    win.reset();
    MakeWindow();
    form = Open();
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->Audition()->isChecked());
    EXPECT_EQ(form->size(), QSize(611, 433));
    form->Audition()->setChecked(true);
}

// Walks down three patches with cutoffs 20, 40 and 60 and checks panel and messages at each stop.
// The files are written for part 4, yet the messages are expected for the part selected in the
// editor.
TEST_F(LibraryWindowTest, AuditionSendsEachPatchAndARunUndoesInOneStep)
{
    for (int i = 1; i <= 3; ++i) WritePatch(QStringLiteral("Sound %1.syx").arg(i), WithCutoff(20 * i), 4);
    const Panel before = win->CurrentPanel();
    const int undoBefore = win->UndoStack()->count();
    LibraryForm* form = Open();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(form->Audition()->isChecked());
    // Discards what was sent while the windows opened; the comparison in the loop is exact.
    Sent().clear();
    Key(form->Filter(), Qt::Key_Down);
    for (int i = 1; i <= 3; ++i) {
        // Sent as Open Patch sends: the whole panel to the part selected now.
        Panel want = before;
        // Adding the cutoff to the starting panel is enough, since the patches are default panels
        // in everything else. The test therefore relies on a new window starting with those
        // defaults.
        want.SetBar(*FindScrollBar("Fcutoff"), 20 * i);
        EXPECT_EQ(win->CurrentPanel(), want) << i;
        const auto messages = PanelMessages(TheSendState().SysxHeader, win->SelectedPart(), want);
        EXPECT_EQ(Sent(), messages) << i << " sent:\n"
                                    << velko::test::Hex(Sent()) << "expected:\n"
                                    << velko::test::Hex(messages);
        Sent().clear();
        // After Sound 3 there is no further row to move to.
        if (i < 3) Key(form->List(), Qt::Key_Down);
    }
    // Three patches were applied, but the undo stack grew by one entry, so a single undo goes back
    // to the panel from before the run.
    EXPECT_EQ(win->UndoStack()->count(), undoBefore + 1);
    win->findChild<QAction*>(QStringLiteral("mnuUndo"))->trigger();
    EXPECT_EQ(win->CurrentPanel(), before);
    // Undo also sends the old panel, so the synthesizer follows the editor. The loop cleared the
    // list after its last check, so nothing else is in it.
    EXPECT_EQ(Sent(), PanelMessages(TheSendState().SysxHeader, win->SelectedPart(), before))
        << velko::test::Hex(Sent());

    // A new showing is a new run, and audition off sends nothing until Enter.
    form->close();
    form = Open();
    form->Audition()->setChecked(false);
    Sent().clear();
    Key(form->Filter(), Qt::Key_Down);  // back on Sound 3, where the run ended
    // Moves to Sound 2, whose cutoff is 20 * 2 = 40, the position expected after Return.
    Key(form->List(), Qt::Key_Up);
    EXPECT_TRUE(Sent().empty());
    Key(form->List(), Qt::Key_Return);
    EXPECT_EQ(win->Bar("Fcutoff")->Position(), 40);
    EXPECT_FALSE(Sent().empty());
    form->Audition()->setChecked(true);
}

// The same undo as from the main window's menu, but by the key pressed in the library's list. Two
// rows are visited, with cutoffs 30 and 60, and one Ctrl+Z takes back both.
TEST_F(LibraryWindowTest, CtrlZInTheLibraryUndoesTheRun)
{
    for (int i = 1; i <= 2; ++i) WritePatch(QStringLiteral("Sound %1.syx").arg(i), WithCutoff(30 * i));
    const Panel before = win->CurrentPanel();
    LibraryForm* form = Open();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    Key(form->Filter(), Qt::Key_Down);
    Key(form->List(), Qt::Key_Down);
    ASSERT_EQ(win->Bar("Fcutoff")->Position(), 60);
    Sent().clear();
    QTest::keyClick(form->List(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(win->CurrentPanel(), before);
    EXPECT_EQ(Sent(), PanelMessages(TheSendState().SysxHeader, win->SelectedPart(), before))
        << velko::test::Hex(Sent());
}

TEST_F(LibraryWindowTest, BrowsingFasterThanTheWireBuildsNoBacklog)
{
    // The gap is given to the port when the window is built, so the window from SetUp has to be
    // replaced.
    win.reset();
    gap = std::chrono::milliseconds(20);
    MakeWindow();
    for (int i = 1; i <= 5; ++i) WritePatch(QStringLiteral("Sound %1.syx").arg(i), WithCutoff(20 * i));
    LibraryForm* form = Open();
    ASSERT_NE(form, nullptr);
    Sent().clear();
    const int part = win->SelectedPart();
    // The number of messages in one whole panel, the unit for the limits below.
    const std::size_t panel = PanelMessages(TheSendState().SysxHeader, part, win->CurrentPanel()).size();
    Key(form->Filter(), Qt::Key_Down);
    for (int i = 2; i <= 5; ++i) {
        Key(form->List(), Qt::Key_Down);
        // A waiting message gives way to the newer one for its address.
        EXPECT_LE(win->MIDIOutput1().PendingMessages(), panel) << i;
    }
    ASSERT_EQ(win->Bar("Fcutoff")->Position(), 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return win->MIDIOutput1().PendingMessages() == 0; }, 10000));
    // Five panels sent in full would be 5 * panel messages. Because newer messages replace waiting
    // ones, at most two panels' worth may go out.
    EXPECT_LE(Sent().size(), 2 * panel) << "five panels of " << panel;
    // What the synthesizer holds in the end: the last patch, address by address.
    std::map<Bytes, Bytes> last;
    // The first 9 bytes serve as the key for the address. A later message overwrites an earlier
    // one with the same key, so the map ends up with the final message per address.
    for (const Bytes& m : Sent()) last[Bytes(m.begin(), m.begin() + 9)] = m;
    // An address that was never sent makes operator[] add an empty entry, which then differs from
    // m and fails the check.
    for (const Bytes& m : PanelMessages(TheSendState().SysxHeader, part, win->CurrentPanel()))
        EXPECT_EQ(last[Bytes(m.begin(), m.begin() + 9)], m) << velko::test::Hex(m);
}

// Checks the question and the hand-over of the path, without sending the parts themselves.
TEST_F(LibraryWindowTest, EnterOnAFileOfSeveralPartsAsksFirst)
{
    AllPanels nine;
    const QString path = Write(QStringLiteral("All.syx"), AllPartsBytes(TheSendState().SysxHeader, nine));
    LibraryForm* form = Open();
    ASSERT_NE(form, nullptr);
    QStringList sentFiles;
    // Takes the place of the main window's own sending, so the test can see which path was passed
    // on and how often.
    form->SetSendAllParts([&](const QString& p) { sentFiles << p; });
    Sent().clear();
    Key(form->Filter(), Qt::Key_Down);
    EXPECT_TRUE(Sent().empty()) << "a file of several parts does not audition";
    auto no = AnswerBox(form, "LibrarySendAll", QMessageBox::Cancel);
    Key(form->List(), Qt::Key_Return);
    EXPECT_TRUE(no->seen);
    EXPECT_EQ(no->text, "Send 9 parts to the synthesizer?");
    EXPECT_TRUE(sentFiles.isEmpty());
    // Without a button given, AnswerBox accepts the question, and the callback then gets the path
    // exactly once.
    auto yes = AnswerBox(form, "LibrarySendAll");
    Key(form->List(), Qt::Key_Return);
    EXPECT_EQ(sentFiles, QStringList({path}));
}

// Leaves the callback in place, so the parts go the full way through the main window to the port.
TEST_F(LibraryWindowTest, EnterSendsEveryPartThroughTheEditor)
{
    AllPanels nine;
    // Gives each part its own cutoff, 10 for part 0, 13 for part 3, so that swapped or repeated
    // parts would make the comparison fail.
    for (int p = 0; p < kPartCount; ++p) nine[static_cast<std::size_t>(p)] = WithCutoff(10 + p);
    const auto messages = AllPartsMessages(TheSendState().SysxHeader, nine);
    Write(QStringLiteral("All.syx"), AllPartsBytes(TheSendState().SysxHeader, nine));
    LibraryForm* form = Open();
    ASSERT_NE(form, nullptr);
    const Panel before = win->CurrentPanel();
    Key(form->Filter(), Qt::Key_Down);
    Sent().clear();
    auto yes = AnswerBox(form, "LibrarySendAll");
    Key(form->List(), Qt::Key_Return);
    EXPECT_TRUE(yes->seen);
    // Sending may still be going on when the key press returns. The wait ends at the expected
    // count, and the comparison after it checks content and order.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Sent().size() >= messages.size(); }, 5000));
    EXPECT_EQ(Sent(), messages) << velko::test::Hex(Sent());
    // Sending a whole file leaves the panel in the editor as it was.
    EXPECT_EQ(win->CurrentPanel(), before);
}

// Runs one bad name per rule through AddAs and looks for words in the message that belong to that
// rule. The last name has 201 characters of one byte each, one over the limit.
TEST_F(LibraryWindowTest, EachNameRuleIsRefusedByName)
{
    LibraryForm* form = Open();
    ASSERT_NE(form, nullptr);
    const struct {
        QString name;
        const char* rule;
    } cases[] = {
        {QString(), "empty"},
        {QStringLiteral("a/b"), "\"/\""},
        {QStringLiteral(".x"), "start with"},
        {QStringLiteral("a\tb"), "control character"},
        {QString(201, u'x'), "200 bytes"},
    };
    for (const auto& c : cases) {
        auto box = AnswerBox(form, "LibraryNameError");
        EXPECT_FALSE(form->AddAs(c.name));
        EXPECT_TRUE(box->seen) << c.rule;
        EXPECT_TRUE(box->text.contains(QString::fromLatin1(c.rule))) << box->text.toStdString();
    }
    WaitListed(form);
    EXPECT_EQ(form->Proxy()->rowCount(), 0);
    // Hidden files are included, because a file wrongly made for ".x" would not be listed
    // otherwise.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// One file's life in order: added, renamed, renamed over another, deleted. The steps build on each
// other, so the files left by one are the starting point of the next.
TEST_F(LibraryWindowTest, AddRenameAndDeleteAskBeforeReplacing)
{
    WritePatch(QStringLiteral("Bass/Round.syx"), WithCutoff(5));
    LibraryForm* form = Open();
    ASSERT_NE(form, nullptr);
    form->Audition()->setChecked(false);  // the panel stays what is added
    // Differs from the 5 stored in Round, so that the contents of the two files can be told apart
    // later.
    win->Bar("Fcutoff")->SetPosition(99);
    const Panel panel = win->CurrentPanel();
    const Bytes saved = PanelBytes(TheSendState().SysxHeader, win->SelectedPart(), panel);

    // Into the selected row's folder, exactly as Save Patch writes.
    ASSERT_TRUE(form->SelectPath(folder + "/Bass/Round.syx"));
    ASSERT_TRUE(form->AddAs(QStringLiteral("Warm")));
    QFile added(folder + "/Bass/Warm.syx");
    ASSERT_TRUE(added.open(QIODevice::ReadOnly));
    const QByteArray got = added.readAll();
    EXPECT_EQ(Bytes(got.begin(), got.end()), saved);
    WaitListed(form);
    EXPECT_EQ(Shown(form), QStringList({"Bass/Round", "Bass/Warm"}));

    // A taken name asks; Cancel keeps the old file.
    auto keep = AnswerBox(form, "LibraryReplace", QMessageBox::Cancel);
    EXPECT_FALSE(form->AddAs(QStringLiteral("Round")));
    EXPECT_TRUE(keep->seen);
    QFile round(folder + "/Bass/Round.syx");
    ASSERT_TRUE(round.open(QIODevice::ReadOnly));
    // Still the old patch with cutoff 5, not the one just added.
    EXPECT_NE(round.readAll(), got);
    round.close();

    // Rename: to a free name at once, to a taken one after asking.
    ASSERT_TRUE(form->SelectPath(folder + "/Bass/Warm.syx"));
    // The new name has no folder in it; the file stays in Bass, where it was.
    ASSERT_TRUE(form->RenameTo(QStringLiteral("Warmer")));
    EXPECT_FALSE(QFileInfo::exists(folder + "/Bass/Warm.syx"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/Bass/Warmer.syx"));
    WaitListed(form);
    // The selection follows the file to its new name, so the next RenameTo acts on Warmer without
    // selecting again.
    ASSERT_NE(form->Current(), nullptr);
    EXPECT_EQ(form->Current()->name, "Bass/Warmer");
    auto refuse = AnswerBox(form, "LibraryReplace", QMessageBox::Cancel);
    EXPECT_FALSE(form->RenameTo(QStringLiteral("Round")));
    EXPECT_TRUE(refuse->seen);
    EXPECT_TRUE(QFileInfo::exists(folder + "/Bass/Warmer.syx"));
    auto replace = AnswerBox(form, "LibraryReplace");
    EXPECT_TRUE(form->RenameTo(QStringLiteral("Round")));
    EXPECT_FALSE(QFileInfo::exists(folder + "/Bass/Warmer.syx"));
    ASSERT_TRUE(round.open(QIODevice::ReadOnly));
    // Round now holds the bytes that were added as Warm: the renamed file took the place of the
    // old one.
    EXPECT_EQ(round.readAll(), got);
    round.close();
    auto badName = AnswerBox(form, "LibraryNameError");
    EXPECT_FALSE(form->RenameTo(QStringLiteral("x/y")));
    EXPECT_TRUE(badName->seen);

    // Delete: to the trash of the temporary XDG_DATA_HOME.
    WaitListed(form);
    ASSERT_TRUE(form->SelectPath(folder + "/Bass/Round.syx"));
    auto no = AnswerBox(form, "LibraryDeleteConfirm", QMessageBox::Cancel);
    EXPECT_FALSE(form->DeleteCurrent());
    // The question names the file without its folder and its suffix.
    EXPECT_EQ(no->text, "Move Round to the trash?");
    EXPECT_TRUE(QFileInfo::exists(folder + "/Bass/Round.syx"));
    auto yes = AnswerBox(form, "LibraryDeleteConfirm");
    EXPECT_TRUE(form->DeleteCurrent());
    EXPECT_FALSE(QFileInfo::exists(folder + "/Bass/Round.syx"));
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files/Round.syx";
    EXPECT_TRUE(QFileInfo::exists(trash)) << trash.toStdString();
    WaitListed(form);
    EXPECT_EQ(Shown(form), QStringList());
}

TEST_F(LibraryWindowTest, AFileTheTrashCannotTakeStays)
{
    // A trash that is a file cannot take anything.
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash";
    // An earlier test may have left a real trash directory here, and a plain file cannot be
    // created under that name until it is gone.
    QDir(trash).removeRecursively();
    {
        QFile blocker(trash);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const QString path = WritePatch(QStringLiteral("Keep.syx"), {});
    LibraryForm* form = Open();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(form->SelectPath(path));
    QTemporaryDir work;
    const QString wasIn = QDir::currentPath();
    // Makes an empty folder the current one, so that anything a failed move to the trash drops
    // there can be seen. The current directory belongs to the whole process and is put back right
    // after the call.
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    // Both answers are set up beforehand, as DeleteCurrent asks first and then reports the failure
    // within the same call.
    auto yes = AnswerBox(form, "LibraryDeleteConfirm");
    auto error = AnswerBox(form, "LibraryDeleteError");
    EXPECT_FALSE(form->DeleteCurrent());
    QDir::setCurrent(wasIn);
    EXPECT_TRUE(error->seen);
    EXPECT_EQ(error->text, "The trash cannot take Keep; it stays in the library.");
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(QDir(work.path()).isEmpty()) << "nothing left where Qt put it";
    // Clears the way for later tests that move files to the trash.
    QFile::remove(trash);
}

// Imports two files at once: one whose name is already taken in the library and one that is empty.
// A single summary box reports both outcomes.
TEST_F(LibraryWindowTest, ImportCopiesGoodFilesAndNamesTheRefused)
{
    QTemporaryDir from;
    const Bytes patch = PanelBytes(TheSendState().SysxHeader, 3, WithCutoff(77));
    // Like Write, but into a folder outside the library, so the files get in by import alone.
    auto put = [&](const QString& name, const Bytes& bytes) {
        QFile f(from.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return f.fileName();
    };
    WritePatch(QStringLiteral("Lead.syx"), {});
    const QString lead = put("Lead.syx", patch);
    const QString empty = put("Empty.syx", {});
    LibraryForm* form = Open();
    ASSERT_NE(form, nullptr);
    auto summary = AnswerBox(form, "LibraryImportSummary");
    form->ImportFiles({lead, empty});
    ASSERT_TRUE(summary->seen);
    EXPECT_TRUE(summary->text.contains("Imported 1: Lead (2)")) << summary->text.toStdString();
    EXPECT_TRUE(summary->text.contains("Empty.syx: it is empty")) << summary->text.toStdString();
    QFile copy(folder + "/Lead (2).syx");
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    const QByteArray got = copy.readAll();
    // The file was written for part 3 and keeps it: import copies the bytes and does not encode
    // the patch again.
    EXPECT_EQ(Bytes(got.begin(), got.end()), patch) << "copied as it is";
    EXPECT_FALSE(QFileInfo::exists(folder + "/Empty.syx"));
    WaitListed(form);
    EXPECT_EQ(Shown(form), QStringList({"Lead", "Lead (2)"}));
}

// Fills the folder with entries that are hard to read and expects a row with a reason for each bad
// one, while the good files stay usable.
TEST_F(LibraryWindowTest, AHostileFolderListsAtOnceAndOpensNothingThatBlocks)
{
    WritePatch(QStringLiteral("Good.syx"), WithCutoff(3));
    // Opening a FIFO for reading normally blocks until someone opens it for writing, so a listing
    // that tried it would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/Pipe.syx").constData(), 0600), 0);
    // A read of /dev/zero never reaches an end, so reading until the end of the file would not
    // finish.
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(folder + "/Zero.syx").constData()), 0);
    ASSERT_EQ(::symlink("/nowhere/at/all", QFile::encodeName(folder + "/Dangling.syx").constData()), 0);
    const QString locked = WritePatch(QStringLiteral("Locked.syx"), {});
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    // 2 << 20 is 2,097,152 bytes, enough to be refused for its size.
    Write(QStringLiteral("Huge.syx"), Bytes(2 << 20, 0xF0));
    // The byte 0xFF cannot occur in UTF-8, so the path is kept as raw bytes and the file is made
    // with ::open. The escape ends at the space, which is not a hex digit.
    const QByteArray raw = QFile::encodeName(folder) + "/Bad \xFF name.syx";
    {
        const Bytes patch = PanelBytes(TheSendState().SysxHeader, 0, WithCutoff(9));
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, patch.data(), patch.size()), static_cast<ssize_t>(patch.size()));
        ::close(fd);
    }
    const bool root = ::geteuid() == 0;  // root reads a file of mode 0 all the same

    QElapsedTimer took;
    took.start();
    LibraryForm* form = Open();
    ASSERT_NE(form, nullptr);
    EXPECT_LT(took.elapsed(), 5000);
    const QStringList names = Shown(form);
    const QStringList parts = Shown(form, LibraryModel::kParts);
    // A name that is not listed gives index -1, for which value returns an empty string, so the
    // comparison fails instead of reading out of range.
    auto partsOf = [&](const char* name) { return parts.value(names.indexOf(QString::fromUtf8(name))); };
    // Good, Pipe, Zero, Dangling, Locked, Huge and the name with the raw byte: unreadable entries
    // keep their row.
    EXPECT_EQ(names.size(), 7) << names.join(", ").toStdString();
    EXPECT_EQ(partsOf("Good"), "1");
    EXPECT_EQ(partsOf("Pipe"), "unreadable: a FIFO");
    EXPECT_EQ(partsOf("Zero"), "unreadable: a character device");
    EXPECT_EQ(partsOf("Dangling"), "unreadable: a broken link");
    EXPECT_EQ(partsOf("Huge"), "broken: too large");
    if (!root) {
        EXPECT_EQ(partsOf("Locked"), "unreadable: permission denied");
    }
    // The invalid byte is shown as the four characters \xFF, and the patch itself is read as
    // usual.
    EXPECT_EQ(partsOf("Bad \\xFF name"), "1");

    // Enter and a move onto a FIFO send nothing and open nothing.
    Sent().clear();
    ASSERT_TRUE(form->SelectPath(folder + "/Pipe.syx"));
    auto box = AnswerBox(form, "LibraryOpenError");
    Key(form->List(), Qt::Key_Return);
    EXPECT_TRUE(box->seen);
    EXPECT_TRUE(Sent().empty());
    // The name that is not UTF-8 opens and sends.
    const QString badName = PathFromBytes(raw);
    // Audition is on from SetUp, so selecting the row is enough to load and send the patch with
    // cutoff 9.
    ASSERT_TRUE(form->SelectPath(badName));
    EXPECT_EQ(win->Bar("Fcutoff")->Position(), 9);
    EXPECT_FALSE(Sent().empty());
    ::chmod(QFile::encodeName(locked).constData(), 0600);
}

// Changes the folder behind the window's back, without a call to the form, and polls the rows
// until they match. Covers a new sub-folder, a file added to it, a rename and a removal.
TEST_F(LibraryWindowTest, FilesChangedOutsideShowWithinTwoSeconds)
{
    WritePatch(QStringLiteral("Old.syx"), {});
    LibraryForm* form = Open();
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(Shown(form), QStringList({"Old"}));
    // Makes the folder Sub and a file in it in quick succession; both have to be found.
    WritePatch(QStringLiteral("Sub/New.syx"), {});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return Shown(form) == QStringList({"Old", "Sub/New"});
        },
        2000))
        << Shown(form).join(", ").toStdString();
    // A file in the new sub-folder: the folder is watched now too.
    WritePatch(QStringLiteral("Sub/Newer.syx"), {});
    EXPECT_TRUE(QTest::qWaitFor([&] { return Shown(form).contains("Sub/Newer"); }, 2000));
    ASSERT_TRUE(QFile::rename(folder + "/Old.syx", folder + "/Renamed.syx"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return Shown(form) == QStringList({"Renamed", "Sub/New", "Sub/Newer"});
        },
        2000))
        << Shown(form).join(", ").toStdString();
    ASSERT_TRUE(QFile::remove(folder + "/Renamed.syx"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Shown(form) == QStringList({"Sub/New", "Sub/Newer"}); }, 2000));
}

}  // namespace

// A main of its own, because the environment must point at temporary folders before QApplication
// and the windows read it.
int main(int argc, char** argv)
{
    velko::test::UseTemporaryConfigHome();
    // Static, so the folder outlives app and is removed when the process exits.
    static QTemporaryDir data(QDir::tempPath() + QStringLiteral("/velko-data-XXXXXX"));
    // Stops before a test could touch the real data folder. The code 2 differs from the 1 that
    // failed tests return.
    if (!data.isValid()) return 2;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    // The trash on the same file system as home is the one in XDG_DATA_HOME.
    qputenv("HOME", QFile::encodeName(data.path()));
    // A platform chosen by the caller is kept, for example to watch the windows on a real screen.
    // It has to be set before QApplication is built, which loads the platform plugin.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
