#include "update/fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "net/config.h"
#include "net/proxy.h"

namespace {

// Bounds on one fetch: the connection must stand within the first, the whole transfer end
// within the second, and a transfer that moves nothing for the stall time is given up.
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kTotalTimeoutSeconds = 600;
constexpr long kStallSeconds = 30;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  return fwrite(data, size, count, static_cast<FILE*>(user)) * size;
}

// The update check trusts and reaches the site exactly as the launcher's downloads do.
// OpenSSL reads SSL_CERT_FILE and SSL_CERT_DIR by itself, libcurl does not: they are handed
// over. The proxy is the one the download engine picks from the environment (libcurl's own
// reading differs: it ignores HTTP_PROXY, for one). False when the proxy setting cannot be
// used: the engine refuses to go on with it too.
bool UseEngineSettings(CURL* curl, const std::string& url) {
  if (const char* file = getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    curl_easy_setopt(curl, CURLOPT_CAINFO, file);
  }
  if (const char* folder = getenv("SSL_CERT_DIR"); folder != nullptr && *folder != '\0') {
    curl_easy_setopt(curl, CURLOPT_CAPATH, folder);
  }
  auto config = std::make_unique<EngineConfig>();
  SetDefaultConfig(config.get());
  ReadProxyEnvironment(config.get());
  std::string proxy = ChooseProxyForUrl(config.get(), url.c_str());
  if (proxy.empty()) {
    // A direct connection: libcurl must not pick a proxy of its own.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    return true;
  }
  ProxyAddress address;
  std::string why;
  if (!ParseProxy(proxy.c_str(), &address, &why)) return false;
  std::string target = "http://" + address.host + ":" + std::to_string(address.port);
  curl_easy_setopt(curl, CURLOPT_PROXY, target.c_str());
  if (!address.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, address.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, address.password.c_str());
  }
  // The proxy was chosen for this host already.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  return true;
}

}  // namespace

int DownloadUrlToFile(const std::string& url, const std::string& path) {
  InitCurlOnce();
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return kFetchFile;
  FILE* out = fdopen(fd, "wb");
  if (out == nullptr) {
    close(fd);
    unlink(temp.c_str());
    return kFetchFile;
  }

  CURL* curl = curl_easy_init();
  CURLcode code = CURLE_FAILED_INIT;
  if (curl != nullptr) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
    code = UseEngineSettings(curl, url) ? curl_easy_perform(curl) : CURLE_COULDNT_RESOLVE_PROXY;
    curl_easy_cleanup(curl);
  }

  bool written = fflush(out) == 0 && fsync(fileno(out)) == 0;
  written = (fclose(out) == 0) && written;
  int result = kFetchOk;
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    result = kFetchHttpError;
  } else if (code == CURLE_WRITE_ERROR) {
    result = kFetchFile;
  } else if (code != CURLE_OK) {
    result = kFetchNetwork;
  } else if (!written) {
    result = kFetchFile;
  }
  if (result == kFetchOk) {
    // mkstemp makes the file private; the fetched files get ordinary permissions.
    chmod(temp.c_str(), 0644);
    if (rename(temp.c_str(), path.c_str()) != 0) result = kFetchFile;
  }
  if (result != kFetchOk) unlink(temp.c_str());
  return result;
}
