// File > Open Recent and Ctrl+Q in the editor window, on the offscreen
// platform, with the per-user settings in a temporary folder.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "messages/panel.h"
#include "messages/sysex.h"
#include "settings/usersettings.h"
#include "support/answerbox.h"
#include "support/editorfixture.h"
#include "support/fakebackend.h"
#include "support/hexdump.h"
#include "support/panelfixtures.h"
#include "support/qtestmain.h"
#include "windows/frmmain.h"
#include "windows/recentmenu.h"

using namespace velko;

namespace {

using Bytes = std::vector<std::uint8_t>;
using velko::test::AnswerBox;

// Each test gets a window, fake port and folder of its own, but the per-user settings file is
// shared by the whole process, so SetUp has to clear it.
class RecentWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Every test starts with no recent files.
        QFile::remove(UserSettings::DefaultFilePath());
        // The fake port records into midi, so what the window sends can be read back without a
        // device.
        win = std::make_unique<FrmMain>(velko::test::OpenUnpacedFakePort(midi, dir.path().toStdString()), dir.path());
        win->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    }

    // The fake port's own list, by reference, so a test can clear it just before the step it
    // measures.
    std::vector<Bytes>& Sent() { return midi->sentVirtual; }
    QAction* Action(const char* n) const { return win->findChild<QAction*>(QString::fromLatin1(n)); }
    RecentPatchesMenu* Recent() const { return win->findChild<RecentPatchesMenu*>(QStringLiteral("mnuOpenRecent")); }

    // The items as the menu shows them on opening.
    QList<QAction*> Items() const
    {
        // The menu is not popped up here, so its signal is sent by hand. Each call refreshes the
        // items, including whether their files still exist; a test that needs an outdated menu
        // must keep the list from an earlier call.
        emit Recent()->aboutToShow();
        return Recent()->actions();
    }
    QStringList ItemPaths() const
    {
        QStringList out;
        // The full path travels in the action's data; the text is only for display.
        for (QAction* a : Items()) out << a->data().toString();
        return out;
    }

    // A patch file of the panel, for part 1.
    QString WritePatch(const QString& name, const Panel& panel)
    {
        // PanelBytes needs a finished header, so a local state is filled first, apart from the one
        // behind TheSendState().
        SendState state;
        BuildSysxHeader(state);
        const Bytes bytes = PanelBytes(state.SysxHeader, 0, panel);
        const QString path = dir.filePath(name);
        QFile f(path);
        // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and cannot
        // stand in a function that returns a QString. The file is closed when f goes out of scope,
        // so a caller can open the path at once.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        return path;
    }

    // Members are destroyed in reverse order, so the window goes first, while the folder still
    // exists.
    QTemporaryDir dir;
    std::shared_ptr<velko::test::FakeMidiState> midi = std::make_shared<velko::test::FakeMidiState>();
    std::unique_ptr<FrmMain> win;
};

}  // namespace

TEST_F(RecentWindowTest, TheSubmenuFollowsOpenPatchAndIsEmptyAtFirst)
{
    auto* file = win->findChild<QMenu*>(QStringLiteral("mnuFile"));
    ASSERT_NE(file, nullptr);
    ASSERT_NE(Recent(), nullptr);
    ASSERT_GE(file->actions().size(), 2);
    EXPECT_EQ(file->actions()[0], Action("mnuOpenPatch"));
    // A submenu stands in its parent's list as its menuAction, so this pins its place directly
    // below Open Patch.
    EXPECT_EQ(file->actions()[1], Recent()->menuAction());
    EXPECT_EQ(Recent()->title(), QStringLiteral("Open Rec&ent"));
    const QList<QAction*> items = Items();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), QStringLiteral("No recent patch files"));
    EXPECT_FALSE(items[0]->isEnabled());
}

// Open Patch, Save Patch and a dropped file count; a library audition and a
// file that did not open do not. Newest first, each once, eight at most.
TEST_F(RecentWindowTest, OpenedAndSavedFilesNewestFirstAtMostEight)
{
    std::vector<QString> files;
    // Nine files, but only p0 to p7 are opened; p8 is kept for the audition.
    for (int n = 0; n < 9; ++n) files.push_back(WritePatch(QStringLiteral("p%1.syx").arg(n), test::PanelForPart(n)));
    for (int n = 0; n < 8; ++n) ASSERT_TRUE(win->OpenPatchFile(files[n]));
    // The list, p7 down to p0, is full by now, so the saved file goes on top and pushes p0 out.
    ASSERT_TRUE(win->SavePatchFile(dir.filePath(QStringLiteral("saved.syx"))));
    // p2 is already listed: it moves to the top instead of appearing twice, and the count stays at
    // eight.
    ASSERT_TRUE(win->OpenPatchFile(files[2]));
    ASSERT_TRUE(win->AuditionPatchFile(files[8], 1));
    // Set up before the call, because the error box comes up while OpenPatchFile is still running.
    auto box = AnswerBox(win.get(), "OpenPatchError");
    EXPECT_FALSE(win->OpenPatchFile(dir.filePath(QStringLiteral("nothing.syx"))));
    EXPECT_TRUE(box->seen);

    const QStringList want{
        files[2], dir.filePath(QStringLiteral("saved.syx")), files[7], files[6], files[5], files[4], files[3],
        files[1]};
    EXPECT_EQ(ItemPaths(), want);
    const QList<QAction*> items = Items();
    ASSERT_EQ(items.size(), 8);
    for (int i = 0; i < items.size(); ++i) {
        EXPECT_TRUE(items[i]->isEnabled()) << i;
        EXPECT_EQ(items[i]->text(), RecentPatchesMenu::ItemText(i, want[i]));
        // The shown numbers count from 1 and are access keys: item 0 begins with "&1 ".
        EXPECT_TRUE(items[i]->text().startsWith(QStringLiteral("&%1 ").arg(i + 1))) << items[i]->text().toStdString();
    }
}

