// A scripted TCP server on a loopback ephemeral port for protocol tests: it accepts
// connections, hands each one (on a thread of its own) to a handler that reads, records and
// answers byte for byte, and stops cleanly. Every wait is bounded, so a client that misbehaves
// makes a test fail instead of hang.
//
// The core is protocol-neutral: FakeHttpServer (fake_http.h) plays HTTP exchanges with it, and
// a scripted FTP server can drive its control and data connections through the same peer calls.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

class FakeServer;

// One accepted connection as the handler sees it.
class FakePeer {
 public:
  FakePeer(int fd, int stop_fd, std::chrono::milliseconds timeout);
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  // Reads until the received bytes end with terminator (e.g. "\r\n\r\n" or "\r\n"). The bytes
  // read (terminator included) go to *out when given and are added to received(). False on
  // timeout, stop or when the client closed first.
  bool ReadUntil(std::string_view terminator, std::string* out = nullptr);
  // One line up to and including "\n" (for line protocols such as FTP).
  bool ReadLine(std::string* line) { return ReadUntil("\n", line); }
  // Reads exactly count bytes.
  bool ReadExactly(size_t count, std::string* out = nullptr);
  // Sends all bytes (no SIGPIPE). False when the client has gone.
  bool Send(std::string_view bytes);
  // Half-closes the sending side (the client sees the end of the stream).
  void ShutdownSend();
  // Never answers: waits until the client closes, the server stops or the timeout passes.
  void Hang();
  // Waits until the client closes its side (reading and dropping anything it still sends).
  // True when it did within the timeout.
  bool WaitForClientClose();

  int fd() const { return fd_; }
  const std::string& received() const { return received_; }

 private:
  // Waits for fd_ to be readable; false on timeout or stop.
  bool WaitReadable(std::chrono::steady_clock::time_point deadline);

  int fd_;
  int stop_fd_;
  std::chrono::milliseconds timeout_;
  std::string received_;
};

class FakeServer {
 public:
  // Called once per accepted connection with that connection's index (0, 1, ...), on a thread
  // of its own; the connection is closed when the handler returns.
  using Handler = std::function<void(FakePeer& peer, int index)>;

  // Listens on 127.0.0.1 at an ephemeral port. timeout bounds every single wait of a peer.
  explicit FakeServer(Handler handler,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return port_; }
  bool ok() const { return listen_fd_ >= 0; }
  // Number of connections accepted so far.
  int connections() const { return accepted_.load(); }
  // What each connection has sent, in accept order (complete once its handler returned).
  std::vector<std::string> received() const;
  // Waits until count connections were accepted and their handlers returned.
  bool WaitForFinished(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Stops accepting, wakes every waiting handler and joins all threads. Idempotent.
  void Stop();

 private:
  void AcceptLoop();

  Handler handler_;
  std::chrono::milliseconds timeout_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopped_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  int finished_ = 0;
  std::condition_variable finished_signal_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace testsupport
