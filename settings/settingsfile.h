#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace velko {

inline constexpr const char* kSettingsFileName = "velko.ini";

// What reading velko.ini decided about the device list's selection.
struct ReadOutcome {
    enum class Kind {
        Missing,    // no file of that name in any letter case
        Read,       // exact-case name found and read (well-formed or not)
        OtherCase,  // found only under another letter case: not read
    };
    Kind kind = Kind::Missing;
    // Entry to select; empty means keep the current selection.
    std::optional<int> entry;
    // Why a file that was read gave entry 0 instead of its number; empty
    // when the file was well-formed.
    QString problem;
};

// What the bytes of a velko.ini that was read select among entryCount
// device list entries: kind Read, and always an entry, the file's own when
// it names one of the entries, otherwise 0 with the reason in problem. Only
// the first 4096 bytes are looked at, as only those are read from the file.
ReadOutcome ParseSettingsText(const QByteArray& data, int entryCount);

// The remembered output device, "velko.ini" in one directory.
class SettingsFile {
public:
    explicit SettingsFile(QString directory);

    // entryCount is the number of entries in the device list; an index that
    // is not one of them selects entry 0.
    ReadOutcome Read(int entryCount) const;

    // Replaces the file atomically, so a crash or a full disk never leaves a
    // half-written one. On failure the old file is untouched and *error (if
    // given) says why.
    bool Write(int entry, QString* error = nullptr) const;

    QString FilePath() const;

    // The bytes Write puts in the file for that entry.
    static QByteArray Contents(int entry);

private:
    QString dir_;
};

}  // namespace velko
