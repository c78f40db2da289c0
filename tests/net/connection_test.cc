#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string>

#include "net/connection.h"
#include "net/url.h"
#include "tests/support/fake_http.h"
#include "tests/support/fake_server.h"

namespace {

using testsupport::FakeHttpServer;
using testsupport::FakePeer;
using testsupport::FakeServer;
using testsupport::HttpExchange;
using testsupport::HttpResponse;

// A zero-filled connection over a default configuration, as the engine sets one up.
struct Fixture {
  Fixture() {
    SetDefaultConfig(config.get());
    c->config = config.get();
    c->local_interface = nullptr;
    c->data_socket = -1;
  }
  ~Fixture() { CloseConnection(c.get()); }
  bool Aim(const std::string& url) { return ParseUrl(c.get(), url.c_str()); }
  bool OpenAndProbe() { return OpenConnection(c.get()) && ProbeFile(c.get()); }
  std::string Message() const { return c->message; }

  std::unique_ptr<EngineConfig> config = std::make_unique<EngineConfig>();
  std::unique_ptr<Connection> c = std::make_unique<Connection>();
};

std::string FirstLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

HttpExchange Redirect(const std::string& location) {
  return {HttpResponse("HTTP/1.1 302 Found", {"Location: " + location, "Content-Length: 0"})};
}

TEST(ProbeFile, PartialAnswerFromByteZeroIsKeptOpenAsTheFirstTransfer) {
  FakeHttpServer server({{HttpResponse("HTTP/1.1 206 Partial Content",
                                       {"Content-Length: 1000", "Content-Range: bytes 0-999/1000"},
                                       std::string(1000, 'x'))}});
  Fixture f;
  ASSERT_TRUE(f.Aim(server.Url("/d/f.zip")));
  ASSERT_TRUE(f.OpenAndProbe()) << f.Message();
  EXPECT_EQ(f.c->size, 1000);
  EXPECT_EQ(f.c->supported, 1);
  EXPECT_EQ(f.c->next_byte, 0);
  // Only the header was read: the body waits on the open socket for the job.
  EXPECT_EQ(f.c->probe_body, 1);
  EXPECT_EQ(f.c->probe_body_end, 999);
  EXPECT_GT(f.c->http.socket, 0);
  EXPECT_EQ(f.c->data_socket, f.c->http.socket);
  char body[2000];
  ssize_t got = 0;
  for (ssize_t k; (k = ReceiveDataWaiting(f.c.get(), body + got, sizeof body - got)) > 0;) got += k;
  EXPECT_EQ(std::string(body, got), std::string(1000, 'x'));
  ASSERT_TRUE(server.WaitForFinished(1));
  EXPECT_NE(server.requests()[0].find("\r\nRange: bytes=0-\r\n"), std::string::npos);
  EXPECT_EQ(FirstLine(server.requests()[0]), "GET /d/f.zip HTTP/1.1");
}

TEST(ProbeFile, StatusDecidesSizeSupportAndMessage) {
  const std::string unusable_length = "Server sent an unusable Content-Length.\n";
  struct {
    std::string reply;
    bool ok;
    int64_t size;  // when ok
    int supported;
    const char* message;
  } cases[] = {
      // A server that ignores the range: one connection from the start, its length the size.
      {HttpResponse("HTTP/1.0 200 OK", {"Content-Length: 1000"}), true, 1000, 0, ""},
      {HttpResponse("HTTP/1.0 200 OK", {}), true, UnknownSize, 0, ""},
      // A part that does not say which counts like 200 without a length.
      {HttpResponse("HTTP/1.0 206 Partial", {}), true, UnknownSize, 0, ""},
      {HttpResponse("HTTP/1.0 206 Partial", {"Content-Length: 5"}), true, UnknownSize, 0, ""},
      // The total of Content-Range is the size, checked against the length.
      {HttpResponse("HTTP/1.0 206 Partial", {"Content-Range: bytes 0-4999999999/5000000000"}),
       true, 5000000000, 1, ""},
      {HttpResponse("HTTP/1.0 206 Partial", {"Content-Range: bytes 0-999/1000",
                                             "Content-Length: 2000"}),
       false, 0, 1,
       "Server answered the probe with another range than asked (Content-Range: bytes "
       "0-999/1000, Content-Length: 2000).\n"},
      {HttpResponse("HTTP/1.0 206 Partial", {"Content-Range: bytes 1-999/1000"}), false, 0, 1,
       "Server answered the probe with another range than asked (Content-Range: bytes "
       "1-999/1000).\n"},
      {HttpResponse("HTTP/1.0 206 Partial", {"Content-Range: bytes 0-9/*"}), false, 0, 1,
       "Server answered the probe with another range than asked (Content-Range: bytes "
       "0-9/*).\n"},
      // Lengths that do not read whole or that no file has.
      {HttpResponse("HTTP/1.0 206 Partial", {"Content-Length: 9223372036854775807"}), false, 0,
       0, unusable_length.c_str()},
      {HttpResponse("HTTP/1.0 206 Partial", {"Content-Length: 99999999999999999999"}), false, 0,
       0, unusable_length.c_str()},
      {HttpResponse("HTTP/1.0 206 Partial", {"Content-Length: 12abc"}), false, 0, 0,
       unusable_length.c_str()},
      {HttpResponse("HTTP/1.0 206 Partial", {"Content-Length: -5"}), false, 0, 0,
       unusable_length.c_str()},
      {HttpResponse("HTTP/1.0 200 OK", {"Content-Length: 10", "Content-Length: 11"}), false, 0, 0,
       unusable_length.c_str()},
      {HttpResponse("HTTP/1.0 206 Partial", {"Content-Range: bytes 1-9/5"}), false, 0, 0,
       "Server sent an unusable Content-Range.\n"},
      // A coded body would put its framing into the file (asked again in HTTP/1.0, the server
      // codes it again).
      {HttpResponse("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}), false, 0, 0,
       "Server sent the body with Transfer-Encoding: chunked, which cannot be written as the "
       "file's bytes.\n"},
      {HttpResponse("HTTP/1.0 404 Not Found", {"Content-Length: 10"}), false, 0, 0,
       "HTTP/1.0 404 Not Found"},
      {HttpResponse("HTTP/1.0 416 Requested Range Not Satisfiable", {}), false, 0, 0,
       "HTTP/1.0 416 Requested Range Not Satisfiable"},
      // An empty file has no byte 0: fetched whole, its size known.
      {HttpResponse("HTTP/1.0 416 Range Not Satisfiable", {"Content-Range: bytes */0"}), true, 0,
       0, ""},
      {HttpResponse("HTTP/1.0 416 Range Not Satisfiable", {"Content-Range: bytes */7"}), false,
       0, 0, "HTTP/1.0 416 Range Not Satisfiable"},
      // Any status line is the message, whatever its protocol word.
      {"ICY 500\n\n", false, 0, 0, "ICY 500"},
  };
  for (const auto& c : cases) {
    FakeHttpServer server({{c.reply}, {c.reply}});
    Fixture f;
    ASSERT_TRUE(f.Aim(server.Url("/f")));
    EXPECT_EQ(f.OpenAndProbe(), c.ok) << c.reply;
    if (c.ok) {
      EXPECT_EQ(f.c->size, c.size) << c.reply;
      EXPECT_EQ(f.c->supported, c.supported) << c.reply;
    } else {
      EXPECT_EQ(f.Message(), c.message) << c.reply;
    }
  }
}

TEST(ProbeFile, ConnectionGoneIsAFailureEvenAfterAnEarlierSuccess) {
  FakeHttpServer server({{HttpResponse("HTTP/1.0 200 OK", {})},
                         {"HTTP/1.0 200 OK\r\nContent-Len"}});  // closes inside the header
  Fixture f;
  ASSERT_TRUE(f.Aim(server.Url("/f")));
  ASSERT_TRUE(f.OpenAndProbe());
  EXPECT_FALSE(f.OpenAndProbe());
  EXPECT_EQ(f.Message(), "Connection gone.\n");
}

TEST(ProbeFile, FollowsRedirectsOnTheSameServerAndResolvesRelativeOnes) {
  FakeHttpServer server({Redirect("/moved/a%20b.zip"), Redirect("next/c.zip"),
                         Redirect("?v=2"),
                         {HttpResponse("HTTP/1.0 206 Partial", {"Content-Range: bytes 0-41/42"})}});
  Fixture f;
  ASSERT_TRUE(f.Aim(server.Url("/start/s.zip")));
  ASSERT_TRUE(f.OpenAndProbe()) << f.Message();
  EXPECT_EQ(f.c->size, 42);
  ASSERT_TRUE(server.WaitForFinished(4));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(FirstLine(requests[0]), "GET /start/s.zip HTTP/1.1");
  EXPECT_EQ(FirstLine(requests[1]), "GET /moved/a%20b.zip HTTP/1.1");
  EXPECT_EQ(FirstLine(requests[2]), "GET /moved/next/c.zip HTTP/1.1");
  EXPECT_EQ(FirstLine(requests[3]), "GET /moved/next/c.zip?v=2 HTTP/1.1");
  EXPECT_EQ(FormatUrl(f.c.get()), server.Url("/moved/next/c.zip?v=2"));
}

TEST(ProbeFile, SameServerRedirectKeepsTheLoginButAnotherServerGetsNone) {
  FakeHttpServer other({{HttpResponse("HTTP/1.0 206 Partial", {"Content-Range: bytes 0-1/2"})}});
  FakeHttpServer server({Redirect("/b"), Redirect(other.Url("/c"))});
  Fixture f;
  ASSERT_TRUE(f.Aim("http://joe:pw@127.0.0.1:" + std::to_string(server.port()) + "/a"));
  ASSERT_TRUE(f.OpenAndProbe()) << f.Message();
  ASSERT_TRUE(server.WaitForFinished(2));
  ASSERT_TRUE(other.WaitForFinished(1));
  const char* auth = "Authorization: Basic am9lOnB3\r\n";
  EXPECT_NE(server.requests()[0].find(auth), std::string::npos);
  EXPECT_NE(server.requests()[1].find(auth), std::string::npos);
  EXPECT_EQ(other.requests()[0].find("Authorization"), std::string::npos);
}

TEST(ProbeFile, FourRedirectsAreFollowedAndAFifthFails) {
  for (int hops : {4, 5}) {
    std::vector<HttpExchange> script;
    for (int i = 0; i < hops; ++i) script.push_back(Redirect("/hop" + std::to_string(i)));
    script.push_back({HttpResponse("HTTP/1.0 206 Partial", {"Content-Range: bytes 0-9/10"})});
    FakeHttpServer server(script);
    Fixture f;
    ASSERT_TRUE(f.Aim(server.Url("/start")));
    bool ok = f.OpenAndProbe();
    if (hops == 4) {
      EXPECT_TRUE(ok) << f.Message();
      EXPECT_EQ(f.c->size, 10);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(f.Message(), "Too many redirects.\n");
      EXPECT_EQ(f.c->data_socket, -1);
    }
    server.Stop();
    EXPECT_EQ(server.connections(), 5);
  }
}

TEST(ProbeFile, RedirectWithoutLocationOrToFtpFails) {
  {
    FakeHttpServer server({{HttpResponse("HTTP/1.0 301 Moved", {"Server: x"})}});
    Fixture f;
    ASSERT_TRUE(f.Aim(server.Url("/f")));
    EXPECT_FALSE(f.OpenAndProbe());
    EXPECT_EQ(f.Message(), "HTTP/1.0 301 Moved\nServer: x\n");
  }
  {
    FakeHttpServer server({Redirect("ftp://127.0.0.1:1/pub/f.zip")});
    Fixture f;
    ASSERT_TRUE(f.Aim(server.Url("/f")));
    EXPECT_FALSE(f.OpenAndProbe());
    EXPECT_EQ(f.Message(), "Redirect to another protocol is not followed.\n");
    EXPECT_EQ(server.connections(), 1);
  }
}

TEST(OpenConnection, FtpUrlGoesThroughTheProxyAsAnHttpRequest) {
  FakeHttpServer proxy({{HttpResponse("HTTP/1.0 200 OK", {"Content-Length: 5"}, "hello")}});
  Fixture f;
  f.config->proxy_address = proxy.Address();
  SetProxyBypassList(f.config.get(), "intranet,corp.example");
  ASSERT_TRUE(f.Aim("ftp://files.example/pub/f.zip"));
  ASSERT_TRUE(f.OpenAndProbe()) << f.Message();
  EXPECT_EQ(f.c->via_proxy, 1);
  EXPECT_EQ(f.c->size, 5);
  ASSERT_TRUE(proxy.WaitForFinished(1));
  const std::string request = proxy.requests()[0];
  EXPECT_EQ(FirstLine(request), "GET ftp://files.example:21/pub/f.zip HTTP/1.1");
  EXPECT_NE(request.find("\r\nHost: files.example:21\r\n"), std::string::npos);
}

TEST(OpenConnection, BypassEntryAnywhereInTheHostGoesDirect) {
  FakeHttpServer proxy({{HttpResponse("HTTP/1.0 500 Proxy", {})}});
  FakeHttpServer origin({{HttpResponse("HTTP/1.0 206 Partial", {"Content-Range: bytes 0-2/3"})}});
  Fixture f;
  f.config->proxy_address = proxy.Address();
  SetProxyBypassList(f.config.get(), "nothing,0.0");  // occurs inside "127.0.0.1"
  ASSERT_TRUE(f.Aim(origin.Url("/f")));
  ASSERT_TRUE(f.OpenAndProbe()) << f.Message();
  EXPECT_EQ(f.c->via_proxy, 0);
  EXPECT_EQ(f.c->size, 3);
  EXPECT_EQ(proxy.connections(), 0);
}

TEST(OpenConnection, FailureIsClosedAndExplained) {
  int dead_port;
  {
    FakeHttpServer gone({});
    dead_port = gone.port();
  }
  Fixture f;
  ASSERT_TRUE(f.Aim("http://127.0.0.1:" + std::to_string(dead_port) + "/f"));
  EXPECT_FALSE(OpenConnection(f.c.get()));
  EXPECT_EQ(f.Message(), "Unable to connect to server 127.0.0.1:" + std::to_string(dead_port) + "\n");
  EXPECT_EQ(f.c->http.socket, -1);
  EXPECT_EQ(f.c->data_socket, -1);
  // PrepareTransfer opens by itself and fails the same way.
  EXPECT_FALSE(PrepareTransfer(f.c.get()));

  f.config->proxy_address = "gopher://joe:pw@proxy:1";
  EXPECT_FALSE(OpenConnection(f.c.get()));
  EXPECT_EQ(f.Message(),
            "Invalid proxy string: gopher://joe:***@proxy:1 (only http:// proxies are "
            "supported)\n");
}

TEST(OpenConnection, ProxyLoginGoesToTheProxyOnly) {
  FakeHttpServer proxy({{HttpResponse("HTTP/1.0 200 OK", {"Content-Length: 5"}, "hello")}});
  Fixture f;
  f.config->proxy_address = "http://joe:s%40cret@" + proxy.Address();
  ASSERT_TRUE(f.Aim("http://files.example/pub/f.zip"));
  ASSERT_TRUE(f.OpenAndProbe()) << f.Message();
  ASSERT_TRUE(proxy.WaitForFinished(1));
  const std::string request = proxy.requests()[0];
  EXPECT_EQ(FirstLine(request), "GET http://files.example:80/pub/f.zip HTTP/1.1");
  // Base64 of "joe:s@cret".
  EXPECT_NE(request.find("\r\nProxy-Authorization: Basic am9lOnNAY3JldA==\r\n"),
            std::string::npos)
      << request;
  EXPECT_EQ(request.find("\r\nAuthorization:"), std::string::npos) << request;
}

TEST(OpenConnection, HttpsThroughAProxyAsksForATunnelAndReportsARefusal) {
  FakeHttpServer proxy({{HttpResponse("HTTP/1.1 403 Filtered", {"Content-Length: 0"})}});
  Fixture f;
  f.config->https_proxy = "http://joe:pw@" + proxy.Address();
  ASSERT_TRUE(f.Aim("https://files.example:8443/pub/f.zip"));
  EXPECT_FALSE(OpenConnection(f.c.get()));
  EXPECT_EQ(f.Message(),
            "Proxy refused the connection to files.example:8443: HTTP/1.1 403 Filtered\n");
  EXPECT_EQ(f.c->data_socket, -1);
  ASSERT_TRUE(proxy.WaitForFinished(1));
  // The proxy learns the host and port, never the path or anything of the request itself.
  EXPECT_EQ(proxy.requests()[0],
            "CONNECT files.example:8443 HTTP/1.1\r\nHost: files.example:8443\r\n"
            "Proxy-Authorization: Basic am9lOnB3\r\n\r\n");
}

TEST(ProbeFile, RedirectToAnUnsupportedSchemeFailsAtOnce) {
  FakeHttpServer server({Redirect("sftp://joe:pw@127.0.0.1/pub/f.zip")});
  Fixture f;
  ASSERT_TRUE(f.Aim(server.Url("/f")));
  EXPECT_FALSE(f.OpenAndProbe());
  EXPECT_EQ(f.Message(),
            "Redirect to an address that cannot be fetched: sftp://joe:***@127.0.0.1/pub/f.zip "
            "(Unsupported scheme \"sftp\": only http, https and ftp can be downloaded.)\n");
  EXPECT_EQ(server.connections(), 1);
}

TEST(Transfer, RangesExtraHeadersAndTheBodyOnTheDataSocket) {
  FakeHttpServer server({{HttpResponse("HTTP/1.0 200 OK", {"Content-Length: 4"}, "DATA")},
                         {HttpResponse("HTTP/1.0 206 Partial", {"Content-Length: 2"}, "TA")},
                         {HttpResponse("HTTP/1.0 200 OK", {"Content-Length: 4"}, "DATA")}});
  Fixture f;
  f.config->extra_headers = {"Cookie: a=1", "X-Two: 2"};
  ASSERT_TRUE(f.Aim(server.Url("/f")));

  // From byte 0: no Range line, the extra headers in order, the body follows the header.
  f.c->next_byte = 0;
  ASSERT_TRUE(PrepareTransfer(f.c.get())) << f.Message();
  ASSERT_TRUE(StartTransfer(f.c.get())) << f.Message();
  char body[8] = {};
  ASSERT_EQ(recv(f.c->data_socket, body, sizeof body, MSG_WAITALL), 4);
  EXPECT_STREQ(body, "DATA");
  CloseConnection(f.c.get());

  f.c->next_byte = 2;
  f.c->last_byte = 3;
  ASSERT_TRUE(PrepareTransfer(f.c.get()));
  ASSERT_TRUE(StartTransfer(f.c.get())) << f.Message();
  CloseConnection(f.c.get());

  // A whole file sent in answer to a range would land at the wrong offset.
  ASSERT_TRUE(PrepareTransfer(f.c.get()));
  EXPECT_FALSE(StartTransfer(f.c.get()));
  EXPECT_EQ(f.Message(), "Server ignored the byte range.\n");
  CloseConnection(f.c.get());

  ASSERT_TRUE(server.WaitForFinished(3));
  auto requests = server.requests();
  EXPECT_EQ(requests[0].find("Range:"), std::string::npos);
  EXPECT_TRUE(requests[0].ends_with("Cookie: a=1\r\nX-Two: 2\r\n\r\n")) << requests[0];
  EXPECT_NE(requests[1].find("\r\nRange: bytes=2-3\r\nCookie: a=1\r\n"), std::string::npos);
}

// A scripted FTP server: the greeting, then one reply per command line.
struct FtpScript {
  std::vector<std::string> replies;  // replies[0] is the greeting
};

FakeServer::Handler PlayFtp(const FtpScript& script) {
  return [script](FakePeer& peer, int) {
    for (size_t i = 0; i < script.replies.size(); ++i) {
      if (i > 0 && !peer.ReadLine(nullptr)) return;
      if (!peer.Send(script.replies[i])) return;
    }
    peer.WaitForClientClose();
  };
}

TEST(OpenConnection, FtpRefusalStaysReadableAfterTheClose) {
  FakeServer server(PlayFtp({{"220 hello\r\n", "530 Not welcome here\r\n"}}));
  Fixture f;
  ASSERT_TRUE(f.Aim("ftp://127.0.0.1:" + std::to_string(server.port()) + "/pub/f.zip"));
  EXPECT_FALSE(OpenConnection(f.c.get()));
  EXPECT_EQ(f.c->ftp.reply, nullptr);  // released by the close
  EXPECT_EQ(f.Message(), "530 Not welcome here");
  server.Stop();
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0], std::string("USER anonymous\r\n"));
}

TEST(ProbeFile, FtpRefusedRestartStillLearnsTheSize) {
  FakeServer server(PlayFtp({{"220 hello\r\n", "331 Password\r\n", "230 In\r\n", "200 Binary\r\n",
                              "250 CWD ok\r\n", "500 REST not understood\r\n",
                              "213 123456\r\n"}}));
  Fixture f;
  ASSERT_TRUE(f.Aim("ftp://127.0.0.1:" + std::to_string(server.port()) + "/pub/f.zip"));
  ASSERT_TRUE(f.OpenAndProbe()) << f.Message();
  EXPECT_EQ(f.c->supported, 0);
  EXPECT_EQ(f.c->size, 123456);
  CloseConnection(f.c.get());
  server.Stop();
  EXPECT_EQ(server.received()[0],
            "USER anonymous\r\nPASS " + std::string(DefaultAnonymousPassword) +
                "\r\nTYPE I\r\nCWD /pub/\r\nREST 1\r\nSIZE f.zip\r\n");
}

}  // namespace
