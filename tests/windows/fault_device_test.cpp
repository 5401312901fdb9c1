// The chosen output device vanishes while the port is open (recording fake
// backend): edits are dropped, and the next OK of the setup dialog opens the
// port on what exists.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include "support/fakebackend.h"
#include "midi/outport.h"
#include "support/qtestmain.h"
#include "settings/settingsfile.h"
#include "windows/setupform.h"
#include "support/warningcatcher.h"

namespace velko {
namespace {

using test::Bytes;
using test::FakeMidiState;
using test::Hex;
using test::WarningCatcher;

const Bytes kTone = {0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x00, 0x10, 0x6E, 0x00, 0x00, 0xF7};

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList Items(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

struct Case {
    const char* what;
    std::vector<std::string> before;
    const char* chosen;
    std::vector<std::string> after;  // what the system offers when OK is pressed
    QStringList listAfter;           // the dialog's list after that OK
    int entryAfter;                  // selected after that OK
    const char* openAfter;           // device the port sends to ("" = virtual port)
    bool savesAgain;                 // velko.ini rewritten with entryAfter
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class DeviceVanishes : public ::testing::TestWithParam<Case> {};

TEST_P(DeviceVanishes, EditsDropThenOkOpensWhatExists)
{
    const Case& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto state = std::make_shared<FakeMidiState>();
    state->outputNames = c.before;
    MidiOutPort port(test::MakeFakeBackend(state), dir.path().toStdString());
    std::int16_t startup = 0;
    QWidget main;
    MIDISetupForm form(port, dir.path(), startup, &main);

    form.show();
    const int chosen = form.ComboMidiOut->findText(QString::fromLatin1(c.chosen));
    ASSERT_GT(chosen, 0);
    form.ComboMidiOut->setCurrentIndex(chosen);
    form.CmdOk->click();
    ASSERT_EQ(state->openOutput, c.chosen);
    const QString ini = dir.filePath("velko.ini");
    const QByteArray saved = FileBytes(ini);
    ASSERT_EQ(saved, SettingsFile::Contents(chosen));

    // Gone: the system drops the connection, so sends fail and are dropped.
    state->outputNames = c.after;
    state->openOutput.clear();
    port.SendSysx(kTone);
    port.SendSysx(kTone);
    EXPECT_TRUE(state->sentOutput.empty()) << Hex(state->SentOutputBytes());
    EXPECT_TRUE(state->sentVirtual.empty());

    {
        WarningCatcher catcher;
        form.show();
        form.CmdOk->click();
    }
    EXPECT_FALSE(form.isVisible());
    // Only a stand-in is worth a warning, and it names what went.
    const bool standIn = std::string(c.openAfter) != c.chosen;
    EXPECT_EQ(WarningCatcher::Messages().filter(QStringLiteral("no longer there")).size(), standIn ? 1 : 0)
        << WarningCatcher::All();
    if (standIn) {
        EXPECT_TRUE(WarningCatcher::Messages().filter(QStringLiteral("no longer there")).join('\n').contains(c.chosen))
            << WarningCatcher::All();
    }
    EXPECT_EQ(Items(form.ComboMidiOut), c.listAfter);
    EXPECT_EQ(form.ComboMidiOut->currentIndex(), c.entryAfter);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(state->openOutput, c.openAfter);
    EXPECT_EQ(FileBytes(ini), c.savesAgain ? SettingsFile::Contents(c.entryAfter) : saved);

    port.SendSysx(kTone);
    if (std::string(c.openAfter).empty()) {
        EXPECT_EQ(Hex(state->sentVirtual), Hex({kTone}));
        EXPECT_TRUE(state->sentOutput.empty());
    } else {
        ASSERT_EQ(state->sentOutput.size(), 1u);
        EXPECT_EQ(state->sentOutput[0].first, c.openAfter);
        EXPECT_TRUE(state->sentVirtual.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceVanishes,
    ::testing::Values(
        // The only synth goes: the virtual port stands in, the saved choice stays.
        Case{"OnlyDevice",
             {"A:in", "B:in", "C:in"},
             "B:in",
             {"A:in", "C:in"},
             {"Velko (virtual port)", "A:in", "C:in", "SysEx file (velko-out.syx)"},
             0,
             "",
             false},
        // Another device went: the chosen one opens by its name, the list
        // stays as it was loaded.
        Case{"OtherDeviceGone",
             {"A:in", "B:in", "C:in"},
             "C:in",
             {"B:in", "C:in"},
             {"Velko (virtual port)", "A:in", "B:in", "C:in", "SysEx file (velko-out.syx)"},
             3,
             "C:in",
             true},
        // Every device gone: only the virtual port and the file are left.
        Case{"AllGone", {"A:in"}, "A:in", {}, {"Velko (virtual port)", "SysEx file (velko-out.syx)"}, 0, "", false},
        // Gone and back before OK: same device, same list, no rescan needed.
        Case{"BackBeforeOk",
             {"A:in", "B:in"},
             "B:in",
             {"A:in", "B:in"},
             {"Velko (virtual port)", "A:in", "B:in", "SysEx file (velko-out.syx)"},
             2,
             "B:in",
             true}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace velko

VELKO_WIDGET_TEST_MAIN()
