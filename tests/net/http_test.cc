/*
 * Exercises the HTTP channel layer: header reading, header lookup, Base64, request building, and
 * sending to a fake server directly, through a proxy, at the line limits, and under a wake
 * descriptor. FedChannel feeds a fixed byte string through a socketpair whose writing end is
 * already closed, so HttpReadResponse sees those bytes and then the end. RunExchange opens a
 * channel, builds a ranged GET, sends it, closes the socket, then waits for the fake server before
 * reading back what arrived. The checks on status after sending show that HttpSendRequest also
 * reads the answer's header.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "net/http.h"
#include "net/tcp.h"
#include "net/url.h"
#include "tests/support/fake_http.h"

namespace {

using testsupport::FakeHttpServer;
using testsupport::HttpExchange;
using testsupport::HttpResponse;

// The socket starts at -1 so a channel that never opened holds no descriptor number.
// OpenFailuresLeaveAClearMessage later checks that it is at most 0.
std::unique_ptr<HttpChannel> FreshChannel() {
  auto channel = std::make_unique<HttpChannel>();
  channel->socket = -1;
  return channel;
}

// A channel whose socket is one end of a socketpair; the other end has already delivered
// `bytes` and closed, so the reader sees exactly those bytes and then the end.
class FedChannel {
 public:
  explicit FedChannel(const std::string& bytes) : channel(FreshChannel()) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    channel->socket = fds[0];
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Closing the writing end right after the write is what lets the reader hit the end of the
    // stream instead of waiting for more bytes.
    close(fds[1]);
  }
  ~FedChannel() { NetClose(&channel->socket); }
  // The bytes left on the socket after the header.
  std::string Rest() {
    std::string rest;
    char buffer[256];
    ssize_t n;
    while ((n = read(channel->socket, buffer, sizeof buffer)) > 0) rest.append(buffer, n);
    return rest;
  }
  std::unique_ptr<HttpChannel> channel;
};

TEST(HttpReadResponse, BareLfAndCrLfHeadersReadAlikeAndLeaveTheBody) {
  for (const char* eol : {"\r\n", "\n"}) {
    FedChannel fed(HttpResponse("HTTP/1.1 206 Partial Content",
                                {"Content-Length: 4", "Location: /x"}, "BODY", eol));
    ASSERT_TRUE(HttpReadResponse(fed.channel.get()));
    // The stored header keeps the status line and ends every line with a bare LF whatever the
    // input used. "BODY" is still left on the socket, so reading stops at the empty line.
    EXPECT_EQ(fed.channel->response,
                 "HTTP/1.1 206 Partial Content\nContent-Length: 4\nLocation: /x\n");
    EXPECT_EQ(fed.channel->status, 206);
    EXPECT_EQ(fed.Rest(), "BODY");
  }
}

TEST(HttpReadResponse, EmptyFirstLineEndsTheHeaderAndKeepsTheStatus) {
  // An empty first line ends the header at once. The response stays empty, the earlier status 302
  // is kept, and the later status line is left unread.
  FedChannel fed("\r\nHTTP/1.0 200 OK\r\n\r\n");
  fed.channel->status = 302;
  ASSERT_TRUE(HttpReadResponse(fed.channel.get()));
  EXPECT_EQ(fed.channel->response, "");
  EXPECT_EQ(fed.channel->status, 302);
  EXPECT_EQ(fed.Rest(), "HTTP/1.0 200 OK\r\n\r\n");
}

TEST(HttpReadResponse, StatusWithoutNumberKeepsThePreviousOne) {
  FedChannel fed("garbage here\n\n");
  fed.channel->status = 200;
  ASSERT_TRUE(HttpReadResponse(fed.channel.get()));
  EXPECT_EQ(fed.channel->status, 200);
}

TEST(HttpReadResponse, PeerClosingBeforeTheEmptyLineIsConnectionGone) {
  // Both an empty stream and a header cut off before its empty line give the same message.
  for (const char* bytes : {"", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n"}) {
    FedChannel fed(bytes);
    EXPECT_FALSE(HttpReadResponse(fed.channel.get()));
    EXPECT_EQ(fed.channel->response, "Connection gone.\n");
  }
}

TEST(HttpReadResponse, LongHeaderIsKeptWholeAndItsLastLinesCount) {
  // Cookies and policies can fill kilobytes before the lines that frame the body.
  std::string big = "X-Filler: " + std::string(5000, 'f');
  FedChannel fed(HttpResponse("HTTP/1.0 206 Partial", {big, "Content-Range: bytes 1-3/4",
                                                       "Content-Length: 3"}, "abc"));
  ASSERT_TRUE(HttpReadResponse(fed.channel.get()));
  EXPECT_EQ(fed.channel->status, 206);
  int64_t length = 0;
  EXPECT_EQ(HttpContentLength(fed.channel.get(), &length), HeaderState::Valid);
  EXPECT_EQ(length, 3);
  ContentRange range;
  EXPECT_EQ(HttpContentRange(fed.channel.get(), &range), HeaderState::Valid);
  EXPECT_EQ(range.total, 4);
  EXPECT_EQ(fed.Rest(), "abc");
}

TEST(HttpFindHeader, MatchesTheWholeNameWithoutCaseFromTheLineStart) {
  auto channel = FreshChannel();
  // Only the first content-length at the very start of a line matches. On the first line the name
  // sits mid-line, and on the indented line it is preceded by blanks. Case is ignored. The
  // returned pointer starts right after the colon, blanks included. "X-Other :" fails on the blank
  // before the colon, "Tight:9" on the missing blank after it, and Content-Length-Extra because
  // the looked-up name includes the colon.
  channel->response = (
           "HTTP/1.0 200 OK content-length: 1\n"
           "X-Other : 7\n"
           "Tight:9\n"
           "  content-length: 2\n"
           "content-length:   42\n"
           "Content-Length: 43\n"
           "Content-Length-Extra: 44\n");
  const char* value = HttpFindHeader(channel.get(), "Content-Length:");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(strncmp(value, "   42\n", 6), 0);
  EXPECT_EQ(HttpFindHeader(channel.get(), "X-Other:"), nullptr);  // blank before the colon
  EXPECT_EQ(HttpFindHeader(channel.get(), "Tight:"), nullptr);    // no blank after it
  EXPECT_EQ(HttpFindHeader(channel.get(), "Location:"), nullptr);
  channel->response.clear();
  EXPECT_EQ(HttpFindHeader(channel.get(), "Content-Length:"), nullptr);
}

TEST(EncodeBase64, EncodesBytesExactly) {
  struct {
    std::string in;
    const char* out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foobar", "Zm9vYmFy"},
               {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
               {"\xff\xfe\x80:", "//6AOg=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size()),
              c.out);
  }
}

TEST(HttpBuildGet, WritesTheFixedLinesAndTheRange) {
  auto channel = FreshChannel();
  channel->host = "h.example";
  channel->protocol = Http;

  struct {
    int64_t first, last;
    const char* range;  // null: no Range line
  } cases[] = {{0, 0, nullptr}, {0, 99, "Range: bytes=0-99\r\n"}, {1, 0, "Range: bytes=1-\r\n"},
               {5000000000LL, 5000000999LL, "Range: bytes=5000000000-5000000999\r\n"}};
  for (const auto& c : cases) {
    channel->first_byte = c.first;
    channel->last_byte = c.last;
    HttpBuildGet(channel.get(), "/d/f.zip", "Agent 1");
    std::string want =
        "GET /d/f.zip HTTP/1.1\r\n"
        "User-Agent: Agent 1\r\n"
        "Accept: */*,application/metalink4+xml,application/metalink+xml\r\n"
        "Host: h.example\r\n";
    if (c.range) want += c.range;
    EXPECT_EQ(channel->request, want);
  }
  // HttpAppendLine adds its line with CRLF to the end of the request already built.
  HttpAppendLine(channel.get(), "X-Extra: 7");
  EXPECT_TRUE(channel->request.ends_with("X-Extra: 7\r\n"));
  // The probe's open range from byte 0, and the older protocol after a server that codes.
  channel->first_byte = channel->last_byte = 0;
  // always_range forces a Range line even though first and last are both 0, which would otherwise
  // send none.
  channel->always_range = 1;
  channel->http10 = 1;
  HttpBuildGet(channel.get(), "/d/f.zip", "Agent 1");
  EXPECT_TRUE(channel->request.starts_with("GET /d/f.zip HTTP/1.0\r\n")) << channel->request;
  EXPECT_TRUE(channel->request.ends_with("\r\nRange: bytes=0-\r\n")) << channel->request;
}

