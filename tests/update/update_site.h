// A publisher's site for the update tests: python's static HTTP(S) server on a free loopback
// port, serving a folder. Started per test, stopped by its process id.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

extern char** environ;

namespace update_test {

class LoopbackSite {
 public:
  // Serves folder over HTTP, or over HTTPS with the given certificate and key files; check
  // started() before use.
  explicit LoopbackSite(const std::string& folder, const std::string& tls_certificate = "",
                        const std::string& tls_key = "") {
    static const char kServer[] =
        "import functools, http.server, ssl, sys\n"
        "folder, certificate, key = sys.argv[1:4]\n"
        "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)\n"
        "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)\n"
        "if certificate:\n"
        "    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "    context.load_cert_chain(certificate, key)\n"
        "    server.socket = context.wrap_socket(server.socket, server_side=True)\n"
        "print('Serving on 127.0.0.1 port %d' % server.server_address[1], flush=True)\n"
        "server.serve_forever()\n";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"/usr/bin/python3",      "-c",           kServer, folder.c_str(),
                          tls_certificate.c_str(), tls_key.c_str(), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    https_ = !tls_certificate.empty();
    // The server names its port in its first line.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (pid_ > 0 && line.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p = {out[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buffer[256];
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    size_t at = line.find(" port ");
    if (at != std::string::npos) port_ = atoi(line.c_str() + at + 6);
  }

  ~LoopbackSite() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return port_ > 0; }
  std::string url() const {
    return (https_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool https_ = false;
};

}  // namespace update_test
