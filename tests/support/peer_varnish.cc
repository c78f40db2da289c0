/*
 * VarnishPeer starts varnishd in the foreground on a free loopback port, using a working folder
 * under the caller's folder and a single backend. The child is forked and exec'd with
 * PR_SET_PDEATHSIG, and Start makes up to three StartOnce attempts. Stop ends the process but
 * keeps the working folder. Requests runs varnishncsa once against that working folder and parses
 * its tab-separated output into EdgeRequest values.
 */
#include "tests/support/peer_varnish.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/local_peer.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

constexpr char kNcsa[] = "/usr/bin/varnishncsa";

const char* VarnishdBinary() {
  // An empty TOLVANE_VARNISHD counts as unset.
  const char* chosen = getenv("TOLVANE_VARNISHD");
  return chosen != nullptr && *chosen != '\0' ? chosen : "/usr/sbin/varnishd";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Tail(const std::string& text, size_t count) {
  return text.size() <= count ? text : text.substr(text.size() - count);
}

// Waits at most timeout for the child to end; true once it is reaped.
bool ReapWithin(pid_t pid, std::chrono::milliseconds timeout) {
  // Polls every 20 ms, so a 10 s timeout makes about 500 checks. ECHILD, meaning no such child
  // remains, also counts as reaped.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

VarnishPeer::VarnishPeer(std::string folder, int origin_port)
    : folder_(std::move(folder)), origin_port_(origin_port) {}

VarnishPeer::~VarnishPeer() { Stop(); }

// Both are needed: varnishd to serve and varnishncsa for Requests.
bool VarnishPeer::Available() { return access(VarnishdBinary(), X_OK) == 0 && access(kNcsa, X_OK) == 0; }

std::string VarnishPeer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool VarnishPeer::Start(std::string* error) {
  if (running()) return true;
  if (!Available()) {
    if (error) *error = std::string("varnish not found at ") + VarnishdBinary() + " and " + kNcsa;
    return false;
  }
  std::string why;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (StartOnce(&why)) return true;
  }
  if (error) *error = why;
  return false;
}

bool VarnishPeer::StartOnce(std::string* error) {
  std::error_code ignored;
  // Errors are ignored; a missing folder shows up later as varnishd failing.
  fs::create_directories(folder_, ignored);
  port_ = FreeLoopbackPort();
  // A working folder per attempt: one that lost the port race may leave its files behind.
  workdir_ = folder_ + "/varnish-" + std::to_string(port_);
  // Removes whatever an earlier run on the same port left there.
  fs::remove_all(workdir_, ignored);

  const std::string listen = "127.0.0.1:" + std::to_string(port_);
  const std::string backend = "127.0.0.1:" + std::to_string(origin_port_);
  // As root the cache process drops to Debian's varnish users; otherwise it stays this user.
  const std::string jail = geteuid() == 0 ? "unix,user=varnish" : "none";
  // -F keeps it in the foreground, and -n names the working folder varnishncsa later reads. -b
  // sets the backend directly instead of a configuration file.
  std::vector<std::string> args = {VarnishdBinary(), "-F", "-n", workdir_, "-a", listen, "-b", backend,
                                   "-s", "malloc,64m", "-j", jail,
                                   // No management port: nothing but this test drives it.
                                   "-T", "none",
                                   // One small pool: two edges on a shared machine need no hundreds of threads.
                                   "-p", "thread_pools=1", "-p", "thread_pool_min=10"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The output file sits beside the working folder, not inside it.
  const std::string output = workdir_ + ".log";

  // Recorded before the fork so the child can detect a parent that died before prctl.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    *error = "fork failed";
    return false;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  pid_ = pid;

  // 20 s allows for the configuration being compiled first.
  switch (WaitForPorts(pid_, {port_}, std::chrono::seconds(20))) {
    case PeerWait::kReady:
      return true;
    case PeerWait::kExited:
      pid_ = -1;
      *error = "varnishd exited: " + Tail(ReadAll(output), 800);
      return false;
    case PeerWait::kTimedOut:
      break;
  }
  *error = "varnishd did not accept connections within 20 s: " + Tail(ReadAll(output), 800);
  // After a timeout it is stopped through StopChild alone.
  StopChild(pid_);
  pid_ = -1;
  return false;
}

// workdir_ stays, but Requests returns nothing once pid_ is -1.
void VarnishPeer::Stop() {
  if (pid_ > 0) {
    StopChild(pid_);
    pid_ = -1;
  }
}

std::vector<EdgeRequest> VarnishPeer::Requests() const {
  std::vector<EdgeRequest> requests;
  if (!running()) return requests;
  const std::string log = workdir_ + ".requests";
  // -d: what the log holds, then exit.
  const pid_t reader = SpawnPeer({kNcsa, "-n", workdir_, "-d", "-F", "%s\\t%b\\t%m\\t%U\\t%{Range}i"}, log);
  if (reader < 0) return requests;
  // A reader still running after 10 s is stopped and no requests are returned.
  if (!ReapWithin(reader, std::chrono::seconds(10))) {
    StopChild(reader);
    return requests;
  }
  std::istringstream lines(ReadAll(log));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    // Lines without exactly five fields are skipped.
    if (fields.size() != 5) continue;
    EdgeRequest request;
    request.status = std::atoi(fields[0].c_str());
    // "-" means no value: "206\t-\tGET\t/a\t-" gives 0 bytes and range "".
    request.bytes = fields[1] == "-" ? 0 : std::atoll(fields[1].c_str());
    request.method = fields[2];
    request.path = fields[3];
    request.range = fields[4] == "-" ? "" : fields[4];
    requests.push_back(request);
  }
  return requests;
}

}  // namespace testsupport
