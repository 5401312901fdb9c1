#include "settingsfile.h"

#include <QDir>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "localpath.h"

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

// For the warning: what the name holds instead of a file.
const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

// A new file of a name of our own beside the target, removed again unless
// it was renamed into place. Made with the mode 0666 so that the umask
// applies, as it would for any new file.
struct TempFile {
    int fd = -1;
    QByteArray name;

    bool Create(const QByteArray& folder)
    {
        std::random_device seed;
        std::mt19937 gen(seed());
        for (int attempt = 0; attempt < 100; ++attempt) {
            name = folder + "/.velko.ini." + QByteArray::number(gen() % 0xFFFFFF, 36);
            fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd >= 0) return true;
            if (errno != EEXIST) break;
        }
        name.clear();
        return false;
    }

    ~TempFile()
    {
        if (fd >= 0) ::close(fd);
        if (!name.isEmpty()) ::unlink(name.constData());
    }
};

}  // namespace

SettingsFile::SettingsFile(QString directory) : dir_(std::move(directory)) {}

QString SettingsFile::FilePath() const
{
    return QDir(dir_).filePath(QString::fromLatin1(kSettingsFileName));
}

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
    // The listing includes FIFOs and devices; opening a FIFO would wait for
    // a writer for ever, and opening some devices does something. What was
    // opened is checked again, in case the name changed in between.
    const QByteArray path = PathBytes(FilePath());
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        out.problem = QStringLiteral("it is not a regular file");
        return out;
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        out.problem = QString::fromLocal8Bit(std::strerror(errno));
        return out;
    }
    QByteArray data(kReadLimit, '\0');
    qsizetype got = 0;
    bool failed = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
    while (!failed && got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, static_cast<std::size_t>(data.size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        got += n;
    }
    const int readErrno = errno;
    ::close(fd);
    if (failed) {
        out.problem = S_ISREG(st.st_mode) ? QString::fromLocal8Bit(std::strerror(readErrno))
                                           : QStringLiteral("it is not a regular file");
        return out;
    }
    data.truncate(got);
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
    const auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    const auto failErrno = [&fail](int err) { return fail(QString::fromLocal8Bit(std::strerror(err))); };

    // Only a regular file, or a link that ends at one, is replaced. Renaming
    // over a link to a device or FIFO would turn that node into a file; a
    // link to a regular file is kept and its target rewritten, as an editor
    // would, so a settings file kept elsewhere on purpose stays there.
    QByteArray target = PathBytes(FilePath());
    struct stat st {};
    bool exists = true;
    if (::lstat(target.constData(), &st) != 0) {
        if (errno != ENOENT) return failErrno(errno);
        exists = false;
    } else if (S_ISLNK(st.st_mode)) {
        char* resolved = ::realpath(target.constData(), nullptr);
        if (resolved == nullptr) {
            return fail(errno == ENOENT ? QStringLiteral("it is a symbolic link that leads nowhere")
                        : errno == ELOOP ? QStringLiteral("it is a loop of symbolic links")
                                         : QString::fromLocal8Bit(std::strerror(errno)));
        }
        target = resolved;
        std::free(resolved);
        if (::lstat(target.constData(), &st) != 0) return failErrno(errno);
    }
    if (exists && !S_ISREG(st.st_mode)) {
        return fail(QStringLiteral("it is not a regular file (%1)").arg(QString::fromLatin1(KindOf(st.st_mode))));
    }

    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
    TempFile tmp;
    if (!tmp.Create(folder)) return failErrno(errno);
    // The file keeps its permissions; a new one gets what the umask allows.
    if (exists && ::fchmod(tmp.fd, st.st_mode & 07777) != 0) return failErrno(errno);

    const QByteArray bytes = Contents(entry);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(tmp.fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != ENOSPC && errno != EFBIG && errno != EDQUOT) return failErrno(errno);
        // A short write (disk full, file size limit) is not always an error.
        if (n <= 0) return fail(QStringLiteral("the disk is full or the file size limit was reached"));
        done += n;
    }
    if (::fsync(tmp.fd) != 0) return failErrno(errno);
    if (::close(tmp.fd) != 0) {
        tmp.fd = -1;
        return failErrno(errno);
    }
    tmp.fd = -1;
    // The name may have changed hands since it was looked at.
    if (::lstat(target.constData(), &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT)
        return fail(QStringLiteral("it is not a regular file"));
    if (::rename(tmp.name.constData(), target.constData()) != 0) return failErrno(errno);
    tmp.name.clear();
    return true;
}

}  // namespace velko
