/*
 * Serves one replaceable body through FakeServer, which calls Handle for each accepted connection.
 * Handle reads requests up to their blank line and passes each to Answer. Answer numbers the
 * request, parses Range and If-Range, and asks the rule. It records the request and copies body
 * and etag under mutex_, so Replace can swap them between requests. Answer then writes a 200, 206,
 * 416 or 302 answer shaped by the reply kind. Its result decides whether Handle reads another
 * request on the same connection, which happens only with keep_alive.
 */
#include "tests/support/engine_range_server.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace testsupport {

EngineRangeServer::EngineRangeServer(std::string body,
                                     std::function<RangeRule(const RangeRequest&)> rule,
                                     bool ranges, std::chrono::milliseconds timeout,
                                     std::string etag, bool keep_alive)
    : body_(std::move(body)),
      etag_(std::move(etag)),
      rule_(std::move(rule)),
      ranges_(ranges),
      keep_alive_(keep_alive),
      server_([this](FakePeer& peer, int index) { Handle(peer, index); }, timeout) {}

std::string EngineRangeServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<RangeRequest> EngineRangeServer::requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

void EngineRangeServer::Replace(std::string body, std::string etag) {
  std::lock_guard<std::mutex> hold(mutex_);
  body_ = std::move(body);
  etag_ = std::move(etag);
}

namespace {

// The value of the header line name (with its colon) in request, or empty.
std::string HeaderValue(const std::string& request, const char* name) {
  size_t length = strlen(name);
  // Only text right after a '\n' is compared, so the request line itself never matches a header
  // name.
  for (size_t at = 0; (at = request.find('\n', at)) != std::string::npos;) {
    ++at;
    // Header names compare without regard to case, as HTTP allows.
    if (strncasecmp(request.c_str() + at, name, length) != 0) continue;
    size_t start = request.find_first_not_of(' ', at + length);
    size_t end = request.find_first_of("\r\n", start);
    return request.substr(start, end - start);
  }
  return "";
}

}  // namespace

void EngineRangeServer::Handle(FakePeer& peer, int connection) {
  for (int nth = 0;; ++nth) {
    std::string request;
    // A failed read (close or timeout) ends this connection's loop.
    if (!peer.ReadUntil("\r\n\r\n", &request)) return;
    if (!Answer(peer, request, connection, nth) || !keep_alive_) return;
  }
}

bool EngineRangeServer::Answer(FakePeer& peer, const std::string& request, int connection,
                               int nth) {
  int index;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The index is taken under the lock before the rule runs, so numbering follows arrival across
    // all connections.
    index = next_index_++;
  }
  RangeRequest asked{index, connection, nth, -1, -1, HeaderValue(request, "If-Range:"),
                     std::chrono::steady_clock::now()};
  std::string range = HeaderValue(request, "Range:");
  // Only the "bytes=" form is parsed. "bytes=100-199" gives first 100 and last 199, and
  // "bytes=100-" leaves last at -1. A suffix "bytes=-500" parses first as -500, which is below 0,
  // so it gets the whole body.
  if (range.compare(0, 6, "bytes=") == 0) {
    char* end = nullptr;
    asked.first = strtoll(range.c_str() + 6, &end, 10);
    if (*end == '-' && end[1] >= '0' && end[1] <= '9') asked.last = strtoll(end + 1, nullptr, 10);
  }
  // The rule runs outside the lock, so it may call Replace, which takes mutex_ itself.
  RangeRule rule = rule_ ? rule_(asked) : RangeRule{};
  std::string body;
  std::string etag;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    requests_.push_back(asked);
    body = body_;
    etag = etag_;
  }
  if (rule.reply == RangeReply::Silent) {
    peer.Hang();
    return false;
  }
  if (rule.reply == RangeReply::Drop) return false;
  const std::string version = keep_alive_ ? "HTTP/1.1 " : "HTTP/1.0 ";
  if (rule.reply == RangeReply::Redirect) {
    // The path is cut from the request line after the first four characters, which fits "GET ".
    std::string path = request.substr(4, request.find(' ', 4) - 4);
    peer.Send(version + "302 Found\r\nLocation: " + path + "\r\nContent-Length: 0\r\n\r\n");
    return true;
  }
  int64_t size = static_cast<int64_t>(body.size());
  // With an empty etag, any If-Range counts as changed.
  bool changed = !asked.if_range.empty() && asked.if_range != etag;
  bool whole = !ranges_ || asked.first < 0 || rule.reply == RangeReply::WholeFile || changed;
  int64_t first = 0;
  int64_t last = size - 1;
  std::string head;
  if (whole) {
    head = version + "200 OK\r\n";
  } else {
    first = rule.reply == RangeReply::WrongStart ? 0 : asked.first;
    // An end past the body is clipped: with 1000 bytes, "bytes=900-1500" serves 900-999.
    if (asked.last >= 0 && asked.last < size) last = asked.last;
    // WrongEnd turns that into 900-998, and the Content-Range states 998.
    if (rule.reply == RangeReply::WrongEnd) --last;
    // The check comes after WrongStart sets first to 0, so a WrongStart answer is never 416.
    if (first >= size) {
      peer.Send(version + "416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n");
      return true;
    }
    // For a 1000-byte body OtherTotal writes "/1001".
    int64_t total = rule.reply == RangeReply::OtherTotal ? size + 1 : size;
    head = version + "206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
           std::to_string(last) + "/" + std::to_string(total) + "\r\n";
  }
  // An empty body gives first 0 and last -1, so the part is empty.
  std::string part = body.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
  if (!etag.empty()) head += "ETag: " + etag + "\r\n";
  if (rule.reply == RangeReply::Chunked) {
    char size_line[32];
    // The whole part goes out as one chunk, followed by the zero-size chunk that ends the body.
    snprintf(size_line, sizeof size_line, "%zx\r\n", part.size());
    part = size_line + part + "\r\n0\r\n\r\n";
    head += "Transfer-Encoding: chunked\r\n";
  } else if (rule.reply != RangeReply::NoLength) {
    // LongLength promises 1000 bytes that never come; the default case below then closes.
    size_t length = part.size() + (rule.reply == RangeReply::LongLength ? 1000 : 0);
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  head += "\r\n";
  switch (rule.reply) {
    case RangeReply::Overrun:
      // The 20000 filler bytes are not counted in Content-Length. The server then waits for the
      // client to close before giving up the connection.
      peer.Send(head + part + std::string(20000, 'X'));
      peer.WaitForClientClose();
      return false;
    case RangeReply::Stall:
      peer.Send(head + part.substr(0, static_cast<size_t>(rule.bytes)));
      peer.Hang();
      return false;
    case RangeReply::CloseEarly:
      peer.Send(head + part.substr(0, static_cast<size_t>(rule.bytes)));
      return false;
    case RangeReply::Slow: {
      if (!peer.Send(head)) return false;
      // A bytes value of 0 or less sends one byte per 20 ms.
      const size_t piece = static_cast<size_t>(std::max<int64_t>(rule.bytes, 1));
      for (size_t at = 0; at < part.size(); at += piece) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!peer.Send(part.substr(at, piece))) return false;  // the client let go
      }
      return true;
    }
    case RangeReply::Normal:
    case RangeReply::WholeFile:
    case RangeReply::WrongStart:
    case RangeReply::WrongEnd:
    case RangeReply::OtherTotal:
      return peer.Send(head + part);
    default:
      // LongLength, NoLength and Chunked reach this case. Each closes after sending, and for
      // NoLength that close is what ends the body.
      peer.Send(head + part);
      return false;
  }
}

}  // namespace testsupport
