// Records the engine's parts pass between them: the URL entries a job is created from.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

#include "net/config.h"

// One URL a job may download from, with the measurements of the mirror search.
struct MirrorCandidate {
  std::string url;           // CreateJob takes the entries' urls as its URL list
  double probe_started = 0;  // NowSeconds when its probe began; 0 once its result is counted
  // 0 not probed, -1 probe running, -2 probe failed, -3 finished and unusable,
  // > 0 probe duration in milliseconds plus 1 (smaller is faster).
  int32_t speed = 0;
  int64_t size = 0;  // the size every candidate must have
  pthread_t probe_thread{};
  EngineConfig* config = nullptr;
};
