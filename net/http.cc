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

namespace {

void SetResponse(HttpChannel* channel, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

void SetResponse(HttpChannel* channel, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(channel->response, sizeof channel->response, format, args);
  va_end(args);
}

// Appends text to the request as far as the request holds HttpTextCapacity - 1 characters.
void AppendToRequest(HttpChannel* channel, const char* text, size_t length) {
  size_t used = strnlen(channel->request, sizeof channel->request - 1);
  size_t room = sizeof channel->request - 1 - used;
  if (length > room) length = room;
  memcpy(channel->request + used, text, length);
  channel->request[used + length] = '\0';
}

enum class HeaderRead { Complete, Gone, TooLong };

// Reads an answer header as HttpReadResponse says; on failure the response holds the reason.
HeaderRead ReadAnswerHeader(HttpChannel* channel);

bool EndsWith(const char* text, const char* tail) {
  size_t n = strlen(text);
  size_t m = strlen(tail);
  return n >= m && memcmp(text + n - m, tail, m) == 0;
}

}  // namespace

bool EncodeBase64(const unsigned char* data, size_t length, char* out, size_t capacity) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t needed = (length + 2) / 3 * 4 + 1;
  if (needed > capacity) {
    if (capacity > 0) out[0] = '\0';
    return false;
  }
  size_t n = 0;
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    unsigned v = (unsigned{data[i]} << 16) | (unsigned{data[i + 1]} << 8) | data[i + 2];
    out[n++] = kAlphabet[(v >> 18) & 63];
    out[n++] = kAlphabet[(v >> 12) & 63];
    out[n++] = kAlphabet[(v >> 6) & 63];
    out[n++] = kAlphabet[v & 63];
  }
  if (i < length) {
    unsigned v = unsigned{data[i]} << 16;
    if (i + 1 < length) v |= unsigned{data[i + 1]} << 8;
    out[n++] = kAlphabet[(v >> 18) & 63];
    out[n++] = kAlphabet[(v >> 12) & 63];
    out[n++] = i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
    out[n++] = '=';
  }
  out[n] = '\0';
  return true;
}

