// Where velko.ini and patchinit.txt live: the executable's folder for a
// portable copy, else the per-user data folder with a copy of the template.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include "support/hexdump.h"
#include "settings/localpath.h"
#include "windows/programdir.h"
#include "support/warningcatcher.h"

namespace velko {
namespace {

// The two contents differ only in the byte before F7, so a hex dump shows at once whether a file
// is the template or the user's copy. The trailing blank and the line end must survive copying
// too.
const QByteArray kTemplate = "F0 41 10 6A 12 02 00 00 00 00 7E F7 \r\n";
const QByteArray kEdited = "F0 41 10 6A 12 02 00 00 00 00 01 F7 \r\n";

// Turns the signed characters of a QByteArray into the unsigned bytes the shared dump takes, so a
// failed comparison prints as hex.
std::string Hex(const QByteArray& b)
{
    return test::Hex(
        std::span(reinterpret_cast<const std::uint8_t*>(b.constData()), static_cast<std::size_t>(b.size())));
}

// Permission bits do not hold root back, so tests that rely on a read-only folder have to ask
// first.
bool IsRoot() { return ::geteuid() == 0; }

// A file that cannot be opened reads as empty. The callers compare with non-empty contents, so a
// missing file still fails.
QByteArray Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Put(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// lstat looks at the link itself. QFileInfo::exists follows it and says false for a link whose
// target is missing, so it cannot tell such a link from no file.
bool IsSymlink(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

using test::WarningCatcher;

// These four describe a row of the table: the state of the program's folder, of the template and
// of the user's copy before the call, and what must be at the copy's path after it.
enum class Exe { Writable, ReadOnly, Missing, SystemBin };
enum class Template { Present, Absent, Directory };
enum class Existing { None, Edited, DanglingSymlink };
enum class Result { NoFile, TemplateBytes, EditedBytes, DanglingSymlink };

struct Case {
    const char* name;
    Exe exe;
    Template tmpl;
    Existing existing;
    bool portable;
    bool copied;
    Result result;        // what is at <user folder>/patchinit.txt afterwards
    const char* warning;  // a text the one warning contains; nullptr: no warning
};

// Lets a failure show the row's name instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The system bin folder is not writable for an ordinary user and does not
// count for root, so those rows run under any user and never write there.
const Case kCases[] = {
    {"writableExeDir", Exe::Writable, Template::Present, Existing::None, true, false, Result::NoFile, nullptr},
    {"writableExeDirWithoutTemplate", Exe::Writable, Template::Absent, Existing::None, true, false, Result::NoFile,
     nullptr},
    {"readOnlyExeDirCopies", Exe::ReadOnly, Template::Present, Existing::None, false, true, Result::TemplateBytes,
     nullptr},
    {"readOnlyExeDirKeepsEditedCopy", Exe::ReadOnly, Template::Present, Existing::Edited, false, false,
     Result::EditedBytes, nullptr},
    {"readOnlyExeDirMissingTemplate", Exe::ReadOnly, Template::Absent, Existing::None, false, false, Result::NoFile,
     "is missing"},
    {"readOnlyExeDirDoesNotFollowPlantedLink", Exe::ReadOnly, Template::Present, Existing::DanglingSymlink, false,
     false, Result::DanglingSymlink, nullptr},
    {"missingExeDirCopies", Exe::Missing, Template::Present, Existing::None, false, true, Result::TemplateBytes,
     nullptr},
    {"systemBinCopies", Exe::SystemBin, Template::Present, Existing::None, false, true, Result::TemplateBytes, nullptr},
    {"systemBinKeepsEditedCopy", Exe::SystemBin, Template::Present, Existing::Edited, false, false, Result::EditedBytes,
     nullptr},
    {"systemBinMissingTemplate", Exe::SystemBin, Template::Absent, Existing::None, false, false, Result::NoFile,
     "is missing"},
    {"systemBinTemplateIsAFolder", Exe::SystemBin, Template::Directory, Existing::None, false, false, Result::NoFile,
     "not a regular file"},
};

class ResolveCase : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override
    {
        // Let QTemporaryDir remove what was made read-only.
        if (!exeDir_.isEmpty()) QFile::setPermissions(exeDir_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Set only by the rows that make a folder read-only; while it is empty, TearDown has nothing
    // to restore.
    QString exeDir_;
};

TEST_P(ResolveCase, ChoosesTheFolderAndCopiesOnlyWhenNeeded)
{
    const Case& c = GetParam();
    if (c.exe == Exe::ReadOnly && IsRoot())
        GTEST_SKIP() << "permissions do not stop root; the install test runs this case as nobody";
    if (c.exe == Exe::SystemBin && !IsRoot() && ::access("/usr/bin", W_OK) == 0)
        GTEST_SKIP() << "/usr/bin is writable by this user";

    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The missing folder is only named and never created. The system folder is the real one, so
    // nothing below may write to it.
    const QString exeDir = c.exe == Exe::SystemBin ? QStringLiteral("/usr/bin")
                           : c.exe == Exe::Missing ? tmp.filePath("no-such-folder")
                                                   : tmp.filePath("bin");
    if (c.exe == Exe::Writable || c.exe == Exe::ReadOnly) {
        ASSERT_TRUE(QDir().mkpath(exeDir));
    }
    // Nested and not there yet: the folder is created with its parents.
    const QString userDir = tmp.filePath("data/velko");
    const QString templatePath = tmp.filePath("share/velko/patchinit.txt");
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("share/velko")));
    if (c.tmpl == Template::Present) Put(templatePath, kTemplate);
    // A folder with the template's name exists but cannot be copied as a file, which needs a
    // warning other than the one for a missing template.
    if (c.tmpl == Template::Directory) {
        ASSERT_TRUE(QDir().mkpath(templatePath));
    }
    const QString dest = userDir + QStringLiteral("/patchinit.txt");
    const QString linkTarget = tmp.filePath("planted-target");
    if (c.existing != Existing::None) {
        ASSERT_TRUE(QDir().mkpath(userDir));
    }
    if (c.existing == Existing::Edited) Put(dest, kEdited);
    // The target is never created, so the link dangles. If it appears later, something has written
    // through the link.
    if (c.existing == Existing::DanglingSymlink) {
        ASSERT_TRUE(QFile::link(linkTarget, dest));
    }
    // This comes after all other files are in place, and the path is noted before the permissions
    // change so that it is known even if the change fails.
    if (c.exe == Exe::ReadOnly) {
        exeDir_ = exeDir;
        ASSERT_TRUE(QFile::setPermissions(exeDir, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    }

    // Made right before the call, so the messages counted below come from the call alone.
    WarningCatcher catcher;
    const ProgramDirChoice got = ResolveProgramDirectory(exeDir, userDir, templatePath);

    EXPECT_EQ(got.portable, c.portable);
    EXPECT_EQ(got.templateCopied, c.copied);
    EXPECT_EQ(got.directory.toStdString(), (c.portable ? exeDir : userDir).toStdString());
    if (c.portable) {
        // The parent is checked and not only data/velko, since creating the nested folder would
        // leave both.
        EXPECT_FALSE(QFileInfo::exists(tmp.filePath("data"))) << "a portable copy made the per-user folder";
    } else {
        EXPECT_TRUE(QFileInfo(userDir).isDir()) << "the per-user folder was not created";
    }
    switch (c.result) {
    // Both checks are needed: a dangling link does not exist for QFileInfo, yet it is there.
    case Result::NoFile: EXPECT_FALSE(QFileInfo::exists(dest) || IsSymlink(dest)); break;
    case Result::TemplateBytes:
        EXPECT_FALSE(IsSymlink(dest));
        EXPECT_EQ(Hex(Read(dest)), Hex(kTemplate));
        break;
    case Result::EditedBytes: EXPECT_EQ(Hex(Read(dest)), Hex(kEdited)) << "the user's copy was overwritten"; break;
    case Result::DanglingSymlink:
        EXPECT_TRUE(IsSymlink(dest)) << "the planted link was replaced";
        EXPECT_FALSE(QFileInfo::exists(linkTarget)) << "the copy went through the planted link";
        break;
    }
    if (c.warning) {
        // One warning exactly: a row with a second message fails, as does one that names the wrong
        // template path.
        ASSERT_EQ(WarningCatcher::Messages().size(), 1) << WarningCatcher::All();
        EXPECT_TRUE(WarningCatcher::Messages()[0].contains(QLatin1String(c.warning))) << WarningCatcher::All();
        EXPECT_TRUE(WarningCatcher::Messages()[0].contains(templatePath)) << WarningCatcher::All();
    } else {
        EXPECT_TRUE(WarningCatcher::Messages().isEmpty()) << WarningCatcher::All();
    }
    // Nothing half-made is left behind.
    const QStringList left =
        QDir(userDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : left) EXPECT_EQ(name.toStdString(), "patchinit.txt");
}

// The row names become part of the test names, so they have to be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Table, ResolveCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A read-only portable copy: velko.ini goes to the per-user folder, but the
// patchinit.txt beside the program is the one read, and no copy is made.
TEST(ProgramDir, ReadOnlyFolderStillReadsThePatchFileBesideTheProgram)
{
    if (IsRoot()) GTEST_SKIP() << "permissions do not stop root; fault_readonly.sh runs this as nobody";
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString exeDir = tmp.filePath("bin");
    ASSERT_TRUE(QDir().mkpath(exeDir));
    // The file beside the program and the template get different contents and places, so the
    // template is at hand and the choice not to copy it is a real one.
    Put(exeDir + QStringLiteral("/patchinit.txt"), kEdited);
    Put(tmp.filePath("patchinit.txt"), kTemplate);
    ASSERT_TRUE(QFile::setPermissions(exeDir, QFile::ReadOwner | QFile::ExeOwner));
    WarningCatcher catcher;
    const ProgramDirChoice got =
        ResolveProgramDirectory(exeDir, tmp.filePath("data/velko"), tmp.filePath("patchinit.txt"));
    // The permissions are restored before the checks, so the folder can be removed however they
    // turn out.
    QFile::setPermissions(exeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_FALSE(got.portable);
    EXPECT_EQ(got.directory.toStdString(), tmp.filePath("data/velko").toStdString());
    // The two folders part here: directory is the per-user one, while patchDirectory stays with
    // the program.
    EXPECT_EQ(got.patchDirectory.toStdString(), exeDir.toStdString());
    EXPECT_FALSE(got.templateCopied);
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("data/velko/patchinit.txt")));
    EXPECT_TRUE(WarningCatcher::Messages().isEmpty()) << WarningCatcher::All();
}

// Folder names are bytes: every one must come back as it went in, and a
// valid UTF-8 name reads as Qt reads it.
TEST(LocalPath, BytesSurviveTheRoundTrip)
{
    const struct {
        const char* what;
        QByteArray bytes;
        bool utf8;
        const char* shown;
    } cases[] = {
        {"ascii", "/tmp/app", true, "/tmp/app"},
        {"utf8", "/tmp/\xC3\xA4pp", true, "/tmp/\xC3\xA4pp"},
        {"astral", "/tmp/\xF0\x9F\x8E\xB9", true, "/tmp/\xF0\x9F\x8E\xB9"},
        {"latin1", "/tmp/\xE4pp", false, "/tmp/\\xE4pp"},
        {"cutSequence", "/tmp/\xE2\x82", false, "/tmp/\\xE2\\x82"},
        {"overlong", "/\xC0\xAF", false, "/\\xC0\\xAF"},
        {"encodedSurrogate", "/\xED\xB3\xA4", false, "/\\xED\\xB3\\xA4"},
        {"control", "/a\nb\x1B", true, "/a\\x0Ab\\x1B"},
    };
    // Each row goes from bytes to a path and back. Bytes that are not valid UTF-8 must survive in
    // the path and are shown as escapes, so E4 alone reads \xE4. Control characters are valid
    // UTF-8 but are escaped for display too, so a line feed reads \x0A.
    for (const auto& c : cases) {
        const QString path = PathFromBytes(c.bytes);
        EXPECT_EQ(Hex(PathBytes(path)), Hex(c.bytes)) << c.what;
        EXPECT_EQ(FsPath(path).native(), c.bytes.toStdString()) << c.what;
        // The other rows are left out because fromUtf8 replaces invalid bytes, so it could not
        // give a path that leads back to them.
        if (c.utf8) {
            EXPECT_EQ(path, QString::fromUtf8(c.bytes)) << c.what;
        }
        EXPECT_EQ(ShownPath(path).toStdString(), c.shown) << c.what;
    }
}

TEST(ProgramDir, NoPerUserFolderKeepsTheExecutableFolderAndWarns)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    WarningCatcher catcher;
    // An empty per-user folder leaves nothing to fall back on. The program's folder is then kept
    // although it does not exist, without being called portable, and the one warning names
    // velko.ini.
    const ProgramDirChoice got = ResolveProgramDirectory(tmp.filePath("missing"), QString(), QString());
    EXPECT_EQ(got.directory, tmp.filePath("missing"));
    EXPECT_FALSE(got.portable);
    ASSERT_EQ(WarningCatcher::Messages().size(), 1) << WarningCatcher::All();
    EXPECT_TRUE(WarningCatcher::Messages()[0].contains("velko.ini")) << WarningCatcher::All();
}

TEST(ProgramDir, PerUserFolderThatCannotBeMadeIsStillChosenWithAWarning)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    Put(tmp.filePath("file"), "x");
    Put(tmp.filePath("patchinit.txt"), kTemplate);
    const QString userDir = tmp.filePath("file/velko");  // below a regular file: not even root can make it
    WarningCatcher catcher;
    const ProgramDirChoice got =
        ResolveProgramDirectory(tmp.filePath("missing"), userDir, tmp.filePath("patchinit.txt"));
    // The folder is chosen even though it cannot be made, and its failure is the only thing
    // reported: the template, which is present, adds no second warning.
    EXPECT_EQ(got.directory, userDir);
    EXPECT_FALSE(got.templateCopied);
    ASSERT_EQ(WarningCatcher::Messages().size(), 1) << WarningCatcher::All();
    EXPECT_TRUE(WarningCatcher::Messages()[0].contains(userDir)) << WarningCatcher::All();
}

TEST(ProgramDir, WarningsShowControlCharactersEscaped)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    WarningCatcher catcher;
    // The template does not exist, so its path ends up in the warning. Its line feed and escape
    // character would otherwise break the line or reach the terminal as a control sequence.
    ResolveProgramDirectory(tmp.filePath("missing"), tmp.filePath("data"), tmp.filePath("a\nb\x1b[2J"));
    ASSERT_EQ(WarningCatcher::Messages().size(), 1) << WarningCatcher::All();
    const QString& w = WarningCatcher::Messages()[0];
    EXPECT_TRUE(w.contains("a\\x0Ab\\x1B[2J")) << w.toStdString();
    EXPECT_FALSE(w.contains(QLatin1Char('\n')) || w.contains(QLatin1Char('\x1b'))) << w.toStdString();
}

TEST(ProgramDir, SystemBinFolders)
{
    struct Row {
        const char* dir;
        bool system;
    };
    // The path is tidied before it is compared, so /usr/bin/..//bin counts as /usr/bin. The whole
    // name has to match: /usr/binx only starts the same way, and /usr is just the parent.
    const Row rows[] = {
        {"/usr/bin", true},
        {"/usr/bin/", true},
        {"/usr/local/bin", true},
        {"/usr/sbin", true},
        {"/usr/bin/..//bin", true},
        {"/usr/binx", false},
        {"/usr", false},
        {"/tmp", false},
        {"", false},
    };
    for (const Row& r : rows) EXPECT_EQ(IsSystemBinFolder(QString::fromLatin1(r.dir)), r.system) << r.dir;
}

TEST(ProgramDir, PortableFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The temporary folder exists and can be written to, which is what a portable copy needs; the
    // missing and the empty path lack that.
    EXPECT_TRUE(IsPortableFolder(tmp.path()));
    EXPECT_FALSE(IsPortableFolder(tmp.filePath("missing")));
    EXPECT_FALSE(IsPortableFolder(QString()));
    if (!IsRoot() && ::access("/usr/bin", W_OK) != 0) {
        EXPECT_FALSE(IsPortableFolder(QStringLiteral("/usr/bin")));
    }
    // Root could write there, so the permission check alone would say yes. The folder is refused
    // because it is a system one.
    if (IsRoot()) {
        EXPECT_FALSE(IsPortableFolder(QStringLiteral("/usr/bin"))) << "root would write into /usr/bin";
    }
}

// The environment the data-folder lookup reads, set for one test.
class ScopedEnv {
public:
    // Whether the variable was set is noted before it is overwritten, because an unset and an
    // empty one both read as an empty value.
    ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name))
    {
        old_ = qgetenv(name);
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        // A variable that was not there is removed again and not left behind empty, so later tests
        // see the same environment as before.
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name has to outlive the object; the string literals used
    // here do.
    const char* name_;
    bool had_;
    QByteArray old_;
};

