#include "platform/folder_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Folders deeper than this below the one being removed are moved up to it and emptied in a
// later pass, so that a deep tree never holds more than this many descriptors open.
constexpr int kMaxDepth = 32;
// Each pass removes at least kMaxDepth levels; a tree of any depth a path can name is done in
// far fewer passes than this.
constexpr int kMaxPasses = 1000;

struct Removal {
  int root_fd;
  int first_error = 0;
  bool moved_up = false;
  unsigned next_name = 0;
  void Fail(int error) {
    if (first_error == 0) first_error = error;
  }
};


bool IsFolderAt(int fd, const std::string& name) {
  struct stat info{};
  return fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// unlinkat; inside the tree (inner), once more after making the folder writable when it was
// not. 0 when the name is gone.
int Unlink(int fd, const std::string& name, int flags, bool inner) {
  if (unlinkat(fd, name.c_str(), flags) == 0) return 0;
  int error = errno;
  if (error == EACCES && inner && fchmod(fd, S_IRWXU) == 0) {
    if (unlinkat(fd, name.c_str(), flags) == 0) return 0;
    error = errno;
  }
  return error == ENOENT ? 0 : error;
}

void Empty(Removal& removal, int fd, int depth) {
  for (const std::string& name : NamesAt(fd)) {
    const int error = Unlink(fd, name, 0, true);
    if (error == 0) continue;
    if ((error != EISDIR && error != EPERM) || !IsFolderAt(fd, name)) {
      removal.Fail(error);
      continue;
    }
    if (depth + 1 >= kMaxDepth) {
      // Up to the top, under a name of its own, for the next pass.
      for (;;) {
        const std::string moved = ".removing-" + std::to_string(removal.next_name++);
        if (renameat(fd, name.c_str(), removal.root_fd, moved.c_str()) == 0) {
          removal.moved_up = true;
          break;
        }
        if (errno != EEXIST && errno != ENOTEMPTY) {
          removal.Fail(errno);
          break;
        }
      }
      continue;
    }
    constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int child = openat(fd, name.c_str(), kOpenFlags);
    // A folder its program made unreadable is opened up first.
    if (child < 0 && errno == EACCES && fchmodat(fd, name.c_str(), S_IRWXU, 0) == 0)
      child = openat(fd, name.c_str(), kOpenFlags);
    if (child < 0) {
      if (errno != ENOENT) removal.Fail(errno);
      continue;
    }
    Empty(removal, child, depth + 1);
    close(child);
    if (const int left = Unlink(fd, name, AT_REMOVEDIR, true); left != 0) removal.Fail(left);
  }
}

}  // namespace

int RemoveTreeAt(int parent_fd, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return EINVAL;
  const int error = Unlink(parent_fd, name, 0, false);
  if (error == 0) return 0;
  if ((error != EISDIR && error != EPERM) || !IsFolderAt(parent_fd, name)) return error;
  const int fd = openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  Removal removal{fd};
  int passes = 0;
  do {
    removal.moved_up = false;
    Empty(removal, fd, 0);
  } while (removal.moved_up && removal.first_error == 0 && ++passes < kMaxPasses);
  close(fd);
  if (const int left = Unlink(parent_fd, name, AT_REMOVEDIR, false); left != 0) removal.Fail(left);
  return removal.first_error;
}

namespace {

// Tries make(candidate) with fresh names prefix + eight random letters and digits until one is
// not taken; make returns 0, or the error number (EEXIST: try another).
template <typename Make>
int WithFreshName(const std::string& prefix, std::string* name, Make make) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[8];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return errno ? errno : EIO;
    std::string candidate = prefix;
    for (unsigned char byte : random) candidate += kLetters[byte % (sizeof kLetters - 1)];
    const int error = make(candidate);
    if (error == 0) {
      *name = candidate;
      return 0;
    }
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

}  // namespace

int MakeUniqueFolderAt(int parent_fd, const std::string& prefix, mode_t mode, std::string* name) {
  return WithFreshName(prefix, name, [&](const std::string& candidate) {
    return mkdirat(parent_fd, candidate.c_str(), mode) == 0 ? 0 : errno;
  });
}

int MoveAsideAt(int parent_fd, const std::string& name, const std::string& prefix, std::string* moved) {
  return WithFreshName(prefix, moved, [&](const std::string& candidate) {
    return renameat2(parent_fd, name.c_str(), parent_fd, candidate.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  });
}

std::vector<std::string> NamesAt(int fd) {
  std::vector<std::string> names;
  // A descriptor of its own: a dup would share the offset an earlier listing left at the end.
  const int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return names;
  DIR* dir = fdopendir(own);
  if (dir == nullptr) {
    close(own);
    return names;
  }
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}
