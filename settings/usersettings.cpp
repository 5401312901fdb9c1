#include "settings/usersettings.h"

#include <limits>
#include <map>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariant>

#include "settings/fileread.h"
#include "settings/atomicfile.h"
#include "settings/localpath.h"

namespace velko {

namespace {

constexpr const char* kLastPatchFolder = "patch/lastFolder";
constexpr const char* kLastPatchFile = "patch/lastFile";
constexpr const char* kGap = "output/gapMs";
constexpr const char* kOutputEntry = "output/deviceEntry";
constexpr const char* kOutputName = "output/deviceName";
constexpr const char* kInputName = "input/deviceName";
constexpr const char* kDeviceId = "synth/deviceId";
constexpr const char* kLibraryFolder = "library/folder";
constexpr const char* kLibraryAudition = "library/audition";
constexpr const char* kLibraryGeometry = "library/geometry";
constexpr const char* kControllers = "controllers/map";
constexpr const char* kTestNoteKey = "testNote/note";
constexpr const char* kTestVelocity = "testNote/velocity";
constexpr const char* kTestLength = "testNote/lengthMs";
constexpr const char* kTestChannel = "testNote/channel";
constexpr const char* kPlayAfterEdit = "testNote/afterEachEdit";
constexpr const char* kRecentPatches = "patch/recent";
constexpr const char* kJackOutputWiring = "jack/outputWiring";
constexpr const char* kJackInputWiring = "jack/inputWiring";
constexpr const char* kKeys[] = {kLastPatchFolder, kLastPatchFile, kGap,           kOutputEntry,     kOutputName,
                                 kInputName,       kDeviceId,      kLibraryFolder, kLibraryAudition, kLibraryGeometry,
                                 kTestNoteKey,     kTestVelocity,  kTestLength,    kTestChannel,     kPlayAfterEdit,
                                 kControllers,     kRecentPatches, kJackOutputWiring, kJackInputWiring};
// A window's saved geometry is some tens of bytes.
constexpr qsizetype kMaxGeometry = 4096;

// Longer than any path or port name the system hands out; anything past
// this was not written by us.
constexpr qsizetype kMaxText = 4096;

bool UsableText(const QString& s) { return s.size() <= kMaxText && !s.contains(QChar(u'\0')); }

bool UsableFileName(const QString& s)
{
    return !s.isEmpty() && UsableText(s) && !s.contains(u'/') && s != u"." && s != u"..";
}

bool UsableFolder(const QString& s) { return !s.isEmpty() && UsableText(s) && QDir::isAbsolutePath(s); }

// "client:port", as JACK names a port.
bool UsablePortName(const QString& s)
{
    const qsizetype colon = s.indexOf(u':');
    return UsableText(s) && colon > 0 && colon + 1 < s.size();
}

// QSettings' own sync waits for its lock file for ever (a directory of that
// name, or a program that never lets go, would freeze the window), so the
// file is written here: under the same lock, but waited for this long at
// most, and replaced atomically.
constexpr int kLockWaitMs = 300;

// What a run could not write yet, per file, for the settings made later in
// the run; and whether the run has warned about that file already.
struct RunState {
    QVariantMap unwritten;
    bool warned = false;
};

RunState& StateOf(const QString& path)
{
    static std::map<QString, RunState> states;
    return states[path];
}

// What QSettings writes: blank lines, comments, [sections] and key=value
// lines of text. QSettings takes almost anything as some key or other, and
// writes it back, so junk would stay and grow with every write.
bool LooksLikeSettings(const QByteArray& text)
{
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        for (const char c : line)
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#')) continue;
        if (line.startsWith('[') ? !line.endsWith(']') : !line.contains('=')) return false;
    }
    return true;
}

// Far more than the few keys ever written.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

struct FileValues {
    QVariantMap values;
    bool broken = false;  // there, but not settings
    QString problem;      // could not be read at all
};

// Read by the program's reader, which never waits on a FIFO, and parsed by
// QSettings from a copy of a name of its own: QSettings keeps what it parsed
// by name and trusts it while size and time (to the millisecond) stay, which
// two quick atomic writes can both keep.
FileValues ReadValues(const QString& path)
{
    FileValues out;
    QByteArray bytes;
    bool tooLarge = false;
    const auto problem = ReadRegularFile(FsPath(path), [&](std::string_view chunk) {
        if (static_cast<std::size_t>(bytes.size()) + chunk.size() > kMaxFileBytes) {
            tooLarge = true;
            return false;
        }
        bytes.append(chunk.data(), static_cast<qsizetype>(chunk.size()));
        return true;
    });
    if (problem) {
        if (!problem->missing) out.problem = QString::fromStdString(problem->detail);
        return out;
    }
    if (tooLarge) {
        out.broken = true;
        return out;
    }
    QTemporaryDir folder;
    QFile copy(folder.filePath(QStringLiteral("velko.conf")));
    if (!folder.isValid() || !copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() || !copy.flush()) {
        out.problem = QStringLiteral("it cannot be copied for reading");
        return out;
    }
    copy.close();
    const QSettings file(copy.fileName(), QSettings::IniFormat);
    for (const QString& key : file.allKeys()) out.values.insert(key, file.value(key));
    // Junk is still read for what keys it yields, as before; only a write
    // moves it aside.
    out.broken = file.status() == QSettings::FormatError || !LooksLikeSettings(bytes);
    return out;
}

// The bytes QSettings would write for values: written by QSettings itself to
// a file of a folder of our own, where no other program holds the lock.
std::optional<QByteArray> IniBytes(const QVariantMap& values)
{
    QTemporaryDir folder;
    if (!folder.isValid()) return std::nullopt;
    const QString file = folder.filePath(QStringLiteral("velko.conf"));
    {
        QSettings out(file, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it) out.setValue(it.key(), it.value());
        out.sync();
        if (out.status() != QSettings::NoError) return std::nullopt;
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return values.isEmpty() ? std::optional<QByteArray>(QByteArray()) : std::nullopt;
    return f.readAll();
}

// A file that does not parse is moved aside, never written over: what it
// holds may be the user's. The first free name of velko.conf.broken,
// velko.conf.broken.2, ...
bool MoveAside(const QString& path)
{
    QString aside = path + QStringLiteral(".broken");
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".broken.%1").arg(n);
    if (!QFile::rename(path, aside)) return false;
    qWarning("the settings file %s could not be read as settings; it is now %s, and a new one is started",
             ShownPath(path).constData(), ShownPath(aside).constData());
    return true;
}

// Writes the file as it is now, with the values not written yet on top.
bool WriteSettings(const QString& path, const QVariantMap& unwritten, QVariantMap* merged, QString* why)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *why = QStringLiteral("its folder cannot be made");
        return false;
    }
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(kLockWaitMs)) {
        *why = lock.error() == QLockFile::LockFailedError
                   ? QStringLiteral("its lock file %1.lock is held").arg(QFileInfo(path).fileName())
                   : QStringLiteral("its lock file %1.lock cannot be made").arg(QFileInfo(path).fileName());
        return false;
    }
    FileValues current = ReadValues(path);
    if (!current.problem.isEmpty()) {
        *why = current.problem;
        return false;
    }
    if (current.broken) {
        if (!MoveAside(path)) {
            *why = QStringLiteral("it cannot be read as settings and cannot be moved aside");
            return false;
        }
        // The new file keeps what the old one held of ours.
        QVariantMap ours;
        for (const char* key : kKeys)
            if (current.values.contains(QLatin1String(key)))
                ours.insert(QLatin1String(key), current.values.value(QLatin1String(key)));
        current.values = ours;
    }
    for (auto it = unwritten.cbegin(); it != unwritten.cend(); ++it) current.values.insert(it.key(), it.value());
    const std::optional<QByteArray> bytes = IniBytes(current.values);
    if (!bytes) {
        *why = QStringLiteral("its contents cannot be formed");
        return false;
    }
    if (!WriteFileAtomically(path, *bytes, why)) return false;
    *merged = current.values;
    return true;
}

