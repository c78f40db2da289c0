#include "resources/resource_ids.h"

#include <QFile>

namespace resource_ids {

// The pictures ride in this library through the Qt resource system; this lets a program check
// that they were linked in.
bool PicturesLinked() { return QFile::exists(QStringLiteral(":/png/%1.png").arg(kHeader)); }

}  // namespace resource_ids
