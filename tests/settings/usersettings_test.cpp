/*
 * Checks that user settings survive a trip through an INI-style file on disk, and that bad
 * content, locked files and odd paths yield defaults or a refused write instead of a hang. Most
 * tests work on a path inside a fresh temporary folder: they plant raw bytes or call setters, then
 * build another settings object on the same path and compare what its getters give. Table-driven
 * suites feed rows of file text, lock situations and device lists through a single test body each.
 * The program also serves as its own helper process: started with a special argument it only holds
 * a lock file, so that a test can meet a lock owned by another process.
 */
#include "settings/usersettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

#include "support/childprocess.h"
#include "settings/devicebyname.h"
#include "settings/localpath.h"
#include "support/tempconfig.h"
#include "support/warningcatcher.h"

namespace velko {
namespace {

// Makes the parent folders first, because the fixtures' config path lies in folders that do not
// exist yet. Old content is truncated away. A failed ASSERT leaves only this function; the calling
// test is marked failed but runs on.
void PutFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A file that cannot be opened gives the same empty array as an empty file, so a test that cares
// about the difference must check for existence itself.
QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Everything a getter gives, in one comparable value.
struct AllValues {
    QString folder;
    QString file;
    int gap;
    // Entry and name come as a pair or not at all; nullopt is the case of no usable stored output.
    std::optional<StoredDevice> output;
    QString input;
    int deviceId;
    // Compares member by member, so a field added here takes part in each comparison without
    // further code.
    friend bool operator==(const AllValues&, const AllValues&) = default;
};

// The values are matched to AllValues by position. Three of the fields are QString and two are
// int, so a wrong order would still compile; keep it in step with the struct.
AllValues Read(const UserSettings& s)
{
    return {s.LastPatchFolder(), s.LastPatchFileName(), s.GapMs(), s.OutputDevice(), s.InputDeviceName(), s.DeviceId()};
}

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. It has to
// stay in the namespace of AllValues.
void PrintTo(const AllValues& v, std::ostream* os)
{
    *os << "{folder \"" << v.folder.toStdString() << "\", file \"" << v.file.toStdString() << "\", gap " << v.gap
        << ", output ";
    if (v.output)
        *os << v.output->entry << " \"" << v.output->name.toStdString() << "\"";
    else
        *os << "none";
    *os << ", input \"" << v.input.toStdString() << "\", id " << v.deviceId << "}";
}

// Written as literals: gap 20 ms, no output device, device id 0x10 (16). It must stay above
// kCorrupt, whose rows copy it while the file's globals are initialised in order of definition.
const AllValues kDefaults{{}, {}, 20, std::nullopt, {}, 0x10};

// GoogleTest builds a new fixture object for each test, so each one starts with an empty temporary
// folder, which is removed with the object.
class UserSettingsTest : public ::testing::Test {
protected:
    // Neither config nor velko exists at the start, so a test that calls a setter first also
    // checks that the setter creates the folders.
    QString Path() const { return dir.filePath("config/velko/velko.conf"); }
    QTemporaryDir dir;
};

// The first check goes through the getters, the second makes sure that asking for values left no
// file behind.
TEST_F(UserSettingsTest, MissingFileGivesDefaultsAndIsNotCreatedByReading)
{
    UserSettings s(Path());
    EXPECT_EQ(Read(s), kDefaults);
    EXPECT_FALSE(QFile::exists(Path()));
}

TEST_F(UserSettingsTest, RoundTrip)
{
    {
        UserSettings s(Path());
        // One path goes in and two values come out: the folder "patches" and the file name "warm
        // pad.syx". Neither has to exist on disk.
        ASSERT_TRUE(s.SetLastPatch(dir.filePath("patches/warm pad.syx")));
        ASSERT_TRUE(s.SetGapMs(500));
        ASSERT_TRUE(s.SetOutputDevice({3, QStringLiteral("UM-ONE:UM-ONE MIDI 1 24:0")}));
        // Comma, equals sign and semicolon have a meaning in the INI format, and the first letters
        // are not ASCII, so this name depends on correct quoting and encoding.
        ASSERT_TRUE(s.SetInputDeviceName(QStringLiteral("Ünïcode, with comma = and ; semicolon")));
        ASSERT_TRUE(s.SetDeviceId(0x1F));
    }
    const AllValues want{dir.filePath("patches"),
                         "warm pad.syx",
                         500,
                         StoredDevice{3, "UM-ONE:UM-ONE MIDI 1 24:0"},
                         "Ünïcode, with comma = and ; semicolon",
                         0x1F};
    // Reads through a new object. The raw file is printed on failure, to tell a bad write from a
    // bad read.
    EXPECT_EQ(Read(UserSettings(Path())), want) << FileBytes(Path()).toStdString();

    // The lower ends of the ranges are values, not "unset".
    {
        UserSettings s(Path());
        ASSERT_TRUE(s.SetGapMs(0));
        ASSERT_TRUE(s.SetDeviceId(0));
        // Entry 0 is a valid choice too, so code must test whether a pair is present and not
        // whether the number is nonzero.
        ASSERT_TRUE(s.SetOutputDevice({0, QStringLiteral("Velko (virtual port)")}));
    }
    UserSettings again(Path());
    EXPECT_EQ(again.GapMs(), 0);
    EXPECT_EQ(again.DeviceId(), 0);
    EXPECT_EQ(again.OutputDevice(), (StoredDevice{0, "Velko (virtual port)"}));
}

// The keys are what a user editing the file, or a later version, sees.
TEST_F(UserSettingsTest, WritesTheDocumentedKeys)
{
    {
        UserSettings s(Path());
        ASSERT_TRUE(s.SetGapMs(35));
        // Numbers are stored in decimal: 0x11 is expected in the file as deviceId=17.
        ASSERT_TRUE(s.SetDeviceId(0x11));
        ASSERT_TRUE(s.SetOutputDevice({2, QStringLiteral("Synth")}));
        ASSERT_TRUE(s.SetInputDeviceName(QStringLiteral("Synth In")));
        ASSERT_TRUE(s.SetLastPatch(QStringLiteral("/tmp/a.syx")));
    }
    const QString text = QString::fromUtf8(FileBytes(Path()));
    // Each text is looked for by itself, so the order of sections and keys in the file is free.
    for (const char* line : {"[output]", "gapMs=35", "deviceEntry=2", "deviceName=Synth", "[synth]", "deviceId=17",
                             "[input]", "deviceName=Synth In", "[patch]", "lastFolder=/tmp", "lastFile=a.syx"}) {
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line << " in\n" << text.toStdString();
    }
}

// What the map reads back, one line a mapping.
std::string MappingLines(const ControllerMap& map)
{
    // Turns a map into text, so that two maps can be compared and a difference can be read in the
    // failure message. The order of Mappings() counts.
    std::string s;
    for (const ControllerMapping& m : map.Mappings()) s += MappingText(m) + "\n";
    return s;
}

// Channels count from 0 in the code and from 1 in the file and in the shown text: {0, 74} is
// stored as 1:74:Fcutoff and {15, 0} as 16:0:Arelease.
TEST_F(UserSettingsTest, ControllersRoundTripAsOneListOfEntries)
{
    ControllerMap map;
    ASSERT_TRUE(map.Map({0, 74}, "Fcutoff"));
    ASSERT_TRUE(map.Map({15, 0}, "Arelease"));
    {
        UserSettings s(Path());
        // With no file there is an empty map, not a built-in set of mappings.
        EXPECT_TRUE(s.Controllers().Empty());
        ASSERT_TRUE(s.SetControllers(map));
    }
    EXPECT_TRUE(
        QString::fromUtf8(FileBytes(Path())).contains(QLatin1String("[controllers]\nmap=1:74:Fcutoff, 16:0:Arelease")))
        << FileBytes(Path()).toStdString();
    EXPECT_EQ(MappingLines(UserSettings(Path()).Controllers()), MappingLines(map));

    // One entry comes back from QSettings as a string, none as an empty one.
    ControllerMap one;
    // A list of one has to be tested by itself, as QSettings writes it like a plain string.
    // Channel 2 here is shown as channel 3.
    ASSERT_TRUE(one.Map({2, 7}, "FQ"));
    ASSERT_TRUE(UserSettings(Path()).SetControllers(one));
    EXPECT_EQ(MappingLines(UserSettings(Path()).Controllers()), "FQ \u2190 channel 3, CC 7\n");
    // Storing an empty map clears the earlier entry; it must not leave the FQ mapping in place.
    ASSERT_TRUE(UserSettings(Path()).SetControllers(ControllerMap()));
    EXPECT_TRUE(UserSettings(Path()).Controllers().Empty());
    // The file exists by now but has no gap in it, so the default still applies.
    EXPECT_EQ(UserSettings(Path()).GapMs(), kGapDefaultMs);
}

// Two of the twelve entries survive, 1:74:Fcutoff and 2:7:FQ. The others fail one by one: channels
// 0 and 17 lie outside 1 to 16, controllers 128 and 120 are refused, x is no number, Nothing and
// Wavelist are not accepted as targets, one entry has too few fields, one too many, and one is
// blank. A bad entry does not stop the ones after it.
TEST_F(UserSettingsTest, ABrokenControllerEntryIsSkipped)
{
    // The quotes make QSettings hand over the whole line as one string, commas included, so the
    // splitting is left to the settings code.
    PutFile(
        Path(),
        "[controllers]\nmap=\"1:74:Fcutoff, 0:1:FQ, 17:1:FQ, 1:128:FQ, 1:120:FQ, 1:x:FQ, 1:2:Nothing, 1:3:Wavelist, "
        "1:4, 1:5:FQ:extra, , 2:7:FQ\"\n");
    EXPECT_EQ(MappingLines(UserSettings(Path()).Controllers()),
              "Fcutoff \u2190 channel 1, CC 74\nFQ \u2190 channel 2, CC 7\n");
    // The entry inside would be valid, but the value arrives as a byte array and not as text, so
    // the map stays empty.
    PutFile(Path(), "[controllers]\nmap=@ByteArray(1:74:Fcutoff)\n");
    EXPECT_TRUE(UserSettings(Path()).Controllers().Empty());
}

// The JACK wiring: lists of one, of several, with the characters QSettings
// quotes, back as they were; what no port name can be, never.
TEST_F(UserSettingsTest, JackWiringRoundTrips)
{
    const QStringList lists[] = {
        {},
        {QStringLiteral("fluidsynth:midi_00")},
        {QStringLiteral("a2j:UM-ONE [24] (playback): UM-ONE MIDI 1"), QStringLiteral("synth, two:in = \"x\"; y"),
         QStringLiteral("Ünï:cöde")},
    };
    // The lists go through the same file in turn, each replacing the one before. The last,
    // lists[2], is what the file holds after the loop.
    for (const QStringList& list : lists) {
        {
            UserSettings s(Path());
            ASSERT_TRUE(s.SetJackOutputWiring(list));
            // The inputs get the list reversed, so that with several ports a mix-up of the output
            // and input keys would show.
            ASSERT_TRUE(s.SetJackInputWiring(QStringList(list.crbegin(), list.crend())));
        }
        const UserSettings s(Path());
        EXPECT_EQ(s.JackOutputWiring(), list) << FileBytes(Path()).toStdString();
        EXPECT_EQ(s.JackInputWiring(), QStringList(list.crbegin(), list.crend())) << FileBytes(Path()).toStdString();
    }
    UserSettings s(Path());
    QStringList many;
    // The loop runs up to and including the limit, which makes one port too many. The names are
    // distinct and well formed, so only their number can be the cause of the refusal.
    for (int i = 0; i <= kMaxRememberedPorts; ++i) many.append(QStringLiteral("c:p%1").arg(i));
    // A port name needs text on both sides of a colon: these rows lack the colon, the part before
    // it and the part after it.
    for (const QStringList& refused : {QStringList{QStringLiteral("no colon")}, QStringList{QStringLiteral(":p")},
                                       QStringList{QStringLiteral("c:")}, many}) {
        EXPECT_FALSE(s.SetJackOutputWiring(refused)) << refused.join(u'|').toStdString();
    }
    // The refused calls must leave the stored list as it was, not shorten or clear it.
    EXPECT_EQ(UserSettings(Path()).JackOutputWiring(), lists[2]);
}

// Of five output entries two remain: "no colon" is not a port name, the second a:b is a duplicate,
// and @ByteArray(c:d) is not text. An invalid value for the whole key gives an empty list.
TEST_F(UserSettingsTest, JackWiringFromAFileKeepsOnlyPortNames)
{
    PutFile(Path(), "[jack]\noutputWiring=a:b, no colon, a:b, @ByteArray(c:d), e:f\ninputWiring=@Invalid()\n");
    const UserSettings s(Path());
    EXPECT_EQ(s.JackOutputWiring(), (QStringList{QStringLiteral("a:b"), QStringLiteral("e:f")}));
    EXPECT_EQ(s.JackInputWiring(), QStringList());
}

struct CorruptCase {
    const char* name;
    QByteArray text;  // the whole file
    // What the getters must give for that text, the untouched defaults included.
    AllValues want;
};

// Prints the row's name, so that a failure does not dump the whole file text.
void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

// Gives the defaults with a few fields changed, so a row states only what differs. It works on a
// copy; kDefaults itself is const.
AllValues With(std::function<void(AllValues&)> change)
{
    AllValues v = kDefaults;
    change(v);
    return v;
}

// Joins the temporary folder of the fixture with a row of the table as the parameter.
class Corrupt : public UserSettingsTest, public ::testing::WithParamInterface<CorruptCase> {};

// Compares the whole set of values and not just the damaged one, so a bad key that disturbs
// another setting is noticed.
TEST_P(Corrupt, FallsBackToTheDefault)
{
    PutFile(Path(), GetParam().text);
    UserSettings s(Path());
    EXPECT_EQ(Read(s), GetParam().want) << GetParam().text.toStdString();
}

// The rows mark the limits: a gap of 501 and a device id of 32 are one past the largest values,
// and a bad number gives the default, not the nearest limit. Output entry and name count only
// together, so either alone gives none. Quoted spaces around 40 are tolerated. Binary text needs
// its explicit length, since it starts with a zero byte that would end a C string at once.
const CorruptCase kCorrupt[] = {
    {"GapNotANumber", "[output]\ngapMs=fast\n", kDefaults},
    {"GapNegative", "[output]\ngapMs=-1\n", kDefaults},
    {"GapTooLarge", "[output]\ngapMs=501\n", kDefaults},
    {"GapHuge", "[output]\ngapMs=99999999999999999999\n", kDefaults},
    {"GapList", "[output]\ngapMs=20, 30\n", kDefaults},
    {"GapFraction", "[output]\ngapMs=2.5\n", kDefaults},
    {"GapBytes", "[output]\ngapMs=@ByteArray(20)\n", kDefaults},
    {"GapEmpty", "[output]\ngapMs=\n", kDefaults},
    {"GapWithSpaces", "[output]\ngapMs=\" 40 \"\n", With([](AllValues& v) { v.gap = 40; })},
    {"DeviceIdTooLarge", "[synth]\ndeviceId=32\n", kDefaults},
    {"DeviceIdNegative", "[synth]\ndeviceId=-16\n", kDefaults},
    {"DeviceIdHexText", "[synth]\ndeviceId=0x11\n", kDefaults},
    {"EntryWithoutName", "[output]\ndeviceEntry=2\n", kDefaults},
    {"NameWithoutEntry", "[output]\ndeviceName=Synth\n", kDefaults},
    {"EntryNegative", "[output]\ndeviceEntry=-1\ndeviceName=Synth\n", kDefaults},
    {"EntryNotANumber", "[output]\ndeviceEntry=two\ndeviceName=Synth\n", kDefaults},
    {"NameEmpty", "[output]\ndeviceEntry=2\ndeviceName=\n", kDefaults},
    {"NameNotText", "[output]\ndeviceEntry=2\ndeviceName=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n", kDefaults},
    {"FolderRelative", "[patch]\nlastFolder=patches\nlastFile=a.syx\n", With([](AllValues& v) { v.file = "a.syx"; })},
    {"FileWithFolder", "[patch]\nlastFolder=/tmp\nlastFile=x/a.syx\n", With([](AllValues& v) { v.folder = "/tmp"; })},
    {"FileDotDot", "[patch]\nlastFolder=/tmp\nlastFile=..\n", With([](AllValues& v) { v.folder = "/tmp"; })},
    {"InputTooLong", "[input]\ndeviceName=" + QByteArray(5000, 'x') + "\n", kDefaults},
    {"Binary", QByteArray("\x00\xff\xfe[\x01=\x02\n\x80\x81", 10), kDefaults},
    {"NoSections", "gapMs=30\ndeviceId=17\n", kDefaults},
    // One bad value spoils only itself.
    {"OneBadOneGood", "[output]\ngapMs=oops\n[synth]\ndeviceId=17\n", With([](AllValues& v) { v.deviceId = 17; })},
};

// The row's name becomes part of the test name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Values, Corrupt, ::testing::ValuesIn(kCorrupt),
                         [](const auto& info) { return std::string(info.param.name); });

// Good values are stored first, so that the later checks can tell a refused write, which leaves
// them alone, from one that fell back to a default.
TEST_F(UserSettingsTest, SettersRefuseWhatTheGettersWouldNotGiveBack)
{
    UserSettings s(Path());
    ASSERT_TRUE(s.SetGapMs(40));
    ASSERT_TRUE(s.SetDeviceId(0x12));
    ASSERT_TRUE(s.SetOutputDevice({1, QStringLiteral("A")}));
    EXPECT_FALSE(s.SetGapMs(-1));
    // The largest accepted gap is 500, and the largest device id below is 31, so both tries go one
    // step over.
    EXPECT_FALSE(s.SetGapMs(501));
    EXPECT_FALSE(s.SetDeviceId(0x20));
    EXPECT_FALSE(s.SetDeviceId(-1));
    EXPECT_FALSE(s.SetOutputDevice({-1, QStringLiteral("A")}));
    // An output without a name could not be read back as a pair, so it is refused when set.
    EXPECT_FALSE(s.SetOutputDevice({2, QString()}));
    EXPECT_FALSE(s.SetLastPatch(QString()));
    EXPECT_FALSE(s.SetInputDeviceName(QString(5000, u'x')));
    const UserSettings again(Path());
    EXPECT_EQ(again.GapMs(), 40);
    EXPECT_EQ(again.DeviceId(), 0x12);
    EXPECT_EQ(again.OutputDevice(), (StoredDevice{1, "A"}));
    // The empty path was refused and no patch was set before, so the name is still empty.
    EXPECT_EQ(again.LastPatchFileName(), QString());
}

// A file that does not parse is replaced by the next setter, not kept for ever.
TEST_F(UserSettingsTest, GarbageFileIsWrittenOver)
{
    // The text ends in gapMs=3, a number within range, but its section header is never closed. The
    // getter must give the default and not 3.
    PutFile(Path(), QByteArray("\x00\xff\xfe[\x01=\x02\n\x80\x81[output\ngapMs=3\n", 27));
    {
        UserSettings s(Path());
        EXPECT_EQ(s.GapMs(), kGapDefaultMs);
        EXPECT_TRUE(s.SetGapMs(30));
        EXPECT_TRUE(s.SetDeviceId(0x11));
    }
    const UserSettings again(Path());
    EXPECT_EQ(again.GapMs(), 30);
    EXPECT_EQ(again.DeviceId(), 0x11);
}

// A plain file stands where a parent folder is needed, so the folder cannot be created. Unlike
// removed permissions, this also holds when the tests run as root.
TEST_F(UserSettingsTest, UnwritableFileIsReportedNotFatal)
{
    PutFile(dir.filePath("plain"), "a file, not a folder");
    UserSettings s(dir.filePath("plain/velko/velko.conf"));
    EXPECT_FALSE(s.SetGapMs(30));
    EXPECT_FALSE(s.SetOutputDevice({1, QStringLiteral("A")}));
}

// A write that cannot take the lock: how the lock is kept from it.
struct LockCase {
    const char* name;
    // shared_ptr<void> hides what is held: each row can return a different kind of object, or null
    // when there is nothing to release.
    std::function<std::shared_ptr<void>(const QString& lockPath)> hold;  // released when dropped
};

// The first row blocks the lock by putting a folder at its path; it lasts until the temporary
// folder goes, so null is enough. The second needs a real process that owns the lock.
const LockCase kLockCases[] = {
    {"LockIsADirectory",
     [](const QString& lock) {
         // No lock file can be created under a name that a folder already has.
         QDir().mkpath(lock);
         return std::shared_ptr<void>();
     }},
    {"LockHeldByAnotherProcess",
     [](const QString& lock) {
         auto child = std::make_shared<test::ChildProcess>();
         // On Linux this link names the running program, so the helper is this same test binary,
         // wherever it was built.
         const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
         if (!child->StartPiped({self, "--hold-lock", lock.toStdString()}, "/dev/null")) return std::shared_ptr<void>();
         // Waits for the line that main prints after taking the lock. Without it the test could
         // write before the child holds anything, and the writes would succeed.
         const auto lines = child->ReadUntil("locked");
         EXPECT_EQ(lines.back(), "locked");
         // The cast shares ownership, so the child object lives as long as the returned pointer
         // does.
         return std::static_pointer_cast<void>(child);
     }},
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class LockedOut : public ::testing::TestWithParam<LockCase> {
protected:
    QString Path() const { return dir.filePath("velko/velko.conf"); }
    QTemporaryDir dir;
};

// Each write comes back soon with false, only the first of the run warns, and
// the values stay for the run, in the same object and in one made later.
TEST_P(LockedOut, WritesComeBackSoonWarnOnceAndKeepTheValues)
{
    QDir().mkpath(dir.filePath("velko"));
    // Gives the file a known content, so the last check can show that the refused writes did not
    // touch it.
    PutFile(Path(), "[output]\ngapMs=40\n");
    // Must be taken before the first write and stay in scope to the end of the test, since
    // dropping it frees the lock.
    const auto holder = GetParam().hold(Path() + ".lock");
    test::WarningCatcher warnings;
    UserSettings s(Path());
    // Three different settings, so that a warning given once per setting would be counted as
    // three.
    const std::function<bool()> writes[] = {
        [&] { return s.SetGapMs(30); },
        [&] { return s.SetDeviceId(0x11); },
        [&] {
            return s.SetOutputDevice({2, QStringLiteral("B")});
        },
    };
    for (const auto& write : writes) {
        // Run aside, so a write that waits for ever fails the test instead of hanging it.
        auto task = std::make_shared<std::packaged_task<bool()>>(write);
        auto done = task->get_future();
        const auto start = std::chrono::steady_clock::now();
        // Detached because joining would wait along with a stuck write. The thread's copy of the
        // shared pointer keeps the task alive while it runs.
        std::thread([task] { (*task)(); }).detach();
        ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the write waited";
        const auto took = std::chrono::steady_clock::now() - start;
        // Five seconds is only the limit for calling it a hang; a refused write has to return
        // within one.
        EXPECT_LT(took, std::chrono::seconds(1));
        EXPECT_FALSE(done.get());
    }
    EXPECT_EQ(warnings.Count(), 1) << warnings.All();
    EXPECT_TRUE(warnings.All().find("velko.conf") != std::string::npos) << warnings.All();
    // Made after the refusals: it must give 30 and not the 40 in the file, so the values are held
    // outside the single object.
    const UserSettings later(Path());
    // The cast gives both pointers one type, which the braced list needs: s is not const, later
    // is.
    for (const UserSettings* settings : {static_cast<const UserSettings*>(&s), &later}) {
        EXPECT_EQ(settings->GapMs(), 30);
        EXPECT_EQ(settings->DeviceId(), 0x11);
        EXPECT_EQ(settings->OutputDevice(), (StoredDevice{2, "B"}));
    }
    EXPECT_EQ(FileBytes(Path()), "[output]\ngapMs=40\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, LockedOut, ::testing::ValuesIn(kLockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Junk is moved aside once, with a warning, and a clean file started; the
// next write finds a good file and neither moves nor warns.
TEST_F(UserSettingsTest, JunkFileIsMovedAsideOnce)
{
    QByteArray junk;
    // A fixed pattern, the same on each run: 11, 48, 85 and so on. As 37 is odd, any 256 bytes in
    // a row contain each byte value once, zero and line breaks included.
    for (int i = 0; i < 2000; ++i) junk += static_cast<char>((i * 37 + 11) % 256);
    PutFile(Path(), junk);
    test::WarningCatcher warnings;
    {
        UserSettings s(Path());
        // The first write is the one that moves the junk away; the second must find a good file.
        EXPECT_TRUE(s.SetGapMs(30));
        EXPECT_TRUE(s.SetDeviceId(0x11));
    }
    EXPECT_EQ(warnings.Count(), 1) << warnings.All();
    EXPECT_EQ(FileBytes(Path() + ".broken"), junk);
    // The name that a second move would use. Its absence shows that the second setter moved
    // nothing.
    EXPECT_FALSE(QFileInfo::exists(Path() + ".broken.2"));
    const QByteArray clean = FileBytes(Path());
    // The junk is 2000 bytes long, so a new file below 100 bytes cannot have carried it along.
    EXPECT_LT(clean.size(), 100) << clean.toStdString();
    const UserSettings again(Path());
    EXPECT_EQ(again.GapMs(), 30);
    EXPECT_EQ(again.DeviceId(), 0x11);
}

// Junk around keys of ours: the file is moved aside whole, and the new one
// keeps what the old one held of ours, and none of the junk.
TEST_F(UserSettingsTest, JunkAroundOurKeysIsMovedAsideAndOurKeysKept)
{
    // One good key stands before the junk and one after it, so reading must not stop at the bad
    // line.
    const QByteArray old("[output]\ngapMs=40\n\x01\x02junk\x7f\n[synth]\ndeviceId=18\n");
    PutFile(Path(), old);
    test::WarningCatcher warnings;
    {
        UserSettings s(Path());
        // Reading already gets through the junk; the setter that follows is what moves the file.
        EXPECT_EQ(s.GapMs(), 40);
        EXPECT_TRUE(s.SetInputDeviceName(QStringLiteral("In")));
    }
    EXPECT_EQ(warnings.Count(), 1) << warnings.All();
    EXPECT_EQ(FileBytes(Path() + ".broken"), old);
    EXPECT_FALSE(FileBytes(Path()).contains("junk")) << FileBytes(Path()).toStdString();
    const UserSettings again(Path());
    EXPECT_EQ(again.GapMs(), 40);
    // This test never sets 18. It can only have been carried over from the old file.
    EXPECT_EQ(again.DeviceId(), 18);
    EXPECT_EQ(again.InputDeviceName(), QStringLiteral("In"));
}

// A FIFO in the file's place is read by the program's reader, which never
// waits for a writer: defaults at once, and a write refused with one warning.
TEST_F(UserSettingsTest, FifoInItsPlaceGivesDefaultsAtOnce)
{
    QDir().mkpath(QFileInfo(Path()).absolutePath());
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path()).constData(), 0600), 0);
    test::WarningCatcher warnings;
    // The settings object is built inside the task too, so a wait in its constructor falls under
    // the time limit as well.
    auto task = std::make_shared<std::packaged_task<std::pair<int, bool>()>>([this] {
        UserSettings s(Path());
        const int gap = s.GapMs();
        return std::pair{gap, s.SetGapMs(30)};
    });
    auto done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "reading waited";
    const auto [gap, written] = done.get();
    EXPECT_EQ(gap, kGapDefaultMs);
    EXPECT_FALSE(written);
    EXPECT_EQ(warnings.Count(), 1) << warnings.All();
    EXPECT_TRUE(QFileInfo(Path()).exists());
}

// The default location follows XDG_CONFIG_HOME, read when the settings are made.
TEST_F(UserSettingsTest, DefaultFileIsUnderXdgConfigHome)
{
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    // Two homes in turn: a location remembered from the first would fail the checks of the second.
    for (const char* sub : {"one", "two"}) {
        const QString home = dir.filePath(sub);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home));
        const QString want = home + "/velko/velko.conf";
        EXPECT_EQ(UserSettings::DefaultFilePath(), want);
        {
            UserSettings s;
            EXPECT_EQ(s.FilePath(), want);
            // The first letter picks the value, 60 for "one" and 70 for "two", so the last two
            // checks can tell the files apart.
            ASSERT_TRUE(s.SetGapMs(sub[0] == 'o' ? 60 : 70));
        }
        EXPECT_TRUE(QFile::exists(want));
        EXPECT_FALSE(QFile::exists(home + "/velko/velko.ini"));
    }
    qputenv("XDG_CONFIG_HOME", before);
    EXPECT_EQ(UserSettings(dir.filePath("one/velko/velko.conf")).GapMs(), 60);
    EXPECT_EQ(UserSettings(dir.filePath("two/velko/velko.conf")).GapMs(), 70);
}

