// Real nginx as an HTTP peer for tests and benchmarks: started as a foreground child on a free
// loopback port with its own prefix folder (config, logs, temp paths) and a document root the
// caller fills, stopped by its recorded pid. The config is tools/peers/nginx/nginx.conf.in:
//   /path            files with byte ranges
//   /noranges/path   the same files, 200 with the whole body even for a Range line
//   /slow/path       the same files, each connection held to `rate` bytes per second
//   /hop/N/path      N redirects (absolute Location) ending at /path, N = 1..6
//   /rhop/N/path     the same with Location values that are bare paths
//   /to-https/path   a redirect to the TLS listener's /path; /to-http/path to the plain one's
// With a certificate in the options a second port serves the same over TLS; the access log
// tells resumed TLS sessions from full handshakes.
// The child is asked to die with the thread that started it (PR_SET_PDEATHSIG), so a crashed
// test leaves no server behind: start and stop it on the same, long-lived thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct NginxOptions {
  std::string rate = "256k";  // limit_rate of /slow/ (nginx size syntax)
  // PEM certificate (chain) and key for the TLS listener; empty: none.
  std::string tls_certificate;
  std::string tls_key;
};

class NginxPeer {
 public:
  explicit NginxPeer(NginxOptions options = {});
  ~NginxPeer();
  NginxPeer(const NginxPeer&) = delete;
  NginxPeer& operator=(const NginxPeer&) = delete;

  // The nginx binary ($TOLVANE_NGINX, else /usr/sbin/nginx) exists and is executable.
  static bool Available();

  // Writes the config, starts nginx and waits (at most 5 s) until it accepts connections.
  // On failure *error (when given) says why, with the tail of nginx's error log.
  bool Start(std::string* error = nullptr);
  // Stops the child by its pid (SIGTERM, SIGKILL after 5 s) and removes the prefix folder.
  void Stop();

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  int tls_port() const { return tls_port_; }
  const std::string& prefix() const { return prefix_; }
  const std::string& docroot() const { return docroot_; }
  // "http://127.0.0.1:<port><path>"
  std::string Url(const std::string& path) const;
  // "https://127.0.0.1:<tls port><path>"
  std::string TlsUrl(const std::string& path) const;
  // The access-log lines so far, one per finished request (the last field: "r" for a resumed
  // TLS session, "." for a full handshake, "" for plain HTTP).
  std::vector<std::string> Requests() const;
  // Writes bytes to docroot/name, creating folders. True on success.
  bool WriteFile(const std::string& name, const std::string& bytes) const;

 private:
  bool StartOnce(std::string* error);

  NginxOptions options_;
  std::string prefix_;
  std::string docroot_;
  pid_t pid_ = -1;
  int port_ = 0;
  int tls_port_ = 0;
};

}  // namespace testsupport
