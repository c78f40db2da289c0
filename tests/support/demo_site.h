// The demo publisher site (tools/demo-site/serve.sh) on a free loopback port of its own, for
// tests that install from it: the programs already built in a build folder, packed, signed
// with the demo key and served over HTTPS by nginx, optionally held to a rate per request. A
// program trusts the site with SSL_CERT_FILE=TrustFile(), as scripts/run.sh does.
#pragma once

#include <string>

namespace testsupport {

class DemoSite {
 public:
  DemoSite(std::string source_dir, std::string build_dir);
  ~DemoSite();
  DemoSite(const DemoSite&) = delete;
  DemoSite& operator=(const DemoSite&) = delete;

  // The demo programs are built in the build folder, and nginx and openssl are installed.
  bool Available() const;

  // Packs, signs and serves; rate is nginx's limit_rate per request ("" for none). On failure
  // *error holds the script's output.
  bool Start(const std::string& rate, std::string* error = nullptr);
  // Stops the server (by the pid it recorded); its files stay until destruction.
  void Stop();

  int port() const { return port_; }
  // "https://127.0.0.1:<port><path>"
  std::string Url(const std::string& path = "") const;
  // The trust bundle that holds the demo's certificate authority (valid once started).
  std::string TrustFile() const;
  // The folder nginx serves and its access log.
  std::string Root() const;
  std::string AccessLogPath() const;
  // One line per request: "<method> <path> <status> <bytes sent> "<Range header>"".
  std::string RangesLogPath() const;
  // Serves content as /soft/<name>, signed with the demo key as the publisher signs (valid once
  // started).
  bool Publish(const std::string& name, const std::string& content) const;
  // The demo publisher's public key (64 hex digits).
  std::string PublicKey() const;
  // The folder the site was published from: description.json, programs/<key>/, icons/ (valid
  // once started). A test changes it and publishes again with Republish.
  std::string PackFolder() const;
  // Publishes PackFolder()/description.json over the served site with the kit and the demo key,
  // as a publisher's next release would (the next serial); the server goes on serving. False
  // with the kit's output in *error when the kit refuses.
  bool Republish(std::string* error = nullptr) const;

 private:
  std::string source_dir_;
  std::string build_dir_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace testsupport
