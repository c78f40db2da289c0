#include "update/replacement_script.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace {

// Tries to remove the old executable this many times, a second apart, before going on anyway:
// once the launcher has ended nothing should hold it, and a file that cannot be removed (no
// right to its folder) must not keep the script turning for ever.
constexpr int kRemoveAttempts = 10;

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string ReplacementScriptText(const std::string& old_executable, const std::string& target,
                                  const std::string& name, const std::string& script_path) {
  std::string text;
  text += "#!/bin/sh\n";
  text += "# Replaces the launcher with its downloaded update once the launcher has ended.\n";
  text += "old=" + ShellQuote(old_executable) + "\n";
  text += "new=" + ShellQuote(target) + "\n";
  text += "placed=" + ShellQuote(FolderOf(target) + "/" + name) + "\n";
  text += "script=" + ShellQuote(script_path) + "\n";
  text += "# The launcher holds the only writing end of our input: end of file means it is gone.\n";
  text += "while read -r _; do :; done\n";
  text += "exec </dev/null\n";
  text += "tries=0\n";
  text += "while :; do\n";
  text += "  rm -f -- \"$old\"\n";
  text += "  if [ ! -e \"$old\" ] && [ ! -L \"$old\" ]; then break; fi\n";
  text += "  tries=$((tries + 1))\n";
  text += "  if [ \"$tries\" -ge " + std::to_string(kRemoveAttempts) + " ]; then break; fi\n";
  text += "  sleep 1\n";
  text += "done\n";
  text += "mv -f -- \"$new.bak\" \"$placed\"\n";
  text += "chmod +x -- \"$placed\"\n";
  text += "\"$new\" &\n";
  text += "rm -f -- \"$script\"\n";
  return text;
}

int StartReplacementScript(const ReplacementSetup& setup, const std::string& target,
                           const std::string& name, ReplacementStart* started) {
  if (setup.old_executable.empty()) {
    fputs("Module Get file name error!\n", stdout);
    return -1;
  }
  std::string script_path = setup.temp_folder;
  if (script_path.empty() || script_path.back() != '/') script_path += '/';
  script_path += "tolvane-update-XXXXXX.sh";
  int fd = mkostemps(script_path.data(), 3, O_CLOEXEC);
  FILE* file = fd < 0 ? nullptr : fdopen(fd, "w");
  if (file == nullptr) {
    if (fd >= 0) {
      close(fd);
      unlink(script_path.c_str());
    }
    fputs("create .bat error!\n", stdout);
    return -1;
  }
  std::string text = ReplacementScriptText(setup.old_executable, target, name, script_path);
  bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  written = fclose(file) == 0 && written;
  if (!written) {
    unlink(script_path.c_str());
    fputs("create .bat error!\n", stdout);
    return -1;
  }

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    int error = errno;
    unlink(script_path.c_str());
    return error;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string shell = "/bin/sh";
  char* argv[] = {shell.data(), script_path.data(), nullptr};
  pid_t pid = -1;
  int result = posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[0]);
  if (result != 0) {
    close(pipe_fds[1]);
    unlink(script_path.c_str());
    return result;
  }
  if (started != nullptr) {
    started->script_path = script_path;
    started->pid = pid;
    started->keep_alive_fd = pipe_fds[1];
  }
  // Otherwise the writing end stays open, unseen, until this process ends.
  return 0;
}

ReplacementSetup CurrentReplacementSetup() {
  ReplacementSetup setup;
  char buffer[4096];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length > 0 && static_cast<size_t>(length) < sizeof buffer) {
    setup.old_executable.assign(buffer, static_cast<size_t>(length));
  }
  const char* temp = getenv("TMPDIR");
  setup.temp_folder = (temp != nullptr && temp[0] == '/') ? temp : "/tmp";
  return setup;
}

int WriteReplacementScript(const char* target, const char* name) {
  return StartReplacementScript(CurrentReplacementSetup(), target, name);
}
