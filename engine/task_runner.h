// Named download tasks, each on a thread of its own, started, stopped and polled by the window.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/job.h"
#include "engine/records.h"

struct st_MyDownloadTask {
  char name[MaxTaskName];
  std::atomic<int32_t> status;  // TaskStatus
  std::atomic<int32_t> running;  // 1 from the start, 0 after a stop
  std::atomic<DownloadJob*> job;  // set while the job exists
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

// Starts a task running the engine command line arguments ('|'-separated). Returns 1 when
// started, 0 when a task of that name is still listed.
int StartDownloadTask(const char* name, const char* arguments, MessageCallback callback);

// Stops a task and returns once its thread has let go of the job (state saved). Returns 1 when
// the task was found, 0 otherwise.
int StopDownloadTask(const char* name);

// Reads a task's progress. Returns 0 (outputs untouched) for an unknown name. A task seen in
// a final status is removed from the list.
int QueryDownloadTask(const char* name, int64_t* total_size, int64_t* downloaded,
                      int64_t* resumed_from, int32_t* rate, int32_t* expected_finish,
                      int32_t* status, double* now);

// Position of the first listed task named name, or -1. The caller holds the task lock.
int FindTaskIndex(const char* name);

// Entry of a task's thread.
void* DownloadThreadMain(void* parameter);

// Stops every task and waits for all task threads (program end, tests).
void ShutdownDownloadEngine();
