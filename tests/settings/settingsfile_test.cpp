/*
 * Exercises the reading and writing of velko.ini, a two-line file holding the number of the
 * selected output. One table of file contents drives both SettingsFile::Read, through a real file,
 * and ParseSettingsText, on the bytes alone, so the two must agree. The write tests compare raw
 * bytes on disk, then make the save fail in several ways and check that the old file survives.
 * Each test works in its own temporary directory.
 */
#include "settings/settingsfile.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/hexdump.h"

namespace velko {
namespace {

using Kind = ReadOutcome::Kind;

// A file that cannot be opened gives an empty array, so comparing against non-empty expected bytes
// still fails.
QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void PutFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    // A short write fails here rather than later as a puzzling parse result.
    ASSERT_EQ(f.write(bytes), bytes.size());
}

std::string HexOf(const QByteArray& b)
{
    return test::Hex(std::span(reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size())));
}

struct ReadCase {
    const char* what;
    const char* fileName;  // nullptr: no file
    QByteArray contents;
    // Valid entries run from 0 to entryCount - 1.
    int entryCount;
    Kind kind;
    std::optional<int> entry;  // empty: keep the current selection
    bool problem;              // a reason is given for falling back to entry 0
};

class SettingsRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SettingsRead, SelectsTheExpectedEntry)
{
    const ReadCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    if (c.fileName) PutFile(dir.filePath(QString::fromLatin1(c.fileName)), c.contents);

    const ReadOutcome out = SettingsFile(dir.path()).Read(c.entryCount);
    EXPECT_EQ(out.kind, c.kind);
    // An empty optional differs from 0: "keep the selection" and "fall back to the first entry"
    // are separate results.
    EXPECT_EQ(out.entry, c.entry) << "got " << (out.entry ? std::to_string(*out.entry) : "keep");
    EXPECT_EQ(!out.problem.isEmpty(), c.problem) << out.problem.toStdString();
}

// Fills the array from a linear congruential generator with a fixed seed, so the junk is the same
// in every run and a failure can be repeated. The multiplication wraps at 32 bits, and the top
// byte of each state is used.
QByteArray Junk(qsizetype size)
{
    QByteArray b(size, '\0');
    quint32 x = 12345;
    for (auto& ch : b) {
        x = x * 1103515245u + 12345u;
        ch = char(x >> 24);
    }
    return b;
}

