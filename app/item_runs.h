// What the window keeps for each catalogue entry beyond its tile: where its download, install or
// uninstall stands, and the way reports from other threads reach the window.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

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

// One of a download's two tasks (the archive, its signature) as the window follows it. The
// download is over only when both tasks have reported their final snapshot and both have said
// `ended` (their threads have closed their files): a poll may see a final status while the
// task's thread is still saving or removing its state file.
struct TaskEnd {
  std::string name;         // the task's name in the engine
  bool reported = false;    // final is the task's final snapshot (the engine gives it once)
  bool letGo = false;       // its `ended` event arrived
  DownloadSnapshot final;
};

struct ItemRun {
  ItemState state = ItemState::Idle;
  TaskEnd archive;
  TaskEnd signature;
  // The window itself stopped this run's tasks or install (the end of the process): its end
  // says nothing. Every other end that is not a success is told.
  bool stopAsked = false;
  std::unique_ptr<BackgroundWork> work;  // the install or uninstall while it runs
  bool launched = false;                 // the installed program was started before the end
  bool update = false;  // a newer version over the installed one: its end starts nothing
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
