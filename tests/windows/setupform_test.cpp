/*
 * Drives the MIDI setup dialog against a fake backend and a temporary folder, checking what it
 * lists, which entry it selects and what OK opens and saves. Entry 0 is the virtual port, the
 * backend's devices follow and the .syx file comes last, so entry n is device n - 1 of the port.
 * The choice is kept twice: as a number in velko.ini and as a number with a name in the per-user
 * file. One fixture builds a single dialog, the other starts port and dialog again over the same
 * folder. Files a test prepares must be in place before the first show, which loads the list and
 * the selection.
 */
#include "windows/setupform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "support/fakebackend.h"
#include "support/hexdump.h"
#include "midi/outport.h"
#include "settings/settingsfile.h"
#include "settings/usersettings.h"
#include "support/warningcatcher.h"
#include "support/qtestmain.h"

namespace velko {
namespace {

// A file that cannot be opened gives the same empty result as an empty file, so a comparison with
// expected contents fails in both cases.
QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Used in failure messages, where the spaces and line ends of velko.ini would otherwise be
// invisible. It views the bytes in place, so b must outlive the call to Hex.
std::string HexOf(const QByteArray& b)
{
    return test::Hex(std::span(reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size())));
}

// Returns void because ASSERT needs that. A failed ASSERT ends this helper only; the calling test
// runs on and is marked as failed.
void PutFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

using test::WarningCatcher;

// Tests call Make and Show themselves, so that a settings file can be put in place before the
// dialog loads, or a warning catcher set up between the two.
class SetupForm : public ::testing::Test {
protected:
    // An empty formDir means the shared temporary folder. Passing another one separates the
    // dialog's folder from the port's, which lets a test make velko.ini unwritable while the port
    // still has a real folder. Call this once per test: the dialog refers to the port, and a
    // second call would replace the port while the old dialog still exists.
    void Make(std::vector<std::string> outputs, QString formDir = {})
    {
        ASSERT_TRUE(dir.isValid());
        fake = std::make_shared<test::FakeMidiState>();
        fake->outputNames = std::move(outputs);
        port = std::make_unique<MidiOutPort>(test::MakeFakeBackend(fake), dir.path().toStdString());
        form =
            std::make_unique<MIDISetupForm>(*port, formDir.isEmpty() ? dir.path() : formDir, startupState, &mainWindow);
    }

    // The events are processed so that work queued by showing the dialog is done before the test
    // looks at it.
    void Show()
    {
        form->show();
        QCoreApplication::processEvents();
    }

