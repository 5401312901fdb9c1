// velko.ini replaced by junk, binary data or a huge file: the setup dialog
// loads with entry 0 (without reading more than the reader's cap), and the
// next OK writes a correct file. velko.ini as, or linked to, a FIFO, device,
// socket or directory: the dialog loads without blocking and OK leaves it be.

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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "support/fakebackend.h"
#include "support/hexdump.h"
#include "midi/outport.h"
#include "support/qtestmain.h"
#include "settings/settingsfile.h"
#include "windows/setupform.h"
#include "support/warningcatcher.h"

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

    auto state = std::make_shared<test::FakeMidiState>();
    state->outputNames = {"A:in", "B:in", "C:in"};  // five entries: the default would be entry 3
    MidiOutPort port(test::MakeFakeBackend(state), dir.path().toStdString());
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
        Case{"HeaderThenBinary", [](const fs::path& p) { Write(p, "[Velko Setup]\r\nOutput =" + Binary(300)); }, 0},
        Case{"NulsInTheNumber",
             [](const fs::path& p) { Write(p, std::string("[Velko Setup]\r\nOutput = \0\0 \r\n", 30)); }, 0},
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
             0}),
    [](const auto& info) { return std::string(info.param.what); });

// What velko.ini is, or where its link ends, when that is not a regular
// file: the dialog loads with entry 0 without waiting, and OK warns and
// leaves both the name and the node it leads to exactly as they were. Renaming
// over a link's target would turn, say, /dev/null into a file.
struct Hostile {
    const char* what;
    bool needsRoot;
    // Makes velko.ini in dir; "target" (if made) is what a link leads to.
    std::function<void(const fs::path& dir, int* held)> make;
};

void PrintTo(const Hostile& c, std::ostream* os) { *os << c.what; }

void Link(const fs::path& dir, const char* to) { fs::create_symlink(to, dir / kSettingsFileName); }

const Hostile kHostile[] = {
    {"Fifo", false, [](const fs::path& d, int*) { ASSERT_EQ(::mkfifo((d / kSettingsFileName).c_str(), 0600), 0); }},
    {"LinkToAFifo", false,
     [](const fs::path& d, int*) {
         ASSERT_EQ(::mkfifo((d / "target").c_str(), 0600), 0);
         Link(d, "target");
     }},
    {"LinkToADirectory", false,
     [](const fs::path& d, int*) {
         fs::create_directory(d / "target");
         Link(d, "target");
     }},
    {"LinkToASocket", false,
     [](const fs::path& d, int* held) {
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         const std::string path = (d / "target").string();
         ASSERT_LT(path.size(), sizeof addr.sun_path);
         std::strcpy(addr.sun_path, path.c_str());
         *held = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_EQ(::bind(*held, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
         Link(d, "target");
     }},
    {"DanglingLink", false, [](const fs::path& d, int*) { Link(d, "target"); }},
    {"LinkLoop", false, [](const fs::path& d, int*) { Link(d, kSettingsFileName); }},
    {"Directory", false, [](const fs::path& d, int*) { fs::create_directory(d / kSettingsFileName); }},
    {"DeviceNode", true,
     [](const fs::path& d, int*) {
         ASSERT_EQ(::mknod((d / kSettingsFileName).c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
     }},
    {"LinkToADeviceNode", true,
     [](const fs::path& d, int*) {
         ASSERT_EQ(::mknod((d / "target").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         Link(d, "target");
     }},
};

// Everything about a name that OK must not change: its type, its node, a
// link's text, and a regular file's bytes.
std::string Snapshot(const fs::path& dir)
{
    std::string out;
    for (const auto& e : fs::directory_iterator(dir)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        out += e.path().filename().string() + " mode=" + std::to_string(st.st_mode) +
               " ino=" + std::to_string(st.st_ino) + " rdev=" + std::to_string(st.st_rdev) +
               " size=" + std::to_string(st.st_size);
        if (S_ISLNK(st.st_mode)) out += " -> " + fs::read_symlink(e.path()).string();
        out += "\n";
    }
    return out;
}

class HostileIni : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileIni, OkWarnsAndLeavesItAsItWas)
{
    const Hostile& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path d = dir.path().toStdString();
    int held = -1;
    c.make(d, &held);
    if (HasFatalFailure()) return;
    const std::string before = Snapshot(d);

    auto state = std::make_shared<test::FakeMidiState>();
    state->outputNames = {"A:in", "B:in", "C:in"};
    MidiOutPort port(test::MakeFakeBackend(state), dir.path().toStdString());
    std::int16_t startup = 0;
    QWidget main;
    MIDISetupForm form(port, dir.path(), startup, &main);
    // A FIFO that was opened would hold the test here; ctest's time limit
    // catches that.
    form.show();
    EXPECT_EQ(form.ComboMidiOut->currentIndex(), 0);
    form.ComboMidiOut->setCurrentIndex(2);

    {
        test::WarningCatcher catcher;
        form.CmdOk->click();
    }
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(port.IsOpen());
    ASSERT_EQ(test::WarningCatcher::Count(), 1);
    EXPECT_NE(
        test::WarningCatcher::All().find("cannot save the output device to " + (d / kSettingsFileName).string() + ": "),
        std::string::npos)
        << test::WarningCatcher::All();
    EXPECT_EQ(Snapshot(d), before);
    if (held >= 0) ::close(held);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileIni, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.what); });

// A link that ends at a regular file stays a link: its target is rewritten
// (atomically, beside itself), wherever it lives.
TEST(LinkedIni, OkRewritesTheTargetAndKeepsTheLink)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path d = dir.path().toStdString();
    fs::create_directories(d / "app");
    fs::create_directories(d / "kept");
    Write(d / "kept" / "real.ini", "[Velko Setup]\r\nOutput = 1 \r\n");
    fs::create_symlink("../kept/real.ini", d / "app" / kSettingsFileName);

    auto state = std::make_shared<test::FakeMidiState>();
    state->outputNames = {"A:in", "B:in", "C:in"};
    MidiOutPort port(test::MakeFakeBackend(state), (d / "app").string());
    std::int16_t startup = 0;
    QWidget main;
    const QString app = QString::fromStdString((d / "app").string());
    MIDISetupForm form(port, app, startup, &main);
    form.show();
    EXPECT_EQ(form.ComboMidiOut->currentIndex(), 1);
    form.ComboMidiOut->setCurrentIndex(3);
    form.CmdOk->click();

    EXPECT_TRUE(fs::is_symlink(d / "app" / kSettingsFileName));
    EXPECT_EQ(fs::read_symlink(d / "app" / kSettingsFileName), "../kept/real.ini");
    const QByteArray expected = SettingsFile::Contents(3);
    const QByteArray got = FileBytes(QString::fromStdString((d / "kept" / "real.ini").string()));
    EXPECT_EQ(got, expected) << "got      " << HexOf(got) << "\nexpected " << HexOf(expected);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d / "kept")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"real.ini"}) << "no temporary file left";
}

}  // namespace
}  // namespace velko

VELKO_WIDGET_TEST_MAIN()
