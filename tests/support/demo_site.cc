/*
 * Runs the demo publisher script on a loopback port chosen at start and exposes the paths of that
 * run. Start runs serve.sh with its settings passed as environment variables. A start counts only
 * when the script exits 0 and its output names the URL for the chosen port. Every path accessor is
 * built from source_dir_ and port_, so each points into build/demo-site/<port> of the current
 * start. Stop runs the script's stop command only while running_ is set. The destructor stops the
 * server and removes the folder of the last port used.
 */
#include "tests/support/demo_site.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/local_peer.h"
#include "tests/support/x_display.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// nginx lives in an administrator's folder that a user's PATH may leave out.
std::string SearchPath() {
  const char* path = getenv("PATH");
  // With PATH unset the search starts from "/usr/bin:/bin". The sbin folders always go last, so
  // "/usr/bin" becomes "/usr/bin:/usr/sbin:/sbin".
  return std::string(path != nullptr ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
}

}  // namespace

DemoSite::DemoSite(std::string source_dir, std::string build_dir)
    : source_dir_(std::move(source_dir)), build_dir_(std::move(build_dir)) {}

DemoSite::~DemoSite() {
  Stop();
  // port_ stays 0 until a start is attempted, so nothing is removed for a site that was never
  // started.
  if (port_ != 0) fs::remove_all(fs::path(source_dir_) / "build/demo-site" / std::to_string(port_));
}

bool DemoSite::Available() const {
  int nginx = -1, openssl = -1, zip = -1;
  // Only the nginx lookup gets the extended search path. Each status starts at -1, and only a 0
  // counts as found.
  RunProgram({"sh", "-c", "command -v nginx"}, {"PATH=" + SearchPath()}, 5000, &nginx);
  RunProgram({"sh", "-c", "command -v openssl"}, {}, 5000, &openssl);
  RunProgram({"sh", "-c", "command -v zip"}, {}, 5000, &zip);
  return nginx == 0 && openssl == 0 && zip == 0 &&
         fs::exists(fs::path(build_dir_) / "tools/demo-site/demo_catalogue");
}

bool DemoSite::Start(const std::string& rate, std::string* error) {
  // Stopping first uses the old port_, which the loop below overwrites; after that, the earlier
  // server could no longer be told to stop.
  Stop();
  std::string output;
  // A port found free may be taken before nginx binds it; another try takes another port.
  for (int attempt = 0; attempt < 3 && !running_; ++attempt) {
    // The folder of an earlier start or attempt goes; only the last one is removed at the end.
    if (port_ != 0) fs::remove_all(fs::path(source_dir_) / "build/demo-site" / std::to_string(port_));
    port_ = FreeLoopbackPort();
    int status = -1;
    output = RunProgram({source_dir_ + "/tools/demo-site/serve.sh"},
                        {"TOLVANE_DEMO_NO_BUILD=1", "TOLVANE_DEMO_PORT=" + std::to_string(port_),
                         "TOLVANE_DEMO_BUILD=" + build_dir_, "TOLVANE_DEMO_RATE=" + rate,
                         "PATH=" + SearchPath()},
                        60000, &status);
    running_ = status == 0 && output.find("url " + Url()) != std::string::npos;
  }
  // Only the last attempt's output is reported.
  if (!running_ && error != nullptr) *error = output;
  return running_;
}

void DemoSite::Stop() {
  if (!running_) return;
  RunProgram({source_dir_ + "/tools/demo-site/serve.sh", "stop"},
             {"TOLVANE_DEMO_PORT=" + std::to_string(port_)}, 10000);
  running_ = false;
}

std::string DemoSite::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::string DemoSite::TrustFile() const { return source_dir_ + "/build/demo-keys/trust.pem"; }

std::string DemoSite::Root() const {
  return source_dir_ + "/build/demo-site/" + std::to_string(port_) + "/www";
}

std::string DemoSite::AccessLogPath() const {
  return source_dir_ + "/build/demo-site/" + std::to_string(port_) + "/logs/access.log";
}

std::string DemoSite::RangesLogPath() const {
  return source_dir_ + "/build/demo-site/" + std::to_string(port_) + "/logs/ranges.log";
}

bool DemoSite::Publish(const std::string& name, const std::string& content) const {
  const std::string path = Root() + "/soft/" + name;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // The ofstream closes at the end of this block, so openssl reads the fully written file. A
    // failed flush returns false before any signature is made.
    if (!out.flush()) return false;
  }
  int status = -1;
  // The signature is written beside the file as <name>.sig, made with the same private key
  // Republish uses.
  RunProgram({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", source_dir_ + "/build/demo-keys/private.pem", "-in",
              path, "-out", path + ".sig"},
             {}, 20000, &status);
  return status == 0;
}

std::string DemoSite::PublicKey() const {
  std::ifstream in(source_dir_ + "/build/demo-keys/public.hex");
  std::string key;
  in >> key;
  return key;
}

std::string DemoSite::PackFolder() const {
  return source_dir_ + "/build/demo-site/" + std::to_string(port_) + "/pack";
}

bool DemoSite::Republish(std::string* error) const {
  int status = -1;
  const std::string output =
      RunProgram({"sh", "-c", "\"$0\" \"$@\" 2>&1", build_dir_ + "/publish/tolvane-publish", "--key",
                  source_dir_ + "/build/demo-keys/private.pem", PackFolder() + "/description.json", Root()},
                 {}, 60000, &status);
  // *error is written only on failure; the caller may pass null.
  if (status != 0 && error != nullptr) *error = output;
  return status == 0;
}

}  // namespace testsupport
