// Tile clicks, the progress timer, and installing, starting and removing a catalogue program.
//
// Every archive is fetched together with the publisher's detached signature of it (a second,
// tiny task named after the archive's task). When both tasks have ended (the task's own event
// says so at once; the 200 ms timer shows the progress) the archive is installed on a worker:
// checked against its signature, extracted beside the program's folder and renamed into place
// (installer/program_install.h). The window's thread never verifies or extracts anything. A
// failure is told in the launcher's message box; a click on the tile tries again.
#include <unistd.h>

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QToolTip>
#include <QUuid>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <string>

#include "app/catalogue.h"
#include "app/install_messages.h"
#include "app/item_actions.h"
#include "app/program_desktop.h"
#include "app/tolvane_dlg.h"
#include "controls/message_box.h"
#include "controls/t_button.h"
#include "engine/task_runner.h"
#include "installer/program_install.h"
#include "platform/page_opener.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "programs/program_states.h"
#include "update/fetch.h"
#include "update/replacement_script.h"
#include "update/signature.h"

namespace {

// The signature's task: the archive task's name with ".sig" (a GUID leaves plenty of room).
std::string SignatureTaskName(const std::string& taskId) { return taskId + ".sig"; }

// How long the end of the process waits for installs to stop and clean up.
constexpr auto kExitWait = std::chrono::seconds(3);

QString ProgramName(const CatalogueEntry& e) { return QString::fromUtf8(e.displayName); }

std::string DataFolder() { return PathToNative(CatalogueDataFolder()); }

// The files of entry's download in the data folder: the archive, its signature, and the
// engine's state and validator files beside each.
std::vector<std::string> DownloadFileNames(const CatalogueEntry& e) {
  const std::string archive = std::string(e.key) + ".zip";
  std::vector<std::string> names;
  for (const std::string& file : {archive, archive + ".sig"})
    for (const char* suffix : {"", ".st", ".st.validator", ".st.tmp", ".st.validator.tmp"})
      names.push_back(file + suffix);
  return names;
}

void RemoveDataFiles(const std::vector<std::string>& names) {
  const std::string folder = DataFolder();
  for (const std::string& name : names) unlink((folder + "/" + name).c_str());
}

// What is left of a download that can go on later: the archive with its state file.
bool SavedDownload(const CatalogueEntry& e, SavedProgress* progress) {
  return ReadSavedProgress(PathToNative(ArchivePath(e)), progress);
}

// The tile's tooltip, updated in place when it is showing.
void SetTileToolTip(TButton* tile, const QString& text) {
  if (tile->toolTip() == text) return;
  tile->setToolTip(text);
  if (QToolTip::isVisible() && tile->underMouse()) QToolTip::showText(QCursor::pos(), text, tile);
}

}  // namespace

void WindowRelay::Post(std::function<void(CTolvaneDlg&)> call) {
  std::lock_guard<std::mutex> guard(lock_);
  if (window_ == nullptr) return;
  CTolvaneDlg* window = window_;
  QMetaObject::invokeMethod(window, [window, call = std::move(call)] { call(*window); }, Qt::QueuedConnection);
}

void WindowRelay::Detach() {
  std::lock_guard<std::mutex> guard(lock_);
  window_ = nullptr;
}

int DownloadPercentage(int64_t total, int64_t done) {
  if (total <= 0) return -1;
  const double p = static_cast<double>(done) * 100.0 / static_cast<double>(total) + 0.5;
  if (!(p > -1)) return -1;  // truncated, anything above -1 gives 0 or more
  return p >= 100 ? 100 : static_cast<int>(p);
}

void CTolvaneDlg::RestoreItems() {
  if (!leftoversSettled_) {
    leftoversSettled_ = true;
    // What a cut-off install left is settled here, once, under the data folder's lock; the log
    // says what was put back.
    for (const std::string& line : RemoveInstallLeftovers(DataFolder()))
      std::fprintf(stderr, "Tolvane: %s\n", line.c_str());
    // So are the hidden folders of catalogue and icon fetches a kill cut off.
    RemoveFetchLeftovers(DataFolder());
    // And the copy a self-update's hand-over left beside the launcher when it was cut off.
    for (const std::string& line : RemoveStaleUpdateCopies(RunningExecutablePath(), std::time(nullptr)))
      std::fprintf(stderr, "Tolvane: %s\n", line.c_str());
  }
  for (int i = 0; i < static_cast<int>(runs.size()); ++i) {
    const CatalogueEntry& e = Catalogue()[i];
    SavedProgress progress;
    if (tiles[i] == nullptr || PathExists(ExecutablePath(e)) || !SavedDownload(e, &progress)) continue;
    runs[i].state = ItemState::Paused;
    const int percent = DownloadPercentage(progress.total_size, progress.downloaded);
    tiles[i]->SetPercent(percent >= 0 ? percent : 0);
    tiles[i]->SetMode(TButton::Mode::Paused);
    tiles[i]->setToolTip(PausedToolTip(progress));
  }
}