// ---- recent patch files ------------------------------------------------------------

TEST_F(UserSettingsTest, RecentPatchesAreNewestFirstEachOnceAndAtMostEight)
{
    // Builds absolute names; the files themselves are never created.
    const auto name = [&](int n) { return dir.filePath(QStringLiteral("p%1.syx").arg(n)); };
    EXPECT_TRUE(UserSettings(Path()).RecentPatches().isEmpty());
    // Each call uses a new object, so the list has to travel through the file. After ten names p9
    // to p2 remain, and p0 and p1 have dropped off the end.
    for (int n = 0; n < 10; ++n) ASSERT_TRUE(UserSettings(Path()).AddRecentPatch(name(n)));
    // Opened again, p3 comes back to the front and is listed once.
    ASSERT_TRUE(UserSettings(Path()).AddRecentPatch(name(3)));
    // From p9 to p2, p3 moves to the front and leaves no gap: still eight names, and p2 is not
    // pushed out.
    const QStringList want{name(3), name(9), name(8), name(7), name(6), name(5), name(4), name(2)};
    EXPECT_EQ(UserSettings(Path()).RecentPatches(), want) << FileBytes(Path()).toStdString();

    // A name with dots is the same file as its clean name.
    ASSERT_TRUE(UserSettings(Path()).AddRecentPatch(dir.filePath(QStringLiteral("sub/../p8.syx"))));
    // The folder "sub" does not exist, so the name must be cleaned as text and not looked up on
    // disk. p8 moves from third place to the front.
    EXPECT_EQ(UserSettings(Path()).RecentPatches(),
              (QStringList{name(8), name(3), name(9), name(7), name(6), name(5), name(4), name(2)}));
}

