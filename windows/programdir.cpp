#include "programdir.h"

#include <QCoreApplication>

namespace velko {

QString ProgramDirectory() { return QCoreApplication::applicationDirPath(); }

}  // namespace velko
