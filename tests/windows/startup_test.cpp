/*
 * Drives the program's start from splash to editor against a fake MIDI system and a temporary
 * folder. A test makes a Startup, arms When callbacks that wait for a window and act on it, and
 * then calls Run, which comes back only after the setup dialog has been answered. The callbacks
 * therefore have to be armed first, and they note what they see in locals that are checked after
 * Run. Messages, scans and reconnects land in one shared fake state, while the chosen output is
 * read back from the settings file in the temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "messages/panel.h"
#include "messages/sysex.h"
#include "settings/usersettings.h"
#include "support/answerbox.h"
#include "support/hexdump.h"
#include "support/panelfixtures.h"
#include "windows/aboutform.h"
#include "support/fakebackend.h"
#include "windows/frmmain.h"
#include "windows/paramscrollbar.h"
#include "support/qtestmain.h"
#include "support/when.h"
#include "windows/setupform.h"
#include "windows/startup.h"
#include "settings/usersettings.h"

using namespace velko;
using namespace std::chrono_literals;

namespace {

using test::When;

// Short enough for a test, yet long enough to measure: the callbacks that time the setup dialog
// expect at least kWait.count(), which is 400 because the literal counts in milliseconds.
constexpr auto kWait = 400ms;

// A test's local Startup is destroyed before these members, so the folder and the fake state
// outlive the windows that use them.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // With this one device the tests find synth:in at entry 1 of the setup list and the .syx
        // file at entry 2, while SelectedDevice counts one lower, 0 and 1.
        midi->outputNames = {"synth:in"};
    }

    // The factory lambda holds its own copy of the shared pointer, so it can be called again when
    // a lost MIDI system is replaced, and the new backend records into the same state the test
    // reads.
    std::unique_ptr<Startup> Make()
    {
        return std::make_unique<Startup>(dir.path(), kWait, [m = midi] { return velko::test::MakeFakeBackend(m); });
    }

    // Ends the modal dialog and lets Run go on, so a callback calls it last, after reading what it
    // needs from the dialog while it is still up.
    static void ClickOk(MIDISetupForm* setup) { QTest::mouseClick(setup->CmdOk, Qt::LeftButton); }

    QTemporaryDir dir;
    std::shared_ptr<velko::test::FakeMidiState> midi = std::make_shared<velko::test::FakeMidiState>();
};

}  // namespace

TEST_F(StartupTest, SplashThenSetupThenEditorThenAboutAgain)
{
    auto s = Make();
    struct Seen {
        bool aboutDuringWait = false, setupDuringWait = false, aboutStayedAfterClick = false;
        bool setupShownModal = false, aboutHiddenAtSetup = false, mainHiddenAtSetup = false;
        // Starts at -1 so that a setup dialog that never appears fails the later check against
        // 400.
        qint64 setupAfterMs = -1;
    } seen;
    // Started before Run, so the measured time covers the whole wait; only a lower bound is
    // checked, as a slow machine may take longer.
    QElapsedTimer clock;
    clock.start();
    // The pointer is tested first because the condition is also polled before Run has made the
    // window.
    When([&] { return s->About() && s->About()->isVisible(); },
         [&] {
             seen.aboutDuringWait = s->About()->IsWaiting();
             seen.setupDuringWait = s->Setup() != nullptr;
             // QTest delivers the click before it returns, so the next line already sees what the
             // click did to the window.
             QTest::mouseClick(s->About(), Qt::LeftButton, {}, QPoint(50, 300));
             seen.aboutStayedAfterClick = s->About()->isVisible();
         });
    When([&] { return s->Setup() && s->Setup()->isVisible(); },
         [&] {
             // Everything is read before ClickOk, because OK hides the dialog and brings up the
             // editor.
             seen.setupAfterMs = clock.elapsed();
             seen.setupShownModal = s->Setup()->isModal();
             seen.aboutHiddenAtSetup = !s->About()->isVisible();
             seen.mainHiddenAtSetup = !s->Main()->isVisible();
             ClickOk(s->Setup());
         });
    s->Run();

    EXPECT_TRUE(seen.aboutDuringWait);
    EXPECT_FALSE(seen.setupDuringWait) << "the editor and the dialog are made after the wait";
    EXPECT_TRUE(seen.aboutStayedAfterClick) << "a click during the wait does nothing";
    EXPECT_GE(seen.setupAfterMs, kWait.count());
    EXPECT_TRUE(seen.setupShownModal);
    EXPECT_TRUE(seen.aboutHiddenAtSetup);
    EXPECT_TRUE(seen.mainHiddenAtSetup);

    // Run has returned, so from here the lasting state is checked: editor up, dialog hidden, and
    // the About window over the editor without being modal.
    EXPECT_EQ(s->StartupState, kStartupMainShown);
    EXPECT_TRUE(s->Main()->isVisible());
    EXPECT_FALSE(s->Setup()->isVisible());
    ASSERT_TRUE(s->About()->isVisible()) << "the About window shows again over the editor";
    EXPECT_FALSE(s->About()->isModal());
    // Opening sends nothing.
    EXPECT_TRUE(midi->sentVirtual.empty());
    // One click hides it now.
    QTest::mouseClick(s->About(), Qt::LeftButton, {}, QPoint(50, 300));
    EXPECT_FALSE(s->About()->isVisible());
    // The settings file was written by OK.
    std::ifstream ini(std::filesystem::path(dir.path().toStdString()) / "velko.ini", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(ini)), {});
    // The number written is the entry of the setup list: 0 here, where OK was pressed without
    // choosing another.
    EXPECT_EQ(bytes, "[Velko Setup]\r\nOutput = 0 \r\n");
}

TEST_F(StartupTest, ClosingSplashDuringWaitStillReachesTheEditor)
{
    auto s = Make();
    // Closing, unlike a click during the wait, takes the window away; the start has to note this
    // and still go on to the dialog.
    When([&] { return s->About() && s->About()->isVisible(); }, [&] { s->About()->close(); });
    bool stateWasTwoAtSetup = false;
    When([&] { return s->Setup() && s->Setup()->isVisible(); },
         [&] {
             // The state must be read while the dialog is up, since Run moves it on to
             // kStartupMainShown once OK is pressed.
             stateWasTwoAtSetup = s->StartupState == kStartupAboutClosed;
             ClickOk(s->Setup());
         });
    s->Run();
    EXPECT_TRUE(stateWasTwoAtSetup);
    EXPECT_EQ(s->StartupState, kStartupMainShown);
    EXPECT_TRUE(s->Main()->isVisible()) << "the editor must not be lost";
    EXPECT_FALSE(s->About()->isVisible()) << "the user closed it; it stays closed";
}

TEST_F(StartupTest, EscapeOnTheAboutWindowDoesNothing)
{
    auto s = Make();
    QElapsedTimer clock;
    clock.start();
    bool stayed = false, stillWaiting = false;
    When([&] { return s->About() && s->About()->isVisible(); },
         [&] {
             QTest::keyClick(s->About(), Qt::Key_Escape);
             // IsLoaded tells a hidden window from a closed one: it stays true after a click hides
             // the window and turns false after close(). Both are checked, so Escape may do
             // neither.
             stayed = s->About()->isVisible() && s->About()->IsLoaded();
             stillWaiting = s->About()->IsWaiting();
         });
    qint64 setupAfterMs = -1;
    // Must still be kStartupRunning when the dialog appears; kStartupAboutClosed would mean that
    // Escape had counted as closing the splash.
    std::int16_t stateAtSetup = -1;
    When([&] { return s->Setup() && s->Setup()->isVisible(); },
         [&] {
             setupAfterMs = clock.elapsed();
             stateAtSetup = s->StartupState;
             ClickOk(s->Setup());
         });
    s->Run();
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(stillWaiting);
    EXPECT_GE(setupAfterMs, kWait.count()) << "the wait runs its full time";
    EXPECT_EQ(stateAtSetup, kStartupRunning);
    EXPECT_EQ(s->StartupState, kStartupMainShown);
    ASSERT_TRUE(s->About()->isVisible()) << "shown again over the editor";

    // Nor does it close the window shown from the menu.
    bool modalStayed = false;
    // Armed before ShowAbout, which blocks while the window is modal; the click at the end of the
    // callback is what lets it return.
    When([&] { return QApplication::activeModalWidget() == s->About(); },
         [&] {
             QTest::keyClick(s->About(), Qt::Key_Escape);
             modalStayed = s->About()->isVisible() && QApplication::activeModalWidget() == s->About();
             QTest::mouseClick(s->About(), Qt::LeftButton, {}, QPoint(50, 300));
         });
    s->ShowAbout();
    EXPECT_TRUE(modalStayed);
    EXPECT_TRUE(s->About()->IsLoaded());
    EXPECT_FALSE(s->About()->isVisible());
}

TEST_F(StartupTest, AboutFromMenuIsModalAndClickHidesIt)
{
    auto s = Make();
    When([&] { return s->Setup() && s->Setup()->isVisible(); }, [&] { ClickOk(s->Setup()); });
    s->Run();
    // Hides the window that Run left over the editor. Otherwise the next condition would already
    // hold before the menu item is triggered.
    QTest::mouseClick(s->About(), Qt::LeftButton, {}, QPoint(50, 300));

    // Loaded and hidden: shown modally at once, no wait, one click ends it.
    bool modal = false, waiting = true;
    When([&] { return s->About()->isVisible(); },
         [&] {
             modal = s->About()->isModal() && QApplication::activeModalWidget() == s->About();
             waiting = s->About()->IsWaiting();
             QTest::mouseClick(s->About(), Qt::LeftButton, {}, QPoint(50, 300));
         });
    // The action is found by its object name. The call returns only when the modal window has been
    // clicked away, so the results can be checked right after it.
    s->Main()->findChild<QAction*>("mnuAbout")->trigger();
    EXPECT_TRUE(modal);
    EXPECT_FALSE(waiting);
    EXPECT_FALSE(s->About()->isVisible());

    // Closed with its close box: made anew, shown at once without a wait.
    When([&] { return s->About()->isVisible(); }, [&] { s->About()->close(); });
    s->ShowAbout();
    // close() unloads the window but About() can still be asked, which is how the test tells this
    // case from the mere hiding above.
    EXPECT_FALSE(s->About()->IsLoaded());
    QElapsedTimer clock;
    clock.start();
    bool shownAgain = false;
    When([&] { return s->About()->isVisible(); },
         [&] {
             shownAgain = !s->About()->IsWaiting();
             QTest::mouseClick(s->About(), Qt::LeftButton, {}, QPoint(50, 300));
         });
    s->ShowAbout();
    EXPECT_TRUE(shownAgain);
    EXPECT_TRUE(s->About()->IsLoaded());
    // Showing the About window from the menu must neither move the startup state nor bring the
    // setup dialog back.
    EXPECT_EQ(s->StartupState, kStartupMainShown);
    EXPECT_FALSE(s->Setup()->isVisible());
}

TEST_F(StartupTest, SetupFromMenuKeepsListAndDoesNotShowEditorAgain)
{
    auto s = Make();
    When([&] { return s->Setup() && s->Setup()->isVisible(); }, [&] { ClickOk(s->Setup()); });
    s->Run();
    // Taken after the start, so the scans made by Run do not count against the menu command.
    const int scans = midi->scans;
    // Hidden on purpose: if OK from the menu showed the editor again as it does at the start, the
    // check below would notice.
    s->Main()->hide();

    When([&] { return s->Setup()->isVisible(); },
         [&] {
             s->Setup()->ComboMidiOut->setCurrentIndex(1);  // synth:in
             ClickOk(s->Setup());
         });
    s->Main()->findChild<QAction*>("mnuSetup")->trigger();
    EXPECT_EQ(midi->scans, scans) << "no rescan";
    EXPECT_FALSE(s->Main()->isVisible()) << "the editor is shown only the first time";
    EXPECT_TRUE(s->Main()->MIDIOutput1().IsOpen());
    // List entry 1 is device 0, because the entry at the top of the list is not one of the
    // devices.
    EXPECT_EQ(s->Main()->MIDIOutput1().SelectedDevice(), 0);
    EXPECT_EQ(midi->openOutput, "synth:in");
    std::ifstream ini(std::filesystem::path(dir.path().toStdString()) / "velko.ini", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(ini)), {});
    // The whole file is compared, so the new choice must have replaced the old line and not been
    // added after it.
    EXPECT_EQ(bytes, "[Velko Setup]\r\nOutput = 1 \r\n");

    // An edit now reaches the chosen device.
    s->Main()->show();
    // The editor was shown again first, since a hidden window's bar cannot take the focus.
    auto* bar = s->Main()->Bar("FQ");
    bar->setFocus();
    QTest::keyClick(bar, Qt::Key_Right);
    // Block 10H at once, block 12H after the default gap.
    EXPECT_TRUE(QTest::qWaitFor([&] { return midi->sentOutput.size() >= 2; }, 2000));
    // The wait ends at two or more, so this exact count catches a surplus message that has arrived
    // by then.
    EXPECT_EQ(midi->sentOutput.size(), 2u);
}

TEST_F(StartupTest, SecondRunComesUpWithSavedChoice)
{
    {
        // The inner scope destroys the first Startup before the second is made; only what was
        // saved in the folder carries over.
        auto s = Make();
        When([&] { return s->Setup() && s->Setup()->isVisible(); },
             [&] {
                 s->Setup()->ComboMidiOut->setCurrentIndex(2);  // the .syx file
                 ClickOk(s->Setup());
             });
        s->Run();
    }
    auto s = Make();
    int shownEntry = -1;
    When([&] { return s->Setup() && s->Setup()->isVisible(); },
         [&] {
             shownEntry = s->Setup()->ComboMidiOut->currentIndex();
             ClickOk(s->Setup());
         });
    s->Run();
    EXPECT_EQ(shownEntry, 2);
    // Entry 2, the .syx file, is device 1, right after synth:in at device 0.
    EXPECT_EQ(s->Main()->MIDIOutput1().SelectedDevice(), 1);
}

// A file named on the command line: nothing is sent before the editor is
// shown; then it is opened as Open Patch opens it, with the About window
// over the editor as always.
TEST_F(StartupTest, AFileToOpenAtStartIsOpenedOnceTheEditorIsShown)
{
    // A panel that differs from the start values, so that an editor which never loaded the file
    // cannot match it by chance.
    const Panel panel = test::AwayFromStart();
    SendState state;
    BuildSysxHeader(state);
    const std::vector<std::uint8_t> bytes = PanelBytes(state.SysxHeader, 0, panel);
    const QString path = dir.filePath(QStringLiteral("away.syx"));
    {
        // The scope closes the file, and so flushes it, before Startup gets to read it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }
    auto s = Make();
    s->OpenAtStart(path);
    // Starts true, so the check also fails if the dialog never came up.
    bool sentBeforeOk = true;
    When([&] { return s->Setup() && s->Setup()->isVisible(); },
         [&] {
             sentBeforeOk = !midi->sentVirtual.empty();
             ClickOk(s->Setup());
         });
    s->Run();
    EXPECT_FALSE(sentBeforeOk);
    ASSERT_TRUE(s->Main()->isVisible());
    EXPECT_TRUE(s->About()->isVisible()) << "the About window still shows over the editor";
    // The expected messages are built with the program's own header, read after Run, not with the
    // local one that wrote the file.
    const auto want = PanelMessages(TheSendState().SysxHeader, 0, panel);
    // Messages arrive over time, so the test waits for the full number and then compares content
    // and order.
    ASSERT_TRUE(QTest::qWaitFor([&] { return midi->sentVirtual.size() >= want.size(); }, 10000))
        << midi->sentVirtual.size() << " messages";
    EXPECT_EQ(midi->sentVirtual, want) << "sent:\n" << test::Hex(midi->sentVirtual) << "expected:\n" << test::Hex(want);
    EXPECT_TRUE(test::SamePanel(s->Main()->CurrentPanel(), panel));
    // An opened file goes to the head of the recent list, also when it came from the command line.
    EXPECT_EQ(UserSettings().RecentPatches().value(0), path);
}

TEST_F(StartupTest, AFileToOpenAtStartThatCannotBeReadGetsOpenPatchsErrorBox)
{
    auto s = Make();
    const QString path = dir.filePath(QStringLiteral("missing.syx"));
    s->OpenAtStart(path);
    When([&] { return s->Setup() && s->Setup()->isVisible(); }, [&] { ClickOk(s->Setup()); });
    s->Run();
    // Armed only after Run has returned: the file is opened from the event loop afterwards, so the
    // error box first appears during the wait below.
    auto box = test::AnswerBox(s->Main(), "OpenPatchError");
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->seen; }, 5000));
    EXPECT_EQ(box->caption, QStringLiteral("Open Patch"));
    EXPECT_TRUE(box->text.contains(QStringLiteral("missing.syx")) &&
                box->text.contains(QStringLiteral("does not exist")))
        << box->text.toStdString();
    EXPECT_TRUE(s->Main()->isVisible());
    EXPECT_TRUE(midi->sentVirtual.empty()) << test::Hex(midi->sentVirtual);
}

// The user's wiring is made again on the backend of the start, and on the
// one that replaces a MIDI system that went away.
TEST_F(StartupTest, EveryBackendGetsTheRememberedWiring)
{
    {
        // Stored before Make, because the wiring is read when the backend is set up.
        UserSettings settings;
        ASSERT_TRUE(settings.SetJackOutputWiring({QStringLiteral("synth:in")}));
        ASSERT_TRUE(settings.SetJackInputWiring({QStringLiteral("synth:out")}));
    }
    // The first list is the wiring of the output and the second that of the input, as in the two
    // setters above.
    const PortWiring want{{"synth:in"}, {"synth:out"}};
    auto s = Make();
    When([&] { return s->Setup() && s->Setup()->isVisible(); }, [&] { ClickOk(s->Setup()); });
    s->Run();
    EXPECT_EQ(midi->reconnects, std::vector<PortWiring>{want});

    // The flag makes the fake report its system as gone; ReconnectIfLost then has a new backend
    // made, which must get the same wiring, hence two equal entries.
    midi->lost = true;
    s->Main()->MIDIOutput1().ReconnectIfLost();
    midi->lost = false;
    EXPECT_EQ(midi->reconnects, (std::vector<PortWiring>{want, want}));
    // These settings are not tied to this test's folder, so the wiring is cleared to keep it from
    // reaching later tests.
    UserSettings().SetJackOutputWiring({});
    UserSettings().SetJackInputWiring({});
}

// Widgets need a QApplication before the first of them is made, which the stock gtest main does
// not provide.
VELKO_WIDGET_TEST_MAIN()