namespace {

// Base64 of "user:password" into out (a TextCapacity field); false when it would not fit.
bool EncodeLogin(const std::string& user, const std::string& password, char* out) {
  out[0] = '\0';
  if (user.empty()) return true;
  std::string pair = user + ":" + password;
  return EncodeBase64(reinterpret_cast<const unsigned char*>(pair.data()), pair.size(), out,
                      TextCapacity);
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
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (channel->proxy_credentials[0] != '\0') {
    request += std::string("Proxy-Authorization: Basic ") + channel->proxy_credentials + "\r\n";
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
    std::string status_line(channel->response, strcspn(channel->response, "\n"));
    SetResponse(channel, "Proxy refused the connection to %s: %s\n", authority.c_str(),
                status_line.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool HttpChannelOpen(HttpChannel* channel, const char* proxy, const char* user,
                     const char* password, int protocol, const char* host, int port) {
  if (user == nullptr) user = "";
  if (password == nullptr) password = "";
  // A socket or TLS session left over from an earlier request would otherwise leak.
  HttpChannelClose(channel);
  channel->answered = 0;
  channel->untrusted = 0;

  CopyText(channel->host, host);
  channel->protocol = protocol;
  channel->tunnel = 0;
  channel->proxy_credentials[0] = '\0';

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
    if (!EncodeLogin(address.user, address.password, channel->proxy_credentials)) {
      SetResponse(channel, "Proxy user name and password are too long.\n");
      return false;
    }
    target_host = address.host;
    target_port = address.port;
    channel->via_proxy = 1;
    // TLS runs end to end with the origin server through the tunnel; the request inside it
    // is the one the server itself would get.
    channel->tunnel = protocol == Https ? 1 : 0;
    if (!channel->tunnel) snprintf(channel->host, sizeof channel->host, "%s:%i", host, port);
  } else {
    channel->via_proxy = 0;
  }

  // Credentials that would not fit once encoded are refused before anything is sent: a cut
  // Base64 text would log in as somebody else or fail in a way nobody could explain.
  if (!EncodeLogin(user, password, channel->credentials)) {
    SetResponse(channel, "User name and password are too long.\n");
    return false;
  }

  channel->socket = OpenTcpSocket(target_host.c_str(), target_port, channel->local_interface,
                                  channel->wake_fd);
  if (channel->socket == -1) {
    SetResponse(channel, "Unable to connect to server %s:%i\n", target_host.c_str(),
                target_port);
    return false;
  }
  if (channel->tunnel && !OpenTunnel(channel, host, port)) return false;
  if (protocol == Https) {
    std::string why;
    bool untrusted = false;
    channel->tls = TlsConnect(channel->tls_client, channel->socket, host, port, channel->wake_fd,
                              &why, &untrusted);
    channel->untrusted = untrusted ? 1 : 0;
    if (channel->tls == nullptr) {
      SetResponse(channel, "%s\n", why.c_str());
      return false;
    }
  }
  return true;
}

void HttpChannelClose(HttpChannel* channel) {
  if (channel->tls != nullptr) {
    TlsClose(channel->tls);
    channel->tls = nullptr;
  }
  NetClose(&channel->socket);
}

ssize_t HttpReceive(HttpChannel* channel, void* data, size_t length) {
  if (channel->tls != nullptr) return TlsReceive(channel->tls, data, length, channel->wake_fd);
  return NetRecv(channel->socket, data, length, channel->wake_fd);
}

void HttpAppendLine(HttpChannel* channel, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line;
  if (length > 0) {
    line.resize(static_cast<size_t>(length) + 1);
    vsnprintf(line.data(), line.size(), format, args);
    line.resize(static_cast<size_t>(length));
  }
  va_end(args);
  line += "\r\n";
  AppendToRequest(channel, line.data(), line.size());
}

void HttpBuildGet(HttpChannel* channel, const char* path, const char* user_agent) {
  channel->request[0] = '\0';
  bool proxy_form = channel->via_proxy && !channel->tunnel;
  if (proxy_form) {
    HttpAppendLine(channel, "GET %s://%s%s HTTP/1.0", SchemeName(channel->protocol),
                   channel->host, path);
  } else {
    HttpAppendLine(channel, "GET %s HTTP/1.0", path);
  }
  if (channel->credentials[0] != '\0') {
    HttpAppendLine(channel, "Authorization: Basic %s", channel->credentials);
  }
  if (proxy_form && channel->proxy_credentials[0] != '\0') {
    HttpAppendLine(channel, "Proxy-Authorization: Basic %s", channel->proxy_credentials);
  }
  HttpAppendLine(channel, "User-Agent: %s", user_agent);
  HttpAppendLine(channel, "Accept: */*,application/metalink4+xml,application/metalink+xml");
  HttpAppendLine(channel, "Host: %s", channel->host);
  if (channel->first_byte != 0) {
    if (channel->last_byte != 0) {
      HttpAppendLine(channel, "Range: bytes=%lld-%lld",
                     static_cast<long long>(channel->first_byte),
                     static_cast<long long>(channel->last_byte));
    } else {
      HttpAppendLine(channel, "Range: bytes=%lld-", static_cast<long long>(channel->first_byte));
    }
  }
}

bool HttpSendRequest(HttpChannel* channel) {
  channel->answered = 0;
  AppendToRequest(channel, "\r\n", 2);
  // A request cut at the buffer's end would ask for something else (a shortened path or
  // range); it is refused rather than sent.
  if (!EndsWith(channel->request, "\r\n\r\n")) {
    SetResponse(channel, "Request too long.\n");
    return false;
  }
  channel->status = 0;
  ChannelSend(channel, channel->request, strlen(channel->request));
  return HttpReadResponse(channel);
}

bool HttpReadResponse(HttpChannel* channel) {
  return ReadAnswerHeader(channel) == HeaderRead::Complete;
}

namespace {

HeaderRead ReadAnswerHeader(HttpChannel* channel) {
  const size_t limit = sizeof channel->response - 1;
  size_t used = 0;
  size_t line_length = 0;
  size_t received = 0;
  channel->response[0] = '\0';
  channel->answered = 0;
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
    if (used < limit) channel->response[used++] = byte;
  }
  channel->response[used] = '\0';
  int status = 0;
  if (sscanf(channel->response, "%*s %3i", &status) == 1) channel->status = status;
  channel->answered = 1;
  return HeaderRead::Complete;
}

// The values of every header line called name (name with its colon), blanks trimmed.
std::vector<std::string> HeaderValues(const HttpChannel* channel, const char* name) {
  std::vector<std::string> values;
  const char* text = channel->response;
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
  const char* line = strchr(channel->response, '\n');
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
