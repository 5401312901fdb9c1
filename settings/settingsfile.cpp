#include "settings/settingsfile.h"

#include <QDir>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "settings/fileread.h"
#include "settings/atomicfile.h"
#include "settings/localpath.h"

namespace velko {

namespace {

constexpr const char* kHeader = "[Velko Setup]";
constexpr const char* kOutputKey = "Output =";
// The file is two short lines; anything past this is junk and is not read.
constexpr qint64 kReadLimit = 4096;

// Splits at CR, CR LF or a lone LF (so a file saved by a Unix editor still
// reads). The last line needs no end.
QList<QByteArray> SplitLines(const QByteArray& data, int wanted)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    const qsizetype n = data.size();
    while (start < n && lines.size() < wanted) {
        qsizetype end = start;
        while (end < n && data[end] != '\r' && data[end] != '\n') ++end;
        lines.append(data.mid(start, end - start));
        if (end < n && data[end] == '\r' && end + 1 < n && data[end + 1] == '\n') ++end;
        start = end + 1;
    }
    return lines;
}

std::optional<int> ParseIndex(QByteArray text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t')) text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t')) text.chop(1);
    qsizetype i = 0;
    const bool negative = !text.isEmpty() && text[0] == '-';
    if (negative) ++i;
    if (i == text.size()) return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int>::max()) return std::nullopt;
    }
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

SettingsFile::SettingsFile(QString directory) : dir_(std::move(directory)) {}

QString SettingsFile::FilePath() const { return QDir(dir_).filePath(QString::fromLatin1(kSettingsFileName)); }

ReadOutcome SettingsFile::Read(int entryCount) const
{
    ReadOutcome out;
    const QByteArray dir = PathBytes(dir_);

    // Looked up in the listing rather than by opening, so that the letter
    // case of the stored name can be told apart on any file system. A
    // directory of that name does not count as a file.
    bool exact = false;
    bool otherCase = false;
    if (DIR* d = ::opendir(dir.isEmpty() ? "." : dir.constData())) {
        while (const dirent* e = ::readdir(d)) {
            const bool same = std::strcmp(e->d_name, kSettingsFileName) == 0;
            if (!same && ::strcasecmp(e->d_name, kSettingsFileName) != 0) continue;
            struct stat st {};
            if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) continue;
            (same ? exact : otherCase) = true;
        }
        ::closedir(d);
    }
    if (!exact) {
        if (otherCase) {
            out.kind = ReadOutcome::Kind::OtherCase;
        } else {
            out.kind = ReadOutcome::Kind::Missing;
            out.entry = 0;
        }
        return out;
    }

    out.kind = ReadOutcome::Kind::Read;
    out.entry = 0;
    // The listing includes FIFOs and devices; the reader refuses them
    // without waiting, whatever the name has become since the listing.
    QByteArray data;
    const auto problem = ReadRegularFile(PathBytes(FilePath()).toStdString(), [&](std::string_view chunk) {
        const auto room = static_cast<std::size_t>(kReadLimit - data.size());
        data.append(chunk.data(), static_cast<qsizetype>(std::min(chunk.size(), room)));
        return data.size() < kReadLimit;
    });
    if (problem) {
        out.problem = QString::fromStdString(problem->detail);
        return out;
    }
    return ParseSettingsText(data, entryCount);
}

ReadOutcome ParseSettingsText(const QByteArray& data, int entryCount)
{
    ReadOutcome out;
    out.kind = ReadOutcome::Kind::Read;
    out.entry = 0;
    // Editors on some systems save a UTF-8 byte order mark; the header is
    // still the header behind it, as in the patch file.
    QByteArray text = data.left(kReadLimit);
    if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
    const QList<QByteArray> lines = SplitLines(text, 2);
    if (lines.isEmpty() || lines[0] != kHeader) {
        out.problem = QStringLiteral("first line is not \"%1\"").arg(QString::fromLatin1(kHeader));
        return out;
    }
    if (lines.size() < 2) {
        out.problem = QStringLiteral("no second line");
        return out;
    }
    if (!lines[1].startsWith(kOutputKey)) {
        out.problem = QStringLiteral("second line does not start with \"%1\"").arg(QString::fromLatin1(kOutputKey));
        return out;
    }
    const std::optional<int> index = ParseIndex(lines[1].mid(qsizetype(qstrlen(kOutputKey))));
    if (!index) {
        out.problem = QStringLiteral("output entry is not a number");
        return out;
    }
    if (*index < 0 || *index >= entryCount) {
        out.problem = QStringLiteral("output entry %1 is not in the device list").arg(*index);
        return out;
    }
    out.entry = *index;
    return out;
}

QByteArray SettingsFile::Contents(int entry)
{
    // Numeric print form: a space where a sign would go, the digits, a space.
    QByteArray line2 = kOutputKey;
    line2 += entry < 0 ? "-" : " ";
    line2 += QByteArray::number(std::llabs(static_cast<long long>(entry)));
    line2 += ' ';
    return QByteArray(kHeader) + "\r\n" + line2 + "\r\n";
}

bool SettingsFile::Write(int entry, QString* error) const
{
    return WriteFileAtomically(FilePath(), Contents(entry), error);
}

}  // namespace velko