TEST_F(RecentWindowTest, ChoosingAnItemOpensItsFileAndSendsIt)
{
    const Panel panel = test::AwayFromStart();
    const QString path = WritePatch(QStringLiteral("away.syx"), panel);
    // The path is stored through a separate settings object and the window has not opened the
    // file, so a changed panel can only come from the menu item.
    ASSERT_TRUE(UserSettings().AddRecentPatch(path));
    Sent().clear();
    const QList<QAction*> items = Items();
    ASSERT_EQ(items.size(), 1);
    items[0]->trigger();
    EXPECT_TRUE(test::SamePanel(win->CurrentPanel(), panel));
    // Part index 0 is part 1, the part the file was written for; the header is the one the editor
    // itself sends with.
    const auto want = PanelMessages(TheSendState().SysxHeader, 0, panel);
    EXPECT_EQ(Sent(), want) << "sent:\n" << test::Hex(Sent()) << "expected:\n" << test::Hex(want);
}

// A file that is gone is greyed out; one that goes after the menu was
// filled gets Open Patch's error box, sends nothing and stays listed.
TEST_F(RecentWindowTest, AFileThatIsGoneIsGreyedAndOpeningItSaysSo)
{
    const QString kept = WritePatch(QStringLiteral("kept.syx"), test::PanelForPart(1));
    const QString gone = WritePatch(QStringLiteral("gone.syx"), test::PanelForPart(2));
    ASSERT_TRUE(win->OpenPatchFile(gone));
    ASSERT_TRUE(win->OpenPatchFile(kept));
    ASSERT_TRUE(QFile::remove(gone));
    QList<QAction*> items = Items();
    ASSERT_EQ(items.size(), 2);
    EXPECT_TRUE(items[0]->isEnabled());
    EXPECT_EQ(items[1]->data().toString(), gone);
    EXPECT_FALSE(items[1]->isEnabled());

    // Removed after Items() filled the menu, so items[0] is still enabled and can be triggered
    // although its file is gone.
    QFile::remove(kept);
    const Panel before = win->CurrentPanel();
    Sent().clear();
    auto box = AnswerBox(win.get(), "OpenPatchError");
    items[0]->trigger();
    EXPECT_TRUE(box->seen);
    EXPECT_EQ(box->caption, QStringLiteral("Open Patch"));
    EXPECT_TRUE(box->text.contains(QStringLiteral("kept.syx")) && box->text.contains(QStringLiteral("does not exist")))
        << box->text.toStdString();
    EXPECT_TRUE(Sent().empty()) << test::Hex(Sent());
    EXPECT_TRUE(test::SamePanel(win->CurrentPanel(), before));
    // This refreshes the menu once more: neither a missing file nor a failed open takes a path off
    // the list or changes the order.
    EXPECT_EQ(ItemPaths(), (QStringList{kept, gone}));
}

// Ctrl+Q asks the exit question, from the window and from a box's text.
TEST_F(RecentWindowTest, CtrlQAsksTheExitQuestion)
{
    EXPECT_EQ(Action("mnuExit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // One spy covers both halves of the test: no signal after the two Cancel answers, exactly one
    // after OK.
    QSignalSpy quit(win.get(), &FrmMain::QuitConfirmed);
    // The casts give the list one element type, since Box returns a combo box and not a plain
    // QWidget.
    for (QWidget* target : {static_cast<QWidget*>(win.get()), static_cast<QWidget*>(win->Box("LFO1"))}) {
        SCOPED_TRACE(target->objectName().toStdString());
        // Shortcuts go to the active window; a closed box leaves none active.
        win->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(win.get()));
        target->setFocus();
        // Cancel must leave the window open, so the next round can ask again. Each round needs its
        // own answer, in place before the key is pressed.
        auto answer = AnswerBox(win.get(), "QuitQuestion", QMessageBox::Cancel);
        QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_TRUE(answer->seen);
        EXPECT_EQ(answer->caption, QStringLiteral("Velko Quiting?"));
        EXPECT_EQ(answer->text, QStringLiteral("You'll lose all data, Quit?"));
        EXPECT_TRUE(win->isVisible());
    }
    EXPECT_EQ(quit.count(), 0);
    win->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(win.get()));
    auto answer = AnswerBox(win.get(), "QuitQuestion", QMessageBox::Ok);
    QTest::keyClick(win.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(answer->seen);
    EXPECT_EQ(quit.count(), 1);
    EXPECT_FALSE(win->isVisible());
}

// Supplies main, which puts the per-user settings in a temporary folder. Without that, SetUp would
// delete the real settings file of whoever runs the tests.
VELKO_WIDGET_TEST_MAIN()
