#include "tests/support/test_certificates.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "tests/support/x_display.h"

namespace testsupport {

namespace fs = std::filesystem;

bool GetTestCertificates(TestCertificates* out, std::string* error) {
  char day[16];
  time_t now = time(nullptr);
  tm parts{};
  gmtime_r(&now, &parts);
  strftime(day, sizeof day, "%Y%m%d", &parts);
  fs::path base = fs::path(TOLVANE_SUPPORT_BUILD_DIR) / "tls-test-certificates";
  fs::path folder = base / day;
  if (!fs::exists(folder / "self.pem")) {
    // Made beside and moved into place whole: test processes running at once may all get here,
    // and none may see half a set.
    std::error_code ignored;
    fs::create_directories(base, ignored);
    fs::path scratch = base / (std::string(day) + ".part" + std::to_string(getpid()));
    fs::remove_all(scratch, ignored);
    int status = -1;
    std::string output = RunProgram(
        {TOLVANE_SOURCE_DIR "/tools/peers/tls/certs.sh", "test-set", scratch.string()}, {}, 60000,
        &status);
    if (status != 0) {
      if (error != nullptr) *error = "tools/peers/tls/certs.sh failed: " + output;
      fs::remove_all(scratch, ignored);
      return false;
    }
    fs::rename(scratch, folder, ignored);  // fails harmlessly when another process was first
    fs::remove_all(scratch, ignored);
  }
  auto pair = [&](const char* name) {
    return CertificatePair{(folder / (std::string(name) + ".pem")).string(),
                           (folder / (std::string(name) + ".key")).string()};
  };
  out->authority = (folder / "ca.pem").string();
  out->good = pair("good");
  out->expired = pair("expired");
  out->other_host = pair("other");
  out->self_signed = pair("self");
  return true;
}

}  // namespace testsupport