    void ClickOk()
    {
        QTest::mouseClick(form->CmdOk, Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    QString Ini() const { return dir.filePath("velko.ini"); }

    QTemporaryDir dir;
    // The dialog changes this variable, so the tests can read it back. OK is expected to set it to
    // 1 and show the main window; when it is already 1, OK leaves the main window alone.
    std::int16_t startupState = 0;
    QWidget mainWindow;
    std::shared_ptr<test::FakeMidiState> fake;
    std::unique_ptr<MidiOutPort> port;
    // Declared last and so destroyed first, before the port and the main window it works with.
    std::unique_ptr<MIDISetupForm> form;
};

// Compares the font that was asked for, not the one the system substitutes, so it also holds on a
// machine without these fonts.
void ExpectFont(const QWidget* w, const char* family, qreal points)
{
    SCOPED_TRACE(w->objectName().toStdString());
    EXPECT_EQ(w->font().family(), QString::fromLatin1(family));
    EXPECT_DOUBLE_EQ(w->font().pointSizeF(), points);
    EXPECT_TRUE(w->font().bold());
}

TEST_F(SetupForm, LooksAsDesigned)
{
    Make({"Synth A"});
    EXPECT_EQ(form->windowTitle(), "Velko Setup");
    // Equal minimum and maximum sizes mean the user cannot resize the dialog.
    EXPECT_EQ(form->minimumSize(), QSize(244, 78));
    EXPECT_EQ(form->maximumSize(), QSize(244, 78));
    EXPECT_TRUE(form->isModal());
    ExpectFont(form.get(), "MS Sans Serif", 8.25);

    // CustomizeWindowHint turns off the default title bar buttons, which leaves a bare title. That
    // fits a dialog that only OK can close.
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);

    ASSERT_EQ(form->findChild<QLabel*>("Label2"), form->Label2);
    ASSERT_EQ(form->findChild<QComboBox*>("ComboMidiOut"), form->ComboMidiOut);
    ASSERT_EQ(form->findChild<QPushButton*>("CmdOk"), form->CmdOk);

    EXPECT_EQ(form->Label2->text(), "MIDI &Out Device");
    // The buddy is what makes the label's access key work: Alt+O moves the focus to the list.
    EXPECT_EQ(form->Label2->buddy(), form->ComboMidiOut);
    EXPECT_EQ(form->Label2->pos(), QPoint(70, 5));
    // The label's size depends on the fonts present, so it is compared with its own size hint
    // instead of fixed numbers.
    EXPECT_EQ(form->Label2->size(), form->Label2->sizeHint());
    ExpectFont(form->Label2, "Verdana", 8.25);

    EXPECT_FALSE(form->ComboMidiOut->isEditable());
    EXPECT_EQ(form->ComboMidiOut->geometry(), QRect(15, 20, 216, 21));
    ExpectFont(form->ComboMidiOut, "Verdana", 8.25);

    EXPECT_EQ(form->CmdOk->text(), "O&K");
    EXPECT_EQ(form->CmdOk->geometry(), QRect(80, 50, 92, 25));
    ExpectFont(form->CmdOk, "Verdana", 9.75);
    EXPECT_EQ(form->CmdOk->palette().color(QPalette::Button), form->palette().color(QPalette::Window));
}

// Centred on the screen, not over whichever window owns it.
TEST_F(SetupForm, IsCentredOnTheScreen)
{
    Make({"Synth A"});
    QWidget owner;
    // A small owner in the corner, so that centring over the owner would give a clearly different
    // place from centring on the screen.
    owner.setGeometry(0, 0, 120, 90);
    owner.show();
    // The flags are passed again because setParent without them would turn the dialog into a child
    // inside the owner. It also hides the widget, so it has to come before Show.
    form->setParent(&owner, form->windowFlags());
    Show();
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = form->frameGeometry();
    // One pixel of tolerance, since the centre of a rectangle is rounded to whole pixels.
    EXPECT_LE(std::abs(frame.center().x() - avail.center().x()), 1) << frame.x() << "," << frame.y();
    EXPECT_LE(std::abs(frame.center().y() - avail.center().y()), 1) << frame.x() << "," << frame.y();
    // The owner is a local and would delete its children on leaving, while the fixture's
    // unique_ptr also deletes the dialog. Detaching it leaves one owner.
    form->setParent(nullptr, form->windowFlags());
}

TEST_F(SetupForm, ListsTheVirtualPortThenTheNumberedDevices)
{
    Make({"Synth A", "Synth B"});
    Show();
    QStringList items;
    for (int i = 0; i < form->ComboMidiOut->count(); ++i) items << form->ComboMidiOut->itemText(i);
    EXPECT_EQ(items, (QStringList{kVirtualDeviceName, "Synth A", "Synth B", kSyxDeviceName}));
}

struct DefaultCase {
    std::vector<std::string> outputs;  // the port adds the .syx device after them
    // The outputs plus two, for the virtual port and the .syx device: three outputs give 5.
    int entries;
    // An index in the list, not a device number: 2 means device 1, and 0 the virtual port.
    int chosen;
};

// The test library finds this by the argument's type, so it must stay in the same namespace as
// DefaultCase.
void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.entries << " entries, default " << c.chosen; }

class DefaultChoice : public SetupForm, public ::testing::WithParamInterface<DefaultCase> {};

// Without velko.ini the port is opened on the default choice, but the list
// then shows entry 0, which OK will open.
TEST_P(DefaultChoice, OpensTheDefaultThenShowsEntryZero)
{
    const DefaultCase& c = GetParam();
    Make(c.outputs);
    Show();
    ASSERT_EQ(form->ComboMidiOut->count(), c.entries);
    EXPECT_EQ(port->SelectedDevice(), c.chosen - 1);
    EXPECT_TRUE(port->IsOpen());
    const int device = c.chosen - 1;
    // Only the backend's own devices reach the fake. With "A" and "B" the choice is 2, device 1,
    // and "B" is opened; with "A" alone it is 0, device -1, and no call is made.
    if (device >= 0 && device < int(c.outputs.size())) {
        EXPECT_EQ(fake->openCalls, std::vector<std::string>{c.outputs[std::size_t(device)]});
    } else {
        EXPECT_TRUE(fake->openCalls.empty());
    }
    EXPECT_EQ(form->ComboMidiOut->currentIndex(), 0);
}

// With a velko.ini under another letter case the default choice stays shown.
TEST_P(DefaultChoice, OtherCaseFileKeepsTheDefault)
{
    const DefaultCase& c = GetParam();
    // Output = 1 must not be taken from this file: with three devices the list has to show entry
    // 3, the default, and not entry 1.
    PutFile(dir.filePath("Velko.INI"), "[Velko Setup]\r\nOutput = 1 \r\n");
    Make(c.outputs);
    Show();
    EXPECT_EQ(form->ComboMidiOut->currentIndex(), c.chosen);
}

// With no device or one the default is the virtual port, with two or three the last backend
// device. The entry count becomes the test's name, so each case needs a different count.
INSTANTIATE_TEST_SUITE_P(Entries, DefaultChoice,
                         ::testing::Values(DefaultCase{{}, 2, 0},          //
                                           DefaultCase{{"A"}, 3, 0},       //
                                           DefaultCase{{"A", "B"}, 4, 2},  //
                                           DefaultCase{{"A", "B", "C"}, 5, 3}),
                         [](const auto& info) { return std::to_string(info.param.entries) + "entries"; });

TEST_F(SetupForm, SelectsTheSavedEntry)
{
    // Entry 1 is "A", while the default for three devices is entry 3, "C". The two differ, so the
    // checks can tell the saved choice from the port already open.
    PutFile(Ini(), "[Velko Setup]\r\nOutput = 1 \r\n");
    Make({"A", "B", "C"});
    Show();
    EXPECT_EQ(form->ComboMidiOut->currentIndex(), 1);
    // The saved choice takes effect on OK, not before.
    EXPECT_EQ(port->SelectedDevice(), 2);
}

TEST_F(SetupForm, BrokenSettingsWarnAndSelectEntryZero)
{
    // Three devices give entries 0 to 4, so 9 is outside the list.
    PutFile(Ini(), "[Velko Setup]\r\nOutput = 9 \r\n");
    Make({"A", "B", "C"});
    WarningCatcher catcher;
    // The messages belong to the class and not to this catcher, so earlier ones are cleared to
    // count only those from Show.
    WarningCatcher::Messages().clear();
    Show();
    EXPECT_EQ(form->ComboMidiOut->currentIndex(), 0);
    ASSERT_EQ(WarningCatcher::Messages().size(), 1);
    EXPECT_TRUE(WarningCatcher::Messages()[0].contains("velko.ini")) << WarningCatcher::Messages()[0].toStdString();
}

TEST_F(SetupForm, OkOpensTheChoiceWritesTheFileAndShowsTheMainWindowOnce)
{
    Make({"A", "B", "C"});
    Show();
    form->ComboMidiOut->setCurrentIndex(3);
    ClickOk();

    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_TRUE(mainWindow.isVisible());
    EXPECT_EQ(startupState, 1);
    EXPECT_EQ(port->SelectedDevice(), 2);
    EXPECT_TRUE(port->IsOpen());
    // The last call is what counts, since opening the default device already made an earlier one.
    EXPECT_EQ(fake->openCalls.back(), "C");
    QByteArray got = FileBytes(Ini());
    // Compared byte for byte, including the space after the number and the CR LF line ends.
    EXPECT_EQ(got, "[Velko Setup]\r\nOutput = 3 \r\n") << HexOf(got);

    // Set&up later: same list and selection, no rescan, no second show of
    // the main window.
    mainWindow.hide();
    const int scans = fake->scans;
    Show();
    EXPECT_EQ(fake->scans, scans);
    EXPECT_EQ(form->ComboMidiOut->count(), 5);
    EXPECT_EQ(form->ComboMidiOut->currentIndex(), 3);
    // Entry 0 is the virtual port: device -1, which still counts as open.
    form->ComboMidiOut->setCurrentIndex(0);
    ClickOk();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(mainWindow.isVisible());
    EXPECT_EQ(startupState, 1);
    EXPECT_EQ(port->SelectedDevice(), -1);
    EXPECT_TRUE(port->IsOpen());
    got = FileBytes(Ini());
    EXPECT_EQ(got, "[Velko Setup]\r\nOutput = 0 \r\n") << HexOf(got);
}

TEST_F(SetupForm, LoadsOnlyOnce)
{
    Make({"A"});
    Show();
    EXPECT_EQ(fake->scans, 1);
    ClickOk();
    for (int i = 0; i < 3; ++i) {
        Show();
        ClickOk();
    }
    EXPECT_EQ(fake->scans, 1);
    // The virtual port, "A" and the .syx device. A second load that added to the list would give
    // more than three.
    EXPECT_EQ(form->ComboMidiOut->count(), 3);
}

TEST_F(SetupForm, OkShowsTheMainWindowAfterTheAboutWindowWasClosed)
{
    startupState = 2;
    Make({"A"});
    Show();
    ClickOk();
    EXPECT_TRUE(mainWindow.isVisible());
    EXPECT_EQ(startupState, 1);
}

TEST_F(SetupForm, EndsTheModalWaitOnOk)
{
    Make({"A"});
    // exec() does not return until the dialog ends, so the click is queued first and runs once the
    // dialog's event loop is going.
    QTimer::singleShot(0, form.get(), [this] { form->CmdOk->click(); });
    EXPECT_EQ(form->exec(), QDialog::Accepted);
    EXPECT_TRUE(mainWindow.isVisible());
}

TEST_F(SetupForm, OnlyOkCloses)
{
    Make({"A"});
    Show();
    // Escape rejects a QDialog by default, so it is tried on the dialog and on the list, followed
    // by close() and a direct reject().
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_TRUE(form->isVisible());
    QTest::keyClick(form->ComboMidiOut, Qt::Key_Escape);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    form->reject();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(mainWindow.isVisible());
    // Nothing was confirmed, so nothing may have been saved.
    EXPECT_FALSE(QFile::exists(Ini()));
}

TEST_F(SetupForm, AltKPressesOk)
{
    Make({"A"});
    Show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_K, Qt::AltModifier);
    // An access key animates the button press before it clicks.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !form->isVisible(); }));
    EXPECT_TRUE(mainWindow.isVisible());
    EXPECT_TRUE(QFile::exists(Ini()));
}

