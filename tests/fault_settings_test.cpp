// velko.ini replaced by junk, binary data, a huge file or a FIFO: the setup
// dialog loads with entry 0 (without reading more than the reader's cap, and
// without blocking), and the next OK writes a correct file.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fakebackend.h"
#include "hexdump.h"
#include "midioutport.h"
#include "settingsfile.h"
#include "setupform.h"
#include "tempconfig.h"

namespace velko {
namespace {

namespace fs = std::filesystem;

std::string HexOf(const QByteArray& b)
{
    return test::Hex(std::span(reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size())));
}

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(4096) : QByteArray();
}

void Write(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string Binary(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((i * 151 + 7) % 256);
    return s;
}

std::string JunkLines(std::size_t bytes)
{
    std::string s;
    while (s.size() < bytes) s += "Output = 3 this is not a settings file at all\r\n";
    return s;
}

struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    int entry;  // selected once the dialog has loaded
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class BrokenIni : public ::testing::TestWithParam<Case> {};

TEST_P(BrokenIni, LoadsEntryZeroAndOkWritesAGoodFile)
{
    const Case& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path ini = fs::path(dir.path().toStdString()) / kSettingsFileName;
    c.make(ini);

    auto state = std::make_shared<testing::FakeMidiState>();
    state->outputNames = {"A:in", "B:in", "C:in"};  // five entries: the default would be entry 3
    MidiOutPort port(testing::MakeFakeBackend(state), dir.path().toStdString());
    std::int16_t startup = 0;
    QWidget main;
    MIDISetupForm form(port, dir.path(), startup, &main);

    // Should the reader block on the file (a FIFO without a writer), a
    // writer that comes and goes lets it go on, and the test fails.
    std::atomic<bool> loaded{false};
    std::atomic<bool> released{false};
    std::thread watchdog([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!loaded && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (loaded) return;
        const int fd = ::open(ini.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            released = true;
            ::close(fd);
        }
    });
    form.show();
    loaded = true;
    watchdog.join();
    EXPECT_FALSE(released) << "reading velko.ini blocked";

    EXPECT_EQ(form.ComboMidiOut->currentIndex(), c.entry);
    EXPECT_EQ(form.ComboMidiOut->count(), 5);

    form.CmdOk->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(port.IsOpen());
    const QByteArray expected = SettingsFile::Contents(c.entry);
    const QByteArray got = FileBytes(QString::fromStdString(ini.string()));
    EXPECT_EQ(got, expected) << "got      " << HexOf(got) << "\nexpected " << HexOf(expected);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(ini)));
    EXPECT_EQ(fs::file_size(ini), std::uintmax_t(expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenIni,
    ::testing::Values(
        Case{"JunkText", [](const fs::path& p) { Write(p, "hello\nthis is\rnot it\r\n"); }, 0},
        Case{"Binary", [](const fs::path& p) { Write(p, Binary(8192)); }, 0},
        Case{"HeaderThenBinary",
             [](const fs::path& p) { Write(p, "[Velko Setup]\r\nOutput =" + Binary(300)); }, 0},
        Case{"NulsInTheNumber", [](const fs::path& p) { Write(p, std::string("[Velko Setup]\r\nOutput = \0\0 \r\n", 30)); },
             0},
        Case{"TenMegabytesOfJunk", [](const fs::path& p) { Write(p, JunkLines(10u << 20)); }, 0},
        // The reader looks at its first few kilobytes only, so a good file
        // with a huge tail still reads.
        Case{"GoodStartThenTenMegabytes",
             [](const fs::path& p) { Write(p, "[Velko Setup]\r\nOutput = 2 \r\n" + Binary(10u << 20)); }, 2},
        // Sparse, 16 GiB of NULs: reading it all would exhaust memory.
        Case{"HugeSparse",
             [](const fs::path& p) {
                 Write(p, "");
                 fs::resize_file(p, std::uintmax_t(16) << 30);
             },
             0},
        Case{"Fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 0}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace velko

int main(int argc, char** argv)
{
    velko::testing::UseTemporaryConfigHome();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
