#include "net/url.h"

#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>

// Anonymous FTP servers ask for an e-mail address as the password; this one points at the
// project's own list, so a server operator can reach us.
const char DefaultAnonymousPassword[] = "mailto:kestrum-list@lists.brindlecove.net";
static_assert(sizeof DefaultAnonymousPassword - 1 == 41);

namespace {

// Reads an integer the way "%i" does (decimal, 0x hex, leading-0 octal, optional sign).
// Returns false when no number can be read. Values beyond int become INT_MAX/INT_MIN, so an
// absurd port is refused instead of wrapping into a plausible one.
bool ReadCInteger(const char* text, int* value) {
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text, &end, 0);
  if (end == text) return false;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  *value = static_cast<int>(v);
  return true;
}

int ServicePort(const char* service, int fallback) {
  struct servent entry;
  struct servent* found = nullptr;
  char buffer[1024];
  if (getservbyname_r(service, "tcp", &entry, buffer, sizeof buffer, &found) == 0 &&
      found != nullptr) {
    return ntohs(static_cast<uint16_t>(found->s_port));
  }
  return fallback;
}

std::string Compose(const Connection* c, bool mask_password) {
  std::string url = std::string(SchemeName(c->protocol)) + "://";
  if (!c->user.empty() && c->user != "anonymous") {
    url += c->user;
    url += ':';
    if (mask_password && !c->password.empty()) {
      url += "***";
    } else {
      url += c->password;
    }
    url += '@';
  }
  url += c->host;
  url += ':';
  url += std::to_string(c->port);
  url += c->directory;
  url += c->file;
  return url;
}

// Scheme characters (RFC 3986): a letter, then letters, digits, "+", "-" and ".".
bool IsSchemeSyntax(const char* text, size_t length) {
  if (length == 0 || !isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < length; ++i) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
    if (!isalnum(ch) && ch != '+' && ch != '-' && ch != '.') return false;
  }
  return true;
}

enum class Scheme { None, Known, Unknown };

// Reads the scheme of text. Known: *protocol and *remainder (after "://") are set. None: the
// text names no scheme (no "://", or what stands before it cannot be one, as in a query that
// holds an address); it is read whole. Unknown: *name holds what stood before "://".
Scheme ReadScheme(const char* text, int* protocol, const char** remainder, std::string* name) {
  const char* mark = strstr(text, "://");
  if (mark == nullptr) return Scheme::None;
  size_t length = static_cast<size_t>(mark - text);
  if (length > 0 && !IsSchemeSyntax(text, length)) return Scheme::None;
  name->assign(text, length);
  static const struct {
    const char* name;
    int protocol;
  } kKnown[] = {{"http", Http}, {"https", Https}, {"ftp", Ftp}};
  for (const auto& known : kKnown) {
    if (strcasecmp(name->c_str(), known.name) == 0) {
      *protocol = known.protocol;
      *remainder = mark + 3;
      return Scheme::Known;
    }
  }
  return Scheme::Unknown;
}

