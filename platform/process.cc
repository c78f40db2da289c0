/*
 * Starts child programs with posix_spawnp, building the argument array and the file actions and
 * attributes that shape the child, and then releasing them. StartDetachedProcess and RunForOutput
 * are both built on StartProcess. The first hands reaping to a detached thread; the second reads
 * the child's output through a pipe and then waits for the child. FindBrowserPath tries $BROWSER
 * and then a fixed list of names on PATH, resolving each through FindExecutable.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/paths.h"

extern char** environ;

int StartProcess(const std::vector<std::string>& args, const ProcessOptions& options, pid_t* pid) {
  if (args.empty() || args[0].empty()) return EINVAL;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The pointers point into args, which outlives the spawn; the const_cast only matches
  // posix_spawnp's parameter type.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  int error = posix_spawn_file_actions_init(&actions);
  if (error != 0) return error;
  // Each step runs only while every earlier one succeeded, so the first error is kept and later
  // steps are skipped. actions is still destroyed on every path after its init.
  if (options.input_fd >= 0) error = posix_spawn_file_actions_adddup2(&actions, options.input_fd, STDIN_FILENO);
  if (error == 0 && options.output_fd >= 0)
    error = posix_spawn_file_actions_adddup2(&actions, options.output_fd, STDOUT_FILENO);
  if (error == 0 && options.discard_errors)
    error = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Sockets, archives and pipes of ours stay ours even where a library forgot close-on-exec.
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (error == 0 && !options.folder.empty())
    error = posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());

  posix_spawnattr_t attributes;
  // have_attributes records whether init succeeded, so destroy is called only on an initialised
  // object.
  bool have_attributes = false;
  if (error == 0) {
    error = posix_spawnattr_init(&attributes);
    have_attributes = error == 0;
  }
  if (error == 0) {
    // The program starts with default signal handling and an empty mask, whatever ours are.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Resetting every signal to default also clears any ignored disposition the child would
    // otherwise inherit across exec.
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);
  }
  pid_t child = 0;
  if (error == 0) error = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
  if (have_attributes) posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // *pid is written only on success; after a failure the caller's value is left as it was.
  if (error == 0 && pid != nullptr) *pid = child;
  return error;
}

int StartDetachedProcess(const std::vector<std::string>& args, const ProcessOptions& options) {
  pid_t child = 0;
  int error = StartProcess(args, options, &child);
  if (error != 0) return error;
  // The thread holds only the pid. It repeats waitpid when a signal interrupts it and ends once
  // the child is reaped.
  std::thread([child] {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

std::string RunForOutput(const std::vector<std::string>& args, std::size_t limit) {
  int fds[2];
  // Both ends are close-on-exec; the child still gets the write end as standard output, because a
  // dup2 copy does not carry that flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t child = 0;
  const int error = StartProcess(args, {.output_fd = fds[1], .discard_errors = true}, &child);
  // The parent's write end is closed right after the start, so read reaches end of file once every
  // copy held by the child side is closed.
  close(fds[1]);
  std::string out;
  if (error == 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Reading goes on past limit so the child never stalls on a full pipe, and only the extra
      // bytes are dropped. For example, with limit 10 and 4096 bytes read, 10 are kept.
      if (out.size() < limit) out.append(buffer, std::min(static_cast<std::size_t>(n), limit - out.size()));
    }
  }
  close(fds[0]);
  if (error != 0) return {};
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that was killed by a signal or exits non-zero gives empty, even when it wrote output.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

namespace {

std::string FromBrowserVariable(const char* path_list) {
  const char* browser = getenv("BROWSER");
  if (browser == nullptr) return std::string();
  std::string_view list(browser);
  size_t start = 0;
  // Each ':'-separated command is tried in turn; an empty one between two colons finds nothing,
  // and the next is tried.
  while (start < list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view command = list.substr(start, end - start);
    // A command may carry arguments ("firefox %s"); the program is its first word.
    size_t space = command.find(' ');
    if (space != std::string_view::npos) command = command.substr(0, space);
    std::string found = FindExecutable(command, path_list);
    if (!found.empty()) return found;
    start = end + 1;
  }
  return std::string();
}

}  // namespace

int FindBrowserPath(char* buffer, int buffer_size) {
  if (buffer == nullptr || buffer_size <= 0) return 0;
  buffer[0] = '\0';
  const char* path = getenv("PATH");
  // Without PATH, a fixed list of standard bin folders is searched.
  const char* path_list = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::string found = FromBrowserVariable(path_list);
  // When $BROWSER resolved, the loop stops at its first check; otherwise the names are tried in
  // order until one is found.
  for (const char* name : {"x-www-browser", "sensible-browser", "xdg-open"}) {
    if (!found.empty()) break;
    found = FindExecutable(name, path_list);
  }
  // The buffer also needs room for the terminator, so a 4096-byte buffer takes paths of up to 4095
  // bytes.
  if (found.empty() || found.size() >= static_cast<size_t>(buffer_size)) return 0;
  memcpy(buffer, found.c_str(), found.size() + 1);
  return 1;
}