TEST_F(SetupForm, AltOFocusesTheDeviceList)
{
    Make({"A"});
    Show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // Moves the focus away first, since the list might already have it and the check would then
    // prove nothing.
    form->CmdOk->setFocus();
    QTest::keyClick(form.get(), Qt::Key_O, Qt::AltModifier);
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->ComboMidiOut->hasFocus());
}

TEST_F(SetupForm, UnwritableSettingsWarnAndGoOn)
{
    // Only the dialog gets the missing folder. Failing to write velko.ini there must cost one
    // warning, not the dialog's normal end.
    Make({"A"}, dir.filePath("missing-folder"));
    Show();
    WarningCatcher catcher;
    WarningCatcher::Messages().clear();
    ClickOk();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(mainWindow.isVisible());
    EXPECT_EQ(startupState, 1);
    ASSERT_EQ(WarningCatcher::Messages().size(), 1);
    EXPECT_TRUE(WarningCatcher::Messages()[0].contains("velko.ini")) << WarningCatcher::Messages()[0].toStdString();
}

// Without a settings object of its own the dialog stores the device in the
// per-user file, which the test's main put under a temporary XDG_CONFIG_HOME.
TEST_F(SetupForm, OkStoresTheDeviceInThePerUserFile)
{
    Make({"A", "B", "C"});
    Show();
    form->ComboMidiOut->setCurrentIndex(2);
    ClickOk();
    // Makes sure the default path lies in the temporary folder and not in the real settings of
    // whoever runs the test.
    EXPECT_TRUE(UserSettings::DefaultFilePath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + "/"));
    EXPECT_EQ(UserSettings().OutputDevice(), (StoredDevice{2, "B"}));
}

