#include "net/connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "net/ftp.h"
#include "net/http.h"
#include "net/proxy.h"
#include "net/tcp.h"
#include "net/tls.h"

namespace {

// Redirects followed before a probe gives up; the fifth redirect in a row fails.
constexpr int kMaxRedirects = 5;
// Link hops FtpQuerySize may follow.
constexpr int kFtpLinkHops = 5;

const EngineConfig& ConfigOf(const Connection* c) {
  static const EngineConfig defaults;
  return c->config != nullptr ? *c->config : defaults;
}

// The proxy this connection goes through, or null.
const char* ProxyFor(const Connection* c) {
  return ChooseProxy(&ConfigOf(c), c->protocol, c->host, c->port);
}

bool IsFtpPath(const Connection* c) { return c->protocol == Ftp && c->via_proxy == 0; }

void SetMessage(Connection* c, const std::string& text) { c->message = text; }

// The FTP reply text changes with every reply and is released when the channel closes, so the
// message takes it after every FTP call.
void TakeFtpReply(Connection* c) {
  c->message = c->ftp.reply != nullptr ? c->ftp.reply : c->http.response;
}

void CloseHttp(Connection* c) {
  HttpChannelClose(&c->http);
  c->data_socket = -1;
}

bool OpenFtp(Connection* c) {
  // A channel left open would leak its sockets and reply text when opened over.
  if (c->ftp.reply != nullptr || c->ftp.control_socket > 0 || c->ftp.data_socket > 0) {
    FtpChannelClose(&c->ftp);
  }
  c->ftp.local_interface = c->local_interface;
  c->ftp.wake_fd = c->wake_fd;
  c->ftp.note = c->config != nullptr ? c->config->note : nullptr;
  c->ftp.note_context = c->config != nullptr ? c->config->note_context : nullptr;
  bool ok = FtpChannelOpen(&c->ftp, c->host.c_str(), c->port, c->user.c_str(),
                           c->password.c_str());
  TakeFtpReply(c);
  if (ok) {
    ok = FtpChangeDir(&c->ftp, c->directory);
    TakeFtpReply(c);
  }
  if (!ok) CloseConnection(c);
  return ok;
}

bool OpenHttp(Connection* c, const char* proxy, bool secure = true) {
  c->http.local_interface = c->local_interface;
  c->http.wake_fd = c->wake_fd;
  c->http.tls_client = c->tls_client;
  bool ok = HttpChannelOpen(&c->http, proxy, c->user.c_str(), c->password.c_str(), c->protocol,
                            c->host.c_str(), c->port, secure);
  c->message = c->http.response;
  if (!ok) {
    CloseHttp(c);
    return false;
  }
  c->data_socket = c->http.socket;
  return true;
}

// Sends "REST offset" and reports whether the server accepted it (class 2 or 3).
bool FtpRestart(Connection* c, int64_t offset) {
  bool sent = FtpSendCommand(&c->ftp, "REST %lld", static_cast<long long>(offset));
  int code = sent ? FtpReadReply(&c->ftp) : -1;
  TakeFtpReply(c);
  return code / 100 == 3 || code / 100 == 2;
}

bool ProbeFtp(Connection* c) {
  if (FtpRestart(c, 1)) {
    c->supported = 1;
    FtpRestart(c, 0);
  } else {
    c->supported = 0;
  }
  bool in_directory = FtpChangeDir(&c->ftp, c->directory);
  TakeFtpReply(c);
  if (!in_directory) return false;
  int64_t size = FtpQuerySize(&c->ftp, &c->file, kFtpLinkHops);
  TakeFtpReply(c);
  if (size < 0) c->supported = 0;
  if (size == -1) return false;
  c->size = size == -2 ? UnknownSize : size;
  return true;
}

// Turns a Location value into an absolute URL for the current connection.
std::string AbsoluteLocation(const Connection* c, const std::string& location) {
  std::string text;
  if (location.starts_with("/")) {
    // Same server and scheme: keep the login the user gave for it.
    text = std::string(SchemeName(c->protocol == Ftp ? Http : c->protocol)) + "://";
    if (c->protocol != Ftp && !c->user.empty()) text += c->user + ":" + c->password + "@";
    text += c->host + ":" + std::to_string(c->port) + location;
  } else if (location.find("://") == std::string::npos) {
    // A relative reference resolves against the current directory (or, for a bare query,
    // against the current file).
    std::string base = FormatUrl(c);
    const std::string& file = c->file;
    if (base.ends_with(file)) base.resize(base.size() - file.size());
    if (location.starts_with("?")) base += file.substr(0, file.find('?'));
    text = base + location;
  } else {
    text = location;
  }
  return text;
}

// Re-aims the connection at a redirect's target, unless that would leave TLS or go where
// the engine cannot follow.
bool FollowRedirect(Connection* c, const std::string& target) {
  auto next = std::make_unique<Connection>();
  if (!ParseUrl(next.get(), target)) {
    std::string text = "Redirect to an address that cannot be fetched: " +
                       MaskUrlPassword(target) + " (" + DescribeUrlProblem(target) + ")\n";
    SetMessage(c, text);
    return false;
  }
  if (c->protocol == Https && next->protocol != Https) {
    // What was asked for encrypted and authenticated must not go on in clear text.
    std::string text = "Redirect from https to " + std::string(SchemeName(next->protocol)) +
                       " refused (it would drop the encryption): " + MaskUrlPassword(target) +
                       "\n";
    SetMessage(c, text);
    return false;
  }
  ParseUrl(c, target);
  if (c->protocol == Ftp && ProxyFor(c) == nullptr) {
    // Going on would log in to an FTP server on the strength of an HTTP answer; the user
    // can give the FTP address directly.
    SetMessage(c, "Redirect to another protocol is not followed.\n");
    return false;
  }
  return true;
}

// The probe asks for the range from byte 0 on, which an empty file does not have: the server
// answers 416 and names the length ("Content-Range: bytes */0"). Such a file is fetched whole
// by one connection, like one from a server without ranges, but with its size known.
bool WholeFileOfAtMostOneByte(Connection* c) {
  const char* value = HttpFindHeader(&c->http, "Content-Range:");
  long long whole = -1;
  if (value == nullptr || sscanf(value, " bytes */%lld", &whole) != 1) return false;
  if (whole < 0 || whole > 1) return false;
  c->supported = 0;
  c->size = whole;
  return true;
}

// A body the engine can write as it comes: no transfer coding, and numbers that read whole.
bool FramingUsable(Connection* c) {
  std::string coding = HttpTransferCoding(&c->http);
  if (!coding.empty()) {
    // The engine writes bodies as they come; a coded body would put its framing into the file.
    std::string text = "Server sent the body with Transfer-Encoding: " + coding +
                       ", which cannot be written as the file's bytes.\n";
    SetMessage(c, text);
    return false;
  }
  int64_t length = 0;
  if (HttpContentLength(&c->http, &length) == HeaderState::Invalid) {
    SetMessage(c, "Server sent an unusable Content-Length.\n");
    return false;
  }
  ContentRange range;
  if (HttpContentRange(&c->http, &range) == HeaderState::Invalid) {
    SetMessage(c, "Server sent an unusable Content-Range.\n");
    return false;
  }
  return true;
}

// The size from the probe's answer (200, or 206 to "bytes=0-"), checked before anything
// counts on it. On success the answer's body is the file from byte 0 (probe_body) unless the
// answer does not say which bytes it carries.
bool LearnSize(Connection* c) {
  if (!FramingUsable(c)) return false;
  int64_t length = -1;
  bool have_length = HttpContentLength(&c->http, &length) == HeaderState::Valid;
  if (have_length && length == INT64_MAX) {
    SetMessage(c, "Server sent an unusable Content-Length.\n");
    return false;
  }
  if (c->http.status == 200) {
    // The whole file: its length, when given, is the file's size.
    c->supported = 0;
    c->size = have_length ? length : UnknownSize;
    c->probe_body = 1;
    c->probe_body_end = have_length ? length - 1 : -1;
    return true;
  }
  ContentRange range;
  if (HttpContentRange(&c->http, &range) != HeaderState::Valid) {
    // A part of something, without saying of what: neither its size nor its bytes can be
    // trusted. The transfers ask again without a range.
    c->supported = 0;
    c->size = UnknownSize;
    return true;
  }
  const int64_t asked_last = c->request_last >= 0 ? c->request_last : range.total - 1;
  const int64_t expected_last = std::min(asked_last, range.total - 1);
  if (range.first != c->probe_first || range.total < 0 || range.last > expected_last ||
      (have_length && length != range.last - range.first + 1)) {
    std::string text = "Server answered the probe with another range than asked (Content-Range: "
                       "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                       "/" + (range.total < 0 ? std::string("*") : std::to_string(range.total)) +
                       (have_length ? ", Content-Length: " + std::to_string(length) : "") + ").\n";
    SetMessage(c, text);
    return false;
  }
  c->supported = 1;
  c->size = range.total;
  c->probe_body = 1;
  c->probe_body_end = range.last;
  return true;
}

bool ProbeHttp(Connection* c) {
  c->probe_body = 0;
  c->probe_body_end = -1;
  for (int redirects = 0;;) {
    // The probe is the first transfer: the file from byte 0 on, the rest asked of other
    // connections once the size is known.
    c->next_byte = c->probe_first;
    c->last_byte = 0;
    c->http.always_range = 1;
    bool prepared = PrepareTransfer(c);
    c->http.always_range = 0;
    if (!prepared) return false;
    bool answered = HttpSendRequest(&c->http);
    c->message = c->http.response;
    // No complete header: whatever status an earlier request left must not count.
    if (!answered) {
      CloseHttp(c);
      return false;
    }
    if (!HttpTransferCoding(&c->http).empty() && !c->http.http10) {
      // A server that codes its bodies for HTTP/1.1 sends them plain to HTTP/1.0.
      CloseHttp(c);
      c->http.http10 = 1;
      continue;
    }
    if (c->http.status / 100 != 3) break;
    CloseHttp(c);

    const char* value = HttpFindHeader(&c->http, "location:");
    if (value == nullptr) return false;
    // The value's first word, whole.
    while (*value != '\0' && isspace(static_cast<unsigned char>(*value))) ++value;
    size_t length = 0;
    while (value[length] != '\0' && !isspace(static_cast<unsigned char>(value[length]))) ++length;
    if (length == 0) return false;
    std::string target = AbsoluteLocation(c, std::string(value, length));
    if (!FollowRedirect(c, target)) return false;
    if (++redirects >= kMaxRedirects) {
      SetMessage(c, "Too many redirects.\n");
      return false;
    }
  }

  int status = c->http.status;
  bool learned = false;
  if (status == 416 && WholeFileOfAtMostOneByte(c)) {
    learned = true;
  } else if (status != 200 && status != 206) {
    if (size_t end = c->http.response.find('\n'); end != std::string::npos) {
      c->message = c->http.response.substr(0, end);
    } else {
      SetMessage(c, "Unknown HTTP error.\n");
    }
  } else {
    learned = LearnSize(c);
  }
  if (c->probe_body) {
    c->data_socket = c->http.socket;
  } else {
    CloseHttp(c);
  }
  return learned;
}

}  // namespace

