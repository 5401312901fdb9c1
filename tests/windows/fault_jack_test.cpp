// Faults on a real JACK server: the server killed while the port is open,
// and the device the port sends to going away. The setup dialog and the
// port are the real ones, over the system backend; receivers are
// jack_midi_dump processes, so that no client in this process outlives the
// server it belonged to.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QTest>
#include <QPushButton>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fakebackend.h"
#include "support/mididump.h"
#include "midi/outport.h"
#include "support/privatejackd.h"
#include "support/qtestmain.h"
#include "windows/setupform.h"
#include "support/warningcatcher.h"

namespace velko {
namespace {

using test::Bytes;
using test::Hex;
using test::MidiDump;
using test::RunCommand;
using test::ShellQuote;
using test::WaitUntil;

const Bytes kTone = {0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x00, 0x10, 0x6E, 0x00, 0x00, 0xF7};
const Bytes kCutoff = {0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x00, 0x10, 0x51, 0x63, 0x2A, 0xF7};

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

using Warnings = test::WarningCatcher;

class JackFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(jackd_.Ready()) << "jackd did not start:\n" << jackd_.Log();
        ::setenv("VELKO_MIDI_API", "jack", 1);
        port_ = std::make_unique<MidiOutPort>(BackendFactory(&MakeSystemBackend), dir_.path().toStdString());
        ASSERT_EQ(port_->Backend().ApiName(), "jack");
        form_ = std::make_unique<MIDISetupForm>(*port_, dir_.path(), startupState_, &mainWindow_);
    }
    void TearDown() override
    {
        form_.reset();
        port_.reset();
        ::unsetenv("VELKO_MIDI_API");
    }

    bool HasPort(const std::string& name)
    {
        std::string out;
        RunCommand("jack_lsp -s " + ShellQuote(jackd_.Name()), &out);
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line))
            if (line == name) return true;
        return false;
    }

    bool Connect(const std::string& from, const std::string& to)
    {
        return RunCommand("jack_connect -s " + ShellQuote(jackd_.Name()) + " " + ShellQuote(from) + " " +
                          ShellQuote(to)) == 0;
    }

    // Set&up, pick the entry whose text is `name` (if given), OK.
    void SetupOk(const std::string& name = {})
    {
        form_->show();
        QCoreApplication::processEvents();
        if (!name.empty()) {
            const int entry = form_->ComboMidiOut->findText(QString::fromStdString(name));
            ASSERT_GE(entry, 0) << name << " not listed";
            form_->ComboMidiOut->setCurrentIndex(entry);
        }
        form_->CmdOk->click();
        QCoreApplication::processEvents();
        ASSERT_FALSE(form_->isVisible());
    }

    // Sends more than RtMidi's JACK buffer holds (16 KiB): into a dead
    // client without the guard, this would never return.
    void SendMany()
    {
        for (int i = 0; i < 4000; ++i) port_->SendSysx(kTone);
    }

    QString Ini() const { return dir_.filePath("velko.ini"); }

    QTemporaryDir dir_;
    test::PrivateJackd jackd_;
    std::int16_t startupState_ = 0;
    QWidget mainWindow_;
    std::unique_ptr<MidiOutPort> port_;
    std::unique_ptr<MIDISetupForm> form_;
};

TEST_F(JackFaults, ServerKilledThenBackOnVirtualPort)
{
    {
        MidiDump dump("recv");
        ASSERT_TRUE(WaitUntil([&] { return HasPort(dump.PortName()); }));
        SetupOk("Velko (virtual port)");
        ASSERT_TRUE(port_->IsOpen());
        ASSERT_TRUE(Connect("Velko:Velko", dump.PortName()));
        std::string account;
        const auto first = test::SendOverNewConnection(
            jackd_, dump, {kTone}, [&](const Bytes& m) { port_->SendSysx(m); }, &account);
        ASSERT_EQ(Hex(first), Hex({kTone})) << account;
        ASSERT_EQ(Hex(dump.Received()), Hex({kTone})) << account;

        Warnings warnings;
        jackd_.Kill();
        ASSERT_TRUE(WaitUntil([&] { return port_->Backend().Lost(); })) << "the server's end went unnoticed";
        SendMany();
        EXPECT_EQ(warnings.Messages().size(), 1) << warnings.All();
        EXPECT_TRUE(warnings.Any("stopped")) << warnings.All();
    }

    // Set&up and OK while no server runs: no crash, the port stays shut,
    // edits are still dropped, and a later OK can still reconnect.
    SetupOk();
    EXPECT_FALSE(port_->IsOpen());
    SendMany();

    ASSERT_TRUE(jackd_.Restart()) << jackd_.Log();
    MidiDump dump("recv");
    ASSERT_TRUE(WaitUntil([&] { return HasPort(dump.PortName()); }));
    SetupOk();
    ASSERT_TRUE(port_->IsOpen());
    EXPECT_EQ(port_->Backend().ApiName(), "jack");
    EXPECT_FALSE(port_->Backend().Lost());
    EXPECT_EQ(form_->ComboMidiOut->currentIndex(), 0);
    ASSERT_TRUE(WaitUntil([&] { return HasPort("Velko:Velko"); }));
    ASSERT_TRUE(Connect("Velko:Velko", dump.PortName()));
    // The second one waits its turn in the queue; the event loop sends it.
    bool drained = true;
    std::string account;
    const auto got = test::SendOverNewConnection(
        jackd_, dump, {kTone, kCutoff},
        [&](const Bytes& m) {
            port_->SendSysx(m);
            if (m == kCutoff) drained = drained && QTest::qWaitFor([&] { return port_->PendingMessages() == 0; }, 2000);
        },
        &account);
    EXPECT_TRUE(drained);
    EXPECT_EQ(Hex(got), Hex({kTone, kCutoff})) << account;
    EXPECT_EQ(FileBytes(Ini()), "[Velko Setup]\r\nOutput = 0 \r\n");
}

