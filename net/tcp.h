// IPv4 TCP sockets for the HTTP and FTP clients.
//
// Sockets are blocking in the sense of the protocol code (each call waits for its result), but
// every wait can be cut short: a caller that may need to abandon a set-up passes a wake-up
// descriptor (an eventfd or the read end of a pipe). When it becomes readable, the waiting call
// gives up as if the peer had gone. A negative value means no wake-up descriptor; descriptor 0
// is a descriptor like any other (it is what an eventfd gets when standard input is closed).
#pragma once

#include <cstddef>
#include <sys/types.h>

// Resolves host (a name or a dotted IPv4 address; first IPv4 address), optionally binds to the
// dotted local_interface address (null or empty: no binding), connects. Returns the connected
// socket (close-on-exec) or -1. A name lookup that hangs is abandoned when wake_fd fires.
// A port outside 1..65535 is refused, never cut to its low 16 bits.
int OpenTcpSocket(const char* host, int port, const char* local_interface, int wake_fd = -1);

// One send of the whole buffer (no SIGPIPE). Returns bytes sent, or -1; a wake ends it with -1.
ssize_t NetSend(int socket, const void* data, size_t length, int wake_fd = -1);

// One receive of at most length bytes. Returns bytes received, 0 when the peer closed, -1 on
// an error or when wake_fd fired first.
ssize_t NetRecv(int socket, void* data, size_t length, int wake_fd = -1);

// Waits until socket is readable or wake_fd fires, at most timeout_ms (-1: no limit).
// Returns 1 readable, 0 timed out, -1 woken or error.
int NetWaitReadable(int socket, int timeout_ms, int wake_fd = -1);

// The same for any poll events (POLLIN, POLLOUT).
int NetWait(int socket, short events, int timeout_ms, int wake_fd = -1);

// True when wake_fd (not negative) is readable now: a loop that finds data waiting on every
// pass asks this on every pass, so a stop or a deadline is heard while bytes flow.
bool NetWoken(int wake_fd);

// Closes a socket if it is greater than 0 and sets it to -1.
void NetClose(int* socket);

// A wake-up descriptor for a wait bounded in time: readable once stop_fd is (when it is not
// negative) or once `seconds` have passed. With seconds of 0 or less, or when the timer cannot be
// made, there is no time limit (Bounded() is false) and fd() is stop_fd itself.
class DeadlineWake {
 public:
  DeadlineWake(int stop_fd, int seconds);
  ~DeadlineWake();
  DeadlineWake(const DeadlineWake&) = delete;
  DeadlineWake& operator=(const DeadlineWake&) = delete;

  int fd() const { return wake_fd_; }
  bool Bounded() const { return timer_fd_ >= 0; }
  // True once the time has run out.
  bool Expired() const;

 private:
  void Close();

  int wake_fd_;
  int timer_fd_ = -1;
  int epoll_fd_ = -1;
};
