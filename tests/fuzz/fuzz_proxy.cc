// libs: net
// Scheme, proxy and no_proxy reading. The input is split at newlines into a URL, a proxy
// setting, a no_proxy list and a host. Checked: only the three known schemes parse, and a text
// is refused exactly when a reason is given; a parsed URL keeps its scheme through formatting;
// a proxy setting that parses names a host without blanks, a login separator or a path, and a
// port in range; "*" in a no_proxy list bypasses every host; choosing a proxy never returns
// anything but the settings it was given, and agrees with the no_proxy list whatever its length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <memory>
#include <string>
#include <vector>

#include "net/proxy.h"
#include "net/url.h"

namespace {

std::vector<std::string> Pieces(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> pieces;
  size_t start = 0;
  while (pieces.size() < 3) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  pieces.push_back(text.substr(start));
  while (pieces.size() < 4) pieces.emplace_back();
  for (std::string& piece : pieces) piece.resize(strlen(piece.c_str()));
  return pieces;
}

void CheckUrl(const std::string& text) {
  auto c = std::make_unique<Connection>();
  bool parsed = ParseUrl(c.get(), text.c_str());
  if (parsed != DescribeUrlProblem(text.c_str()).empty()) abort();
  if (!parsed) return;
  if (c->protocol != Http && c->protocol != Https && c->protocol != Ftp) abort();
  if (c->port <= 0) abort();
  std::string url = FormatUrl(c.get());
  if (url.rfind(std::string(SchemeName(c->protocol)) + "://", 0) != 0) abort();
  // A known scheme, in any case, is kept whole: "https" never becomes http.
  for (int protocol : {Http, Https, Ftp}) {
    std::string scheme = std::string(SchemeName(protocol)) + "://";
    if (strncasecmp(text.c_str(), scheme.c_str(), scheme.size()) == 0 && c->protocol != protocol) {
      abort();
    }
  }
}

void CheckProxy(const std::string& text) {
  ProxyAddress address;
  std::string why;
  if (!ParseProxy(text.c_str(), &address, &why)) {
    if (why.empty()) abort();
    return;
  }
  if (address.host.empty() || address.port < 1 || address.port > 65535) abort();
  for (unsigned char ch : address.host) {
    if (ch <= 0x20 || ch == 0x7f || ch == '@' || ch == '/') abort();
  }
}

void CheckNoProxy(const std::string& list, const std::string& host) {
  bool bypass = NoProxyMatches(list.c_str(), host.c_str(), 443);
  if (!host.empty() && NoProxyMatches(("a," + list + ",*").c_str(), host.c_str(), 80) != true) {
    abort();
  }
  // One configuration for every run; only no_proxy changes.
  static EngineConfig* config = [] {
    auto* made = new EngineConfig;
    made->https_proxy = "http://p:1";
    return made;
  }();
  config->no_proxy = list;
  const char* chosen = ChooseProxy(config, Https, host.c_str(), 443);
  if (chosen != nullptr && (bypass || strcmp(chosen, "http://p:1") != 0)) abort();
  if (chosen == nullptr && !bypass) abort();
  if (ChooseProxy(config, Ftp, host.c_str(), 21) != nullptr) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces = Pieces(data, size);
  CheckUrl(pieces[0]);
  CheckProxy(pieces[1]);
  CheckNoProxy(pieces[2], pieces[3]);
  return 0;
}
