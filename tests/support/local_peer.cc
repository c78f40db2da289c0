/*
 * Helpers for tests that run a peer as a child process. They find a free loopback port by binding
 * to port 0, poll until the child accepts on its ports, spawn it with its output in a log, and
 * stop it with SIGTERM and then SIGKILL. Every wait has a time bound.
 */
#include "tests/support/local_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// Waits for the child to end, at most timeout; true when it was reaped.
bool Reap(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status;
    pid_t done = waitpid(pid, &status, WNOHANG);
    // ECHILD means the child was already reaped, for instance by WaitForPorts, so it counts as
    // done.
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  // The socket is closed before returning so the peer can bind the port; 0 means no port could be
  // had.
  close(fd);
  return port;
}

bool AcceptsOnLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address = Loopback(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

PeerWait WaitForPorts(pid_t pid, const std::vector<int>& ports, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    bool all = true;
    // All ports are probed on each pass; a connect that succeeds is enough to show that something
    // listens.
    for (int port : ports) all = all && AcceptsOnLoopback(port);
    if (all) return PeerWait::kReady;
    int status;
    // A child that has ended is reaped here, so the caller need not; a later Reap treats the
    // resulting ECHILD as done.
    if (waitpid(pid, &status, WNOHANG) == pid) return PeerWait::kExited;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return PeerWait::kTimedOut;
}

void StopChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!Reap(pid, std::chrono::seconds(5))) {
    kill(pid, SIGKILL);
    Reap(pid, std::chrono::seconds(5));
  }
}

pid_t SpawnPeer(const std::vector<std::string>& argv, const std::string& log) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  // posix_spawn takes char* const*. The strings are not modified, and argv must outlive the spawn
  // call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Standard error is duplicated from the log just opened on fd 1, so both streams share one file
  // and one offset.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace testsupport
