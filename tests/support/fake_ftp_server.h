// A scripted FTP server on 127.0.0.1 for tests and benchmarks. It plays a fixed exchange on
// each control connection it accepts (one script per connection, in order), records every
// command line it receives, and serves given bytes on a passive data listener of its own.
// Every wait is bounded, so a client that misbehaves makes a test fail, never hang.
//
//   FakeFtpServer server;
//   server.Send("220 hello\r\n")
//       .Await("USER", "331 password\r\n")
//       .Await("PASS", "230 in\r\n")
//       .Await("PASV", server.PassiveReply())
//       .Await("LIST", "150 here\r\n")
//       .Serve("-rw-r--r-- 1 0 0 5 Jan 01 12:00 a.zip\r\n")
//       .Send("226 done\r\n");
//   server.Start();
//   ... drive a client at server.port() ...
//   std::vector<std::string> commands = server.Finish();
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A listening TCP socket on a loopback address, ephemeral port unless one is given.
class FakeFtpListener {
 public:
  explicit FakeFtpListener(const char* address = "127.0.0.1", int port = 0);
  ~FakeFtpListener();
  FakeFtpListener(const FakeFtpListener&) = delete;
  FakeFtpListener& operator=(const FakeFtpListener&) = delete;

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  int fd() const { return fd_; }
  // Accepts one connection within timeout_ms (or until stop_fd is readable); -1 otherwise.
  int Accept(int timeout_ms, int stop_fd = -1);

 private:
  int fd_ = -1;
  int port_ = 0;
};

class FakeFtpServer {
 public:
  // How long any single wait of the server may last.
  static constexpr int StepTimeoutMs = 10000;

  FakeFtpServer();
  ~FakeFtpServer();
  FakeFtpServer(const FakeFtpServer&) = delete;
  FakeFtpServer& operator=(const FakeFtpServer&) = delete;

  int port() const { return control_.port(); }
  int data_port() const { return data_.port(); }

  // Script steps, played in order on the current session's control connection.
  FakeFtpServer& Send(std::string bytes);
  // Reads one command line; records it, and a mismatch when it does not start with prefix;
  // then sends reply (which may be empty).
  FakeFtpServer& Await(std::string prefix, std::string reply);
  // Accepts one connection on the data listener, sends bytes, closes it.
  FakeFtpServer& Serve(std::string bytes);
  // Closes the control connection at once.
  FakeFtpServer& CloseControl();
  // Records commands and never answers, until the client leaves.
  FakeFtpServer& Silence();
  // The following steps belong to the next control connection.
  FakeFtpServer& NextSession();

  // A "227" reply naming the data listener. address is the four address numbers with commas;
  // octal writes every number in octal with a leading zero, as some servers do.
  std::string PassiveReply(const std::string& address = "127,0,0,1", bool octal = false) const;

  void Start();
  // Waits until every session has ended (the client closed, or a wait ran out) and returns the
  // command lines received, without their line ends.
  std::vector<std::string> Finish();
  std::vector<std::string> Commands() const;
  // "expected PREFIX, got LINE" for every awaited command that did not match.
  std::vector<std::string> Mismatches() const;

 private:
  struct Step {
    enum Kind { kSend, kAwait, kServe, kClose, kSilence } kind;
    std::string text;
    std::string reply;
  };
  void Run();
  void PlaySession(int control, const std::vector<Step>& steps);
  // One line from the control connection; false when the client left or a wait ran out.
  bool ReadLine(int control, std::string* pending, std::string* line);
  bool SendAll(int fd, const std::string& bytes);
  void Record(const std::string& line);

  FakeFtpListener control_;
  FakeFtpListener data_;
  std::vector<std::vector<Step>> sessions_{1};
  int stop_fd_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::vector<std::string> mismatches_;
};

}  // namespace testsupport