// "1:74:Fcutoff": the channel 1-16, the controller 0-119, the bar's name.
bool ReadMapping(const QString& entry, ControllerMap& map)
{
    const QStringList parts = entry.trimmed().split(u':');
    if (parts.size() != 3) return false;
    bool okChannel = false, okController = false;
    const int channel = parts[0].trimmed().toInt(&okChannel, 10);
    const int controller = parts[1].trimmed().toInt(&okController, 10);
    if (!okChannel || !okController || channel < 1 || channel > 16 || controller < 0 || controller > 127) return false;
    const ControllerKey key{static_cast<std::uint8_t>(channel - 1), static_cast<std::uint8_t>(controller)};
    return map.Map(key, parts[2].trimmed().toStdString());
}

}  // namespace

// The file is named .conf, not after velko.ini, so the two are never taken
// for each other, nor end up as one file when the program folder is there.
QString UserSettings::DefaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/velko/velko.conf");
}

UserSettings::UserSettings() : UserSettings(DefaultFilePath()) {}

UserSettings::UserSettings(const QString& filePath) : path_(filePath), values_(ReadValues(filePath).values)
{
    const RunState& run = StateOf(path_);
    for (auto it = run.unwritten.cbegin(); it != run.unwritten.cend(); ++it) values_.insert(it.key(), it.value());
}

