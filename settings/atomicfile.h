#pragma once

#include <QByteArray>
#include <QString>

namespace velko {

// Replaces the file at path with bytes, atomically: a temporary file beside
// it, synced, then renamed over it, so a crash or a full disk never leaves a
// half-written one. Only a regular file, or a link that ends at one, is
// replaced; a link stays a link and its target gets the new contents. A
// file the user may not write is refused ("the file is read-only"). An
// existing file keeps its permissions, and its owner and group where the
// user may give them; a second hard link keeps the old contents. On failure
// the old file is untouched and *error (if given) says why.
bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

}  // namespace velko
