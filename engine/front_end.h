// One download from a typed request to its end: the URLs are checked, the job is created (with
// one URL, several, or the mirror search), the output named and opened or resumed, and the
// transfer run pass by pass. What the run says and how the transfer goes is reported to a
// DownloadObserver; nothing is printed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/download.h"
#include "engine/job.h"

// Formats the whole text and hands it to observer.Message.
void EmitMessage(DownloadObserver& observer, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Hands every queued message of the job, oldest first, each followed by a newline, to
// observer.Message, and frees them.
void FlushJobMessages(DownloadJob* job, DownloadObserver& observer);

// What ties a run to the task it serves: where it publishes its status, job and failure, and what
// tells it to stop. Every field may be left empty.
struct TaskLink {
  std::atomic<TaskStatus>* status = nullptr;  // written: Downloading, then a final status
  std::atomic<DownloadJob*>* job = nullptr;   // the job while it exists, else null
  DownloadFailure* failure = nullptr;         // written with the final status
  const std::atomic<int32_t>* running = nullptr;  // non-zero while the run may go on; null: always
  std::mutex* lock = nullptr;  // taken for every write of status, job and failure; may be null
  int stop_fd = -1;            // readable once a stop was asked: cuts network waits short
  bool* verified_blocks = nullptr;  // written with the final status
};

// How a run ended.
struct DownloadOutcome {
  TaskStatus status = TaskStatus::Failed;
  DownloadFailure failure;
  // Finished with every block of the request's block_sha256 checked good.
  bool verified_blocks = false;
  std::vector<DroppedUrl> dropped = {};  // the URLs dropped on the way, oldest first
};

// Runs the download to its end on the calling thread. After a stop (running cleared) it writes
// no status, saves the state, lets go of the job and returns Stopped.
DownloadOutcome RunDownload(const DownloadRequest& request, DownloadObserver& observer,
                            const TaskLink& link = {});
