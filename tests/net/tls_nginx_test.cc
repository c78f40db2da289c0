// The connection operations over TLS against a real nginx on loopback, with certificates the
// tests make (tests/support/test_certificates.h).
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "net/connection.h"
#include "net/tls.h"
#include "net/url.h"
#include "tests/support/env_guard.h"
#include "tests/support/fake_server.h"
#include "tests/support/peer_nginx.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_certificates.h"

namespace {

using testsupport::PseudoRandomBytes;

using testsupport::CertificatePair;
using testsupport::NginxOptions;
using testsupport::NginxPeer;
using testsupport::TestCertificates;

// A connection with a TLS context of its own, made after SSL_CERT_FILE names the test
// authority (the context reads the trust store when first used).
struct TlsFixture {
  explicit TlsFixture(const std::string& trust) : trust_file("SSL_CERT_FILE", trust.c_str()) {
    SetDefaultConfig(config.get());
    c->config = config.get();
    c->local_interface = nullptr;
    c->data_socket = -1;
    c->tls_client = client;
  }
  ~TlsFixture() {
    CloseConnection(c.get());
    FreeTlsClient(client);
  }
  bool Probe(const std::string& url) {
    return ParseUrl(c.get(), url.c_str()) && OpenConnection(c.get()) && ProbeFile(c.get());
  }
  std::string Message() const { return c->message; }
  // The answer's body: its Content-Length, or to the end of the stream without one.
  std::string ReadBody() {
    std::string body;
    char buffer[5000];
    int64_t length = -1;
    if (HttpContentLength(&c->http, &length) != HeaderState::Valid) length = -1;
    ssize_t n;
    while ((length < 0 || static_cast<int64_t>(body.size()) < length) &&
           (n = ReceiveDataWaiting(c.get(), buffer, sizeof buffer)) > 0) {
      body.append(buffer, n);
    }
    return body;
  }

  EnvGuard trust_file;
  TlsClient* client = NewTlsClient();
  std::unique_ptr<EngineConfig> config = std::make_unique<EngineConfig>();
  std::unique_ptr<Connection> c = std::make_unique<Connection>();
};

class TlsNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NginxPeer::Available()) GTEST_SKIP() << "nginx is not installed";
    std::string error;
    ASSERT_TRUE(testsupport::GetTestCertificates(&certs_, &error)) << error;
  }
  // Starts nginx with a TLS listener that shows pair.
  std::unique_ptr<NginxPeer> Serve(const CertificatePair& pair) {
    NginxOptions options;
    options.tls_certificate = pair.certificate;
    options.tls_key = pair.key;
    auto nginx = std::make_unique<NginxPeer>(options);
    std::string error;
    EXPECT_TRUE(nginx->Start(&error)) << error;
    EXPECT_TRUE(nginx->WriteFile("pub/file.bin", file_));
    return nginx;
  }

  TestCertificates certs_;
  const std::string file_ = PseudoRandomBytes(300000);
};

TEST_F(TlsNginx, ProbeAndRangedTransfersOverTlsResumeTheFirstSession) {
  auto nginx = Serve(certs_.good);
  TlsFixture f(certs_.authority);
  ASSERT_TRUE(f.Probe(nginx->TlsUrl("/pub/file.bin"))) << f.Message();
  EXPECT_EQ(f.c->protocol, Https);
  EXPECT_EQ(f.c->size, 300000);
  EXPECT_EQ(f.c->supported, 1);
  CloseConnection(f.c.get());  // its answer, the file from byte 0, is not wanted here

  struct {
    int64_t first, last;
    size_t begin, count;
  } ranges[] = {{1000, 1999, 1000, 1000}, {299999, 0, 299999, 1}, {0, 0, 0, 300000}};
  for (const auto& r : ranges) {
    f.c->next_byte = r.first;
    f.c->last_byte = r.last;
    ASSERT_TRUE(PrepareTransfer(f.c.get())) << f.Message();
    ASSERT_TRUE(StartTransfer(f.c.get())) << f.Message();
    // Each later connection of the same context resumes the session of the first.
    EXPECT_TRUE(TlsSessionReused(f.c->http.tls)) << "range from " << r.first;
    std::string body = f.ReadBody();
    CloseConnection(f.c.get());
    EXPECT_TRUE(body == file_.substr(r.begin, r.count)) << "range from " << r.first;
  }
}

