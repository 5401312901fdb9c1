// The Preferences dialog, the gap it sets on the port, and the editor's
// status bar while a burst drains. Offscreen, with the fake backend and a
// hand-moved clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QGroupBox>
#include <QListWidget>
#include <QSettings>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "support/fakebackend.h"
#include "windows/frmmain.h"
#include "support/hexdump.h"
#include "support/manualclock.h"
#include "midi/inport.h"
#include "midi/outport.h"
#include "windows/paramscrollbar.h"
#include "windows/midilearn.h"
#include "windows/preferences.h"
#include "support/qtestmain.h"
#include "support/when.h"
#include "windows/setupform.h"
#include "windows/startup.h"
#include "settings/usersettings.h"

// Readable failures for texts.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace velko;
using namespace std::chrono_literals;

namespace {

using test::Bytes;
using test::Clock;
using test::Hex;
using test::ManualClock;
using test::When;

// A 12-byte data set to tone block 10H, parameter `offset`.
Bytes DataSet(std::uint8_t offset, std::uint8_t value)
{
    // Everything up to the value byte is fixed here. The checksum and the closing F7 are added
    // below, which brings the 10 bytes to 12.
    Bytes m{0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x00, 0x10, offset, value};
    unsigned sum = 0;
    for (std::size_t i = 5; i < m.size(); ++i) sum += m[i];
    // The checksum brings the sum of address and data to a multiple of 128. For offset 0 and value
    // 40H the sum is 2 + 0 + 16 + 0 + 64 = 82, so the byte is 128 - 82 = 46 (2EH). The outer % 128
    // turns 128 into 0 when the sum is already a multiple.
    m.push_back(static_cast<std::uint8_t>((128 - sum % 128) % 128));
    m.push_back(0xF7);
    return m;
}

// Gives the active modal window only if its object name matches, else null. The When conditions
// poll it, so another modal window on top does not count as the one awaited.
QWidget* ModalNamed(const char* name)
{
    QWidget* w = QApplication::activeModalWidget();
    return w && w->objectName() == QLatin1String(name) ? w : nullptr;
}

// An ASSERT here ends only this helper: the failure is recorded, but the calling test goes on.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Each test gets its own temporary folder and one port that outlives every dialog opened in the
// test. A gap applied by one dialog is therefore still on the port when the next one opens.
class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString ConfPath() const { return dir.filePath(confName); }

    // Builds a new UserSettings on the current path before the dialog, so every dialog starts from
    // what the file holds and not from an earlier dialog's state. It waits for the window to be
    // active because the focus tests and the key clicks depend on that.
    std::unique_ptr<PreferencesDialog> Open()
    {
        settings = std::make_unique<UserSettings>(ConfPath());
        auto dialog = std::make_unique<PreferencesDialog>(port, *settings);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        return dialog;
    }

    // Ctrl+A selects the old number first, so the typed text replaces it. Without it the digits
    // would be added to the 20 already shown.
    static void TypeGap(PreferencesDialog& dialog, const QString& text)
    {
        QTest::keyClick(dialog.Gap(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(dialog.Gap(), text);
    }

    // Asks a separate UserSettings object, not the one the dialog was given, so a value the dialog
    // changed but did not store would not show up here.
    int StoredGap() const { return UserSettings(ConfPath()).GapMs(); }

    QTemporaryDir dir;
    // Not const: a test that walks through several settings files changes the name, and ConfPath()
    // follows it.
    QString confName = QStringLiteral("velko.conf");
    // The port's log folder or the like is taken from dir in the initialiser, so dir has to be
    // declared before it.
    MidiOutPort port{MakeNullBackend(), dir.path().toStdString()};
    std::unique_ptr<UserSettings> settings;
};

}  // namespace

TEST_F(PreferencesTest, OneGrowingFormWithTheGapFocused)
{
    auto dialog = Open();
    EXPECT_EQ(dialog->objectName(), "Preferences");
    EXPECT_EQ(QApplication::focusWidget(), dialog->Gap());
    auto* form = dialog->findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    // Gap, MIDI In, device ID and the library folder.
    EXPECT_EQ(form->rowCount(), 4);
    auto* label = qobject_cast<QLabel*>(form->labelForField(dialog->Gap()));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "&Gap between messages");
    // The buddy is what makes the caption's Alt+G move the focus to the spin box; a label with
    // only the right text would not do that.
    EXPECT_EQ(label->buddy(), dialog->Gap());
    EXPECT_EQ(dialog->Gap()->suffix(), " ms");
    EXPECT_EQ(dialog->Gap()->minimum(), 0);
    EXPECT_EQ(dialog->Gap()->maximum(), 500);
    // There is no settings file at this point, so 20 is the default gap.
    EXPECT_EQ(dialog->Gap()->value(), 20);
    EXPECT_EQ(dialog->Buttons()->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
}

TEST_F(PreferencesTest, LibraryFolderShowsTheDefaultAndStoresAnother)
{
    auto dialog = Open();
    ASSERT_NE(dialog->LibraryFolder(), nullptr);
    EXPECT_EQ(dialog->LibraryFolder()->text(), UserSettings::DefaultLibraryFolder());
    EXPECT_EQ(dialog->LibraryBrowse()->text(), QString::fromUtf8("&Browse\u2026"));
    QLabel* caption = nullptr;
    // The caption is looked up by its buddy, which works wherever in the dialog the edit field is
    // placed.
    for (auto* l : dialog->findChildren<QLabel*>())
        if (l->buddy() == dialog->LibraryFolder()) caption = l;
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), "&Library folder");

    // OK on the default stores nothing.
    dialog->Buttons()->button(QDialogButtonBox::Ok)->click();
    // The raw key is checked because the text of the folder alone could not tell a stored default
    // from no entry at all.
    EXPECT_FALSE(QSettings(ConfPath(), QSettings::IniFormat).contains("library/folder"));

    const QString other = dir.filePath(QStringLiteral("sounds"));
    // The second dialog replaces the accepted one and reads the same file again. Its new text must
    // reach the file through OK, which a separate UserSettings confirms.
    dialog = Open();
    dialog->LibraryFolder()->setText(other);
    dialog->Buttons()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(UserSettings(ConfPath()).LibraryFolder(), other);

    dialog = Open();
    EXPECT_EQ(dialog->LibraryFolder()->text(), other);
    dialog->Buttons()->button(QDialogButtonBox::Cancel)->click();
}

