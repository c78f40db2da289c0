/*
 * Starts programs for tests and watches them by pid and through pipes. Spawn is the only place
 * that forks: it merges the environment, finds the program on PATH before the fork, connects the
 * standard descriptors and calls execve. RunProgram collects a short program's standard output
 * under one deadline, ChildProcess keeps a long-running program with its output in a log, and
 * XDisplay starts Xvfb, reads its display number from a pipe and drives it with xdotool through
 * RunProgram. Every stop polls with WaitChild, sends SIGTERM and then SIGKILL, and sets the stored
 * pid to -1, so a second Stop does nothing.
 */
#include "tests/support/x_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// The test's environment with env laid over it.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& env) {
  // Keyed by variable name, so an entry in env replaces the inherited one: an inherited
  // "PATH=/usr/bin" and a given "PATH=/opt/bin" leave only "PATH=/opt/bin". Entries without '='
  // are dropped, and the result comes out sorted by name.
  std::map<std::string, std::string> merged;
  auto put = [&](const std::string& entry) {
    size_t equals = entry.find('=');
    if (equals != std::string::npos) merged[entry.substr(0, equals)] = entry;
  };
  for (char** e = environ; *e != nullptr; ++e) put(*e);
  for (const std::string& entry : env) put(entry);
  std::vector<std::string> out;
  for (auto& [name, entry] : merged) out.push_back(entry);
  return out;
}

// The pointers point into the strings in texts, so texts must outlive the array and stay unchanged
// while it is used; the final nullptr ends the array as execve requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Forks and runs args with the environment; stdin from /dev/null, stdout to out_fd, stderr to
// err_fd (-1: /dev/null). The child dies with the starting thread. Returns the pid or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int out_fd,
            int err_fd, int extra_fd = -1) {
  // Copies of args, because Pointers needs strings it can hand out as char*.
  std::vector<std::string> arguments = args;
  std::vector<std::string> environment = MergedEnvironment(env);
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp = Pointers(environment);
  // Read from the merged environment, so a PATH given in env decides where the program is looked
  // up.
  std::string path_list;
  for (const std::string& e : environment)
    if (e.rfind("PATH=", 0) == 0) path_list = e.substr(5);
  // The program's full name, found before the fork: nothing but exec after it.
  std::string program = args.empty() ? std::string() : args[0];
  // A name without '/' is searched like a shell would: an empty folder means the current one, and
  // /usr/bin:/bin is used when there is no PATH. When nothing matches, the bare name stays, execve
  // fails and the child exits with 127.
  if (program.find('/') == std::string::npos) {
    std::stringstream folders(path_list.empty() ? "/usr/bin:/bin" : path_list);
    for (std::string folder; std::getline(folders, folder, ':');) {
      std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
    }
  }
  // Taken before the fork so that the child can tell whether its parent is already gone.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // Covers a parent that died between fork and prctl: the death signal would then never come, so
  // the child quits instead of running on.
  if (getppid() != parent) _exit(127);
  // Standard input is always /dev/null, and a -1 for output or error sends that stream there too.
  int null_fd = open("/dev/null", O_RDWR);
  dup2(null_fd, 0);
  dup2(out_fd >= 0 ? out_fd : null_fd, 1);
  dup2(err_fd >= 0 ? err_fd : null_fd, 2);
  // The extra descriptor is placed on 3. dup2 clears close-on-exec on its copy, but a descriptor
  // that is already 3 keeps the flag, so fcntl clears it there to let it survive execve.
  if (extra_fd >= 0 && extra_fd != 3) {
    dup2(extra_fd, 3);
  } else if (extra_fd == 3) {
    fcntl(3, F_SETFD, 0);
  }
  execve(program.c_str(), argv.data(), envp.data());
  _exit(127);
}

// Waits for pid at most timeout_ms; true when it was reaped (its status in *status).
bool WaitChild(pid_t pid, int timeout_ms, int* status) {
  // Polls with WNOHANG every 10 ms instead of a blocking waitpid so that the deadline holds.
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int raw = 0;
    pid_t done = waitpid(pid, &raw, WNOHANG);
    if (done == pid) {
      if (status != nullptr) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      return true;
    }
    // A waitpid error, such as a pid that was already reaped, counts as reaped and leaves *status
    // as it was.
    if (done < 0) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::string RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       int timeout_ms, int* status) {
  if (status != nullptr) *status = -1;
  int pipe_fds[2];
  // Both ends are close-on-exec; the child gets the write end only as its descriptor 1.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::string();
  pid_t pid = Spawn(args, env, pipe_fds[1], -1);
  // The parent's write end is closed at once, or read would never see end-of-file when the child
  // exits.
  close(pipe_fds[1]);
  std::string output;
  if (pid < 0) {
    close(pipe_fds[0]);
    return output;
  }
  // One deadline covers both reading and waiting: with a timeout of 60000 ms and 59000 spent
  // reading, WaitChild gets the remaining 1000. Reading stops at end-of-file, on an error or at
  // the deadline, and what was read so far is returned even when the child is then killed.
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    if (left <= 0) break;
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    char chunk[4096];
    ssize_t n = read(pipe_fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    output.append(chunk, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
  int code = -1;
  // Time left is clamped to 0, which makes a single check. A child still running is killed and
  // reported as -1.
  if (!WaitChild(pid, left > 0 ? left : 0, &code)) {
    kill(pid, SIGKILL);
    WaitChild(pid, 2000, nullptr);
    code = -1;
  }
  if (status != nullptr) *status = code;
  return output;
}

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::string& log) {
  // Any earlier child is stopped first, so one object holds at most one child.
  Stop();
  // Opened for appending, so a restart adds to the same log. If the open fails, log_fd is -1 and
  // Spawn sends both streams to /dev/null. The parent closes its copy once the child has its own.
  int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  pid_ = Spawn(args, env, log_fd, log_fd);
  if (log_fd >= 0) close(log_fd);
  // Only a failed fork gives -1. A failed exec still returns a pid, whose child exits with 127,
  // and Running then reports false.
  return pid_ > 0;
}

void ChildProcess::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (!WaitChild(pid_, 2000, nullptr)) {
    kill(pid_, SIGKILL);
    WaitChild(pid_, 2000, nullptr);
  }
  pid_ = -1;
}

