// Debian's varnish (varnishd) as a real caching edge for tests: a CDN's node in front of an
// origin. Started in the foreground on a free loopback port with its working folder under the
// caller's folder, one backend (the origin's loopback port), 64 MB of cache in memory; stopped by
// its pid. What it served is read back from its shared-memory log through varnishncsa.
// The child is asked to die with the thread that started it (PR_SET_PDEATHSIG), as NginxPeer's:
// start and stop it on the same, long-lived thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// One request a client made of the edge, as its log tells it.
struct EdgeRequest {
  int status = 0;
  int64_t bytes = 0;    // the answer's body
  std::string method;
  std::string path;     // without the query
  std::string range;    // the request's Range line, "" when none
};

class VarnishPeer {
 public:
  // folder: where its working folder goes (made when missing); origin_port: the backend.
  VarnishPeer(std::string folder, int origin_port);
  ~VarnishPeer();
  VarnishPeer(const VarnishPeer&) = delete;
  VarnishPeer& operator=(const VarnishPeer&) = delete;

  // varnishd ($TOLVANE_VARNISHD, else /usr/sbin/varnishd) and varnishncsa are installed.
  static bool Available();

  // Starts varnishd and waits (at most 20 s: it compiles its configuration first) until it
  // accepts connections. On failure *error (when given) says why, with the tail of its output.
  bool Start(std::string* error = nullptr);
  // Stops it by its pid (SIGTERM, SIGKILL after 5 s). Its working folder stays for Requests.
  void Stop();

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>"
  std::string Url(const std::string& path) const;
  // Every client request it has logged so far, oldest first (read with varnishncsa, at most
  // 10 s); none once it is stopped.
  std::vector<EdgeRequest> Requests() const;

 private:
  bool StartOnce(std::string* error);

  std::string folder_;
  std::string workdir_;
  int origin_port_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
