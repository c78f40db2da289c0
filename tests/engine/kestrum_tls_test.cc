// kestrum over HTTPS and through proxies, against real peers: nginx with TLS (certificates the
// tests make) and Debian's tinyproxy, all on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_tls.h"
#include "tests/support/kestrum_process.h"
#include "tests/support/local_peer.h"
#include "tests/support/peer_nginx.h"
#include "tests/support/peer_tinyproxy.h"
#include "tests/support/read_file.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_certificates.h"

namespace {

using testsupport::PseudoRandomBytes;

using testsupport::CertificatePair;
using testsupport::KestrumProcess;
using testsupport::NginxOptions;
using testsupport::NginxPeer;
using testsupport::ReadFile;
using testsupport::TinyproxyOptions;
using testsupport::TinyproxyPeer;

const std::string kKestrum = TOLVANE_BINARY_DIR "/engine/kestrum";

size_t CountEndingWith(const std::vector<std::string>& lines, const std::string& tail) {
  size_t n = 0;
  for (const std::string& line : lines) n += line.ends_with(tail) ? 1 : 0;
  return n;
}

class KestrumTls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NginxPeer::Available()) GTEST_SKIP() << "nginx is not installed";
    std::string error;
    ASSERT_TRUE(testsupport::GetTestCertificates(&certs_, &error)) << error;
    dir_ = std::filesystem::temp_directory_path() /
           ("kestrum_tls_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // nginx with its TLS listener showing pair (the good certificate unless told), serving body
  // as /pub/f.bin; rate holds each connection of /slow/.
  std::unique_ptr<NginxPeer> Serve(const std::string& body,
                                   const CertificatePair* pair = nullptr,
                                   const std::string& rate = "256k") {
    if (pair == nullptr) pair = &certs_.good;
    NginxOptions options;
    options.rate = rate;
    options.tls_certificate = pair->certificate;
    options.tls_key = pair->key;
    auto nginx = std::make_unique<NginxPeer>(options);
    std::string error;
    EXPECT_TRUE(nginx->Start(&error)) << error;
    EXPECT_TRUE(nginx->WriteFile("pub/f.bin", body));
    return nginx;
  }

  std::string TrustTest() const { return "SSL_CERT_FILE=" + certs_.authority; }

  // Runs kestrum to its end; output_ holds what it printed.
  int Run(const std::vector<std::string>& arguments, std::vector<std::string> env = {}) {
    KestrumProcess p(kKestrum, arguments, Path("log"), env);
    int status = p.Wait(60);
    output_ = p.Output();
    return status;
  }

  testsupport::TestCertificates certs_;
  std::filesystem::path dir_;
  std::string output_;
};

TEST_F(KestrumTls, FiveConnectionsGiveTheSameBytesWithOneFullHandshake) {
  std::string body = PseudoRandomBytes(3 * 1024 * 1024 + 17);
  auto nginx = Serve(body);
  // Three ranges of a mebibyte: the probe's answer (two pieces from byte 0) goes past
  // connection 0's range, so that connection ends there and every later request comes on a
  // connection of its own.
  ASSERT_EQ(Run({"-n", "5", "-F", "-o", Path("f.bin"), nginx->TlsUrl("/pub/f.bin")}, {TrustTest()}),
            0)
      << output_;
  EXPECT_TRUE(ReadFile(Path("f.bin")) == body);
  // The probe makes the only full handshake; the other connections resume its session.
  auto requests = nginx->Requests();
  EXPECT_EQ(CountEndingWith(requests, " ."), 1u);
  EXPECT_GE(CountEndingWith(requests, " r"), 2u);
}

