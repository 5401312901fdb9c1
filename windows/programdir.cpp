#include "windows/programdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <vector>

#include "settings/localpath.h"
#include "messages/patchfile.h"

// Set by the build from GNUInstallDirs; the defaults match its defaults.
#ifndef VELKO_DATA_FROM_BIN
#define VELKO_DATA_FROM_BIN "../share"
#endif
#ifndef VELKO_INSTALL_FULL_BINDIR
#define VELKO_INSTALL_FULL_BINDIR "/usr/local/bin"
#endif

namespace velko {

namespace {

const QString kTemplateName = QString::fromLatin1(kPatchFileName.data(), static_cast<qsizetype>(kPatchFileName.size()));

// A template bigger than this is not a patch file; the reader needs far less.
constexpr qint64 kTemplateLimit = static_cast<qint64>(kPatchReadLimit);

QByteArray Shown(const QString& path) { return ShownPath(path); }

// Anything at all under that name, a dangling symlink included.
bool Occupied(const QString& path)
{
    struct stat st {};
    return ::lstat(PathBytes(path).constData(), &st) == 0;
}

enum class CopyResult { Copied, AlreadyThere, Failed };

// A complete copy or none: the bytes go to a private temporary file that is
// then hard-linked under the final name. link() neither follows nor replaces
// whatever may have appeared there meanwhile.
CopyResult CopyIfAbsent(const QString& from, const QString& to, QString* problem)
{
    const QFileInfo source(from);
    if (!source.isFile()) {
        *problem = QStringLiteral("not a regular file");
        return CopyResult::Failed;
    }
    if (source.size() > kTemplateLimit) {
        *problem = QStringLiteral("too large for a patch file");
        return CopyResult::Failed;
    }
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        *problem = in.errorString();
        return CopyResult::Failed;
    }
    const QByteArray bytes = in.read(kTemplateLimit + 1);
    if (in.error() != QFileDevice::NoError || bytes.size() > kTemplateLimit) {
        *problem = bytes.size() > kTemplateLimit ? QStringLiteral("too large for a patch file") : in.errorString();
        return CopyResult::Failed;
    }

    QTemporaryFile tmp(QFileInfo(to).absolutePath() + QStringLiteral("/.patchinit-XXXXXX"));
    if (!tmp.open()) {
        *problem = tmp.errorString();
        return CopyResult::Failed;
    }
    if (tmp.write(bytes) != bytes.size() || !tmp.flush()) {
        *problem = tmp.errorString();
        return CopyResult::Failed;
    }
    if (::link(QFile::encodeName(tmp.fileName()).constData(), QFile::encodeName(to).constData()) != 0) {
        if (errno == EEXIST) return CopyResult::AlreadyThere;
        *problem = QString::fromLocal8Bit(std::strerror(errno));
        return CopyResult::Failed;
    }
    return CopyResult::Copied;  // the temporary name goes with tmp
}

QString Canonical(const QString& dir)
{
    const QString c = QFileInfo(dir).canonicalFilePath();
    return c.isEmpty() ? QDir::cleanPath(QDir(dir).absolutePath()) : c;
}

}  // namespace

bool IsSystemBinFolder(const QString& dir)
{
    static const char* const kSystemBins[] = {
        VELKO_INSTALL_FULL_BINDIR, "/usr/bin", "/usr/sbin", "/usr/local/bin",
        "/usr/local/sbin",         "/bin",     "/sbin",     "/usr/games",
        "/usr/local/games",
    };
    if (dir.isEmpty()) return false;
    const QString c = Canonical(dir);
    for (const char* bin : kSystemBins) {
        if (c == Canonical(QString::fromLocal8Bit(bin))) return true;
    }
    return false;
}

bool IsPortableFolder(const QString& exeDir)
{
    if (exeDir.isEmpty()) return false;
    // The effective user decides, as it does for the files written later.
    if (::faccessat(AT_FDCWD, PathBytes(exeDir).constData(), W_OK | X_OK, AT_EACCESS) != 0) return false;
    return ::geteuid() != 0 || !IsSystemBinFolder(exeDir);
}

