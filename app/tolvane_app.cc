#include "app/tolvane_app.h"

#include <cstdio>

#include "app/catalogue.h"
#include "app/single_instance.h"
#include "app/tolvane_dlg.h"
#include "app/ui_language.h"
#include "app/user_install.h"
#include "controls/message_box.h"
#include "controls/skin.h"

namespace {

// Before the window exists: on standard error for a start from a terminal or a script, and in
// the launcher's message box for a start from the menu.
void Tell(const QString& message) {
  std::fprintf(stderr, "%s\n", message.toUtf8().constData());
  std::fflush(stderr);
  CMessageBox box;
  box.SetButtons(CMessageBox::Buttons::Ok);
  box.SetMessage(message);
  box.DoModal();
}

}  // namespace

CTolvaneApp::CTolvaneApp(int& argc, char** argv)
    : application_(std::make_unique<QApplication>(argc, argv)) {
  QApplication::setApplicationName(QStringLiteral("Tolvane"));
  // The desktop entry's name: Wayland's application id, so the compositor matches the window to
  // its menu entry and icon.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kLauncherAppId));
  // The window hides into the tray; that must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  // Chinese for a Chinese locale, English for every other; before any text is made.
  if (!InstallWindowLanguage(*application_, LanguageFromEnvironment()))
    std::fprintf(stderr, "tolvane: the English texts could not be loaded; showing the Chinese ones\n");
}

CTolvaneApp::~CTolvaneApp() = default;

bool CTolvaneApp::InitInstance() {
  InstallFontSubstitutions();
  // One launcher per data folder: the data folder is made and locked, or a later start hands
  // its activation token to the launcher holding the lock and ends, before any window and
  // before any clean-up. Everything the launcher deletes at start (leftovers of killed installs,
  // stale files) runs below, under the lock, which `instance` holds until the process ends.
  SingleInstance instance(QString::fromStdU16String(CatalogueDataFolder()),
                          SingleInstance::FoldersFromEnvironment());
  switch (instance.Claim(qgetenv("XDG_ACTIVATION_TOKEN"))) {
    case SingleInstance::Role::kFirst:
      if (!instance.error().isEmpty())
        std::fprintf(stderr, "tolvane: %s\n", instance.error().toUtf8().constData());
      break;
    case SingleInstance::Role::kHandedOver:
      return false;
    case SingleInstance::Role::kNotResponding:
      Tell(QCoreApplication::translate("Launcher", "Tolvane 已在运行，但没有响应"));
      exit_code_ = 1;
      return false;
    case SingleInstance::Role::kFailed:
      Tell(QCoreApplication::translate("Launcher", "Tolvane 无法使用它的数据文件夹：%1").arg(instance.error()));
      exit_code_ = 1;
      return false;
  }
  CTolvaneDlg dialog;
  QObject::connect(&instance, &SingleInstance::activationRequested, &dialog,
                   [&dialog](const QByteArray& token) { dialog.BringToFront(token); });
  dialog.DoModal();
  return false;
}

int CTolvaneApp::ExitInstance() { return exit_code_; }

int CTolvaneApp::Run() {
  InitInstance();
  return ExitInstance();
}
