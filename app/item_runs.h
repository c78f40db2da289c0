// What the window keeps for each catalogue entry beyond its tile: where its download, install or
// uninstall stands, and the way reports from other threads reach the window.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "engine/download.h"
#include "installer/background_work.h"

class CTolvaneDlg;

enum class ItemState {
  Idle,          // nothing going on (installed or not)
  Paused,        // a download cut off earlier can go on from where it stopped
  Downloading,   // the archive and its signature are on their way
  Installing,    // the install runs on its worker
  Uninstalling,  // the uninstall runs on its worker
};

struct ItemRun {
  ItemState state = ItemState::Idle;
  // The two tasks' final snapshots, once each has ended (a final status is reported once).
  bool archiveEnded = false;
  bool signatureEnded = false;
  DownloadSnapshot archive;
  DownloadSnapshot signature;
  std::unique_ptr<BackgroundWork> work;  // the install or uninstall while it runs
  bool launched = false;                 // the installed program was started before the end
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