void CTolvaneDlg::OnTileCommand(int id) {
  const int i = id - kTileFirstId;
  if (i < 0 || i >= static_cast<int>(runs.size()) || tiles[i] == nullptr) return;
  CatalogueEntry& e = Catalogue()[i];
  ItemRun& run = runs[i];
  if (run.state == ItemState::Installing || run.state == ItemState::Uninstalling) return;

  // Installed: start it, whatever the download state says.
  const std::u16string executable = ExecutablePath(e);
  if (PathExists(executable)) {
    LaunchExecutable(executable);
    return;
  }

  // Downloading: stop, and discard what arrived. The stop returns once the tasks have let go of
  // their files; their ends are then already known.
  if (run.state == ItemState::Downloading) {
    StopDownloadTask(run.archive.name.c_str());
    StopDownloadTask(run.signature.name.c_str());
    DownloadSnapshot ignored;
    queryTask(run.archive.name.c_str(), &ignored);
    queryTask(run.signature.name.c_str(), &ignored);
    RemoveDataFiles(DownloadFileNames(e));
    run = ItemRun{};
    tiles[i]->SetMode(TButton::Mode::Idle);
    tiles[i]->setToolTip(QString());
    ShowStanding(i);
    ApplyPendingCatalogue();
    return;
  }
  StartDownload(i);
}

void CTolvaneDlg::StartDownload(int i) {
  CatalogueEntry& e = Catalogue()[i];
  ItemRun& run = runs[i];
  // Start, or go on from where a cut-off download stopped (the engine resumes from the state
  // file beside the archive). A request the engine cannot run fails there and is told.
  const std::u16string folder = CatalogueDataFolder();
  CreateFolders(folder + u"/");

  TextConverter converter;
  const std::string taskId = converter.ToNarrow(MakeTaskId());

  // A signature left from an earlier run would be taken as already complete by the engine.
  const std::string signature = PathToNative(SignaturePath(e, folder));
  unlink(signature.c_str());
  unlink((signature + ".st").c_str());
  unlink((signature + ".st.validator").c_str());

  const bool resumed = run.state == ItemState::Paused;
  const bool update = PathExists(ExecutablePath(e));
  run = ItemRun{};
  run.state = ItemState::Downloading;
  run.update = update;
  run.archive.name = taskId;
  run.signature.name = SignatureTaskName(taskId);
  if (!resumed) tiles[i]->SetPercent(0);
  tiles[i]->SetMode(TButton::Mode::Downloading);
  tiles[i]->setToolTip(QStringLiteral("正在连接网站…"));

  // Each task's end reaches the window at once, not at the next tick, with the task's name.
  std::shared_ptr<WindowRelay> relay = relay_;
  TaskEvents events;
  events.ended = [relay, i](const char* name) {
    relay->Post([i, task = std::string(name)](CTolvaneDlg& window) { window.OnDownloadEnded(i, task); });
  };
  DownloadRequest archive = ArchiveRequest(e, folder);
  archive.check_free_space = true;
  // A task that cannot be started never says `ended`: it counts as ended, failed.
  auto start = [&](TaskEnd& task, const DownloadRequest& request) {
    if (startTask(task.name.c_str(), request, events)) return;
    task.reported = task.letGo = true;
    task.final.status = TaskStatus::Failed;
    task.final.failure = DownloadFailure{FailureKind::System, "The task could not be started.", 0};
  };
  start(run.signature, SignatureRequest(e, folder));
  start(run.archive, archive);
  if (run.archive.letGo && run.signature.letGo) FinishDownload(i);
}

void CTolvaneDlg::OnProgressTimer() {
  for (int i = 0; i < static_cast<int>(runs.size()); ++i) {
    if (tiles[i] != nullptr && runs[i].state == ItemState::Downloading) PollDownload(i);
  }
}

