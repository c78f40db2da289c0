// Hands the launcher over to a newly downloaded executable. A running program cannot replace
// itself cleanly, so it writes a small sh script that waits for it to end, removes the old
// executable, moves the download into place, starts it and deletes itself.
#pragma once

#include <sys/types.h>

#include <string>

// Quotes text as one word for sh: in single quotes, each ' written as '\''.
std::string ShellQuote(const std::string& text);

// The script's text. old_executable is the file of the running launcher; target is where the
// new one goes, downloaded beforehand as target + ".bak"; name is the file name the download
// gets in target's folder; script_path is the script's own file, which it removes at the end.
// The script first waits until its standard input reaches end of file: the launcher holds the
// only writing end of that pipe, so this happens exactly when the launcher has ended.
std::string ReplacementScriptText(const std::string& old_executable, const std::string& target,
                                  const std::string& name, const std::string& script_path);

// Where the script is written and what it replaces; WriteReplacementScript fills this from the
// running process, tests from a scratch folder.
struct ReplacementSetup {
  std::string old_executable;  // empty: the running executable could not be named
  std::string temp_folder;     // the folder of the script file
};

// What a start left behind, for callers that outlive it (tests).
struct ReplacementStart {
  std::string script_path;
  pid_t pid = -1;          // the sh process
  int keep_alive_fd = -1;  // writing end of the script's wait pipe; closing it lets the script go on
};

// Writes the script with a unique name into setup.temp_folder and starts it with /bin/sh in a
// new session, detached from the launcher's terminal. Returns -1 when the old executable has no
// name or the script cannot be written, otherwise the start's result (0 when started, else an
// error number). started, when given, receives the script's path, its process and the pipe's
// writing end, which the caller then owns; without it, the writing end stays open until this
// process ends.
int StartReplacementScript(const ReplacementSetup& setup, const std::string& target,
                           const std::string& name, ReplacementStart* started = nullptr);

// The setup of the running launcher: its executable from /proc/self/exe and the temporary
// folder ($TMPDIR when it is an absolute path, else /tmp).
ReplacementSetup CurrentReplacementSetup();

// StartReplacementScript for the running launcher. The caller ends the process right after.
int WriteReplacementScript(const char* target, const char* name);
