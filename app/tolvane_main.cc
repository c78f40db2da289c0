// The launcher. Without arguments it opens its window; `--install-user` installs it for the
// current user instead (no display needed).
#include <clocale>
#include <cstdio>
#include <cstring>

#include "app/tolvane_app.h"
#include "app/user_install.h"

namespace {

int InstallForCurrentUser() {
  const UserInstallRequest request = CurrentUserInstallRequest();
  const UserInstallReport report = InstallForUser(request);
  for (const std::string& path : report.written) std::printf("installed %s\n", path.c_str());
  if (!report.error.empty()) {
    std::fprintf(stderr, "tolvane: %s\n", report.error.c_str());
    return 1;
  }
  std::printf("Tolvane is in the application menu; it runs from %s/%s\n",
              request.data_folder.c_str(), kLauncherFileName);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--install-user") == 0) return InstallForCurrentUser();
  // A locale the system has not generated (LANG=zh_CN.UTF-8 on a machine without it) leaves the
  // C library in plain ASCII, and the window system then gets mangled non-ASCII titles. The
  // window's language comes from the variables alone; the character set should stay UTF-8.
  if (std::setlocale(LC_ALL, "") == nullptr) std::setlocale(LC_CTYPE, "C.UTF-8");
  CTolvaneApp app(argc, argv);
  return app.Run();
}
