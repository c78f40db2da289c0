/*
 * Fetches one URL through the download engine into a private hidden folder, then either moves the
 * finished document over a path or reads it into memory, and removes the folder either way.
 * FetchInto runs RunDownload with two stoppers. A BoundedObserver stops the run once the size
 * bound is passed, and a watch thread stops it after FetchTimeLimitSeconds. Both stop it the same
 * way: they clear the shared running flag and write to the eventfd passed in the TaskLink. The
 * result is chosen in this order: size, then timeout, then the engine's failure kind.
 * RemoveFetchLeftovers clears the folders of fetches that never reached their cleanup.
 */
#include "update/fetch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/front_end.h"

namespace {

// Keeps the run within the size bound: a document that announces or reaches more is stopped.
class BoundedObserver : public DownloadObserver {
 public:
  BoundedObserver(int64_t max_bytes, std::atomic<int32_t>* running, int stop_fd)
      : max_bytes_(max_bytes), running_(running), stop_fd_(stop_fd) {}
  void Message(const char*) override {}
  void TransferStarted(const TransferProgress& progress) override { Check(progress); }
  void Stepped(int64_t, const TransferProgress& progress, bool) override { Check(progress); }
  bool too_large() const { return too_large_; }

 private:
  // Runs at the start of the transfer and on every step. It trips when either the announced total
  // or the bytes received so far exceed max_bytes. Its stop is the same signal the time watch
  // sends: running set to 0 and a count of one written to stop_fd.
  void Check(const TransferProgress& progress) {
    if (progress.total_size > max_bytes_ || progress.downloaded > max_bytes_) {
      too_large_ = true;
      running_->store(0);
      uint64_t one = 1;
      (void)!write(stop_fd_, &one, sizeof one);
    }
  }
  int64_t max_bytes_;
  std::atomic<int32_t>* running_;
  int stop_fd_;
  bool too_large_ = false;
};

// Removes the fetch's own folder and what the engine left in it (the document, its state
// file). Only plain entries are there; the folder is ours.
void RemoveFetchFolder(const std::string& folder) {
  // O_NOFOLLOW refuses a link in the folder's place. Entries are unlinked relative to the open
  // folder with flag 0, which does not remove a subfolder; a subfolder would leave the folder
  // non-empty.
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (DIR* dir = fdopendir(fd)) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") unlinkat(dirfd(dir), name.c_str(), 0);
    }
    closedir(dir);
  } else {
    close(fd);
  }
  // Removes the folder by path once the entries are gone. It fails and leaves the folder when any
  // entry remained.
  rmdir(folder.c_str());
}

// ".<name>.fetch-" and six more characters: a folder MakeFetchFolder makes.
bool IsFetchFolderName(const std::string& name) {
  // Example: in ".feed.ini.fetch-Ab12Cd", rfind finds ".fetch-" at 9, and 9 + 7 + 6 = 22, the
  // name's length. Because at must be above 0, a bare ".fetch-XXXXXX" is rejected. The six
  // characters are not checked.
  const size_t at = name.rfind(".fetch-");
  return name.size() > 1 && name[0] == '.' && at != std::string::npos && at > 0 && name.size() == at + 7 + 6;
}

// NotFound is always an HTTP error. ServerRefused is an HTTP error only with a status of 400 or
// more, and otherwise counts as a network failure. DiskFull and LocalFile map to kFetchFile, and
// every other kind maps to kFetchNetwork. why gets the engine's reason in every case.
int ResultOf(const DownloadOutcome& outcome, std::string* why) {
  if (why != nullptr) *why = outcome.failure.reason;
  switch (outcome.failure.kind) {
    case FailureKind::NotFound:
    case FailureKind::ServerRefused:
      return outcome.failure.server_status >= 400 || outcome.failure.kind == FailureKind::NotFound ? kFetchHttpError
                                                                                                    : kFetchNetwork;
    case FailureKind::DiskFull:
    case FailureKind::LocalFile:
      return kFetchFile;
    default:
      return kFetchNetwork;
  }
}

