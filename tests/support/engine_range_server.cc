#include "tests/support/engine_range_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace testsupport {

EngineRangeServer::EngineRangeServer(std::string body,
                                     std::function<RangeRule(const RangeRequest&)> rule,
                                     bool ranges, std::chrono::milliseconds timeout)
    : body_(std::move(body)),
      rule_(std::move(rule)),
      ranges_(ranges),
      server_([this](FakePeer& peer, int index) { Handle(peer, index); }, timeout) {}

std::string EngineRangeServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<RangeRequest> EngineRangeServer::requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

void EngineRangeServer::Handle(FakePeer& peer, int index) {
  std::string request;
  if (!peer.ReadUntil("\r\n\r\n", &request)) return;
  RangeRequest asked{index, -1, -1};
  for (size_t at = 0; (at = request.find('\n', at)) != std::string::npos;) {
    ++at;
    if (strncasecmp(request.c_str() + at, "Range: bytes=", 13) == 0) {
      const char* p = request.c_str() + at + 13;
      char* end = nullptr;
      asked.first = strtoll(p, &end, 10);
      if (*end == '-' && end[1] >= '0' && end[1] <= '9') asked.last = strtoll(end + 1, nullptr, 10);
    }
  }
  RangeRule rule = rule_ ? rule_(asked) : RangeRule{};
  {
    std::lock_guard<std::mutex> hold(mutex_);
    requests_.push_back(asked);
  }
  int64_t size = static_cast<int64_t>(body_.size());
  if (rule.reply == RangeReply::Silent) {
    peer.Hang();
    return;
  }
  if (!ranges_ || asked.first < 0 || rule.reply == RangeReply::WholeFile) {
    std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    peer.Send(head + body_);
    return;
  }
  int64_t first = rule.reply == RangeReply::WrongStart ? 0 : asked.first;
  int64_t last = asked.last < 0 || asked.last >= size ? size - 1 : asked.last;
  if (first >= size) {
    peer.Send("HTTP/1.0 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  std::string part = body_.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
  std::string head = "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes " +
                     std::to_string(first) + "-" + std::to_string(last) + "/" +
                     std::to_string(size) + "\r\nContent-Length: " +
                     std::to_string(part.size()) + "\r\n\r\n";
  switch (rule.reply) {
    case RangeReply::Overrun:
      peer.Send(head + part + std::string(20000, 'X'));
      peer.WaitForClientClose();
      return;
    case RangeReply::Stall:
      peer.Send(head + part.substr(0, static_cast<size_t>(rule.bytes)));
      peer.Hang();
      return;
    case RangeReply::CloseEarly:
      peer.Send(head + part.substr(0, static_cast<size_t>(rule.bytes)));
      return;
    default:
      peer.Send(head + part);
      return;
  }
}

}  // namespace testsupport
