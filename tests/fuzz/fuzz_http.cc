// libs: net
// The HTTP response-header reader fed from a socket pair: it must stop exactly after the
// header's empty line (no body byte consumed), keep the header whole (its CRs dropped), and
// header lookups must point inside the stored header. The framing readers (lengths, ranges, validators) keep their
// promises on whatever the header holds.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "net/http.h"
#include "net/tcp.h"

namespace {

// Where the header ends by the reader's rules: the LF that ends an empty line (CRs dropped).
// Returns the index after that LF, or npos when the data hold no such line.
size_t HeaderEnd(const std::string& data) {
  size_t line = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\r') continue;
    if (data[i] == '\n') {
      if (line == 0) return i + 1;
      line = 0;
    } else {
      ++line;
    }
  }
  return std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;  // stays within the socket buffer, written in one go
  std::string bytes(reinterpret_cast<const char*>(data), size);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  if (write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) abort();
  close(fds[1]);

  auto channel = std::make_unique<HttpChannel>();
  channel->socket = fds[0];
  channel->status = -7;
  bool complete = HttpReadResponse(channel.get());
  size_t end = HeaderEnd(bytes);
  if (complete != (end != std::string::npos)) abort();
  if (complete) {
    std::string kept;
    for (size_t i = 0; i + 1 < end; ++i) {
      if (bytes[i] != '\r') kept += bytes[i];
    }
    if (channel->response != kept) abort();
  }

  std::string rest;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) rest.append(buffer, n);
  if (complete && rest != bytes.substr(end)) abort();
  if (!complete && (!rest.empty() || channel->response != "Connection gone.\n")) {
    abort();
  }

  const char* begin = channel->response.c_str();
  const char* stop = begin + strlen(begin);
  for (const char* name : {"Content-Length:", "location:", "X:", ""}) {
    const char* value = HttpFindHeader(channel.get(), name);
    if (value != nullptr && (value < begin || value > stop)) abort();
  }
  // The body's framing as the engine reads it: numbers in range, ranges ordered, validators
  // fit to go back into a request line.
  int64_t length = -1;
  if (HttpContentLength(channel.get(), &length) == HeaderState::Valid && length < 0) abort();
  ContentRange range;
  if (HttpContentRange(channel.get(), &range) == HeaderState::Valid) {
    if (range.first >= 0 && (range.last < range.first || range.total == 0)) abort();
    if (range.first >= 0 && range.total >= 0 && range.last >= range.total) abort();
    if (range.first < 0 && range.total < 0) abort();
  }
  HttpTransferCoding(channel.get());
  HttpValidators validators = HttpReadValidators(channel.get());
  for (const std::string* value : {&validators.etag, &validators.last_modified}) {
    for (unsigned char c : *value) {
      if (c < 0x20 || c == 0x7f) abort();
    }
  }
  NetClose(&channel->socket);
  return 0;
}