// A value outside 0 to 500 gives the default and is not moved to the nearest limit: 501 shows 20,
// not 500, and -1 shows 20, not 0. The last row passes its length of 8 because its first byte is
// zero, which would end a plain C string.
TEST_F(PreferencesTest, ShowsTheStoredGapOrTheDefault)
{
    const struct {
        const char* what;
        QByteArray file;  // null: no file at all
        int shown;
    } cases[] = {
        {"no file", QByteArray(), 20},
        {"a stored gap", "[output]\ngapMs=75\n", 75},
        {"zero", "[output]\ngapMs=0\n", 0},
        {"the top of the range", "[output]\ngapMs=500\n", 500},
        {"text", "[output]\ngapMs=abc\n", 20},
        {"above the range", "[output]\ngapMs=501\n", 20},
        {"below the range", "[output]\ngapMs=-1\n", 20},
        {"a file that is not INI", QByteArray("\x00\xff[[[\n=\n", 8), 20},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A file of its own each time: settings files of equal size and
        // time are taken from the process's cache.
        confName = QStringLiteral("case%1.conf").arg(++n);
        // A null array means that no file is written, so the dialog opens on a path that does not
        // exist. An empty but non-null array would write an empty file.
        if (!c.file.isNull()) WriteFile(ConfPath(), c.file);
        auto dialog = Open();
        EXPECT_EQ(dialog->Gap()->value(), c.shown) << c.what;
    }
}

TEST_F(PreferencesTest, OkStoresAndAppliesAtOnce)
{
    auto dialog = Open();
    TypeGap(*dialog, QStringLiteral("75"));
    // OK without Enter first: the typed text counts.
    QTest::mouseClick(dialog->Buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // The port is checked apart from the file: OK has to do both, and neither result implies the
    // other.
    EXPECT_EQ(port.SendGap(), 75ms);
    EXPECT_EQ(StoredGap(), 75);

    // Zero is a value of its own, not "unset".
    dialog = Open();
    // The new dialog reads the 75 back from the file, so this also covers the way from storing to
    // showing.
    EXPECT_EQ(dialog->Gap()->value(), 75);
    TypeGap(*dialog, QStringLiteral("0"));
    // Return in the field must act as OK, so the typed 0 is taken and the dialog accepted with one
    // key.
    QTest::keyClick(dialog->Gap(), Qt::Key_Return);
    EXPECT_EQ(port.SendGap(), 0ms);
    EXPECT_EQ(StoredGap(), 0);
}

// The field shows the stored byte plus one, with the byte itself in hex behind it: a stored 17
// reads 18 (11H). The limits 1 and 32 therefore stand for 00H and 1FH.
TEST_F(PreferencesTest, DeviceIdShowsThePanelNumberAndTheByte)
{
    auto dialog = Open();
    QSpinBox* id = dialog->DeviceId();
    ASSERT_NE(id, nullptr);
    auto* form = dialog->findChild<QFormLayout*>();
    auto* label = qobject_cast<QLabel*>(form->labelForField(id));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "&Device ID");
    EXPECT_EQ(label->buddy(), id);
    EXPECT_EQ(id->minimum(), 1);
    EXPECT_EQ(id->maximum(), 32);
    // With nothing stored the byte is 10H, which is 16, and so the number shown is 17.
    EXPECT_EQ(id->text(), "17 (10H)");

    const struct {
        const char* what;
        QByteArray file;
        QString shown;
    } cases[] = {
        {"stored 11H", "[synth]\ndeviceId=17\n", "18 (11H)"},
        {"stored 00H", "[synth]\ndeviceId=0\n", "1 (00H)"},
        {"stored 1FH", "[synth]\ndeviceId=31\n", "32 (1FH)"},
        {"above the range", "[synth]\ndeviceId=32\n", "17 (10H)"},
    };
    int n = 0;
    // The last row stores 32, which would be 20H and lies one above the highest byte. It falls
    // back to the default 17 (10H) and is not cut to 32 (1FH).
    for (const auto& c : cases) {
        confName = QStringLiteral("id%1.conf").arg(++n);
        WriteFile(ConfPath(), c.file);
        dialog = Open();
        EXPECT_EQ(dialog->DeviceId()->text(), c.shown) << c.what;
    }
}

