// kestrum, the download engine as a command: its command line turned into a DownloadRequest,
// the usage and version texts, the run with its progress on a terminal, and the exit status
// that tells a script how it ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/download.h"

// The usage text, as printed by -h and --help.
const char* UsageText();

// The version line, as printed by -V and --version: "Kestrum version 2.4 (<system>)" with the
// name of the running system's kernel.
std::string VersionText();

// Exit statuses. Only a complete file gives 0; every failure kind has its own status, listed
// in the usage text and the manual page.
namespace kestrum_exit {
inline constexpr int Complete = 0;
inline constexpr int Other = 1;         // the machine refused a thread or a wait; a text unwritten
inline constexpr int Usage = 2;         // unknown option, missing or bad argument, no URL
inline constexpr int LocalFile = 3;     // the output or its state file cannot be made or written
inline constexpr int Network = 4;       // no connection, or the server went silent or away
inline constexpr int Certificate = 5;   // the server's certificate is not trusted
inline constexpr int BadRequest = 6;    // the URL or the request cannot be used
inline constexpr int FileChanged = 7;   // the file changed on the server during the download
inline constexpr int ServerRefused = 8; // the server answered, but not with the file
inline constexpr int NotFound = 9;      // the server has no such file
inline constexpr int DiskFull = 10;     // no room left for the output
inline constexpr int Stopped = 130;     // stopped on request (Ctrl-C); the state is saved
}  // namespace kestrum_exit

// The exit status for a run that ended with status, failing for kind.
int ExitStatusFor(TaskStatus status, FailureKind kind);

// Where a run reads and writes: its standard streams in the command.
struct KestrumStreams {
  FILE* out = stdout;     // the progress display, the usage and version texts; -q re-opens it
                          // on /dev/null
  FILE* errors = stderr;  // messages, errors and the network layer's remarks
  FILE* in = stdin;       // the URL, when it is given as "-"
};

// Runs kestrum with the arguments vector[0..count) (no program name; reordered by the option
// scan). running (null: always) is cleared and stop_fd made readable to stop the download,
// which then saves its state. Returns the exit status (kestrum_exit).
int RunKestrum(int count, char** vector, const KestrumStreams& streams,
               const std::atomic<int32_t>* running = nullptr, int stop_fd = -1);
