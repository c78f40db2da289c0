// The window's remembered choices, kept in the data folder (window.ini): whether it stays above
// other windows, where it was when last closed and which downloads that close cut off. A missing or unreadable file gives the
// defaults; nothing here is needed for a program's life.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

struct WindowSettings {
  bool onTop = false;
  std::optional<QPoint> position;  // the window's top-left corner, in the desktop's coordinates
  QStringList resumeAtStart;       // keys of the downloads the last close cut off
};

// The settings file of the data folder `folder`.
QString WindowSettingsPath(const QString& folder);

WindowSettings LoadWindowSettings(const QString& path);
// Replaces the file whole (written aside, then renamed), never through a link. False when it
// could not be written.
bool SaveWindowSettings(const QString& path, const WindowSettings& settings);

// Where a window of `size` opens: at `remembered` when given, else centred in `area`; either way
// moved, and cut to `area`'s height if need be, so that all of it lies inside `area` (the
// top-left corner first, so the header stays reachable).
QRect FitWindow(const QRect& area, QSize size, std::optional<QPoint> remembered);