TEST(ProgramDir, TemplateIsFoundRelativeToTheExecutableFirst)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The template belonging to a program in prefix/bin is looked for in prefix/share/velko, so
    // the two folders are made side by side.
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("prefix/bin")));
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("prefix/share/velko")));
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("system/velko")));
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("home/velko")));
    Put(tmp.filePath("system/velko/patchinit.txt"), kTemplate);
    // The user's folder holds a patch file as well, with the edited contents, to show that it is
    // not mistaken for a template.
    Put(tmp.filePath("home/velko/patchinit.txt"), kEdited);
    ScopedEnv dirs("XDG_DATA_DIRS", QFile::encodeName(tmp.filePath("system")));
    ScopedEnv home("XDG_DATA_HOME", QFile::encodeName(tmp.filePath("home")));
    const QString bin = tmp.filePath("prefix/bin");
    const QString beside = tmp.filePath("prefix/share/velko/patchinit.txt");

    // None beside the executable: a system data folder's, never the user's own copy.
    EXPECT_EQ(FindPatchTemplate(bin), tmp.filePath("system/velko/patchinit.txt"));
    // The system file is still there, so finding this one now shows that the place beside the
    // program comes first.
    Put(beside, kTemplate);
    EXPECT_EQ(FindPatchTemplate(bin), beside);
}

TEST(ProgramDir, MissingTemplateNamesTheExpectedPlace)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("prefix/bin")));
    ScopedEnv dirs("XDG_DATA_DIRS", QFile::encodeName(tmp.filePath("nothing")));
    ScopedEnv home("XDG_DATA_HOME", QFile::encodeName(tmp.filePath("home")));
    // The path comes back although no file is there, so a caller has a place to name in its
    // warning.
    EXPECT_EQ(FindPatchTemplate(tmp.filePath("prefix/bin")), tmp.filePath("prefix/share/velko/patchinit.txt"));
}

}  // namespace
}  // namespace velko
