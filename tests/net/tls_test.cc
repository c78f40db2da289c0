// The TLS stream against scripted servers: host names as certificates, SNI and the session
// cache see them, and how a broken handshake is reported.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/tcp.h"
#include "net/tls.h"
#include "tests/support/env_guard.h"
#include "tests/support/fake_server.h"
#include "tests/support/fake_tls.h"
#include "tests/support/test_certificates.h"

namespace {

using testsupport::FakePeer;
using testsupport::FakeServer;
using testsupport::FakeTlsHttpServer;

// One request over a fresh stream of client to 127.0.0.1:port, named host: whether the
// handshake resumed a session, and the answer (read to the end, which also takes in the
// server's session tickets). *error holds why the handshake failed.
struct Exchange {
  bool connected = false;
  bool reused = false;
  std::string answer;
  std::string error;
};

Exchange Fetch(TlsClient* client, int port, const char* host) {
  Exchange result;
  int fd = OpenTcpSocket("127.0.0.1", port, nullptr);
  if (fd < 0) {
    result.error = "no connection";
    return result;
  }
  TlsStream* stream = TlsConnect(client, fd, host, port, -1, &result.error);
  if (stream != nullptr) {
    result.connected = true;
    result.reused = TlsSessionReused(stream);
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    if (TlsSend(stream, request.data(), request.size(), -1) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[512];
      ssize_t n;
      while ((n = TlsReceive(stream, buffer, sizeof buffer, -1)) > 0) result.answer.append(buffer, n);
    }
    TlsClose(stream);
  }
  close(fd);
  return result;
}

TEST(TlsHostNames, ATrailingDotNamesTheSameHostForTheCertificateSniAndSessions) {
  testsupport::TestCertificates certs;
  std::string error;
  ASSERT_TRUE(testsupport::GetTestCertificates(&certs, &error)) << error;
  FakeTlsHttpServer server(
      certs.good, [](const std::string&, int) { return std::string("HTTP/1.0 200 OK\r\n\r\nok"); },
      false);
  ASSERT_TRUE(server.ok());
  EnvGuard trust("SSL_CERT_FILE", certs.authority.c_str());
  TlsClient* client = NewTlsClient();
  const int port = std::stoi(server.Url("").substr(server.Url("").rfind(':') + 1));

  // The certificate names "localhost"; "localhost." is the same host, so it is accepted, and
  // a session made under one spelling is resumed under the other.
  struct Step {
    const char* host;
    bool reused;
  } steps[] = {{"localhost.", false}, {"localhost", true}, {"localhost.", true}};
  for (const Step& step : steps) {
    Exchange e = Fetch(client, port, step.host);
    ASSERT_TRUE(e.connected) << step.host << ": " << e.error;
    EXPECT_EQ(e.reused, step.reused) << step.host;
    EXPECT_EQ(e.answer, "HTTP/1.0 200 OK\r\n\r\nok") << step.host;
  }
  // SNI never carries the dot (RFC 6066).
  EXPECT_EQ(server.ServerNames(), std::vector<std::string>(3, "localhost"));
  FreeTlsClient(client);
}

// The trust store is loaded once and shared, yet a context made after the trust file was
// rewritten in place, or after SSL_CERT_FILE names another file, trusts what it says now.
TEST(TlsTrust, ANewContextTrustsWhatTheTrustFileSaysNow) {
  testsupport::TestCertificates certs;
  std::string error;
  ASSERT_TRUE(testsupport::GetTestCertificates(&certs, &error)) << error;
  FakeTlsHttpServer server(
      certs.good, [](const std::string&, int) { return std::string("HTTP/1.0 200 OK\r\n\r\nok"); }, false);
  ASSERT_TRUE(server.ok());
  const int port = std::stoi(server.Url("").substr(server.Url("").rfind(':') + 1));
  const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) /
                                       ("trust-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path trust_file = folder / "trust.pem";
  auto trust = [&](const std::string& source) {
    std::filesystem::copy_file(source, trust_file, std::filesystem::copy_options::overwrite_existing);
  };
  // Another authority's certificate: the test server's is not vouched for by it.
  const std::string stranger = certs.self_signed.certificate;

  struct Step {
    const char* what;
    std::string file_named;        // what SSL_CERT_FILE names
    std::string trust_file_holds;  // copied into trust_file first ("": left as it is)
    bool trusted;
  } steps[] = {
      {"the test authority", trust_file.string(), certs.authority, true},
      {"rewritten in place with a stranger", trust_file.string(), stranger, false},
      {"the authority again", trust_file.string(), certs.authority, true},
      {"another file named", stranger, "", false},
      {"the first file named again", trust_file.string(), "", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (!step.trust_file_holds.empty()) trust(step.trust_file_holds);
    EnvGuard named("SSL_CERT_FILE", step.file_named.c_str());
    TlsClient* client = NewTlsClient();
    const Exchange e = Fetch(client, port, "localhost");
    EXPECT_EQ(e.connected, step.trusted) << e.error;
    EXPECT_EQ(e.answer, step.trusted ? "HTTP/1.0 200 OK\r\n\r\nok" : "");
    FreeTlsClient(client);
  }
  std::filesystem::remove_all(folder);
}

TEST(TlsHandshake, AResetDuringTheHandshakeSaysSo) {
  // Takes the client's hello, then drops the connection with a reset (SO_LINGER of 0).
  FakeServer server([](FakePeer& peer, int) {
    std::string hello;
    peer.ReadExactly(5, &hello);
    linger abort = {1, 0};
    setsockopt(peer.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  });
  ASSERT_TRUE(server.ok());
  EnvGuard trust("SSL_CERT_FILE", "/nonexistent");
  TlsClient* client = NewTlsClient();
  Exchange e = Fetch(client, server.port(), "localhost");
  EXPECT_FALSE(e.connected);
  EXPECT_EQ(e.error, "TLS handshake with localhost:" + std::to_string(server.port()) +
                         " failed: the server reset the connection");
  FreeTlsClient(client);

  // A server that just closes (having read the whole hello, so that nothing unread makes the
  // system reset the connection) is still told apart from one that resets.
  FakeServer closing([](FakePeer& peer, int) {
    std::string header;
    if (!peer.ReadExactly(5, &header)) return;
    size_t length = static_cast<unsigned char>(header[3]) * 256u +
                    static_cast<unsigned char>(header[4]);
    peer.ReadExactly(length);
  });
  client = NewTlsClient();
  e = Fetch(client, closing.port(), "localhost");
  EXPECT_FALSE(e.connected);
  const std::string failed = "TLS handshake with localhost:" + std::to_string(closing.port()) +
                             " failed: ";
  EXPECT_EQ(e.error.substr(0, failed.size()), failed) << e.error;
  EXPECT_EQ(e.error.find("reset"), std::string::npos) << e.error;
  FreeTlsClient(client);
}

}  // namespace