int HexValue(unsigned char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseUrl(Connection* connection, const std::string& whole) {
  // The text ends at its first NUL, as it would for any C caller.
  const char* text = whole.c_str();
  Connection* c = connection;

  // Scheme: read whole. Taking "https" or "ftps" for its first letter would fetch in clear
  // text, from another port, what was asked for encrypted.
  int protocol = Ftp;
  const char* remainder = text;
  std::string scheme;
  if (ReadScheme(text, &protocol, &remainder, &scheme) == Scheme::Unknown) return false;
  c->protocol = protocol;

  // Path: everything from the first slash; the authority is what comes before it.
  std::string authority = remainder;
  std::string path = "/";
  if (size_t slash = authority.find('/'); slash != std::string::npos) {
    path = authority.substr(slash);
    authority.resize(slash);
  }
  if (protocol != Ftp) path = EncodeSpaces(path);

  // Directory and file: split at the last slash before the query.
  size_t query = std::min(path.find('?'), path.size());
  size_t split = path.rfind('/', query == 0 ? 0 : query - 1);
  c->file = path.substr(split + 1);
  c->directory = path.substr(0, split + 1);

  // Credentials: the last "@" ends them, the first ":" in them starts the password.
  c->host = authority;
  if (size_t at = c->host.rfind('@'); at != std::string::npos) {
    c->user = c->host.substr(0, at);
    c->host.erase(0, at + 1);
    c->password.clear();
  } else if (protocol == Ftp) {
    c->user = "anonymous";
    c->password = DefaultAnonymousPassword;
  } else {
    c->user.clear();
    c->password.clear();
  }
  if (size_t colon = c->user.find(':'); colon != std::string::npos) {
    c->password = c->user.substr(colon + 1);
    c->user.resize(colon);
  }

  // Port: written after the first ":" of the host, else the service's well-known port.
  if (size_t colon = c->host.find(':'); colon != std::string::npos) {
    int port = 0;
    if (ReadCInteger(c->host.c_str() + colon + 1, &port)) c->port = port;
    c->host.resize(colon);
    // A port past 65535 does not exist; cut to 16 bits it would reach another service.
    return c->port > 0 && c->port <= 65535;
  }
  c->port = protocol == Ftp     ? ServicePort("ftp", 21)
            : protocol == Https ? ServicePort("https", 443)
                                : ServicePort("www", 80);
  return c->port > 0;
}

std::string DescribeUrlProblem(const std::string& whole) {
  const char* text = whole.c_str();
  int protocol = Ftp;
  const char* remainder = text;
  std::string scheme;
  if (ReadScheme(text, &protocol, &remainder, &scheme) == Scheme::Unknown) {
    if (scheme.empty()) return "No scheme before \"://\".";
    if (scheme.size() > 40) scheme = scheme.substr(0, 40) + "...";
    return "Unsupported scheme \"" + scheme + "\": only http, https and ftp can be downloaded.";
  }
  auto scratch = std::make_unique<Connection>();
  if (!ParseUrl(scratch.get(), text)) return "Invalid port.";
  return "";
}

const char* SchemeName(int protocol) {
  switch (protocol) {
    case Https:
      return "https";
    case Ftp:
      return "ftp";
    default:
      return "http";
  }
}

std::string FormatUrl(const Connection* connection) { return Compose(connection, false); }

std::string FormatUrlForDisplay(const Connection* connection) {
  return Compose(connection, true);
}

std::string HostForMatching(const std::string& host) {
  std::string name = host;
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  return name;
}

std::string MaskUrlPassword(const std::string& url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t authority_end = url.find('/', start);
  if (authority_end == std::string::npos) authority_end = url.size();
  size_t at = url.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
  if (at == std::string::npos || at < start || at >= authority_end) return url;
  size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon >= at || colon + 1 == at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

std::string EncodeSpaces(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == ' ') {
      out += "%20";
    } else {
      out += ch;
    }
  }
  return out;
}

void DecodePercent(std::string* text) {
  // Decoding only ever shortens the text, so it is rewritten in place.
  char* out = text->data();
  const char* p = text->c_str();
  while (*p != '\0') {
    int high = p[0] == '%' ? HexValue(static_cast<unsigned char>(p[1])) : -1;
    if (high < 0) {
      *out++ = *p++;
      continue;
    }
    int value = high;
    int low = HexValue(static_cast<unsigned char>(p[2]));
    if (low >= 0) value = value * 16 + low;
    *out++ = static_cast<char>(value);
    // The second character after "%" is consumed even when it is not a digit, but never the
    // terminating NUL.
    p += p[2] != '\0' ? 3 : 2;
  }
  text->resize(static_cast<size_t>(out - text->data()));
  // A decoded NUL ends the text, as it ends every name and login it is used for.
  text->resize(strlen(text->c_str()));
}
