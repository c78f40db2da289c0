/*
 * Works out where the running executable is and where the launcher keeps its data, and offers
 * small file-system helpers. The start directory is captured once during static initialisation,
 * and DataFolderPath uses it to anchor a relative TOLVANE_DATA_DIR. Otherwise data paths come from
 * UserDataHome, which prefers an absolute XDG_DATA_HOME and falls back to the home folder from
 * HOME or the password database. Paths cross between UTF-16 and UTF-8 only through PathToNative
 * and PathFromNative.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/text.h"

namespace {

// The directory the process started in, taken before main so that a relative TOLVANE_DATA_DIR
// keeps meaning the same folder after the launcher changes its current directory.
std::string StartDirectory() {
  std::vector<char> buffer(4096);
  // getcwd fails with ERANGE when the buffer is too small, so the buffer doubles until the path
  // fits (4096, 8192, and so on). Any other failure gives empty, and a relative TOLVANE_DATA_DIR
  // is then used as given.
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}
const std::string g_start_directory = StartDirectory();

std::string HomeFolder() {
  const char* home = getenv("HOME");
  // An absolute HOME wins; otherwise the password entry of the real user id is read, with a
  // 16384-byte buffer for its strings.
  if (home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return std::string();
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::u16string ModuleFolderPath() {
  std::vector<char> buffer(4096);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink neither terminates nor reports truncation, so a result that fills the whole buffer
  // may have been cut and is rejected.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::u16string();
  std::string path(buffer.data(), static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::u16string();
  // The slash is kept, so /opt/app/launcher gives /opt/app/.
  return PathFromNative(path.substr(0, slash + 1));
}

std::string RunningExecutablePath() {
  char buffer[4096];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return "";
  std::string path(buffer, static_cast<size_t>(length));
  // A launcher whose file was removed or replaced since it started has nothing to replace.
  struct stat named, running;
  // stat on /proc/self/exe reaches the running image itself, while stat on the name reaches
  // whatever is at that name now. The two agree in device and inode only when they are the same
  // file.
  if (stat(path.c_str(), &named) != 0 || stat("/proc/self/exe", &running) != 0 ||
      named.st_dev != running.st_dev || named.st_ino != running.st_ino) {
    return "";
  }
  return path;
}

std::u16string DataFolderPath(std::u16string_view sub) {
  const char* own = getenv("TOLVANE_DATA_DIR");
  if (own != nullptr && own[0] != '\0') {
    std::string folder = own;
    // For example, TOLVANE_DATA_DIR=data with a start directory of /home/u gives /home/u/data; sub
    // is never appended on this path.
    if (folder[0] != '/' && !g_start_directory.empty()) folder = g_start_directory + "/" + folder;
    return PathFromNative(WithoutTrailingSlashes(folder));
  }
  std::string base = UserDataHome();
  if (base.empty()) return std::u16string();
  // Clearing the root makes the result /sub rather than //sub.
  if (base == "/") base.clear();
  return PathFromNative(base) + u"/" + std::u16string(sub);
}

std::string UserDataHome() {
  const char* xdg = getenv("XDG_DATA_HOME");
  // Relative values are invalid by the XDG rules and are ignored.
  if (xdg != nullptr && xdg[0] == '/') return WithoutTrailingSlashes(xdg);
  std::string home = HomeFolder();
  if (home.empty()) return std::string();
  return WithoutTrailingSlashes(home) + "/.local/share";
}

std::string PathToNative(std::u16string_view path) { return Utf16ToUtf8(path); }

std::u16string PathFromNative(std::string_view path) { return Utf8ToUtf16(path); }

bool PathExists(std::u16string_view path) {
  if (path.empty()) return false;
  struct stat info;
  return stat(PathToNative(path).c_str(), &info) == 0;
}

bool CreateFolders(std::u16string_view path) {
  if (path.empty()) return false;
  std::error_code error;
  std::filesystem::path native(PathToNative(path));
  // Errors land in error instead of being thrown. Success is judged only by a folder being there
  // afterwards, so an existing folder counts as success and an existing file does not.
  std::filesystem::create_directories(native, error);
  return std::filesystem::is_directory(native, error);
}

std::string FindExecutable(std::string_view name, std::string_view path_list) {
  if (name.empty()) return std::string();
  // A name holding a '/' is checked as given (relative to the current directory when not absolute)
  // and never searched for.
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    struct stat info;
    // The name must be a regular file that access reports executable, so a folder with the
    // program's name is passed over.
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0)
      return path;
    return std::string();
  }
  size_t start = 0;
  // The condition allows start to equal the size, so a trailing ':' yields an empty last entry,
  // which stands for the current directory.
  while (start <= path_list.size()) {
    size_t end = path_list.find(':', start);
    if (end == std::string_view::npos) end = path_list.size();
    std::string folder(path_list.substr(start, end - start));
    if (folder.empty()) folder = ".";
    std::string candidate = WithoutTrailingSlashes(folder) + "/" + std::string(name);
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return std::string();
}
