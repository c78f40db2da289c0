// Named download tasks, each on a thread of its own, started, stopped and watched by the window:
// a task runs a typed DownloadRequest, and a query returns its DownloadSnapshot.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/download.h"
#include "engine/job.h"

// What a task tells its starter as it happens, besides what the next query reports.
struct TaskEvents {
  // Each message of the task, with the task's name, on the task's thread.
  std::function<void(const char* name, const char* text)> message;
  // Once, when the task has reached its final status and let go of everything (output and state
  // file closed): from then on a query reports that status. Called on the task's thread (or in
  // StartDownloadTask when no thread could be made). It must not stop or wait for tasks: the
  // stopper waits for this thread; a window posts itself an event.
  std::function<void(const char* name)> ended;
};

// The most messages a task keeps for its next query; older ones give way.
inline constexpr size_t MaxKeptMessages = 1000;

struct st_MyDownloadTask {
  std::string name;
  std::atomic<TaskStatus> status;
  std::atomic<int32_t> running;  // 1 from the start, 0 after a stop
  std::atomic<DownloadJob*> job;  // set while the job exists
  DownloadFailure failure;        // under the task lock: why it failed or stopped
  std::vector<std::string> messages;  // under the task lock: what the next query hands out
  std::vector<DroppedUrl> dropped;    // under the task lock: the URLs dropped so far
  bool verified_blocks = false;       // under the task lock: written with the final status
  pthread_t thread;
  bool thread_started;
  int stop_fd;  // eventfd fired by a stop: cuts short the task's network waits and sleeps

  // Private to the runner.
  std::atomic<bool> exited;  // the thread has returned
  std::mutex join_lock;      // serialises the one join of the thread
  bool joined;               // guarded by join_lock
  ~st_MyDownloadTask();
};

// Once, before any task. Returns 1.
int InitDownloadEngine();

// Starts a task running request. Returns 1 when started, 0 when a task of that name is still
// listed.
int StartDownloadTask(const char* name, const DownloadRequest& request, TaskEvents events = {});

// Stops a task and returns once its thread has let go of the job (state saved). Returns 1 when
// the task was found, 0 otherwise.
int StopDownloadTask(const char* name);

// Fills snapshot with the task's state and hands over its messages since the last query.
// Returns 0 (snapshot untouched) for an unknown name. A task seen in a final status is removed
// from the list, so a final status is reported once.
int QueryDownloadTask(const char* name, DownloadSnapshot* snapshot);

// Position of the first listed task named name, or -1. The caller holds the task lock.
int FindTaskIndex(const char* name);

// Entry of a task's thread.
void* DownloadThreadMain(void* parameter);

// Stops every task and waits for all task threads (program end, tests).
void ShutdownDownloadEngine();
