/*
 * Keeps the user's choices in an INI file through QSettings and treats what it reads as text that
 * anyone may have edited. Getters check type and range or form, and answer a missing or unusable
 * value with a default, an empty value or nullopt. Setters that can refuse a value do so before
 * touching the settings, then store it and call Commit(), which writes at once. A false result
 * therefore means either a refused value or a failed write.
 */
#include "midiout/usersettings.h"

#include <limits>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

namespace velko {

namespace {

// The part before the slash becomes the section of the INI file. Renaming a key makes the value
// saved under the old one unreachable.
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
// A window's saved geometry is some tens of bytes.
constexpr qsizetype kMaxGeometry = 4096;

// Longer than any path or port name the system hands out; anything past
// this was not written by us.
constexpr qsizetype kMaxText = 4096;

// Empty text passes; callers that need some text check for that themselves.
bool UsableText(const QString& s) { return s.size() <= kMaxText && !s.contains(QChar(u'\0')); }

bool UsableFileName(const QString& s)
{
    // Without a slash, "." or "..", the name joined to a folder can only mean an entry directly in
    // that folder.
    return !s.isEmpty() && UsableText(s) && !s.contains(u'/') && s != u"." && s != u"..";
}

// A relative folder would change its meaning with the current directory, so it is refused.
bool UsableFolder(const QString& s) { return !s.isEmpty() && UsableText(s) && QDir::isAbsolutePath(s); }

}  // namespace

// The file is named .conf, not after velko.ini, so the two are never taken
// for each other, nor end up as one file when the program folder is there.
QString UserSettings::DefaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/velko/velko.conf");
}

UserSettings::UserSettings() : UserSettings(DefaultFilePath()) {}

UserSettings::UserSettings(const QString& filePath)
    : settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

// Destroying the unique_ptr needs the complete QSettings type, which is included here.
UserSettings::~UserSettings() = default;

QString UserSettings::FilePath() const { return settings_->fileName(); }

std::optional<int> UserSettings::Int(const char* key, int min, int max) const
{
    const QVariant v = settings_->value(QLatin1String(key));
    bool ok = false;
    int value = 0;
    // Values parsed from the file arrive as strings, while one set during this run may still be an
    // integer, so both are accepted. " 7 " gives 7; "7x" and "1,2" give nullopt.
    switch (v.typeId()) {
    case QMetaType::QString: value = v.toString().trimmed().toInt(&ok, 10); break;
    case QMetaType::Int:
    case QMetaType::LongLong: value = v.toInt(&ok); break;
    default:
        // Missing, a list (a comma in the value) or some other type.
        break;
    }
    // A value out of range is dropped, not clamped, so the caller's default applies.
    if (!ok || value < min || value > max) return std::nullopt;
    return value;
}

QString UserSettings::String(const char* key) const
{
    const QVariant v = settings_->value(QLatin1String(key));
    // An unquoted comma in a hand-edited line makes QSettings return a list, which counts as no
    // text. QSettings quotes such strings when it writes them, so saved names with commas come
    // back whole.
    if (v.typeId() != QMetaType::QString) return {};
    QString s = v.toString();
    return UsableText(s) ? s : QString();
}

bool UserSettings::Commit()
{
    // sync() also takes in changes that another process made to the file, so getters may answer
    // differently afterwards.
    settings_->sync();
    // A file that did not parse stays FormatError for good, yet it is
    // written over all the same; only a failed write counts.
    return settings_->status() != QSettings::AccessError;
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
    // A relative path is made absolute against the current directory. "/home/u/a.syx" is stored as
    // "/home/u" and "a.syx"; a path ending in a slash has no file name and is refused.
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const QString name = info.fileName();
    // Both halves are checked before either is stored, so a refusal cannot leave a new folder
    // beside an old name.
    if (!UsableFolder(folder) || !UsableFileName(name)) return false;
    settings_->setValue(QLatin1String(kLastPatchFolder), folder);
    settings_->setValue(QLatin1String(kLastPatchFile), name);
    return Commit();
}

