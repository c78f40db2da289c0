/*
 * Checks stored entry paths, reduces them to slash-separated relative paths, and opens or makes
 * their folders one component at a time with openat and mkdirat relative to the previous
 * descriptor and with O_NOFOLLOW. NormalizeEntryPath gives the path, SplitEntryPath divides it,
 * ZipFolderWalker::Open yields the folder and CreateEntryFile makes the leaf there. The walker
 * caches one folder descriptor and reuses it when the next folder equals it or lies below it.
 */
#include "zip/zip_paths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Why a folder component could not be opened or made.
ZipStatus FolderFailure(int parent_fd, const std::string& name, int error) {
  if (error == ENAMETOOLONG) return ZipNameTooLong;
  struct stat info{};
  // fstatat may change errno, hence the restore below.
  const bool link =
      fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
  errno = error;  // the caller may still want to know why
  return link ? ZipSymbolicLink : ZipCannotOpen;
}

// Opens the folder `name` inside parent_fd, making it when missing; never through a link.
int OpenOrMakeFolder(int parent_fd, const std::string& name, ZipStatus* status) {
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(parent_fd, name.c_str(), flags);
  if (fd < 0 && errno == ENOENT) {
    // Another thread may make it at the same moment; then it is simply there.
    if (mkdirat(parent_fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
      *status = FolderFailure(parent_fd, name, errno);
      return -1;
    }
    // Opened again with the same flags, so a link or file put there in the meantime is still
    // refused.
    fd = openat(parent_fd, name.c_str(), flags);
  }
  if (fd < 0) *status = FolderFailure(parent_fd, name, errno);
  return fd;
}

}  // namespace

bool IsUnsafeEntryPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return true;
  if (!path.empty() && IsSeparator(path[0])) return true;
  if (path.size() > 1 && path[1] == ':') return true;
  size_t start = 0;
  // Running to i == size checks the last component too, so "a/.." and "a\.." are both caught.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
      if (path.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

ZipStatus NormalizeEntryPath(std::string_view stored, std::string* path) {
  path->clear();
  if (IsUnsafeEntryPath(stored)) return ZipUnsafeName;
  size_t start = 0;
  for (size_t i = 0; i <= stored.size(); ++i) {
    if (i < stored.size() && !IsSeparator(stored[i])) continue;
    const std::string_view component = stored.substr(start, i - start);
    start = i + 1;
    // Example: "a\./b//c/" becomes "a/b/c".
    if (component.empty() || component == ".") continue;
    if (!path->empty()) path->push_back('/');
    path->append(component);
    if (path->size() > ZipPathLimit) return ZipNameTooLong;
  }
  return ZipOk;
}

void SplitEntryPath(const std::string& path, std::string* folder, std::string* leaf) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder->clear();
    *leaf = path;
  } else {
    *folder = path.substr(0, slash);
    *leaf = path.substr(slash + 1);
  }
}

void ZipFolderWalker::Forget() {
  if (cached_fd_ >= 0) close(cached_fd_);
  cached_fd_ = -1;
  cached_.clear();
}

int ZipFolderWalker::Open(std::string_view relative, ZipStatus* status) {
  *status = ZipOk;
  if (relative.empty()) return root_fd_;
  if (cached_fd_ >= 0 && relative == cached_) return cached_fd_;

  // Go on from the folder opened last when the new one lies inside it.
  int fd = root_fd_;
  size_t start = 0;
  int owned = -1;
  // Example: with "a/b" cached and "a/b/c/d" asked, only c and d are opened, starting from the
  // cached descriptor, which this call now owns.
  if (cached_fd_ >= 0 && relative.size() > cached_.size() &&
      relative.substr(0, cached_.size()) == cached_ && relative[cached_.size()] == '/') {
    owned = cached_fd_;
    fd = cached_fd_;
    start = cached_.size() + 1;
    cached_fd_ = -1;
  }
  // cached_fd_ was cleared when taken over, so Forget leaves that descriptor open.
  Forget();
  std::string component;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    component.assign(relative.substr(start, end - start));
    start = end + 1;
    const int next = OpenOrMakeFolder(fd, component, status);
    // Each intermediate descriptor is closed once the next is open; root_fd_ is never owned, so it
    // is never closed here.
    if (owned >= 0) close(owned);
    if (next < 0) return -1;
    fd = owned = next;
  }
  cached_.assign(relative);
  cached_fd_ = fd;
  return fd;
}

int CreateEntryFile(int folder_fd, const std::string& leaf, mode_t mode, ZipStatus* status) {
  *status = ZipOk;
  // An existing file is replaced, unless it is read-only: that protection holds for every
  // user, root included.
  struct stat existing{};
  // A folder or a regular file without the owner write bit stays; anything else there, links
  // included, is unlinked.
  if (fstatat(folder_fd, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(existing.st_mode) || (S_ISREG(existing.st_mode) && !(existing.st_mode & S_IWUSR)) ||
        unlinkat(folder_fd, leaf.c_str(), 0) != 0) {
      *status = ZipCannotOpen;
      return -1;
    }
  } else if (errno == ENAMETOOLONG) {
    *status = ZipNameTooLong;
    return -1;
  }
  const int fd =
      openat(folder_fd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) *status = errno == ENAMETOOLONG ? ZipNameTooLong : ZipCannotOpen;
  return fd;
}
