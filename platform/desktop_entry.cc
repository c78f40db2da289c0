/*
 * Builds the per-user paths of desktop entries and hicolor icons under a data-home folder, escapes
 * text for desktop-entry values, and writes files so that they replace the old one in a single
 * rename. DesktopExecArgument applies two layers in order: Exec quoting and '%' doubling first,
 * then the string-value escaping of DesktopStringValue.
 */
#include "platform/desktop_entry.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

std::string Reason(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

}  // namespace

std::string DesktopEntryPath(const std::string& data_home, const std::string& id) {
  return data_home + "/applications/" + id + ".desktop";
}

std::string HicolorIconPath(const std::string& data_home, const std::string& id, int size) {
  const std::string side = std::to_string(size);
  return data_home + "/icons/hicolor/" + side + "x" + side + "/apps/" + id + ".png";
}

std::string DesktopExecArgument(const std::string& argument) {
  // Characters after which an argument must be quoted; inside the quotes '"', '`', '$' and '\'
  // take a backslash.
  static const char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument is quoted so that it stays one argument ("") instead of vanishing from the
  // line.
  bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
  std::string exec;
  if (quote) exec += '"';
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) exec += '\\';
    // '%' is doubled whether quoted or not, since a single '%' starts a field code. Example: a\b
    // holds a reserved '\', so it becomes "a\\b", and DesktopStringValue then makes it "a\\\\b".
    if (c == '%') exec += '%';
    exec += c;
  }
  if (quote) exec += '"';
  // The value itself is a desktop-entry string.
  return DesktopStringValue(exec);
}

std::string DesktopStringValue(const std::string& text) {
  std::string value;
  for (char c : text) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::string WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode) {
  const std::filesystem::path target(path);
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  if (error) return "cannot make the folder " + target.parent_path().string() + ": " + error.message();
  std::string temp = target.parent_path().string() + "/." + target.filename().string() + ".XXXXXX";
  // mkostemp fills in the XXXXXX of temp in place; the file sits in the target's own folder so
  // that the rename stays on one file system.
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Reason("cannot create a file beside", path, errno);
  const char* data = content.data();
  size_t left = content.size();
  int failure = 0;
  while (left > 0 && failure == 0) {
    ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so EIO reports it.
      failure = n < 0 ? errno : EIO;
      break;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // Mode and data are settled before the rename, so path never shows the temporary mode or
  // unflushed bytes.
  if (failure == 0 && fchmod(fd, mode) != 0) failure = errno;
  if (failure == 0 && fsync(fd) != 0) failure = errno;
  // close runs even after a failure so the descriptor is never left open.
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    // Any failure, a failed rename included, removes the temporary file.
    unlink(temp.c_str());
    return Reason("cannot write", path, failure);
  }
  return "";
}
