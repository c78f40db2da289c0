// Starting other programs: an argument vector handed straight to the new process (never a
// shell), a chosen starting folder, and nothing of ours inherited beyond standard input, output
// and error.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts args[0] with the arguments args (args[0] included, as the program sees it). A program
// name without '/' is looked up on PATH. folder, when not empty, becomes the program's current
// directory (a relative program path is then taken from it); otherwise it inherits ours.
// Returns 0 and stores the process id in *pid (when pid is not null), or returns the error
// number (ENOENT for a missing program, for example). The caller must reap the process
// (waitpid) or use StartDetachedProcess.
int StartProcess(const std::vector<std::string>& args, const std::string& folder, pid_t* pid);

// StartProcess for a program the launcher does not follow: a background waiter reaps it when it
// ends, so no zombie is left behind.
int StartDetachedProcess(const std::vector<std::string>& args, const std::string& folder);

// The web browser to open pages with: $BROWSER (a program name or path; when it is a ':' list of
// commands, the first that resolves), else the first of x-www-browser, sensible-browser and
// xdg-open found on PATH. Copies its full path as narrow text into buffer and returns 1; returns
// 0, leaving buffer empty when it has room, when nothing is found or the path does not fit.
int FindBrowserPath(char* buffer, int buffer_size);
