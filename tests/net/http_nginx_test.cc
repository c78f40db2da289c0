// The HTTP side of the connection operations against a real nginx on loopback.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "net/connection.h"
#include "net/http.h"
#include "net/tcp.h"
#include "net/url.h"
#include "tests/support/peer_nginx.h"
#include "tests/support/test_bytes.h"

namespace {

using testsupport::PseudoRandomBytes;

using testsupport::NginxPeer;

// The fixture skips when nginx is missing and writes its files only after the server has started.
// Members are destroyed in reverse order, so c_, whose config points into config_, goes before
// config_.
class NginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NginxPeer::Available()) GTEST_SKIP() << "nginx is not installed";
    std::string error;
    ASSERT_TRUE(nginx_.Start(&error)) << error;
    ASSERT_TRUE(nginx_.WriteFile("pub/file.bin", file_));
    ASSERT_TRUE(nginx_.WriteFile("one.bin", "1"));
    SetDefaultConfig(config_.get());
    c_->config = config_.get();
    c_->local_interface = nullptr;
    c_->data_socket = -1;
  }
  void TearDown() override {
    CloseConnection(c_.get());
    nginx_.Stop();
  }
  // Parse, open and probe short-circuit. The first failure stops the chain and leaves its reason
  // in the connection's message.
  bool Probe(const std::string& path) {
    return ParseUrl(c_.get(), nginx_.Url(path).c_str()) && OpenConnection(c_.get()) &&
           ProbeFile(c_.get());
  }
  std::string Message() const { return c_->message; }
  // Reads the body from the data socket until the server closes it.
  // The answer's body: its Content-Length, or to the end of the stream without one.
  std::string ReadBody() {
    std::string body;
    char buffer[5120];
    int64_t length = -1;
    // Without a valid Content-Length, length stays -1 and reading runs until the stream ends. With
    // one, reading stops at that count, because a kept-alive connection is never closed by the
    // server and a further receive would block.
    if (HttpContentLength(&c_->http, &length) != HeaderState::Valid) length = -1;
    ssize_t n;
    while ((length < 0 || static_cast<int64_t>(body.size()) < length) &&
           (n = NetRecv(c_->data_socket, buffer, sizeof buffer)) > 0) {
      body.append(buffer, n);
    }
    return body;
  }

  NginxPeer nginx_;
  const std::string file_ = PseudoRandomBytes(300000);
  std::unique_ptr<EngineConfig> config_ = std::make_unique<EngineConfig>();
  std::unique_ptr<Connection> c_ = std::make_unique<Connection>();
};

TEST_F(NginxTest, ProbeLearnsTheSizeAndRangeSupport) {
  ASSERT_TRUE(Probe("/pub/file.bin")) << Message();
  EXPECT_EQ(c_->size, 300000);
  EXPECT_EQ(c_->supported, 1);
  EXPECT_EQ(c_->http.status, 206);
}

TEST_F(NginxTest, TheLineLimitIsWhatNginxTakes) {
  // "GET " + path + " HTTP/1.0": a path of HttpLineLimit - 13 characters fills the line.
  const std::string head = "/pub/file.bin?q=";
  // The limit in the refusal message is 8190, so fits has 8190 - 13 = 8177 characters. "GET " +
  // 8177 + " HTTP/1.0" is exactly 8190, and one more character makes 8191.
  const std::string fits = head + std::string(HttpLineLimit - 13 - head.size(), 'q');
  ASSERT_TRUE(Probe(fits)) << Message();
  EXPECT_EQ(c_->size, 300000);
  CloseConnection(c_.get());

  // One character more is refused here, naming the line, before anything is sent ...
  EXPECT_FALSE(Probe(fits + "q"));
  EXPECT_EQ(c_->http.too_long, 1);
  EXPECT_EQ(Message(), "Request line too long (8191 characters; servers take at most 8190).\n");
  CloseConnection(c_.get());

  // ... as nginx itself would refuse a longer one.
  int socket = OpenTcpSocket("127.0.0.1", nginx_.port(), nullptr);
  ASSERT_GT(socket, 0);
  std::string request = "GET " + fits + std::string(100, 'q') + " HTTP/1.0\r\nHost: x\r\n\r\n";
  ASSERT_EQ(NetSend(socket, request.data(), request.size(), -1),
            static_cast<ssize_t>(request.size()));
  char answer[64] = {};
  // More than 12 bytes must arrive so that the 12-byte status comparison reads only received
  // bytes.
  ASSERT_GT(NetRecv(socket, answer, sizeof answer - 1, -1), 12);
  EXPECT_EQ(std::string(answer, 12), "HTTP/1.1 414");
  NetClose(&socket);
}