// Opens a channel on the fake server, sends one request and returns what the server got.
struct Exchange {
  bool opened = false, sent = false;
  std::string request;
  std::unique_ptr<HttpChannel> channel = FreshChannel();
};

Exchange RunExchange(FakeHttpServer& server, const char* proxy, const char* user,
                     const char* password, int protocol, const char* host, int port,
                     const char* path) {
  Exchange result;
  HttpChannel* channel = result.channel.get();
  result.opened = HttpChannelOpen(channel, proxy, user, password, protocol, host, port);
  if (!result.opened) return result;
  // first_byte 1 makes every exchanged request end in "Range: bytes=1-", and the expected requests
  // below include that line.
  channel->first_byte = 1;
  HttpBuildGet(channel, path, "T/1");
  result.sent = HttpSendRequest(channel);
  // The socket is closed before waiting, so the server sees the connection end and can finish.
  NetClose(&channel->socket);
  server.WaitForFinished(1);
  auto requests = server.requests();
  // The request stays empty when the server recorded nothing, as happens for a refused line.
  if (!requests.empty()) result.request = requests[0];
  return result;
}

TEST(HttpChannel, DirectRequestCarriesCredentialsAndAHostWithoutPort) {
  FakeHttpServer server({{HttpResponse("HTTP/1.0 206 Partial", {"Content-Length: 9"})}});
  ASSERT_TRUE(server.ok());
  // A non-empty user with an empty password still adds an Authorization line. The Host line omits
  // the port.
  auto x = RunExchange(server, nullptr, "\xe9t\xe9", "", Http, "127.0.0.1", server.port(),
                       "/a%20b/f");
  ASSERT_TRUE(x.opened);
  ASSERT_TRUE(x.sent);
  EXPECT_EQ(x.channel->status, 206);
  EXPECT_EQ(x.request,
            "GET /a%20b/f HTTP/1.1\r\n"
            "Authorization: Basic 6XTpOg==\r\n"
            "User-Agent: T/1\r\n"
            "Accept: */*,application/metalink4+xml,application/metalink+xml\r\n"
            "Host: 127.0.0.1\r\n"
            "Range: bytes=1-\r\n"
            "\r\n");
}