TEST_F(TlsNginx, BadCertificatesFailWithTheirReason) {
  struct Case {
    const CertificatePair* shown;
    std::string trusted;
    std::string message;
  } cases[] = {
      {&certs_.expired, certs_.authority,
       "Certificate of 127.0.0.1 not trusted: certificate has expired\n"},
      {&certs_.other_host, certs_.authority,
       "Certificate of 127.0.0.1 not trusted: IP address mismatch (it is issued for "
       "other.example)\n"},
      {&certs_.self_signed, certs_.authority,
       "Certificate of 127.0.0.1 not trusted: self-signed certificate\n"},
      // A good certificate from an authority the trust store does not hold.
      {&certs_.good, certs_.self_signed.certificate,
       "Certificate of 127.0.0.1 not trusted: unable to get local issuer certificate\n"},
  };
  for (const Case& c : cases) {
    auto nginx = Serve(*c.shown);
    TlsFixture f(c.trusted);
    EXPECT_FALSE(f.Probe(nginx->TlsUrl("/pub/file.bin"))) << c.shown->certificate;
    EXPECT_EQ(f.Message(), c.message);
    EXPECT_EQ(f.c->data_socket, -1);
    EXPECT_EQ(f.c->http.tls, nullptr);
    // Nothing was asked of the server: the request never left.
    EXPECT_TRUE(nginx->Requests().empty());
  }
}

TEST_F(TlsNginx, NoTlsOnTheOtherSideIsAHandshakeFailure) {
  auto nginx = Serve(certs_.good);
  TlsFixture f(certs_.authority);
  std::string url = "https://127.0.0.1:" + std::to_string(nginx->port()) + "/pub/file.bin";
  EXPECT_FALSE(f.Probe(url));
  std::string expected = "TLS handshake with 127.0.0.1:" + std::to_string(nginx->port()) +
                         " failed: ";
  EXPECT_EQ(f.Message().substr(0, expected.size()), expected) << f.Message();
}

TEST_F(TlsNginx, RedirectsUpToTlsAreFollowedAndDownFromItRefused) {
  auto nginx = Serve(certs_.good);
  {
    TlsFixture f(certs_.authority);
    ASSERT_TRUE(f.Probe(nginx->Url("/to-https/pub/file.bin"))) << f.Message();
    EXPECT_EQ(FormatUrl(f.c.get()), nginx->TlsUrl("/pub/file.bin"));
    EXPECT_EQ(f.c->size, 300000);
  }
  {
    // A redirect with a bare path stays on https.
    TlsFixture f(certs_.authority);
    ASSERT_TRUE(f.Probe(nginx->TlsUrl("/rhop/2/pub/file.bin"))) << f.Message();
    EXPECT_EQ(FormatUrl(f.c.get()), nginx->TlsUrl("/pub/file.bin"));
  }
  {
    TlsFixture f(certs_.authority);
    EXPECT_FALSE(f.Probe(nginx->TlsUrl("/to-http/pub/file.bin")));
    EXPECT_EQ(f.Message(), "Redirect from https to http refused (it would drop the encryption): " +
                               nginx->Url("/pub/file.bin") + "\n");
  }
}

TEST(TlsHandshake, AWakeEndsAHandshakeTheServerNeverAnswers) {
  testsupport::FakeServer silent([](testsupport::FakePeer& peer, int) { peer.Hang(); });
  TlsFixture f("/nonexistent");
  int wake = eventfd(0, EFD_CLOEXEC);
  f.c->wake_fd = wake;
  ASSERT_TRUE(ParseUrl(f.c.get(), ("https://127.0.0.1:" + std::to_string(silent.port()) + "/f")
                                      .c_str()));
  std::thread waker([wake] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    uint64_t one = 1;
    EXPECT_EQ(write(wake, &one, sizeof one), 8);
  });
  EXPECT_FALSE(OpenConnection(f.c.get()));
  waker.join();
  EXPECT_EQ(f.Message(), "TLS handshake with 127.0.0.1:" + std::to_string(silent.port()) +
                             " abandoned\n");
  EXPECT_EQ(f.c->data_socket, -1);
  close(wake);
}

}  // namespace
