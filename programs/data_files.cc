/*
 * Reads and writes small files in one folder without following links. ReplaceFileAtomically writes
 * a uniquely named hidden file beside the target, flushes it and renames it over the target, and
 * removes it on any failure. ReadSmallFile opens with O_NOFOLLOW, accepts only regular files and
 * enforces a byte bound both before and during reading. EnsureSubfolder makes a 0700 folder and
 * checks that no link stands there. Descriptor closes what it holds on every return path.
 */
#include "programs/data_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace {

std::string Problem(const std::string& what, int error) { return what + ": " + strerror(error); }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // release hands the descriptor over without closing it, so ReplaceFileAtomically can check the
  // result of close itself.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes also counts as failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool ReplaceFileAtomically(const std::string& folder, const std::string& name, std::string_view content,
                           std::string* why) {
  Descriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    *why = Problem("cannot open the folder " + folder, errno);
    return false;
  }
  std::random_device random;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = "." + name + ".new-" + std::to_string(random() % 100000000u);
    // O_EXCL makes a name already taken fail with EEXIST, and another random name is then tried,
    // up to 16 times; any other error ends the tries at once.
    fd = openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *why = Problem("cannot create a file in " + folder, errno);
    return false;
  }
  Descriptor file(fd);
  bool written = WriteAll(file.get(), content) && fsync(file.get()) == 0;
  // errno is saved here, before close can change it.
  int error = errno;
  written = close(file.release()) == 0 && written;
  // Both names resolve through the one folder descriptor, so the rename stays within the folder
  // opened at the start.
  if (written && renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) == 0) {
    fsync(dir.get());  // the rename itself on disk; a failure here loses nothing already read
    return true;
  }
  if (written) error = errno;
  // The temporary file is removed, so a failed write leaves only the old file behind.
  unlinkat(dir.get(), temp.c_str(), 0);
  *why = Problem("cannot write " + folder + "/" + name, error);
  return false;
}

SmallFileRead ReadSmallFile(const std::string& folder, const std::string& name, size_t max_bytes,
                            std::string* content, std::string* why) {
  const std::string path = folder + "/" + name;
  // O_NONBLOCK keeps open from waiting on a FIFO placed at the name, which the S_ISREG check then
  // refuses; O_NOFOLLOW makes a link fail with ELOOP.
  Descriptor file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    // Missing sets no why; the caller words it.
    if (errno == ENOENT) return SmallFileRead::Missing;
    *why = errno == ELOOP ? path + " is a link" : Problem("cannot open " + path, errno);
    return SmallFileRead::Refused;
  }
  struct stat info;
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    *why = path + " is not a regular file";
    return SmallFileRead::Refused;
  }
  if (static_cast<uint64_t>(info.st_size) > max_bytes) {
    *why = path + " is larger than " + std::to_string(max_bytes) + " bytes";
    return SmallFileRead::Refused;
  }
  std::string data;
  char buffer[65536];
  while (true) {
    ssize_t n = read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = Problem("cannot read " + path, errno);
      return SmallFileRead::Refused;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
    // The bound is checked again while reading because the file can grow after fstat.
    if (data.size() > max_bytes) {
      *why = path + " is larger than " + std::to_string(max_bytes) + " bytes";
      return SmallFileRead::Refused;
    }
  }
  *content = std::move(data);
  return SmallFileRead::Read;
}

bool EnsureSubfolder(const std::string& folder, const std::string& name, std::string* why) {
  const std::string path = folder + "/" + name;
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = Problem("cannot make the folder " + path, errno);
    return false;
  }
  struct stat info;
  // lstat does not follow a link, so a link to a folder standing at path is refused.
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *why = path + " is not a folder (a link or a file stands there)";
    return false;
  }
  return true;
}
