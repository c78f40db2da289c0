#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/env_guard.h"
#include "tests/support/fake_http.h"
#include "tests/support/peer_nginx.h"
#include "tests/support/peer_tinyproxy.h"
#include "tests/support/test_certificates.h"
#include "tests/update/update_scratch.h"
#include "tests/update/update_site.h"
#include "update/fetch.h"
#include "update/replacement_script.h"

namespace {

using update_test::Exists;
using update_test::LoopbackSite;
using update_test::ReadFile;
using update_test::ScratchFolder;
using update_test::WriteFile;

// A loopback port with nobody listening.
int ClosedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

TEST(UpdateFetch, StoresDocumentOrLeavesFileAlone) {
  ScratchFolder site("site");
  ScratchFolder local("local");
  std::string document(300000, 'x');
  document += "end";
  WriteFile(site / "doc.bin", document);
  LoopbackSite server(site.path());
  ASSERT_TRUE(server.started());

  std::string path = local / "doc.bin";
  EXPECT_EQ(DownloadUrlToFile(server.url() + "/doc.bin", path), kFetchOk);
  EXPECT_EQ(ReadFile(path), document);

  // An error page is never stored: the earlier file stays as it was, and nothing else is left.
  EXPECT_EQ(DownloadUrlToFile(server.url() + "/missing", path), kFetchHttpError);
  EXPECT_EQ(ReadFile(path), document);

  std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/doc.bin";
  EXPECT_EQ(DownloadUrlToFile(refused, path), kFetchNetwork);
  EXPECT_EQ(DownloadUrlToFile("file://" + (site / "doc.bin"), path), kFetchNetwork);
  EXPECT_EQ(ReadFile(path), document);

  size_t files = 0;
  for (auto& entry : std::filesystem::directory_iterator(local.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST(UpdateFetch, MissingFolderGetsNothing) {
  ScratchFolder site("site");
  ScratchFolder local("local");
  WriteFile(site / "doc.bin", "data");
  LoopbackSite server(site.path());
  ASSERT_TRUE(server.started());
  EXPECT_EQ(DownloadUrlToFile(server.url() + "/doc.bin", local / "no folder/doc.bin"), kFetchFile);
  EXPECT_FALSE(Exists(local / "no folder"));
}

// HTTPS is spoken, and a certificate the system does not trust is refused: nothing is stored.
TEST(UpdateFetch, UntrustedCertificateIsRefused) {
  ScratchFolder site("site");
  ScratchFolder local("local");
  WriteFile(site / "doc.bin", "data");
  std::string certificate = local / "cert.pem";
  std::string key = local / "key.pem";
  std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                     "-addext subjectAltName=IP:127.0.0.1 -keyout " + ShellQuote(key) +
                     " -out " + ShellQuote(certificate) + " 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  LoopbackSite server(site.path(), certificate, key);
  ASSERT_TRUE(server.started());
  ASSERT_EQ(server.url().rfind("https://", 0), 0u);
  EXPECT_EQ(DownloadUrlToFile(server.url() + "/doc.bin", local / "doc.bin"), kFetchNetwork);
  EXPECT_FALSE(Exists(local / "doc.bin"));
}

// The fetch trusts what the download engine trusts (SSL_CERT_FILE) and goes through the proxy
// the engine would take, upper-case variable names included.
TEST(UpdateFetch, FollowsTheEnginesTrustAndProxySettings) {
  testsupport::TestCertificates certs;
  std::string error;
  ASSERT_TRUE(testsupport::GetTestCertificates(&certs, &error)) << error;
  if (!testsupport::TinyproxyPeer::Available()) GTEST_SKIP() << "tinyproxy is not installed";
  testsupport::TinyproxyPeer proxy;
  ASSERT_TRUE(proxy.Start(&error)) << error;
  ScratchFolder site("site");
  ScratchFolder local("local");
  WriteFile(site / "doc.bin", "data");
  LoopbackSite secure(site.path(), certs.good.certificate, certs.good.key);
  LoopbackSite plain(site.path());
  ASSERT_TRUE(secure.started() && plain.started());

  EnvGuard trust("SSL_CERT_FILE", certs.authority.c_str());
  EnvGuard http_lower("http_proxy", nullptr);
  EnvGuard http_upper("HTTP_PROXY", proxy.Url().c_str());
  EnvGuard https_proxy("https_proxy", proxy.Url().c_str());
  EnvGuard no_proxy("no_proxy", nullptr);
  EnvGuard no_proxy_upper("NO_PROXY", nullptr);
  EnvGuard cgi("REQUEST_METHOD", nullptr);
  EXPECT_EQ(DownloadUrlToFile(secure.url() + "/doc.bin", local / "a.bin"), kFetchOk);
  EXPECT_EQ(DownloadUrlToFile(plain.url() + "/doc.bin", local / "b.bin"), kFetchOk);
  auto requests = proxy.Requests();
  // The engine probes the document, then fetches it: every request of the https fetch is a
  // tunnel, every one of the http fetch asks the proxy for the whole URL.
  ASSERT_GE(requests.size(), 2u);
  size_t tunnels = 0;
  for (const std::string& request : requests) {
    if (request.rfind("CONNECT 127.0.0.1:", 0) == 0) {
      ++tunnels;
    } else {
      EXPECT_EQ(request.rfind("GET " + plain.url() + "/doc.bin HTTP/1.", 0), 0u) << request;
    }
  }
  EXPECT_GE(tunnels, 1u);
  EXPECT_LT(tunnels, requests.size());
  const size_t through_proxy = requests.size();

  EnvGuard bypass("no_proxy", "127.0.0.1");
  EXPECT_EQ(DownloadUrlToFile(secure.url() + "/doc.bin", local / "c.bin"), kFetchOk);
  EXPECT_EQ(proxy.Requests().size(), through_proxy);
  EXPECT_EQ(ReadFile(local / "c.bin"), "data");
}

// Through the engine: real nginx over TLS; redirects within https are followed, one to plain
// http is refused, and the document comes back into memory with nothing left on disk.
TEST(UpdateFetch, FollowsTheEnginesRedirectRulesIntoMemory) {
  testsupport::TestCertificates certs;
  std::string error;
  ASSERT_TRUE(testsupport::GetTestCertificates(&certs, &error)) << error;
  if (!testsupport::NginxPeer::Available()) GTEST_SKIP() << "nginx is not installed";
  testsupport::NginxOptions options;
  options.tls_certificate = certs.good.certificate;
  options.tls_key = certs.good.key;
  testsupport::NginxPeer nginx(options);
  ASSERT_TRUE(nginx.Start(&error)) << error;
  ASSERT_TRUE(nginx.WriteFile("doc.json", "{\"serial\": 3}"));
  EnvGuard trust("SSL_CERT_FILE", certs.authority.c_str());
  EnvGuard no_proxy("https_proxy", nullptr);
  EnvGuard no_proxy_upper("HTTPS_PROXY", nullptr);
  ScratchFolder scratch("scratch");

  std::string body, why;
  EXPECT_EQ(FetchToMemory(nginx.TlsUrl("/hop/2/doc.json"), scratch.path(), 1000, &body, &why), kFetchOk) << why;
  EXPECT_EQ(body, "{\"serial\": 3}");
  body.clear();
  EXPECT_EQ(FetchToMemory(nginx.TlsUrl("/to-http/doc.json"), scratch.path(), 1000, &body, &why), kFetchNetwork);
  EXPECT_EQ(body, "");
  EXPECT_EQ(FetchToMemory(nginx.TlsUrl("/missing.json"), scratch.path(), 1000, &body, &why), kFetchHttpError);
  EXPECT_EQ(DownloadUrlToFile(nginx.TlsUrl("/to-http/doc.json"), scratch / "doc.json"), kFetchNetwork);
  EXPECT_FALSE(Exists(scratch / "doc.json"));
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

// A document over the bound is given up, whether the server announces its size or not.
TEST(UpdateFetch, DocumentsOverTheBoundAreRefused) {
  ScratchFolder site("site");
  ScratchFolder scratch("scratch");
  WriteFile(site / "big.json", std::string(5000, ' '));
  LoopbackSite server(site.path());
  ASSERT_TRUE(server.started());
  std::string body, why;
  EXPECT_EQ(FetchToMemory(server.url() + "/big.json", scratch.path(), 4999, &body, &why), kFetchTooLarge);
  EXPECT_NE(why.find("larger"), std::string::npos) << why;
  EXPECT_EQ(FetchToMemory(server.url() + "/big.json", scratch.path(), 5000, &body, &why), kFetchOk) << why;
  EXPECT_EQ(body.size(), 5000u);

  // No length announced: the body runs until the server closes, far past the bound.
  testsupport::FakeHttpServer endless({{testsupport::HttpResponse(
      "HTTP/1.1 200 OK", {"Connection: close"}, std::string(1 << 20, 'x'))}});
  ASSERT_TRUE(endless.ok());
  EXPECT_EQ(FetchToMemory(endless.Url("/doc"), scratch.path(), 1000, &body, &why), kFetchTooLarge) << why;
  EXPECT_EQ(DownloadUrlToFile(endless.Url("/doc"), scratch / "doc", 1000), kFetchTooLarge);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

// What a fetch cut off by a killed process left is cleared at the next start; nothing else is
// touched, and a link is not followed.
TEST(UpdateFetch, LeftoversOfCutOffFetchesAreRemoved) {
  ScratchFolder data("data");
  ScratchFolder elsewhere("elsewhere");
  std::filesystem::create_directory(data / ".memory.fetch-Ab12Cd");
  WriteFile(data / ".memory.fetch-Ab12Cd/document", "part");
  WriteFile(data / ".memory.fetch-Ab12Cd/document.st", "state");
  std::filesystem::create_directory(data / ".version.ini.fetch-zzzzzz");
  WriteFile(elsewhere / "keep", "keep");
  std::filesystem::create_directory_symlink(elsewhere.path(), data / ".link.fetch-000000");
  std::filesystem::create_directory(data / "lxnote.fetch-abcdef");  // not hidden: not ours
  WriteFile(data / "catalogue.signed", "x");
  EXPECT_EQ(RemoveFetchLeftovers(data.path()), 2);
  EXPECT_FALSE(Exists(data / ".memory.fetch-Ab12Cd"));
  EXPECT_FALSE(Exists(data / ".version.ini.fetch-zzzzzz"));
  EXPECT_EQ(ReadFile(elsewhere / "keep"), "keep");
  EXPECT_TRUE(Exists(data / "lxnote.fetch-abcdef"));
  EXPECT_TRUE(Exists(data / "catalogue.signed"));
}

}  // namespace
