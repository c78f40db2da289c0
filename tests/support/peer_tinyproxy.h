// Debian's tinyproxy as a real HTTP proxy for tests: started in the foreground on a free
// loopback port with a configuration of its own (loopback clients only), stopped by its pid.
// It forwards plain HTTP requests in the proxy form and opens CONNECT tunnels; its log tells
// which requests it served.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct TinyproxyOptions {
  // A login the proxy asks for (Basic); empty: none.
  std::string user;
  std::string password;
  // Ports CONNECT may reach; empty: every port.
  std::vector<int> connect_ports;
};

class TinyproxyPeer {
 public:
  explicit TinyproxyPeer(TinyproxyOptions options = {});
  ~TinyproxyPeer();
  TinyproxyPeer(const TinyproxyPeer&) = delete;
  TinyproxyPeer& operator=(const TinyproxyPeer&) = delete;

  static bool Available();

  // Starts it and waits (at most 5 s) until it accepts connections; *error says why not.
  bool Start(std::string* error = nullptr);
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (with the login of the options when asked: with_login).
  std::string Url(bool with_login = false) const;
  // The request lines it received so far ("GET http://... HTTP/1.0", "CONNECT host:port ...").
  std::vector<std::string> Requests() const;

 private:
  TinyproxyOptions options_;
  std::string folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
