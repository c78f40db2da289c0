// Pieces of the job shared by its source files.
#pragma once

#include <pthread.h>

#include "engine/job.h"

struct SetupSlot {
  pthread_t thread;
  bool started;    // a thread was created and not yet joined
  bool cancelled;  // its wake-up descriptor was fired by a set-up time-out
  int wake_fd;     // eventfd copied into the connection; fired to abandon the set-up
  int ready_fd;    // the job's ready_fd: fired once the connection transfers
};

// Clears a connection record and points it at the job's configuration, sockets closed.
void InitConnection(Connection* connection, DownloadJob* job);
