// HTTP/1.1 client: ranged GETs, several in turn on one kept-alive connection where the server
// allows it (HTTP/1.0 after a server that frames its bodies in chunks); the engine reads the
// body itself. An https
// URL is fetched over TLS (net/tls.h), through an HTTP proxy in a CONNECT tunnel.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/config.h"

// The most bytes an answer header (a server's, or a proxy's to CONNECT) may take; it is kept
// whole up to there.
inline constexpr size_t HttpHeaderLimit = 64 * 1024;
// The longest request or header line a server takes: nginx and Apache read at most 8190
// characters before the line end by default and answer a longer line with 414 or 400. A line
// of ours that goes past this is refused before anything is sent, with its name, never cut.
inline constexpr size_t HttpLineLimit = 8190;

struct TlsClient;
struct TlsStream;

struct HttpChannel {
  std::string host;         // Host line; "host:port" when a proxy is used
  std::string credentials;  // Base64 of "user:password", or empty
  std::string request;
  std::string response;  // the response header, or the failure message
  // Set while the request being built holds a line past HttpLineLimit: the refusal to give
  // instead of sending it.
  std::string refusal;
  int protocol = 0;  // Protocol of the URL
  int via_proxy = 0;
  int64_t first_byte = 0;  // 0 = no Range line
  int64_t last_byte = 0;   // 0 = open-ended
  int always_range = 0;     // 1: a Range line even from byte 0 ("bytes=0-" when open-ended)
  int http10 = 0;           // 1: requests say HTTP/1.0 (the server sent a coded body to 1.1)
  // 1 when the last answer leaves the connection open for another request: HTTP/1.1 without
  // "Connection: close", or HTTP/1.0 with "Connection: keep-alive". Its body must still be
  // read whole, to its Content-Length, before the next request.
  int keep_alive = 0;
  int status = 0;
  int answered = 0;   // 1 when the last request got a complete answer header (whatever its status)
  int untrusted = 0;  // 1 when the last opening failed on the server's certificate
  int too_long = 0;   // 1 when the last request was refused here for a line past HttpLineLimit
  int socket = -1;    // -1 when closed
  const char* local_interface = nullptr;
  int wake_fd = -1;  // see net/tcp.h
  // Base64 of the proxy's "user:password" when its address carries a login, or empty.
  std::string proxy_credentials;
  int tunnel = 0;                   // a proxy's CONNECT tunnel: requests take the origin form
  TlsStream* tls = nullptr;         // the TLS session of an https URL, owned; null for plain
  TlsClient* tls_client = nullptr;  // the context TLS comes from, not owned; null: the process's
  // An https URL's connection opened without its TLS session yet (HttpChannelSecure makes it):
  // the origin server's name and port.
  std::string tls_host;
  int tls_port = 0;
  int tls_pending = 0;
};

// Connects to the server, or to the proxy when proxy names one (for https through a CONNECT
// tunnel), and for an https URL makes the TLS session with the origin server. On failure
// response holds the reason and the socket may be left open for HttpChannelClose.
// With secure false an https URL's TLS session is left for HttpChannelSecure: a connection
// opened ahead of its first request, so that the session can resume one made meanwhile.
bool HttpChannelOpen(HttpChannel* channel, const char* proxy, const char* user,
                     const char* password, int protocol, const char* host, int port,
                     bool secure = true);
// Makes the TLS session an opening without it left pending; true at once when none is.
bool HttpChannelSecure(HttpChannel* channel);
// Ends the TLS session, if any, and closes the socket.
void HttpChannelClose(HttpChannel* channel);
// Receives body bytes, waiting as NetRecv does: the count, 0 at the end, -1 on an error or
// when woken.
ssize_t HttpReceive(HttpChannel* channel, void* data, size_t length);
void HttpBuildGet(HttpChannel* channel, const std::string& path, const std::string& user_agent);
// Adds one line to the request. A line past HttpLineLimit is not added: the request is marked
// refused, naming the line (the request line, or the header's name), and HttpSendRequest
// sends nothing.
void HttpAppendLine(HttpChannel* channel, const std::string& line);
// Sends the request and reads the answer header. False with the reason in response when the
// request was refused here (too_long set), could not be sent whole or got no complete answer.
bool HttpSendRequest(HttpChannel* channel);
// The value after the name (name includes its colon), leading blanks kept; null if absent.
const char* HttpFindHeader(const HttpChannel* channel, const char* name);

// The body's framing as the response header states it. Every number is checked whole: a
// value that is not plain decimal digits, or does not fit 63 bits, makes its header Invalid.
enum class HeaderState { Absent, Valid, Invalid };

struct ContentRange {
  int64_t first = -1;  // -1 for "bytes */TOTAL" (an unsatisfiable range)
  int64_t last = -1;
  int64_t total = -1;  // -1 for "*" (total not known)
};

// Content-Length; several lines must agree.
HeaderState HttpContentLength(const HttpChannel* channel, int64_t* length);
// Content-Range: "bytes FIRST-LAST/TOTAL", "bytes FIRST-LAST/*" or "bytes */TOTAL", with
// FIRST <= LAST < TOTAL.
HeaderState HttpContentRange(const HttpChannel* channel, ContentRange* range);
// The value of a Transfer-Encoding other than "identity" (e.g. "chunked"), or empty. The
// engine reads bodies as the bytes of the file, so a coded body cannot be taken.
std::string HttpTransferCoding(const HttpChannel* channel);

// What identifies the version of the file an answer comes from. A weak ETag ("W/...") is
// left out: it cannot stand in If-Range. Values with control characters are left out too.
struct HttpValidators {
  std::string etag;
  std::string last_modified;
};
HttpValidators HttpReadValidators(const HttpChannel* channel);

// Reads a response header from socket into channel->response (whole), one byte per receive (no
// body byte is consumed), and sets status. Returns true when a complete header arrived; false with
// the reason in response when the connection went, the wake-up fired or the header ran past
// HttpHeaderLimit bytes.
bool HttpReadResponse(HttpChannel* channel);

// Standard Base64 (RFC 4648) of length bytes.
std::string EncodeBase64(const unsigned char* data, size_t length);
