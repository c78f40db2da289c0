// Pieces of the job shared by its source files.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/job.h"

// How a connection's last set-up ended, as its thread leaves it for the job's thread.
// RangesIgnored: a request for a range after byte 0 was answered with the whole file.
enum class SetupResult { None, Transferring, Failed, FileChanged, RangesIgnored };

struct SetupSlot {
  pthread_t thread;
  bool started;    // a thread was created and not yet joined
  bool cancelled;  // its wake-up descriptor was fired by a set-up time-out
  int wake_fd;     // eventfd copied into the connection; fired to abandon the set-up
  int ready_fd;    // the job's ready_fd: fired once the connection transfers
  const DownloadJob* job;

  // Written by the set-up thread before it clears the connection's setup_state, read by the
  // job's thread after it saw setup_state cleared.
  SetupResult result = SetupResult::None;
  std::string reason;     // why the set-up failed, or how the file changed
  FailureKind kind = FailureKind::None;  // what kind of failure that was
  int32_t server_status = 0;             // and the status of the answer that refused it
  int64_t body_end = -1;  // the last byte the answer's Content-Length promises; -1 for none
  // A connection opened ahead while the probe waits for its answer (see CreateJob): set by its
  // thread once it is open (warm_ok) or could not be.
  std::atomic<bool> warm_done{false};
  bool warm_ok = false;

  // The job's thread alone.
  int64_t attempt_start = 0;  // next_byte when the current set-up began
  int failures = 0;           // set-ups or transfers that failed in a row without a byte kept
  double retry_at = 0;        // no new set-up before this time
  bool gave_up = false;
  DownloadFailure last_failure;  // the last failure counted, which stands when it gives up
};

// Clears a connection record and points it at the job's configuration, sockets closed.
void InitConnection(Connection* connection, DownloadJob* job);

// The validator file beside the output: "<file_name>.st.validator".
std::string ValidatorFileName(const DownloadJob* job);
