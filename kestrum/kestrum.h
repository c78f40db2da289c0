// kestrum, the download engine as a command: its command line turned into a DownloadRequest,
// the usage and version texts, and the run with its output on a terminal.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

// The usage text, as printed by -h.
const char* UsageText();

// Where a run reads and writes: its standard streams in the command.
struct KestrumStreams {
  FILE* out = stdout;     // messages, progress, usage; -q re-opens it on /dev/null
  FILE* errors = stderr;  // the network layer's remarks
  FILE* in = stdin;       // the URL, when it is given as "-"
};

// Runs kestrum with the arguments vector[0..count) (no program name; reordered by the option
// scan). running (null: always) is cleared and stop_fd made readable to stop the download,
// which then saves its state. Returns the exit status: 0 only when the output file is
// complete, 2 for a usage error (and -h, -V), 1 for every other failure.
int RunKestrum(int count, char** vector, const KestrumStreams& streams,
               const std::atomic<int32_t>* running = nullptr, int stop_fd = -1);
