#include "programs/program_life.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "programs/data_files.h"
#include "programs/installed_record.h"
#include "programs/manifest.h"
#include "engine/front_end.h"

std::string ProgramArchivePath(const std::string& data_folder, const CatalogueProgram& program) {
  return data_folder + "/" + program.key + ".zip";
}

std::string ProgramSignaturePath(const std::string& data_folder, const CatalogueProgram& program) {
  return ProgramArchivePath(data_folder, program) + ".sig";
}

namespace {

DownloadRequest Request(const CatalogueProgram& program, std::string output, int connections, const char* suffix) {
  DownloadRequest request;
  request.urls = {program.archive.url + suffix};
  // The mirrors serve the same bytes (and the same signature beside them).
  for (const std::string& mirror : program.archive.mirrors) request.urls.push_back(mirror + suffix);
  request.output = std::move(output);
  request.connections = connections;
  return request;
}

// A task that cannot be started never says `ended`: it counts as ended, failed.
DownloadSnapshot NotStarted() {
  DownloadSnapshot snapshot;
  snapshot.status = TaskStatus::Failed;
  snapshot.failure = DownloadFailure{FailureKind::System, "The task could not be started.", 0};
  return snapshot;
}

bool IsBusy(LifeState state) {
  return state == LifeState::Downloading || state == LifeState::Installing || state == LifeState::Uninstalling;
}

bool AtRest(LifeState state) {
  return state == LifeState::NotInstalled || state == LifeState::Installed || state == LifeState::UpdateAvailable;
}

}  // namespace

std::string ProgramManifestPath(const std::string& data_folder, const CatalogueProgram& program) {
  return ProgramArchivePath(data_folder, program) + ".manifest";
}