bool CheckBodyFraming(Connection* connection) { return FramingUsable(connection); }

bool OpenConnection(Connection* connection, bool secure) {
  Connection* c = connection;
  const char* proxy = ProxyFor(c);
  c->via_proxy = proxy != nullptr ? 1 : 0;
  if (IsFtpPath(c)) return OpenFtp(c);
  return OpenHttp(c, proxy, secure);
}

bool PrepareTransfer(Connection* connection) {
  Connection* c = connection;
  if (c->ftp.control_socket <= 0 && c->http.socket <= 0) {
    if (!OpenConnection(c)) return false;
  } else if (c->http.tls_pending) {
    c->http.wake_fd = c->wake_fd;
    c->http.tls_client = c->tls_client;
    if (!HttpChannelSecure(&c->http)) {
      c->message = c->http.response;
      CloseHttp(c);
      return false;
    }
  }
  if (IsFtpPath(c)) {
    bool ok = FtpOpenPassive(&c->ftp);
    TakeFtpReply(c);
    if (!ok) return false;
    c->data_socket = c->ftp.data_socket;
    if (c->next_byte != 0 && !FtpRestart(c, c->next_byte)) return false;
    return true;
  }
  const EngineConfig& config = ConfigOf(c);
  c->http.first_byte = c->next_byte;
  c->http.last_byte = c->request_last >= 0 ? c->request_last : c->last_byte;
  HttpBuildGet(&c->http, c->directory + c->file, config.user_agent);
  for (const std::string& header : config.extra_headers) HttpAppendLine(&c->http, header);
  const bool ranged = c->next_byte != 0 || c->http.last_byte != 0 || c->http.always_range;
  if (ranged && c->if_range != nullptr && c->if_range[0] != '\0') {
    HttpAppendLine(&c->http, std::string("If-Range: ") + c->if_range);
  }
  c->message = c->http.response;
  return true;
}