// Bad contents give entry 0 with a problem, while a missing file gives entry 0 without one. The
// range limit is tested on both sides: with five entries, 4 is accepted and 5 falls back. One byte
// order mark is skipped; a second one becomes part of the first line, which then no longer
// matches. In headerThenBinary the explicit length of 27 keeps the final zero byte, which a plain
// string conversion would drop.
const ReadCase kReadCases[] = {
    {"missing", nullptr, {}, 5, Kind::Missing, 0, false},
    {"entry0", "velko.ini", "[Velko Setup]\r\nOutput = 0 \r\n", 5, Kind::Read, 0, false},
    {"entry3", "velko.ini", "[Velko Setup]\r\nOutput = 3 \r\n", 5, Kind::Read, 3, false},
    {"entry12", "velko.ini", "[Velko Setup]\r\nOutput = 12 \r\n", 20, Kind::Read, 12, false},
    {"entry99", "velko.ini", "[Velko Setup]\r\nOutput = 99 \r\n", 100, Kind::Read, 99, false},
    {"entry100", "velko.ini", "[Velko Setup]\r\nOutput = 100 \r\n", 150, Kind::Read, 100, false},
    {"entry1234", "velko.ini", "[Velko Setup]\r\nOutput = 1234 \r\n", 2000, Kind::Read, 1234, false},
    {"noSpaces", "velko.ini", "[Velko Setup]\r\nOutput =3\r\n", 5, Kind::Read, 3, false},
    {"manySpaces", "velko.ini", "[Velko Setup]\r\nOutput =    4     \r\n", 5, Kind::Read, 4, false},
    {"noFinalLineEnd", "velko.ini", "[Velko Setup]\r\nOutput = 2 ", 5, Kind::Read, 2, false},
    {"crOnly", "velko.ini", "[Velko Setup]\rOutput = 2 \r", 5, Kind::Read, 2, false},
    {"lfOnly", "velko.ini", "[Velko Setup]\nOutput = 2 \n", 5, Kind::Read, 2, false},
    {"byteOrderMark", "velko.ini", "\xEF\xBB\xBF[Velko Setup]\r\nOutput = 2 \r\n", 5, Kind::Read, 2, false},
    {"byteOrderMarkOnly", "velko.ini", "\xEF\xBB\xBF", 5, Kind::Read, 0, true},
    {"byteOrderMarkTwice", "velko.ini", "\xEF\xBB\xBF\xEF\xBB\xBF[Velko Setup]\r\nOutput = 2 \r\n", 5, Kind::Read, 0,
     true},
    {"extraLinesIgnored", "velko.ini", "[Velko Setup]\r\nOutput = 2 \r\nmore\r\n", 5, Kind::Read, 2, false},
    {"wrongFirstLine", "velko.ini", "[Velko setup]\r\nOutput = 3 \r\n", 5, Kind::Read, 0, true},
    {"firstLineTrailingSpace", "velko.ini", "[Velko Setup] \r\nOutput = 3 \r\n", 5, Kind::Read, 0, true},
    {"emptyFile", "velko.ini", "", 5, Kind::Read, 0, true},
    {"noLine2", "velko.ini", "[Velko Setup]\r\n", 5, Kind::Read, 0, true},
    {"emptyLine2", "velko.ini", "[Velko Setup]\r\n\r\n", 5, Kind::Read, 0, true},
    {"wrongKey", "velko.ini", "[Velko Setup]\r\nInput = 3 \r\n", 5, Kind::Read, 0, true},
    {"notANumber", "velko.ini", "[Velko Setup]\r\nOutput = x3 \r\n", 5, Kind::Read, 0, true},
    {"trailingJunk", "velko.ini", "[Velko Setup]\r\nOutput = 3x \r\n", 5, Kind::Read, 0, true},
    {"twoNumbers", "velko.ini", "[Velko Setup]\r\nOutput = 1 2 \r\n", 5, Kind::Read, 0, true},
    {"noDigits", "velko.ini", "[Velko Setup]\r\nOutput = - \r\n", 5, Kind::Read, 0, true},
    {"hugeNumber", "velko.ini", "[Velko Setup]\r\nOutput = 99999999999999999999 \r\n", 5, Kind::Read, 0, true},
    {"negative", "velko.ini", "[Velko Setup]\r\nOutput =-1 \r\n", 5, Kind::Read, 0, true},
    {"outOfRange", "velko.ini", "[Velko Setup]\r\nOutput = 5 \r\n", 5, Kind::Read, 0, true},
    {"lastEntry", "velko.ini", "[Velko Setup]\r\nOutput = 4 \r\n", 5, Kind::Read, 4, false},
    {"upperCase", "VELKO.INI", "[Velko Setup]\r\nOutput = 3 \r\n", 5, Kind::OtherCase, std::nullopt, false},
    {"mixedCase", "Velko.ini", "[Velko Setup]\r\nOutput = 3 \r\n", 5, Kind::OtherCase, std::nullopt, false},
    {"similarNameIsNoMatch", "velko.ini.bak", "[Velko Setup]\r\nOutput = 3 \r\n", 5, Kind::Missing, 0, false},
    {"binaryJunk", "velko.ini", Junk(3000), 5, Kind::Read, 0, true},
    {"headerThenBinary", "velko.ini", QByteArray("[Velko Setup]\r\nOutput = \x01\xff\0", 27), 5, Kind::Read, 0, true},
    {"tenMegabytesOfJunk", "velko.ini", QByteArray(10 * 1024 * 1024, 'A'), 5, Kind::Read, 0, true},
    {"validThenTenMegabytes", "velko.ini",
     QByteArray("[Velko Setup]\r\nOutput = 2 \r\n") + QByteArray(10 * 1024 * 1024, 'A'), 5, Kind::Read, 2, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SettingsRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(SettingsRead, ExactNameWinsOverAnotherCase)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The two files name different entries, so the result shows which one was read.
    PutFile(dir.filePath("VELKO.INI"), "[Velko Setup]\r\nOutput = 1 \r\n");
    PutFile(dir.filePath("velko.ini"), "[Velko Setup]\r\nOutput = 2 \r\n");
    const ReadOutcome out = SettingsFile(dir.path()).Read(5);
    EXPECT_EQ(out.kind, Kind::Read);
    EXPECT_EQ(out.entry, 2);
}

// The name alone is not enough: a directory called velko.ini is reported as missing, not as an
// unreadable file.
TEST(SettingsRead, DirectoryNamedLikeTheFileCountsAsMissing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("velko.ini"));
    const ReadOutcome out = SettingsFile(dir.path()).Read(5);
    EXPECT_EQ(out.kind, Kind::Missing);
    EXPECT_EQ(out.entry, 0);
}

