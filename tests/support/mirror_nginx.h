// Several real HTTP servers for mirror tests: one nginx process (no master, one worker) that
// listens on several loopback ports, each port with a document root of its own, so that the
// same path can hold the same file on some servers and a different one on others.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

class MirrorNginx {
 public:
  // Prepares server_count document roots in a fresh temporary folder.
  explicit MirrorNginx(int server_count);
  ~MirrorNginx();
  MirrorNginx(const MirrorNginx&) = delete;
  MirrorNginx& operator=(const MirrorNginx&) = delete;

  // Writes a file below the document root of server i (folders are created).
  void WriteFile(int server, const std::string& path, const std::string& content);

  // Starts nginx and waits (at most 10 s) until every port accepts connections.
  bool Start();
  // Stops the nginx process started here. Idempotent.
  void Stop();

  int port(int server) const { return ports_[server]; }
  // "http://127.0.0.1:<port><path>"
  std::string Url(int server, const std::string& path) const;
  // The access-log lines of server i so far, one per finished request.
  std::vector<std::string> Requests(int server) const;
  // The folder for test outputs (removed with the launcher).
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::vector<int> ports_;
  pid_t pid_ = -1;
};

}  // namespace testsupport