// A file that is gone, or a folder in its place, is still listed: the menu
// shows it greyed out, and it is back when the file is.
TEST_F(UserSettingsTest, RecentPatchesKeepAFileThatIsGone)
{
    const QString gone = dir.filePath(QStringLiteral("gone.syx"));
    PutFile(gone, "x");
    ASSERT_TRUE(UserSettings(Path()).AddRecentPatch(gone));
    ASSERT_TRUE(QFile::remove(gone));
    EXPECT_EQ(UserSettings(Path()).RecentPatches(), QStringList{gone});
}

// Names that the settings format quotes or escapes come back as they went in.
TEST_F(UserSettingsTest, RecentPatchesKeepEveryCharacterOfTheirNames)
{
    const QStringList names{QStringLiteral("/p/comma, and space.syx"),
                            QStringLiteral("/p/\"quoted\" \\ back.syx"),
                            QStringLiteral("/p/@at.syx"),
                            QStringLiteral("/p/;semi=eq#hash[x].syx"),
                            QStringLiteral("/p/ lead and trail "),
                            QStringLiteral("/p/Ünïcode ✓ 🎹.syx")};
    // One name alone is stored as a plain value, several as a list.
    for (qsizetype count : {qsizetype(1), names.size()}) {
        SCOPED_TRACE(count);
        // Starts each round with an empty list. The second half lets the first round pass, when
        // there is no file to remove yet.
        ASSERT_TRUE(QFile::remove(Path()) || !QFile::exists(Path()));
        for (qsizetype i = 0; i < count; ++i) ASSERT_TRUE(UserSettings(Path()).AddRecentPatch(names[i]));
        QStringList want = names.mid(0, count);
        // The names were added in order and the newest is listed first, so the expected list runs
        // backwards.
        std::reverse(want.begin(), want.end());
        EXPECT_EQ(UserSettings(Path()).RecentPatches(), want) << FileBytes(Path()).toStdString();
    }
}