TEST_F(NginxTest, WholeFileLocationGivesItsLengthAndNoRanges) {
  // This location answers the ranged probe with 200 and the whole body, so the size is still
  // learned but ranges count as unsupported.
  ASSERT_TRUE(Probe("/noranges/pub/file.bin")) << Message();
  EXPECT_EQ(c_->http.status, 200);
  EXPECT_EQ(c_->size, 300000);
  EXPECT_EQ(c_->supported, 0);
}

TEST_F(NginxTest, RangedGetReturnsExactlyTheRequestedBytes) {
  ASSERT_TRUE(ParseUrl(c_.get(), nginx_.Url("/pub/file.bin").c_str()));
  struct {
    int64_t first, last;
    size_t begin, count;
  } ranges[] = {{1000, 1999, 1000, 1000}, {299999, 0, 299999, 1}, {0, 0, 0, 300000}};
  // One kept-alive connection asks for every range in turn.
  int socket = -1;
  for (const auto& r : ranges) {
    c_->next_byte = r.first;
    c_->last_byte = r.last;
    ASSERT_TRUE(PrepareTransfer(c_.get())) << Message();
    ASSERT_TRUE(StartTransfer(c_.get())) << Message();
    EXPECT_EQ(c_->http.keep_alive, 1);
    // The first range records the socket, and each later range must arrive on that same socket,
    // which shows the connection was reused.
    if (socket < 0) socket = c_->http.socket;
    EXPECT_EQ(c_->http.socket, socket) << "range from " << r.first;
    std::string body = ReadBody();
    EXPECT_EQ(body.size(), r.count);
    EXPECT_TRUE(body == file_.substr(r.begin, r.count)) << "range from " << r.first;
  }
  CloseConnection(c_.get());
}

TEST_F(NginxTest, RateLimitedLocationServesTheSameBytes) {
  ASSERT_TRUE(ParseUrl(c_.get(), nginx_.Url("/slow/pub/file.bin").c_str()));
  c_->next_byte = 5;
  // Bytes 5 to 20004 inclusive are 20004 - 5 + 1 = 20000 bytes.
  c_->last_byte = 20004;
  ASSERT_TRUE(PrepareTransfer(c_.get()));
  ASSERT_TRUE(StartTransfer(c_.get())) << Message();
  EXPECT_TRUE(ReadBody() == file_.substr(5, 20000));
}

TEST_F(NginxTest, FourRedirectsAreFollowedAndTheFifthFails) {
  for (const char* chain : {"/hop/", "/rhop/"}) {
    ASSERT_TRUE(Probe(std::string(chain) + "4/pub/file.bin")) << chain << ": " << Message();
    EXPECT_EQ(c_->size, 300000);
    // After following the four hops, the connection's URL names the final file, not the first hop.
    EXPECT_EQ(FormatUrl(c_.get()), nginx_.Url("/pub/file.bin"));
    CloseConnection(c_.get());

    EXPECT_FALSE(Probe(std::string(chain) + "5/pub/file.bin")) << chain;
    EXPECT_EQ(Message(), "Too many redirects.\n");
    // A failed redirect chain leaves no data socket open.
    EXPECT_EQ(c_->data_socket, -1);
  }
}

TEST_F(NginxTest, FilesOfNoOrOneByteAreProbedWithTheirSize) {
  // An empty file has no byte 0 to give; the 416 answer still names the length.
  ASSERT_TRUE(nginx_.WriteFile("empty.bin", ""));
  // supported equals size in both cases, so the size serves as both expectations. The one-byte
  // file supports ranges (1) and the empty one does not (0).
  for (const auto& [path, size] : {std::pair{"/one.bin", 1}, std::pair{"/empty.bin", 0}}) {
    EXPECT_TRUE(Probe(path)) << path << ": " << Message();
    EXPECT_EQ(c_->size, size) << path;
    EXPECT_EQ(c_->supported, size) << path;
    CloseConnection(c_.get());
  }
}

TEST_F(NginxTest, FailuresReportTheStatusLine) {
  EXPECT_FALSE(Probe("/missing.bin"));
  // A failed probe reports the server's status line verbatim, with no trailing newline.
  EXPECT_EQ(Message(), "HTTP/1.1 404 Not Found");
}

}  // namespace
