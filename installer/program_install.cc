#include "installer/program_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/desktop_entry.h"
#include "platform/folder_tree.h"
#include "zip/zip_members.h"
#include "zip/zip_text.h"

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

bool IsSpaceError(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace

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
  // All or nothing: a member the extraction would refuse stops the install before anything is written.
  if (const int refused = FirstRefusedEntry(archive); refused >= 0) {
    const ZipStatus refusal = archive->entries[refused].refusal;
    StoredZipItem item;
    DescribeEntryAt(archive, refused, &item, nullptr);
    const bool unreadable = refusal == ZipUnsupportedMethod || refusal == ZipEncrypted;
    return fail(unreadable ? InstallOutcome::Unsupported : InstallOutcome::Damaged,
                "member " + PrintableName(item.name) + ": " + ZipEntryStatusText(archive, refused, refusal));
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
  ZipMembersRequest members;
  members.threads = threads;
  members.stop_at_first_failure = true;
  members.cancel = &cancel;
  const ZipMembersReport extraction = ExtractMembers(archive, staged_fd.get(), members);
  report.entries = extraction.extracted;
  if (cancel) return abandon(InstallOutcome::Cancelled, "stopped");
  if (extraction.first_failure) {
    const ZipMemberOutcome& failure = *extraction.first_failure;
    const std::string member = "member " + PrintableName(failure.name) + ": ";
    if (IsSpaceError(failure.system_error)) {
      // The check above passed, but something else filled the disk meanwhile.
      if (const auto now = request.free_space ? request.free_space(staged_fd.get()) : std::nullopt; now)
        report.space_free = static_cast<int64_t>(*now);
      return abandon(InstallOutcome::NoSpace, member + SystemText(failure.system_error));
    }
    if (failure.system_error != 0)
      return abandon(InstallOutcome::LocalError, member + SystemText(failure.system_error));
    return abandon(InstallOutcome::Damaged, member + ZipEntryStatusText(archive, failure.index, failure.status));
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
