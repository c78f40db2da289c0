/*
 * Runs one nginx process that serves several loopback ports, each from its own folder under a
 * fresh temporary directory. The constructor picks the ports and creates the folders, and
 * WriteFile fills them. Start writes a configuration with one server block per port, spawns nginx
 * and waits for the ports. The destructor stops the process and deletes the whole folder. Requests
 * reads each server's own access log.
 */
#include "tests/support/mirror_nginx.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/local_peer.h"

namespace testsupport {

MirrorNginx::MirrorNginx(int server_count) {
  char pattern[] = "/tmp/tolvane-mirror-nginx-XXXXXX";
  // If mkdtemp fails, folder_ stays empty and Start refuses to run.
  if (mkdtemp(pattern) != nullptr) folder_ = pattern;
  for (int i = 0; i < server_count; ++i) {
    // Ports are picked now but bound only when nginx starts, so one may be taken by then; Start
    // reports that as a failure.
    ports_.push_back(FreeLoopbackPort());
    std::filesystem::create_directories(folder_ + "/www" + std::to_string(i));
  }
  std::filesystem::create_directories(folder_ + "/logs");
  std::filesystem::create_directories(folder_ + "/tmp");
}

MirrorNginx::~MirrorNginx() {
  Stop();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

void MirrorNginx::WriteFile(int server, const std::string& path, const std::string& content) {
  std::filesystem::path file = folder_ + "/www" + std::to_string(server) + path;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

std::string MirrorNginx::Url(int server, const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(ports_[server]) + path;
}

std::vector<std::string> MirrorNginx::Requests(int server) const {
  std::vector<std::string> lines;
  std::ifstream in(folder_ + "/logs/access" + std::to_string(server) + ".log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool MirrorNginx::Start() {
  // Returns true when nginx is already running, and false when there is no folder.
  if (folder_.empty() || pid_ > 0) return pid_ > 0;
  std::string conf = folder_ + "/nginx.conf";
  {
    std::ofstream out(conf);
    // With daemon and master_process off, the spawned child is itself the serving process, so
    // StopChild's signals and waitpid reach it directly.
    out << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        << "error_log " << folder_ << "/logs/error.log warn;\n"
        << "pid " << folder_ << "/nginx.pid;\n"
        << "events { worker_connections 256; }\n"
        << "http {\n  sendfile on;\n"
        << "  client_body_temp_path " << folder_ << "/tmp;\n"
        << "  proxy_temp_path " << folder_ << "/tmp;\n"
        << "  fastcgi_temp_path " << folder_ << "/tmp;\n"
        << "  uwsgi_temp_path " << folder_ << "/tmp;\n"
        << "  scgi_temp_path " << folder_ << "/tmp;\n"
        << "  types { application/octet-stream bin zip; }\n";
    for (size_t i = 0; i < ports_.size(); ++i) {
      out << "  server { listen 127.0.0.1:" << ports_[i] << "; root " << folder_ << "/www" << i
          << "; access_log " << folder_ << "/logs/access" << i << ".log; }\n";
    }
    out << "}\n";
  }
  pid_t pid = SpawnPeer({"/usr/sbin/nginx", "-p", folder_ + "/", "-e", folder_ + "/logs/error.log",
                         "-c", conf},
                        folder_ + "/logs/stderr.log");
  if (pid < 0) return false;
  pid_ = pid;

  switch (WaitForPorts(pid_, ports_, std::chrono::seconds(10))) {
    case PeerWait::kReady:
      return true;
    case PeerWait::kExited:
      pid_ = -1;  // it ended at once: a port was taken or the configuration was refused
      return false;
    case PeerWait::kTimedOut:
      break;
  }
  // On timeout the process may still be running, so it is stopped before failure is reported.
  Stop();
  return false;
}

void MirrorNginx::Stop() {
  if (pid_ <= 0) return;
  StopChild(pid_);
  pid_ = -1;
}

}  // namespace testsupport
