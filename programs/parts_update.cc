#include "programs/parts_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>
#include <utility>

#include "engine/front_end.h"
#include "programs/program_states.h"
#include "update/digest.h"
#include "update/fetch.h"

namespace {

// The file at path (relative, '/'-separated) below root_fd, never through a link; -1 if none.
int OpenBelow(int root_fd, const std::string& path) {
  int folder = dup(root_fd);
  size_t at = 0;
  while (folder >= 0) {
    const size_t slash = path.find('/', at);
    const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (part.empty() || part == "." || part == "..") break;
    const int next = slash == std::string::npos
                         ? openat(folder, part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                         : openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(folder);
    if (slash == std::string::npos) return next;
    folder = next;
    at = slash + 1;
  }
  if (folder >= 0) close(folder);
  return -1;
}

// Whether the installed file at path is the member: a regular file of its size (cheap, asked
// first) whose SHA-256 is its.
bool SameAsInstalled(int program_fd, const ManifestFile& member) {
  if (program_fd < 0) return false;
  const int fd = OpenBelow(program_fd, member.path);
  if (fd < 0) return false;
  struct stat info{};
  bool same = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == member.size;
  if (same) {
    std::string hex;
    int64_t size = 0;
    same = Sha256OfOpenFile(fd, &hex, &size) && size == member.size && hex == member.sha256;
  }
  close(fd);
  return same;
}

std::string Megabytes(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

// The engine's words go nowhere (the launcher shows the tile's face, not them); its progress
// goes to the request's callback, once per whole percentage.
class PartsObserver : public DownloadObserver {
 public:
  explicit PartsObserver(const std::function<void(int64_t, int64_t)>& progress) : progress_(progress) {}
  void Message(const char*) override {}
  void TransferStarted(const TransferProgress& progress) override { Tell(progress); }
  void Stepped(int64_t, const TransferProgress& progress, bool) override { Tell(progress); }

 private:
  void Tell(const TransferProgress& progress) {
    if (!progress_ || progress.total_size <= 0) return;
    const int64_t done = std::clamp<int64_t>(progress.downloaded, 0, progress.total_size);
    const int64_t percent = done * 100 / progress.total_size;
    if (percent == told_) return;
    told_ = percent;
    progress_(done, progress.total_size);
  }

  const std::function<void(int64_t, int64_t)>& progress_;
  int64_t told_ = -1;
};

}  // namespace

PartsPlan PlanParts(const ProgramManifest& manifest, const std::string& program_folder) {
  PartsPlan plan;
  plan.archive_size = manifest.archive_size;
  plan.folders = manifest.folders;
  const int program_fd = open(program_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  for (const ManifestFile& member : manifest.files) {
    PartFile file{member.path, member.size, member.sha256, member.mode, !SameAsInstalled(program_fd, member)};
    if (file.fetched) {
      plan.ranges.push_back({member.offset, member.offset + member.length - 1});
      ++plan.fetched;
    } else {
      ++plan.copied;
    }
    plan.files.push_back(std::move(file));
  }
  if (program_fd >= 0) close(program_fd);
  // The directory says where each fetched member's data begin and what time and mode its file
  // gets, as for a full install; it is read from its place in the sparse copy.
  if (plan.fetched > 0 || plan.copied > 0) plan.ranges.push_back({manifest.directory_offset, manifest.archive_size - 1});
  // As the engine asks for them: near ones as one, the bytes between them with them.
  plan.ranges = MergedSpans(std::move(plan.ranges));
  plan.fetch_bytes = 0;
  for (const ByteSpan& span : plan.ranges) plan.fetch_bytes += span.last - span.first + 1;
  return plan;
}

std::string PlanFigures(const PartsPlan& plan) {
  const double share = plan.archive_size > 0 ? 100.0 * static_cast<double>(plan.fetch_bytes) / plan.archive_size : 0;
  char text[200];
  std::snprintf(text, sizeof text, "%d members to fetch, %d files to copy: %" PRId64 " of the archive's %" PRId64
                " bytes (%.1f %%, %s of %s)",
                plan.fetched, plan.copied, plan.fetch_bytes, plan.archive_size, share,
                Megabytes(plan.fetch_bytes).c_str(), Megabytes(plan.archive_size).c_str());
  return text;
}

std::string ProgramPartsPath(const std::string& data_folder, const CatalogueProgram& program) {
  return data_folder + "/" + program.key + ".parts.zip";
}

PartsReport RunParts(const PartsRequest& request, const std::atomic<bool>& stop) {
  PartsReport report;
  const CatalogueProgram& program = request.program;
  const std::string what = (request.repair ? "repair of " : "update of ") + program.key + " to " +
                           program.version.ToString();
  auto whole = [&](const std::string& why) {
    report.end = PartsEnd::WholeArchive;
    report.log.push_back(what + ": the whole archive (" + why + ")");
    return report;
  };
  if (program.archive.manifest.url.empty()) return whole("no manifest");

  // The manifest: bounded by the size the catalogue gives it, then held to its digest.
  std::string document, why;
  const int fetched = FetchToMemory(program.archive.manifest.url, request.data_folder,
                                    std::max<int64_t>(program.archive.manifest.size, 0), &document, &why);
  if (stop) {
    report.end = PartsEnd::Stopped;
    return report;
  }
  if (fetched != kFetchOk) return whole("the manifest could not be fetched: " + why);
  ProgramManifest manifest;
  if (!ReadVouchedManifest(document, program, &manifest, &why)) return whole("the manifest is not the catalogue's: " + why);
  report.vouched_manifest = document;

  report.plan = PlanParts(manifest, ProgramFolder(request.data_folder, program));
  PartsPlan& plan = report.plan;
  if (request.repair && plan.fetched == 0) {
    report.end = PartsEnd::Intact;
    report.log.push_back(what + ": every file is intact (" + std::to_string(plan.copied) + " checked)");
    return report;
  }
  if (!request.repair && plan.fetch_bytes > PartsShareLimit * static_cast<double>(plan.archive_size))
    return whole("the parts would be " + PlanFigures(plan));
  report.log.push_back(what + ": parts, " + PlanFigures(plan));

  // The parts through the engine: its connections share them out, and a cut-off run goes on
  // from its state file the next time the same parts are asked for.
  DownloadRequest download;
  download.urls = {program.archive.url};
  for (const std::string& mirror : program.archive.mirrors) download.urls.push_back(mirror);
  const std::string partial = ProgramPartsPath(request.data_folder, program);
  download.output = partial;
  download.connections = request.connections;
  download.ranges = plan.ranges;
  download.check_free_space = true;
  download.verbosity = -1;
  std::atomic<int32_t> running{1};
  std::atomic<bool> done{false};
  // The worker's stop flag reaches the engine's within a tenth of a second.
  std::thread watch([&] {
    while (!done && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (stop) running = 0;
  });
  PartsObserver observer(request.progress);
  TaskLink link;
  link.running = &running;
  const DownloadOutcome outcome = RunDownload(download, observer, link);
  done = true;
  watch.join();
  if (outcome.status == TaskStatus::Stopped || stop) {
    report.end = PartsEnd::Stopped;
    return report;
  }
  if (outcome.status != TaskStatus::Finished) {
    if (outcome.failure.kind == FailureKind::RangesIgnored) {
      DiscardDownload(partial);
      return whole("the server sends whole files only");
    }
    report.end = PartsEnd::DownloadFailed;
    report.failure = outcome.failure;
    report.log.push_back(what + ": the parts could not be fetched: " + outcome.failure.reason);
    // A broken connection or a full disk can go on from what arrived; anything else starts over.
    if (outcome.failure.kind != FailureKind::Network && outcome.failure.kind != FailureKind::DiskFull)
      DiscardDownload(partial);
    return report;
  }

  PartsInstallRequest install;
  install.partial_archive = partial;
  install.data_folder = request.data_folder;
  install.name = program.key;
  install.version = program.version.ToString();
  install.archive_sha256 = manifest.archive_sha256;
  install.program_entry = request.program_entry;
  install.files = plan.files;
  install.folders = plan.folders;
  install.replace_changed = request.repair;
  install.desktop_files = request.desktop_files;
  install.placed = request.placed;
  report.install = InstallFromParts(install, stop);
  for (const std::string& line : report.install.log) report.log.push_back(line);
  if (report.install.outcome == InstallOutcome::Cancelled) {
    report.end = PartsEnd::Stopped;
    return report;
  }
  // The parts have served, or cannot serve (a member that fails its check is fetched afresh).
  DiscardDownload(partial);
  report.end = report.install.outcome == InstallOutcome::Installed ? PartsEnd::Installed : PartsEnd::InstallFailed;
  if (report.end == PartsEnd::InstallFailed) report.log.push_back(what + ": " + report.install.reason);
  return report;
}
