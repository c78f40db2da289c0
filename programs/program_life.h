// The life of one program the launcher offers: offered, downloading, paused, installing,
// installed, with an update on offer, being updated, being uninstalled. One ProgramLife per tile
// decides every step between those; the window only forwards what the user does (a click, a
// menu choice) and draws what the life reports through ProgramLifeObserver. What the life needs
// from below (the download engine, the installer's workers, starting a program, a clock) comes
// through LifeServices, so that tests drive it with fakes, without a display and without waiting.
//
// Everything here runs on one thread (the window's). Work on other threads (a download task, an
// install) reports back through the owner, which calls OnTaskEnded, OnProgramPlaced,
// OnInstallEnded or OnUninstallEnded on that thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/download.h"
#include "installer/background_work.h"
#include "installer/program_install.h"
#include "programs/catalogue.h"
#include "programs/parts_update.h"
#include "programs/program_states.h"

enum class LifeState {
  NotInstalled,     // at rest; a click downloads and installs
  Installed,        // at rest; a click starts it
  UpdateAvailable,  // at rest, installed, a newer version offered; a click starts it
  Downloading,      // the archive and its signature are on their way; a click pauses
  Paused,           // a download that can go on from what arrived; a click resumes
  Installing,       // the install runs on its worker; clicks are ignored
  Uninstalling,     // the uninstall runs on its worker; clicks are ignored
  // An update or a repair from parts (programs/parts_update.h) runs as Installing: its worker
  // fetches the changed members and puts the version in place.
};

// What a tile shows.
struct ProgramFace {
  LifeState state = LifeState::NotInstalled;
  ProgramStanding standing = ProgramStanding::NotInstalled;  // what is installed, whatever goes on
  ProgramVersion offered;  // the catalogue's version (the update's texts)
  // Downloading, Paused, Installing: a newer version over the installed one (its end starts
  // nothing, and a failure keeps the installed one as it was).
  bool update = false;
  int percent = 0;          // Downloading, Paused: the share of the archive in place; and
                            // Installing while fetching: the share of the parts in place
  // Installing: an update or a repair from parts is fetching its parts (the install from them
  // follows once all are in place).
  bool fetching = false;
  bool connecting = false;  // Downloading: nothing heard from the archive's task yet
  DownloadSnapshot progress;  // Downloading: the archive task's latest snapshot
  SavedProgress saved;        // Paused: what is in place for the resume
};

// Why the user is told something.
enum class NoticeReason {
  DownloadFailed,       // archive and signature: the two tasks' final snapshots
  InstallFailed,        // install: the installer's report
  UninstallIncomplete,  // problem: what could not be removed
  CloseBeforeUpdate,    // the program runs from its folder: no update under it
  // A repair needs the installed record (which files the install wrote, their digests) and the
  // installed version in the catalogue: without them only a reinstall mends the program.
  RepairNeedsReinstall,
};

struct ProgramNotice {
  NoticeReason reason = NoticeReason::DownloadFailed;
  DownloadSnapshot archive;
  DownloadSnapshot signature;
  InstallReport install;
  std::string problem;
  bool update = false;  // the failure was an update's (a retry updates again)
};

// What the life asks the user before it acts.
enum class LifeQuestion {
  CancelDownload,  // discard what arrived
  Uninstall,       // remove the program's folder and menu entry
};

// What the tile's menu offers, in order.
enum class LifeCommand { Update, CancelDownload, OpenFolder, Repair, Uninstall };

class ProgramLifeObserver {
 public:
  virtual ~ProgramLifeObserver() = default;
  virtual void FaceChanged(const ProgramFace& face) = 0;
  virtual void Notice(const ProgramNotice& notice) = 0;
  // The installed program was started (after a click, or once its install placed it).
  virtual void ProgramStarted() {}
  // Asks question and returns the answer (true: go ahead). The life looks again at where it
  // stands afterwards: anything may have happened while the question was open.
  virtual bool Ask(LifeQuestion question) = 0;
  // A download, install or uninstall is over (ended, failed, paused or cancelled).
  virtual void Settled() {}
  // A line for the launcher's log: which plan an update or a repair took, and its figures.
  virtual void Log(const std::string& /*line*/) {}
};

