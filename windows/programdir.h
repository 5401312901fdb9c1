#pragma once

#include <QString>

namespace velko {

// The folder velko.ini and patchinit.txt live in: the one that holds the
// executable.
QString ProgramDirectory();

}  // namespace velko
