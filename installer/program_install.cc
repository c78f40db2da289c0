#include "installer/program_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/desktop_entry.h"
#include "platform/folder_tree.h"

namespace {

// The hidden folders of unfinished work, ".<name>" followed by one of these and eight random
// letters and digits.
constexpr char kInstallingMark[] = ".installing-";
constexpr char kRemovingMark[] = ".removing-";
constexpr size_t kRandomLength = 8;
// Old and new folders are merged to this depth at most.
constexpr int kMaxMergeDepth = 32;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::string SystemText(int error) { return std::strerror(error); }

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name[0] != '.' &&
         name.find('/') == std::string::npos;
}

int OpenFolder(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool IsFolderAt(int fd, const std::string& name) {
  struct stat info{};
  return fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

bool ExistsAt(int fd, const std::string& name) {
  struct stat info{};
  return fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}


// Moves what the old folder holds and the new one does not into the new one, into folders both
// hold as well: what the user or the program kept beside an earlier install stays; the
// archive's own files win.
void CarryOver(int old_fd, int new_fd, int depth) {
  for (const std::string& name : NamesAt(old_fd)) {
    if (!ExistsAt(new_fd, name)) {
      renameat(old_fd, name.c_str(), new_fd, name.c_str());
    } else if (depth < kMaxMergeDepth && IsFolderAt(old_fd, name) && IsFolderAt(new_fd, name)) {
      constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      Descriptor from(openat(old_fd, name.c_str(), flags));
      Descriptor to(openat(new_fd, name.c_str(), flags));
      if (from.get() >= 0 && to.get() >= 0) CarryOver(from.get(), to.get(), depth + 1);
    }
  }
}

// Renames the finished folder staged over name. An earlier folder of that name (a program
// folder without its program) gives up what the archive does not bring and is then removed.
// Returns 0 or the error number.
int PlaceFolder(int data_fd, const std::string& staged, const std::string& name) {
  if (renameat2(data_fd, staged.c_str(), data_fd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = errno;
  if (error == EINVAL && !ExistsAt(data_fd, name)) {
    // A file system without RENAME_NOREPLACE.
    return renameat(data_fd, staged.c_str(), data_fd, name.c_str()) == 0 ? 0 : errno;
  }
  if (error != EEXIST && error != EINVAL) return error;

  if (IsFolderAt(data_fd, name)) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Descriptor old_fd(openat(data_fd, name.c_str(), flags));
    Descriptor new_fd(openat(data_fd, staged.c_str(), flags));
    if (old_fd.get() >= 0 && new_fd.get() >= 0) CarryOver(old_fd.get(), new_fd.get(), 0);
  }
  std::string old;
  if (renameat2(data_fd, staged.c_str(), data_fd, name.c_str(), RENAME_EXCHANGE) == 0) {
    old = staged;  // the two swapped in one step
  } else {
    const int moved = MoveAsideAt(data_fd, name, "." + name + kRemovingMark, &old);
    if (moved != 0 && moved != ENOENT) return moved;
    if (renameat(data_fd, staged.c_str(), data_fd, name.c_str()) != 0) return errno;
  }
  if (!old.empty()) RemoveTreeAt(data_fd, old);
  return 0;
}

// The members in the order the workers take them: the largest first, so that the one large
// member every program has does not start last and hold up the end.
std::vector<int> WorkOrder(const ZipArchive* archive) {
  std::vector<int> order(archive->entry_count);
  for (uint32_t i = 0; i < archive->entry_count; ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [archive](int a, int b) {
    return archive->entries[a].uncompressed_size > archive->entries[b].uncompressed_size;
  });
  return order;
}

// The first member that failed, and how.
struct EntryFailure {
  bool failed = false;
  ZipStatus status = ZipOk;
  int system_error = 0;
  std::string name;
};

// Extracts every member below folder_fd on `threads` threads (this one among them). Stops early
// on cancel or on the first failure.
EntryFailure ExtractMembers(const ZipArchive* archive, int folder_fd, int threads,
                            const std::atomic<bool>& cancel, int* extracted) {
  const std::vector<int> order = WorkOrder(archive);
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<int> done{0};
  std::mutex lock;
  EntryFailure failure;
  auto work = [&] {
    ZipExtractor extractor(folder_fd);
    StoredZipItem item;
    while (!stop.load(std::memory_order_relaxed) && !cancel.load(std::memory_order_relaxed)) {
      const size_t k = next.fetch_add(1);
      if (k >= order.size()) break;
      const ZipStatus status = ExtractEntry(archive, order[k], &extractor, &item);
      if (status == ZipOk) {
        done.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      stop = true;
      std::lock_guard<std::mutex> guard(lock);
      if (!failure.failed) failure = EntryFailure{true, status, extractor.system_error, item.name};
    }
  };
  std::vector<std::thread> helpers;
  const int wanted = std::min<int>(threads, static_cast<int>(order.size()));
  for (int t = 1; t < wanted; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers; this thread still does the work
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  *extracted = done.load();
  return failure;
}

// A printable form of a member name for a reason text: control bytes as \xNN.
std::string Printable(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool IsSpaceError(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace

int UsableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

InstallReport InstallProgram(const InstallRequest& request, const std::atomic<bool>& cancel) {
  InstallReport report;
  auto fail = [&](InstallOutcome outcome, std::string reason) {
    report.outcome = outcome;
    report.reason = std::move(reason);
    return report;
  };
  if (!IsPlainName(request.name)) return fail(InstallOutcome::LocalError, "not a program folder name: " + request.name);

  Descriptor archive_fd(open(request.archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (archive_fd.get() < 0) return fail(InstallOutcome::LocalError, "cannot open " + request.archive + ": " + SystemText(errno));
  struct stat info{};
  if (fstat(archive_fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return fail(InstallOutcome::Damaged, request.archive + " is not a regular file");
  if (!request.verify || !request.verify(archive_fd.get()))
    return fail(InstallOutcome::BadSignature, "the archive does not carry the publisher's valid signature");
  if (cancel) return fail(InstallOutcome::Cancelled, "stopped");

  Descriptor data_fd(OpenFolder(request.data_folder));
  if (data_fd.get() < 0) return fail(InstallOutcome::LocalError, "cannot open " + request.data_folder + ": " + SystemText(errno));

  // The archive is read through the very descriptor its signature was checked on.
  int status = 0;
  std::string why;
  ZipArchive* archive = OpenZipArchive(archive_fd.release(), &status, &why);
  if (archive == nullptr) return fail(InstallOutcome::Damaged, why.empty() ? "not a readable zip archive" : why);
  struct ArchiveCloser {
    ZipArchive* archive;
    ~ArchiveCloser() { CloseZipArchive(archive); }
  } closer{archive};
  report.space_needed = archive->unpacked_size;
  for (uint32_t i = 0; i < archive->entry_count; ++i) {
    const ZipEntry& entry = archive->entries[i];
    if (entry.refusal == ZipOk) continue;
    StoredZipItem item;
    DescribeEntryAt(archive, static_cast<int>(i), &item, nullptr);
    const bool unreadable = entry.refusal == ZipUnsupportedMethod || entry.refusal == ZipEncrypted;
    return fail(unreadable ? InstallOutcome::Unsupported : InstallOutcome::Damaged,
                "member " + Printable(item.name) + ": " + ZipEntryStatusText(archive, static_cast<int>(i), entry.refusal));
  }

  std::string staged;
  if (const int error = MakeUniqueFolderAt(data_fd.get(), "." + request.name + kInstallingMark, 0755, &staged); error != 0)
    return fail(IsSpaceError(error) ? InstallOutcome::NoSpace : InstallOutcome::LocalError,
                "cannot make a folder in " + request.data_folder + ": " + SystemText(error));
  Descriptor staged_fd(openat(data_fd.get(), staged.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  auto abandon = [&](InstallOutcome outcome, std::string reason) {
    staged_fd.reset();
    RemoveTreeAt(data_fd.get(), staged);
    return fail(outcome, std::move(reason));
  };
  if (staged_fd.get() < 0) return abandon(InstallOutcome::LocalError, "cannot open " + staged + ": " + SystemText(errno));

  const ZipSpaceCheck space = CheckFreeSpace(archive, staged_fd.get(), request.free_space);
  if (space.free) report.space_free = static_cast<int64_t>(*space.free);
  if (space.status != ZipOk) return abandon(InstallOutcome::NoSpace, "not enough free space");

  const int threads = request.threads > 0 ? request.threads : UsableProcessors();
  const EntryFailure failure = ExtractMembers(archive, staged_fd.get(), threads, cancel, &report.entries);
  if (cancel) return abandon(InstallOutcome::Cancelled, "stopped");
  if (failure.failed) {
    const std::string member = "member " + Printable(failure.name) + ": ";
    if (IsSpaceError(failure.system_error)) {
      // The check above passed, but something else filled the disk meanwhile.
      if (const auto now = request.free_space ? request.free_space(staged_fd.get()) : std::nullopt; now)
        report.space_free = static_cast<int64_t>(*now);
      return abandon(InstallOutcome::NoSpace, member + SystemText(failure.system_error));
    }
    if (failure.system_error != 0)
      return abandon(InstallOutcome::LocalError, member + SystemText(failure.system_error));
    return abandon(InstallOutcome::Damaged, member + ZipStatusText(failure.status));
  }

  staged_fd.reset();
  if (const int error = PlaceFolder(data_fd.get(), staged, request.name); error != 0)
    return abandon(InstallOutcome::LocalError, "cannot rename " + staged + " to " + request.name + ": " + SystemText(error));

  if (request.placed) request.placed();
  for (const DesktopFile& file : request.desktop_files) {
    const std::string error = WriteFileAtomically(file.path, file.content, file.mode);
    if (!error.empty() && report.desktop_error.empty()) report.desktop_error = error;
  }
  return report;
}

std::string UninstallProgram(const UninstallRequest& request) {
  if (!IsPlainName(request.name)) return "not a program folder name: " + request.name;
  Descriptor data_fd(OpenFolder(request.data_folder));
  if (data_fd.get() < 0) return "cannot open " + request.data_folder + ": " + SystemText(errno);
  std::string problem;
  auto note = [&](const std::string& what, int error) {
    if (problem.empty() && error != 0 && error != ENOENT) problem = "cannot remove " + what + ": " + SystemText(error);
  };
  // The menu entry first, so that it never names a program that is gone.
  for (const std::string& path : request.desktop_files) note(path, unlink(path.c_str()) == 0 ? 0 : errno);
  std::string aside;
  const int moved = MoveAsideAt(data_fd.get(), request.name, "." + request.name + kRemovingMark, &aside);
  if (moved == 0) {
    note(request.data_folder + "/" + request.name, RemoveTreeAt(data_fd.get(), aside));
  } else {
    note(request.data_folder + "/" + request.name, moved);
  }
  for (const std::string& name : request.leftovers) {
    if (!name.empty() && name.find('/') == std::string::npos)
      note(request.data_folder + "/" + name, unlinkat(data_fd.get(), name.c_str(), 0) == 0 ? 0 : errno);
  }
  return problem;
}

void RemoveInstallLeftovers(const std::string& data_folder) {
  Descriptor data_fd(OpenFolder(data_folder));
  if (data_fd.get() < 0) return;
  for (const std::string& name : NamesAt(data_fd.get())) {
    if (name.size() < 2 + kRandomLength || name[0] != '.') continue;
    const std::string head = name.substr(0, name.size() - kRandomLength);
    const std::string tail = name.substr(name.size() - kRandomLength);
    const bool marked = (head.ends_with(kInstallingMark) && head.size() > sizeof kInstallingMark) ||
                        (head.ends_with(kRemovingMark) && head.size() > sizeof kRemovingMark);
    const bool random = std::all_of(tail.begin(), tail.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    if (marked && random && IsFolderAt(data_fd.get(), name)) RemoveTreeAt(data_fd.get(), name);
  }
}