class LifeServices {
 public:
  virtual ~LifeServices() = default;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  // The desktop's double-click interval: a press sooner than this after the one before is the
  // second press of a double-click, and is ignored.
  virtual std::chrono::milliseconds DoubleClickInterval() = 0;
  // A fresh, unique task name.
  virtual std::string NewTaskName() = 0;
  // The download engine. A started task's end reaches OnTaskEnded(name) on the life's thread,
  // once the task has let go of its files. StopTask returns once it has.
  virtual bool StartTask(const std::string& name, const DownloadRequest& request) = 0;
  virtual bool QueryTask(const std::string& name, DownloadSnapshot* snapshot) = 0;
  virtual void StopTask(const std::string& name) = 0;
  virtual bool ReadSaved(const std::string& output, SavedProgress* progress) = 0;
  virtual void Discard(const std::string& output) = 0;
  // The installer's workers (nullptr when none could be started). The install calls
  // OnProgramPlaced once the program's folder is in place, then OnInstallEnded; the uninstall
  // OnUninstallEnded. signed_archive: the publisher's signature arrived beside the archive and
  // must verify.
  virtual std::unique_ptr<BackgroundWork> StartInstall(const InstallRequest& request, bool signed_archive) = 0;
  virtual std::unique_ptr<BackgroundWork> StartUninstall(const UninstallRequest& request) = 0;
  // An update or repair from parts (RunParts) on a worker, which reports OnProgramPlaced, then
  // OnPartsEnded. None (the default): the update downloads the whole archive.
  virtual std::unique_ptr<BackgroundWork> StartParts(const PartsRequest& /*request*/) { return nullptr; }
  // Starts the program at executable in its own folder, without waiting for it.
  virtual void StartProgram(const std::string& executable) = 0;
  // A process runs an executable inside folder.
  virtual bool IsRunning(const std::string& folder) = 0;
};

// The files of a program's download in the data folder.
std::string ProgramArchivePath(const std::string& data_folder, const CatalogueProgram& program);  // <key>.zip
std::string ProgramSignaturePath(const std::string& data_folder, const CatalogueProgram& program);  // .zip.sig
std::string ProgramManifestPath(const std::string& data_folder, const CatalogueProgram& program);  // .zip.manifest
// The engine's requests for them: the archive from its address and mirrors over five
// connections, checking the free space and the catalogue's size, and, when the catalogue names
// the version's manifest, every block against the manifest's SHA-256 of it (the manifest is
// fetched on the download's thread and held to the catalogue's digest first); the signature
// (the same addresses with ".sig") over one.
// When vouched is given, the manifest the block checks were taken from is left there (on the
// download's thread, before the first block is checked), for the install's record.
DownloadRequest ProgramArchiveRequest(const std::string& data_folder, const CatalogueProgram& program,
                                      std::shared_ptr<ProgramManifest> vouched = nullptr);
DownloadRequest ProgramSignatureRequest(const std::string& data_folder, const CatalogueProgram& program);

// Runs an install on its worker: InstallProgram, then the spent archive and signature are
// discarded, whatever the outcome, unless the install was stopped (the end of the process),
// which keeps them for the next start, or ran out of room, which keeps them for a retry once
// the user freed some (the engine takes a complete archive as done, so nothing is fetched again).
InstallReport InstallDownloaded(const InstallRequest& request, const std::atomic<bool>& stop);

// The percentage a tile shows for done bytes of total: rounded to the nearest whole number and
// capped at 100; -1 while no size is known (total 0), when the tile keeps what it shows.
int DownloadPercentage(int64_t total, int64_t done);

class ProgramLife {
 public:
  // listed: the catalogue shown lists the program (an installed program it dropped is not
  // offered updates).
  ProgramLife(LifeServices& services, ProgramLifeObserver& observer, std::string data_folder,
              CatalogueProgram program, bool listed = true);
  ~ProgramLife();
  ProgramLife(const ProgramLife&) = delete;
  ProgramLife& operator=(const ProgramLife&) = delete;

