/*
 * Installs the running launcher for the current user without root. CurrentUserInstallRequest
 * gathers the executable's path, the data folder and the data home. InstallForUser copies the
 * executable into the data folder, then writes the icons, the metainfo and, last of all, the
 * desktop entry, each through WriteFileAtomically. The entry and metainfo come from compiled-in Qt
 * resources, and the entry's placeholder is filled with the launcher's path. The first failure
 * stops the run, and the report keeps the files written before it.
 */
#include "app/user_install.h"

#include <QFile>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/catalogue.h"
#include "platform/desktop_entry.h"
#include "platform/paths.h"

namespace {

// Hicolor sizes written; 256 reuses the plain 128 resource, the others have resources named after
// their size.
constexpr int kIconSizes[] = {48, 64, 128, 256};

bool ReadResource(const QString& name, std::string& out) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  out.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
  return true;
}

// False when the file cannot be opened or a read sets badbit; reaching end of file alone counts as
// success.
bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Compares device and inode, so a symlink or another spelling of the same path still matches;
// false when either stat fails, as before the first install.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

UserInstallRequest CurrentUserInstallRequest() {
  UserInstallRequest request;
  request.running_executable = RunningExecutablePath();
  request.data_folder = PathToNative(CatalogueDataFolder());
  request.data_home = UserDataHome();
  return request;
}

UserInstallReport InstallForUser(const UserInstallRequest& request) {
  UserInstallReport report;
  // Records the error (empty on success), lists the path only when written and returns whether to
  // go on, so a caller can return the report unchanged.
  auto write = [&](const std::string& path, const std::string& content, mode_t mode) {
    report.error = WriteFileAtomically(path, content, mode);
    if (report.error.empty()) report.written.push_back(path);
    return report.error.empty();
  };
  if (request.running_executable.empty()) {
    report.error = "cannot name the running launcher's file";
    return report;
  }
  if (request.data_folder.empty() || request.data_home.empty()) {
    report.error = "no home folder: set HOME or XDG_DATA_HOME";
    return report;
  }

  const std::string launcher = request.data_folder + "/" + kLauncherFileName;
  // Skipped when already running from the installed file, which would otherwise be read and
  // replaced by itself.
  if (!SameFile(request.running_executable, launcher)) {
    std::string program;
    if (!ReadWholeFile(request.running_executable, program)) {
      report.error = "cannot read " + request.running_executable;
      return report;
    }
    if (!write(launcher, program, 0755)) return report;
  }

  std::string entry;
  std::string metainfo;
  const QString id = QString::fromLatin1(kLauncherAppId);
  if (!ReadResource(QStringLiteral(":/desktop/%1.desktop.in").arg(id), entry) ||
      !ReadResource(QStringLiteral(":/desktop/%1.metainfo.xml").arg(id), metainfo)) {
    report.error = "the desktop entry is not built into this launcher";
    return report;
  }
  const std::string placeholder = "@TOLVANE_EXEC@";
  // Only the first placeholder is replaced; an entry without one is written unchanged.
  const size_t at = entry.find(placeholder);
  if (at != std::string::npos) entry.replace(at, placeholder.size(), DesktopExecArgument(launcher));

  for (int size : kIconSizes) {
    std::string picture;
    // Size 48 reads ":/icon/128_48.png", size 256 reads ":/icon/128.png".
    const QString name = size == 256 ? QStringLiteral(":/icon/128.png")
                                     : QStringLiteral(":/icon/128_%1.png").arg(size);
    if (!ReadResource(name, picture)) {
      report.error = "the " + std::to_string(size) + " pixel icon is not built into this launcher";
      return report;
    }
    if (!write(HicolorIconPath(request.data_home, kLauncherAppId, size), picture, 0644)) return report;
  }
  if (!write(request.data_home + "/metainfo/" + kLauncherAppId + ".metainfo.xml", metainfo, 0644))
    return report;
  // The entry last: a menu item appears only once everything it names is in place.
  write(DesktopEntryPath(request.data_home, kLauncherAppId), entry, 0644);
  // When the entry's write fails, report.error already holds its reason.
  return report;
}
