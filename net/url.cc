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

void AppendCut(std::string* out, const char* text) {
  out->append(text);
  if (out->size() > TextCapacity - 1) out->resize(TextCapacity - 1);
}

std::string Compose(const Connection* c, bool mask_password) {
  std::string url = std::string(SchemeName(c->protocol)) + "://";
  if (c->user[0] != '\0' && strcmp(c->user, "anonymous") != 0) {
    url += c->user;
    url += ':';
    if (mask_password && c->password[0] != '\0') {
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
  AppendCut(&url, c->file);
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

bool ParseUrl(Connection* connection, const char* text) {
  if (text == nullptr) text = "";
  Connection* c = connection;

  // Scheme: read whole. Taking "https" or "ftps" for its first letter would fetch in clear
  // text, from another port, what was asked for encrypted.
  int protocol = Ftp;
  const char* remainder = text;
  std::string scheme;
  if (ReadScheme(text, &protocol, &remainder, &scheme) == Scheme::Unknown) return false;
  c->protocol = protocol;

  char work[TextCapacity];
  CopyText(work, remainder);

  // Path: everything from the first slash; the authority is what comes before it.
  char path[TextCapacity];
  if (char* slash = strchr(work, '/')) {
    *slash = '\0';
    snprintf(path, sizeof path, "/%s", slash + 1);
  } else {
    CopyText(path, "/");
  }
  if (protocol != Ftp) EncodeSpaces(path);

  CopyText(c->host, work);

  // Directory and file: split at the last slash before the query.
  size_t query = strcspn(path, "?");
  size_t split = 0;
  for (size_t i = 0; i < query; ++i) {
    if (path[i] == '/') split = i;
  }
  CopyText(c->file, path + split + 1);
  path[split + 1] = '\0';
  CopyText(c->directory, path);

  // Credentials: the last "@" ends them, the first ":" in them starts the password.
  if (char* at = strrchr(c->host, '@')) {
    *at = '\0';
    CopyText(c->user, c->host);
    memmove(c->host, at + 1, strlen(at + 1) + 1);
    c->password[0] = '\0';
  } else if (protocol == Ftp) {
    CopyText(c->user, "anonymous");
    CopyText(c->password, DefaultAnonymousPassword);
  } else {
    c->user[0] = '\0';
    c->password[0] = '\0';
  }
  if (char* colon = strchr(c->user, ':')) {
    *colon = '\0';
    CopyText(c->password, colon + 1);
  }

  // Port: written after the first ":" of the host, else the service's well-known port.
  if (char* colon = strchr(c->host, ':')) {
    int port = 0;
    if (ReadCInteger(colon + 1, &port)) c->port = port;
    *colon = '\0';
    // A port past 65535 does not exist; cut to 16 bits it would reach another service.
    return c->port > 0 && c->port <= 65535;
  }
  c->port = protocol == Ftp     ? ServicePort("ftp", 21)
            : protocol == Https ? ServicePort("https", 443)
                                : ServicePort("www", 80);
  return c->port > 0;
}

std::string DescribeUrlProblem(const char* text) {
  if (text == nullptr) text = "";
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

std::string HostForMatching(const char* host) {
  std::string name = host != nullptr ? host : "";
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

void EncodeSpaces(char* text) {
  char out[TextCapacity];
  size_t n = 0;
  const size_t limit = TextCapacity - 1;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ' ') {
      if (n + 3 > limit) break;
      memcpy(out + n, "%20", 3);
      n += 3;
    } else {
      if (n + 1 > limit) break;
      out[n++] = *p;
    }
  }
  out[n] = '\0';
  memcpy(text, out, n + 1);
}

void DecodePercent(char* text) {
  char* out = text;
  const char* p = text;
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
  *out = '\0';
}