TEST(SettingsRead, MissingDirectoryCountsAsMissing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ReadOutcome out = SettingsFile(dir.filePath("nowhere")).Read(5);
    EXPECT_EQ(out.kind, Kind::Missing);
    EXPECT_EQ(out.entry, 0);
}

struct WriteCase {
    int entry;
    QByteArray bytes;
};

// Without these overloads GoogleTest would print a failing parameter as raw bytes. They sit in the
// namespace of the types so that argument-dependent lookup finds them.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << "entry " << c.entry; }
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class SettingsWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(SettingsWrite, WritesExactBytesThatReadBack)
{
    const WriteCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SettingsFile settings(dir.path());
    QString error;
    ASSERT_TRUE(settings.Write(c.entry, &error)) << error.toStdString();

    // The bytes are compared without going through Read, so a mistake shared by writer and reader
    // cannot hide.
    const QByteArray got = FileBytes(dir.filePath("velko.ini"));
    EXPECT_EQ(got, c.bytes) << "got:      " << HexOf(got) << "\nexpected: " << HexOf(c.bytes);
    // Hidden files are listed too, since a temporary file may have a name starting with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"velko.ini"})
        << "no temporary file is left behind";

    // Entry -1 can be written but does not read back as itself: Read falls back to 0 for it. For
    // the others, entry + 1 is the smallest count that admits the entry, so 99 is read with a
    // count of 100.
    if (c.entry >= 0) {
        const ReadOutcome back = settings.Read(c.entry + 1);
        EXPECT_EQ(back.entry, c.entry);
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, SettingsWrite,
                         ::testing::Values(WriteCase{0, "[Velko Setup]\r\nOutput = 0 \r\n"},
                                           WriteCase{3, "[Velko Setup]\r\nOutput = 3 \r\n"},
                                           WriteCase{12, "[Velko Setup]\r\nOutput = 12 \r\n"},
                                           WriteCase{99, "[Velko Setup]\r\nOutput = 99 \r\n"},
                                           WriteCase{100, "[Velko Setup]\r\nOutput = 100 \r\n"},
                                           WriteCase{-1, "[Velko Setup]\r\nOutput =-1 \r\n"}),
                         [](const auto& info) {
                             const int e = info.param.entry;
                             // Test names may not contain a minus sign, so -1 becomes "minus1".
                             return e < 0 ? "minus" + std::to_string(-e) : std::to_string(e);
                         });

TEST(SettingsWrite, LineTwoForEntryThreeIsElevenCharacters)
{
    const QList<QByteArray> lines = SettingsFile::Contents(3).split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[1], "Output = 3 \r");
    // Splitting at '\n' leaves the '\r' on the line, so it is taken off: "Output = " is 9
    // characters, the digit 1 and the trailing space 1, which makes 11.
    EXPECT_EQ(lines[1].size() - 1, 11);
}

TEST(SettingsWrite, ReplacesAnOlderFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The old file is far longer than the 28 bytes that replace it, so any tail left over would
    // show in the comparison.
    PutFile(dir.filePath("velko.ini"), QByteArray(5000, 'x'));
    ASSERT_TRUE(SettingsFile(dir.path()).Write(7));
    EXPECT_EQ(FileBytes(dir.filePath("velko.ini")), "[Velko Setup]\r\nOutput = 7 \r\n");
}

TEST(SettingsWrite, UnwritableDirectoryFailsAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray old = "[Velko Setup]\r\nOutput = 2 \r\n";
    PutFile(dir.filePath("velko.ini"), old);
    QFile::Permissions before = QFile::permissions(dir.path());
    // This forbids creating or renaming files in the directory, but velko.ini itself stays
    // writable. A save that wrote over the old file in place would succeed, and so fail this test.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    // Declared after dir, so it is destroyed first: the directory is writable again before
    // QTemporaryDir removes it, also when the test leaves early through a skip.
    struct Restore {
        QString path;
        QFile::Permissions p;
        ~Restore() { QFile::setPermissions(path, p); }
    } restore{dir.path(), before};

    // Root ignores permissions; find out whether this directory really refuses.
    const QString probe = dir.filePath("probe");
    if (QFile f(probe); f.open(QIODevice::WriteOnly)) {
        f.close();
        QFile::remove(probe);
        GTEST_SKIP() << "directory is writable despite its permissions (running as root?)";
    }

    QString error;
    EXPECT_FALSE(SettingsFile(dir.path()).Write(5, &error));
    EXPECT_FALSE(error.isEmpty());
    const QByteArray got = FileBytes(dir.filePath("velko.ini"));
    EXPECT_EQ(got, old) << HexOf(got);
}