namespace {

class SilentObserver : public DownloadObserver {
 public:
  void Message(const char*) override {}
};

// The whole of a regular file of at most limit bytes, never through a link.
bool ReadSmallFile(const std::string& path, int64_t limit, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat info{};
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= limit;
  if (ok) {
    text->resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (ok && done < text->size()) {
      const ssize_t n = read(fd, text->data() + done, text->size() - done);
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
  }
  close(fd);
  return ok;
}

}  // namespace

DownloadRequest ProgramArchiveRequest(const std::string& data_folder, const CatalogueProgram& program,
                                      std::shared_ptr<ProgramManifest> vouched) {
  DownloadRequest request = Request(program, ProgramArchivePath(data_folder, program), 5, "");
  request.check_free_space = true;
  // A mirror that serves a file of another size is dropped at once.
  if (program.archive.size > 0) request.expected_size = program.archive.size;
  if (!program.archive.manifest.url.empty()) {
    request.fetch_block_checks = [data_folder, program, vouched](const std::atomic<int32_t>* running, int stop_fd,
                                                        int64_t* block_size, std::vector<std::string>* digests) {
      // Through the engine on the download's own thread, so that a pause stops it too; held to
      // the catalogue's size before a byte is kept, then to its digest.
      const std::string path = ProgramManifestPath(data_folder, program);
      ProgramManifest manifest;
      std::string document, why;
      // One left by an update that fell back to the whole archive serves when it is still the
      // catalogue's.
      const bool kept = ReadSmallFile(path, program.archive.manifest.size, &document) &&
                        ReadVouchedManifest(document, program, &manifest, &why);
      DiscardDownload(path);
      auto take = [&] {
        *block_size = ManifestBlockBytes;
        *digests = manifest.blocks;
        if (vouched) *vouched = std::move(manifest);
        return std::string();
      };
      if (kept) return take();
      document.clear();
      DownloadRequest fetch;
      fetch.urls = {program.archive.manifest.url};
      fetch.output = path;
      fetch.connections = 1;
      fetch.expected_size = program.archive.manifest.size;
      fetch.verbosity = -1;
      SilentObserver silent;
      TaskLink link;
      link.running = running;
      link.stop_fd = stop_fd;
      const DownloadOutcome outcome = RunDownload(fetch, silent, link);
      const bool read = outcome.status == TaskStatus::Finished && ReadSmallFile(path, program.archive.manifest.size, &document);
      DiscardDownload(path);
      if (outcome.status != TaskStatus::Finished) return "the manifest could not be fetched: " + outcome.failure.reason;
      if (!read) return std::string("the fetched manifest could not be read");
      if (!ReadVouchedManifest(document, program, &manifest, &why)) return "the manifest is not the catalogue's: " + why;
      return take();
    };
  }
  return request;
}

DownloadRequest ProgramSignatureRequest(const std::string& data_folder, const CatalogueProgram& program) {
  return Request(program, ProgramSignaturePath(data_folder, program), 1, ".sig");
}

InstallReport InstallDownloaded(const InstallRequest& request, const std::atomic<bool>& stop) {
  InstallReport report = InstallProgram(request, stop);
  // The archive has served, or cannot serve: it goes either way. An install stopped by the end
  // of the process keeps it for the next start, one that ran out of room for a retry.
  if (report.outcome != InstallOutcome::Cancelled && report.outcome != InstallOutcome::NoSpace) {
    DiscardDownload(request.archive);
    DiscardDownload(request.archive + ".sig");
  }
  return report;
}

int DownloadPercentage(int64_t total, int64_t done) {
  if (total <= 0) return -1;
  const double p = static_cast<double>(done) * 100.0 / static_cast<double>(total) + 0.5;
  if (!(p > -1)) return -1;  // truncated, anything above -1 gives 0 or more
  return p >= 100 ? 100 : static_cast<int>(p);
}

ProgramLife::ProgramLife(LifeServices& services, ProgramLifeObserver& observer, std::string data_folder,
                         CatalogueProgram program, bool listed)
    : services_(services), observer_(observer), data_folder_(std::move(data_folder)), program_(std::move(program)),
      listed_(listed) {}

// A running install or uninstall is asked to stop and waited for with its worker.
ProgramLife::~ProgramLife() = default;

std::string ProgramLife::executable() const { return ProgramExecutable(data_folder_, program_); }
std::string ProgramLife::folder() const { return ProgramFolder(data_folder_, program_); }

bool ProgramLife::busy() const { return IsBusy(state_); }

void ProgramLife::Show() {
  face_ = ProgramFace{};
  face_.state = state_;
  face_.standing = standing_;
  face_.offered = program_.version;
  face_.update = update_ && !AtRest(state_);
  face_.percent = percent_;
  if (state_ == LifeState::Downloading) {
    face_.connecting = !heard_;
    face_.progress = archive_.final;
  }
  face_.fetching = state_ == LifeState::Installing && parts_ && fetching_;
  if (state_ == LifeState::Paused) services_.ReadSaved(ProgramArchivePath(data_folder_, program_), &face_.saved);
  observer_.FaceChanged(face_);
}

void ProgramLife::ToRest() {
  const ProgramView view = ViewOfProgram(program_, listed_, data_folder_);
  standing_ = view.standing;
  switch (standing_) {
    case ProgramStanding::NotInstalled: state_ = LifeState::NotInstalled; break;
    case ProgramStanding::Installed: state_ = LifeState::Installed; break;
    case ProgramStanding::UpdateAvailable: state_ = LifeState::UpdateAvailable; break;
  }
  update_ = false;
}

bool ProgramLife::ToPausedIfSaved() {
  SavedProgress saved;
  if (!services_.ReadSaved(ProgramArchivePath(data_folder_, program_), &saved)) return false;
  // A saved download of an installed program is an update cut off; one the catalogue no longer
  // offers is not shown (its files wait for the next update or the uninstall).
  if (standing_ == ProgramStanding::Installed) return false;
  update_ = standing_ == ProgramStanding::UpdateAvailable;
  state_ = LifeState::Paused;
  const int percent = DownloadPercentage(saved.total_size, saved.downloaded);
  percent_ = percent >= 0 ? percent : 0;
  return true;
}

void ProgramLife::ClearRun() {
  archive_ = TaskEnd{};
  signature_ = TaskEnd{};
  stopAsked_ = false;
  launched_ = false;
  heard_ = false;
}

void ProgramLife::Restore() {
  if (!AtRest(state_) && state_ != LifeState::Paused) return;
  ToRest();
  ToPausedIfSaved();
  Show();
}

void ProgramLife::SetProgram(const CatalogueProgram& program, bool listed) {
  if (program.key != program_.key) return;
  program_ = program;
  listed_ = listed;
  RefreshStanding();
}

void ProgramLife::RefreshStanding() {
  if (AtRest(state_)) {
    ToRest();
  } else {
    standing_ = ViewOfProgram(program_, listed_, data_folder_).standing;
  }
  Show();
}

void ProgramLife::Click() {
  // The second press of a double-click is not a second command: it would pause the download
  // the first one started, or start the program twice.
  const auto now = services_.Now();
  if (pressed_ && now - lastPress_ < services_.DoubleClickInterval()) return;
  pressed_ = true;
  lastPress_ = now;
  switch (state_) {
    case LifeState::Installing:
    case LifeState::Uninstalling:
      return;
    case LifeState::Downloading:
      Pause();
      return;
    case LifeState::Paused:
      Resume();
      return;
    case LifeState::NotInstalled:
    case LifeState::Installed:
    case LifeState::UpdateAvailable:
      break;
  }
  // At rest: installed or not is read from the disk now.
  ToRest();
  if (state_ == LifeState::NotInstalled) {
    StartDownload();
    return;
  }
  Show();
  services_.StartProgram(executable());
  observer_.ProgramStarted();
}

void ProgramLife::StopTasks() {
  // The stop returns once the tasks have let go of their files; their ends are then known and
  // are collected here, so that they are never taken for a later download's.
  services_.StopTask(archive_.name);
  services_.StopTask(signature_.name);
  DownloadSnapshot ignored;
  services_.QueryTask(archive_.name, &ignored);
  services_.QueryTask(signature_.name, &ignored);
}

void ProgramLife::Pause() {
  if (state_ != LifeState::Downloading) return;
  StopTasks();
  // The signature is tiny and fetched again with the resume; the archive and the engine's state
  // beside it stay.
  services_.Discard(ProgramSignaturePath(data_folder_, program_));
  ClearRun();
  state_ = LifeState::Paused;
  SavedProgress saved;
  if (services_.ReadSaved(ProgramArchivePath(data_folder_, program_), &saved)) {
    const int percent = DownloadPercentage(saved.total_size, saved.downloaded);
    if (percent >= 0) percent_ = percent;
  }
  Show();
  observer_.Settled();
}

void ProgramLife::Retry() {
  if (state_ != LifeState::NotInstalled) return;
  ToRest();
  if (state_ == LifeState::NotInstalled) StartDownload();
}

void ProgramLife::Resume() {
  if (state_ != LifeState::Paused) return;
  StartDownload();
}

void ProgramLife::CancelDownload() {
  if (state_ != LifeState::Downloading && state_ != LifeState::Paused) return;
  if (!observer_.Ask(LifeQuestion::CancelDownload)) return;
  if (state_ != LifeState::Downloading && state_ != LifeState::Paused) return;  // ended meanwhile
  if (state_ == LifeState::Downloading) StopTasks();
  services_.Discard(ProgramArchivePath(data_folder_, program_));
  services_.Discard(ProgramSignaturePath(data_folder_, program_));
  ClearRun();
  percent_ = 0;
  ToRest();
  Show();
  observer_.Settled();
}

void ProgramLife::Update() {
  const bool pausedUpdate = state_ == LifeState::Paused && update_;
  if (!pausedUpdate && state_ != LifeState::UpdateAvailable) return;
  if (ViewOfProgram(program_, listed_, data_folder_).standing != ProgramStanding::UpdateAvailable) return;
  // Never under a running program: its files would change beneath it.
  if (services_.IsRunning(folder())) {
    ProgramNotice notice;
    notice.reason = NoticeReason::CloseBeforeUpdate;
    observer_.Notice(notice);
    return;
  }
  // A paused whole download goes on as it was; otherwise only what changed, when the catalogue
  // names the version's manifest.
  if (!pausedUpdate && !program_.archive.manifest.url.empty() && StartParts(false)) return;
  StartDownload();
}

void ProgramLife::Repair() {
  if (state_ != LifeState::Installed && state_ != LifeState::UpdateAvailable) return;
  if (services_.IsRunning(folder())) {
    ProgramNotice notice;
    notice.reason = NoticeReason::CloseBeforeUpdate;
    observer_.Notice(notice);
    return;
  }
  InstalledRecord record;
  std::string why;
  const bool recorded = ReadInstalledRecord(data_folder_, program_.key, &record, &why) == RecordRead::Found;
  if (!recorded) {
    // Which files the install wrote is not known: only a reinstall can tell them apart.
    observer_.Log("repair of " + program_.key + ": no installed record; a reinstall is offered");
    ProgramNotice notice;
    notice.reason = NoticeReason::RepairNeedsReinstall;
    observer_.Notice(notice);
    return;
  }
  const ProgramView view = ViewOfProgram(program_, listed_, data_folder_);
  if (view.standing == ProgramStanding::UpdateAvailable) {
    // The version installed is no longer the catalogue's: the update brings the files whole.
    observer_.Log("repair of " + program_.key + ": version " + program_.version.ToString() +
                  " is on offer, so the update to it runs instead");
    Update();
    return;
  }
  if (!listed_ || CompareVersions(record.version, program_.version) != 0) {
    observer_.Log("repair of " + program_.key + ": the catalogue does not list the installed version; a reinstall is offered");
    ProgramNotice notice;
    notice.reason = NoticeReason::RepairNeedsReinstall;
    observer_.Notice(notice);
    return;
  }
  if (!program_.archive.manifest.url.empty() && StartParts(true)) return;
  observer_.Log("repair of " + program_.key + ": the whole archive (no manifest)");
  StartDownload();
}

bool ProgramLife::StartParts(bool repair) {
  PartsRequest request;
  request.data_folder = data_folder_;
  request.program = program_;
  request.repair = repair;
  if (program_.version.known() && !program_.archive.sha256.empty())
    request.program_entry = EncodeCatalogueProgram(program_);
  work_ = services_.StartParts(request);
  if (!work_) return false;
  ClearRun();
  update_ = !repair;
  parts_ = true;
  repair_ = repair;
  fetching_ = true;
  percent_ = 0;
  state_ = LifeState::Installing;
  Show();
  return true;
}

void ProgramLife::OnPartsProgress(int64_t done, int64_t total) {
  if (state_ != LifeState::Installing || !parts_ || !fetching_) return;
  const int percent = DownloadPercentage(total, done);
  if (percent < 0) return;
  percent_ = percent;
  // All in place: the install from them runs, shown as any install.
  fetching_ = done < total;
  Show();
}

void ProgramLife::OnPartsEnded(const PartsReport& report) {
  if (state_ != LifeState::Installing || !parts_) return;
  for (const std::string& line : report.log) observer_.Log(line);
  const bool wasRepair = repair_;
  const bool tell = !stopAsked_;
  work_.reset();
  parts_ = repair_ = fetching_ = false;
  if (report.end == PartsEnd::WholeArchive && !stopAsked_) {
    // The server sends whole files only, the parts would be most of the archive, or there is
    // no manifest to be had: the whole archive, as any update (or a reinstall, for a repair).
    // The manifest already had is left beside the archive for its block checks (taken again
    // only through the catalogue's digest), so it is not fetched twice.
    if (!report.vouched_manifest.empty()) {
      std::string why;
      ReplaceFileAtomically(data_folder_, program_.key + ".zip.manifest", report.vouched_manifest, &why);
    }
    state_ = LifeState::Installed;
    StartDownload();
    return;
  }
  ClearRun();
  percent_ = 0;
  ToRest();
  Show();
  if (tell && report.end == PartsEnd::DownloadFailed) {
    ProgramNotice notice;
    notice.reason = NoticeReason::DownloadFailed;
    notice.archive.status = TaskStatus::Failed;
    notice.archive.failure = report.failure;
    notice.signature.status = TaskStatus::Finished;
    notice.update = !wasRepair;
    observer_.Notice(notice);
  } else if (tell && report.end == PartsEnd::InstallFailed) {
    ProgramNotice notice;
    notice.reason = NoticeReason::InstallFailed;
    notice.install = report.install;
    notice.update = !wasRepair;
    observer_.Notice(notice);
  }
  observer_.Settled();
}

void ProgramLife::StartDownload() {
  // The download an install kept when it ran out of room is whole: the retry installs it again,
  // checked as before (the catalogue's size and SHA-256, the signature when one came).
  struct stat kept;
  if (keptForRetry_ && state_ != LifeState::Paused &&
      stat(ProgramArchivePath(data_folder_, program_).c_str(), &kept) == 0 && S_ISREG(kept.st_mode)) {
    keptForRetry_ = false;
    ToRest();
    update_ = standing_ != ProgramStanding::NotInstalled;
    ClearRun();
    signature_.final.status = keptSigned_ ? TaskStatus::Finished : TaskStatus::Failed;
    StartInstall();
    return;
  }
  keptForRetry_ = false;
  // Start, or go on from where a paused or cut-off download stopped (the engine resumes from
  // the state file beside the archive). A request the engine cannot run fails there and is told.
  mkdir(data_folder_.c_str(), 0700);
  const std::string task = services_.NewTaskName();
  // A signature left from an earlier run would be taken as already complete by the engine.
  services_.Discard(ProgramSignaturePath(data_folder_, program_));

  const bool resumed = state_ == LifeState::Paused;
  ToRest();
  update_ = standing_ != ProgramStanding::NotInstalled;
  ClearRun();
  state_ = LifeState::Downloading;
  archive_.name = task;
  signature_.name = task + ".sig";  // a GUID leaves plenty of room
  if (!resumed) percent_ = 0;
  Show();

  auto start = [&](TaskEnd& end, const DownloadRequest& request) {
    if (services_.StartTask(end.name, request)) return;
    end.reported = end.letGo = true;
    end.final = NotStarted();
  };
  start(signature_, ProgramSignatureRequest(data_folder_, program_));
  vouchedManifest_ = std::make_shared<ProgramManifest>();
  start(archive_, ProgramArchiveRequest(data_folder_, program_, vouchedManifest_));
  if (archive_.letGo && signature_.letGo) FinishDownload();
}

void ProgramLife::Poll() {
  if (state_ != LifeState::Downloading) return;
  // A final status is reported once: whichever poll sees it first keeps it, the timer's or an
  // `ended` event's, and the download goes on only once both tasks have also let go of their
  // files, whatever order their ends come in.
  CollectEnd(signature_, nullptr);
  DownloadSnapshot archive;
  if (!CollectEnd(archive_, &archive)) {
    const int percent = DownloadPercentage(archive.total_size, archive.downloaded);
    if (percent >= 0) percent_ = percent;
    archive_.final = std::move(archive);  // the latest, for the face
    heard_ = true;
    Show();
  }
  if (archive_.reported && signature_.reported && archive_.letGo && signature_.letGo) FinishDownload();
}

void ProgramLife::OnTaskEnded(const std::string& task) {
  if (state_ != LifeState::Downloading) return;
  if (task == archive_.name) {
    archive_.letGo = true;
  } else if (task == signature_.name) {
    signature_.letGo = true;
  } else {
    return;  // a task of a download paused or cancelled earlier
  }
  Poll();
}

bool ProgramLife::CollectEnd(TaskEnd& task, DownloadSnapshot* running) {
  if (task.reported) return true;
  DownloadSnapshot snapshot;
  if (!services_.QueryTask(task.name, &snapshot)) {
    // The engine does not know the task (any more), and its final status never reached the
    // life: it ended without a report, and says nothing more.
    snapshot.status = TaskStatus::Failed;
    snapshot.failure = DownloadFailure{FailureKind::System, "The task is gone.", 0};
    task.letGo = true;
  }
  if (IsRunning(snapshot.status)) {
    if (running != nullptr) *running = std::move(snapshot);
    return false;
  }
  task.final = std::move(snapshot);
  task.reported = true;
  return true;
}

void ProgramLife::FinishDownload() {
  for (const TaskEnd* task : {&archive_, &signature_}) {
    for (const DroppedUrl& dropped : task->final.dropped) {
      observer_.Log("download of " + program_.key + (task == &signature_ ? " (signature)" : "") + ": mirror " +
                    dropped.url + " dropped: " + dropped.why);
    }
  }
  if (archive_.final.status == TaskStatus::Finished) {
    observer_.Log("download of " + program_.key + ": " +
                  (archive_.final.verified_blocks ? "every block checked against the manifest"
                                                  : "no block checks; the install reads the archive for its digest"));
  }
  // The signature is checked when the publisher published one; the catalogue's digest, which
  // the install checks first, vouches for an archive without.
  const bool unsignedButVouched = !program_.archive.sha256.empty() &&
                                  signature_.final.status != TaskStatus::Finished &&
                                  signature_.final.failure.kind == FailureKind::NotFound;
  if (archive_.final.status == TaskStatus::Finished &&
      (signature_.final.status == TaskStatus::Finished || unsignedButVouched)) {
    StartInstall();
    return;
  }
  // One notice, whichever task failed and whichever ended first; none only for a stop the
  // life asked for (the end of the process).
  ProgramNotice notice;
  notice.reason = NoticeReason::DownloadFailed;
  notice.archive = archive_.final;
  notice.signature = signature_.final;
  notice.update = update_;
  const bool tell = !stopAsked_;
  // What arrived stays when the engine can go on from it (a broken connection, a full disk);
  // anything else is discarded.
  services_.Discard(ProgramSignaturePath(data_folder_, program_));
  // The engine keeps the state of every failed run, but bytes of a file that is gone, changed
  // or was served wrong (every address dropped for it) are nothing to go on from.
  const FailureKind kind = archive_.final.failure.kind;
  const bool goesOn = kind != FailureKind::NotFound && kind != FailureKind::FileChanged;
  ClearRun();
  ToRest();
  // Nothing to go on from (or an update the catalogue no longer offers): discarded.
  if (!goesOn || !ToPausedIfSaved()) services_.Discard(ProgramArchivePath(data_folder_, program_));
  Show();
  if (tell) observer_.Notice(notice);
  observer_.Settled();
}

void ProgramLife::StartInstall() {
  state_ = LifeState::Installing;
  Show();
  InstallRequest request;
  request.archive = ProgramArchivePath(data_folder_, program_);
  request.data_folder = data_folder_;
  request.name = program_.key;
  request.version = program_.version.ToString();
  request.expected_size = program_.archive.size;
  request.expected_sha256 = program_.archive.sha256;
  // A program of a fetched catalogue keeps its entry in the record, so that it is still shown
  // when a later catalogue drops it (the compiled-in ones are always known).
  if (program_.version.known() && !program_.archive.sha256.empty())
    request.program_entry = EncodeCatalogueProgram(program_);
  // Every block checked against the manifest, which the signed catalogue vouches for (its
  // SHA-256 there, and its archive's size and SHA-256 the catalogue's): the archive is the
  // publisher's, so the install starts at once, without reading it whole again for its digest
  // or for the detached signature.
  request.verified_download = archive_.final.verified_blocks && !program_.archive.sha256.empty();
  // The same manifest lists each file's SHA-256: the record takes them from there.
  if (request.verified_download && vouchedManifest_)
    for (const ManifestFile& file : vouchedManifest_->files)
      request.known_files.push_back({file.path, file.size, file.sha256});
  const bool readSignature = signature_.final.status == TaskStatus::Finished && !request.verified_download;
  work_ = services_.StartInstall(request, readSignature);
  if (!work_) {
    services_.Discard(request.archive);
    services_.Discard(ProgramSignaturePath(data_folder_, program_));
    InstallReport report;
    report.outcome = InstallOutcome::LocalError;
    report.reason = "no thread for the install";
    OnInstallEnded(report);
  }
}

void ProgramLife::OnProgramPlaced() {
  if (state_ != LifeState::Installing || launched_ || update_ || repair_) return;
  launched_ = true;
  services_.StartProgram(executable());
  observer_.ProgramStarted();
}

void ProgramLife::OnInstallEnded(const InstallReport& report) {
  if (state_ != LifeState::Installing || parts_) return;
  const bool started = launched_ || update_;
  const bool wasUpdate = update_;
  const bool tell = !stopAsked_;
  keptForRetry_ = report.outcome == InstallOutcome::NoSpace;
  keptSigned_ = signature_.final.status == TaskStatus::Finished;
  work_.reset();  // the worker has posted its last word; joining it is immediate
  ClearRun();
  percent_ = 0;
  ToRest();
  Show();
  if (report.outcome == InstallOutcome::Installed) {
    if (!started) {
      services_.StartProgram(executable());
      observer_.ProgramStarted();
    }
  } else if (tell) {
    ProgramNotice notice;
    notice.reason = NoticeReason::InstallFailed;
    notice.install = report;
    notice.update = wasUpdate;
    observer_.Notice(notice);
  }
  observer_.Settled();
}

std::vector<LifeCommand> ProgramLife::Menu() const {
  switch (state_) {
    case LifeState::Downloading:
    case LifeState::Paused:
      return {LifeCommand::CancelDownload};
    // A repair fetches from the catalogue's archive: a program it no longer lists has none.
    case LifeState::Installed:
      if (!listed_) return {LifeCommand::OpenFolder, LifeCommand::Uninstall};
      return {LifeCommand::OpenFolder, LifeCommand::Repair, LifeCommand::Uninstall};
    case LifeState::UpdateAvailable:
      return {LifeCommand::Update, LifeCommand::OpenFolder, LifeCommand::Repair, LifeCommand::Uninstall};
    default:
      return {};
  }
}

void ProgramLife::Uninstall() {
  if (state_ != LifeState::Installed && state_ != LifeState::UpdateAvailable) return;
  if (!observer_.Ask(LifeQuestion::Uninstall)) return;
  if (state_ != LifeState::Installed && state_ != LifeState::UpdateAvailable) return;

  UninstallRequest request;
  request.data_folder = data_folder_;
  request.name = program_.key;
  // The download's files, by their names in the data folder.
  for (const std::string& file :
       {program_.key + ".zip", program_.key + ".zip.sig", program_.key + ".zip.manifest", program_.key + ".parts.zip"})
    for (const std::string& name : DownloadFiles(file)) request.leftovers.push_back(name);
  state_ = LifeState::Uninstalling;
  Show();
  work_ = services_.StartUninstall(request);
  if (!work_) OnUninstallEnded("no thread for the uninstall");
}

void ProgramLife::OnUninstallEnded(const std::string& problem) {
  if (state_ != LifeState::Uninstalling) return;
  work_.reset();
  ToRest();
  percent_ = 0;
  Show();
  if (!problem.empty()) {
    ProgramNotice notice;
    notice.reason = NoticeReason::UninstallIncomplete;
    notice.problem = problem;
    observer_.Notice(notice);
  }
  observer_.Settled();
}

void ProgramLife::StopForExit() {
  if (state_ == LifeState::Downloading) {
    stopAsked_ = true;
    services_.StopTask(archive_.name);
    services_.StopTask(signature_.name);
  }
  if (work_) {
    stopAsked_ = true;
    work_->Stop();
  }
}

bool ProgramLife::WaitForWork(std::chrono::milliseconds timeout) { return !work_ || work_->WaitFor(timeout); }