// What is typed is the number shown, and what is stored is one less: 18 gives 11H and 1 gives 00H.
// Up at 32 stays at 32 and gives 1FH, while Down at 17 goes to 16 and gives 0FH.
TEST_F(PreferencesTest, OkStoresTheTypedDeviceId)
{
    const struct {
        QString typed;
        Qt::Key key;
        // The rows all use one settings file, so each dialog opens with the value of the row
        // before. The expected bytes differ from row to row, so a value that was not stored shows
        // up as the previous one.
        int stored;
    } cases[] = {
        {QStringLiteral("18"), Qt::Key_unknown, 0x11}, {QStringLiteral("1"), Qt::Key_unknown, 0x00},
        {QStringLiteral("32"), Qt::Key_Up, 0x1F},      {QStringLiteral("17"), Qt::Key_Down, 0x0F},
        {QStringLiteral("99"), Qt::Key_unknown, 0x08},  // the second 9 is refused
    };
    for (const auto& c : cases) {
        auto dialog = Open();
        // The gap has the focus when the dialog opens, so it has to be moved before typing here.
        dialog->DeviceId()->setFocus();
        QTest::keyClick(dialog->DeviceId(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(dialog->DeviceId(), c.typed);
        // Key_unknown marks a row that presses no further key. In the 99 row the first 9 stands
        // alone, and 9 - 1 = 8 is stored.
        if (c.key != Qt::Key_unknown) QTest::keyClick(dialog->DeviceId(), c.key);
        QTest::mouseClick(dialog->Buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        EXPECT_EQ(UserSettings(ConfPath()).DeviceId(), c.stored) << c.typed.toStdString();
    }
}

TEST_F(PreferencesTest, CancelChangesNothing)
{
    WriteFile(ConfPath(), "[output]\ngapMs=40\n");
    // The lambda is called on the spot so that the file's bytes can be kept in a const. If the
    // file cannot be opened the result is empty, and the comparison below then fails.
    const QByteArray before = [&] {
        QFile f(ConfPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // 33 is neither the stored 40 nor the typed 300, so a Cancel that applied either of them would
    // be noticed.
    port.SetSendGap(33ms);
    // Escape and the Cancel button are two ways to the same result, so both are tried against the
    // same file and port.
    for (bool byKey : {false, true}) {
        auto dialog = Open();
        dialog->DeviceId()->setValue(30);
        TypeGap(*dialog, QStringLiteral("300"));
        if (byKey)
            QTest::keyClick(dialog->Gap(), Qt::Key_Escape);
        else
            QTest::mouseClick(dialog->Buttons()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_EQ(port.SendGap(), 33ms);
        QFile f(ConfPath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Comparing whole bytes also catches a device ID that was written beside the gap, which
        // reading the gap alone would miss.
        EXPECT_EQ(f.readAll(), before);
    }
}

namespace {

// The first number is the channel counted from zero: {0, 74} is listed as channel 1, CC 74, and
// {1, 7} as channel 2, CC 7. The text is the name of the scroll bar it moves.
ControllerMap TwoKnobs()
{
    ControllerMap map;
    map.Map({0, 74}, "Fcutoff");
    map.Map({1, 7}, "FQ");
    return map;
}

QStringList Rows(const QListWidget* list)
{
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
    return rows;
}

}  // namespace

TEST_F(PreferencesTest, ControllersListRemoveAndOkStores)
{
    // The mappings have to be in the file before Open(), since the dialog's settings are built
    // there.
    ASSERT_TRUE(UserSettings(ConfPath()).SetControllers(TwoKnobs()));
    auto dialog = Open();
    auto* group = dialog->findChild<QGroupBox*>(QStringLiteral("ControllersGroup"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), "Controllers");
    EXPECT_EQ(Rows(dialog->Controllers()), QStringList({QString::fromUtf8("Fcutoff \u2190 channel 1, CC 74"),
                                                        QString::fromUtf8("FQ \u2190 channel 2, CC 7")}));
    EXPECT_FALSE(dialog->RemoveController()->isEnabled()) << "nothing selected";
    // Selecting a row is what enables the button. The ASSERT after it matters because a click on a
    // disabled button does nothing, and the later failures would then mislead.
    dialog->Controllers()->setCurrentRow(0);
    ASSERT_TRUE(dialog->RemoveController()->isEnabled());
    QTest::mouseClick(dialog->RemoveController(), Qt::LeftButton);
    EXPECT_EQ(Rows(dialog->Controllers()), QStringList({QString::fromUtf8("FQ \u2190 channel 2, CC 7")}));
    // The row is gone from the list but the file still holds both mappings, so the removal so far
    // is only in the dialog.
    EXPECT_EQ(TwoKnobs(), UserSettings(ConfPath()).Controllers()) << "stored only on OK";
    QTest::mouseClick(dialog->Buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    const auto left = UserSettings(ConfPath()).Controllers().Mappings();
    // An ASSERT, because left[0] below must exist.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(MappingText(left[0]), "FQ \u2190 channel 2, CC 7");
}

TEST_F(PreferencesTest, ControllersRemovedThenCancelledStayStored)
{
    ASSERT_TRUE(UserSettings(ConfPath()).SetControllers(TwoKnobs()));
    auto dialog = Open();
    // Row 0 is taken both times: once the first row is removed, the second moves up into its
    // place.
    for (int i = 0; i < 2; ++i) {
        dialog->Controllers()->setCurrentRow(0);
        QTest::mouseClick(dialog->RemoveController(), Qt::LeftButton);
    }
    EXPECT_EQ(dialog->Controllers()->count(), 0);
    // With the last row gone nothing can be selected, so the button has to switch itself off
    // again.
    EXPECT_FALSE(dialog->RemoveController()->isEnabled());
    QTest::mouseClick(dialog->Buttons()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(UserSettings(ConfPath()).Controllers(), TwoKnobs());
}

// Keys cannot leave 0 to 500, and typing cannot either: a character that would make the text
// invalid is dropped and the rest stays. The third 9 of 999 would pass 500, so 99 remains, and the
// minus of -5 is refused, so 5 remains.
TEST_F(PreferencesTest, TheGapStaysInsideItsRange)
{
    const struct {
        const char* what;
        QString typed;
        Qt::Key key;
        int value;
    } cases[] = {
        {"Up at the top", QStringLiteral("500"), Qt::Key_Up, 500},
        {"Page Up near the top", QStringLiteral("495"), Qt::Key_PageUp, 500},
        {"Down at zero", QStringLiteral("0"), Qt::Key_Down, 0},
        {"a fourth digit", QStringLiteral("5000"), Qt::Key_unknown, 500},
        {"too many", QStringLiteral("999"), Qt::Key_unknown, 99},
        {"a minus sign", QStringLiteral("-5"), Qt::Key_unknown, 5},
    };
    for (const auto& c : cases) {
        auto dialog = Open();
        TypeGap(*dialog, c.typed);
        if (c.key != Qt::Key_unknown) QTest::keyClick(dialog->Gap(), c.key);
        QTest::mouseClick(dialog->Buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        // Both the port and the file are compared, so a value limited in only one of the two
        // places would fail.
        EXPECT_EQ(port.SendGap(), std::chrono::milliseconds(c.value)) << c.what;
        EXPECT_EQ(StoredGap(), c.value) << c.what;
    }
}

// ---- the MIDI input ----------------------------------------------------------

class InputPrefsTest : public ::testing::Test {
protected:
    // The outputs have the indexes 0 to 2 used in the tests below. Other has an input under a
    // different name, UM-ONE has one with the very same name, and Lonely has none, which gives
    // each branch of the choice a device.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        midi->outputNames = {"Other:out", "UM-ONE:UM-ONE MIDI 1", "Lonely:out"};
        midi->inputNames = {"Other:in", "UM-ONE:UM-ONE MIDI 1"};
    }

    // The number goes up with every Open(), so a name stored by one dialog can never be read by
    // the next.
    QString ConfPath() const { return dir.filePath(QStringLiteral("input%1.conf").arg(n)); }

    // A dialog over a fresh port on output `device` (-1: the virtual port),
    // with `stored` in a settings file of its own.
    std::unique_ptr<PreferencesDialog> Open(int device, const QString& stored)
    {
        ++n;
        dialog.reset();
        // The input port was built over *port, so it has to go before port is replaced below.
        input.reset();
        port = std::make_unique<MidiOutPort>(test::MakeFakeBackend(midi), dir.path().toStdString());
        port->DeviceCount();
        port->SelectDevice(device);
        port->Open();
        input = std::make_unique<MidiInPort>(*port);
        settings = std::make_unique<UserSettings>(ConfPath());
        // An empty name writes nothing at all, which leaves the choice to the rule instead of
        // storing an empty one.
        if (!stored.isEmpty()) {
            EXPECT_TRUE(settings->SetInputDeviceName(stored));
        }
        // Unlike the first fixture, this one also passes the input port, which OK needs in order
        // to open the chosen device.
        auto d = std::make_unique<PreferencesDialog>(*port, *settings, input.get());
        d->show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(d.get()));
        return d;
    }

    static QStringList Items(const QComboBox* box)
    {
        QStringList items;
        for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
        return items;
    }

    QTemporaryDir dir;
    int n = 0;
    std::shared_ptr<test::FakeMidiState> midi = std::make_shared<test::FakeMidiState>();
    std::unique_ptr<MidiOutPort> port;
    std::unique_ptr<MidiInPort> input;
    std::unique_ptr<UserSettings> settings;
    std::unique_ptr<PreferencesDialog> dialog;
};

// A stored name wins if it is in the list. Otherwise the output decides: an input of the same
// name, or one of the same client, the part before the colon. Other:out thus leads to Other:in,
// while Lonely:out finds nothing and ends at Velko In. A stored Gone:in is not listed, so output 1
// decides and gives UM-ONE.
TEST_F(InputPrefsTest, ListsVelkoInFirstAndChoosesByRule)
{
    const struct {
        const char* what;
        int output;
        QString stored;
        QString chosen;
    } cases[] = {
        {"the virtual output: Velko In", -1, QString(), QStringLiteral("Velko In")},
        {"an output whose client has no input", 2, QString(), QStringLiteral("Velko In")},
        {"the input of the output's client", 0, QString(), QStringLiteral("Other:in")},
        {"the input of the output's name", 1, QString(), QStringLiteral("UM-ONE:UM-ONE MIDI 1")},
        {"the stored one over the rule", 1, QStringLiteral("Other:in"), QStringLiteral("Other:in")},
        {"Velko In stored", 1, QStringLiteral("Velko In"), QStringLiteral("Velko In")},
        {"a stored one not there now", 1, QStringLiteral("Gone:in"), QStringLiteral("UM-ONE:UM-ONE MIDI 1")},
    };
    for (const auto& c : cases) {
        auto d = Open(c.output, c.stored);
        QComboBox* box = d->InputDevice();
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(box->isEditable());
        // The list is the same in every row: Velko In comes ahead of the fake's own inputs, and a
        // stored name that is not there adds no entry.
        EXPECT_EQ(Items(box), QStringList({"Velko In", "Other:in", "UM-ONE:UM-ONE MIDI 1"})) << c.what;
        EXPECT_EQ(box->currentText(), c.chosen) << c.what;
        auto* label = qobject_cast<QLabel*>(d->findChild<QFormLayout*>()->labelForField(box));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), "MIDI &In Device");
        EXPECT_EQ(label->buddy(), box);
    }
}

// OK opens the chosen input at once and keeps it by name; a default left as
// it is stays the rule's, so it follows a later output device.
TEST_F(InputPrefsTest, OkOpensAndStoresTheChoice)
{
    auto d = Open(1, QString());
    QTest::mouseClick(d->Buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    // The port's own idea of the open device and the one the fake backend saw are checked
    // separately.
    EXPECT_EQ(input->OpenName(), "UM-ONE:UM-ONE MIDI 1");
    EXPECT_EQ(midi->openInput, "UM-ONE:UM-ONE MIDI 1");
    // An empty name means that nothing was stored, although a device was opened.
    EXPECT_EQ(UserSettings(ConfPath()).InputDeviceName(), QString());

    d = Open(1, QString());
    d->InputDevice()->setCurrentIndex(d->InputDevice()->findText("Other:in"));
    QTest::mouseClick(d->Buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(input->OpenName(), "Other:in");
    EXPECT_EQ(midi->openInput, "Other:in");
    EXPECT_EQ(UserSettings(ConfPath()).InputDeviceName(), "Other:in");

    d = Open(1, QStringLiteral("Other:in"));
    // Index 0 is Velko In. It was picked against a stored name, so here it has to be written by
    // name and not left out as a default.
    d->InputDevice()->setCurrentIndex(0);
    QTest::mouseClick(d->Buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(input->OpenName(), "Velko In");
    EXPECT_EQ(UserSettings(ConfPath()).InputDeviceName(), "Velko In");

    // Cancel opens and stores nothing.
    d = Open(1, QStringLiteral("Other:in"));
    // The input is opened first so that a Cancel which opened Velko In would change OpenName().
    input->Open("Other:in");
    d->InputDevice()->setCurrentIndex(0);
    QTest::mouseClick(d->Buttons()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(input->OpenName(), "Other:in");
    EXPECT_EQ(UserSettings(ConfPath()).InputDeviceName(), "Other:in");
}

// ---- the editor ----------------------------------------------------------------

class EditorPrefsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The window works with the default settings file, which other tests write as well.
        // Removing it makes each test start from the defaults, such as the 20 ms gap and device ID
        // 10H.
        QFile::remove(UserSettings::DefaultFilePath());
        auto p = std::make_unique<MidiOutPort>(test::MakeFakeBackend(midi), dir.path().toStdString());
        p->DeviceCount();
        p->SelectDevice(-1);
        p->Open();
        // The window takes over the port, so from here on the tests reach it through Port() and
        // not through p.
        win = std::make_unique<FrmMain>(std::move(p), dir.path());
        win->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    }

    MidiOutPort& Port() { return win->MIDIOutput1(); }
    QString StatusText() { return win->EnsureStatusBar()->currentMessage(); }

    QTemporaryDir dir;
    std::shared_ptr<test::FakeMidiState> midi = std::make_shared<test::FakeMidiState>();
    // A reference into the fake's state, so it has to be declared after midi. It grows by itself
    // as the window sends on the virtual port.
    std::vector<Bytes>& sent = midi->sentVirtual;
    // Declared last and therefore destroyed first, while the folder and the fake's state still
    // exist.
    std::unique_ptr<FrmMain> win;
};

TEST_F(EditorPrefsTest, PreferencesEndsTheEditMenu)
{
    auto* edit = win->findChild<QMenu*>("mnuEdit");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->title(), "E&dit");
    ASSERT_FALSE(edit->actions().isEmpty());
    QAction* last = edit->actions().back();
    EXPECT_EQ(last->objectName(), "mnuPreferences");
    EXPECT_EQ(last->text(), QString::fromUtf8("&Preferences\u2026"));
    // Alt+E is Exit's; no other top-level caption takes E.
    int e = 0;
    for (QAction* a : win->menuBar()->actions())
        if (a->text().contains(QLatin1String("&E"), Qt::CaseInsensitive)) ++e;
    // The search finds every top-level caption with an ampersand before an E. Edit is written
    // E&dit, so it answers to D and does not count.
    EXPECT_EQ(e, 1);
}

TEST_F(EditorPrefsTest, TheMenuCommandSetsThePortsGap)
{
    ASSERT_EQ(Port().SendGap(), 20ms);
    bool focused = false;
    // The focus is placed when the dialog becomes the active window, which
    // on a busy machine comes some events after it is shown.
    When([] { return ModalNamed("Preferences") != nullptr && ModalNamed("Preferences")->isActiveWindow(); },
         [&] {
             auto* dialog = static_cast<PreferencesDialog*>(ModalNamed("Preferences"));
             focused = QApplication::focusWidget() == dialog->Gap();
             QTest::keyClick(dialog->Gap(), Qt::Key_A, Qt::ControlModifier);
             QTest::keyClicks(dialog->Gap(), QStringLiteral("120"));
             QTest::keyClick(dialog->Gap(), Qt::Key_Return);
         });
    // The dialog is handled while trigger() runs, so the When above has to be set up before this
    // call. The focus is noted in a flag there and checked once the dialog is closed.
    win->findChild<QAction*>("mnuPreferences")->trigger();
    EXPECT_TRUE(focused);
    EXPECT_EQ(Port().SendGap(), 120ms);
    EXPECT_EQ(UserSettings().GapMs(), 120);
}

// OK sets the device ID in the window at once: every message built after it
// carries the new byte 3.
TEST_F(EditorPrefsTest, TheMenuCommandSetsTheDeviceId)
{
    ASSERT_EQ(win->DeviceId(), 0x10);
    When([] { return ModalNamed("Preferences") != nullptr; },
         [&] {
             auto* dialog = static_cast<PreferencesDialog*>(ModalNamed("Preferences"));
             // The field takes the number shown, one above the byte, hence 11H + 1.
             dialog->DeviceId()->setValue(0x11 + 1);
             QTest::mouseClick(dialog->Buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
         });
    win->findChild<QAction*>("mnuPreferences")->trigger();
    EXPECT_EQ(win->DeviceId(), 0x11);
    EXPECT_EQ(UserSettings().DeviceId(), 0x11);
    sent.clear();
    // Without a gap both messages leave at once, and sent can be checked without waiting for the
    // queue.
    Port().SetSendGap(0ms);
    win->Bar("Fcutoff")->SetPosition(100);
    ASSERT_EQ(sent.size(), 2u) << Hex(sent);
    // Only byte 3 follows the device ID. The checksum covers the address and data alone: 02 + 00 +
    // 10 + 51 + 63 (hex) is 198, 198 % 128 is 70, and 128 - 70 is 58, or 3AH.
    EXPECT_EQ(Hex(sent[0]), "F0 41 11 6A 12 02 00 10 51 63 3A F7");
    EXPECT_EQ(Hex(sent[1]), "F0 41 11 6A 12 02 00 12 51 63 38 F7");
    // Cancel keeps it.
    When([] { return ModalNamed("Preferences") != nullptr; },
         [&] {
             auto* dialog = static_cast<PreferencesDialog*>(ModalNamed("Preferences"));
             // 1 would mean byte 00H, well away from the 11H that has to stay.
             dialog->DeviceId()->setValue(1);
             QTest::mouseClick(dialog->Buttons()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
         });
    win->findChild<QAction*>("mnuPreferences")->trigger();
    EXPECT_EQ(win->DeviceId(), 0x11);
    QFile::remove(UserSettings::DefaultFilePath());
}

// OK hands the mappings left to the window at once.
TEST_F(EditorPrefsTest, ARemovedControllerNoLongerMovesItsBar)
{
    ASSERT_TRUE(UserSettings().SetControllers(TwoKnobs()));
    // The file was written after the window was made, so the window has to be given the settings
    // again to know the mappings.
    win->ApplyUserSettings(UserSettings());
    ASSERT_EQ(win->Learn().Map(), TwoKnobs());
    When([] { return ModalNamed("Preferences") != nullptr; },
         [&] {
             auto* dialog = static_cast<PreferencesDialog*>(ModalNamed("Preferences"));
             // Row 0 is the Fcutoff mapping, the one for channel 0 and CC 74. The other mapping
             // must come through untouched.
             dialog->Controllers()->setCurrentRow(0);
             QTest::mouseClick(dialog->RemoveController(), Qt::LeftButton);
             QTest::mouseClick(dialog->Buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
         });
    win->findChild<QAction*>("mnuPreferences")->trigger();
    EXPECT_EQ(win->Learn().Map().BarFor({0, 74}), nullptr);
    EXPECT_EQ(win->Learn().Map().BarFor({1, 7}), FindScrollBar("FQ"));
    QFile::remove(UserSettings::DefaultFilePath());
}

TEST_F(EditorPrefsTest, StatusBarShowsALongBurstAndClearsAfterWithoutMovingControls)
{
    QWidget* client = win->centralWidget();
    // The sizes and the position are taken before any text is shown and compared during and after
    // the burst, since a status bar that appears late could push the controls.
    const QSize clientSize = client->size();
    const QSize windowSize = win->size();
    EXPECT_EQ(clientSize, client->minimumSize()) << "the controls keep their room";
    EXPECT_GE(win->EnsureStatusBar()->geometry().top(), client->geometry().bottom());
    const QRect showValue = win->ShowValue()->geometry();

    auto clock = std::make_shared<Clock>();
    auto& now = clock->now;
    // The port owns the ManualClock, but both share one Clock, so moving now here moves the port's
    // time as well.
    Port().SetClock(std::make_unique<ManualClock>(clock));
    constexpr int kBurst = 40;
    std::vector<Bytes> want;
    for (int i = 0; i < kBurst; ++i) {
        want.push_back(DataSet(static_cast<std::uint8_t>(i), 0x40));
        win->SendSysx(want.back());
    }
    // The other 39 wait in the queue. With a manual clock nothing more becomes due until now is
    // moved.
    EXPECT_EQ(sent.size(), 1u) << "the first leaves at once";
    std::vector<QString> shown;
    bool sawBeforeHalfSecond = false;
    const auto start = now;
    // The 39 gaps of 20 ms alone come to 780 ms, while 300 steps of 5 ms allow 1500 ms. The limit
    // makes a stuck queue end in a failed comparison and not in an endless loop.
    for (int step = 0; step < 300 && Port().PendingMessages() > 0; ++step) {
        now += 5ms;
        Port().SendDue();
        const QString text = StatusText();
        if (!text.isEmpty() && now - start < kProgressAfter) sawBeforeHalfSecond = true;
        // Only a changed text is added, so shown holds the sequence of messages and not one entry
        // per step.
        if (!text.isEmpty() && (shown.empty() || shown.back() != text)) shown.push_back(text);
        if (!text.isEmpty()) {
            EXPECT_EQ(text, QString::fromUtf8("Sending %1 of %2\u2026").arg(sent.size()).arg(kBurst));
            EXPECT_EQ(win->size(), windowSize);
            EXPECT_EQ(client->size(), clientSize);
        }
    }
    EXPECT_EQ(sent, want) << Hex(sent);
    EXPECT_FALSE(sawBeforeHalfSecond);
    ASSERT_FALSE(shown.empty());
    // The 40th message ends the burst and clears the text, so 40 of 40 is never displayed.
    EXPECT_EQ(shown.back(), QString::fromUtf8("Sending 39 of 40\u2026"));
    EXPECT_EQ(StatusText(), QString()) << "cleared once the burst is over";
    EXPECT_EQ(win->ShowValue()->geometry(), showValue);

    // A short burst, once the wire is idle again, shows nothing.
    now += 1s;
    sent.clear();
    for (int i = 0; i < 5; ++i) win->SendSysx(DataSet(static_cast<std::uint8_t>(i), 0x41));
    while (Port().PendingMessages() > 0) {
        now += 5ms;
        Port().SendDue();
        EXPECT_EQ(StatusText(), QString());
    }
    EXPECT_EQ(sent.size(), 5u);
}

TEST_F(EditorPrefsTest, ExitDuringABurstLetsTheRestArriveWhileTheLoopRuns)
{
    constexpr int kBurst = 12;
    std::vector<Bytes> want;
    for (int i = 0; i < kBurst; ++i) {
        want.push_back(DataSet(static_cast<std::uint8_t>(i), 0x22));
        win->SendSysx(want.back());
    }
    // Some messages must still be queued when Exit is chosen, or the test would prove nothing
    // about waiting for them.
    ASSERT_LT(sent.size(), want.size());
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    int quit = 0;
    QObject::connect(win.get(), &FrmMain::QuitConfirmed, [&] { ++quit; });
    When([] { return ModalNamed("QuitQuestion") != nullptr; },
         [&] {
             auto* box = static_cast<QMessageBox*>(ModalNamed("QuitQuestion"));
             // The ticker starts only when the question is answered, so its ticks fall in the time
             // after that. At 20 ms a gap the queue needs far longer than the few 10 ms ticks
             // asked for below.
             ticker.start(10);
             box->button(QMessageBox::Ok)->click();
         });
    win->findChild<QAction*>("mnuExit")->trigger();
    EXPECT_EQ(quit, 1);
    EXPECT_EQ(sent, want) << Hex(sent);
    // The order is what counts: the port may be closed only once the queue is empty, and sent
    // shows that no message was dropped on the way.
    EXPECT_EQ(Port().PendingMessages(), 0u);
    EXPECT_FALSE(Port().IsOpen());
    EXPECT_GT(ticks, 3) << "the window's timers ran while the queue drained";
}

// ---- start-up ----------------------------------------------------------------

TEST(StartupPrefsTest, TheStoredGapIsThePortsBeforeTheFirstSend)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(UserSettings().SetGapMs(135));
    Startup s(dir.path(), 50ms, nullptr);
    // Stays at -1 if the setup window never appears, so the comparison below cannot pass by
    // accident.
    std::chrono::milliseconds atSetup{-1};
    When([&] { return s.Setup() && s.Setup()->isVisible(); },
         [&] {
             // Read while the setup form is still open, which is before the user has confirmed a
             // device.
             atSetup = s.Main()->MIDIOutput1().SendGap();
             QTest::mouseClick(s.Setup()->CmdOk, Qt::LeftButton);
         });
    s.Run();
    EXPECT_EQ(atSetup, 135ms);
    EXPECT_EQ(s.Main()->MIDIOutput1().SendGap(), 135ms);
    QFile::remove(UserSettings::DefaultFilePath());
}

TEST(StartupPrefsTest, TheStoredDeviceIdIsInTheHeaderBeforeTheFirstSend)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(UserSettings().SetDeviceId(0x13));
    Startup s(dir.path(), 50ms, nullptr);
    int atSetup = -1;
    Bytes header;
    When([&] { return s.Setup() && s.Setup()->isVisible(); },
         [&] {
             atSetup = s.Main()->DeviceId();
             // A copy is taken at this moment, because the header is shared state that could
             // change once Run() goes on.
             header = TheSendState().SysxHeader;
             QTest::mouseClick(s.Setup()->CmdOk, Qt::LeftButton);
         });
    s.Run();
    EXPECT_EQ(atSetup, 0x13);
    // Byte 3 is the stored device ID; the other header bytes are the same as with the default.
    EXPECT_EQ(Hex(header), "F0 41 13 6A 12");
    QFile::remove(UserSettings::DefaultFilePath());
}

VELKO_WIDGET_TEST_MAIN()
