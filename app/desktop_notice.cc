/*
 * Sends one notice by one of two paths: a visible tray icon that supports messages shows it for
 * eight seconds; otherwise a Notify call goes on the session bus without waiting for a reply, and
 * nothing shows when that bus is not connected.
 */
#include "app/desktop_notice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSystemTrayIcon>
#include <QVariantMap>

#include "app/user_install.h"

namespace {

constexpr int kShowMs = 8000;

}  // namespace

void ShowDesktopNotice(const QString& title, const QString& text, QSystemTrayIcon* tray) {
  if (tray != nullptr && tray->isVisible() && QSystemTrayIcon::supportsMessages()) {
    tray->showMessage(title, text, QSystemTrayIcon::Information, kShowMs);
    return;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  QVariantMap hints;
  // The desktop entry lets the notification server show the launcher's name and icon.
  hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kLauncherAppId));
  // Notify's arguments in order: application name, replaces-id 0 for a new notice, icon, summary,
  // body, no actions, hints, timeout in milliseconds.
  call << QStringLiteral("Tolvane") << 0u << QString::fromLatin1(kLauncherAppId) << title << text << QStringList()
       << hints << kShowMs;
  bus.send(call);
}
