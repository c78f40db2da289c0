// Starting other programs, the one way the launcher does it: an argument vector handed straight
// to the new process (never a shell), a chosen starting folder, default signal handling, and
// nothing of ours inherited beyond the descriptors named for its standard input, output and
// error.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// How a program is started. The defaults give it our standard input, output and error, our
// current folder and our session.
struct ProcessOptions {
  std::string folder = {};    // its starting folder (a relative program path is taken from it)
  int input_fd = -1;          // becomes its standard input when 0 or more
  int output_fd = -1;         // becomes its standard output when 0 or more
  bool discard_errors = false;  // its standard error goes to /dev/null
  bool new_session = false;   // it leaves our session and terminal, so it outlives them
};

// Starts args[0] with the arguments args (args[0] included, as the program sees it). A program
// name without '/' is looked up on PATH. Every descriptor above 2 is closed in the child, and
// its signals start with default handling and an empty mask, whatever ours are. Returns 0 and
// stores the process id in *pid (when pid is not null), or returns the error number (ENOENT for
// a missing program or folder, for example). The caller must reap the process (waitpid).
int StartProcess(const std::vector<std::string>& args, const ProcessOptions& options, pid_t* pid);

// StartProcess for a program nobody follows: a background waiter reaps it when it ends, so no
// zombie is left behind.
int StartDetachedProcess(const std::vector<std::string>& args, const ProcessOptions& options = {});

// Runs args to its end and returns what it writes to standard output (at most limit bytes; its
// standard error is discarded). Empty when it cannot be run or does not exit with status 0.
std::string RunForOutput(const std::vector<std::string>& args, std::size_t limit = 65536);

// The web browser to open pages with: $BROWSER (a program name or path; when it is a ':' list of
// commands, the first that resolves), else the first of x-www-browser, sensible-browser and
// xdg-open found on PATH. Copies its full path as narrow text into buffer and returns 1; returns
// 0, leaving buffer empty when it has room, when nothing is found or the path does not fit.
int FindBrowserPath(char* buffer, int buffer_size);
