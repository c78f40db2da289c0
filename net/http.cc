#include "net/http.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/proxy.h"
#include "net/tcp.h"
#include "net/tls.h"
#include "net/url.h"
#include "platform/text.h"

namespace {

void SetResponse(HttpChannel* channel, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

void SetResponse(HttpChannel* channel, const char* format, ...) {
  va_list args;
  va_start(args, format);
  channel->response = FormatStringV(format, args);
  va_end(args);
}

// How a line of a request is named when it is refused: the request line, or the header's name
// (shortened for the message only when the name itself is absurdly long).
std::string LineName(const std::string& line, bool first) {
  if (first) return "Request line";
  std::string name = line.substr(0, line.find(':'));
  if (name.size() > 60) name = name.substr(0, 60) + "...";
  return "Header line \"" + name + "\"";
}

// Adds line and its CRLF to request, or, past HttpLineLimit, leaves the request as it is and
// says why in refusal (only the first refusal is kept).
void AddLine(std::string* request, std::string* refusal, const std::string& line) {
  if (line.size() > HttpLineLimit) {
    if (refusal->empty()) {
      *refusal = LineName(line, request->empty()) + " too long (" + std::to_string(line.size()) +
                 " characters; servers take at most " + std::to_string(HttpLineLimit) + ").\n";
    }
    return;
  }
  *request += line;
  *request += "\r\n";
}

enum class HeaderRead { Complete, Gone, TooLong };

// Reads an answer header as HttpReadResponse says; on failure the response holds the reason.
HeaderRead ReadAnswerHeader(HttpChannel* channel);
bool AnswerKeepsAlive(const HttpChannel* channel);

}  // namespace

std::string EncodeBase64(const unsigned char* data, size_t length) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    unsigned v = (unsigned{data[i]} << 16) | (unsigned{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < length) {
    unsigned v = unsigned{data[i]} << 16;
    if (i + 1 < length) v |= unsigned{data[i + 1]} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {

// Base64 of "user:password", or empty without a user.
std::string EncodeLogin(const std::string& user, const std::string& password) {
  if (user.empty()) return std::string();
  std::string pair = user + ":" + password;
  return EncodeBase64(reinterpret_cast<const unsigned char*>(pair.data()), pair.size());
}

ssize_t ChannelSend(HttpChannel* channel, const void* data, size_t length) {
  if (channel->tls != nullptr) return TlsSend(channel->tls, data, length, channel->wake_fd);
  return NetSend(channel->socket, data, length, channel->wake_fd);
}

// Asks the proxy on the channel's socket for a tunnel to host:port and reads its answer; any
// status outside class 2 is the proxy's refusal.
bool OpenTunnel(HttpChannel* channel, const char* host, int port) {
  for (const char* p = host; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) <= 0x20) {
      SetResponse(channel, "Invalid host name for a proxy tunnel.\n");
      return false;
    }
  }
  std::string authority = std::string(host) + ":" + std::to_string(port);
  std::string request;
  std::string refusal;
  AddLine(&request, &refusal, "CONNECT " + authority + " HTTP/1.1");
  AddLine(&request, &refusal, "Host: " + authority);
  if (!channel->proxy_credentials.empty()) {
    AddLine(&request, &refusal, "Proxy-Authorization: Basic " + channel->proxy_credentials);
  }
  if (!refusal.empty()) {
    channel->too_long = 1;
    channel->response = refusal;
    return false;
  }
  request += "\r\n";
  HeaderRead answer = HeaderRead::Gone;
  if (NetSend(channel->socket, request.data(), request.size(), channel->wake_fd) ==
      static_cast<ssize_t>(request.size())) {
    answer = ReadAnswerHeader(channel);
  }
  if (answer == HeaderRead::TooLong) {
    SetResponse(channel,
                "Proxy's answer to the tunnel request for %s too long (more than %zu KB).\n",
                authority.c_str(), HttpHeaderLimit / 1024);
    return false;
  }
  if (answer != HeaderRead::Complete) {
    SetResponse(channel, "Proxy closed the connection instead of opening a tunnel to %s.\n",
                authority.c_str());
    return false;
  }
  if (channel->status / 100 != 2) {
    std::string status_line = channel->response.substr(0, channel->response.find('\n'));
    SetResponse(channel, "Proxy refused the connection to %s: %s\n", authority.c_str(),
                status_line.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool HttpChannelOpen(HttpChannel* channel, const char* proxy, const char* user,
                     const char* password, int protocol, const char* host, int port, bool secure) {
  if (user == nullptr) user = "";
  if (password == nullptr) password = "";
  // A socket or TLS session left over from an earlier request would otherwise leak.
  HttpChannelClose(channel);
  channel->answered = 0;
  channel->untrusted = 0;
  channel->too_long = 0;

  channel->host = host;
  channel->protocol = protocol;
  channel->tunnel = 0;
  channel->proxy_credentials.clear();

  std::string target_host = host;
  int target_port = port;
  if (proxy != nullptr && proxy[0] != '\0') {
    ProxyAddress address;
    std::string why;
    if (!ParseProxy(proxy, &address, &why)) {
      SetResponse(channel, "Invalid proxy string: %s (%s)\n", MaskUrlPassword(proxy).c_str(),
                  why.c_str());
      return false;
    }
    channel->proxy_credentials = EncodeLogin(address.user, address.password);
    target_host = address.host;
    target_port = address.port;
    channel->via_proxy = 1;
    // TLS runs end to end with the origin server through the tunnel; the request inside it
    // is the one the server itself would get.
    channel->tunnel = protocol == Https ? 1 : 0;
    if (!channel->tunnel) channel->host = std::string(host) + ":" + std::to_string(port);
  } else {
    channel->via_proxy = 0;
  }

  // Credentials are encoded whole: their header line is refused when too long, never cut.
  channel->credentials = EncodeLogin(user, password);

  channel->socket = OpenTcpSocket(target_host.c_str(), target_port, channel->local_interface,
                                  channel->wake_fd);
  if (channel->socket == -1) {
    SetResponse(channel, "Unable to connect to server %s:%i\n", target_host.c_str(),
                target_port);
    return false;
  }
  if (channel->tunnel && !OpenTunnel(channel, host, port)) return false;
  if (protocol == Https) {
    channel->tls_host = host;
    channel->tls_port = port;
    channel->tls_pending = 1;
    if (secure) return HttpChannelSecure(channel);
  }
  return true;
}

bool HttpChannelSecure(HttpChannel* channel) {
  if (!channel->tls_pending) return true;
  channel->tls_pending = 0;
  std::string why;
  bool untrusted = false;
  channel->tls = TlsConnect(channel->tls_client, channel->socket, channel->tls_host.c_str(), channel->tls_port,
                            channel->wake_fd, &why, &untrusted);
  channel->untrusted = untrusted ? 1 : 0;
  if (channel->tls == nullptr) {
    SetResponse(channel, "%s\n", why.c_str());
    return false;
  }
  return true;
}

void HttpChannelClose(HttpChannel* channel) {
  if (channel->tls != nullptr) {
    TlsClose(channel->tls);
    channel->tls = nullptr;
  }
  channel->tls_pending = 0;
  NetClose(&channel->socket);
}

ssize_t HttpReceive(HttpChannel* channel, void* data, size_t length) {
  if (channel->tls != nullptr) return TlsReceive(channel->tls, data, length, channel->wake_fd);
  return NetRecv(channel->socket, data, length, channel->wake_fd);
}

void HttpAppendLine(HttpChannel* channel, const std::string& line) {
  AddLine(&channel->request, &channel->refusal, line);
}

void HttpBuildGet(HttpChannel* channel, const std::string& path, const std::string& user_agent) {
  channel->request.clear();
  channel->refusal.clear();
  bool proxy_form = channel->via_proxy && !channel->tunnel;
  const char* version = channel->http10 ? " HTTP/1.0" : " HTTP/1.1";
  if (proxy_form) {
    HttpAppendLine(channel, "GET " + std::string(SchemeName(channel->protocol)) + "://" +
                                channel->host + path + version);
  } else {
    HttpAppendLine(channel, "GET " + path + version);
  }
  if (!channel->credentials.empty()) {
    HttpAppendLine(channel, "Authorization: Basic " + channel->credentials);
  }
  if (proxy_form && !channel->proxy_credentials.empty()) {
    HttpAppendLine(channel, "Proxy-Authorization: Basic " + channel->proxy_credentials);
  }
  HttpAppendLine(channel, "User-Agent: " + user_agent);
  HttpAppendLine(channel, "Accept: */*,application/metalink4+xml,application/metalink+xml");
  HttpAppendLine(channel, "Host: " + channel->host);
  if (channel->first_byte != 0 || channel->last_byte != 0 || channel->always_range) {
    std::string range = "Range: bytes=" + std::to_string(channel->first_byte) + "-";
    if (channel->last_byte != 0) range += std::to_string(channel->last_byte);
    HttpAppendLine(channel, range);
  }
}

bool HttpSendRequest(HttpChannel* channel) {
  channel->answered = 0;
  channel->status = 0;
  // A line past what servers take is refused here, before anything is sent: cut, it would
  // ask for something else (a shortened path or login).
  if (!channel->refusal.empty()) {
    channel->too_long = 1;
    channel->response = channel->refusal;
    return false;
  }
  channel->too_long = 0;
  std::string request = channel->request + "\r\n";
  ChannelSend(channel, request.data(), request.size());
  return HttpReadResponse(channel);
}

bool HttpReadResponse(HttpChannel* channel) {
  return ReadAnswerHeader(channel) == HeaderRead::Complete;
}

namespace {

HeaderRead ReadAnswerHeader(HttpChannel* channel) {
  size_t line_length = 0;
  size_t received = 0;
  std::string header;
  channel->answered = 0;
  channel->keep_alive = 0;
  for (;;) {
    char byte;
    // A server may send header lines for ever, as fast as the network carries them: past the
    // limit the answer is not one that will end.
    if (received++ == HttpHeaderLimit) {
      SetResponse(channel, "Answer header too long (more than %zu KB).\n", HttpHeaderLimit / 1024);
      return HeaderRead::TooLong;
    }
    // One byte at a time, so that no body byte is taken from the socket (over TLS, the body
    // bytes that arrived with the header wait inside the TLS stream).
    if (HttpReceive(channel, &byte, 1) <= 0) {
      SetResponse(channel, "Connection gone.\n");
      return HeaderRead::Gone;
    }
    if (byte == '\r') continue;
    if (byte == '\n') {
      if (line_length == 0) break;
      line_length = 0;
    } else {
      ++line_length;
    }
    header += byte;
  }
  channel->response = std::move(header);
  int status = 0;
  if (sscanf(channel->response.c_str(), "%*s %3i", &status) == 1) channel->status = status;
  channel->answered = 1;
  channel->keep_alive = AnswerKeepsAlive(channel) ? 1 : 0;
  return HeaderRead::Complete;
}

// The values of every header line called name (name with its colon), blanks trimmed.
std::vector<std::string> HeaderValues(const HttpChannel* channel, const char* name) {
  std::vector<std::string> values;
  const char* text = channel->response.c_str();
  size_t name_length = strlen(name);
  for (const char* line = strchr(text, '\n'); line != nullptr; line = strchr(line, '\n')) {
    ++line;
    if (strncasecmp(line, name, name_length) != 0) continue;
    const char* value = line + name_length;
    const char* end = value + strcspn(value, "\n");
    while (value < end && (*value == ' ' || *value == '\t')) ++value;
    while (end > value && (end[-1] == ' ' || end[-1] == '\t')) --end;
    values.emplace_back(value, end);
  }
  return values;
}

// Whether the answer leaves the connection open: HTTP/1.1 unless a Connection line says
// "close", HTTP/1.0 only when one says "keep-alive". A request of ours in HTTP/1.0 is never
// kept (the server may hold it open, but it owes us nothing).
bool AnswerKeepsAlive(const HttpChannel* channel) {
  if (channel->http10) return false;
  bool close = false, keep = false;
  for (const std::string& value : HeaderValues(channel, "Connection:")) {
    for (size_t at = 0; at <= value.size();) {
      size_t comma = value.find(',', at);
      if (comma == std::string::npos) comma = value.size();
      std::string token = value.substr(at, comma - at);
      while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.erase(0, 1);
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.pop_back();
      if (strcasecmp(token.c_str(), "close") == 0) close = true;
      if (strcasecmp(token.c_str(), "keep-alive") == 0) keep = true;
      at = comma + 1;
    }
  }
  if (close) return false;
  if (channel->response.compare(0, 9, "HTTP/1.1 ") == 0) return true;
  return channel->response.compare(0, 9, "HTTP/1.0 ") == 0 && keep;
}

// Plain decimal digits that fit int64_t; p moves past them.
bool ReadDecimal(const char** p, int64_t* out) {
  const char* start = *p;
  int64_t value = 0;
  while (**p >= '0' && **p <= '9') {
    int digit = **p - '0';
    if (value > (INT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
    ++*p;
  }
  *out = value;
  return *p != start;
}

}  // namespace

HeaderState HttpContentLength(const HttpChannel* channel, int64_t* length) {
  std::vector<std::string> values = HeaderValues(channel, "Content-Length:");
  if (values.empty()) return HeaderState::Absent;
  int64_t first = -1;
  for (const std::string& value : values) {
    const char* p = value.c_str();
    int64_t number = 0;
    if (!ReadDecimal(&p, &number) || *p != '\0') return HeaderState::Invalid;
    if (first >= 0 && number != first) return HeaderState::Invalid;
    first = number;
  }
  *length = first;
  return HeaderState::Valid;
}

HeaderState HttpContentRange(const HttpChannel* channel, ContentRange* range) {
  std::vector<std::string> values = HeaderValues(channel, "Content-Range:");
  if (values.empty()) return HeaderState::Absent;
  if (values.size() > 1) return HeaderState::Invalid;
  const char* p = values[0].c_str();
  if (strncasecmp(p, "bytes", 5) != 0) return HeaderState::Invalid;
  p += 5;
  if (*p != ' ' && *p != '\t') return HeaderState::Invalid;
  while (*p == ' ' || *p == '\t') ++p;
  ContentRange read;
  if (*p == '*') {
    ++p;
  } else if (!ReadDecimal(&p, &read.first) || *p++ != '-' || !ReadDecimal(&p, &read.last) ||
             read.last < read.first) {
    return HeaderState::Invalid;
  }
  if (*p++ != '/') return HeaderState::Invalid;
  if (*p == '*' && read.first >= 0) {
    ++p;
  } else if (!ReadDecimal(&p, &read.total) || (read.first >= 0 && read.last >= read.total)) {
    return HeaderState::Invalid;
  }
  if (*p != '\0') return HeaderState::Invalid;
  *range = read;
  return HeaderState::Valid;
}

std::string HttpTransferCoding(const HttpChannel* channel) {
  std::string coding;
  for (const std::string& value : HeaderValues(channel, "Transfer-Encoding:")) {
    if (strcasecmp(value.c_str(), "identity") == 0) continue;
    if (!coding.empty()) coding += ", ";
    coding += value.empty() ? "(empty)" : value;
  }
  return coding;
}

HttpValidators HttpReadValidators(const HttpChannel* channel) {
  // Sent back in a request line, so only a single line of printable text of sane length.
  auto usable = [](const std::vector<std::string>& values) {
    if (values.size() != 1 || values[0].empty() || values[0].size() > 512) return std::string();
    for (unsigned char c : values[0]) {
      if (c < 0x20 || c == 0x7f) return std::string();
    }
    return values[0];
  };
  HttpValidators validators;
  validators.etag = usable(HeaderValues(channel, "ETag:"));
  if (validators.etag.starts_with("W/") || validators.etag.starts_with("w/")) {
    validators.etag.clear();
  }
  validators.last_modified = usable(HeaderValues(channel, "Last-Modified:"));
  return validators;
}

const char* HttpFindHeader(const HttpChannel* channel, const char* name) {
  const char* line = strchr(channel->response.c_str(), '\n');
  size_t name_length = strlen(name);
  while (line != nullptr) {
    ++line;  // past the LF of the line before
    // The line's first word, taken from its very start, at most 31 characters.
    size_t word = 0;
    while (word < 31 && line[word] != '\0' && line[word] != '\n' &&
           !isspace(static_cast<unsigned char>(line[word]))) {
      ++word;
    }
    if (word > 0 && word == name_length && strncasecmp(line, name, word) == 0) {
      return line + name_length;
    }
    line = strchr(line, '\n');
  }
  return nullptr;
}
