// Initialize > Part with a patchinit.txt that is huge, binary, a FIFO or a
// directory, in the editor: the error box names the file and the problem,
// nothing is sent, and the editor goes on sending later edits. (The reader's
// own verdicts on these files are in patchfile_test.cpp.)

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QAction>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fakebackend.h"
#include "windows/frmmain.h"
#include "support/answerbox.h"
#include "support/hexdump.h"
#include "windows/paramscrollbar.h"
#include "messages/patchfile.h"
#include "support/qtestmain.h"

namespace velko {
namespace {

namespace fs = std::filesystem;
using velko::test::Hex;

// Answers the next message box with that object name; stops with the test.
std::shared_ptr<test::BoxAnswer> Answer(QObject* owner, const char* objectName, QMessageBox::StandardButton button)
{
    return test::AnswerBox(owner, objectName, button);
}

std::string Binary(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((i * 151 + 7) % 256);
    return s;
}

struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::vector<const char*> problem;  // parts of the box text beyond the file name
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class BadPatchFile : public ::testing::TestWithParam<Case> {};

TEST_P(BadPatchFile, ShowsTheErrorSendsNothingAndTheEditorGoesOn)
{
    const Case& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path file = fs::path(dir.path().toStdString()) / kPatchFileName;
    c.make(file);

    auto midi = std::make_shared<test::FakeMidiState>();
    auto port = std::make_unique<MidiOutPort>(test::MakeFakeBackend(midi), dir.path().toStdString());
    // Message content, not pacing: with no gap every message leaves at once.
    port->SetSendGap(std::chrono::milliseconds(0));
    port->DeviceCount();
    port->SelectDevice(-1);
    port->Open();
    FrmMain win(std::move(port), dir.path());
    win.show();

    // Should reading block (a FIFO opened for reading waits for a writer),
    // a writer that comes and goes releases it, and the test fails.
    std::atomic<bool> done{false};
    std::atomic<bool> released{false};
    std::thread watchdog([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (done) return;
        const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            released = true;
            ::close(fd);
        }
    });
    QObject answerers;
    auto question = Answer(&answerers, "InitPartQuestion", QMessageBox::Ok);
    auto error = Answer(&answerers, "InitPartError", QMessageBox::Ok);
    win.findChild<QAction*>("mnuInitPart")->trigger();
    done = true;
    watchdog.join();

    EXPECT_FALSE(released) << "reading patchinit.txt blocked";
    EXPECT_TRUE(question->seen);
    ASSERT_TRUE(error->seen);
    const std::string text = error->text.toStdString();
    EXPECT_NE(text.find(file.string()), std::string::npos) << text;
    for (const char* part : c.problem) EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
    EXPECT_TRUE(midi->sentVirtual.empty()) << Hex(midi->sentVirtual);

    win.Bar("Fcutoff")->SetPosition(100);
    ASSERT_EQ(midi->sentVirtual.size(), 2u) << Hex(midi->sentVirtual);
    for (const auto& m : midi->sentVirtual) EXPECT_TRUE(IsWellFormedDataSet(m)) << Hex(m);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadPatchFile,
                         ::testing::Values(
                             // Sparse, so cheap: 100 MB of NULs.
                             Case{"Huge100MB",
                                  [](const fs::path& p) {
                                      std::ofstream(p, std::ios::binary).flush();
                                      fs::resize_file(p, std::uintmax_t(100) << 20);
                                  },
                                  {"not hexadecimal", "character code 00H"}},
                             Case{"Binary",
                                  [](const fs::path& p) { std::ofstream(p, std::ios::binary) << Binary(65536); },
                                  {"byte 1 is not hexadecimal"}},
                             Case{"Fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, {"FIFO"}},
                             Case{"Directory", [](const fs::path& p) { fs::create_directory(p); }, {"directory"}}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace velko

VELKO_WIDGET_TEST_MAIN()
