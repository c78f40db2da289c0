// A real FTP server for tests and benchmarks: tools/peers/ftp/serve.py (pyftpdlib under the
// system python3) on 127.0.0.1 at an ephemeral port, serving a fresh temporary folder
// anonymously and read-only. The launcher records the server's pid and stops exactly that
// process; the server also ends by itself when the process that started it dies.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

class PeerFtp {
 public:
  // Prepares an empty root folder; nothing runs yet.
  PeerFtp();
  // Stops the server and removes the root folder.
  ~PeerFtp();
  PeerFtp(const PeerFtp&) = delete;
  PeerFtp& operator=(const PeerFtp&) = delete;

  // Writes a file below the root (folders are created). path is relative to the root.
  void WriteFile(const std::string& path, const std::string& content);
  // Creates a symbolic link at path (relative to the root) pointing at target as written.
  void Link(const std::string& path, const std::string& target);

  // Starts the server and waits (at most 10 s) until it listens. user_password ("name:secret")
  // adds a read-only account beside the anonymous one. False when it did not come up.
  bool Start(const std::string& user_password = "");
  // Stops the server started here (SIGTERM, then SIGKILL after 5 s). Idempotent.
  void Stop();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& root() const { return root_; }
  // "ftp://127.0.0.1:<port><path>"; path begins with "/".
  std::string Url(const std::string& path) const;

 private:
  std::string folder_;  // temporary folder; the served root is inside it
  std::string root_;
  int port_ = 0;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;  // the server's standard input; closing it ends the server
};

}  // namespace testsupport