// Two starts of the program over one program folder and one per-user file,
// with the system's device list changed in between.
struct TwoStarts {
    // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::vector<std::string> first;
    int firstEntry;  // chosen and confirmed with OK at the first start; -1: no first start
    std::vector<std::string> second;
    // Written over velko.ini between the starts, e.g. by hand; empty: left alone.
    QByteArray iniBetween;
    int wantEntry;  // selected when the second start's dialog shows, and opened by OK
    std::string wantName;
    int wantWarnings;
};

void PrintTo(const TwoStarts& c, std::ostream* os) { *os << c.name; }

// The folder and the main window last through both starts, while the fake, the port, the settings
// object and the dialog are made anew. The second start therefore depends on what the first one
// saved.
class DeviceByName : public ::testing::TestWithParam<TwoStarts> {
protected:
    // One program start: a fresh port and dialog, as the program makes them.
    void Start(const std::vector<std::string>& outputs)
    {
        // The old dialog goes first, because it refers to the port and to the settings object
        // replaced below.
        form.reset();
        port.reset();
        fake = std::make_shared<test::FakeMidiState>();
        fake->outputNames = outputs;
        port = std::make_unique<MidiOutPort>(test::MakeFakeBackend(fake), dir.path().toStdString());
        form = std::make_unique<MIDISetupForm>(*port, dir.path(), startupState, &mainWindow);
        settings = std::make_unique<UserSettings>(dir.filePath("config/velko/velko.conf"));
        // Has to come before show(), which loads the list and already needs the stored name to
        // pick the entry.
        form->UseUserSettings(*settings);
        form->show();
        QCoreApplication::processEvents();
    }

