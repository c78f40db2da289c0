// A range-aware scripted HTTP server for the download engine's tests: it serves one body and
// answers every GET by its Range line (and If-Range), unless a per-request rule says to
// misbehave. Requests are counted in arrival order; request 0 is normally the engine's probe.
// With keep_alive it answers in HTTP/1.1 and reads the next request on the same connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/fake_server.h"

namespace testsupport {

enum class RangeReply {
  Normal,      // 206 with the asked range (200 with the whole body when no Range line)
  WholeFile,   // 200 with the whole body, whatever was asked
  WrongStart,  // 206 with the body from byte 0 and a Content-Range that says so
  WrongEnd,    // 206 one byte short of the asked end, and a Content-Range that says so
  OtherTotal,  // 206 for the asked range, its Content-Range naming a size one byte larger
  LongLength,  // the asked bytes, then close, under a Content-Length 1000 bytes larger
  NoLength,    // no Content-Length (the end of the stream ends the body)
  Chunked,     // the body in chunked framing, with Transfer-Encoding: chunked
  Redirect,    // 302 to the very same path
  Overrun,     // 206 for the asked range, then garbage bytes past its end
  Stall,       // `bytes` bytes of the answer's body, then nothing while the socket stays open
  CloseEarly,  // `bytes` bytes of the answer's body, then close
  Silent,      // read the request and never answer
  Drop,        // read the request and close without an answer (a kept connection gone idle)
  Slow,        // the answer's body in pieces of `bytes` bytes, one every 20 ms
};

struct RangeRule {
  RangeReply reply = RangeReply::Normal;
  int64_t bytes = 0;
};

struct RangeRequest {
  int index;         // arrival order
  int connection;    // the connection it came on, in accept order
  int nth;           // 0 for a connection's first request, 1 for the next one on it, ...
  int64_t first;     // -1 without a Range line
  int64_t last;      // -1 when open-ended
  std::string if_range;  // empty without an If-Range line
  std::chrono::steady_clock::time_point at;
};

class EngineRangeServer {
 public:
  // rule decides each request's answer (may be empty: every request Normal). Answers carry
  // etag as their ETag when it is not empty; a request whose If-Range differs from it gets
  // the whole body (200), as a real server answers when the file changed.
  // timeout bounds each wait of the server (a Silent answer hangs that long at most).
  EngineRangeServer(std::string body, std::function<RangeRule(const RangeRequest&)> rule = {},
                    bool ranges = true,
                    std::chrono::milliseconds timeout = std::chrono::seconds(15),
                    std::string etag = "", bool keep_alive = false);
  int port() const { return server_.port(); }
  std::string Url(const std::string& path) const;
  std::vector<RangeRequest> requests() const;
  int connections() const { return server_.connections(); }  // accepted so far
  // Serves another version of the file from now on (may be called from the rule).
  void Replace(std::string body, std::string etag);
  void Stop() { server_.Stop(); }

 private:
  void Handle(FakePeer& peer, int connection);
  // Answers one request; true when the connection may carry another.
  bool Answer(FakePeer& peer, const std::string& request, int connection, int nth);

  mutable std::mutex mutex_;
  std::string body_;
  std::string etag_;
  std::function<RangeRule(const RangeRequest&)> rule_;
  bool ranges_;
  bool keep_alive_;
  int next_index_ = 0;
  std::vector<RangeRequest> requests_;
  FakeServer server_;  // last: its threads use the fields above
};

}  // namespace testsupport
