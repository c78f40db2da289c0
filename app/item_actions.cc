// Tile clicks, the progress timer, and the window's side of each program's life: what the
// life (programs/program_life.h) needs from the window (the engine's tasks, the installer's
// workers, the program's start, the questions) and what it reports (the tile's face, notices).
//
// The decisions are the life's: a click starts the installed program, starts the download,
// pauses or resumes it; a download ends in an install on a worker, or in one message. The
// window's thread never verifies or extracts anything. A failure is told in the launcher's
// message box.
#include <unistd.h>

#include <QCoreApplication>
#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QStyleHints>
#include <QToolTip>
#include <QUuid>

#include <array>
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
#include "app/window_texts.h"
#include "controls/message_box.h"
#include "controls/t_button.h"
#include "engine/task_runner.h"
#include "installer/program_install.h"
#include "platform/page_opener.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "programs/program_states.h"
#include "resources/resource_ids.h"
#include "update/fetch.h"
#include "update/replacement_script.h"
#include "update/signature.h"

namespace {

// How long the end of the process waits for installs to stop and clean up.
constexpr auto kExitWait = std::chrono::seconds(3);

QString ProgramName(const CatalogueEntry& e) { return QString::fromUtf8(e.displayName); }

std::string DataFolder() { return PathToNative(CatalogueDataFolder()); }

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

TileLife::TileLife(CTolvaneDlg& window, int index, const std::string& data_folder, const CatalogueProgram& program,
                   bool listed)
    : window_(window), index_(index), life_(*this, *this, data_folder, program, listed) {}

std::chrono::steady_clock::time_point TileLife::Now() {
  return window_.clock ? window_.clock() : std::chrono::steady_clock::now();
}

std::chrono::milliseconds TileLife::DoubleClickInterval() {
  if (window_.doubleClickMs >= 0) return std::chrono::milliseconds(window_.doubleClickMs);
  return std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

std::string TileLife::NewTaskName() {
  TextConverter converter;
  return converter.ToNarrow(MakeTaskId());
}

bool TileLife::StartTask(const std::string& name, const DownloadRequest& request) {
  // Each task's end reaches the window at once, not at the next tick, with the task's name.
  std::shared_ptr<WindowRelay> relay = window_.relay_;
  TaskEvents events;
  events.ended = [relay, i = index_](const char* task) {
    relay->Post([i, task = std::string(task)](CTolvaneDlg& window) { window.OnDownloadEnded(i, task); });
  };
  return window_.startTask && window_.startTask(name.c_str(), request, events) != 0;
}

bool TileLife::QueryTask(const std::string& name, DownloadSnapshot* snapshot) {
  return window_.queryTask && window_.queryTask(name.c_str(), snapshot) != 0;
}

void TileLife::StopTask(const std::string& name) { StopDownloadTask(name.c_str()); }

bool TileLife::ReadSaved(const std::string& output, SavedProgress* progress) {
  return ReadSavedProgress(output, progress);
}

void TileLife::Discard(const std::string& output) { DiscardDownload(output); }

std::unique_ptr<BackgroundWork> TileLife::StartInstall(const InstallRequest& given, bool signed_archive) {
  InstallRequest request = given;
  // The key is read here, on the window's thread, where the environment is read and written.
  unsigned char key[PublicKeySize];
  if (TrustedPublicKey(key)) {
    std::array<unsigned char, PublicKeySize> trusted;
    std::memcpy(trusted.data(), key, PublicKeySize);
    const std::string signature = request.archive + ".sig";
    request.verify = [trusted, signature, signed_archive](int fd) {
      // Without a published signature the catalogue's digest, checked before, stands for it.
      return !signed_archive || VerifyOpenFileSignature(fd, signature.c_str(), trusted.data());
    };
  }
  // The program starts as soon as its folder is in place; the worker then writes its menu entry
  // and deletes the spent archive (a large file's unlink takes a while), and only then reports
  // the end, so that the window never waits for it and the tile takes clicks again once all is
  // done. It also draws the menu icons.
  std::shared_ptr<WindowRelay> relay = window_.relay_;
  const int i = index_;
  request.placed = [relay, i] { relay->Post([i](CTolvaneDlg& window) { window.OnProgramPlaced(i); }); };
  auto work = std::make_unique<BackgroundWork>(
      [request, entry = Catalogue()[i], home = UserDataHome(), relay, i](const std::atomic<bool>& stop) mutable {
        request.desktop_files = ProgramDesktopFiles(entry, home, request.data_folder);
        const InstallReport report = InstallDownloaded(request, stop);
        for (const std::string& line : report.log) std::fprintf(stderr, "Tolvane: %s\n", line.c_str());
        relay->Post([i, report](CTolvaneDlg& window) { window.OnInstallEnded(i, report); });
      });
  if (!work->started()) return nullptr;
  return work;
}

std::unique_ptr<BackgroundWork> TileLife::StartUninstall(const UninstallRequest& given) {
  UninstallRequest request = given;
  request.desktop_files = ProgramDesktopPaths(Catalogue()[index_], UserDataHome());
  std::shared_ptr<WindowRelay> relay = window_.relay_;
  auto work = std::make_unique<BackgroundWork>([request, relay, i = index_](const std::atomic<bool>&) {
    const std::string problem = UninstallProgram(request);
    relay->Post([i, problem](CTolvaneDlg& window) { window.OnUninstallEnded(i, problem); });
  });
  if (!work->started()) return nullptr;
  return work;
}

std::unique_ptr<BackgroundWork> TileLife::StartParts(const PartsRequest& given) {
  PartsRequest request = given;
  std::shared_ptr<WindowRelay> relay = window_.relay_;
  const int i = index_;
  request.placed = [relay, i] { relay->Post([i](CTolvaneDlg& window) { window.OnProgramPlaced(i); }); };
  // At most one post per whole percentage (RunParts tells no more often).
  request.progress = [relay, i](int64_t done, int64_t total) {
    relay->Post([i, done, total](CTolvaneDlg& window) { window.OnPartsProgress(i, done, total); });
  };
  auto work = std::make_unique<BackgroundWork>(
      [request, entry = Catalogue()[i], home = UserDataHome(), relay, i](const std::atomic<bool>& stop) mutable {
        request.desktop_files = ProgramDesktopFiles(entry, home, request.data_folder);
        const PartsReport report = RunParts(request, stop);
        relay->Post([i, report](CTolvaneDlg& window) { window.OnPartsEnded(i, report); });
      });
  if (!work->started()) return nullptr;
  return work;
}

void TileLife::StartProgram(const std::string& executable) { LaunchExecutable(Utf8ToUtf16(executable)); }

bool TileLife::IsRunning(const std::string& folder) { return IsProgramRunning(folder); }

void TileLife::FaceChanged(const ProgramFace& face) { window_.ShowFace(index_, face); }
void TileLife::Notice(const ProgramNotice& notice) { window_.ShowLifeNotice(index_, notice); }
bool TileLife::Ask(LifeQuestion question) { return window_.AskLife(index_, question); }
void TileLife::Settled() { window_.OnLifeSettled(index_); }
void TileLife::Log(const std::string& line) { std::fprintf(stderr, "Tolvane: %s\n", line.c_str()); }

ProgramLife* CTolvaneDlg::LifeOf(int i) {
  if (i < 0 || i >= static_cast<int>(lives.size()) || lives[i] == nullptr || tiles[i] == nullptr) return nullptr;
  return &lives[i]->life();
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
  // Each tile from the disk: installed or not, a cut-off download shown paused.
  for (int i = 0; i < static_cast<int>(lives.size()); ++i)
    if (ProgramLife* life = LifeOf(i)) life->Restore();
}

void CTolvaneDlg::OnTileCommand(int id) {
  if (ProgramLife* life = LifeOf(id - kTileFirstId)) life->Click();
}

void CTolvaneDlg::OnProgressTimer() {
  for (int i = 0; i < static_cast<int>(lives.size()); ++i)
    if (ProgramLife* life = LifeOf(i); life != nullptr && life->state() == LifeState::Downloading) life->Poll();
}

void CTolvaneDlg::OnDownloadEnded(int i, const std::string& task) {
  if (ProgramLife* life = LifeOf(i)) life->OnTaskEnded(task);
}

void CTolvaneDlg::OnProgramPlaced(int i) {
  if (ProgramLife* life = LifeOf(i)) life->OnProgramPlaced();
}

void CTolvaneDlg::OnPartsEnded(int i, const PartsReport& report) {
  if (ProgramLife* life = LifeOf(i)) life->OnPartsEnded(report);
}

void CTolvaneDlg::OnPartsProgress(int i, int64_t done, int64_t total) {
  if (ProgramLife* life = LifeOf(i)) life->OnPartsProgress(done, total);
}

void CTolvaneDlg::OnInstallEnded(int i, const InstallReport& report) {
  if (ProgramLife* life = LifeOf(i)) life->OnInstallEnded(report);
}

void CTolvaneDlg::OnUninstallEnded(int i, const std::string& problem) {
  if (ProgramLife* life = LifeOf(i)) life->OnUninstallEnded(problem);
}

void CTolvaneDlg::ShowFace(int i, const ProgramFace& face) {
  if (i < 0 || i >= kSlotCount || tiles[i] == nullptr) return;
  shownStates_[i] = face.state;
  TButton* tile = tiles[i];
  // The update mark stays on while the newer version comes (set only when it changes: a face
  // comes with every progress tick).
  const bool marked = face.standing == ProgramStanding::UpdateAvailable;
  if (marked == tile->badge().isNull()) {
    QImage mark;
    if (marked) LoadImageResource(resource_ids::kUpdateMark, QStringLiteral("PNG"), mark);
    tile->SetBadge(mark);
  }
  tile->SetInstalled(face.standing != ProgramStanding::NotInstalled);
  const QString version = QString::fromStdString(face.offered.ToString());
  switch (face.state) {
    case LifeState::NotInstalled:
      tile->SetMode(TButton::Mode::Idle);
      tile->setToolTip(TileRestToolTip(false, static_cast<size_t>(i) < Catalogue().size()
                                                  ? Catalogue()[i].program.archive.size
                                                  : -1,
                                       version));
      break;
    case LifeState::Installed:
      tile->SetMode(TButton::Mode::Idle);
      tile->setToolTip(TileRestToolTip(true, -1, version));
      break;
    case LifeState::UpdateAvailable:
      tile->SetMode(TButton::Mode::Idle);
      tile->setToolTip(TileRestToolTip(true, -1, QString()) + QLatin1Char('\n') +
                       UpdateAvailableToolTip(QString::fromStdString(face.offered.ToString())));
      break;
    case LifeState::Downloading:
      if (tile->percent() != face.percent) tile->SetPercent(face.percent);
      tile->SetMode(TButton::Mode::Downloading);
      SetTileToolTip(tile, face.connecting ? QCoreApplication::translate("Window", "正在连接网站…") : DownloadToolTip(face.progress));
      break;
    case LifeState::Paused:
      tile->SetPercent(face.percent);
      tile->SetMode(TButton::Mode::Paused);
      tile->setToolTip(PausedToolTip(face.saved));
      break;
    case LifeState::Installing:
      // An update or repair fetching its parts shows their share in place as a download does;
      // the tile's life ignores clicks while it installs, whatever the tile shows.
      if (face.fetching) {
        if (tile->percent() != face.percent) tile->SetPercent(face.percent);
        tile->SetMode(TButton::Mode::Downloading);
      } else {
        tile->SetMode(TButton::Mode::Installing);
      }
      tile->setToolTip(QCoreApplication::translate("Window", "正在安装…"));
      break;
    case LifeState::Uninstalling:
      tile->SetMode(TButton::Mode::Idle);
      break;
  }
  // Named (and announced when it changed) for screen readers; a face that changes the looks is
  // told again once the looks have settled.
  DescribeTile(i);
}

void CTolvaneDlg::ShowLifeNotice(int i, const ProgramNotice& notice) {
  if (i < 0 || static_cast<size_t>(i) >= Catalogue().size()) return;
  const QString name = ProgramName(Catalogue()[i]);
  switch (notice.reason) {
    case NoticeReason::DownloadFailed:
      ShowNotice(DownloadEndMessage(name, notice.archive, notice.signature),
                 NoticeRetry{DownloadEndRetryHelps(notice.archive, notice.signature) ? i : -1, notice.update});
      break;
    case NoticeReason::InstallFailed:
      ShowNotice(InstallEndMessage(name, notice.install),
                 NoticeRetry{RetryHelps(notice.install.outcome) ? i : -1, notice.update});
      break;
    case NoticeReason::UninstallIncomplete:
      ShowNotice(QCoreApplication::translate("Window", "「%1」没有完全卸载：%2").arg(name, QString::fromStdString(notice.problem)));
      break;
    case NoticeReason::CloseBeforeUpdate:
      ShowNotice(CloseBeforeUpdateText(name));
      break;
    case NoticeReason::RepairNeedsReinstall:
      ShowNotice(QCoreApplication::translate("Window", "「%1」无法修复：没有它的安装记录，或软件列表已不提供这个版本。请卸载后重新安装。").arg(name));
      break;
  }
}

bool CTolvaneDlg::AskLife(int i, LifeQuestion question) {
  if (i < 0 || static_cast<size_t>(i) >= Catalogue().size()) return false;
  const QString name = ProgramName(Catalogue()[i]);
  CMessageBox box;
  switch (question) {
    case LifeQuestion::CancelDownload:
      box.SetMessage(QCoreApplication::translate("Window", "确定要取消下载「%1」吗？已经下载的部分会被删除。").arg(name));
      break;
    case LifeQuestion::Uninstall:
      box.SetMessage(QCoreApplication::translate("Window", "确定要卸载「%1」吗？它的文件夹和菜单项都会被删除。").arg(name));
      break;
  }
  // The tiles stay as they are while the question is open.
  ++menusOpen_;
  const int answer = box.DoModal();
  --menusOpen_;
  return answer == CMessageBox::IDOK;
}

void CTolvaneDlg::OnLifeSettled(int i) {
  // An install or uninstall may change what the other tiles stand on (nothing today, but the
  // records are read again cheaply).
  for (int k = 0; k < static_cast<int>(lives.size()); ++k)
    if (ProgramLife* life = LifeOf(k); life != nullptr && k != i) life->RefreshStanding();
  // A program the catalogue no longer lists goes with its uninstall.
  if (ProgramLife* life = LifeOf(i); life != nullptr && !life->listed() && life->state() == LifeState::NotInstalled &&
                                     !pending_)
    pending_ = taken_;
  // The tiles may change now, but not under the life that is still reporting: later.
  QMetaObject::invokeMethod(this, [this] { ApplyPendingCatalogue(); }, Qt::QueuedConnection);
}

void CTolvaneDlg::OnTileMenu(int i, const QPoint& globalPos) {
  ProgramLife* life = LifeOf(i);
  if (life == nullptr) return;
  const std::vector<LifeCommand> commands = life->Menu();
  if (commands.empty()) return;
  // The tiles stay as they are while the menu and what it asks are open.
  ++menusOpen_;
  QMenu menu(this);
  std::vector<std::pair<QAction*, LifeCommand>> actions;
  for (LifeCommand command : commands) {
    QString text;
    switch (command) {
      case LifeCommand::Update: text = UpdateMenuText(QString::fromStdString(life->program().version.ToString())); break;
      case LifeCommand::CancelDownload: text = QCoreApplication::translate("Window", "取消下载"); break;
      case LifeCommand::OpenFolder: text = QCoreApplication::translate("Window", "打开所在文件夹"); break;
      case LifeCommand::Repair: text = QCoreApplication::translate("Window", "修复"); break;
      case LifeCommand::Uninstall: text = QCoreApplication::translate("Window", "卸载"); break;
    }
    actions.emplace_back(menu.addAction(text), command);
  }
  QAction* chosen = menu.exec(globalPos);
  for (const auto& [action, command] : actions) {
    if (chosen == nullptr || chosen != action) continue;
    switch (command) {
      case LifeCommand::Update: OnUpdateCommand(i); break;
      case LifeCommand::CancelDownload: OnCancelDownloadCommand(i); break;
      case LifeCommand::OpenFolder: OnOpenFolderCommand(i); break;
      case LifeCommand::Repair: OnRepairCommand(i); break;
      case LifeCommand::Uninstall: OnUninstallCommand(i); break;
    }
  }
  // The menu and the question held the pointer: the tile may not have seen it leave.
  if (tiles[i] != nullptr) tiles[i]->ForgetPointerIfGone();
  --menusOpen_;
  ApplyPendingCatalogue();
}

void CTolvaneDlg::OnUpdateCommand(int i) {
  if (ProgramLife* life = LifeOf(i)) life->Update();
}

void CTolvaneDlg::OnRepairCommand(int i) {
  if (ProgramLife* life = LifeOf(i)) life->Repair();
}

void CTolvaneDlg::OnOpenFolderCommand(int i) {
  if (ProgramLife* life = LifeOf(i)) OpenFolder(life->folder());
}

void CTolvaneDlg::OnUninstallCommand(int i) {
  if (ProgramLife* life = LifeOf(i)) life->Uninstall();
}

void CTolvaneDlg::OnCancelDownloadCommand(int i) {
  if (ProgramLife* life = LifeOf(i)) life->CancelDownload();
}

void CTolvaneDlg::StopForExit() {
  if (catalogueWork_) catalogueWork_->Stop();
  if (iconWork_) iconWork_->Stop();
  for (std::unique_ptr<TileLife>& tile : lives)
    if (tile) tile->life().StopForExit();
  const auto deadline = std::chrono::steady_clock::now() + kExitWait;
  for (std::unique_ptr<TileLife>& tile : lives) {
    if (!tile) continue;
    const auto left = deadline - std::chrono::steady_clock::now();
    tile->life().WaitForWork(
        std::chrono::duration_cast<std::chrono::milliseconds>(left > left.zero() ? left : left.zero()));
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
