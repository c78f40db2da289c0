// Every read of an answer is bounded while bytes keep coming: a fired wake-up ends it even when
// data is waiting (inside the TLS stream or on the socket), and an answer that never ends (a
// header, a proxy's answer to CONNECT, an FTP reply) fails once it passes its size limit.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "net/ftp.h"
#include "net/http.h"
#include "net/tcp.h"
#include "net/tls.h"
#include "net/url.h"
#include "tests/support/env_guard.h"
#include "tests/support/fake_server.h"
#include "tests/support/fake_tls.h"
#include "tests/support/test_certificates.h"

namespace {

using testsupport::FakePeer;
using testsupport::FakeServer;
using testsupport::FakeTlsHttpServer;

std::unique_ptr<HttpChannel> FreshChannel(int wake_fd) {
  auto channel = std::make_unique<HttpChannel>();
  channel->socket = -1;
  channel->wake_fd = wake_fd;
  return channel;
}

struct Wake {
  int fd = eventfd(0, EFD_CLOEXEC);
  ~Wake() { close(fd); }
  void Fire() const {
    uint64_t one = 1;
    EXPECT_EQ(write(fd, &one, sizeof one), 8);
  }
};

// Sends `first` and then `line` again and again until the client goes (at most 64 MB).
void Stream(FakePeer& peer, const std::string& first, const std::string& line) {
  if (!peer.Send(first)) return;
  std::string block;
  while (block.size() < 16384) block += line;
  for (size_t sent = 0; sent < (64u << 20) && peer.Send(block); sent += block.size()) {
  }
}

int PortOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

TEST(ReadBounds, AFiredWakeEndsTheReadThoughTheAnswerIsWaiting) {
  testsupport::TestCertificates certs;
  std::string error;
  ASSERT_TRUE(testsupport::GetTestCertificates(&certs, &error)) << error;
  EnvGuard trust("SSL_CERT_FILE", certs.authority.c_str());
  const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const std::string request = "GET / HTTP/1.0\r\n\r\n";

  {
    // Over TLS the whole answer comes in one record: once it is read into the stream, the
    // socket has nothing more to say, so only a look at the wake-up on every pass hears it.
    FakeTlsHttpServer server(certs.good, [&](const std::string&, int) { return answer; }, true);
    ASSERT_TRUE(server.ok());
    Wake wake;
    TlsClient* client = NewTlsClient();
    auto channel = FreshChannel(wake.fd);
    channel->tls_client = client;
    ASSERT_TRUE(HttpChannelOpen(channel.get(), nullptr, "", "", Https, "127.0.0.1",
                                PortOf(server.Url(""))))
        << channel->response;
    ASSERT_EQ(TlsSend(channel->tls, request.data(), request.size(), -1),
              static_cast<ssize_t>(request.size()));
    ASSERT_EQ(NetWaitReadable(channel->socket, 10000), 1);
    wake.Fire();
    EXPECT_FALSE(HttpReadResponse(channel.get()));
    EXPECT_EQ(channel->answered, 0);
    HttpChannelClose(channel.get());
    FreeTlsClient(client);
  }
  {
    FakeServer server([&](FakePeer& peer, int) {
      if (peer.ReadUntil("\r\n\r\n")) peer.Send(answer);
      peer.WaitForClientClose();
    });
    Wake wake;
    auto channel = FreshChannel(wake.fd);
    ASSERT_TRUE(HttpChannelOpen(channel.get(), nullptr, "", "", Http, "127.0.0.1", server.port()));
    ASSERT_EQ(NetSend(channel->socket, request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
    ASSERT_EQ(NetWaitReadable(channel->socket, 10000), 1);
    wake.Fire();
    EXPECT_FALSE(HttpReadResponse(channel.get()));
    HttpChannelClose(channel.get());
  }
  {
    FakeServer server([](FakePeer& peer, int) {
      peer.Send("220 ready\r\n");
      peer.WaitForClientClose();
    });
    Wake wake;
    FtpChannel ftp{};
    ftp.data_socket = -1;
    ftp.wake_fd = wake.fd;
    ftp.control_socket = OpenTcpSocket("127.0.0.1", server.port(), nullptr);
    ASSERT_GT(ftp.control_socket, 0);
    ASSERT_EQ(NetWaitReadable(ftp.control_socket, 10000), 1);
    wake.Fire();
    EXPECT_EQ(FtpReadReply(&ftp), -1);
    FtpChannelClose(&ftp);
  }
}

TEST(ReadBounds, AHeaderUpToTheLimitIsReadAndOneByteMoreRefused) {
  for (size_t extra : {size_t{0}, size_t{1}}) {
    std::string header = "HTTP/1.0 200 OK\r\nX-Filler: ";
    const std::string end = "\r\n\r\n";
    header += std::string(HttpHeaderLimit - header.size() - end.size() + extra, 'a') + end;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::thread writer([&] {
      EXPECT_EQ(write(fds[1], header.data(), header.size()), static_cast<ssize_t>(header.size()));
      close(fds[1]);
    });
    auto channel = FreshChannel(-1);
    channel->socket = fds[0];
    bool read = HttpReadResponse(channel.get());
    writer.join();
    EXPECT_EQ(read, extra == 0) << header.size() << " bytes";
    if (extra == 0) {
      EXPECT_EQ(channel->status, 200);
    }
    if (extra == 1) {
      EXPECT_EQ(channel->response, "Answer header too long (more than 64 KB).\n");
    }
    NetClose(&channel->socket);
  }
}

TEST(ReadBounds, AnswersThatNeverEndFailWithTheLimitNamed) {
  testsupport::TestCertificates certs;
  std::string error;
  ASSERT_TRUE(testsupport::GetTestCertificates(&certs, &error)) << error;
  EnvGuard trust("SSL_CERT_FILE", certs.authority.c_str());
  const std::string filler = "X-Filler: 0123456789abcdef\r\n";

  {
    FakeServer server([&](FakePeer& peer, int) {
      if (peer.ReadUntil("\r\n\r\n")) Stream(peer, "HTTP/1.0 200 OK\r\n", filler);
    });
    auto channel = FreshChannel(-1);
    ASSERT_TRUE(HttpChannelOpen(channel.get(), nullptr, "", "", Http, "127.0.0.1", server.port()));
    HttpBuildGet(channel.get(), "/f", "test");
    EXPECT_FALSE(HttpSendRequest(channel.get()));
    EXPECT_EQ(channel->response, "Answer header too long (more than 64 KB).\n");
    EXPECT_EQ(channel->answered, 0);
    HttpChannelClose(channel.get());
  }
  {
    // 4 MB of header lines stand in for an endless stream over TLS.
    std::string endless = "HTTP/1.0 200 OK\r\n";
    while (endless.size() < (4u << 20)) endless += filler;
    FakeTlsHttpServer server(certs.good, [&](const std::string&, int) { return endless; }, false);
    ASSERT_TRUE(server.ok());
    TlsClient* client = NewTlsClient();
    auto channel = FreshChannel(-1);
    channel->tls_client = client;
    ASSERT_TRUE(HttpChannelOpen(channel.get(), nullptr, "", "", Https, "127.0.0.1",
                                PortOf(server.Url(""))))
        << channel->response;
    HttpBuildGet(channel.get(), "/f", "test");
    EXPECT_FALSE(HttpSendRequest(channel.get()));
    EXPECT_EQ(channel->response, "Answer header too long (more than 64 KB).\n");
    HttpChannelClose(channel.get());
    FreeTlsClient(client);
  }
  {
    // A proxy that answers CONNECT without end.
    FakeServer proxy([&](FakePeer& peer, int) {
      if (peer.ReadUntil("\r\n\r\n")) Stream(peer, "HTTP/1.1 200 Connection established\r\n", filler);
    });
    auto channel = FreshChannel(-1);
    std::string address = "127.0.0.1:" + std::to_string(proxy.port());
    EXPECT_FALSE(HttpChannelOpen(channel.get(), address.c_str(), "", "", Https, "origin.example",
                                 443));
    EXPECT_EQ(channel->response,
                 "Proxy's answer to the tunnel request for origin.example:443 too long (more "
                 "than 64 KB).\n");
    EXPECT_EQ(channel->tls, nullptr);
    HttpChannelClose(channel.get());
  }
  {
    // An FTP reply of continuation lines without end; each line is short.
    FakeServer server([](FakePeer& peer, int) { Stream(peer, "", "220-Welcome, welcome\r\n"); });
    FtpChannel ftp{};
    ftp.data_socket = -1;
    ftp.control_socket = OpenTcpSocket("127.0.0.1", server.port(), nullptr);
    ASSERT_GT(ftp.control_socket, 0);
    EXPECT_EQ(FtpReadReply(&ftp), -1);
    EXPECT_STREQ(ftp.reply, "Reply too long (more than 256 KB).\n");
    FtpChannelClose(&ftp);
  }
}

}  // namespace
