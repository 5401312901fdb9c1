#include "settingsfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdlib>
#include <limits>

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

QString SettingsFile::FilePath() const
{
    return QDir(dir_).filePath(QString::fromLatin1(kSettingsFileName));
}

ReadOutcome SettingsFile::Read(int entryCount) const
{
    ReadOutcome out;
    const QString wanted = QString::fromLatin1(kSettingsFileName);

    // Looked up in the listing rather than by opening, so that the letter
    // case of the stored name can be told apart on any file system.
    const QStringList names = QDir(dir_).entryList(QDir::Files | QDir::Hidden | QDir::System);
    bool exact = false;
    bool otherCase = false;
    for (const QString& name : names) {
        if (name == wanted) exact = true;
        else if (name.compare(wanted, Qt::CaseInsensitive) == 0) otherCase = true;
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

    // The listing includes FIFOs and devices; opening a FIFO would wait for
    // a writer for ever.
    if (!QFileInfo(FilePath()).isFile()) {
        out.kind = ReadOutcome::Kind::Read;
        out.entry = 0;
        out.problem = QStringLiteral("it is not a regular file");
        return out;
    }
    QFile file(FilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        out.kind = ReadOutcome::Kind::Read;
        out.entry = 0;
        out.problem = file.errorString();
        return out;
    }
    const QByteArray data = file.read(kReadLimit);
    file.close();
    return ParseSettingsText(data, entryCount);
}

ReadOutcome ParseSettingsText(const QByteArray& data, int entryCount)
{
    ReadOutcome out;
    out.kind = ReadOutcome::Kind::Read;
    out.entry = 0;
    const QList<QByteArray> lines = SplitLines(data.left(kReadLimit), 2);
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
    QSaveFile file(FilePath());
    const QByteArray bytes = Contents(entry);
    // A short write (disk full) is not always reported as an error by the
    // file layer, so the size on disk is checked before the rename.
    bool ok = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
    if (ok && file.size() != bytes.size()) {
        if (error) *error = QStringLiteral("the disk is full or the file size limit was reached");
        return false;  // the destructor throws the temporary file away
    }
    ok = ok && file.commit();
    if (!ok && error) *error = file.errorString();
    return ok;
}

}  // namespace velko