  // Reads where the program stands from the disk: installed or not (and its version against the
  // catalogue's), and a download a closed launcher or a failure cut off, shown paused. Reports
  // the face.
  void Restore();
  // The catalogue changed the program under the tile (same key): its version, addresses.
  void SetProgram(const CatalogueProgram& program, bool listed);
  // At rest, reads the standing again (another tile's install or uninstall, a catalogue).
  void RefreshStanding();

  // The user's actions.
  void Click();
  void Pause();
  void Resume();
  void CancelDownload();  // asks first
  // "重试" in a failure's box: downloads and installs a program that is not installed. Not a
  // press on the tile, so the double-click guard does not apply (the box may come and be
  // answered within the interval of the click that started the failed run).
  void Retry();
  void Update();
  // "修复": the installed files checked against the installed version's manifest, and the
  // changed and missing ones fetched again; runs the update instead when one is on offer.
  void Repair();
  void Uninstall();       // asks first
  std::vector<LifeCommand> Menu() const;

  // Every tick: the download's progress (and its end, if a task's end was missed).
  void Poll();
  // Reports of work on other threads, on the life's thread.
  void OnTaskEnded(const std::string& task);
  void OnProgramPlaced();
  void OnInstallEnded(const InstallReport& report);
  void OnPartsEnded(const PartsReport& report);
  // The parts' fetch has done of total bytes in place (PartsRequest::progress).
  void OnPartsProgress(int64_t done, int64_t total);
  void OnUninstallEnded(const std::string& problem);

  // The end of the process: downloads stop with their state saved for a resume, an install
  // stops and removes what it wrote; neither says anything. WaitForWork waits at most timeout
  // for the install or uninstall to end.
  void StopForExit();
  bool WaitForWork(std::chrono::milliseconds timeout);

  LifeState state() const { return state_; }
  bool busy() const;  // downloading, installing or uninstalling: the tiles must stay as they are
  const ProgramFace& face() const { return face_; }
  const CatalogueProgram& program() const { return program_; }
  bool listed() const { return listed_; }
  // The download's task names while it runs (empty otherwise).
  const std::string& archiveTask() const { return archive_.name; }
  const std::string& signatureTask() const { return signature_.name; }
  std::string executable() const;
  std::string folder() const;

 private:
  // One of a download's two tasks as the life follows it. The download is over only when both
  // tasks have reported their final snapshot and both have said `ended` (their threads have
  // closed their files): a poll may see a final status while the task still saves its state.
  struct TaskEnd {
    std::string name;
    bool reported = false;
    bool letGo = false;
    DownloadSnapshot final;
  };

  void StartDownload();
  void StopTasks();
  bool CollectEnd(TaskEnd& task, DownloadSnapshot* running);
  void FinishDownload();
  void StartInstall();
  // Starts an update (or repair) from parts; false when no worker took it.
  bool StartParts(bool repair);
  void ToRest();             // the standing's state, from the disk
  bool ToPausedIfSaved();    // Paused when a download can go on
  void ClearRun();
  void Show();

  LifeServices& services_;
  ProgramLifeObserver& observer_;
  std::string data_folder_;
  CatalogueProgram program_;
  bool listed_;
  LifeState state_ = LifeState::NotInstalled;
  ProgramStanding standing_ = ProgramStanding::NotInstalled;
  bool update_ = false;
  int percent_ = 0;
  TaskEnd archive_;
  TaskEnd signature_;
  // The manifest the running download's block checks came from (filled on its thread).
  std::shared_ptr<ProgramManifest> vouchedManifest_;
  bool stopAsked_ = false;  // the end of the process stopped this run: its end says nothing
  bool launched_ = false;   // the installed program was started before the install's end
  bool heard_ = false;      // a poll has seen the archive's task running
  // An install that ran out of room kept its verified download (and whether a signature came
  // with it): the retry installs from it instead of fetching it again.
  bool keptForRetry_ = false;
  bool keptSigned_ = false;
  bool parts_ = false;   // the Installing run is an update or repair from parts
  bool repair_ = false;  // and a repair: its end starts nothing
  bool fetching_ = false;  // and its parts are on their way
  std::unique_ptr<BackgroundWork> work_;
  bool pressed_ = false;
  std::chrono::steady_clock::time_point lastPress_;
  ProgramFace face_;
};
