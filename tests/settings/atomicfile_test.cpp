/*
 * Checks WriteFileAtomically on real files in throwaway folders: a read-only file is refused, and
 * a replaced file keeps its mode, owner and group. The permission cases mean nothing for root, so
 * they skip themselves there and a further test starts a copy of this binary as nobody, filtered
 * to those cases. The ownership test is the reverse and runs only as root.
 */
#include "settings/atomicfile.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "support/childprocess.h"

namespace velko {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void Put(const fs::path& file, const std::string& bytes, mode_t mode)
{
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // chmod. The mode comes last because a mode such as 0444 would stop an ordinary user opening
    // the file for writing, and chmod is not subject to the umask.
    std::ofstream(file, std::ios::binary) << bytes;
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
}

mode_t ModeOf(const fs::path& file)
{
    struct stat st {};
    // The mask drops the file type bits; a failed stat gives 0, which no case uses as its mode.
    return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class TempFolder {
public:
    TempFolder()
    {
        char pattern[] = "/tmp/velko-atomic-XXXXXX";
        // On failure path stays empty, which tests can assert on.
        if (::mkdtemp(pattern)) path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path, ec);
    }
    fs::path path;
};

struct UserCase {
    const char* name;
    mode_t mode;
    bool throughLink;
    bool written;
};

void PrintTo(const UserCase& c, std::ostream* os) { *os << c.name; }

// Permissions stop nothing for root, so these run as an ordinary user only;
// as root, AtomicWrite.UserCasesAsNobody runs them again as nobody.
class AtomicWriteAsUser : public ::testing::TestWithParam<UserCase> {};

TEST_P(AtomicWriteAsUser, ReadOnlyIsRefusedAndAReplacedFileKeepsItsMode)
{
    if (::geteuid() == 0) GTEST_SKIP() << "as root; run again as nobody";
    const UserCase& c = GetParam();
    TempFolder dir;
    ASSERT_FALSE(dir.path.empty());
    const fs::path file = dir.path / "ro.syx";
    Put(file, "old bytes", c.mode);
    fs::path named = file;
    if (c.throughLink) {
        named = dir.path / "link.syx";
        fs::create_symlink(file, named);
    }
    QString why;
    // With a link, the save gets the link's name while the checks below read the target. A save
    // that replaced the link itself would leave "old bytes" in the target and fail.
    const bool ok = WriteFileAtomically(QString::fromStdString(named.string()), "new bytes", &why);
    EXPECT_EQ(ok, c.written) << why.toStdString();
    EXPECT_EQ(Bytes(file), c.written ? "new bytes" : "old bytes");
    EXPECT_EQ(ModeOf(file), c.mode);
    if (!c.written) {
        EXPECT_EQ(why.toStdString(), "the file is read-only");
    }
    // Nothing is left behind beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), {}), c.throughLink ? 2 : 1);
}

// In 0466 the group and others may write but the owner may not; the owner's bits decide for the
// owner, so the save must be refused.
INSTANTIATE_TEST_SUITE_P(Cases, AtomicWriteAsUser,
                         ::testing::Values(UserCase{"ReadOnly", 0444, false, false},
                                           UserCase{"ReadOnlyForTheOwnerOnly", 0466, false, false},
                                           UserCase{"ReadOnlyThroughALink", 0444, true, false},
                                           UserCase{"Writable0640", 0640, false, true},
                                           UserCase{"Writable0600ThroughALink", 0600, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AtomicWrite, UserCasesAsNobody)
{
    if (::geteuid() != 0) GTEST_SKIP() << "not root: the cases ran as this user";
    if (::getpwnam("nobody") == nullptr || (!fs::exists("/usr/bin/setpriv") && !fs::exists("/bin/setpriv")))
        GTEST_SKIP() << "no user nobody or no setpriv";
    // A copy nobody may run, wherever the build folder is.
    TempFolder dir;
    ASSERT_FALSE(dir.path.empty());
    // mkdtemp makes the folder 0700, which nobody could not enter to run the copy.
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    const fs::path self = dir.path / "test_settings";
    fs::copy_file(fs::read_symlink("/proc/self/exe"), self);
    ASSERT_EQ(::chmod(self.c_str(), 0755), 0);
    std::string out;
    const int status =
        test::RunCommand("setpriv --reuid=nobody --regid=nogroup --clear-groups " + test::ShellQuote(self.string()) +
                             " --gtest_filter='Cases/AtomicWriteAsUser.*' --gtest_brief=1",
                         &out);
    EXPECT_EQ(status, 0) << out;
    // A filter that matches nothing still exits with 0, so the count proves the cases ran. It must
    // change with the number of UserCase values above.
    EXPECT_NE(out.find("5 tests"), std::string::npos) << out;
    // Skipped cases also exit with 0; this catches a child that is still root.
    EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

// A save by root gives another user's file back to that user.
TEST(AtomicWrite, RootKeepsTheOwnerAndGroup)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    TempFolder dir;
    const fs::path file = dir.path / "theirs.syx";
    Put(file, "old", 0640);
    ASSERT_EQ(::chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_TRUE(WriteFileAtomically(QString::fromStdString(file.string()), "new"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_gid, nobody->pw_gid);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Bytes(file), "new");
}

}  // namespace
}  // namespace velko