void CTolvaneDlg::OnDownloadEnded(int i, const std::string& task) {
  if (i < 0 || i >= static_cast<int>(runs.size()) || tiles[i] == nullptr || runs[i].state != ItemState::Downloading) return;
  ItemRun& run = runs[i];
  if (task == run.archive.name) {
    run.archive.letGo = true;
  } else if (task == run.signature.name) {
    run.signature.letGo = true;
  } else {
    return;  // a task of a download stopped earlier
  }
  PollDownload(i);
}

bool CTolvaneDlg::CollectEnd(TaskEnd& task, DownloadSnapshot* running) {
  if (task.reported) return true;
  DownloadSnapshot snapshot;
  if (!queryTask(task.name.c_str(), &snapshot)) {
    // The runner does not know the task (any more), and its final status never reached the
    // window: it ended without a report, and says nothing more.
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

void CTolvaneDlg::PollDownload(int i) {
  ItemRun& run = runs[i];
  // A final status is reported once: whichever poll sees it first keeps it, the timer's or an
  // `ended` event's, and the download goes on only once both tasks have also let go of their
  // files, whatever order their ends come in.
  CollectEnd(run.signature, nullptr);
  DownloadSnapshot archive;
  if (!CollectEnd(run.archive, &archive)) {
    const int percent = DownloadPercentage(archive.total_size, archive.downloaded);
    if (percent >= 0) tiles[i]->SetPercent(percent);
    SetTileToolTip(tiles[i], DownloadToolTip(archive));
  }
  if (run.archive.reported && run.signature.reported && run.archive.letGo && run.signature.letGo) FinishDownload(i);
}

void CTolvaneDlg::FinishDownload(int i) {
  CatalogueEntry& e = Catalogue()[i];
  ItemRun& run = runs[i];
  tiles[i]->setToolTip(QString());
  // The signature is checked when the publisher published one; the catalogue's digest, which
  // the install checks first, vouches for an archive without.
  const bool unsignedButVouched = !e.program.archive.sha256.empty() &&
                                  run.signature.final.status != TaskStatus::Finished &&
                                  run.signature.final.failure.kind == FailureKind::NotFound;
  if (run.archive.final.status == TaskStatus::Finished &&
      (run.signature.final.status == TaskStatus::Finished || unsignedButVouched)) {
    StartInstall(i);
    return;
  }
  // One message, whichever task failed and whichever ended first; none only for a stop the
  // window asked for.
  const QString message =
      run.stopAsked ? QString() : DownloadEndMessage(ProgramName(e), run.archive.final, run.signature.final);
  const NoticeRetry retry{DownloadEndRetryHelps(run.archive.final, run.signature.final) ? i : -1, run.update};
  // What arrived stays when the engine can go on from it (a broken connection, a full disk);
  // anything else is discarded.
  const std::string archive = std::string(e.key) + ".zip";
  RemoveDataFiles({archive + ".sig", archive + ".sig.st", archive + ".sig.st.validator"});
  SavedProgress progress;
  run = ItemRun{};
  if (SavedDownload(e, &progress)) {
    run.state = ItemState::Paused;
    const int percent = DownloadPercentage(progress.total_size, progress.downloaded);
    tiles[i]->SetPercent(percent >= 0 ? percent : 0);
    tiles[i]->SetMode(TButton::Mode::Paused);
    tiles[i]->setToolTip(PausedToolTip(progress));
  } else {
    RemoveDataFiles(DownloadFileNames(e));
    tiles[i]->SetMode(TButton::Mode::Idle);
    ShowStanding(i);
  }
  if (!message.isEmpty()) ShowNotice(message, retry);
  ApplyPendingCatalogue();
}

void CTolvaneDlg::StartInstall(int i) {
  const CatalogueEntry& e = Catalogue()[i];
  ItemRun& run = runs[i];
  run.state = ItemState::Installing;
  tiles[i]->SetMode(TButton::Mode::Installing);
  tiles[i]->setToolTip(QStringLiteral("正在安装…"));

  InstallRequest request;
  request.archive = PathToNative(ArchivePath(e));
  request.data_folder = DataFolder();
  request.name = e.key;
  request.version = e.program.version.ToString();
  request.expected_size = e.program.archive.size;
  request.expected_sha256 = e.program.archive.sha256;
  // The key is read here, on the window's thread, where the environment is read and written.
  unsigned char key[PublicKeySize];
  if (TrustedPublicKey(key)) {
    std::array<unsigned char, PublicKeySize> trusted;
    std::memcpy(trusted.data(), key, PublicKeySize);
    const std::string signature = PathToNative(SignaturePath(e, CatalogueDataFolder()));
    const bool signed_archive = run.signature.final.status == TaskStatus::Finished;
    request.verify = [trusted, signature, signed_archive](int fd) {
      // Without a published signature the catalogue's digest, checked before, stands for it.
      return !signed_archive || VerifyOpenFileSignature(fd, signature.c_str(), trusted.data());
    };
  }
  // The program starts as soon as its folder is in place; the worker then writes its menu entry
  // and deletes the spent archive (a large file's unlink takes a while), and only then reports
  // the end, so that the window never waits for it and the tile takes clicks again once all is
  // done. It also draws the menu icons.
  request.placed = [relay = relay_, i] { relay->Post([i](CTolvaneDlg& window) { window.OnProgramPlaced(i); }); };
  std::vector<std::string> spent;
  for (const std::string& name : DownloadFileNames(e)) spent.push_back(request.data_folder + "/" + name);
  std::shared_ptr<WindowRelay> relay = relay_;
  run.work = std::make_unique<BackgroundWork>(
      [request, entry = e, home = UserDataHome(), spent, relay, i](const std::atomic<bool>& stop) mutable {
        request.desktop_files = ProgramDesktopFiles(entry, home, request.data_folder);
        const InstallReport report = InstallProgram(request, stop);
        for (const std::string& line : report.log) std::fprintf(stderr, "Tolvane: %s\n", line.c_str());
        // The archive has served, or cannot serve: it goes either way. An install stopped by
        // the end of the process keeps it for the next start, and one that ran out of room keeps
        // it for a retry once the user freed some.
        if (report.outcome != InstallOutcome::Cancelled && report.outcome != InstallOutcome::NoSpace)
          for (const std::string& path : spent) unlink(path.c_str());
        relay->Post([i, report](CTolvaneDlg& window) { window.OnInstallEnded(i, report); });
      });
  if (!run.work->started()) {
    RemoveDataFiles(DownloadFileNames(e));
    InstallReport report;
    report.outcome = InstallOutcome::LocalError;
    report.reason = "no thread for the install";
    OnInstallEnded(i, report);
  }
}

void CTolvaneDlg::OnProgramPlaced(int i) {
  if (i < 0 || i >= static_cast<int>(runs.size()) || runs[i].state != ItemState::Installing || runs[i].launched ||
      runs[i].update)
    return;
  runs[i].launched = true;
  LaunchExecutable(ExecutablePath(Catalogue()[i]));
}

void CTolvaneDlg::OnInstallEnded(int i, const InstallReport& report) {
  if (i < 0 || i >= static_cast<int>(runs.size()) || runs[i].state != ItemState::Installing) return;
  const CatalogueEntry& e = Catalogue()[i];
  const bool launched = runs[i].launched || runs[i].update;
  const bool stopAsked = runs[i].stopAsked;
  const NoticeRetry retry{RetryHelps(report.outcome) ? i : -1, runs[i].update};
  runs[i] = ItemRun{};  // the worker has posted its last word; joining it is immediate
  tiles[i]->SetMode(TButton::Mode::Idle);
  tiles[i]->setToolTip(QString());
  RefreshStandings();
  if (report.outcome == InstallOutcome::Installed) {
    if (!launched) LaunchExecutable(ExecutablePath(e));
  } else if (!stopAsked) {
    ShowNotice(InstallEndMessage(ProgramName(e), report), retry);
  }
  ApplyPendingCatalogue();
}

void CTolvaneDlg::OnTileMenu(int i, const QPoint& globalPos) {
  if (i < 0 || i >= static_cast<int>(runs.size()) || tiles[i] == nullptr || runs[i].state != ItemState::Idle) return;
  const CatalogueEntry& e = Catalogue()[i];
  if (!PathExists(ExecutablePath(e))) return;
  // The tiles stay as they are while the menu and what it asks are open.
  ++menusOpen_;
  QMenu menu(this);
  QAction* update = nullptr;
  if (e.standing == ProgramStanding::UpdateAvailable)
    update = menu.addAction(QString::fromStdString(UpdateMenuText(e.program.version)));
  QAction* open = menu.addAction(QStringLiteral("打开所在文件夹"));
  QAction* remove = menu.addAction(QStringLiteral("卸载"));
  QAction* chosen = menu.exec(globalPos);
  if (chosen != nullptr && chosen == update) OnUpdateCommand(i);
  if (chosen == open) OnOpenFolderCommand(i);
  if (chosen == remove) OnUninstallCommand(i);
  // The menu and the question held the pointer: the tile may not have seen it leave.
  if (tiles[i] != nullptr) tiles[i]->ForgetPointerIfGone();
  --menusOpen_;
  ApplyPendingCatalogue();
}

void CTolvaneDlg::OnUpdateCommand(int i) {
  if (i < 0 || i >= static_cast<int>(runs.size()) || tiles[i] == nullptr) return;
  const CatalogueEntry& e = Catalogue()[i];
  if (e.standing != ProgramStanding::UpdateAvailable ||
      (runs[i].state != ItemState::Idle && runs[i].state != ItemState::Paused))
    return;
  // Never under a running program: its files would change beneath it.
  if (IsProgramRunning(ProgramFolder(DataFolder(), e.program))) {
    ShowNotice(QString::fromStdString(CloseBeforeUpdateText(ProgramName(e).toStdString())));
    return;
  }
  StartDownload(i);
}

void CTolvaneDlg::OnOpenFolderCommand(int i) {
  if (i < 0 || i >= static_cast<int>(runs.size())) return;
  OpenFolder(DataFolder() + "/" + Catalogue()[i].key);
}

void CTolvaneDlg::OnUninstallCommand(int i) {
  if (i < 0 || i >= static_cast<int>(runs.size()) || tiles[i] == nullptr || runs[i].state != ItemState::Idle) return;
  const CatalogueEntry& e = Catalogue()[i];
  CMessageBox box;
  box.SetMessage(QStringLiteral("确定要卸载「%1」吗？它的文件夹和菜单项都会被删除。").arg(ProgramName(e)));
  ++menusOpen_;
  const int answer = box.DoModal();
  --menusOpen_;
  if (answer != CMessageBox::IDOK || runs[i].state != ItemState::Idle) return;

  UninstallRequest request;
  request.data_folder = DataFolder();
  request.name = e.key;
  request.leftovers = DownloadFileNames(e);
  request.desktop_files = ProgramDesktopPaths(e, UserDataHome());
  runs[i].state = ItemState::Uninstalling;
  std::shared_ptr<WindowRelay> relay = relay_;
  runs[i].work = std::make_unique<BackgroundWork>([request, relay, i](const std::atomic<bool>&) {
    const std::string problem = UninstallProgram(request);
    relay->Post([i, problem](CTolvaneDlg& window) { window.OnUninstallEnded(i, problem); });
  });
  if (!runs[i].work->started()) OnUninstallEnded(i, "no thread for the uninstall");
}

void CTolvaneDlg::OnUninstallEnded(int i, const std::string& problem) {
  if (i < 0 || i >= static_cast<int>(runs.size()) || runs[i].state != ItemState::Uninstalling) return;
  runs[i] = ItemRun{};
  tiles[i]->SetMode(TButton::Mode::Idle);
  RefreshStandings();
  if (!problem.empty())
    ShowNotice(QStringLiteral("「%1」没有完全卸载：%2").arg(ProgramName(Catalogue()[i]), QString::fromStdString(problem)));
  // A program the catalogue no longer lists goes with its uninstall.
  if (!Catalogue()[i].program.key.empty() && !pending_ && taken_.Find(Catalogue()[i].program.key) == nullptr)
    pending_ = taken_;
  ApplyPendingCatalogue();
}

void CTolvaneDlg::StopForExit() {
  if (catalogueWork_) catalogueWork_->Stop();
  if (iconWork_) iconWork_->Stop();
  for (int i = 0; i < static_cast<int>(runs.size()); ++i) {
    if (runs[i].state != ItemState::Downloading) continue;
    runs[i].stopAsked = true;
    StopDownloadTask(runs[i].archive.name.c_str());
    StopDownloadTask(runs[i].signature.name.c_str());
  }
  for (ItemRun& run : runs) {
    if (!run.work) continue;
    run.stopAsked = true;
    run.work->Stop();
  }
  const auto deadline = std::chrono::steady_clock::now() + kExitWait;
  for (ItemRun& run : runs) {
    if (!run.work) continue;
    const auto left = deadline - std::chrono::steady_clock::now();
    run.work->WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(left > left.zero() ? left : left.zero()));
  }
}

void LaunchExecutable(std::u16string_view path) {
  // The program starts in its own folder, whichever program the launcher installed last.
  const std::string native = PathToNative(path);
  const size_t slash = native.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
  StartDetachedProcess({native}, {.folder = folder});
}

std::u16string MakeTaskId() {
  const QUuid id = QUuid::createUuid();
  if (id.isNull()) return std::u16string();
  const QString text = id.toString(QUuid::WithBraces).toUpper();
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}
