#pragma once

#include <QString>

namespace velko {

// The folder velko.ini and patchinit.txt live in. Decided once per run (the
// first call) and the same answer afterwards; everything that needs the
// folder asks this.
QString ProgramDirectory();
// Where patchinit.txt is read from: beside the program whenever one is
// there, even when velko.ini has to live in the per-user folder.
QString PatchDirectory();

struct ProgramDirChoice {
    QString directory;            // velko.ini and velko-out.syx
    QString patchDirectory;       // patchinit.txt
    bool portable = false;        // the executable's own folder
    bool templateCopied = false;  // patchinit.txt was put there just now
};

// The rule behind ProgramDirectory(), free of the running process so it can
// be tested: a portable copy (exeDir usable, see IsPortableFolder) keeps its
// files beside itself; otherwise userDir is created and the patch template is
// copied into it unless a patchinit.txt (perhaps edited) is already there
// or one sits beside the program, which is then the one read.
// Problems are reported as warnings; a folder is always chosen.
ProgramDirChoice ResolveProgramDirectory(const QString& exeDir, const QString& userDir, const QString& templatePath);

// Writable by the effective user. For root, whom permissions do not stop,
// a system bin folder never counts: an installed copy run as root must not
// drop its files next to the system's programs.
bool IsPortableFolder(const QString& exeDir);

// The bin folder this build installs into, or a standard system one.
bool IsSystemBinFolder(const QString& dir);

// Where an installed copy's patch template is: beside the installed share
// folder relative to the executable (so any prefix works), else the first
// system data folder that has one. When none exists, the path relative to
// the executable, so a warning can name where it was expected.
QString FindPatchTemplate(const QString& exeDir);

}  // namespace velko
