// A range-aware scripted HTTP server for the download engine's tests: it serves one body and
// answers every GET by its Range line, unless a per-request rule says to misbehave (ignore the
// range, send past the range, stall, close early). Requests are counted in arrival order;
// request 0 is normally the engine's probe.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/fake_server.h"

namespace testsupport {

enum class RangeReply {
  Normal,     // 206 with the asked range (200 with the whole body when no Range line)
  WholeFile,  // 200 with the whole body, whatever was asked
  WrongStart, // 206 with the body from byte 0 and a Content-Range that says so
  Overrun,    // 206 for the asked range, then garbage bytes past its end
  Stall,      // 206, `bytes` bytes of the range, then nothing while the socket stays open
  CloseEarly, // 206, `bytes` bytes of the range, then close
  Silent,     // read the request and never answer
};

struct RangeRule {
  RangeReply reply = RangeReply::Normal;
  int64_t bytes = 0;
};

struct RangeRequest {
  int index;        // arrival order
  int64_t first;    // -1 without a Range line
  int64_t last;     // -1 when open-ended
};

class EngineRangeServer {
 public:
  // rule decides each request's answer (may be empty: every request Normal).
  // timeout bounds each wait of the server (a Silent answer hangs that long at most).
  EngineRangeServer(std::string body, std::function<RangeRule(const RangeRequest&)> rule = {},
                    bool ranges = true,
                    std::chrono::milliseconds timeout = std::chrono::seconds(15));
  int port() const { return server_.port(); }
  std::string Url(const std::string& path) const;
  std::vector<RangeRequest> requests() const;
  void Stop() { server_.Stop(); }

 private:
  void Handle(FakePeer& peer, int index);

  std::string body_;
  std::function<RangeRule(const RangeRequest&)> rule_;
  bool ranges_;
  mutable std::mutex mutex_;
  std::vector<RangeRequest> requests_;
  FakeServer server_;  // last: its threads use the fields above
};

}  // namespace testsupport