TEST_F(JackFaults, ServerKilledThenBackOnNumberedDevice)
{
    int entry = -1;
    {
        MidiDump dump("recv");
        ASSERT_TRUE(WaitUntil([&] { return HasPort(dump.PortName()); }));
        // The dump must be in the list the dialog makes when it loads.
        ASSERT_TRUE(WaitUntil([&] {
            std::vector<std::string> names = port_->Backend().OutputNames();
            return std::find(names.begin(), names.end(), dump.PortName()) != names.end();
        }));
        SetupOk(dump.PortName());
        entry = form_->ComboMidiOut->currentIndex();
        ASSERT_TRUE(port_->IsOpen());
        port_->SendSysx(kTone);
        ASSERT_EQ(Hex(dump.WaitFor(1)), Hex({kTone}));

        jackd_.Kill();
        ASSERT_TRUE(WaitUntil([&] { return port_->Backend().Lost(); }));
        SendMany();
    }
    const QByteArray saved = FileBytes(Ini());

    ASSERT_TRUE(jackd_.Restart()) << jackd_.Log();
    MidiDump dump("recv");
    ASSERT_TRUE(WaitUntil([&] { return HasPort(dump.PortName()); }));
    SetupOk();
    // Found again by its name on the new server: same entry, no manual
    // connection needed.
    ASSERT_TRUE(port_->IsOpen());
    EXPECT_EQ(form_->ComboMidiOut->currentText().toStdString(), dump.PortName());
    EXPECT_EQ(form_->ComboMidiOut->currentIndex(), entry);
    port_->SendSysx(kCutoff);
    EXPECT_EQ(Hex(dump.WaitFor(1)), Hex({kCutoff}));
    EXPECT_EQ(FileBytes(Ini()), saved);
}

TEST_F(JackFaults, ReceiverExitsThenOkFallsBackToWhatExists)
{
    MidiDump other("other");
    auto gone = std::make_unique<MidiDump>("gone");
    ASSERT_TRUE(WaitUntil([&] { return HasPort(gone->PortName()) && HasPort(other.PortName()); }));
    ASSERT_TRUE(WaitUntil([&] {
        std::vector<std::string> names = port_->Backend().OutputNames();
        return std::count(names.begin(), names.end(), gone->PortName()) == 1;
    }));
    SetupOk(gone->PortName());
    ASSERT_TRUE(port_->IsOpen());
    const QByteArray saved = FileBytes(Ini());
    ASSERT_FALSE(saved.isEmpty());

    gone->Stop();
    ASSERT_TRUE(WaitUntil([&] { return !HasPort("gone:input"); }));
    SendMany();  // dropped: nobody is connected any more

    Warnings warnings;
    SetupOk();
    EXPECT_TRUE(port_->IsOpen());
    EXPECT_EQ(port_->SelectedDevice(), -1);
    EXPECT_EQ(form_->ComboMidiOut->currentIndex(), 0);
    EXPECT_EQ(form_->ComboMidiOut->findText("gone:input"), -1) << "the list was made anew";
    EXPECT_GE(form_->ComboMidiOut->findText("other:input"), 1);
    EXPECT_TRUE(warnings.Any("gone:input")) << warnings.All();
    EXPECT_EQ(FileBytes(Ini()), saved) << "a stand-in is not saved over the user's choice";

    ASSERT_TRUE(Connect("Velko:Velko", other.PortName()));
    port_->SendSysx(kCutoff);
    EXPECT_EQ(Hex(other.WaitFor(1)), Hex({kCutoff})) << "nothing else reached the other receiver";
}

}  // namespace
}  // namespace velko

VELKO_WIDGET_TEST_MAIN()