// Not const, because a child that has ended is reaped here and pid_ is cleared, which makes a
// later Stop do nothing.
bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  int raw = 0;
  if (waitpid(pid_, &raw, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

XDisplay::~XDisplay() { Stop(); }

bool XDisplay::Available() {
  int a = -1, b = -1;
  // "command -v" exits with 0 only when the name is found on PATH.
  RunProgram({"sh", "-c", "command -v Xvfb"}, {}, 5000, &a);
  RunProgram({"sh", "-c", "command -v xdotool"}, {}, 5000, &b);
  return a == 0 && b == 0;
}

bool XDisplay::Start(int width, int height, std::string* error) {
  Stop();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  // For example, 1024 and 768 give "1024x768x24".
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // Xvfb writes the display number it chose to descriptor 3, the pipe's write end.
  server_pid_ = Spawn({"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", screen},
                      {}, -1, -1, fds[1]);
  // Closing the parent's write end lets read see end-of-file if Xvfb exits without naming a
  // display.
  close(fds[1]);
  std::string number;
  const auto end = Clock::now() + std::chrono::seconds(10);
  // Reads until a newline ends the number, until 10 s pass, or until end-of-file. Each poll waits
  // at most 100 ms so the deadline is checked again; "99\n" becomes name_ ":99".
  while (server_pid_ > 0 && number.find('\n') == std::string::npos && Clock::now() < end) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[32];
    ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    number.append(chunk, static_cast<size_t>(n));
  }
  close(fds[0]);
  // Stopping here leaves no Xvfb running after a failed start.
  if (server_pid_ <= 0 || number.find('\n') == std::string::npos) {
    Stop();
    if (error != nullptr) *error = "Xvfb named no display";
    return false;
  }
  name_ = ":" + number.substr(0, number.find('\n'));
  return true;
}

void XDisplay::Stop() {
  if (server_pid_ <= 0) return;
  kill(server_pid_, SIGTERM);
  if (!WaitChild(server_pid_, 3000, nullptr)) {
    kill(server_pid_, SIGKILL);
    WaitChild(server_pid_, 2000, nullptr);
  }
  server_pid_ = -1;
  name_.clear();
}

bool XDisplay::Running() const {
  if (server_pid_ <= 0) return false;
  siginfo_t info{};
  // WNOWAIT leaves the ended server unreaped so Stop can still collect it; si_pid stays 0 in the
  // zeroed info while the server has not exited.
  return waitid(P_PID, static_cast<id_t>(server_pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

std::string XDisplay::XDoTool(const std::vector<std::string>& args, int* status) const {
  std::vector<std::string> command = {"xdotool"};
  command.insert(command.end(), args.begin(), args.end());
  // The display is passed as an environment override, and each call runs a new xdotool with a 10 s
  // limit.
  return RunProgram(command, {DisplayVariable()}, 10000, status);
}

unsigned long XDisplay::FindWindow(const std::string& title, int timeout_ms) const {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // The loop runs at least once, even when timeout_ms is 0. The title goes into the pattern as it
  // stands, between ^ and $.
  do {
    int status = -1;
    // Mapped windows only: the toolkit also names a hidden 1 x 1 window after the program.
    std::string found = XDoTool({"search", "--onlyvisible", "--name", "^" + title + "$"}, &status);
    // The search can print several ids, one per line; strtoul stops at the first newline, so the
    // first id is returned.
    if (status == 0 && !found.empty()) return strtoul(found.c_str(), nullptr, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (Clock::now() < end);
  return 0;
}

bool XDisplay::WindowPosition(unsigned long window, int* x, int* y) const {
  int status = -1;
  std::string shell = XDoTool({"getwindowgeometry", "--shell", std::to_string(window)}, &status);
  // The leading newline means "X=" and "Y=" must start a line, so "WINDOW=" is not mistaken for
  // them; atoi reads the digits after '='.
  size_t at_x = shell.find("\nX="), at_y = shell.find("\nY=");
  if (status != 0 || at_x == std::string::npos || at_y == std::string::npos) return false;
  *x = atoi(shell.c_str() + at_x + 3);
  *y = atoi(shell.c_str() + at_y + 3);
  return true;
}

void XDisplay::ClickAt(int x, int y) const {
  XDoTool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
}

void XDisplay::MovePointer(int x, int y) const {
  XDoTool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
}

}  // namespace testsupport
