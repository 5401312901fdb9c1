#pragma once

#include <initializer_list>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "messages/controllermap.h"

namespace velko {

// An output device as the setup dialog lists it: the entry index (the
// number velko.ini holds) and the name shown for it.
struct StoredDevice {
    int entry = 0;
    QString name;
    friend bool operator==(const StoredDevice&, const StoredDevice&) = default;
};

inline constexpr int kGapMinMs = 0;
inline constexpr int kGapMaxMs = 500;
inline constexpr int kGapDefaultMs = 20;
inline constexpr int kDeviceIdMin = 0x00;
inline constexpr int kDeviceIdMax = 0x1F;
inline constexpr int kDeviceIdDefault = 0x10;
inline constexpr int kTestNoteMin = 0;
inline constexpr int kTestNoteMax = 127;
inline constexpr int kTestNoteDefault = 60;  // C4
inline constexpr int kTestVelocityMin = 1;
inline constexpr int kTestVelocityMax = 127;
inline constexpr int kTestVelocityDefault = 100;
inline constexpr int kTestLengthMinMs = 50;
inline constexpr int kTestLengthMaxMs = 5000;
inline constexpr int kTestLengthDefaultMs = 500;
// The test note's channel: by part (part p plays on channel p), or one
// fixed channel, 1..16.
inline constexpr int kTestChannelByPart = 0;
inline constexpr int kTestChannelMax = 16;
inline constexpr int kRecentPatchesMax = 8;
inline constexpr int kMaxRememberedPorts = 64;

// The per-user settings: everything Velko remembers besides velko.ini,
// which keeps its own two lines and is never touched here. Every getter
// returns its default for a missing, unreadable or out-of-range value; a
// setter refuses a value its getter would not give back. Setters write at
// once and return false when the file could not be written; the value is
// then kept in memory for the rest of the run, for every UserSettings of
// the same file, and the first such failure of a run is logged as a warning.
class UserSettings {
public:
    // $XDG_CONFIG_HOME/velko/velko.conf (~/.config/velko/velko.conf).
    UserSettings();
    // Any file, in the same format; tests point this at a temporary folder.
    explicit UserSettings(const QString& filePath);
    ~UserSettings();
    UserSettings(const UserSettings&) = delete;
    UserSettings& operator=(const UserSettings&) = delete;

    // Looked up anew on every call, so XDG_CONFIG_HOME set later still counts.
    static QString DefaultFilePath();
    QString FilePath() const;

    // The folder and file name the patch dialogs last used; empty when none.
    // The folder is absolute; the file name has no directory part.
    QString LastPatchFolder() const;
    QString LastPatchFileName() const;
    // Stores the absolute folder and the file name of path.
    bool SetLastPatch(const QString& path);

    // The patch files last opened or saved, newest first, absolute, at most
    // kRecentPatchesMax and each once. A file that is gone stays listed.
    QStringList RecentPatches() const;
    // Puts path (made absolute) first; refuses a name the file cannot hold
    // as it is (bytes that are not UTF-8).
    bool AddRecentPatch(const QString& path);

    // Pause after each message's wire time, kGapMinMs..kGapMaxMs; 0 sends at once.
    int GapMs() const;
    bool SetGapMs(int ms);

    // The output device chosen at the last OK that saved velko.ini; empty
    // when none was stored or either half is unusable.
    std::optional<StoredDevice> OutputDevice() const;
    bool SetOutputDevice(const StoredDevice& device);

    // The MIDI input by name; empty means: choose by rule.
    QString InputDeviceName() const;
    bool SetInputDeviceName(const QString& name);

    // Byte 3 of every message, kDeviceIdMin..kDeviceIdMax.
    int DeviceId() const;
    bool SetDeviceId(int id);

    // The library folder: the stored one, else
    // $XDG_DATA_HOME/velko/library (~/.local/share/velko/library). Absolute.
    QString LibraryFolder() const;
    // Looked up anew on every call, as XDG_DATA_HOME may be set later.
    static QString DefaultLibraryFolder();
    // An empty folder goes back to the default.
    bool SetLibraryFolder(const QString& folder);

    // The library window's "Audition on select"; on unless turned off.
    bool LibraryAudition() const;
    bool SetLibraryAudition(bool on);
    // The library window's size and place, as QWidget::saveGeometry gives
    // them; empty when none is stored.
    QByteArray LibraryGeometry() const;
    bool SetLibraryGeometry(const QByteArray& geometry);

    // The knobs that move bars. Stored as one list of "channel:controller:bar"
    // entries, the channel counted from 1 ("1:74:Fcutoff"); an entry that
    // does not read as one, or names no bar, is skipped.
    ControllerMap Controllers() const;
    bool SetControllers(const ControllerMap& map);
    // The test note: its number, velocity, length and channel
    // (kTestChannelByPart, or 1..16).
    int TestNote() const;
    bool SetTestNote(int note);
    int TestVelocity() const;
    bool SetTestVelocity(int velocity);
    int TestLengthMs() const;
    bool SetTestLengthMs(int ms);
    int TestChannel() const;
    bool SetTestChannel(int channel);
    // Edit > Play After Each Edit; off unless turned on.
    bool PlayAfterEdit() const;
    bool SetPlayAfterEdit(bool on);
    // The JACK ports Velko's virtual port sent to and its virtual input got
    // from at the last exit, full "client:port" names; empty when none. At
    // most kMaxRememberedPorts each; a name that is no port name is left out.
    QStringList JackOutputWiring() const;
    bool SetJackOutputWiring(const QStringList& ports);
    QStringList JackInputWiring() const;
    bool SetJackInputWiring(const QStringList& ports);

private:
    std::optional<int> Int(const char* key, int min, int max) const;
    QString String(const char* key) const;
    QStringList PortList(const char* key) const;
    bool SetPortList(const char* key, const QStringList& ports);
    bool Commit(std::initializer_list<const char*> keys);

    QString path_;
    QVariantMap values_;
};

}  // namespace velko
