// A scripted HTTP server (and recording proxy) built on FakeServer: connection i plays
// exchange i of its script (the last one again for any later connection): it reads the request
// header up to its empty line, records it, sends the given bytes exactly as written, and then
// closes or keeps the connection open without another byte.
#pragma once

#include <string>
#include <vector>

#include "tests/support/fake_server.h"

namespace testsupport {

struct HttpExchange {
  std::string reply;           // sent byte for byte after the request header
  bool read_request = true;    // false: answer at once, without waiting for a request
  bool hang = false;           // after the reply, send nothing more and keep the socket open
};

// Builds a response: status line, headers and body, lines ended by eol ("\r\n" or "\n").
std::string HttpResponse(const std::string& status_line, const std::vector<std::string>& headers,
                         const std::string& body = "", const std::string& eol = "\r\n");

class FakeHttpServer {
 public:
  explicit FakeHttpServer(std::vector<HttpExchange> script,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

  int port() const { return server_.port(); }
  bool ok() const { return server_.ok(); }
  // "http://127.0.0.1:<port><path>"
  std::string Url(const std::string& path) const;
  // "127.0.0.1:<port>", the form a proxy setting takes.
  std::string Address() const;
  int connections() const { return server_.connections(); }
  // The requests received so far, one text per connection, in accept order.
  std::vector<std::string> requests() const { return server_.received(); }
  bool WaitForFinished(int count) { return server_.WaitForFinished(count); }
  void Stop() { server_.Stop(); }

 private:
  std::vector<HttpExchange> script_;
  FakeServer server_;  // last: its threads read script_
};

}  // namespace testsupport