TEST_F(UserSettingsTest, RecentPatchesRefuseANameTheFileWouldChange)
{
    // A good name goes in first, to show that the refusals leave the list as it was.
    ASSERT_TRUE(UserSettings(Path()).AddRecentPatch(QStringLiteral("/p/a.syx")));
    // Byte E4H (not UTF-8), as the program keeps it from the command line.
    const QString latin1 = PathFromBytes(QByteArray("/p/k\xe4se.syx"));
    EXPECT_FALSE(UserSettings(Path()).AddRecentPatch(latin1));
    // A zero character would end the name in system calls, so no file can have it.
    EXPECT_FALSE(UserSettings(Path()).AddRecentPatch(QStringLiteral("/p/nul") + QChar(u'\0')));
    EXPECT_EQ(UserSettings(Path()).RecentPatches(), QStringList{QStringLiteral("/p/a.syx")});
}

struct RecentFileCase {
    const char* name;
    QByteArray text;
    QStringList want;
};

void PrintTo(const RecentFileCase& c, std::ostream* os) { *os << c.name; }

// Uses the same pairing of fixture and table row as Corrupt, with only the list of recent files
// compared.
class RecentInFile : public UserSettingsTest, public ::testing::WithParamInterface<RecentFileCase> {};

// What a hand-edited file holds: only absolute names, each once, eight at most.
TEST_P(RecentInFile, GivesOnlyWhatCouldHaveBeenStored)
{
    PutFile(Path(), GetParam().text);
    EXPECT_EQ(UserSettings(Path()).RecentPatches(), GetParam().want) << GetParam().text.toStdString();
}

