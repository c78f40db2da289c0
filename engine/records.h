// Records the engine's parts pass between them: the URL entries a job is created from.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "net/config.h"

// One URL a job may download from, with the measurements of the mirror search.
struct MirrorCandidate {
  char url[TextCapacity];  // first: CreateJob takes the entries' url fields as its URL list
  double probe_started;    // NowSeconds when its probe began; 0 once its result is counted
  // 0 not probed, -1 probe running, -2 probe failed, -3 finished and unusable,
  // > 0 probe duration in milliseconds plus 1 (smaller is faster).
  int32_t speed;
  int64_t size;  // the size every candidate must have
  pthread_t probe_thread;
  EngineConfig* config;
};
