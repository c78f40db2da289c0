// libs: net
// The FTP client's reply reader, passive reply scan, size query and listing parser, fed with
// server bytes through a socket pair. The first byte picks the operation; the rest is what the
// server sends (or the listing itself).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/ftp.h"
#include "net/ftp_listing.h"

namespace {

// Hands bytes to the client as a server would; the server then closes its sending side.
bool Serve(const uint8_t* data, size_t size, int* client, int* server) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  int buffer = 1 << 20;
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  fcntl(pair[1], F_SETFL, O_NONBLOCK);
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(pair[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // what does not fit is never sent, as if the server stopped there
    sent += static_cast<size_t>(n);
  }
  shutdown(pair[1], SHUT_WR);
  *client = pair[0];
  *server = pair[1];
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t mode = data[0] % 5;
  ++data;
  --size;

  if (mode == 4) {
    FtpListingEntry entry;
    ParseFtpListing(reinterpret_cast<const char*>(data), size, &entry);
    // Names and targets come from the entry's own line, whole: never longer than the input,
    // a name never holds a blank, and neither holds a line end.
    if (entry.name.size() > size || entry.target.size() > size) __builtin_trap();
    for (char c : entry.name) {
      if (isspace(static_cast<unsigned char>(c))) __builtin_trap();
    }
    if (entry.target.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    if (entry.has_name != !entry.name.empty() && entry.kind == FtpListingFile) __builtin_trap();
    return 0;
  }

  int client = -1;
  int server = -1;
  if (!Serve(data, size, &client, &server)) return 0;
  FtpChannel channel{};
  channel.control_socket = client;
  channel.data_socket = -1;

  switch (mode) {
    case 0:  // replies one after another until the server has gone
      for (int i = 0; i < 64 && FtpReadReply(&channel) >= 0; ++i) {
        if (strlen(channel.reply) + 1 > static_cast<size_t>(channel.reply_capacity)) {
          __builtin_trap();
        }
      }
      break;
    case 1: {  // SIZE, and the listing path when SIZE is not understood
      std::string file = "app.zip";
      FtpQuerySize(&channel, &file, 2);
      break;
    }
    case 2: {  // a pattern goes straight to PASV and LIST
      std::string file = "*.zip";
      FtpQuerySize(&channel, &file, 2);
      break;
    }
    case 3:
      FtpChangeDir(&channel, "/pub/");
      FtpOpenPassive(&channel);
      break;
  }
  FtpChannelClose(&channel);
  close(server);
  return 0;
}
