/*
 * Plays scripted FTP exchanges on loopback. The test chains script steps, which all must come
 * before Start because the server thread reads sessions_ without a lock. Start runs Run on one
 * thread, which accepts one control connection per session in order and plays its steps. Serve
 * steps accept on a separate data listener. Received commands and mismatches are written under
 * mutex_ by that thread and copied out to the test. The destructor signals stop_fd_, an eventfd,
 * which ends every wait early; Finish instead joins after the sessions end on their own.
 */
#include "tests/support/fake_ftp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace testsupport {

namespace {

// Waits until fd is readable (or writable), stop_fd fires, or timeout_ms passes.
bool WaitReady(int fd, short events, int timeout_ms, int stop_fd) {
  pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
  // A negative stop_fd polls only fd.
  nfds_t count = stop_fd >= 0 ? 2 : 1;
  for (;;) {
    int n = poll(fds, count, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    // 0 means the timeout ran out; errors other than EINTR also give false.
    if (n <= 0) return false;
    // A stop event wins even when fd is ready at the same moment.
    if (count == 2 && fds[1].revents != 0) return false;
    return true;
  }
}

}  // namespace

FakeFtpListener::FakeFtpListener(const char* address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int one = 1;
  // SO_REUSEADDR lets a listener bind a fixed port again soon after an earlier listener on it has
  // closed.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof local;
  // Any failure leaves fd_ at -1, so ok() is false and port() is 0. getsockname reads back the
  // port the system picked when port was 0.
  if (inet_pton(AF_INET, address, &local.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
  port_ = ntohs(local.sin_port);
}

FakeFtpListener::~FakeFtpListener() {
  if (fd_ >= 0) close(fd_);
}

int FakeFtpListener::Accept(int timeout_ms, int stop_fd) {
  if (fd_ < 0 || !WaitReady(fd_, POLLIN, timeout_ms, stop_fd)) return -1;
  // TCP_NODELAY is set only on an accepted socket; a failed accept returns -1 as it is.
  int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  // Scripted replies go out at once, not held back waiting for acknowledgements.
  int one = 1;
  if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// If eventfd fails, stop_fd_ stays -1 and waits are bounded only by their timeouts.
FakeFtpServer::FakeFtpServer() { stop_fd_ = eventfd(0, EFD_CLOEXEC); }

FakeFtpServer::~FakeFtpServer() {
  if (stop_fd_ >= 0) {
    uint64_t one = 1;
    // Writing 1 makes the eventfd readable, so every WaitReady in the thread returns false. The
    // join comes before close, so the thread never polls a closed descriptor.
    ssize_t ignored = write(stop_fd_, &one, sizeof one);
    (void)ignored;
  }
  if (thread_.joinable()) thread_.join();
  if (stop_fd_ >= 0) close(stop_fd_);
}

FakeFtpServer& FakeFtpServer::Send(std::string bytes) {
  // Steps go to the last session. sessions_ starts with one empty session, so back() is valid
  // before any NextSession.
  sessions_.back().push_back({Step::kSend, std::move(bytes), {}});
  return *this;
}

FakeFtpServer& FakeFtpServer::Await(std::string prefix, std::string reply) {
  sessions_.back().push_back({Step::kAwait, std::move(prefix), std::move(reply)});
  return *this;
}

FakeFtpServer& FakeFtpServer::Serve(std::string bytes) {
  sessions_.back().push_back({Step::kServe, std::move(bytes), {}});
  return *this;
}

FakeFtpServer& FakeFtpServer::CloseControl() {
  sessions_.back().push_back({Step::kClose, {}, {}});
  return *this;
}

FakeFtpServer& FakeFtpServer::Silence() {
  sessions_.back().push_back({Step::kSilence, {}, {}});
  return *this;
}

FakeFtpServer& FakeFtpServer::NextSession() {
  sessions_.emplace_back();
  return *this;
}

std::string FakeFtpServer::PassiveReply(const std::string& address, bool octal) const {
  // Data port 50000 splits into 195 and 80 (195*256 + 80). In octal form these become "0303,0120".
  int high = data_port() / 256;
  int low = data_port() % 256;
  std::string numbers = address;
  char port[64];
  if (octal) {
    // Each number in octal with a leading zero: "0177,00,00,01" style.
    numbers.clear();
    size_t start = 0;
    // The <= lets the text after the last comma be converted too: "127,0,0,1" becomes
    // "0177,00,00,01".
    while (start <= address.size()) {
      size_t comma = address.find(',', start);
      if (comma == std::string::npos) comma = address.size();
      char part[16];
      snprintf(part, sizeof part, "0%o", atoi(address.substr(start, comma - start).c_str()));
      if (!numbers.empty()) numbers += ',';
      numbers += part;
      start = comma + 1;
    }
    snprintf(port, sizeof port, "0%o,0%o", high, low);
  } else {
    snprintf(port, sizeof port, "%d,%d", high, low);
  }
  return "227 Entering Passive Mode (" + numbers + "," + port + ").\r\n";
}

void FakeFtpServer::Start() { thread_ = std::thread([this] { Run(); }); }

std::vector<std::string> FakeFtpServer::Finish() {
  if (thread_.joinable()) thread_.join();
  return Commands();
}

std::vector<std::string> FakeFtpServer::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::vector<std::string> FakeFtpServer::Mismatches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mismatches_;
}

void FakeFtpServer::Record(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.push_back(line);
}

void FakeFtpServer::Run() {
  for (const std::vector<Step>& steps : sessions_) {
    int control = control_.Accept(StepTimeoutMs, stop_fd_);
    // If no client connects in time, or stop fires, the remaining sessions are skipped.
    if (control < 0) return;
    PlaySession(control, steps);
    close(control);
  }
}

bool FakeFtpServer::SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (!WaitReady(fd, POLLOUT, StepTimeoutMs, stop_fd_)) return false;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool FakeFtpServer::ReadLine(int control, std::string* pending, std::string* line) {
  for (;;) {
    size_t lf = pending->find('\n');
    if (lf != std::string::npos) {
      *line = pending->substr(0, lf);
      pending->erase(0, lf + 1);
      // Lines ending in CRLF or a bare LF come out the same.
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return true;
    }
    if (!WaitReady(control, POLLIN, StepTimeoutMs, stop_fd_)) return false;
    char buffer[4096];
    ssize_t n = recv(control, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending->append(buffer, static_cast<size_t>(n));
  }
}

void FakeFtpServer::PlaySession(int control, const std::vector<Step>& steps) {
  std::string pending;
  std::string line;
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::kSend:
        if (!SendAll(control, step.text)) return;
        break;
      case Step::kAwait:
        if (!ReadLine(control, &pending, &line)) return;
        Record(line);
        // The comparison is by prefix, so an empty prefix accepts any line. A mismatch is
        // recorded, and the script still sends the reply and goes on.
        if (line.compare(0, step.text.size(), step.text) != 0) {
          std::lock_guard<std::mutex> lock(mutex_);
          mismatches_.push_back("expected " + step.text + ", got " + line);
        }
        // An empty reply sends nothing and counts as success.
        if (!SendAll(control, step.reply)) return;
        break;
      case Step::kServe: {
        int data = data_.Accept(StepTimeoutMs, stop_fd_);
        if (data < 0) {
          std::lock_guard<std::mutex> lock(mutex_);
          mismatches_.push_back("no data connection");
          // With no data connection the step is skipped, and the script continues on the control
          // connection.
          break;
        }
        // The send result is ignored; the close afterwards marks the end of the data.
        SendAll(data, step.text);
        close(data);
        break;
      }
      case Step::kClose:
        // Returning makes Run close the control connection and move to the next session.
        return;
      case Step::kSilence:
        while (ReadLine(control, &pending, &line)) Record(line);
        return;
    }
  }
  // Past the script every command is recorded and refused, so a client that asks for more
  // than the test planned fails at once instead of waiting.
  while (ReadLine(control, &pending, &line)) {
    Record(line);
    // Stops once the client has gone and a send fails.
    if (!SendAll(control, "502 Not scripted.\r\n")) return;
  }
}

}  // namespace testsupport