TEST_F(KestrumTls, KilledMidDownloadTheSameCommandFinishesOverHttps) {
  std::string body = PseudoRandomBytes(4 * 1024 * 1024 + 5);
  auto nginx = Serve(body, nullptr, "512k");
  std::vector<std::string> command = {"-o", Path("k.bin"), nginx->TlsUrl("/slow/pub/f.bin")};
  KestrumProcess first(kKestrum, command, Path("log1"), {TrustTest()});
  // A state file with progress in it: written once a second while bytes arrive.
  for (int i = 0; i < 300 && !std::filesystem::exists(Path("k.bin.st")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  kill(first.pid, SIGKILL);
  first.Wait(5);
  ASSERT_TRUE(std::filesystem::exists(Path("k.bin.st"))) << first.Output();
  ASSERT_EQ(Run(command, {TrustTest()}), 0) << output_;
  EXPECT_NE(output_.find("State file found: "), std::string::npos) << output_;
  EXPECT_TRUE(ReadFile(Path("k.bin")) == body);
  EXPECT_FALSE(std::filesystem::exists(Path("k.bin.st")));
}

TEST_F(KestrumTls, ACertificateThatDoesNotVerifyWritesNothing) {
  struct Case {
    const CertificatePair* shown;
    std::string trust;
    std::string says;
  } cases[] = {
      {&certs_.expired, TrustTest(), "not trusted: certificate has expired"},
      {&certs_.other_host, TrustTest(), "not trusted: IP address mismatch"},
      {&certs_.self_signed, TrustTest(), "not trusted: self-signed certificate"},
      // The system's own trust store does not hold the test authority.
      {&certs_.good, "SSL_CERT_DIR=/nonexistent", "not trusted: unable to get local issuer"},
  };
  std::string body = PseudoRandomBytes(1000);
  for (const Case& c : cases) {
    auto nginx = Serve(body, c.shown);
    EXPECT_EQ(Run({"-o", Path("bad.bin"), nginx->TlsUrl("/pub/f.bin")}, {c.trust}), 5)
        << output_;
    EXPECT_NE(output_.find("Certificate of 127.0.0.1 " + c.says), std::string::npos) << output_;
    EXPECT_FALSE(std::filesystem::exists(Path("bad.bin"))) << c.says;
  }
}

TEST_F(KestrumTls, FromHttpUpToHttpsIsFollowedAndBackDownIsRefused) {
  std::string body = PseudoRandomBytes(200000);
  auto nginx = Serve(body);
  ASSERT_EQ(Run({"-o", Path("up.bin"), nginx->Url("/to-https/pub/f.bin")}, {TrustTest()}), 0)
      << output_;
  EXPECT_TRUE(ReadFile(Path("up.bin")) == body);

  // The server answered, but not with the file.
  EXPECT_EQ(Run({"-o", Path("down.bin"), nginx->TlsUrl("/to-http/pub/f.bin")}, {TrustTest()}),
            8);
  EXPECT_NE(output_.find("Redirect from https to http refused (it would drop the encryption): " +
                         nginx->Url("/pub/f.bin")),
            std::string::npos)
      << output_;
  EXPECT_FALSE(std::filesystem::exists(Path("down.bin")));
}

TEST_F(KestrumTls, BytesWaitingInsideTheTlsStreamAreReadWithoutTheSocket) {
  // The answer arrives with its header in one record, and the server then keeps the
  // connection open: only the TLS stream, never the socket, says that the bytes are there.
  std::string body = PseudoRandomBytes(3000);
  testsupport::FakeTlsHttpServer server(
      certs_.good,
      [&](const std::string& request, int) {
        if (request.find("\r\nRange: bytes=1-\r\n") != std::string::npos) {
          return "HTTP/1.0 206 Partial Content\r\nContent-Length: " +
                 std::to_string(body.size() - 1) + "\r\n\r\n" + body.substr(1);
        }
        return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
      },
      true, std::chrono::seconds(90));
  ASSERT_TRUE(server.ok());
  ASSERT_EQ(Run({"-n", "1", "-o", Path("p.bin"), server.Url("/p.bin")}, {TrustTest()}), 0)
      << output_;
  EXPECT_TRUE(ReadFile(Path("p.bin")) == body);
}

class KestrumProxy : public KestrumTls {
 protected:
  void SetUp() override {
    KestrumTls::SetUp();
    if (IsSkipped()) return;
    if (!TinyproxyPeer::Available()) GTEST_SKIP() << "tinyproxy is not installed";
    body_ = PseudoRandomBytes(300000);
    nginx_ = Serve(body_);
  }

  // A dead address: a port nothing listens on.
  static std::string Nowhere() {
    return "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
  }

  std::string body_;
  std::unique_ptr<NginxPeer> nginx_;
};

TEST_F(KestrumProxy, TheEnvironmentsProxyCarriesHttpAndTunnelsHttps) {
  TinyproxyPeer proxy;
  std::string error;
  ASSERT_TRUE(proxy.Start(&error)) << error;
  std::vector<std::string> env = {TrustTest(), "http_proxy=" + proxy.Url(),
                                  "HTTPS_PROXY=" + proxy.Url()};
  ASSERT_EQ(Run({"-k", "4096", "-o", Path("plain.bin"), nginx_->Url("/pub/f.bin")}, env), 0)
      << output_;
  EXPECT_TRUE(ReadFile(Path("plain.bin")) == body_);
  ASSERT_EQ(Run({"-k", "4096", "-o", Path("tls.bin"), nginx_->TlsUrl("/pub/f.bin")}, env), 0)
      << output_;
  EXPECT_TRUE(ReadFile(Path("tls.bin")) == body_);

  std::string plain_get = "GET " + nginx_->Url("/pub/f.bin") + " HTTP/1.1";
  std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(nginx_->tls_port()) + " HTTP/1.1";
  size_t gets = 0, tunnels = 0;
  for (const std::string& line : proxy.Requests()) {
    gets += line == plain_get ? 1 : 0;
    tunnels += line == tunnel ? 1 : 0;
    // The proxy never sees what goes through a tunnel.
    EXPECT_EQ(line.find("https://"), std::string::npos) << line;
  }
  EXPECT_GE(gets, 2u);    // the probe and the transfers
  EXPECT_GE(tunnels, 2u);
}

TEST_F(KestrumProxy, NoProxyAndTheOptionsWinOverTheEnvironment) {
  TinyproxyPeer proxy;
  std::string error;
  ASSERT_TRUE(proxy.Start(&error)) << error;
  // The environment names a proxy that is not there: following it would fail.
  std::vector<std::string> env = {TrustTest(), "http_proxy=" + Nowhere(),
                                  "https_proxy=" + Nowhere(), "no_proxy=localhost,127.0.0.1"};
  ASSERT_EQ(Run({"-o", Path("a.bin"), nginx_->TlsUrl("/pub/f.bin")}, env), 0) << output_;
  env.pop_back();
  ASSERT_EQ(Run({"-N", "-o", Path("b.bin"), nginx_->Url("/pub/f.bin")}, env), 0) << output_;
  EXPECT_TRUE(proxy.Requests().empty());
  ASSERT_EQ(Run({"-p", proxy.Url(), "-o", Path("c.bin"), nginx_->TlsUrl("/pub/f.bin")}, env), 0)
      << output_;
  EXPECT_FALSE(proxy.Requests().empty());
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
    EXPECT_TRUE(ReadFile(Path(name)) == body_) << name;
  }
}

TEST_F(KestrumProxy, AProxyLoginIsSentAndItsPasswordNeverShown) {
  TinyproxyOptions options;
  options.user = "joe";
  options.password = "s3cret";
  TinyproxyPeer proxy(options);
  std::string error;
  ASSERT_TRUE(proxy.Start(&error)) << error;
  ASSERT_EQ(Run({"-o", Path("ok.bin"), nginx_->TlsUrl("/pub/f.bin")},
                {TrustTest(), "https_proxy=" + proxy.Url(true)}),
            0)
      << output_;
  EXPECT_TRUE(ReadFile(Path("ok.bin")) == body_);

  // tinyproxy refuses a wrong login with 401 (the standard answer would be 407); the message
  // is its status line either way.
  auto refused = [&](const std::string& prefix) {
    return output_.find(prefix + "HTTP/1.0 401 Unauthorized\n") != std::string::npos ||
           output_.find(prefix + "HTTP/1.0 407 ") != std::string::npos;
  };
  std::string wrong = "http://joe:Wr0ngPa55@127.0.0.1:" + std::to_string(proxy.port());
  EXPECT_EQ(Run({"-v", "-p", wrong, "-o", Path("no.bin"), nginx_->TlsUrl("/pub/f.bin")},
                {TrustTest()}),
            8);
  EXPECT_TRUE(refused("Proxy refused the connection to 127.0.0.1:" +
                      std::to_string(nginx_->tls_port()) + ": "))
      << output_;
  EXPECT_EQ(output_.find("Wr0ngPa55"), std::string::npos) << output_;
  EXPECT_EQ(Run({"-v", "-p", wrong, "-o", Path("no.bin"), nginx_->Url("/pub/f.bin")},
                {TrustTest()}),
            8);
  EXPECT_TRUE(refused("\n")) << output_;
  EXPECT_EQ(output_.find("Wr0ngPa55"), std::string::npos) << output_;
  EXPECT_FALSE(std::filesystem::exists(Path("no.bin")));
}

TEST_F(KestrumProxy, AProxysRefusalIsReportedWithItsStatusLine) {
  TinyproxyOptions options;
  options.connect_ports = {443};
  TinyproxyPeer proxy(options);
  std::string error;
  ASSERT_TRUE(proxy.Start(&error)) << error;
  EXPECT_EQ(Run({"-o", Path("no.bin"), nginx_->TlsUrl("/pub/f.bin")},
                {TrustTest(), "https_proxy=" + proxy.Url()}),
            8);
  EXPECT_NE(output_.find("Proxy refused the connection to 127.0.0.1:" +
                         std::to_string(nginx_->tls_port()) + ": HTTP/1.1 403 "),
            std::string::npos)
      << output_;
}

}  // namespace
