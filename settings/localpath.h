#pragma once

#include <filesystem>

#include <sys/types.h>

#include <QByteArray>
#include <QString>

namespace velko {

// A file name on Linux is bytes, and Qt turns bytes that are not UTF-8 into
// U+FFFD, so such a name can no longer be opened. These keep every byte: a
// byte that is not part of valid UTF-8 becomes the lone surrogate U+DC00 +
// byte, which no valid UTF-8 decodes to, and goes back to the same byte.
QString PathFromBytes(const QByteArray& bytes);
QByteArray PathBytes(const QString& path);
std::filesystem::path FsPath(const QString& path);

// For messages on stderr: raw bytes and control characters as \xNN, so a
// name can neither garble the terminal nor hide what it really holds.
QByteArray ShownPath(const QString& path);

// For warnings: what a name holds instead of a regular file ("a FIFO").
const char* FileKindName(mode_t mode);

}  // namespace velko
