// FTP client: login, directory change, size query, passive data connection, commands, replies.
#pragma once

#include <cstdint>
#include <string>

#include "net/config.h"

struct FtpChannel {
  std::string current_directory;
  char* reply = nullptr;  // heap text of the last reply (first line), or a failure message; owned
  int reply_code = 0;
  int control_socket = -1;  // -1 when closed
  int data_socket = -1;     // -1 when closed
  const char* local_interface = nullptr;
  int wake_fd = -1;  // see net/tcp.h
  NoteFunction note = nullptr;  // where remarks go (see EngineConfig); may be null
  void* note_context = nullptr;
  // Reserved for the client: capacity of reply in bytes.
  int reply_capacity = 0;
};

bool FtpChannelOpen(FtpChannel* channel, const char* host, int port, const char* user,
                    const char* password);
void FtpChannelClose(FtpChannel* channel);
bool FtpChangeDir(FtpChannel* channel, const std::string& directory);
// file is the name asked for; the query may rewrite it (wildcards, links).
// Returns the size, -1 on failure, -2 when no size can be learned.
int64_t FtpQuerySize(FtpChannel* channel, std::string* file, int hops);
bool FtpOpenPassive(FtpChannel* channel);
bool FtpSendCommand(FtpChannel* channel, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The code of the next complete reply, or -1 when the connection is gone, the wake-up fired,
// or a line ran past 32 KB or the reply past 256 KB (the reply text then says so).
int FtpReadReply(FtpChannel* channel);