UserSettings::~UserSettings() = default;

QString UserSettings::FilePath() const { return path_; }

std::optional<int> UserSettings::Int(const char* key, int min, int max) const
{
    const QVariant v = values_.value(QLatin1String(key));
    bool ok = false;
    int value = 0;
    switch (v.typeId()) {
    case QMetaType::QString: value = v.toString().trimmed().toInt(&ok, 10); break;
    case QMetaType::Int:
    case QMetaType::LongLong: value = v.toInt(&ok); break;
    default:
        // Missing, a list (a comma in the value) or some other type.
        break;
    }
    if (!ok || value < min || value > max) return std::nullopt;
    return value;
}

QString UserSettings::String(const char* key) const
{
    const QVariant v = values_.value(QLatin1String(key));
    if (v.typeId() != QMetaType::QString) return {};
    QString s = v.toString();
    return UsableText(s) ? s : QString();
}

bool UserSettings::Commit(std::initializer_list<const char*> keys)
{
    RunState& run = StateOf(path_);
    for (const char* key : keys) run.unwritten.insert(QLatin1String(key), values_.value(QLatin1String(key)));
    QVariantMap merged;
    QString why;
    if (WriteSettings(path_, run.unwritten, &merged, &why)) {
        run.unwritten.clear();
        values_ = merged;
        return true;
    }
    if (!run.warned) {
        run.warned = true;
        qWarning("cannot write the settings file %s: %s; the settings are kept until Velko ends",
                 ShownPath(path_).constData(), qUtf8Printable(why));
    }
    return false;
}

QString UserSettings::LastPatchFolder() const
{
    const QString s = String(kLastPatchFolder);
    return UsableFolder(s) ? s : QString();
}

QString UserSettings::LastPatchFileName() const
{
    const QString s = String(kLastPatchFile);
    return UsableFileName(s) ? s : QString();
}

bool UserSettings::SetLastPatch(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const QString name = info.fileName();
    if (!UsableFolder(folder) || !UsableFileName(name)) return false;
    values_.insert(QLatin1String(kLastPatchFolder), folder);
    values_.insert(QLatin1String(kLastPatchFile), name);
    return Commit({kLastPatchFolder, kLastPatchFile});
}

QStringList UserSettings::RecentPatches() const
{
    // One name comes back from the file as a string, several as a list.
    const QVariant v = values_.value(QLatin1String(kRecentPatches));
    QStringList stored;
    if (v.typeId() == QMetaType::QString)
        stored << v.toString();
    else if (v.typeId() == QMetaType::QStringList)
        stored = v.toStringList();
    QStringList out;
    for (const QString& path : stored) {
        if (out.size() == kRecentPatchesMax) break;
        if (UsableFolder(path) && !out.contains(path)) out << path;
    }
    return out;
}