TEST(HttpChannel, ProxyGetsTheFullUrlOfAnFtpFile) {
  FakeHttpServer proxy({{HttpResponse("HTTP/1.0 200 OK", {})}});
  ASSERT_TRUE(proxy.ok());
  // With an http proxy and the Ftp protocol, the request line carries the full ftp URL, and both
  // it and Host include port 21.
  auto x = RunExchange(proxy, proxy.Address().c_str(), "", "", Ftp, "files.example", 21,
                       "/pub/f.zip");
  ASSERT_TRUE(x.opened);
  EXPECT_EQ(x.channel->via_proxy, 1);
  EXPECT_EQ(x.request,
            "GET ftp://files.example:21/pub/f.zip HTTP/1.1\r\n"
            "User-Agent: T/1\r\n"
            "Accept: */*,application/metalink4+xml,application/metalink+xml\r\n"
            "Host: files.example:21\r\n"
            "Range: bytes=1-\r\n"
            "\r\n");
}

TEST(HttpChannel, OpenFailuresLeaveAClearMessage) {
  auto channel = FreshChannel();
  EXPECT_FALSE(HttpChannelOpen(channel.get(), "gopher://p:1", "", "", Http, "h", 80));
  EXPECT_EQ(channel->response,
               "Invalid proxy string: gopher://p:1 (only http:// proxies are supported)\n");
  EXPECT_LE(channel->socket, 0);

  // A port nobody listens on: take one from a server that is gone again.
  int dead_port;
  {
    FakeHttpServer gone({});
    dead_port = gone.port();
  }
  EXPECT_FALSE(HttpChannelOpen(channel.get(), nullptr, "", "", Http, "127.0.0.1", dead_port));
  EXPECT_EQ(channel->response,
            "Unable to connect to server 127.0.0.1:" + std::to_string(dead_port) + "\n");
}

