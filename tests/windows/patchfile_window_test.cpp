// The editor's patch commands on the offscreen platform: Send Panel, Save
// and Open Patch, a dropped .syx file, undo and redo.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <vector>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoStack>
#include <QUrl>

#include "support/answerbox.h"
#include "windows/frmmain.h"
#include "support/hexdump.h"
#include "support/panelfixtures.h"
#include "windows/paramscrollbar.h"
#include "support/qtestmain.h"
#include "support/editorfixture.h"
#include "support/fakebackend.h"
#include "settings/usersettings.h"

using namespace velko;

namespace {

using test::CommitMessages;

using Bytes = std::vector<std::uint8_t>;

// Joins the messages in order with nothing between them, which is the layout a patch file has, so
// a log of separate sends can be compared byte for byte with a saved file.
Bytes Concat(const std::vector<Bytes>& messages)
{
    Bytes out;
    for (const auto& m : messages) out.insert(out.end(), m.begin(), m.end());
    return out;
}

// What Initialize > Panel leaves of a panel: the controls it puts back at
// their start, the rest as they were.
Panel AfterReset(Panel p)
{
    // Only the controls named in the two reset order tables are touched. A control missing from
    // both keeps the value it had in p, which is why the tests compare with this result and not
    // with Panel::Start().
    for (auto name : PanelResetComboOrder()) p.SetBox(*FindCombo(name), 0);
    for (auto name : PanelResetBarOrder()) p.SetBar(*FindScrollBar(name), FindScrollBar(name)->start);
    return p;
}

// A data set of this synthesizer, well formed: header, address 02 <part>,
// data, checksum over address and data, F7, 7-bit bytes inside.
::testing::AssertionResult WellFormedFor(const Bytes& m, int part)
{
    // Twelve bytes is the shortest message with one data byte: five of header, four of address,
    // one of data, the checksum and F7. Checking this first also keeps the comparison with the
    // seven-byte head and m.back() inside the vector.
    if (m.size() < 12) return ::testing::AssertionFailure() << "short: " << velko::test::Hex(m);
    const Bytes head{0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, static_cast<std::uint8_t>(part)};
    if (!std::equal(head.begin(), head.end(), m.begin()) || m.back() != 0xF7)
        return ::testing::AssertionFailure() << "header or end: " << velko::test::Hex(m);
    int sum = 0;
    // The sum runs from the first address byte, index 5, through the checksum and stops before F7.
    // For 02 00 10 51 7E 1F it is 2 + 0 + 16 + 81 + 126 + 31 = 256, a multiple of 128, so the
    // message passes; with 20 as its checksum the sum would be 257 and it would fail.
    for (std::size_t i = 5; i + 1 < m.size(); ++i) {
        if (m[i] > 0x7F) return ::testing::AssertionFailure() << "8-bit byte: " << velko::test::Hex(m);
        sum += m[i];
    }
    if (sum % 128 != 0) return ::testing::AssertionFailure() << "checksum: " << velko::test::Hex(m);
    return ::testing::AssertionSuccess();
}

using velko::test::AnswerBox;

// Each test gets a fresh window on a fake MIDI port, a temporary folder and a clock that moves
// only when the test changes it. The tests act on the window through its controls, actions and
// public calls, then compare the panel, the undo stack and the bytes logged by the port with what
// they expect.
class PatchWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp before the window is built, and googletest then skips
        // the test body, so no test runs with a null win.
        ASSERT_TRUE(dir.isValid());
        win = std::make_unique<FrmMain>(velko::test::OpenUnpacedFakePort(midi, dir.path().toStdString()), dir.path());
        // The window asks the test for the time, so whether two edits merge into one undo step
        // depends on the value of now and not on how fast the machine runs.
        win->SetUndoClock([this] { return now; });
        win->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    }

    // Returned by reference so that tests can empty the log. Messages pile up from the start of
    // the test, so a test clears it just before the action whose output it wants to compare.
    std::vector<Bytes>& Sent() { return midi->sentVirtual; }
    ParamScrollBar* Bar(std::string_view n) const { return win->Bar(n); }
    QComboBox* Box(std::string_view n) const { return win->Box(n); }
    // Gives null when no action has that object name. The menu test checks for this; the other
    // tests use the result directly.
    QAction* Action(const char* n) const { return win->findChild<QAction*>(QString::fromLatin1(n)); }

    // The index counts from zero, so SelectPart(4) shows part 5 and puts 04 in the part byte of
    // the messages. The text is written as well, so the box shows the item even after a test has
    // typed something else into it.
    void SelectPart(int index)
    {
        Box("Partlist")->setCurrentIndex(index);
        Box("Partlist")->setEditText(Box("Partlist")->itemText(index));
    }

    // Runs show, which brings up the file dialog dialogName, and types path
    // into that dialog's name field, as a user would: selectFile goes to the
    // folder a link's target is in, and leaves the name alone while the name
    // field has the focus. True when the dialog came.
    template <typename Show>
    bool ChooseInFileDialog(const char* dialogName, const QString& path, Show show)
    {
        bool chosen = false;
        auto* chooser = new QTimer(win.get());
        QObject::connect(chooser, &QTimer::timeout, chooser, [&, chooser] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != QLatin1String(dialogName)) return;
            // Stopped before anything else, because qWaitFor below runs the event loop and the
            // timer would otherwise fire again and enter this handler a second time.
            chooser->stop();
            chosen = true;
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name) {
                ADD_FAILURE() << "no file name field";
                dialog->reject();
                return;
            }
            name->setText(path);
            // The dialog has to report exactly the typed path before it is accepted. For a link
            // that means the link's own path and not its target's, which the link tests depend on.
            const bool selected = QTest::qWaitFor([&] { return dialog->selectedFiles() == QStringList{path}; }, 5000);
            EXPECT_TRUE(selected) << dialog->selectedFiles().join(u' ').toStdString();
            static_cast<QDialog*>(dialog)->accept();    // public there
            // Without this a dialog that stayed open would keep show from returning, and the test
            // would hang instead of failing.
            if (dialog->isVisible()) dialog->reject();  // a refused save keeps the dialog open until told
        });
        chooser->start(10);
        show();
        // The handler holds references to locals of this function, so the timer must be gone
        // before they are, also when the dialog never came and the timer is still running.
        delete chooser;
        return chosen;
    }

    // Picks item i and presses Enter, as the user commits a box.
    void EnterItem(const ComboSpec& spec, int i)
    {
        QComboBox* box = Box(spec.name);
        box->setCurrentIndex(i);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Return);
    }

    // One arrow-key step of a bar away from its start: up where there is
    // room above the start, down otherwise.
    void StepBar(const ScrollBarSpec& spec)
    {
        ParamScrollBar* bar = Bar(spec.name);
        bar->setFocus();
        const bool rising = spec.minEnd < spec.maxEnd;
        const bool up = spec.start < spec.High();
        Qt::Key key = spec.orientation == Orientation::Horizontal ? (rising == up ? Qt::Key_Right : Qt::Key_Left)
                                                                  : (rising == up ? Qt::Key_Down : Qt::Key_Up);
        QTest::keyClick(bar, key);
    }

    // Every control away from its start, each committed as the user would.
    void MoveEverythingAway()
    {
        for (const ScrollBarSpec& spec : ScrollBars()) {
            const int to = spec.start < spec.High() ? spec.start + 1 : spec.start - 1;
            Bar(spec.name)->SetPosition(to);
        }
        for (const ComboSpec& spec : Combos())
            if (IsPatchBox(spec)) EnterItem(spec, static_cast<int>(spec.items.size()) - 1);
    }

    // The file is closed when f goes out of scope on return, so the bytes are all written out
    // before the caller opens the path.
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

    // Milliseconds, read by the window through the clock set in SetUp. Tests add 2000 to keep two
    // edits apart, or less than a second to let them merge.
    qint64 now = 1000000;
    QTemporaryDir dir;
    std::shared_ptr<velko::test::FakeMidiState> midi = std::make_shared<velko::test::FakeMidiState>();
    // Declared last so that it is destroyed first: the window's clock reads now, and its folder
    // and port state are still there while it closes.
    std::unique_ptr<FrmMain> win;
};

