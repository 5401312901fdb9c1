#include "programdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "patchfile.h"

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

// Paths go to stderr; keep control characters from reaching the terminal.
QByteArray Shown(const QString& path)
{
    QByteArray out;
    for (char c : path.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            out += QByteArray("\\x") + QByteArray::number(u, 16).rightJustified(2, '0').toUpper();
        } else {
            out += c;
        }
    }
    return out;
}

// Anything at all under that name, a dangling symlink included.
bool Occupied(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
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
        VELKO_INSTALL_FULL_BINDIR, "/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin",
        "/bin", "/sbin", "/usr/games", "/usr/local/games",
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
    if (::faccessat(AT_FDCWD, QFile::encodeName(exeDir).constData(), W_OK | X_OK, AT_EACCESS) != 0) return false;
    return ::geteuid() != 0 || !IsSystemBinFolder(exeDir);
}

ProgramDirChoice ResolveProgramDirectory(const QString& exeDir, const QString& userDir, const QString& templatePath)
{
    if (IsPortableFolder(exeDir)) return {exeDir, true, false};
    if (userDir.isEmpty()) {
        qWarning("Velko: \"%s\" is not writable and there is no per-user data folder; velko.ini cannot be saved",
                 Shown(exeDir).constData());
        return {exeDir, false, false};
    }

    ProgramDirChoice choice{QDir::cleanPath(userDir), false, false};
    if (!QDir().mkpath(choice.directory)) {
        qWarning("Velko: cannot create the folder \"%s\"; velko.ini cannot be saved",
                 Shown(choice.directory).constData());
        return choice;
    }
    const QString dest = choice.directory + QLatin1Char('/') + kTemplateName;
    if (Occupied(dest)) return choice;  // the user's own copy, edited or not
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
    if (QFileInfo::exists(beside)) return beside;
    // The per-user data folder is where the copy goes, not a source of it.
    const QString userData = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        if (QDir::cleanPath(dir) == userData) continue;
        const QString candidate = QDir::cleanPath(dir + QStringLiteral("/velko/") + kTemplateName);
        if (QFileInfo::exists(candidate)) return candidate;
    }
    return beside;
}

QString ProgramDirectory()
{
    static const QString dir = [] {
        const QString exeDir = QCoreApplication::applicationDirPath();
        return ResolveProgramDirectory(exeDir, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                                       FindPatchTemplate(exeDir))
            .directory;
    }();
    return dir;
}

}  // namespace velko
