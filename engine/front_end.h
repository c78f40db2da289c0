// The command front end: runs one download from an engine command line.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/job.h"
#include "engine/records.h"

inline constexpr int MessageCapacity = 5000;

// Formats into a zeroed 5000-byte buffer and hands the text to callback (if set).
void EmitMessage(MessageCallback callback, const char* context, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Sends every queued message of the job, oldest first, each followed by a newline, through
// the job's callback with its task name as context, and frees them.
void FlushJobMessages(DownloadJob* job);

// The usage text, as printed by -h.
const char* UsageText();

// The task-record fields a run writes, and what tells it to stop.
struct TaskLink {
  std::atomic<int32_t>* status;     // written (TaskStatus)
  std::atomic<DownloadJob*>* job;   // the job while it exists, else null
  const char* name;                 // message context
  const std::atomic<int32_t>* running;  // non-zero while the run may continue
  MessageCallback callback;         // may be null
  std::mutex* lock;  // taken for every write of status and job (the task runner's); may be null
  int stop_fd;       // readable once a stop was asked: cuts short network waits; -1 for none
};

// Runs a download from the '|'-separated argument string (modified in place). Blocks until
// the download ends. Writes the status and job fields of the task as it goes; after a stop
// (running cleared) it writes no status, saves the state and lets go of the job.
// Returns 1 when the output file is complete, else 0.
int RunDownloadCommand(std::atomic<int32_t>* status, std::atomic<DownloadJob*>* job,
                       const char* task_name, const std::atomic<int32_t>* running,
                       char* arguments, MessageCallback callback, std::mutex* task_lock = nullptr,
                       int stop_fd = -1);

// The same from an argument vector (no program name; count elements, vector[count] null).
// The vector is reordered by the option scan.
int RunDownloadArguments(const TaskLink& task, int count, char** vector);
