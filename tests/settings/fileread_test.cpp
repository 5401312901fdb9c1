#include "settings/fileread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "support/hexdump.h"

namespace velko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A read that waits is the fault; a watchdog turns it into a failure instead
// of a suite that never ends. The worker is left behind when it hangs.
template <typename Result>
std::optional<Result> WithinWatchdog(std::function<Result()> work)
{
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    auto result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (result.wait_for(10s) != std::future_status::ready) return std::nullopt;
    return result.get();
}

class FileRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velko-fileread-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// What the open step is handed: each a name that is already what it is, so
// no race is needed to show what opening it does.
TEST_F(FileRead, OpenStepRefusesAnythingButARegularFileAtOnce)
{
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string detail;  // empty: opens
        bool missing = false;
    } cases[] = {
        {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "named pipe (FIFO)"},
        {"directory", [](const fs::path& f) { fs::create_directory(f); }, "directory"},
        {"device", [](const fs::path& f) { fs::create_symlink("/dev/null", f); }, "device"},
        {"missing", [](const fs::path&) {}, "does not exist", true},
        {"regular", [](const fs::path& f) { std::ofstream(f) << "F0 F7"; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir_ / c.what;
        c.make(file);
        const auto opened = WithinWatchdog<OpenedFile>([&] { return OpenForReading(file); });
        ASSERT_TRUE(opened) << "opening waited";
        if (c.detail.empty()) {
            EXPECT_FALSE(opened->problem) << opened->problem->detail;
            EXPECT_GE(opened->fd, 0);
            if (opened->fd >= 0) ::close(opened->fd);
            continue;
        }
        ASSERT_TRUE(opened->problem);
        EXPECT_EQ(opened->fd, -1);
        EXPECT_NE(opened->problem->detail.find(c.detail), std::string::npos) << opened->problem->detail;
        EXPECT_EQ(opened->problem->missing, c.missing);
    }
}

// A FIFO with a writer that sends nothing: what was opened is a FIFO, and it
// is refused without a read.
TEST_F(FileRead, FifoWithASilentWriterIsRefusedAtOnce)
{
    const fs::path file = dir_ / "patchinit.txt";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const int writer = ::open(file.c_str(), O_RDWR | O_NONBLOCK);  // a writer that never writes
    ASSERT_GE(writer, 0);
    const auto problem = WithinWatchdog<std::optional<FileReadProblem>>(
        [&] { return ReadRegularFile(file, [](std::string_view) { return true; }); });
    ::close(writer);
    ASSERT_TRUE(problem) << "reading waited";
    ASSERT_TRUE(*problem);
    EXPECT_NE((*problem)->detail.find("FIFO"), std::string::npos) << (*problem)->detail;
}

// The read step on a descriptor with nothing to read yet (as some files under
// /proc behave): an error at once, not a wait.
TEST_F(FileRead, ReadStepOnADescriptorThatIsNotReadyFailsAtOnce)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    std::string fed;
    const auto problem = WithinWatchdog<std::optional<FileReadProblem>>([&] {
        return ReadDescriptor(fds[0], [&](std::string_view chunk) {
            fed += chunk;
            return true;
        });
    });
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_TRUE(problem) << "reading waited";
    ASSERT_TRUE(*problem);
    EXPECT_NE((*problem)->detail.find("would wait"), std::string::npos) << (*problem)->detail;
    EXPECT_EQ(fed, "");
}

// A regular file is read whole, in chunks, and feed can stop it early.
TEST_F(FileRead, RegularFileIsReadWholeOrAsFarAsFeedWants)
{
    const fs::path file = dir_ / "big.syx";
    std::string contents;
    for (int i = 0; i < 10000; ++i) contents += static_cast<char>(i * 7);
    std::ofstream(file, std::ios::binary) << contents;

    std::string fed;
    EXPECT_FALSE(ReadRegularFile(file, [&](std::string_view chunk) {
        fed += chunk;
        return true;
    }));
    EXPECT_EQ(fed == contents, true) << test::Hex(test::Bytes(fed.begin(), fed.begin() + 16));

    std::size_t calls = 0;
    EXPECT_FALSE(ReadRegularFile(file, [&](std::string_view) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2u);
}

}  // namespace
}  // namespace velko