bool UserSettings::AddRecentPatch(const QString& path)
{
    // A byte that is not UTF-8 (kept as a lone surrogate) would be written
    // as U+FFFD, naming another file.
    if (QString::fromUtf8(path.toUtf8()) != path || !UsableText(path)) return false;
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!UsableFolder(absolute)) return false;
    QStringList list = RecentPatches();
    list.removeAll(absolute);
    list.prepend(absolute);
    while (list.size() > kRecentPatchesMax) list.removeLast();
    values_.insert(QLatin1String(kRecentPatches), list);
    return Commit({kRecentPatches});
}

int UserSettings::GapMs() const { return Int(kGap, kGapMinMs, kGapMaxMs).value_or(kGapDefaultMs); }

bool UserSettings::SetGapMs(int ms)
{
    if (ms < kGapMinMs || ms > kGapMaxMs) return false;
    values_.insert(QLatin1String(kGap), ms);
    return Commit({kGap});
}

std::optional<StoredDevice> UserSettings::OutputDevice() const
{
    const std::optional<int> entry = Int(kOutputEntry, 0, std::numeric_limits<int>::max());
    const QString name = String(kOutputName);
    // Half a pair says nothing about which device the entry meant.
    if (!entry || name.isEmpty()) return std::nullopt;
    return StoredDevice{*entry, name};
}

bool UserSettings::SetOutputDevice(const StoredDevice& device)
{
    if (device.entry < 0 || device.name.isEmpty() || !UsableText(device.name)) return false;
    values_.insert(QLatin1String(kOutputEntry), device.entry);
    values_.insert(QLatin1String(kOutputName), device.name);
    return Commit({kOutputEntry, kOutputName});
}

QString UserSettings::InputDeviceName() const { return String(kInputName); }

bool UserSettings::SetInputDeviceName(const QString& name)
{
    if (!UsableText(name)) return false;
    values_.insert(QLatin1String(kInputName), name);
    return Commit({kInputName});
}

int UserSettings::DeviceId() const { return Int(kDeviceId, kDeviceIdMin, kDeviceIdMax).value_or(kDeviceIdDefault); }

bool UserSettings::SetDeviceId(int id)
{
    if (id < kDeviceIdMin || id > kDeviceIdMax) return false;
    values_.insert(QLatin1String(kDeviceId), id);
    return Commit({kDeviceId});
}

QString UserSettings::DefaultLibraryFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/velko/library");
}

QString UserSettings::LibraryFolder() const
{
    const QString s = String(kLibraryFolder);
    return UsableFolder(s) ? QDir::cleanPath(s) : DefaultLibraryFolder();
}

bool UserSettings::SetLibraryFolder(const QString& folder)
{
    // Stored empty, the default is followed wherever XDG_DATA_HOME points.
    if (!folder.isEmpty() && !UsableFolder(folder)) return false;
    values_.insert(QLatin1String(kLibraryFolder), folder.isEmpty() ? QString() : QDir::cleanPath(folder));
    return Commit({kLibraryFolder});
}

bool UserSettings::LibraryAudition() const { return Int(kLibraryAudition, 0, 1).value_or(1) == 1; }

bool UserSettings::SetLibraryAudition(bool on)
{
    values_.insert(QLatin1String(kLibraryAudition), on ? 1 : 0);
    return Commit({kLibraryAudition});
}

QByteArray UserSettings::LibraryGeometry() const
{
    const QVariant v = values_.value(QLatin1String(kLibraryGeometry));
    if (v.typeId() != QMetaType::QByteArray) return {};
    QByteArray g = v.toByteArray();
    return g.size() <= kMaxGeometry ? g : QByteArray();
}

bool UserSettings::SetLibraryGeometry(const QByteArray& geometry)
{
    if (geometry.size() > kMaxGeometry) return false;
    values_.insert(QLatin1String(kLibraryGeometry), geometry);
    return Commit({kLibraryGeometry});
}

int UserSettings::TestNote() const { return Int(kTestNoteKey, kTestNoteMin, kTestNoteMax).value_or(kTestNoteDefault); }

bool UserSettings::SetTestNote(int note)
{
    if (note < kTestNoteMin || note > kTestNoteMax) return false;
    values_.insert(QLatin1String(kTestNoteKey), note);
    return Commit({kTestNoteKey});
}

int UserSettings::TestVelocity() const
{
    return Int(kTestVelocity, kTestVelocityMin, kTestVelocityMax).value_or(kTestVelocityDefault);
}

