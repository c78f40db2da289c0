// Hands the launcher over to a newly downloaded executable. A running program cannot replace
// itself cleanly, so the verified download is copied beside the running launcher under a
// temporary name, and a small sh script waits for the launcher to end, renames that copy over
// the launcher's own file (one atomic step in one folder), starts it and deletes itself.
// Nothing else is removed: the launcher stays where it was installed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Quotes text as one word for sh: in single quotes, each ' written as '\''.
std::string ShellQuote(const std::string& text);

// The script's text. staged is the new executable waiting beside launcher (the running
// launcher's file, which it replaces); download is the verified download it was copied from,
// removed once the new launcher is in place; script_path is the script's own file, which it
// removes at the end. The script first waits until its standard input reaches end of file: the
// launcher holds the only writing end of that pipe, so this happens exactly when it has ended.
std::string ReplacementScriptText(const std::string& staged, const std::string& launcher,
                                  const std::string& download, const std::string& script_path);

// What the replacement works on; WriteReplacementScript fills this from the running process,
// tests from a scratch folder.
struct ReplacementSetup {
  std::string launcher;     // the running launcher's file; empty: it could not be named
  std::string temp_folder;  // the folder of the script file
};

// What a start left behind, for callers that outlive it (tests).
struct ReplacementStart {
  std::string script_path;
  std::string staged;      // the new executable beside the launcher, until the script renames it
  pid_t pid = -1;          // the sh process
  int keep_alive_fd = -1;  // writing end of the script's wait pipe; closing it lets the script go on
  std::string error;       // why the script could not be written, when that is the reason for -1
};

// True when the folder of launcher lets this user put a new file there and rename it over the
// launcher. A launcher installed by the system (its folder not writable by the user) is left to
// the system's package manager.
bool LauncherFolderWritable(const std::string& launcher);

// Copies download beside setup.launcher (executable, with the launcher's permission bits),
// writes the script with a unique name into setup.temp_folder and starts it with /bin/sh in a
// new session, detached from the launcher's terminal. Returns -1 when the launcher has no name,
// the copy cannot be made or the script cannot be written (nothing is left behind then),
// otherwise the start's result (0 when started, else an error number). started, when given,
// receives the script's path, the staged copy, its process and the pipe's writing end, which
// the caller then owns (and reaps the process), or with -1 the reason in started->error; without
// it, the process is reaped in the background and the writing end stays open until this
// process ends.
int StartReplacementScript(const ReplacementSetup& setup, const std::string& download,
                           ReplacementStart* started = nullptr);

// The temporary folder: $TMPDIR when it is an absolute path, else /tmp.
std::string TemporaryFolder();

// StartReplacementScript for the running launcher, whose file is launcher, with the temporary
// folder. The caller ends the process right after.
int WriteReplacementScript(const char* download, const char* launcher);

// A staged copy younger than this may belong to a hand-over that is going on right now: the
// launcher ends right after making it and the script renames it within moments of that end.
constexpr int kStaleUpdateCopySeconds = 10 * 60;

// Removes what a hand-over that never reached its rename (killed, or the machine stopped) left
// beside launcher: only ".<launcher's name>.update-XXXXXX" (six letters or digits, as the copy is
// made), a regular file, not a link, owned by this user, last changed at least
// kStaleUpdateCopySeconds ago. now_seconds: the time to measure the age from (wall clock, as file
// times are). Returns a line for the log per copy removed or that could not be removed.
std::vector<std::string> RemoveStaleUpdateCopies(const std::string& launcher, long long now_seconds);