// Bad entries drop out one by one and the rest keep their order. A repeated name keeps its first
// place, and of nine names the first eight stay, so the ninth is the one lost.
const RecentFileCase kRecentInFile[] = {
    {"One", "[patch]\nrecent=/a.syx\n", {"/a.syx"}},
    {"Relative", "[patch]\nrecent=/a.syx, b.syx, /c.syx\n", {"/a.syx", "/c.syx"}},
    {"Twice", "[patch]\nrecent=/a.syx, /b.syx, /a.syx\n", {"/a.syx", "/b.syx"}},
    {"Empty", "[patch]\nrecent=\n", {}},
    {"Nine", "[patch]\nrecent=/1, /2, /3, /4, /5, /6, /7, /8, /9\n", {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8"}},
    {"NotText", "[patch]\nrecent=@ByteArray(/a.syx)\n", {}},
    {"TooLong", "[patch]\nrecent=/" + QByteArray(5000, 'x') + ", /b.syx\n", {"/b.syx"}},
};

INSTANTIATE_TEST_SUITE_P(Values, RecentInFile, ::testing::ValuesIn(kRecentInFile),
                         [](const auto& info) { return std::string(info.param.name); });

struct FindCase {
    const char* name;
    // The entry number in use, compared with the one in the stored pair; nullopt when there is
    // none.
    std::optional<int> ini;
    std::optional<StoredDevice> stored;
    QStringList entries;
    // nullopt means that no choice is made. A found entry with missing set means that the name is
    // not in the list.
    std::optional<FoundDevice> want;
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

class Find : public ::testing::TestWithParam<FindCase> {};

TEST_P(Find, ChoosesTheEntry)
{
    const FindCase& c = GetParam();
    const std::optional<FoundDevice> got = FindDeviceByName(c.ini, c.stored, c.entries);
    // Has to be an ASSERT: the lines below read c.want, which may only be done once both are known
    // to hold a value.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
        EXPECT_EQ(got->entry, c.want->entry);
        EXPECT_EQ(got->missing, c.want->missing);
    }
}

// Entries count from 0, so B is 2 and F is 4. It must stay above kFind, whose rows copy it at
// start-up.
const QStringList kList{"V", "A", "B", "S", "F"};

// A result comes only when the given number equals the stored entry: 3 against a stored 2 gives
// nullopt. Then the name decides. For "Moved", entry 1 is A, so B is searched for and found at 2.
// A name that is not in the list gives entry 0 with missing set. With twins the stored entry wins
// if it still has the name; else the first match does, so T at 2 and 4 with a stored 3 gives 2.
const FindCase kFind[] = {
    {"Unmoved", 2, StoredDevice{2, "B"}, kList, FoundDevice{2, false}},
    {"Moved", 1, StoredDevice{1, "B"}, kList, FoundDevice{2, false}},
    {"Gone", 2, StoredDevice{2, "Q"}, kList, FoundDevice{0, true}},
    {"IniPastTheEnd", 7, StoredDevice{7, "F"}, kList, FoundDevice{4, false}},
    {"IniPastTheEndAndGone", 7, StoredDevice{7, "Q"}, kList, FoundDevice{0, true}},
    {"IniChangedElsewhere", 3, StoredDevice{2, "B"}, kList, std::nullopt},
    {"NoStoredPair", 2, std::nullopt, kList, std::nullopt},
    {"NoIniNumber", std::nullopt, StoredDevice{2, "B"}, kList, std::nullopt},
    {"NameIsCaseSensitive", 2, StoredDevice{2, "b"}, kList, FoundDevice{0, true}},
    // Two units of one model: the one at the stored entry stays chosen.
    {"TwinsStay", 3, StoredDevice{3, "T"}, QStringList{"V", "T", "A", "T", "F"}, FoundDevice{3, false}},
    {"TwinsMovedTakeTheFirst", 3, StoredDevice{3, "T"}, QStringList{"V", "A", "T", "X", "T", "F"},
     FoundDevice{2, false}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Find, ::testing::ValuesIn(kFind),
                         [](const auto& info) { return std::string(info.param.name); });

// The test note's settings: each default, its bounds kept by both setter
// and getter, and what a stored value out of range reads as.
struct TestNoteSetting {
    // The key's name in the [testNote] section, used to look for the written line and to plant bad
    // ones.
    const char* key;
    // Pointers to the getter and setter let one loop test settings that share nothing but their
    // int type.
    int (UserSettings::*get)() const;
    bool (UserSettings::*set)(int);
    // Both limits are themselves accepted. Velocity starts at 1, as a MIDI note-on with velocity 0
    // counts as a note-off.
    int defaultValue, min, max;
};

TEST_F(UserSettingsTest, TestNoteSettingsKeepTheirRangesAndDefaults)
{
    const TestNoteSetting settings[] = {
        {"note", &UserSettings::TestNote, &UserSettings::SetTestNote, 60, 0, 127},
        {"velocity", &UserSettings::TestVelocity, &UserSettings::SetTestVelocity, 100, 1, 127},
        {"lengthMs", &UserSettings::TestLengthMs, &UserSettings::SetTestLengthMs, 500, 50, 5000},
        {"channel", &UserSettings::TestChannel, &UserSettings::SetTestChannel, 0, 0, 16},
    };
    for (const TestNoteSetting& t : settings) {
        SCOPED_TRACE(t.key);
        // The file of the setting before is removed, so each round begins without one and sees the
        // true default.
        QFile::remove(Path());
        {
            UserSettings s(Path());
            EXPECT_EQ((s.*t.get)(), t.defaultValue);
            // Refused one step outside either end, for example 0 and 128 for the velocity.
            EXPECT_FALSE((s.*t.set)(t.min - 1));
            EXPECT_FALSE((s.*t.set)(t.max + 1));
            ASSERT_TRUE((s.*t.set)(t.min));
        }
        EXPECT_EQ((UserSettings(Path()).*t.get)(), t.min);
        {
            UserSettings s(Path());
            ASSERT_TRUE((s.*t.set)(t.max));
        }
        EXPECT_EQ((UserSettings(Path()).*t.get)(), t.max);
        EXPECT_TRUE(QString::fromUtf8(FileBytes(Path())).contains(QStringLiteral("%1=%2").arg(t.key).arg(t.max)));
        // A stored value out of range reads as the default and is not clamped: a velocity of 0
        // gives 100, not 1.
        for (const int stored : {t.min - 1, t.max + 1}) {
            PutFile(Path(), QStringLiteral("[testNote]\n%1=%2\n").arg(t.key).arg(stored).toUtf8());
            EXPECT_EQ((UserSettings(Path()).*t.get)(), t.defaultValue) << stored;
        }
    }
}

TEST_F(UserSettingsTest, PlayAfterEachEditIsOffUntilTurnedOn)
{
    EXPECT_FALSE(UserSettings(Path()).PlayAfterEdit());
    ASSERT_TRUE(UserSettings(Path()).SetPlayAfterEdit(true));
    EXPECT_TRUE(UserSettings(Path()).PlayAfterEdit());
    // On is stored as the number 1, not as a word.
    EXPECT_TRUE(FileBytes(Path()).contains("[testNote]\nafterEachEdit=1"));
    ASSERT_TRUE(UserSettings(Path()).SetPlayAfterEdit(false));
    EXPECT_FALSE(UserSettings(Path()).PlayAfterEdit());
    // A word in place of the number reads as off, the default.
    PutFile(Path(), "[testNote]\nafterEachEdit=yes\n");
    EXPECT_FALSE(UserSettings(Path()).PlayAfterEdit());
}

}  // namespace
}  // namespace velko

int main(int argc, char** argv)
{
    // Comes before the application object and before any settings object is made, as the default
    // path depends on the environment.
    velko::test::UseTemporaryConfigHome();
    QCoreApplication app(argc, argv);
    // The other process of a held lock: holds it until its stdin closes.
    if (argc == 3 && std::string(argv[1]) == "--hold-lock") {
        // Handled before GoogleTest starts, so the helper never runs tests. The lock is a local
        // object and is released when main returns.
        QLockFile lock(QString::fromLocal8Bit(argv[2]));
        if (!lock.lock()) return 1;
        // endl flushes. Output to a pipe is buffered, so without the flush the parent would go on
        // waiting for this line.
        std::cout << "locked" << std::endl;
        // Blocks in the read without using the processor. End of input also comes when the process
        // at the other end dies, so the helper does not outlive it for long.
        while (std::getchar() != EOF) {
        }
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
