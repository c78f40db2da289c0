/*
 * Serves HTTPS on top of FakeServer. Each connection makes a server-side TLS handshake on the
 * peer's socket, records the SNI name, reads one request header and writes the reply callback's
 * answer. The SSL_CTX, the callback and the recorded names live in a shared State, and the handler
 * lambda holds its own reference to it.
 */
#include "tests/support/fake_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <mutex>

namespace testsupport {

struct FakeTlsHttpServer::State {
  SSL_CTX* context = nullptr;
  Reply reply;
  bool keep_open = false;
  std::mutex mutex;
  std::vector<std::string> server_names;
  ~State() { SSL_CTX_free(context); }
};

namespace {

// Reads from the TLS stream until the request header ends; false when the client went.
bool ReadHeader(SSL* ssl, std::string* header) {
  char byte;
  // One byte per SSL_read leaves any bytes after the header's empty line unread.
  while (header->find("\r\n\r\n") == std::string::npos) {
    if (SSL_read(ssl, &byte, 1) != 1) return false;
    header->push_back(byte);
  }
  return true;
}

void Serve(const std::shared_ptr<FakeTlsHttpServer::State>& state, FakePeer& peer, int index) {
  SSL* ssl = SSL_new(state->context);
  if (ssl == nullptr) return;
  SSL_set_fd(ssl, peer.fd());
  std::string request;
  bool accepted = SSL_accept(ssl) == 1;
  if (accepted) {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    std::lock_guard<std::mutex> hold(state->mutex);
    // A handshake without SNI is recorded as "", so the list has one entry per completed
    // handshake.
    state->server_names.push_back(name != nullptr ? name : "");
  }
  if (accepted && ReadHeader(ssl, &request)) {
    std::string answer = state->reply(request, index);
    // With keep_open and a successful write, no close_notify is sent. Otherwise SSL_shutdown sends
    // it, and the client sees the end of the TLS stream.
    if (SSL_write(ssl, answer.data(), static_cast<int>(answer.size())) > 0 && state->keep_open) {
      // Nothing more, not even the end of the stream, until the client closes (bounded by the
      // peer's wait).
      peer.WaitForClientClose();
    } else {
      SSL_shutdown(ssl);
    }
  }
  SSL_free(ssl);
  // Clears this thread's OpenSSL error queue so errors from a failed handshake or read do not
  // linger.
  ERR_clear_error();
}

}  // namespace

FakeTlsHttpServer::FakeTlsHttpServer(const CertificatePair& pair, Reply reply, bool keep_open,
                                     std::chrono::milliseconds timeout)
    : state_(std::make_shared<State>()) {
  state_->reply = std::move(reply);
  state_->keep_open = keep_open;
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  // If loading fails, context stays null: ok() reports false and the handler returns at once for
  // every connection.
  if (context != nullptr &&
      SSL_CTX_use_certificate_chain_file(context, pair.certificate.c_str()) == 1 &&
      SSL_CTX_use_PrivateKey_file(context, pair.key.c_str(), SSL_FILETYPE_PEM) == 1) {
    state_->context = context;
  } else {
    SSL_CTX_free(context);
  }
  std::shared_ptr<State> state = state_;
  server_ = std::make_unique<FakeServer>([state](FakePeer& peer, int index) {
    if (state->context != nullptr) Serve(state, peer, index);
  }, timeout);
}

FakeTlsHttpServer::~FakeTlsHttpServer() { Stop(); }

bool FakeTlsHttpServer::ok() const { return state_->context != nullptr && server_->ok(); }

std::string FakeTlsHttpServer::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(server_->port()) + path;
}

void FakeTlsHttpServer::Stop() { server_->Stop(); }

std::vector<std::string> FakeTlsHttpServer::ServerNames() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->server_names;
}

}  // namespace testsupport
