/*
 * Runs a loopback TCP listener whose acceptor thread hands each connection to a worker thread,
 * which wraps it in a FakePeer and calls the handler with the connection's index. An eventfd
 * shared by the acceptor and every peer is the stop signal: each poll watches it beside the
 * socket, so Stop wakes every wait at once. When its handler returns, each worker stores its
 * peer's recorded bytes in the slot for its index and counts itself finished, which is what
 * WaitForFinished waits on.
 */
#include "tests/support/fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

namespace {

// Clamped at 0 so that a passed deadline makes poll return at once; a negative timeout would make
// poll wait forever.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

FakePeer::FakePeer(int fd, int stop_fd, std::chrono::milliseconds timeout)
    : fd_(fd), stop_fd_(stop_fd), timeout_(timeout) {}

FakePeer::~FakePeer() {
  if (fd_ >= 0) close(fd_);
}

bool FakePeer::WaitReadable(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    // The remaining time is recomputed on each pass, so a retry after EINTR still ends at the same
    // deadline.
    int n = poll(fds, 2, RemainingMs(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Stop is checked before data. Nothing reads the eventfd, so once it is written it stays
    // readable and every later wait also returns false.
    if (fds[1].revents != 0) return false;
    return true;
  }
}

bool FakePeer::ReadUntil(std::string_view terminator, std::string* out) {
  auto deadline = std::chrono::steady_clock::now() + timeout_;
  std::string got;
  // Reads one byte at a time so nothing past the terminator is taken from the socket. Bytes read
  // before a timeout or close still go to received_.
  while (got.size() < terminator.size() ||
         std::string_view(got).substr(got.size() - terminator.size()) != terminator) {
    if (!WaitReadable(deadline)) break;
    char byte;
    ssize_t n = recv(fd_, &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.push_back(byte);
  }
  received_ += got;
  bool complete = got.size() >= terminator.size() &&
                  std::string_view(got).substr(got.size() - terminator.size()) == terminator;
  if (out != nullptr) *out = std::move(got);
  return complete;
}

bool FakePeer::ReadExactly(size_t count, std::string* out) {
  auto deadline = std::chrono::steady_clock::now() + timeout_;
  std::string got;
  char buffer[4096];
  while (got.size() < count) {
    if (!WaitReadable(deadline)) break;
    // recv may return fewer bytes than asked. Each call is capped by the buffer and by what is
    // still missing, and the loop runs until count bytes have arrived.
    size_t want = std::min(sizeof buffer, count - got.size());
    ssize_t n = recv(fd_, buffer, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  received_ += got;
  bool complete = got.size() == count;
  if (out != nullptr) *out = std::move(got);
  return complete;
}

bool FakePeer::Send(std::string_view bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a closed client fail with EPIPE instead of raising SIGPIPE.
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void FakePeer::ShutdownSend() { shutdown(fd_, SHUT_WR); }

void FakePeer::Hang() { WaitForClientClose(); }

bool FakePeer::WaitForClientClose() {
  auto deadline = std::chrono::steady_clock::now() + timeout_;
  char buffer[4096];
  for (;;) {
    if (!WaitReadable(deadline)) return false;
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    received_.append(buffer, static_cast<size_t>(n));
  }
}

FakeServer::FakeServer(Handler handler, std::chrono::milliseconds timeout)
    : handler_(std::move(handler)), timeout_(timeout) {
  // If the eventfd or the socket cannot be made, listen_fd_ stays -1, ok() is false and no
  // acceptor thread starts.
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || stop_fd_ < 0) {
    if (fd >= 0) close(fd);
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return;
  }
  listen_fd_ = fd;
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakeServer::~FakeServer() {
  Stop();
  if (listen_fd_ >= 0) close(listen_fd_);
  if (stop_fd_ >= 0) close(stop_fd_);
}

void FakeServer::AcceptLoop() {
  // A handler that writes to a client which has gone (OpenSSL's socket BIO uses plain write)
  // must see EPIPE, not end the test process: SIGPIPE is blocked here and in every worker, which
  // inherits this thread's mask. A write's SIGPIPE goes to the writing thread only, so the tests'
  // own threads keep the default and still show a SIGPIPE the product would raise.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Only this thread increments accepted_, and the received_ slot is appended in the same order,
    // so slot index belongs to this connection.
    int index = accepted_.fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex_);
    received_.emplace_back();
    workers_.emplace_back([this, fd, index] {
      FakePeer peer(fd, stop_fd_, timeout_);
      if (handler_) handler_(peer, index);
      std::lock_guard<std::mutex> lock(mutex_);
      received_[static_cast<size_t>(index)] = peer.received();
      ++finished_;
      finished_signal_.notify_all();
    });
  }
}

std::vector<std::string> FakeServer::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool FakeServer::WaitForFinished(int count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return finished_signal_.wait_for(lock, timeout, [&] { return finished_ >= count; });
}

void FakeServer::Stop() {
  // exchange lets only the first call do the work, so the destructor's Stop after an explicit one
  // returns at once.
  if (stopped_.exchange(true)) return;
  if (stop_fd_ >= 0) {
    uint64_t one = 1;
    ssize_t ignored = write(stop_fd_, &one, sizeof one);
    (void)ignored;
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Workers are moved out under the lock and joined without it, because each worker takes mutex_
    // as it finishes.
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
}

}  // namespace testsupport
