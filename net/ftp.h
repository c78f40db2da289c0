// FTP client: login, directory change, size query, passive data connection, commands, replies.
#pragma once

#include <cstdint>

#include "net/config.h"

struct FtpChannel {
  char current_directory[TextCapacity];
  char* reply;  // heap text of the last reply (first line), or a failure message; owned
  int reply_code;
  int control_socket;  // -1 when closed
  int data_socket;     // -1 when closed
  const char* local_interface;
  int wake_fd = -1;  // see net/tcp.h
  NoteFunction note = nullptr;  // where remarks go (see EngineConfig); may be null
  void* note_context = nullptr;
  // Reserved for the client: capacity of reply in bytes.
  int reply_capacity;
};

bool FtpChannelOpen(FtpChannel* channel, const char* host, int port, const char* user,
                    const char* password);
void FtpChannelClose(FtpChannel* channel);
bool FtpChangeDir(FtpChannel* channel, const char* directory);
// file is a TextCapacity field the query may rewrite (wildcards, links).
// Returns the size, -1 on failure, -2 when no size can be learned.
int64_t FtpQuerySize(FtpChannel* channel, char* file, int hops);
bool FtpOpenPassive(FtpChannel* channel);
bool FtpSendCommand(FtpChannel* channel, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The code of the next complete reply, or -1 when the connection is gone, the wake-up fired,
// or a line ran past 32 KB or the reply past 256 KB (the reply text then says so).
int FtpReadReply(FtpChannel* channel);
