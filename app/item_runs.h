// What the window keeps for each tile beyond the tile itself: the program's life
// (programs/program_life.h) with the window's side of it, and the way reports from other
// threads reach the window.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "programs/program_life.h"

class CTolvaneDlg;

// The window's side of one tile's ProgramLife: the real engine, workers and program start below
// it (through the window's replaceable members), and the tile it draws on above it.
class TileLife : public LifeServices, public ProgramLifeObserver {
 public:
  TileLife(CTolvaneDlg& window, int index, const std::string& data_folder, const CatalogueProgram& program,
           bool listed);
  ProgramLife& life() { return life_; }
  const ProgramLife& life() const { return life_; }

  // LifeServices
  std::chrono::steady_clock::time_point Now() override;
  std::chrono::milliseconds DoubleClickInterval() override;
  std::string NewTaskName() override;
  bool StartTask(const std::string& name, const DownloadRequest& request) override;
  bool QueryTask(const std::string& name, DownloadSnapshot* snapshot) override;
  void StopTask(const std::string& name) override;
  bool ReadSaved(const std::string& output, SavedProgress* progress) override;
  void Discard(const std::string& output) override;
  std::unique_ptr<BackgroundWork> StartInstall(const InstallRequest& request, bool signed_archive) override;
  std::unique_ptr<BackgroundWork> StartUninstall(const UninstallRequest& request) override;
  std::unique_ptr<BackgroundWork> StartParts(const PartsRequest& request) override;
  void StartProgram(const std::string& executable) override;
  bool IsRunning(const std::string& folder) override;

  // ProgramLifeObserver
  void FaceChanged(const ProgramFace& face) override;
  void Notice(const ProgramNotice& notice) override;
  bool Ask(LifeQuestion question) override;
  void Settled() override;
  void Log(const std::string& line) override;

 private:
  CTolvaneDlg& window_;
  int index_;
  ProgramLife life_;  // last: it reports to the members above
};

// Carries calls from other threads (a task that ended, a worker's report) to the window's
// thread as queued calls, for as long as the window is there: its destructor detaches it, and
// a call posted after that is dropped.
class WindowRelay {
 public:
  explicit WindowRelay(CTolvaneDlg* window) : window_(window) {}
  void Post(std::function<void(CTolvaneDlg&)> call);
  void Detach();

 private:
  std::mutex lock_;
  CTolvaneDlg* window_;
};
