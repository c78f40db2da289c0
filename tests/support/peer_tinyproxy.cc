/*
 * TinyproxyPeer writes a tinyproxy configuration into a fresh temporary folder and starts
 * tinyproxy through SpawnPeer. It then waits until the chosen loopback port accepts connections,
 * making up to three attempts. Each attempt first calls Stop, which discards the previous
 * attempt's process and folder. Requests reads the proxy's log file in that folder and extracts
 * the request lines from it.
 */
#include "tests/support/peer_tinyproxy.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/local_peer.h"

namespace testsupport {

namespace {

constexpr char kBinary[] = "/usr/bin/tinyproxy";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TinyproxyPeer::TinyproxyPeer(TinyproxyOptions options) : options_(std::move(options)) {}

TinyproxyPeer::~TinyproxyPeer() { Stop(); }

bool TinyproxyPeer::Available() { return access(kBinary, X_OK) == 0; }

bool TinyproxyPeer::Start(std::string* error) {
  if (pid_ > 0) return true;
  // This reason stands when Available fails at once and the loop never runs.
  std::string why = std::string(kBinary) + " is not installed";
  for (int attempt = 0; attempt < 3 && Available(); ++attempt) {
    Stop();
    char pattern[] = "/tmp/tolvane-tinyproxy-XXXXXX";
    // If the folder cannot be made, the attempts stop and the previous reason is kept.
    if (mkdtemp(pattern) == nullptr) break;
    folder_ = pattern;
    port_ = FreeLoopbackPort();
    {
      std::ofstream conf(folder_ + "/tinyproxy.conf");
      // Listen and Allow limit the proxy to loopback. LogLevel Connect records the "Request (file
      // descriptor" lines that Requests parses.
      conf << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\n"
           << "LogFile \"" << folder_ << "/tinyproxy.log\"\nLogLevel Connect\n"
           << "Allow 127.0.0.1\nDisableViaHeader Yes\n";
      if (!options_.user.empty()) {
        conf << "BasicAuth " << options_.user << " " << options_.password << "\n";
      }
      // One ConnectPort line per allowed port; an empty list writes none.
      for (int p : options_.connect_ports) conf << "ConnectPort " << p << "\n";
    }
    // -d keeps tinyproxy in the foreground, so pid_ is the proxy itself.
    pid_ = SpawnPeer({kBinary, "-d", "-c", folder_ + "/tinyproxy.conf"}, folder_ + "/output.log");
    if (pid_ < 0) {
      why = "tinyproxy could not be started";
      continue;
    }
    switch (WaitForPorts(pid_, {port_}, std::chrono::seconds(5))) {
      case PeerWait::kReady:
        return true;
      case PeerWait::kExited:
        pid_ = -1;
        why = "tinyproxy exited: " + ReadAll(folder_ + "/output.log");
        break;
      case PeerWait::kTimedOut:
        why = "tinyproxy did not accept connections within 5 s";
        break;
    }
  }
  // After the last failed attempt the folder, with its logs, is removed as well.
  Stop();
  if (error != nullptr) *error = why;
  return false;
}

void TinyproxyPeer::Stop() {
  if (pid_ > 0) {
    StopChild(pid_);
    pid_ = -1;
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
  }
}

std::string TinyproxyPeer::Url(bool with_login) const {
  std::string login;
  if (with_login && !options_.user.empty()) login = options_.user + ":" + options_.password + "@";
  return "http://" + login + "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> TinyproxyPeer::Requests() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadAll(folder_ + "/tinyproxy.log"));
  const std::string mark = "]: Request (file descriptor ";
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find(mark);
    if (at == std::string::npos) continue;
    size_t text = line.find("): ", at + mark.size());
    if (text != std::string::npos) lines.push_back(line.substr(text + 3));
  }
  return lines;
}

}  // namespace testsupport
