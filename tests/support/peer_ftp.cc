/*
 * Runs an FTP peer as a Python child that serves a temporary root folder, and learns its port from
 * the first line the child prints. The child's standard input is a pipe that this object keeps
 * open. Stop closes that pipe before signalling the child, and the destructor then removes the
 * folder. WriteFile and Link lay out the served tree.
 */
#include "tests/support/peer_ftp.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/local_peer.h"

extern char** environ;

namespace testsupport {

namespace {

// The system interpreter carries the Debian FTP library; a python3 earlier on PATH may not.
constexpr const char* kPython = "/usr/bin/python3";

// Reads one line from fd within the deadline; false on timeout or end of stream.
bool ReadLine(int fd, std::string* line, std::chrono::steady_clock::time_point deadline) {
  line->clear();
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remaining time is recomputed on each pass, so the deadline bounds the whole line, not
    // each byte.
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) return false;
    // The newline is dropped; line holds only what came before it.
    if (c == '\n') return true;
    *line += c;
  }
}

}  // namespace

PeerFtp::PeerFtp() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/tolvane-ftp-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) {
    folder_ = pattern;
    root_ = folder_ + "/root";
    std::filesystem::create_directories(root_);
  }
}

PeerFtp::~PeerFtp() {
  Stop();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

void PeerFtp::WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::path file = std::filesystem::path(root_) / path;
  std::filesystem::create_directories(file.parent_path());
  // An existing file is truncated, so writing a path again replaces its content.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void PeerFtp::Link(const std::string& path, const std::string& target) {
  std::filesystem::path link = std::filesystem::path(root_) / path;
  std::filesystem::create_directories(link.parent_path());
  std::error_code ignored;
  // Any existing entry at the path is removed first, because create_symlink fails when the name
  // already exists.
  std::filesystem::remove(link, ignored);
  std::filesystem::create_symlink(target, link);
}

bool PeerFtp::Start(const std::string& user_password) {
  if (pid_ > 0 || root_.empty()) return false;
  int out[2];
  int in[2];
  // Both pipes are O_CLOEXEC. The dup2 actions give the child copies on 0 and 1 without that flag,
  // and the original ends close in the child at exec.
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  if (pipe2(in, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  std::string script = std::string(TOLVANE_SOURCE_DIR) + "/tools/peers/ftp/serve.py";
  std::vector<const char*> argv = {kPython, script.c_str(), root_.c_str(), "--host",
                                   "127.0.0.1", "--port", "0", "--exit-with-stdin"};
  if (!user_password.empty()) {
    argv.push_back("--user");
    argv.push_back(user_password.c_str());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, kPython, &actions, nullptr, const_cast<char* const*>(argv.data()),
                       environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends at once, so that reading out[0] sees end of file if the
  // child exits without writing.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return false;
  }
  pid_ = pid;
  stdin_fd_ = in[1];

  std::string line;
  bool ready = ReadLine(out[0], &line, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  close(out[0]);
  // A line that is not a number gives 0 from atoi, which counts as a failed start just like a
  // timeout.
  port_ = ready ? atoi(line.c_str()) : 0;
  if (port_ <= 0) {
    Stop();
    return false;
  }
  return true;
}

void PeerFtp::Stop() {
  if (stdin_fd_ >= 0) {
    close(stdin_fd_);
    stdin_fd_ = -1;
  }
  if (pid_ <= 0) return;
  StopChild(pid_);
  pid_ = -1;
  port_ = 0;
}

std::string PeerFtp::Url(const std::string& path) const {
  return "ftp://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace testsupport
