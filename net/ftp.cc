#include "net/ftp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/ftp_listing.h"
#include "net/tcp.h"
#include "platform/text.h"

namespace {

// The reply buffer starts at this many bytes and grows in steps of as many.
constexpr int ReplyStep = 2084;
// Only the first line and the line being read are kept, so this bounds the length of one line,
// not of a whole multi-line reply. A server that never ends a line cannot exhaust memory.
constexpr int MaxReplyCapacity = 32 * 1024;
// A whole reply, all its lines, may take this many bytes: a server that sends continuation
// lines for ever, as fast as the network carries them, is given up.
constexpr size_t MaxReplyBytes = 256 * 1024;
// A directory listing larger than this is not one we can use: the query only looks for a
// single matching entry, and an endless listing must not exhaust memory.
constexpr size_t MaxListingBytes = 4 * 1024 * 1024;

bool ResizeReply(FtpChannel* channel, int capacity) {
  bool fresh = channel->reply == nullptr;
  char* resized = static_cast<char*>(realloc(channel->reply, static_cast<size_t>(capacity)));
  if (resized == nullptr) return false;
  if (fresh) resized[0] = '\0';
  resized[capacity - 1] = '\0';
  channel->reply = resized;
  channel->reply_capacity = capacity;
  return true;
}

// Leaves a message in the reply text, growing the buffer when the message needs it.
__attribute__((format(printf, 2, 3))) void SetReply(FtpChannel* channel, const char* format,
                                                    ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatStringV(format, args);
  va_end(args);
  int needed = static_cast<int>(text.size()) + 1;
  int capacity = needed > ReplyStep ? needed : ReplyStep;
  if (channel->reply == nullptr || channel->reply_capacity < capacity) {
    if (!ResizeReply(channel, capacity)) return;
  }
  memcpy(channel->reply, text.c_str(), text.size() + 1);
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Reads an integer as scanf's "%i" does: leading blanks skipped, an optional sign, "0x" for
// hexadecimal, a leading "0" for octal, decimal otherwise; at most width characters after the
// blanks. Never looks at or past end. On success *stop is the first character not taken.
bool ScanInt(const char* p, const char* end, size_t width, int* value, const char** stop) {
  while (p < end && isspace(static_cast<unsigned char>(*p))) ++p;
  const char* limit = static_cast<size_t>(end - p) > width ? p + width : end;
  bool negative = false;
  if (p < limit && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  int base = 10;
  if (p < limit && *p == '0') {
    if (limit - p > 2 && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
      base = 16;
      p += 2;
    } else {
      base = 8;
    }
  }
  const char* digits = p;
  uint32_t number = 0;  // wraps like a value stored into an int
  while (p < limit && DigitValue(*p) < base) {
    number = number * static_cast<uint32_t>(base) + static_cast<uint32_t>(DigitValue(*p));
    ++p;
  }
  if (p == digits) return false;
  if (negative) number = 0u - number;
  *value = static_cast<int>(number);
  if (stop != nullptr) *stop = p;
  return true;
}

// The first position of text from which "%i,%i,%i,%i,%i,%i" reads all six numbers.
bool FindPassiveNumbers(const char* text, int numbers[6]) {
  const char* end = text + strlen(text);
  for (const char* start = text; start < end; ++start) {
    const char* p = start;
    int read = 0;
    while (read < 6) {
      const char* stop = nullptr;
      if (!ScanInt(p, end, static_cast<size_t>(-1), &numbers[read], &stop)) break;
      ++read;
      if (read == 6) break;
      if (stop >= end || *stop != ',') break;
      p = stop + 1;
    }
    if (read == 6) return true;
  }
  return false;
}

// The dotted IPv4 address of the server at the other end of the control connection.
bool ControlPeerAddress(int control_socket, char* text, size_t capacity) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (control_socket <= 0 ||
      getpeername(control_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.ss_family != AF_INET) {
    return false;
  }
  const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(&address);
  return inet_ntop(AF_INET, &ipv4->sin_addr, text, static_cast<socklen_t>(capacity)) != nullptr;
}

}  // namespace

void ParseFtpListing(const char* listing, size_t length, FtpListingEntry* entry) {
  *entry = FtpListingEntry();

  if (listing == nullptr || length == 0) return;
  // The listing is text: anything after a NUL byte is not part of it.
  const char* end = listing + strnlen(listing, length);
  int matches = 0;
  const char* match = nullptr;
  const char* match_end = nullptr;
  for (const char* line = listing; line < end;) {
    const char* lf = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
    const char* line_end = lf != nullptr ? lf : end;
    if (line < line_end && (*line == '-' || *line == 'l')) {
      if (++matches == 1) {
        match = line;
        match_end = line_end;
      }
    }
    line = lf != nullptr ? lf + 1 : end;
  }
  if (matches == 0) return;
  if (matches > 1) {
    entry->kind = FtpListingMultiple;
    return;
  }

  // Fields are read from the entry's own line only, so a short line never borrows words from
  // the next one. The name is the word where the fields before it end, taken whole.
  std::string line(match, match_end);
  auto word_at = [&line](int at) {
    size_t start = static_cast<size_t>(at);
    size_t stop = start;
    while (stop < line.size() && !isspace(static_cast<unsigned char>(line[stop]))) ++stop;
    return line.substr(start, stop - start);
  };
  int at = -1;
  if (*match == 'l') {
    entry->kind = FtpListingLink;
    if (sscanf(line.c_str(), "%*s %*i %*s %*s %*i %*s %*i %*s %n", &at) == 0 && at >= 0) {
      entry->name = word_at(at);
      entry->has_name = !entry->name.empty();
    }
    size_t arrow = line.find("->");
    if (arrow != std::string::npos && arrow + 3 <= line.size()) {
      std::string target = line.substr(arrow + 3);
      target.resize(strcspn(target.c_str(), "\r\n"));
      if (!target.empty()) {
        entry->has_target = true;
        entry->target = target;
      }
    }
    return;
  }

  long long size = 0;
  std::string name;
  if ((sscanf(line.c_str(), "%*s %*i %*s %*s %lld %*s %*i %*s %n", &size, &at) == 1 && at >= 0 &&
       !(name = word_at(at)).empty()) ||
      (at = -1, sscanf(line.c_str(), "%*s %*i %lld %*i %*s %*i %*i %n", &size, &at) == 1 &&
                    at >= 0 && !(name = word_at(at)).empty())) {
    entry->kind = FtpListingFile;
    entry->size = size;
    entry->has_name = true;
    entry->name = name;
  } else {
    entry->kind = FtpListingUnreadable;
  }
}

bool FtpSendCommand(FtpChannel* channel, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string command = FormatStringV(format, args);
  va_end(args);
  std::string line = command + "\r\n";
  ssize_t sent = -1;
  if (channel->control_socket > 0) {
    sent = NetSend(channel->control_socket, line.data(), line.size(), channel->wake_fd);
  }
  if (sent < static_cast<ssize_t>(line.size())) {
    // The message may be shown to people: a password stays out of it.
    if (command.compare(0, 5, "PASS ") == 0) command = "PASS ***";
    SetReply(channel, "Error writing command %s\n", command.c_str());
    return false;
  }
  return true;
}

int FtpReadReply(FtpChannel* channel) {
  if (!ResizeReply(channel, ReplyStep)) return -1;
  // The buffer holds the first line followed by the line being read; lines in between are
  // dropped once examined, as only the first line is kept.
  int length = 0;
  int first_end = -1;  // one past the first line's LF
  int line_start = 0;
  size_t received = 0;
  for (;;) {
    if (received++ == MaxReplyBytes) {
      SetReply(channel, "Reply too long (more than %zu KB).\n", MaxReplyBytes / 1024);
      return -1;
    }
    if (channel->reply_capacity - length < 11) {
      if (channel->reply_capacity + ReplyStep > MaxReplyCapacity ||
          !ResizeReply(channel, channel->reply_capacity + ReplyStep)) {
        SetReply(channel, "Reply line too long.\n");
        return -1;
      }
    }
    char byte = 0;
    ssize_t received = -1;
    if (channel->control_socket > 0) {
      received = NetRecv(channel->control_socket, &byte, 1, channel->wake_fd);
    }
    if (received <= 0) {
      SetReply(channel, "Connection gone.\n");
      return -1;
    }
    channel->reply[length++] = byte;
    if (byte != '\n') continue;
    channel->reply[length] = '\0';

    bool complete = false;
    if (first_end < 0) {
      first_end = length;
      int code = 0;
      if (ScanInt(channel->reply, channel->reply + length, static_cast<size_t>(-1), &code,
                  nullptr)) {
        channel->reply_code = code;
      }
      complete = length > 3 && channel->reply[3] == ' ';
    } else {
      const char* line = channel->reply + line_start;
      const char* line_end = channel->reply + length;
      int code = 0;
      complete = ScanInt(line, line_end, 3, &code, nullptr) && code == channel->reply_code &&
                 line_end - line > 3 && line[3] == ' ';
      if (!complete) length = first_end;
    }
    if (complete) break;
    line_start = length;
  }

  size_t cut = strcspn(channel->reply, "\r\n");
  channel->reply[cut] = '\0';
  int capacity = static_cast<int>(cut) + 1 > ReplyStep ? static_cast<int>(cut) + 1 : ReplyStep;
  ResizeReply(channel, capacity);
  return channel->reply_code;
}

bool FtpChannelOpen(FtpChannel* channel, const char* host, int port, const char* user,
                    const char* password) {
  channel->data_socket = -1;
  channel->current_directory.clear();
  if (!ResizeReply(channel, ReplyStep)) return false;
  channel->reply[0] = '\0';

  channel->control_socket =
      OpenTcpSocket(host, port, channel->local_interface, channel->wake_fd);
  if (channel->control_socket < 0) {
    channel->control_socket = -1;
    SetReply(channel, "Unable to connect to server %s:%i\n", host, port);
    return false;
  }
  if (FtpReadReply(channel) / 100 != 2) return false;

  if (!FtpSendCommand(channel, "USER %s", user)) return false;
  int code = FtpReadReply(channel);
  if (code / 100 == 3) {
    if (!FtpSendCommand(channel, "PASS %s", password)) return false;
    if (FtpReadReply(channel) / 100 != 2) return false;
  } else if (code / 100 != 2) {
    return false;
  }

  if (!FtpSendCommand(channel, "TYPE I")) return false;
  return FtpReadReply(channel) / 100 == 2;
}

void FtpChannelClose(FtpChannel* channel) {
  NetClose(&channel->control_socket);
  NetClose(&channel->data_socket);
  channel->control_socket = -1;
  channel->data_socket = -1;
  free(channel->reply);
  channel->reply = nullptr;
  channel->reply_capacity = 0;
  channel->current_directory.clear();
}

bool FtpChangeDir(FtpChannel* channel, const std::string& directory) {
  if (directory == channel->current_directory) return true;
  if (!FtpSendCommand(channel, "CWD %s", directory.c_str())) return false;
  if (FtpReadReply(channel) / 100 == 2) {
    channel->current_directory = directory;
    return true;
  }
  if (channel->note != nullptr) {
    std::string text = "Can't change directory to " + directory + "\n";
    channel->note(channel->note_context, text.c_str());
  }
  return false;
}

bool FtpOpenPassive(FtpChannel* channel) {
  if (channel->data_socket > 0) return false;
  if (!FtpSendCommand(channel, "PASV")) return false;
  if (FtpReadReply(channel) / 100 != 2) return false;

  int numbers[6] = {};
  if (!FindPassiveNumbers(channel->reply, numbers)) {
    SetReply(channel, "Error opening passive data connection.\n");
    return false;
  }
  // Only the port is taken from the reply. The data connection goes to the server we already
  // talk to: an address named in the reply is nobody's word, and following it would let a
  // server aim us at any host and port the user's machine can reach.
  char host[INET_ADDRSTRLEN] = {};
  if (!ControlPeerAddress(channel->control_socket, host, sizeof host)) {
    SetReply(channel, "Error opening passive data connection.\n");
    return false;
  }
  // Each number is one byte of the port; anything else would wrap to a port nobody named.
  if (numbers[4] < 0 || numbers[4] > 255 || numbers[5] < 0 || numbers[5] > 255) {
    SetReply(channel, "Error opening passive data connection.\n");
    return false;
  }
  int port = numbers[4] * 256 + numbers[5];
  channel->data_socket = OpenTcpSocket(host, port,
                                       channel->local_interface, channel->wake_fd);
  if (channel->data_socket < 0) {
    channel->data_socket = -1;
    SetReply(channel, "Error opening passive data connection.\n");
    return false;
  }
  return true;
}

int64_t FtpQuerySize(FtpChannel* channel, std::string* file, int hops) {
  if (file->find_first_of("*?") == std::string::npos) {
    if (!FtpSendCommand(channel, "SIZE %s", file->c_str())) return -1;
    int code = FtpReadReply(channel);
    if (code / 100 == 2) {
      long long size = -2;
      if (sscanf(channel->reply, "%*i %lld", &size) != 1 || size < 0) return -2;
      return size;
    }
    if (code == -1) return -1;  // "Connection gone." says more than "File not found."
    if (code < 500 || code > 509) {
      SetReply(channel, "File not found.\n");
      return -1;
    }
  }

  if (hops <= 0) {
    SetReply(channel, "Too many redirects.\n");
    return -1;
  }
  if (!FtpOpenPassive(channel)) return -1;
  if (!FtpSendCommand(channel, "LIST %s", file->c_str()) || FtpReadReply(channel) / 100 != 1) {
    NetClose(&channel->data_socket);
    return -1;
  }

  FtpListingEntry entry;
  {
    std::vector<char> listing;
    char chunk[16384];
    for (;;) {
      ssize_t received = NetRecv(channel->data_socket, chunk, sizeof chunk, channel->wake_fd);
      if (received <= 0) break;
      if (listing.size() + static_cast<size_t>(received) > MaxListingBytes) {
        NetClose(&channel->data_socket);
        SetReply(channel, "Directory listing too long.\n");
        return -1;
      }
      listing.insert(listing.end(), chunk, chunk + received);
    }
    NetClose(&channel->data_socket);
    if (FtpReadReply(channel) / 100 != 2) return -1;
    ParseFtpListing(listing.data(), listing.size(), &entry);
  }

  switch (entry.kind) {
    case FtpListingNotFound:
      SetReply(channel, "File not found.\n");
      return -1;
    case FtpListingMultiple:
      SetReply(channel, "Multiple matches for this URL.\n");
      return -1;
    case FtpListingLink: {
      if (entry.has_name) *file = entry.name;
      if (!entry.has_target) return -2;
      std::string target = entry.target;
      return FtpQuerySize(channel, &target, hops - 1);
    }
    case FtpListingFile:
      *file = entry.name;
      return entry.size < 0 ? -2 : entry.size;
    default:
      return -2;
  }
}