// Runs the download of url to folder/document, bounded in size and time. kFetchOk when the
// document is there whole.
int FetchInto(const std::string& url, const std::string& folder, int64_t max_bytes, std::string* why) {
  // The observer and the watch both write to this one eventfd, which the engine receives in the
  // TaskLink. EFD_NONBLOCK keeps those writes from blocking.
  int stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) {
    if (why != nullptr) *why = "no event descriptor for the fetch";
    return kFetchNetwork;
  }
  std::atomic<int32_t> running{1};
  BoundedObserver observer(max_bytes, &running, stop_fd);
  TaskLink link;
  link.running = &running;
  link.stop_fd = stop_fd;

  // The whole transfer within its time: the watch stops the run when the time has passed.
  std::mutex lock;
  std::condition_variable done_signal;
  bool done = false;
  bool timed_out = false;
  // The predicate form of wait_for ignores spurious wake-ups. It returns false only when the time
  // ran out while done was still false, so a fetch that finishes first never sets timed_out.
  std::thread watch([&] {
    std::unique_lock<std::mutex> held(lock);
    if (!done_signal.wait_for(held, std::chrono::seconds(FetchTimeLimitSeconds), [&] { return done; })) {
      timed_out = true;
      running.store(0);
      uint64_t one = 1;
      (void)!write(stop_fd, &one, sizeof one);
    }
  });

  DownloadRequest request;
  request.urls = {url};
  request.output = folder + "/document";
  request.connections = 1;
  request.verbosity = -1;
  DownloadOutcome outcome = RunDownload(request, observer, link);
  {
    std::lock_guard<std::mutex> held(lock);
    done = true;
  }
  done_signal.notify_all();
  watch.join();
  close(stop_fd);

  // Size is checked before time, so a run stopped for its size reports kFetchTooLarge even when
  // the time also ran out.
  if (observer.too_large()) {
    if (why != nullptr) *why = "the document is larger than " + std::to_string(max_bytes) + " bytes";
    return kFetchTooLarge;
  }
  if (timed_out) {
    if (why != nullptr) *why = "the document did not arrive within " + std::to_string(FetchTimeLimitSeconds) + " s";
    return kFetchNetwork;
  }
  if (outcome.status != TaskStatus::Finished) return ResultOf(outcome, why);
  struct stat info;
  // The size is checked again on disk, because the observer sees only what the engine reports. A
  // missing document also ends up here as kFetchTooLarge.
  if (stat(request.output.c_str(), &info) != 0 || info.st_size > max_bytes) {
    if (why != nullptr) *why = "the document is missing or larger than the bound";
    return kFetchTooLarge;
  }
  return kFetchOk;
}

std::string MakeFetchFolder(const std::string& parent, const std::string& name) {
  // mkdtemp fills the trailing XXXXXX in place, which is why folder.data() is writable. Parent
  // "/data" and name "feed.ini" give something like "/data/.feed.ini.fetch-Ab12Cd", the form
  // IsFetchFolderName accepts. On failure it returns an empty string.
  std::string folder = parent + "/." + name + ".fetch-XXXXXX";
  return mkdtemp(folder.data()) == nullptr ? "" : folder;
}

}  // namespace

int DownloadUrlToFile(const std::string& url, const std::string& path, int64_t max_bytes, std::string* why) {
  const size_t slash = path.rfind('/');
  // "/feed.ini" gives parent "/" and base "feed.ini", and a bare "feed.ini" gives parent ".". The
  // fetch folder then lies beside path, so the final rename stays within one folder tree.
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string folder = MakeFetchFolder(parent, base);
  if (folder.empty()) {
    if (why != nullptr) *why = "cannot make a folder beside " + path;
    return kFetchFile;
  }
  int result = FetchInto(url, folder, max_bytes, why);
  if (result == kFetchOk) {
    const std::string document = folder + "/document";
    int fd = open(document.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // The document is flushed before it is renamed, so path never names a file whose bytes have
    // not reached the disk. When opening, flushing, chmod or the rename fails, path keeps what it
    // held.
    bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    // The fetched files get ordinary permissions, whatever the engine gave them.
    if (!synced || chmod(document.c_str(), 0644) != 0 || rename(document.c_str(), path.c_str()) != 0) {
      if (why != nullptr) *why = "cannot put the document in place at " + path;
      result = kFetchFile;
    }
  }
  // Runs whatever the result. After a successful rename, only what the engine left besides the
  // document is removed.
  RemoveFetchFolder(folder);
  return result;
}

int FetchToMemory(const std::string& url, const std::string& scratch_folder, int64_t max_bytes,
                  std::string* body, std::string* why) {
  // Every memory fetch uses the name "memory", so its folder is ".memory.fetch-XXXXXX". mkdtemp's
  // random part keeps concurrent fetches apart.
  std::string folder = MakeFetchFolder(scratch_folder, "memory");
  if (folder.empty()) {
    if (why != nullptr) *why = "cannot make a folder in " + scratch_folder;
    return kFetchFile;
  }
  int result = FetchInto(url, folder, max_bytes, why);
  if (result == kFetchOk) {
    const std::string document = folder + "/document";
    std::string data;
    int fd = open(document.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    char buffer[65536];
    ssize_t n = -1;
    // Reading stops once data exceeds max_bytes, so it holds at most max_bytes plus one buffer.
    // Going past the bound is then reported as a read failure. n keeps the last read's result and
    // stays -1 when the file never opened.
    while (fd >= 0 && static_cast<int64_t>(data.size()) <= max_bytes) {
      n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
    }
    if (fd >= 0) close(fd);
    if (fd < 0 || n < 0 || static_cast<int64_t>(data.size()) > max_bytes) {
      if (why != nullptr) *why = "cannot read the fetched document";
      result = kFetchFile;
    } else {
      *body = std::move(data);
    }
  }
  RemoveFetchFolder(folder);
  return result;
}

// Removes only entries that match the fetch-folder name and are directories themselves; fstatat
// with AT_SYMLINK_NOFOLLOW skips links. A folder counts as removed once RemoveFetchFolder was
// called on it, even if it could not empty it. Returns 0 when folder cannot be opened.
int RemoveFetchLeftovers(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat info;
    if (!IsFetchFolderName(name) || fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode)) {
      continue;
    }
    RemoveFetchFolder(folder + "/" + name);
    ++removed;
  }
  closedir(dir);
  return removed;
}
