#include "app/tolvane_app.h"

#include "app/catalogue.h"
#include "app/single_instance.h"
#include "app/tolvane_dlg.h"
#include "app/user_install.h"
#include "controls/skin.h"

CTolvaneApp::CTolvaneApp(int& argc, char** argv)
    : application_(std::make_unique<QApplication>(argc, argv)) {
  QApplication::setApplicationName(QStringLiteral("Tolvane"));
  // The desktop entry's name: Wayland's application id, so the compositor matches the window to
  // its menu entry and icon.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kLauncherAppId));
  // The window hides into the tray; that must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
}

CTolvaneApp::~CTolvaneApp() = default;

bool CTolvaneApp::InitInstance() {
  InstallFontSubstitutions();
  // A second start hands its activation token to the launcher that runs and ends; a launcher
  // that cannot claim the socket still runs, only without the check.
  SingleInstance instance(SingleInstance::ServerName(QString::fromStdU16String(CatalogueDataFolder())));
  if (instance.Claim(qgetenv("XDG_ACTIVATION_TOKEN")) == SingleInstance::Role::kHandedOver)
    return false;
  CTolvaneDlg dialog;
  QObject::connect(&instance, &SingleInstance::activationRequested, &dialog,
                   [&dialog](const QByteArray& token) { dialog.BringToFront(token); });
  dialog.DoModal();
  return false;
}

int CTolvaneApp::ExitInstance() { return 0; }

int CTolvaneApp::Run() {
  InitInstance();
  return ExitInstance();
}
