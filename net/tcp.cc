#include "net/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

// Waits for events on fd, or for wake_fd to become readable. Returns 1 when fd is ready,
// 0 on timeout, -1 when woken or on an error.
int WaitFor(int fd, short events, int timeout_ms, int wake_fd) {
  pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
  nfds_t count = wake_fd >= 0 ? 2 : 1;
  for (;;) {
    int n = poll(fds, count, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
    if (count == 2 && fds[1].revents != 0) {
      errno = ECANCELED;
      return -1;
    }
    return 1;
  }
}

// A name lookup that outlives an abandoned caller: the resolver thread owns one reference,
// the caller the other, and whoever finishes last frees it.
struct Lookup {
  std::string host;
  int done_fd = -1;
  bool found = false;
  in_addr address{};
  ~Lookup() {
    if (done_fd >= 0) close(done_fd);
  }
};

void RunLookup(const std::shared_ptr<Lookup>& lookup) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(lookup->host.c_str(), nullptr, &hints, &result) == 0 && result != nullptr) {
    // Only the first address is tried, as with a classic host lookup.
    lookup->address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
    lookup->found = true;
  }
  if (result != nullptr) freeaddrinfo(result);
}

bool Resolve(const char* host, int wake_fd, in_addr* out) {
  if (host == nullptr || *host == '\0') return false;
  if (inet_pton(AF_INET, host, out) == 1) return true;
  auto lookup = std::make_shared<Lookup>();
  lookup->host = host;
  if (wake_fd < 0) {
    RunLookup(lookup);
    *out = lookup->address;
    return lookup->found;
  }
  // The platform lookup cannot be interrupted, so it runs on a thread of its own that the
  // caller may leave behind when woken; the thread only touches the shared record.
  lookup->done_fd = eventfd(0, EFD_CLOEXEC);
  if (lookup->done_fd < 0) return false;
  try {
    std::thread([lookup] {
      RunLookup(lookup);
      uint64_t one = 1;
      ssize_t ignored = write(lookup->done_fd, &one, sizeof one);
      (void)ignored;
    }).detach();
  } catch (...) {
    return false;
  }
  if (WaitFor(lookup->done_fd, POLLIN, -1, wake_fd) != 1) return false;
  *out = lookup->address;
  return lookup->found;
}

}  // namespace

int OpenTcpSocket(const char* host, int port, const char* local_interface, int wake_fd) {
  if (port < 1 || port > 65535) return -1;
  in_addr address{};
  if (!Resolve(host, wake_fd, &address)) return -1;

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;

  if (local_interface != nullptr && *local_interface != '\0') {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = 0;  // the system picks the local port
    if (inet_pton(AF_INET, local_interface, &local.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(fd);
      return -1;
    }
  }

  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  remote.sin_addr = address;

  // Connect without blocking so that a wake-up can end the wait, then go back to blocking.
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
  if (rc != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  if (rc != 0) {
    if (WaitFor(fd, POLLOUT, -1, wake_fd) != 1) {
      close(fd);
      return -1;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      close(fd);
      return -1;
    }
  }
  fcntl(fd, F_SETFL, flags);
  return fd;
}

ssize_t NetSend(int socket, const void* data, size_t length, int wake_fd) {
  const char* p = static_cast<const char*>(data);
  size_t sent = 0;
  while (sent < length) {
    if (wake_fd >= 0 && WaitFor(socket, POLLOUT, -1, wake_fd) != 1) return -1;
    ssize_t n = send(socket, p + sent, length - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return sent > 0 ? static_cast<ssize_t>(sent) : -1;
    sent += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(sent);
}

ssize_t NetRecv(int socket, void* data, size_t length, int wake_fd) {
  for (;;) {
    if (wake_fd >= 0 && WaitFor(socket, POLLIN, -1, wake_fd) != 1) return -1;
    ssize_t n = recv(socket, data, length, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

int NetWaitReadable(int socket, int timeout_ms, int wake_fd) {
  return WaitFor(socket, POLLIN, timeout_ms, wake_fd);
}

int NetWait(int socket, short events, int timeout_ms, int wake_fd) {
  return WaitFor(socket, events, timeout_ms, wake_fd);
}

bool NetWoken(int wake_fd) {
  if (wake_fd < 0) return false;
  pollfd wake = {wake_fd, POLLIN, 0};
  int n;
  do {
    n = poll(&wake, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

void NetClose(int* socket) {
  if (*socket > 0) close(*socket);
  *socket = -1;
}

DeadlineWake::DeadlineWake(int stop_fd, int seconds) : wake_fd_(stop_fd) {
  if (seconds <= 0) return;
  timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  itimerspec when = {};
  when.it_value.tv_sec = seconds;
  if (timer_fd_ < 0 || timerfd_settime(timer_fd_, 0, &when, nullptr) != 0) {
    Close();
    return;
  }
  if (stop_fd < 0) {
    wake_fd_ = timer_fd_;
    return;
  }
  // An epoll set is readable while one of its members is: one descriptor for both.
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  epoll_event timer_event = {};
  timer_event.events = EPOLLIN;
  epoll_event stop_event = timer_event;
  if (epoll_fd_ < 0 || epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, timer_fd_, &timer_event) != 0 ||
      epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, stop_fd, &stop_event) != 0) {
    Close();
    return;
  }
  wake_fd_ = epoll_fd_;
}

DeadlineWake::~DeadlineWake() { Close(); }

bool DeadlineWake::Expired() const {
  uint64_t ticks = 0;
  return timer_fd_ >= 0 && read(timer_fd_, &ticks, sizeof ticks) == sizeof ticks && ticks > 0;
}

void DeadlineWake::Close() {
  if (epoll_fd_ >= 0) close(epoll_fd_);
  if (timer_fd_ >= 0) close(timer_fd_);
  epoll_fd_ = timer_fd_ = -1;
}