    void ClickOk()
    {
        QTest::mouseClick(form->CmdOk, Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    ~DeviceByName() override
    {
        form.reset();
        port.reset();
    }

    QTemporaryDir dir;
    std::int16_t startupState = 0;
    QWidget mainWindow;
    std::shared_ptr<test::FakeMidiState> fake;
    std::unique_ptr<UserSettings> settings;
    std::unique_ptr<MidiOutPort> port;
    std::unique_ptr<MIDISetupForm> form;
};

TEST_P(DeviceByName, SecondStartOpensTheChosenDevice)
{
    const TwoStarts& c = GetParam();
    const QString ini = dir.filePath("velko.ini");
    if (c.firstEntry >= 0) {
        Start(c.first);
        form->ComboMidiOut->setCurrentIndex(c.firstEntry);
        ClickOk();
        // Confirms what the first start left in velko.ini, so a wrong result later is the second
        // start's doing.
        ASSERT_EQ(FileBytes(ini), SettingsFile::Contents(c.firstEntry));
    }
    if (!c.iniBetween.isEmpty()) PutFile(ini, c.iniBetween);

    WarningCatcher catcher;
    // Drops anything from the first start; wantWarnings counts the second start's loading alone.
    WarningCatcher::Messages().clear();
    Start(c.second);
    EXPECT_EQ(form->ComboMidiOut->currentIndex(), c.wantEntry);
    EXPECT_EQ(form->ComboMidiOut->currentText().toStdString(), c.wantName);
    EXPECT_EQ(WarningCatcher::Messages().size(), c.wantWarnings) << WarningCatcher::Messages().join("\n").toStdString();
    for (const QString& m : WarningCatcher::Messages()) EXPECT_TRUE(m.contains("velko.ini")) << m.toStdString();

    ClickOk();
    EXPECT_EQ(port->SelectedDevice(), c.wantEntry - 1);
    EXPECT_TRUE(port->IsOpen());
    // The numbered devices from the backend; the virtual port and the file are not the backend's outputs.
    const bool backendDevice = c.wantEntry >= 1 && c.wantEntry <= int(c.second.size());
    // The fake is new at each start, so this is the second start's state. In ChosenDeviceRenamed
    // the default first opens "B 2"; OK on entry 0 must then leave no backend output open.
    EXPECT_EQ(fake->openOutput, backendDevice ? c.wantName : std::string());
    const QByteArray got = FileBytes(ini);
    EXPECT_EQ(got, SettingsFile::Contents(c.wantEntry)) << HexOf(got);
    // OK stores the pair again with the new number: in DeviceAddedBefore "B" goes from entry 2 to
    // entry 3.
    EXPECT_EQ(settings->OutputDevice(), (StoredDevice{c.wantEntry, QString::fromStdString(c.wantName)}));
}

// These stand above the table because it copies them at start-up, and objects in one file are
// initialised in the order they are written.
const std::string kVirtual = kVirtualDeviceName;
const std::string kSyx = kSyxDeviceName;

// The stored name wins as long as velko.ini still holds the number stored with it: in
// DeviceAddedBefore entry 2 was "B", and "B" is found again at 3. If velko.ini holds another
// number, that number wins: IniChangedElsewhere has 1 there against a stored 2, so "USB" is
// selected. A name that is no longer listed gives entry 0 and one warning.
const TwoStarts kTwoStarts[] = {
    {"Unchanged", {"A", "B"}, 2, {"A", "B"}, {}, 2, "B", 0},
    {"DeviceAddedBefore", {"A", "B"}, 2, {"USB", "A", "B"}, {}, 3, "B", 0},
    {"DeviceAddedAfter", {"A", "B"}, 2, {"A", "B", "USB"}, {}, 2, "B", 0},
    {"DeviceRemovedBefore", {"A", "B", "C"}, 3, {"B", "C"}, {}, 2, "C", 0},
    // Entry 2 is still in the list, now the SysEx file: by its number alone
    // the editor would write to a file instead of the synthesizer.
    {"ChosenDeviceRemoved", {"A", "B"}, 2, {"A"}, {}, 0, kVirtual, 1},
    {"ChosenDeviceRenamed", {"A", "B"}, 2, {"A", "B 2"}, {}, 0, kVirtual, 1},
    {"OtherDeviceRenamed", {"A", "B"}, 2, {"A 2", "B"}, {}, 2, "B", 0},
    // Past the end of the shorter list: one warning, not two.
    {"EveryDeviceGone", {"A", "B"}, 2, {}, {}, 0, kVirtual, 1},
    {"SysexFileMoves", {"A", "B"}, 3, {"B"}, {}, 2, kSyx, 0},
    {"VirtualPortStays", {"A"}, 0, {"USB", "A"}, {}, 0, kVirtual, 0},
    {"IniChangedElsewhere", {"A", "B"}, 2, {"USB", "A", "B"}, "[Velko Setup]\r\nOutput = 1 \r\n", 1, "USB", 0},
    {"IniChangedElsewhereToAMissingEntry",
     {"A", "B"},
     2,
     {"USB", "A", "B"},
     "[Velko Setup]\r\nOutput = 9 \r\n",
     0,
     kVirtual,
     1},
    {"IniBrokenElsewhere", {"A", "B"}, 2, {"A", "B"}, "[Velko]\r\n", 0, kVirtual, 1},
    {"NoStoredPair", {}, -1, {"USB", "A", "B"}, "[Velko Setup]\r\nOutput = 2 \r\n", 2, "A", 0},
};

INSTANTIATE_TEST_SUITE_P(Shifts, DeviceByName, ::testing::ValuesIn(kTwoStarts),
                         [](const auto& info) { return std::string(info.param.name); });

// A per-user file whose lock never comes (a folder of the lock's name): OK
// still closes the dialog and writes velko.ini as always, warns once, and
// the device stays stored for the run.
TEST_F(SetupForm, LockedPerUserFileStillLetsOkThrough)
{
    Make({"A", "B"});
    const QString conf = dir.filePath("config/velko/velko.conf");
    ASSERT_TRUE(QDir().mkpath(conf + ".lock"));
    UserSettings settings(conf);
    form->UseUserSettings(settings);
    Show();
    form->ComboMidiOut->setCurrentIndex(2);
    WarningCatcher catcher;
    ClickOk();
    EXPECT_FALSE(form->isVisible());
    QFile ini(Ini());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_EQ(ini.readAll(), SettingsFile::Contents(2));
    // The settings' own warning, once; the dialog still says what it could not save.
    EXPECT_EQ(WarningCatcher::Messages().filter("cannot write the settings file").size(), 1) << WarningCatcher::All();
    EXPECT_EQ(WarningCatcher::Messages().filter("cannot save the output device's name").size(), 1)
        << WarningCatcher::All();
    EXPECT_EQ(settings.OutputDevice(), (StoredDevice{2, "B"}));
    // A second object on the same path sees the pair as well, although the file could not be
    // written.
    EXPECT_EQ(UserSettings(conf).OutputDevice(), (StoredDevice{2, "B"}));
}

// velko.ini that cannot be written keeps the stored pair as it was, so the
// pair still describes what velko.ini holds.
TEST_F(SetupForm, UnsavedIniKeepsTheStoredDevice)
{
    Make({"A", "B"}, dir.filePath("missing-folder"));
    UserSettings settings(dir.filePath("config/velko.conf"));
    // Stored directly, to have a pair that differs from the {2, "B"} OK would store if velko.ini
    // could be written.
    ASSERT_TRUE(settings.SetOutputDevice({1, QStringLiteral("A")}));
    form->UseUserSettings(settings);
    Show();
    form->ComboMidiOut->setCurrentIndex(2);
    ClickOk();
    EXPECT_EQ(settings.OutputDevice(), (StoredDevice{1, "A"}));
}

}  // namespace
}  // namespace velko

// Supplies main, which sets XDG_CONFIG_HOME to a temporary folder; the test of the default
// per-user file relies on it.
VELKO_WIDGET_TEST_MAIN()
