#include "settings/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "settings/localpath.h"

namespace velko {

namespace {

// A new file of a name of our own beside the target, removed again unless
// it was renamed into place. Made with the mode 0666 so that the umask
// applies, as it would for any new file.
struct TempFile {
    int fd = -1;
    QByteArray name;

    bool Create(const QByteArray& folder, const QByteArray& baseName)
    {
        std::random_device seed;
        std::mt19937 gen(seed());
        for (int attempt = 0; attempt < 100; ++attempt) {
            name = folder + "/." + baseName.left(200) + "." + QByteArray::number(gen() % 0xFFFFFF, 36);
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

bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error)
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
    QByteArray target = PathBytes(path);
    struct stat st {};
    bool exists = true;
    if (::lstat(target.constData(), &st) != 0) {
        if (errno != ENOENT) return failErrno(errno);
        exists = false;
    } else if (S_ISLNK(st.st_mode)) {
        char* resolved = ::realpath(target.constData(), nullptr);
        if (resolved == nullptr) {
            return fail(errno == ENOENT  ? QStringLiteral("it is a symbolic link that leads nowhere")
                        : errno == ELOOP ? QStringLiteral("it is a loop of symbolic links")
                                         : QString::fromLocal8Bit(std::strerror(errno)));
        }
        target = resolved;
        std::free(resolved);
        if (::lstat(target.constData(), &st) != 0) return failErrno(errno);
    }
    if (exists && !S_ISREG(st.st_mode)) {
        return fail(QStringLiteral("it is not a regular file (%1)").arg(QString::fromLatin1(FileKindName(st.st_mode))));
    }
    // The rename needs write permission on the folder only; a file the user
    // may not write is not replaced behind his back.
    if (exists && ::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0) {
        if (errno == EACCES || errno == EROFS) return fail(QStringLiteral("the file is read-only"));
        return failErrno(errno);
    }

    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
    TempFile tmp;
    if (!tmp.Create(folder, target.mid(slash + 1))) return failErrno(errno);
    // The file keeps its owner and group where we may give them (root may;
    // a user may give a group he is in), and its permissions after that, as
    // a change of owner clears the set-ID bits. A new one gets what the
    // umask allows.
    if (exists && ::fchown(tmp.fd, st.st_uid, st.st_gid) != 0)
        (void)!::fchown(tmp.fd, static_cast<uid_t>(-1), st.st_gid);
    if (exists && ::fchmod(tmp.fd, st.st_mode & 07777) != 0) return failErrno(errno);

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
