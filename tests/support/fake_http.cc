/*
 * Builds raw HTTP response text and runs FakeHttpServer, whose FakeServer handler plays one
 * scripted exchange for each accepted connection.
 */
#include "tests/support/fake_http.h"

namespace testsupport {

std::string HttpResponse(const std::string& status_line, const std::vector<std::string>& headers,
                         const std::string& body, const std::string& eol) {
  std::string text = status_line + eol;
  for (const auto& header : headers) text += header + eol;
  text += eol;
  text += body;
  return text;
}

FakeHttpServer::FakeHttpServer(std::vector<HttpExchange> script,
                               std::chrono::milliseconds timeout)
    : script_(std::move(script)),
      server_(
          [this](FakePeer& peer, int index) {
            if (script_.empty()) return;
            // Clamps the index so that connections beyond the script repeat the last exchange;
            // with a three-entry script, connection 5 plays entry 2.
            size_t i = std::min(static_cast<size_t>(index), script_.size() - 1);
            const HttpExchange& exchange = script_[i];
            // If the request header never completes, the connection ends without a reply.
            if (exchange.read_request && !peer.ReadUntil("\r\n\r\n")) return;
            peer.Send(exchange.reply);
            if (exchange.hang) peer.Hang();
          },
          timeout) {}

std::string FakeHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::string FakeHttpServer::Address() const {
  return "127.0.0.1:" + std::to_string(port());
}

}  // namespace testsupport
