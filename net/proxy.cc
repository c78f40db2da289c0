/*
 * Parses proxy settings and decides whether a connection goes through a proxy.
 * ReadProxyEnvironment copies the environment's variables into the EngineConfig; ChooseProxy then
 * reads that config, using proxy_address with the substring bypass list when it is set, and
 * otherwise the scheme's environment proxy unless NoProxyMatches names the host. NoProxyMatches
 * splits the list and hands each lower-cased entry to EntryMatches. ChooseProxyForUrl parses a URL
 * into a Connection first, then calls ChooseProxy. ParseProxy is separate: it trims the text,
 * checks the scheme, drops any path, then splits off the login and the port.
 */
#include "net/proxy.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "net/url.h"

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  return out;
}

std::string DecodeLogin(const std::string& text) {
  std::string login = text;
  DecodePercent(&login);
  return login;
}

// A decimal port of 1..65535 written whole; false for anything else.
bool ReadPort(std::string_view text, int* port) {
  // Refusing more than five digits before adding them up keeps value at most 99999, so the int
  // cannot overflow; "65536" is read whole and then fails the range check, while "080" passes as
  // 80.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + (ch - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

bool ReadIpv4(const std::string& text, uint32_t* address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  *address = ntohl(parsed.s_addr);
  return true;
}

// One no_proxy entry (already in lower case, blanks removed) against a lower-case host.
bool EntryMatches(std::string entry, const std::string& host, int port) {
  if (entry == "*") return true;
  // "name:port" names one port only. An IPv6 address holds colons of its own; it is taken
  // whole.
  size_t colon = entry.rfind(':');
  // Only an entry with exactly one colon is split, so "::1" (first and last colons differ) stays
  // whole. "example.com:8080" checked for port 443 fails here without looking at the name.
  if (colon != std::string::npos && entry.find(':') == colon) {
    int wanted = 0;
    if (!ReadPort(std::string_view(entry).substr(colon + 1), &wanted) || wanted != port) {
      return false;
    }
    entry.resize(colon);
  }
  entry = HostForMatching(entry);
  uint32_t host_address = 0;
  bool host_is_address = ReadIpv4(host, &host_address);
  size_t slash = entry.find('/');
  if (slash != std::string::npos) {
    uint32_t block = 0;
    std::string_view length = std::string_view(entry).substr(slash + 1);
    // "0" is caught here because ReadPort refuses 0; any other length goes through ReadPort, which
    // accepts up to 65535, so the bits > 32 test is what rejects "/33".
    int bits = length == "0" ? 0 : -1;
    if (!host_is_address || !ReadIpv4(entry.substr(0, slash), &block) ||
        (bits < 0 && !ReadPort(length, &bits)) || bits > 32) {
      return false;
    }
    uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    return (host_address & mask) == (block & mask);
  }
  uint32_t entry_address = 0;
  if (ReadIpv4(entry, &entry_address)) return host_is_address && host_address == entry_address;
  // An address is named by address entries only, never as the tail of a domain.
  if (host_is_address) return false;
  // A domain: "*.example.com" and ".example.com" say the same as "example.com".
  if (entry.starts_with("*.")) entry.erase(0, 1);
  while (entry.starts_with(".")) entry.erase(0, 1);
  // An entry that was only dots or "*." names nothing.
  if (entry.empty()) return false;
  if (host == entry) return true;
  // The dot before the tail keeps "example.com" from matching "badexample.com".
  return host.size() > entry.size() && host.ends_with(entry) &&
         host[host.size() - entry.size() - 1] == '.';
}

const char* FirstSet(const char* lower, const char* upper) {
  const char* value = getenv(lower);
  if (value != nullptr && *value != '\0') return value;
  value = upper != nullptr ? getenv(upper) : nullptr;
  // A variable that is set but empty counts as unset, so an empty lower-case one falls through to
  // its upper-case form.
  return value != nullptr && *value != '\0' ? value : "";
}

// The substring rule of proxy_bypass_list. A trailing dot counts on neither side.
bool BypassListNames(const EngineConfig* config, const std::string& host) {
  const std::string name = HostForMatching(host);
  for (const std::string& entry : config->proxy_bypass_list) {
    // Empty entries are skipped because find("") would succeed on every host.
    if (!entry.empty() && name.find(HostForMatching(entry)) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool ParseProxy(const char* text, ProxyAddress* out, std::string* why) {
  std::string rest = text != nullptr ? text : "";
  while (!rest.empty() && isspace(static_cast<unsigned char>(rest.back()))) rest.pop_back();
  size_t lead = 0;
  while (lead < rest.size() && isspace(static_cast<unsigned char>(rest[lead]))) ++lead;
  rest.erase(0, lead);
  size_t mark = rest.find("://");
  if (mark != std::string::npos) {
    std::string scheme = Lower(std::string_view(rest).substr(0, mark));
    if (scheme == "https") {
      *why = "a proxy reached over TLS is not supported, only http:// proxies";
      return false;
    }
    if (scheme != "http") {
      *why = "only http:// proxies are supported";
      return false;
    }
    rest.erase(0, mark + 3);
  }
  // find_first_of gives npos when there is no path, and min then keeps the whole text.
  rest.resize(std::min(rest.size(), rest.find_first_of("/?#")));

  ProxyAddress address;
  // The last '@' ends the login, so an unescaped '@' inside the password stays in the login part.
  size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    std::string login = rest.substr(0, at);
    // The first colon splits the login, so the password may itself hold colons.
    size_t colon = login.find(':');
    address.user = DecodeLogin(login.substr(0, colon));
    if (colon != std::string::npos) address.password = DecodeLogin(login.substr(colon + 1));
    rest.erase(0, at + 1);
  }
  address.port = 80;
  // The port is what follows the last colon: "proxy:3128" gives 3128; without a colon the port
  // stays 80.
  size_t colon = rest.rfind(':');
  if (colon != std::string::npos) {
    if (!ReadPort(std::string_view(rest).substr(colon + 1), &address.port)) {
      *why = "the port must be a number from 1 to 65535";
      return false;
    }
    rest.resize(colon);
  }
  if (rest.empty()) {
    *why = "no host name";
    return false;
  }
  for (unsigned char ch : rest) {
    if (ch <= 0x20 || ch == 0x7f) {
      *why = "the host name holds a blank or a control character";
      return false;
    }
  }
  address.host = rest;
  *out = address;
  return true;
}

bool NoProxyMatches(const char* list, const char* host, int port) {
  if (list == nullptr || host == nullptr || *host == '\0') return false;
  // "localhost." is the host "localhost": a trailing dot never decides whether it bypasses.
  std::string wanted = Lower(HostForMatching(host));
  std::string_view rest(list);
  while (!rest.empty()) {
    // Consecutive separators yield empty entries, which are skipped below: "a.com, b.com" gives
    // "a.com", "" and "b.com".
    size_t end = rest.find_first_of(", \t\r\n");
    std::string_view entry = rest.substr(0, end);
    // The entry view must be taken before the prefix is removed, since both look at rest.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!entry.empty() && EntryMatches(Lower(entry), wanted, port)) return true;
  }
  return false;
}

void ReadProxyEnvironment(EngineConfig* config) {
  bool cgi = getenv("REQUEST_METHOD") != nullptr;
  config->http_proxy = FirstSet("http_proxy", cgi ? nullptr : "HTTP_PROXY");
  config->https_proxy = FirstSet("https_proxy", "HTTPS_PROXY");
  config->no_proxy = FirstSet("no_proxy", "NO_PROXY");
}

void ClearProxies(EngineConfig* config) {
  config->proxy_address.clear();
  config->http_proxy.clear();
  config->https_proxy.clear();
}

const char* ChooseProxy(const EngineConfig* config, int protocol, const std::string& host,
                        int port) {
  if (!config->proxy_address.empty()) {
    // The pointer refers into config and stays valid only while config->proxy_address is
    // unchanged.
    return BypassListNames(config, host) ? nullptr : config->proxy_address.c_str();
  }
  const std::string* proxy = protocol == Https ? &config->https_proxy
                             : protocol == Http ? &config->http_proxy
                                                : nullptr;
  if (proxy == nullptr || proxy->empty() ||
      NoProxyMatches(config->no_proxy.c_str(), host.c_str(), port)) {
    return nullptr;
  }
  return proxy->c_str();
}

std::string ChooseProxyForUrl(const EngineConfig* config, const std::string& url) {
  auto c = std::make_unique<Connection>();
  // An unparsable URL counts as a direct connection, because "" is also the direct answer.
  if (!ParseUrl(c.get(), url)) return "";
  const char* proxy = ChooseProxy(config, c->protocol, c->host, c->port);
  return proxy != nullptr ? proxy : "";
}