int UserSettings::GapMs() const { return Int(kGap, kGapMinMs, kGapMaxMs).value_or(kGapDefaultMs); }

bool UserSettings::SetGapMs(int ms)
{
    if (ms < kGapMinMs || ms > kGapMaxMs) return false;
    settings_->setValue(QLatin1String(kGap), ms);
    return Commit();
}

std::optional<StoredDevice> UserSettings::OutputDevice() const
{
    // Entry 0 is valid, so absence has to be told by nullopt and not by a zero.
    const std::optional<int> entry = Int(kOutputEntry, 0, std::numeric_limits<int>::max());
    const QString name = String(kOutputName);
    // Half a pair says nothing about which device the entry meant.
    if (!entry || name.isEmpty()) return std::nullopt;
    return StoredDevice{*entry, name};
}

bool UserSettings::SetOutputDevice(const StoredDevice& device)
{
    // Refuses just what OutputDevice() would not give back, so a stored pair can be read again.
    if (device.entry < 0 || device.name.isEmpty() || !UsableText(device.name)) return false;
    settings_->setValue(QLatin1String(kOutputEntry), device.entry);
    settings_->setValue(QLatin1String(kOutputName), device.name);
    return Commit();
}

QString UserSettings::InputDeviceName() const { return String(kInputName); }

bool UserSettings::SetInputDeviceName(const QString& name)
{
    // An empty name is allowed, unlike for the output device, and reads back the same as no saved
    // name.
    if (!UsableText(name)) return false;
    settings_->setValue(QLatin1String(kInputName), name);
    return Commit();
}

int UserSettings::DeviceId() const { return Int(kDeviceId, kDeviceIdMin, kDeviceIdMax).value_or(kDeviceIdDefault); }

bool UserSettings::SetDeviceId(int id)
{
    if (id < kDeviceIdMin || id > kDeviceIdMax) return false;
    settings_->setValue(QLatin1String(kDeviceId), id);
    return Commit();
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
    // An empty folder means the default. The key is removed instead of storing the default path,
    // so LibraryFolder() works it out anew on each call.
    if (folder.isEmpty()) {
        settings_->remove(QLatin1String(kLibraryFolder));
        return Commit();
    }
    if (!UsableFolder(folder)) return false;
    // cleanPath() gives one spelling per path: "/a/b/../c/" is stored as "/a/c". The getter cleans
    // again because the file may have been edited by hand.
    settings_->setValue(QLatin1String(kLibraryFolder), QDir::cleanPath(folder));
    return Commit();
}

// On unless the file holds a 0: a missing value, or one such as 2 or "true", falls back to 1.
bool UserSettings::LibraryAudition() const { return Int(kLibraryAudition, 0, 1).value_or(1) == 1; }

bool UserSettings::SetLibraryAudition(bool on)
{
    // Stored as 1 or 0 because Int() accepts neither a bool nor the text "true".
    settings_->setValue(QLatin1String(kLibraryAudition), on ? 1 : 0);
    return Commit();
}

QByteArray UserSettings::LibraryGeometry() const
{
    const QVariant v = settings_->value(QLatin1String(kLibraryGeometry));
    // QSettings marks byte arrays in the INI file and restores them with their type, so a plain
    // string under this key is not taken for a geometry.
    if (v.typeId() != QMetaType::QByteArray) return {};
    QByteArray g = v.toByteArray();
    return g.size() <= kMaxGeometry ? g : QByteArray();
}

bool UserSettings::SetLibraryGeometry(const QByteArray& geometry)
{
    // The same limit as in LibraryGeometry(), so nothing is saved that would read back as empty.
    if (geometry.size() > kMaxGeometry) return false;
    settings_->setValue(QLatin1String(kLibraryGeometry), geometry);
    return Commit();
}

}  // namespace velko
