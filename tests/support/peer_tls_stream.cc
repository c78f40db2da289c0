/*
 * TlsStreamPeer connects two processes with a pipe. openssl s_server reads the pipe as its
 * standard input and sends that data to clients, while the feeder program writes into the other
 * end. Start spawns both, closes its own copies of the pipe ends and waits only for the server's
 * port. Stop ends both processes.
 */
#include "tests/support/peer_tls_stream.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/local_peer.h"

extern char** environ;

namespace testsupport {

namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";

// Starts argv with standard input from in_fd (or /dev/null when negative) and standard output
// to out_fd (or the log, standard error too, when negative). Returns the pid or -1.
pid_t Spawn(const std::vector<std::string>& argv, int in_fd, int out_fd, const std::string& log) {
  // posix_spawn takes char* arguments; the strings in argv outlive the call.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  } else {
    // The child gets /dev/null as descriptor 0.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    // When standard output goes to a descriptor, as the feeder's does, its standard error is
    // discarded.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    // Truncated on each spawn; only the server, whose output goes here, writes the log.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Queued after the open, so descriptor 2 duplicates the log opened on 1.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  // posix_spawn does not search PATH, so args[0] must be a path; it returns an error number
  // instead of setting errno.
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace

TlsStreamPeer::TlsStreamPeer(const std::string& certificate, const std::string& key,
                             std::vector<std::string> feeder, const std::string& log)
    : certificate_(certificate), key_(key), feeder_(std::move(feeder)), log_(log) {}

TlsStreamPeer::~TlsStreamPeer() { Stop(); }

bool TlsStreamPeer::Available() { return access(kOpenssl, X_OK) == 0; }

bool TlsStreamPeer::Start(std::string* error) {
  // Records the reason and stops whatever was already started.
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    Stop();
    return false;
  };
  int pipe_fds[2];
  // O_CLOEXEC keeps the unused end out of each child; dup2 leaves the copies on descriptors 0 and
  // 1 open.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("no pipe");
  port_ = FreeLoopbackPort();
  // -quiet: no status lines on standard output, and no one-letter commands read from the
  // stream (a line beginning with Q would otherwise end the server).
  server_pid_ = Spawn({kOpenssl, "s_server", "-quiet", "-4", "-accept",
                       "127.0.0.1:" + std::to_string(port_), "-cert", certificate_, "-key", key_},
                      pipe_fds[0], -1, log_);
  feeder_pid_ = Spawn(feeder_, -1, pipe_fds[1], log_);
  // Once the parent's copies are closed, only the two children hold the pipe, so the server sees
  // end of file when the feeder ends.
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  if (server_pid_ <= 0 || feeder_pid_ <= 0) return fail("cannot start " + feeder_[0] + " or openssl");
  if (WaitForPorts(server_pid_, {port_}, std::chrono::seconds(10)) != PeerWait::kReady) {
    return fail("openssl s_server did not listen on " + std::to_string(port_));
  }
  return true;
}

// Both pids are reset, so a later Stop passes -1 to StopChild.
void TlsStreamPeer::Stop() {
  StopChild(server_pid_);
  StopChild(feeder_pid_);
  server_pid_ = feeder_pid_ = -1;
}

std::string TlsStreamPeer::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace testsupport