bool StartTransfer(Connection* connection) {
  Connection* c = connection;
  if (IsFtpPath(c)) {
    bool sent = FtpSendCommand(&c->ftp, "RETR %s", c->file.c_str());
    int code = sent ? FtpReadReply(&c->ftp) : -1;
    TakeFtpReply(c);
    return sent && code / 100 == 1;
  }
  bool answered = HttpSendRequest(&c->http);
  c->message = c->http.response;
  if (!answered || c->http.status / 100 != 2) return false;
  if (c->http.first_byte != 0 && c->http.status != 206) {
    // The whole file from byte 0 would be written where the range belongs.
    SetMessage(c, "Server ignored the byte range.\n");
    return false;
  }
  return true;
}

bool FinishTransfer(Connection* connection) {
  Connection* c = connection;
  if (!IsFtpPath(c)) return true;
  NetClose(&c->ftp.data_socket);
  c->data_socket = -1;
  int code = FtpReadReply(&c->ftp);
  TakeFtpReply(c);
  return code / 100 == 2;
}

bool ProbeFile(Connection* connection) {
  return IsFtpPath(connection) ? ProbeFtp(connection) : ProbeHttp(connection);
}

ssize_t ReceiveData(Connection* connection, void* data, size_t length) {
  Connection* c = connection;
  if (!IsFtpPath(c) && c->http.tls != nullptr) {
    ssize_t n = TlsReceiveReady(c->http.tls, data, length);
    if (n == -1) errno = EPROTO;  // a TLS failure, or an end without close_notify
    return n == TlsNothingYet ? NothingReceivedYet : n;
  }
  for (;;) {
    ssize_t n = recv(c->data_socket, data, length, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool DataPending(const Connection* connection) {
  return !IsFtpPath(connection) && TlsPending(connection->http.tls);
}

ssize_t ReceiveDataWaiting(Connection* connection, void* data, size_t length) {
  Connection* c = connection;
  if (!IsFtpPath(c)) return HttpReceive(&c->http, data, length);
  return NetRecv(c->data_socket, data, length, c->wake_fd);
}

void CloseConnection(Connection* connection) {
  Connection* c = connection;
  // Both channels are closed whatever the current path: a connection re-aimed by a redirect
  // or a mirror switch may still hold the other channel's sockets.
  if (c->ftp.reply != nullptr || c->ftp.control_socket > 0 || c->ftp.data_socket > 0) {
    FtpChannelClose(&c->ftp);
  }
  HttpChannelClose(&c->http);
  c->data_socket = -1;
}