bool UserSettings::SetTestVelocity(int velocity)
{
    if (velocity < kTestVelocityMin || velocity > kTestVelocityMax) return false;
    values_.insert(QLatin1String(kTestVelocity), velocity);
    return Commit({kTestVelocity});
}

int UserSettings::TestLengthMs() const
{
    return Int(kTestLength, kTestLengthMinMs, kTestLengthMaxMs).value_or(kTestLengthDefaultMs);
}

bool UserSettings::SetTestLengthMs(int ms)
{
    if (ms < kTestLengthMinMs || ms > kTestLengthMaxMs) return false;
    values_.insert(QLatin1String(kTestLength), ms);
    return Commit({kTestLength});
}

int UserSettings::TestChannel() const
{
    return Int(kTestChannel, kTestChannelByPart, kTestChannelMax).value_or(kTestChannelByPart);
}

bool UserSettings::SetTestChannel(int channel)
{
    if (channel < kTestChannelByPart || channel > kTestChannelMax) return false;
    values_.insert(QLatin1String(kTestChannel), channel);
    return Commit({kTestChannel});
}

bool UserSettings::PlayAfterEdit() const { return Int(kPlayAfterEdit, 0, 1).value_or(0) == 1; }

bool UserSettings::SetPlayAfterEdit(bool on)
{
    values_.insert(QLatin1String(kPlayAfterEdit), on ? 1 : 0);
    return Commit({kPlayAfterEdit});
}

}  // namespace velko

namespace velko {

ControllerMap UserSettings::Controllers() const
{
    const QVariant v = values_.value(QLatin1String(kControllers));
    // QSettings gives one entry back as a string and several as a list; a
    // hand-written value may hold commas inside one string.
    QStringList entries;
    if (v.typeId() == QMetaType::QStringList)
        entries = v.toStringList();
    else if (v.typeId() == QMetaType::QString)
        entries = v.toString().split(u',');
    ControllerMap map;
    for (const QString& entry : entries)
        if (UsableText(entry) && !entry.trimmed().isEmpty()) ReadMapping(entry, map);
    return map;
}

bool UserSettings::SetControllers(const ControllerMap& map)
{
    QStringList entries;
    for (const ControllerMapping& m : map.Mappings())
        entries.push_back(QStringLiteral("%1:%2:%3")
                              .arg(m.key.channel + 1)
                              .arg(m.key.controller)
                              .arg(QString::fromUtf8(m.bar->name.data(), static_cast<qsizetype>(m.bar->name.size()))));
    // An empty list would be written as no value at all.
    values_.insert(QLatin1String(kControllers), entries.isEmpty() ? QVariant(QString()) : QVariant(entries));
    return Commit({kControllers});
}
QStringList UserSettings::PortList(const char* key) const
{
    // QSettings reads a list of one back as a plain string, and a list with
    // anything but text in it as a list of variants.
    const QVariant v = values_.value(QLatin1String(key));
    QVariantList stored;
    if (v.typeId() == QMetaType::QString)
        stored = {v};
    else if (v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList)
        stored = v.toList();
    QStringList ports;
    for (const QVariant& entry : stored) {
        if (entry.typeId() != QMetaType::QString) continue;
        const QString port = entry.toString();
        if (UsablePortName(port) && !ports.contains(port) && ports.size() < kMaxRememberedPorts) ports.append(port);
    }
    return ports;
}

bool UserSettings::SetPortList(const char* key, const QStringList& ports)
{
    if (ports.size() > kMaxRememberedPorts) return false;
    for (const QString& port : ports)
        if (!UsablePortName(port)) return false;
    values_.insert(QLatin1String(key), ports);
    return Commit({key});
}

QStringList UserSettings::JackOutputWiring() const { return PortList(kJackOutputWiring); }
bool UserSettings::SetJackOutputWiring(const QStringList& ports) { return SetPortList(kJackOutputWiring, ports); }
QStringList UserSettings::JackInputWiring() const { return PortList(kJackInputWiring); }
bool UserSettings::SetJackInputWiring(const QStringList& ports) { return SetPortList(kJackInputWiring, ports); }

}  // namespace velko