ProgramDirChoice ResolveProgramDirectory(const QString& exeDir, const QString& userDir, const QString& templatePath)
{
    if (IsPortableFolder(exeDir)) return {exeDir, exeDir, true, false};
    // Reading needs no write permission: a patchinit.txt beside the program
    // is the one meant, wherever velko.ini has to go.
    const bool patchBeside = !exeDir.isEmpty() && Occupied(exeDir + QLatin1Char('/') + kTemplateName);
    if (userDir.isEmpty()) {
        qWarning("Velko: \"%s\" is not writable and there is no per-user data folder; velko.ini cannot be saved",
                 Shown(exeDir).constData());
        return {exeDir, exeDir, false, false};
    }

    ProgramDirChoice choice{QDir::cleanPath(userDir), QDir::cleanPath(userDir), false, false};
    if (patchBeside) choice.patchDirectory = exeDir;
    if (!QDir().mkpath(choice.directory)) {
        qWarning("Velko: cannot create the folder \"%s\"; velko.ini cannot be saved",
                 Shown(choice.directory).constData());
        return choice;
    }
    const QString dest = choice.directory + QLatin1Char('/') + kTemplateName;
    if (patchBeside || Occupied(dest)) return choice;  // the user's own copy, edited or not
    if (templatePath.isEmpty() || !QFileInfo::exists(templatePath)) {
        qWarning("Velko: the patch template \"%s\" is missing; Initialize > Part needs \"%s\"",
                 Shown(templatePath).constData(), Shown(dest).constData());
        return choice;
    }
    QString problem;
    switch (CopyIfAbsent(templatePath, dest, &problem)) {
    case CopyResult::Copied: choice.templateCopied = true; break;
    case CopyResult::AlreadyThere: break;
    case CopyResult::Failed:
        qWarning("Velko: cannot copy the patch template \"%s\" to \"%s\": %s", Shown(templatePath).constData(),
                 Shown(dest).constData(), Shown(problem).constData());
        break;
    }
    return choice;
}

QString FindPatchTemplate(const QString& exeDir)
{
    const QString beside = QDir::cleanPath(exeDir + QStringLiteral("/" VELKO_DATA_FROM_BIN "/velko/") + kTemplateName);
    if (Occupied(beside)) return beside;
    // The per-user data folder is where the copy goes, not a source of it.
    const QString userData = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        if (QDir::cleanPath(dir) == userData) continue;
        const QString candidate = QDir::cleanPath(dir + QStringLiteral("/velko/") + kTemplateName);
        if (QFileInfo::exists(candidate)) return candidate;
    }
    return beside;
}

namespace {

// The folder of the running executable from the raw bytes the system hands
// back: Qt gives up on a path that is not valid UTF-8. Empty, with the
// reason in *why, when the system cannot say (a path past its length limit).
QString ExecutableFolder(QString* why)
{
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) {
            *why = QString::fromLocal8Bit(std::strerror(errno));
            return {};
        }
        if (static_cast<std::size_t>(n) < buf.size()) {
            const QByteArray path(buf.data(), n);
            const qsizetype slash = path.lastIndexOf('/');
            if (!path.startsWith('/') || slash < 0) {
                *why = QStringLiteral("the system gave \"%1\"").arg(QString::fromUtf8(ShownPath(PathFromBytes(path))));
                return {};
            }
            return PathFromBytes(slash == 0 ? QByteArray("/") : path.left(slash));
        }
        if (buf.size() >= (std::size_t{1} << 20)) {
            *why = QStringLiteral("its path is too long");
            return {};
        }
        buf.resize(buf.size() * 2);
    }
}

const ProgramDirChoice& Chosen()
{
    static const ProgramDirChoice choice = [] {
        QString why;
        const QString exeDir = ExecutableFolder(&why);
        const QString userDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (exeDir.isEmpty()) {
            // Never another folder without saying so.
            qWarning(
                "Velko: cannot find the folder the program is in (%s); using \"%s\" for velko.ini and "
                "patchinit.txt instead",
                Shown(why).constData(), Shown(userDir).constData());
        }
        return ResolveProgramDirectory(exeDir, userDir, FindPatchTemplate(exeDir));
    }();
    return choice;
}

}  // namespace

QString ProgramDirectory() { return Chosen().directory; }

QString PatchDirectory() { return Chosen().patchDirectory; }

}  // namespace velko
