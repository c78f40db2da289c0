// The openssl command's TLS test server (s_server) as a peer that streams: on a free loopback
// port, with a certificate the tests make, it sends each client whatever a feeder program writes
// to its standard input (`yes` for a stream as fast as the network carries it, a shell loop for
// a slow one). Both processes are stopped by their pids.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

class TlsStreamPeer {
 public:
  // feeder: the argument vector of the program whose output the server sends (argv[0] a path).
  TlsStreamPeer(const std::string& certificate, const std::string& key,
                std::vector<std::string> feeder, const std::string& log);
  ~TlsStreamPeer();
  TlsStreamPeer(const TlsStreamPeer&) = delete;
  TlsStreamPeer& operator=(const TlsStreamPeer&) = delete;

  static bool Available();

  // Starts both and waits (at most 10 s) until the server accepts connections.
  bool Start(std::string* error = nullptr);
  void Stop();

  int port() const { return port_; }
  // "https://127.0.0.1:<port><path>"
  std::string Url(const std::string& path) const;

 private:
  std::string certificate_;
  std::string key_;
  std::vector<std::string> feeder_;
  std::string log_;
  pid_t feeder_pid_ = -1;
  pid_t server_pid_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