// A disk that fills up mid-write: the file size limit makes the write fail
// even for root.
TEST(SettingsWrite, FailedWriteKeepsTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray old = "[Velko Setup]\r\nOutput = 2 \r\n";
    PutFile(dir.filePath("velko.ini"), old);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write return an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    // Ten bytes are fewer than the 28 the save needs. Only the soft limit is lowered, so it can be
    // raised again without privileges.
    tiny.rlim_cur = 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    QString error;
    const bool ok = SettingsFile(dir.path()).Write(5, &error);
    // The limit covers every file this process writes, including test output sent to a file, so it
    // is lifted before any check can print. The signal handler goes back second, so the small
    // limit is never in force with the default action.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.isEmpty());
    const QByteArray got = FileBytes(dir.filePath("velko.ini"));
    EXPECT_EQ(got, old) << HexOf(got);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"velko.ini"})
        << "no temporary file is left behind";
}

TEST(SettingsWrite, MissingDirectoryFails)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    // Write does not create the directory; it fails and gives a reason.
    EXPECT_FALSE(SettingsFile(dir.filePath("nowhere")).Write(1, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(SettingsWrite, WritesTheExactCaseNameBesideAnotherCase)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PutFile(dir.filePath("VELKO.INI"), "old");
    ASSERT_TRUE(SettingsFile(dir.path()).Write(1));
    // Kind::Read rather than Kind::OtherCase shows that a file of the exact name now exists, and
    // "old" could not have given entry 1.
    const ReadOutcome out = SettingsFile(dir.path()).Read(5);
    EXPECT_EQ(out.kind, Kind::Read);
    EXPECT_EQ(out.entry, 1);
}

}  // namespace
}  // namespace velko

namespace velko {
namespace {

// The pure reader is what Read uses for a file it could open: the same bytes
// give the same decision, reason included.
class SettingsParse : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SettingsParse, DecidesAsReadDoes)
{
    const ReadCase& c = GetParam();
    const ReadOutcome out = ParseSettingsText(c.contents, c.entryCount);
    // The parser gets bytes that are already read, so even unusable contents count as Read; the
    // fallback shows only in entry and problem.
    EXPECT_EQ(out.kind, Kind::Read);
    EXPECT_EQ(out.entry, c.entry) << "got " << (out.entry ? std::to_string(*out.entry) : "keep");
    EXPECT_EQ(!out.problem.isEmpty(), c.problem) << out.problem.toStdString();
}

// The cases where a file of the exact name is read.
std::vector<ReadCase> CasesThatRead()
{
    std::vector<ReadCase> cases;
    for (const ReadCase& c : kReadCases)
        if (c.kind == Kind::Read) cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsParse, ::testing::ValuesIn(CasesThatRead()),
                         [](const auto& info) { return std::string(info.param.what); });

// Only the first 4096 bytes count, as only they are read from the file: a
// digit beyond them changes nothing.
TEST(SettingsParse, LooksOnlyAtTheBytesTheFileReaderReads)
{
    QByteArray data = "[Velko Setup]\r\nOutput = 2";
    // The text so far is 25 bytes, so 4071 spaces fill it to exactly 4096 and the 7 appended next
    // is the first byte past the limit.
    data += QByteArray(4096 - data.size(), ' ');
    const QByteArray longer = data + "7 \r\n";
    // If the 7 were seen, the line would hold two numbers and fall back to entry 0, as in the
    // twoNumbers case.
    EXPECT_EQ(ParseSettingsText(longer, 50).entry, 2);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PutFile(dir.filePath("velko.ini"), longer);
    // The same bytes through a real file must stop at the same place.
    EXPECT_EQ(SettingsFile(dir.path()).Read(50).entry, 2);
}

TEST(SettingsParse, EmptyDeviceListStillGivesEntryZero)
{
    // With a count of 0 even entry 0 is out of range, so the result is the fallback with a reason,
    // not a normal selection of 0. Callers can therefore get entry 0 when there is nothing to
    // select.
    const ReadOutcome out = ParseSettingsText("[Velko Setup]\r\nOutput = 0 \r\n", 0);
    EXPECT_EQ(out.entry, 0);
    EXPECT_FALSE(out.problem.isEmpty());
}

}  // namespace
}  // namespace velko