TEST(HttpChannel, LinesAreSentWholeUpToWhatServersTakeAndRefusedPastIt) {
  // "GET " + path + " HTTP/1.0" is the path and 13 characters; "Authorization: Basic " and the
  // Base64 of "user:password" is 21 characters and four for every three bytes of the login.
  const std::string user(1000, 'u');
  // 1 + 8176 = 8177 path characters give 8177 + 13 = 8190 and are sent, while 8178 give 8191 and
  // are refused. User 1000 + ":" + password 5125 is 6126 bytes, so 2042 groups of 4 make 8168,
  // plus 21 is 8189, which fits. A password of 5126 makes 6127 bytes, needing 2043 groups: 8172 +
  // 21 = 8193, which is refused.
  struct Case {
    std::string path, password;
    const char* refusal;  // null: sent
  } cases[] = {
      {"/" + std::string(8176, 'p'), "", nullptr},
      {"/" + std::string(8177, 'p'), "",
       "Request line too long (8191 characters; servers take at most 8190).\n"},
      {"/f", std::string(5125, 'p'), nullptr},
      {"/f", std::string(5126, 'p'),
       "Header line \"Authorization\" too long (8193 characters; servers take at most 8190).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.size() + c.password.size());
    FakeHttpServer server({{HttpResponse("HTTP/1.0 206 Partial", {"Content-Length: 9"})}});
    ASSERT_TRUE(server.ok());
    // With no password the login is empty, so no Authorization line is sent and the path cases
    // measure only the request line.
    const char* login = c.password.empty() ? "" : user.c_str();
    auto x = RunExchange(server, nullptr, login, c.password.c_str(), Http, "127.0.0.1",
                         server.port(), c.path.c_str());
    ASSERT_TRUE(x.opened);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(x.sent) << x.channel->response;
      EXPECT_EQ(x.channel->too_long, 0);
      EXPECT_TRUE(x.request.starts_with("GET " + c.path + " HTTP/1.1\r\n")) << x.request.size();
      if (!c.password.empty()) {
        std::string pair = user + ":" + c.password;
        std::string line = "Authorization: Basic " +
                           EncodeBase64(reinterpret_cast<const unsigned char*>(pair.data()),
                                        pair.size()) + "\r\n";
        EXPECT_NE(x.request.find(line), std::string::npos);
      }
    } else {
      // Refused before a byte went out: the server saw a connection and no request.
      EXPECT_FALSE(x.sent);
      EXPECT_EQ(x.channel->too_long, 1);
      EXPECT_EQ(x.channel->response, c.refusal);
      // The refusal names the line and its length but never echoes the line's content.
      EXPECT_EQ(x.channel->response.find("ppp"), std::string::npos);
      EXPECT_EQ(x.request, "");
    }
  }
}

TEST(HttpChannel, ServerThatNeverAnswersIsCutShortByTheWakeDescriptor) {
  FakeHttpServer server({{"", true, true}});
  ASSERT_TRUE(server.ok());
  int wake[2];
  ASSERT_EQ(pipe(wake), 0);
  auto channel = FreshChannel();
  channel->wake_fd = wake[0];
  ASSERT_TRUE(HttpChannelOpen(channel.get(), nullptr, "", "", Http, "127.0.0.1", server.port()));
  HttpBuildGet(channel.get(), "/f", "T/1");
  // After 100 ms the waker writes one byte to the pipe. HttpSendRequest must then give up on the
  // silent server and report the connection gone rather than keep waiting.
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(write(wake[1], "x", 1), 1);
  });
  EXPECT_FALSE(HttpSendRequest(channel.get()));
  // The waker is joined before the pipe ends are closed, so its write never targets a closed
  // descriptor.
  waker.join();
  EXPECT_EQ(channel->response, "Connection gone.\n");
  NetClose(&channel->socket);
  close(wake[0]);
  close(wake[1]);
}

}  // namespace
