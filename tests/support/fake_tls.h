// A scripted HTTPS server on FakeServer: each connection makes a TLS handshake with the given
// certificate, reads one request header and sends what the script returns for it. With
// keep_open the connection then stays open until the client closes it, so that nothing but the
// TLS stream tells the client that the whole answer is there.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_server.h"
#include "tests/support/test_certificates.h"

namespace testsupport {

class FakeTlsHttpServer {
 public:
  // reply(request header, connection index) gives the bytes to send.
  using Reply = std::function<std::string(const std::string& request, int index)>;

  // timeout bounds every wait of a connection, the wait for the client's close included.
  FakeTlsHttpServer(const CertificatePair& pair, Reply reply, bool keep_open,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~FakeTlsHttpServer();
  FakeTlsHttpServer(const FakeTlsHttpServer&) = delete;
  FakeTlsHttpServer& operator=(const FakeTlsHttpServer&) = delete;

  // The certificate and key were loaded and the server listens.
  bool ok() const;
  // "https://127.0.0.1:<port><path>"
  std::string Url(const std::string& path) const;
  void Stop();
  // The server name (SNI) each handshake asked for, in order; "" for a handshake without one.
  std::vector<std::string> ServerNames() const;

  struct State;  // what the connection threads share with the server

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<FakeServer> server_;  // its threads use state_
};

}  // namespace testsupport
