/*
 * NginxPeer fills the nginx.conf.in template's placeholders with its ports, prefix, document root,
 * rate and optional TLS listener, writes the result into a private prefix folder, then forks a
 * child that execs nginx in the foreground and waits until its ports accept connections. Start
 * makes up to three StartOnce attempts, each with fresh ports. The prefix folder is created on the
 * first attempt and reused by later ones. Stop ends the child and deletes the prefix, which also
 * clears docroot_, so WriteFile and Requests work only between Start and Stop.
 */
#include "tests/support/peer_nginx.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/local_peer.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// An empty TOLVANE_NGINX counts as unset, so the default path is used.
const char* NginxBinary() {
  const char* chosen = getenv("TOLVANE_NGINX");
  return chosen != nullptr && *chosen != '\0' ? chosen : "/usr/sbin/nginx";
}

// A missing or unreadable file yields an empty string rather than an error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Keeps the last count bytes: 800 of a 2000-byte log gives bytes 1200 to 1999.
std::string Tail(const std::string& text, size_t count) {
  return text.size() <= count ? text : text.substr(text.size() - count);
}

// The search resumes after the inserted text, so a replacement is never scanned again; replacing
// "@PORT@" with "8080" continues just past "8080".
void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at)) {
    text->replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

NginxPeer::NginxPeer(NginxOptions options) : options_(std::move(options)) {}

NginxPeer::~NginxPeer() { Stop(); }

bool NginxPeer::Available() { return access(NginxBinary(), X_OK) == 0; }

std::string NginxPeer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string NginxPeer::TlsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(tls_port_) + path;
}

// Reads access.log under the prefix; once Stop has cleared prefix_ the path no longer exists and
// the result is empty.
std::vector<std::string> NginxPeer::Requests() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadAll(prefix_ + "/access.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool NginxPeer::WriteFile(const std::string& name, const std::string& bytes) const {
  // docroot_ is set by the first StartOnce and cleared by Stop, so writing before Start returns
  // false.
  if (docroot_.empty()) return false;
  fs::path path = fs::path(docroot_) / name;
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool NginxPeer::Start(std::string* error) {
  // An already running peer is left as it is, and this counts as success.
  if (running()) return true;
  if (!Available()) {
    if (error) *error = std::string("nginx not found at ") + NginxBinary();
    return false;
  }
  std::string why;
  // Each attempt picks new ports; only the last attempt's reason reaches the caller.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (StartOnce(&why)) return true;
  }
  if (error) *error = why;
  return false;
}

bool NginxPeer::StartOnce(std::string* error) {
  // Made only once: later attempts reuse this prefix and overwrite its nginx.conf.
  if (prefix_.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolvane-nginx-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
      *error = "cannot create a prefix folder";
      return false;
    }
    prefix_ = buffer.data();
    docroot_ = prefix_ + "/www";
    std::error_code ignored;
    fs::create_directories(docroot_, ignored);
    fs::create_directories(prefix_ + "/tmp", ignored);
  }

  // The template is read again on every attempt because ReplaceAll edits this copy in place.
  std::string config = ReadAll(TOLVANE_SOURCE_DIR "/tools/peers/nginx/nginx.conf.in");
  if (config.empty()) {
    *error = "cannot read tools/peers/nginx/nginx.conf.in";
    return false;
  }
  port_ = FreeLoopbackPort();
  // A TLS port is chosen even without a certificate, since @TLS_PORT@ is always substituted.
  tls_port_ = FreeLoopbackPort();
  std::string tls_listen;
  // Without a certificate @TLS_LISTEN@ becomes empty, so only the plain listener exists.
  if (!options_.tls_certificate.empty()) {
    tls_listen = "listen 127.0.0.1:" + std::to_string(tls_port_) + " ssl; ssl_certificate " +
                 options_.tls_certificate + "; ssl_certificate_key " + options_.tls_key + ";";
  }
  ReplaceAll(&config, "@TLS_LISTEN@", tls_listen);
  ReplaceAll(&config, "@TLS_PORT@", std::to_string(tls_port_));
  ReplaceAll(&config, "@PREFIX@", prefix_);
  ReplaceAll(&config, "@DOCROOT@", docroot_);
  ReplaceAll(&config, "@PORT@", std::to_string(port_));
  ReplaceAll(&config, "@RATE@", options_.rate);
  std::string config_path = prefix_ + "/nginx.conf";
  {
    std::ofstream out(config_path, std::ios::trunc);
    out << config;
  }

  // Everything the child needs is prepared before the fork: after it only async-signal-safe
  // calls are made.
  std::string binary = NginxBinary();
  // "daemon off" keeps nginx in the foreground, so pid_ is the server itself; its pid file stays
  // inside the prefix.
  std::string globals = "daemon off; pid " + prefix_ + "/nginx.pid;";
  std::string error_log = prefix_ + "/error.log";
  std::string output = prefix_ + "/output.log";
  std::string prefix_arg = prefix_ + "/";
  std::vector<char*> argv = {binary.data(),         const_cast<char*>("-p"),
                             prefix_arg.data(),     const_cast<char*>("-c"),
                             config_path.data(),    const_cast<char*>("-e"),
                             error_log.data(),      const_cast<char*>("-g"),
                             globals.data(),        nullptr};
  // Recorded before the fork so the child can tell whether its parent had already died before
  // PR_SET_PDEATHSIG took effect.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    *error = "fork failed";
    return false;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    // O_CLOEXEC closes this descriptor at exec; the dup2 copies on 1 and 2 stay open.
    int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    execv(argv[0], argv.data());
    // _exit avoids running the parent's exit handlers and flushing its stdio buffers a second time
    // in the child.
    _exit(127);
  }
  pid_ = pid;

  std::vector<int> ports = {port_};
  // The TLS port is awaited only when a listener was configured.
  if (!tls_listen.empty()) ports.push_back(tls_port_);
  switch (WaitForPorts(pid_, ports, std::chrono::seconds(5))) {
    case PeerWait::kReady:
      return true;
    case PeerWait::kExited:
      // The child is gone, so there is nothing to stop; both logs go into the reason.
      pid_ = -1;
      *error = "nginx exited: " + Tail(ReadAll(error_log) + ReadAll(output), 800);
      return false;
    case PeerWait::kTimedOut:
      break;
  }
  *error = "nginx did not accept connections within 5 s: " + Tail(ReadAll(error_log), 800);
  // Sent SIGKILL at once, then passed to StopChild as Stop does.
  kill(pid_, SIGKILL);
  StopChild(pid_);
  pid_ = -1;
  return false;
}

// A second call does nothing, because pid_ and prefix_ are reset; the next Start makes a new
// prefix.
void NginxPeer::Stop() {
  if (pid_ > 0) {
    StopChild(pid_);
    pid_ = -1;
  }
  if (!prefix_.empty()) {
    std::error_code ignored;
    fs::remove_all(prefix_, ignored);
    prefix_.clear();
    docroot_.clear();
  }
}

}  // namespace testsupport
