/*
 * Keeps the window's settings as "key=value" lines and places the window on screen. Loading starts
 * from the defaults and overrides only the keys whose values parse. Saving rebuilds the whole text
 * and swaps it in with a rename. FitWindow clamps a remembered or centred position into the given
 * area.
 */
#include "app/window_settings.h"

#include <QFile>
#include <QFileInfo>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

namespace {

// One "key=value" a line; unknown keys are skipped, so a later version's file still reads.
constexpr qint64 kMaxFileBytes = 4096;

}  // namespace

QString WindowSettingsPath(const QString& folder) { return folder + QStringLiteral("/window.ini"); }

WindowSettings LoadWindowSettings(const QString& path) {
  WindowSettings settings;
  QFile file(path);
  // A link at the path, or a file that will not open, gives the defaults.
  if (QFileInfo(path).isSymLink() || !file.open(QIODevice::ReadOnly)) return settings;
  // Only the first kMaxFileBytes bytes are parsed, so a line cut at that limit is read as it
  // stands.
  const QByteArray bytes = file.read(kMaxFileBytes);
  std::optional<int> x, y;
  for (const QByteArray& raw : bytes.split('\n')) {
    const QByteArray line = raw.trimmed();
    const qsizetype eq = line.indexOf('=');
    // Skips lines without '=' and lines with an empty key, such as "=5".
    if (eq <= 0) continue;
    const QByteArray key = line.left(eq).trimmed();
    const QByteArray value = line.mid(eq + 1).trimmed();
    if (key == "resume") {
      // "a,,b" gives a and b; a second resume line appends to the first.
      for (const QByteArray& k : value.split(','))
        if (!k.isEmpty()) settings.resumeAtStart << QString::fromUtf8(k);
      continue;
    }
    bool ok = false;
    const int number = value.toInt(&ok);
    // A value that is not an integer, such as "on_top=yes", leaves the default.
    if (!ok) continue;
    if (key == "on_top") settings.onTop = number != 0;
    if (key == "x") x = number;
    if (key == "y") y = number;
  }
  // A position needs both x and y; either alone leaves none.
  if (x && y) settings.position = QPoint(*x, *y);
  return settings;
}

bool SaveWindowSettings(const QString& path, const WindowSettings& settings) {
  QByteArray text = "on_top=" + QByteArray::number(settings.onTop ? 1 : 0) + "\n";
  if (settings.position)
    text += "x=" + QByteArray::number(settings.position->x()) + "\ny=" + QByteArray::number(settings.position->y()) + "\n";
  if (!settings.resumeAtStart.isEmpty()) text += "resume=" + settings.resumeAtStart.join(QLatin1Char(',')).toUtf8() + "\n";
  // Written beside the file and renamed over it: a link at the path is replaced, never written
  // through, and a cut-off write leaves the earlier file whole.
  QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
  // The temporary file lies in the same folder, so the rename stays on one file system.
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
  // fsync and close run even after a failed write, so the descriptor is always closed.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp.constData(), QFile::encodeName(path).constData()) == 0;
  if (!ok) unlink(temp.constData());
  return ok;
}

QRect FitWindow(const QRect& area, QSize size, std::optional<QPoint> remembered) {
  size.setHeight(std::min(size.height(), area.height()));
  size.setWidth(std::min(size.width(), area.width()));
  QPoint at = remembered ? *remembered
                         : QPoint(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
  // Area 0,0 1920x1080 with size 800x600: centred gives 560,240; a remembered 1500,-20 becomes
  // 1120,0. Cutting the size first keeps each clamp's upper bound at or above its lower one.
  at.setX(std::clamp(at.x(), area.left(), area.right() + 1 - size.width()));
  at.setY(std::clamp(at.y(), area.top(), area.bottom() + 1 - size.height()));
  return QRect(at, size);
}
