// A desktop notification, for news the user may miss while the window is hidden or behind
// others: the tray icon's message when the icon shows, else org.freedesktop.Notifications on
// the session bus. Never waits: a desktop without either shows nothing.
#pragma once

#include <QString>

class QSystemTrayIcon;

void ShowDesktopNotice(const QString& title, const QString& text, QSystemTrayIcon* tray);