TEST_F(PatchWindowTest, FileAndEditMenusHoldTheirCommands)
{
    struct Case {
        const char* name;
        const char* text;
        QKeySequence keys;
    } cases[] = {
        {"mnuOpenPatch", "&Open Patch\u2026", QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"mnuSavePatch", "&Save Patch\u2026", QKeySequence(Qt::CTRL | Qt::Key_S)},
        {"mnuSendPanel", "Send &Panel", QKeySequence(Qt::Key_F5)},
        {"mnuReceivePatch", "&Receive Patch", QKeySequence(Qt::CTRL | Qt::Key_R)},
        {"mnuSaveAllParts", "Save &All Parts\u2026", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
        {"mnuSendAllParts", "Se&nd All Parts\u2026", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
        {"mnuLibrary", "&Library\u2026", QKeySequence(Qt::CTRL | Qt::Key_L)},
        {"mnuUndo", "&Undo", QKeySequence(QKeySequence::Undo)},
        {"mnuRedo", "&Redo", QKeySequence(QKeySequence::Redo)},
    };
    for (const auto& c : cases) {
        QAction* a = Action(c.name);
        ASSERT_NE(a, nullptr) << c.name;
        EXPECT_EQ(a->text(), QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(a->shortcut(), c.keys) << c.name;
    }
    auto* file = win->findChild<QMenu*>(QStringLiteral("mnuFile"));
    auto* edit = win->findChild<QMenu*>(QStringLiteral("mnuEdit"));
    ASSERT_TRUE(file && edit);
    // QMenu::actions() counts separators as well as commands, so adding either to the File menu
    // changes this number.
    EXPECT_EQ(file->actions().size(), 8);
    EXPECT_TRUE(edit->actions().contains(Action("mnuUndo")) && edit->actions().contains(Action("mnuRedo")));
    // Nothing to undo or redo yet: both greyed out.
    EXPECT_FALSE(Action("mnuUndo")->isEnabled());
    EXPECT_FALSE(Action("mnuRedo")->isEnabled());
    // One edit followed by one undo takes the two actions through their states: after the step
    // only Undo is enabled, after the undo only Redo.
    StepBar(*FindScrollBar("Fcutoff"));
    EXPECT_TRUE(Action("mnuUndo")->isEnabled());
    EXPECT_FALSE(Action("mnuRedo")->isEnabled());
    Action("mnuUndo")->trigger();
    EXPECT_FALSE(Action("mnuUndo")->isEnabled());
    EXPECT_TRUE(Action("mnuRedo")->isEnabled());
}

// Compares what is sent with two expectations: PanelMessages for the start panel, and a list built
// here from the control tables, one commit at a time. The second would show a wrong order or a
// missing control even if PanelMessages had the same mistake.
TEST_F(PatchWindowTest, SendPanelOnPartFiveSendsEveryControlOnce)
{
    SelectPart(4);
    win->findChild<QAction*>("mnuSendPanel")->trigger();
    const Panel start = Panel::Start();
    const auto want = PanelMessages(TheSendState().SysxHeader, 4, start);
    ASSERT_EQ(Sent().size(), 51u) << velko::test::Hex(Sent());
    EXPECT_EQ(Sent(), want) << "sent:\n" << velko::test::Hex(Sent()) << "expected:\n" << velko::test::Hex(want);
    for (const auto& m : Sent()) EXPECT_TRUE(WellFormedFor(m, 4));

    // Against the tables: the wave first, then the filter sequence, then
    // every bar and the other boxes, each exactly as its own commit.
    std::vector<Bytes> oracle;
    // Collects the messages a single commit of the control gives for part index 4. A control can
    // give more than one, so all of them are appended in order.
    auto add = [&](Control c, int v) {
        for (auto& m : CommitMessages(c, v, 4)) oracle.push_back(m);
    };
    for (const ComboSpec& box : Combos())
        if (box.block == SendBlock::Wave) add(box, 0);
    for (const ComboSpec& box : Combos())
        if (box.block == SendBlock::FilterType) add(box, 0);
    for (const ScrollBarSpec& bar : ScrollBars()) add(bar, bar.start);
    for (const ComboSpec& box : Combos())
        if (box.block == SendBlock::Tone || box.block == SendBlock::Common) add(box, 0);
    EXPECT_EQ(Sent(), oracle) << "sent:\n" << velko::test::Hex(Sent()) << "oracle:\n" << velko::test::Hex(oracle);

    // A box with no selection contributes nothing; no part, nothing at all.
    Sent().clear();
    // Typed text leaves the box without a selection, which the panel holds as -1. The count then
    // drops from 51 to 49, so LFO1 alone accounts for two messages.
    Box("LFO1")->setEditText(QStringLiteral("typed"));
    win->SendPanel();
    Panel noLfo;
    noLfo.SetBox(*FindCombo("LFO1"), -1);
    EXPECT_EQ(Sent(), PanelMessages(TheSendState().SysxHeader, 4, noLfo)) << velko::test::Hex(Sent());
    EXPECT_EQ(Sent().size(), 49u);
    Sent().clear();
    Box("Partlist")->setEditText(QStringLiteral("x"));
    EXPECT_FALSE(win->SendPanel());
    EXPECT_TRUE(Sent().empty()) << velko::test::Hex(Sent());
}

// Moves the controls away from their start, saves, resets and opens the file again. The panel, the
// bytes sent and the committed values must then match the state before the save.
TEST_F(PatchWindowTest, SaveResetOpenBringsEveryControlBack)
{
    MoveEverythingAway();
    const Panel edited = win->CurrentPanel();
    // Guards the test itself: a control still at its start would compare equal after the open even
    // if the file had left it out.
    for (const ScrollBarSpec& spec : ScrollBars()) ASSERT_NE(edited.Bar(spec), spec.start) << spec.name;
    for (const ComboSpec& spec : Combos()) {
        if (IsPatchBox(spec)) {
            ASSERT_NE(edited.Box(spec), 0) << spec.name;
        }
    }

    const QString path = dir.filePath(QStringLiteral("sound.syx"));
    ASSERT_TRUE(win->SavePatchFile(path));
    const Bytes saved = ReadFile(path);
    EXPECT_EQ(saved, PanelBytes(TheSendState().SysxHeader, 0, edited));
    EXPECT_EQ(UserSettings().LastPatchFileName().toStdString(), "sound.syx");
    EXPECT_EQ(UserSettings().LastPatchFolder().toStdString(), QFileInfo(dir.path()).absoluteFilePath().toStdString());

    Action("mnuInitPanel")->trigger();
    // The reset must really have changed the panel, or the open below would have nothing to bring
    // back. It also selects part 1.
    ASSERT_EQ(win->CurrentPanel(), AfterReset(edited));
    Sent().clear();
    ASSERT_TRUE(win->OpenPatchFile(path));
    EXPECT_EQ(win->CurrentPanel(), edited);
    // The file was written for part index 0, and after the reset part 1 is the selected one, so
    // the bytes sent agree with the file down to the part byte and the checksum.
    EXPECT_EQ(Concat(Sent()), saved) << "sent:\n" << velko::test::Hex(Sent()) << "file:\n" << velko::test::Hex(saved);
    // The controls hold their values as committed: one more step of a bar
    // is undone to the opened value.
    const ScrollBarSpec& q = *FindScrollBar("FQ");
    EXPECT_EQ(win->CommittedValue(q), edited.Bar(q));
}

// The stored part byte is 08, yet the messages go out with 02, the selected part. Opening sends
// the whole panel and not only the one value in the file: the expected bytes are those of a full
// panel with Fcutoff at 127 and the rest at their start.
TEST_F(PatchWindowTest, OpenIgnoresThePartByteAndSendsToTheSelectedPart)
{
    // Fcutoff at 7EH stored for part 9.
    const QString path = WriteFile("p9.syx", {0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x08, 0x10, 0x51, 0x7E, 0x17, 0xF7});
    SelectPart(2);
    ASSERT_TRUE(win->OpenPatchFile(path));
    EXPECT_EQ(Bar("Fcutoff")->Position(), 127);
    Panel want;
    want.SetBar(*FindScrollBar("Fcutoff"), 127);
    EXPECT_EQ(Sent(), PanelMessages(TheSendState().SysxHeader, 2, want)) << velko::test::Hex(Sent());
    EXPECT_FALSE(win->statusBar()->currentMessage().isEmpty());
}

// Each file must be refused with an error box that names it, with nothing sent, no control moved
// and no undo step added.
TEST_F(PatchWindowTest, BrokenFilesGiveAnErrorAndChangeNothing)
{
    const Bytes good{0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x00, 0x10, 0x51, 0x7E, 0x1F, 0xF7};
    Bytes badSum = good;
    // The correct checksum is 1F, since 02 + 00 + 10 + 51 + 7E + 1F makes 256. With 20 the sum is
    // 257, so only the checksum is wrong in this file.
    badSum[10] = 0x20;
    Bytes truncated(good.begin(), good.end() - 1);
    Bytes high = good;
    // FE is 7E plus 128, so the sum modulo 128 stays zero and the checksum still matches. Only a
    // check for 7-bit data can refuse this file.
    high[9] = 0xFE;
    const Bytes foreign{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    Bytes text{'h', 'e', 'l', 'l', 'o', '\n'};
    Bytes huge(10 * 1024 * 1024, 0xF0);
    const struct Case {
        const char* name;
        const Bytes* bytes;  // null: a FIFO
    } cases[] = {
        {"empty.syx", nullptr}, {"text.syx", &text},       {"truncated.syx", &truncated}, {"checksum.syx", &badSum},
        {"high.syx", &high},    {"foreign.syx", &foreign}, {"huge.syx", &huge},           {"fifo.syx", nullptr},
    };
    // Takes the panel off its start and puts a step on the undo stack, so a failed open that reset
    // the controls or cleared the stack would be noticed.
    StepBar(*FindScrollBar("FQ"));
    const Panel before = win->CurrentPanel();
    const int steps = win->UndoStack()->count();
    const Bytes empty;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString path;
        // Two cases have null bytes, the empty file and the FIFO, so the name decides which one to
        // make. A blocking open of a FIFO for reading waits for a writer, and there is none here,
        // so the command has to refuse it without such an open or the test would hang.
        if (QByteArray(c.name) == "fifo.syx") {
            path = dir.filePath(QStringLiteral("fifo.syx"));
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            path = WriteFile(c.name, c.bytes ? *c.bytes : empty);
        }
        Sent().clear();
        auto answer = AnswerBox(win.get(), "OpenPatchError");
        EXPECT_FALSE(win->OpenPatchFile(path));
        EXPECT_TRUE(answer->seen);
        EXPECT_TRUE(answer->text.contains(QString::fromLatin1(c.name))) << answer->text.toStdString();
        EXPECT_TRUE(Sent().empty()) << velko::test::Hex(Sent());
        EXPECT_EQ(win->CurrentPanel(), before);
        EXPECT_EQ(win->UndoStack()->count(), steps);
    }
}

// A command that fails leaves no message of the one before under its box.
TEST_F(PatchWindowTest, AFailedCommandClearsTheStatusMessageBefore)
{
    const QString good =
        WriteFile("good.syx", {0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x00, 0x10, 0x51, 0x7E, 0x1F, 0xF7});
    const QString bad = WriteFile("bad.syx", {'h', 'i'});
    const struct Case {
        const char* what;
        const char* box;
        std::function<void()> fail;
    } cases[] = {
        {"Open", "OpenPatchError", [&] { win->OpenPatchFile(bad); }},
        {"Save", "SavePatchError", [&] { win->SavePatchFile(dir.filePath(QStringLiteral("no/such/dir/p.syx"))); }},
        {"Initialize > Part", "InitPartError",
         [&] {
             // This command asks a question before it can fail, so two answers are prepared: this
             // one for the question and the outer one for the error box. It has to stay in scope
             // until trigger returns.
             auto ok = AnswerBox(win.get(), "InitPartQuestion");
             Action("mnuInitPart")->trigger();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Repeated for each case, because the failing command is expected to clear the message and
        // the next case needs one to start with.
        ASSERT_TRUE(win->OpenPatchFile(good));
        ASSERT_FALSE(win->statusBar()->currentMessage().isEmpty());
        auto box = AnswerBox(win.get(), c.box);
        c.fail();
        EXPECT_TRUE(box->seen);
        EXPECT_EQ(win->statusBar()->currentMessage(), QString());
    }
}

// Makes seven edits, undoes them one by one to the start and redoes them to the end. At each stage
// the panel must equal the snapshot taken at that point, and the bytes sent must be those of a
// commit of that one control.
TEST_F(PatchWindowTest, EditsUndoToTheStartAndRedoToTheEnd)
{
    const ScrollBarSpec& cutoff = *FindScrollBar("Fcutoff");
    const ScrollBarSpec& attack = *FindScrollBar("Aattack");
    const ComboSpec& lfo = *FindCombo("LFO1");
    const ComboSpec& filter = *FindCombo("F");
    const ComboSpec& wave = *FindCombo("Wavelist");
    const ComboSpec& mono = *FindCombo("Mono");
    struct Step {
        Control control;
        std::function<void()> act;
    };
    // Fcutoff comes first and last on purpose. Its last edit goes from 127 to 126, so undoing it
    // must give 127, the value before that edit, and not the start value 128.
    const Step steps[] = {
        {cutoff, [&] { StepBar(cutoff); }},      {lfo, [&] { EnterItem(lfo, 2); }},
        {filter, [&] { EnterItem(filter, 4); }}, {wave, [&] { EnterItem(wave, 1); }},
        {attack, [&] { StepBar(attack); }},      {mono, [&] { EnterItem(mono, 1); }},
        {cutoff, [&] { StepBar(cutoff); }},
    };
    // panels[i] is the state before step i and panels[i + 1] the state after it, so there is one
    // more panel than there are steps. Undoing step i leads to panels[i], redoing it to panels[i +
    // 1].
    std::vector<Panel> panels{win->CurrentPanel()};
    for (const Step& s : steps) {
        now += 2000;  // far apart: no merging
        Sent().clear();
        s.act();
        ASSERT_FALSE(Sent().empty()) << s.control.Name();
        panels.push_back(win->CurrentPanel());
    }
    ASSERT_EQ(win->UndoStack()->count(), static_cast<int>(std::size(steps)));

    auto valueIn = [](const Panel& p, Control c) { return c.Bar() ? p.Bar(*c.Bar()) : p.Box(*c.Box()); };
    // Counts from the last step down to 0. The test and the decrement are one expression because i
    // is unsigned and i >= 0 would always hold.
    for (std::size_t i = std::size(steps); i-- > 0;) {
        SCOPED_TRACE(i);
        Sent().clear();
        win->UndoStack()->undo();
        EXPECT_EQ(win->CurrentPanel(), panels[i]);
        const auto want = CommitMessages(steps[i].control, valueIn(panels[i], steps[i].control), 0);
        EXPECT_EQ(Sent(), want) << "sent:\n" << velko::test::Hex(Sent()) << "expected:\n" << velko::test::Hex(want);
    }
    EXPECT_FALSE(win->UndoStack()->canUndo());
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        Sent().clear();
        win->UndoStack()->redo();
        EXPECT_EQ(win->CurrentPanel(), panels[i + 1]);
        const auto want = CommitMessages(steps[i].control, valueIn(panels[i + 1], steps[i].control), 0);
        EXPECT_EQ(Sent(), want) << "sent:\n" << velko::test::Hex(Sent()) << "expected:\n" << velko::test::Hex(want);
    }
    // Undo and redo themselves must add no steps, or the count would have grown past the number of
    // edits.
    EXPECT_EQ(win->UndoStack()->count(), static_cast<int>(std::size(steps)));
}

// The edit is made for part 1 and undone after part 7 is chosen, so the old value 128 goes out
// with part index 6. The undo reaches the Fcutoff edit directly, so choosing a part must not add a
// step of its own.
TEST_F(PatchWindowTest, UndoSendsToThePartSelectedNow)
{
    StepBar(*FindScrollBar("Fcutoff"));
    SelectPart(6);
    Sent().clear();
    win->UndoStack()->undo();
    EXPECT_EQ(Sent(), CommitMessages(*FindScrollBar("Fcutoff"), 128, 6)) << velko::test::Hex(Sent());
}

// Steps of the same bar join into one undo step while each comes within a second of the one
// before.
TEST_F(PatchWindowTest, HeldStepsOfOneBarMergeWithinASecond)
{
    const ScrollBarSpec& cutoff = *FindScrollBar("Fcutoff");
    const ScrollBarSpec& q = *FindScrollBar("FQ");
    const struct Case {
        const char* what;
        std::vector<std::pair<const ScrollBarSpec*, qint64>> presses;  // bar, ms after the previous
        int steps;
    } cases[] = {
        {"held arrow", {{&cutoff, 0}, {&cutoff, 100}, {&cutoff, 100}, {&cutoff, 900}, {&cutoff, 50}}, 1},
        {"a pause of more than a second", {{&cutoff, 0}, {&cutoff, 100}, {&cutoff, 1500}}, 2},
        {"another bar", {{&cutoff, 0}, {&q, 100}, {&cutoff, 100}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Action("mnuInitPanel")->trigger();
        // Cleared after the reset, because the reset is an undo step itself and would be counted.
        // It also keeps the first press of a case, which has no gap, from merging with the last
        // press of the case before.
        win->UndoStack()->clear();
        for (const auto& [bar, gap] : c.presses) {
            now += gap;
            StepBar(*bar);
        }
        EXPECT_EQ(win->UndoStack()->count(), c.steps);
    }
    // Undoing the held arrow sends the value before the first press.
    Action("mnuInitPanel")->trigger();
    win->UndoStack()->clear();
    for (int i = 0; i < 5; ++i, now += 100) StepBar(cutoff);
    // Five presses go from 128 to 123 as one step, so the single undo below sends one commit of
    // 128 and none of the values between.
    ASSERT_EQ(Bar("Fcutoff")->Position(), cutoff.start - 5);
    Sent().clear();
    win->UndoStack()->undo();
    EXPECT_EQ(Bar("Fcutoff")->Position(), cutoff.start);
    EXPECT_EQ(Sent(), CommitMessages(cutoff, cutoff.start, 0)) << velko::test::Hex(Sent());
}

TEST_F(PatchWindowTest, UndoingThePanelResetRestoresWithoutSending)
{
    MoveEverythingAway();
    const Panel edited = win->CurrentPanel();
    const QString shown = win->ShowValue()->text();
    // Cleared before the reset and not again, so the two checks for an empty log show that the
    // reset, its undo and its redo all send nothing.
    Sent().clear();
    Action("mnuInitPanel")->trigger();
    ASSERT_EQ(win->CurrentPanel(), AfterReset(edited));
    win->UndoStack()->undo();
    EXPECT_EQ(win->CurrentPanel(), edited);
    EXPECT_EQ(win->ShowValue()->text(), shown);
    EXPECT_TRUE(Sent().empty()) << velko::test::Hex(Sent());
    // The next edit of a bar is undone to the value before the reset.
    const ScrollBarSpec& q = *FindScrollBar("FQ");
    EXPECT_EQ(win->CommittedValue(q), edited.Bar(q));
    win->UndoStack()->redo();
    EXPECT_EQ(win->CurrentPanel(), AfterReset(edited));
    EXPECT_TRUE(win->ShowValue()->text().isEmpty());
    EXPECT_TRUE(Sent().empty()) << velko::test::Hex(Sent());
}

// The reset selects part 1; its undo puts back the part box as it was, so
// the next edit goes to that part again, and its redo resets it again.
TEST_F(PatchWindowTest, UndoingThePanelResetRestoresThePartBox)
{
    const struct Case {
        const char* what;
        std::function<void()> choose;
        QString text;
        int part;
    } cases[] = {
        {"part 5", [&] { SelectPart(4); }, QStringLiteral("5"), 4},
        {"part 9", [&] { SelectPart(8); }, QStringLiteral("9"), 8},
        {"typed text", [&] { Box("Partlist")->setEditText(QStringLiteral("x")); }, QStringLiteral("x"), -1},
    };
    const ScrollBarSpec& cutoff = *FindScrollBar("Fcutoff");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.choose();
        // A value away from the start, so the undo has a bar to restore as well as the part box.
        Bar("Fcutoff")->SetPosition(20);
        Action("mnuInitPanel")->trigger();
        ASSERT_EQ(win->SelectedPart(), 0);
        win->UndoStack()->undo();
        EXPECT_EQ(Box("Partlist")->currentText(), c.text);
        EXPECT_EQ(win->SelectedPart(), c.part);
        EXPECT_EQ(Bar("Fcutoff")->Position(), 20);
        win->UndoStack()->redo();
        EXPECT_EQ(win->SelectedPart(), 0);
        EXPECT_EQ(Box("Partlist")->currentText(), QStringLiteral("1"));
        EXPECT_EQ(Bar("Fcutoff")->Position(), cutoff.start);
        // The redo has selected part 1 again, so this undo has to restore the chosen part a second
        // time before the next edit is sent.
        win->UndoStack()->undo();
        if (c.part >= 0) {
            Sent().clear();
            now += 2000;
            StepBar(cutoff);
            ASSERT_FALSE(Sent().empty());
            // Byte 6 of a message is the part, after the five header bytes and the address byte
            // 02. The typed text case has no part and is left out.
            EXPECT_EQ(Sent()[0][6], c.part) << velko::test::Hex(Sent());
        }
        win->UndoStack()->clear();
    }
}

// With no part selected an undo or redo would move a control and send
// nothing: it changes nothing, keeps its step and asks for a part.
TEST_F(PatchWindowTest, UndoAndRedoWithNoPartSelectedWaitForOne)
{
    const ScrollBarSpec& cutoff = *FindScrollBar("Fcutoff");
    const struct Case {
        const char* what;
        const char* action;
        std::function<void()> step;  // what the undo stack then holds
    } cases[] = {
        {"undo of an edit", "mnuUndo", [&] { StepBar(cutoff); }},
        {"redo of an edit", "mnuRedo",
         [&] {
             StepBar(cutoff);
             win->UndoStack()->undo();
         }},
        {"undo of the reset", "mnuUndo",
         [&] {
             // The bar is moved first so that undoing the reset changes the panel; resetting a
             // panel already at its start would leave nothing for the later comparison to see.
             StepBar(cutoff);
             Action("mnuInitPanel")->trigger();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SelectPart(2);
        now += 2000;
        c.step();
        // Makes sure the message checked below comes from the refused command and not from an
        // earlier one.
        win->statusBar()->clearMessage();
        Box("Partlist")->setEditText(QStringLiteral("x"));
        ASSERT_EQ(win->SelectedPart(), -1);
        const Panel panel = win->CurrentPanel();
        const int index = win->UndoStack()->index();
        Sent().clear();
        Action(c.action)->trigger();
        EXPECT_EQ(win->CurrentPanel(), panel);
        EXPECT_EQ(win->UndoStack()->index(), index);
        EXPECT_TRUE(Sent().empty()) << velko::test::Hex(Sent());
        EXPECT_EQ(Box("Partlist")->currentText(), QStringLiteral("x"));
        EXPECT_EQ(win->statusBar()->currentMessage(), QStringLiteral("Choose a part to undo or redo."));
        // With a part chosen the same step runs.
        SelectPart(2);
        Action(c.action)->trigger();
        EXPECT_NE(win->UndoStack()->index(), index);
        EXPECT_NE(win->CurrentPanel(), panel);
        // Brings the next case back to the start panel with an empty stack. The second clear drops
        // the step that the reset adds.
        win->UndoStack()->clear();
        Action("mnuInitPanel")->trigger();
        win->UndoStack()->clear();
    }
}

// An open is undone as a whole: unlike the undo of a single edit, both undo and redo send the
// complete panel, FQ and all other controls included, because the open replaced all of it.
TEST_F(PatchWindowTest, UndoingAnOpenRestoresAndSendsThePanel)
{
    StepBar(*FindScrollBar("FQ"));
    const Panel before = win->CurrentPanel();
    const QString path = WriteFile("cut.syx", {0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x00, 0x10, 0x51, 0x7E, 0x1F, 0xF7});
    ASSERT_TRUE(win->OpenPatchFile(path));
    const Panel opened = win->CurrentPanel();
    ASSERT_NE(opened, before);
    Sent().clear();
    win->UndoStack()->undo();
    EXPECT_EQ(win->CurrentPanel(), before);
    EXPECT_EQ(Sent(), PanelMessages(TheSendState().SysxHeader, 0, before)) << velko::test::Hex(Sent());
    Sent().clear();
    win->UndoStack()->redo();
    EXPECT_EQ(win->CurrentPanel(), opened);
    EXPECT_EQ(Sent(), PanelMessages(TheSendState().SysxHeader, 0, opened)) << velko::test::Hex(Sent());
}

// The key goes to an editable box, and a Qt line edit has its own text undo on Ctrl+Z. The
// window's undo must run instead, so the index, the text and the message sent all have to return
// to item 0.
TEST_F(PatchWindowTest, CtrlZInABoxUndoesTheEdit)
{
    const ComboSpec& lfo = *FindCombo("LFO1");
    EnterItem(lfo, 3);
    Sent().clear();
    QTest::keyClick(Box("LFO1"), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Box("LFO1")->currentIndex(), 0);
    EXPECT_EQ(Box("LFO1")->currentText(), Box("LFO1")->itemText(0));
    EXPECT_EQ(Sent(), CommitMessages(lfo, 0, 0)) << velko::test::Hex(Sent());
}

TEST_F(PatchWindowTest, ADroppedSyxFileOpens)
{
    const QString path =
        WriteFile("drop.syx", {0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x00, 0x10, 0x51, 0x7E, 0x1F, 0xF7});
    // The same bytes as drop.syx under another extension, so a refusal can only come from the name
    // and not from the contents.
    const QString other =
        WriteFile("drop.txt", {0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x00, 0x10, 0x51, 0x7E, 0x1F, 0xF7});
    auto drop = [&](const QString& file) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(file)});
        const QPoint at = win->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(win.get(), &enter);
        // A drop follows only an accepted drag enter, so a refused file never gets a drop event.
        // sendEvent delivers at once, which is why mime can live on the stack.
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(win.get(), &dropped);
        return dropped.isAccepted();
    };
    EXPECT_FALSE(drop(other));
    EXPECT_EQ(Bar("Fcutoff")->Position(), 128);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(drop(path));
    EXPECT_EQ(Bar("Fcutoff")->Position(), 127);
    Panel want;
    want.SetBar(*FindScrollBar("Fcutoff"), 127);
    EXPECT_EQ(Sent(), PanelMessages(TheSendState().SysxHeader, 0, want)) << velko::test::Hex(Sent());
}

// A folder with the chosen name stands in the way of the save. This makes it fail whatever rights
// the test runs with, which a write-protected file would not do for root. The folder must still be
// there afterwards.
TEST_F(PatchWindowTest, SaveErrorNamesTheFile)
{
    const QString folder = dir.filePath(QStringLiteral("a-folder.syx"));
    ASSERT_TRUE(QDir().mkdir(folder));
    auto answer = AnswerBox(win.get(), "SavePatchError");
    EXPECT_FALSE(win->SavePatchFile(folder));
    EXPECT_TRUE(answer->seen);
    EXPECT_TRUE(answer->text.contains(QStringLiteral("a-folder.syx"))) << answer->text.toStdString();
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

// Saving over a link rewrites the file it leads to: the question before the
// overwrite names that file. No keeps it as it was; Yes rewrites the target
// and the link stays a link.
TEST_F(PatchWindowTest, SaveOverALinkNamesItsTargetInTheQuestion)
{
    ASSERT_TRUE(QDir().mkdir(dir.filePath(QStringLiteral("real"))));
    const QString target = dir.filePath(QStringLiteral("real/target.syx"));
    const QString link = dir.filePath(QStringLiteral("link.syx"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    ASSERT_TRUE(QFile::link(target, link));
    const Bytes old{'o', 'l', 'd'};
    // No comes first because it must leave the target with its old contents; after Yes those are
    // gone.
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
        auto box = AnswerBox(win.get(), "SavePatchOverLink", answer);
        EXPECT_TRUE(ChooseInFileDialog("SavePatchDialog", link, [&] { win->mnuSavePatch_Click(); }));
        ASSERT_TRUE(box->seen);
        EXPECT_TRUE(box->text.contains(QStringLiteral("link.syx"))) << box->text.toStdString();
        // The canonical path is compared because the temporary folder may itself be reached
        // through a link, and then the plain path would differ from the one in the question.
        EXPECT_TRUE(box->text.contains(QFileInfo(target).canonicalFilePath())) << box->text.toStdString();
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        if (answer == QMessageBox::No)
            EXPECT_EQ(ReadFile(target), old);
        else
            EXPECT_EQ(ReadFile(target), PanelBytes(TheSendState().SysxHeader, 0, win->CurrentPanel()))
                << velko::test::Hex(ReadFile(target));
    }
}

// Open Patch on a dangling link: the error says it is a link and names where
// it leads, rather than the dialog's "not found".
TEST_F(PatchWindowTest, OpenADanglingLinkNamesItsTarget)
{
    const QString link = dir.filePath(QStringLiteral("gone-link.syx"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone.syx")), link));
    auto box = AnswerBox(win.get(), "OpenPatchError");
    EXPECT_TRUE(ChooseInFileDialog("OpenPatchDialog", link, [&] { win->mnuOpenPatch_Click(); }));
    ASSERT_TRUE(box->seen);
    EXPECT_TRUE(box->text.contains(QStringLiteral("gone-link.syx"))) << box->text.toStdString();
    // Here the target's plain path is expected, since canonicalFilePath gives an empty string for
    // a file that does not exist.
    EXPECT_TRUE(box->text.contains(QStringLiteral("it is a link to \"%1\", a file that does not exist")
                                       .arg(dir.filePath(QStringLiteral("gone.syx")))))
        << box->text.toStdString();
    EXPECT_TRUE(Sent().empty());
}

}  // namespace

VELKO_WIDGET_TEST_MAIN()
