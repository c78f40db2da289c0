#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "net/tcp.h"

namespace {

// A loopback listener on an ephemeral port.
struct Listener {
  int fd = -1;
  int port = 0;
  explicit Listener(int backlog = 8) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd, backlog), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
};

int PeerPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

}  // namespace

TEST(OpenTcpSocket, ConnectsToADottedAddressAndIsCloseOnExec) {
  Listener server;
  int fd = OpenTcpSocket("127.0.0.1", server.port, nullptr);
  ASSERT_GT(fd, 0);
  EXPECT_EQ(PeerPort(fd), server.port);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  // Left blocking for the protocol code.
  EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  close(fd);
}

TEST(OpenTcpSocket, ResolvesNamesAndBindsToALocalAddress) {
  Listener server;
  int fd = OpenTcpSocket("localhost", server.port, "127.0.0.1");
  ASSERT_GT(fd, 0);
  close(fd);
}

TEST(OpenTcpSocket, FailuresGiveMinusOne) {
  Listener server;
  EXPECT_EQ(OpenTcpSocket("no-such-host.invalid", server.port, nullptr), -1);
  EXPECT_EQ(OpenTcpSocket("", server.port, nullptr), -1);
  // An interface text that is not a dotted address cannot be bound.
  EXPECT_EQ(OpenTcpSocket("127.0.0.1", server.port, "eth0"), -1);
  Listener closed;
  int unused_port = closed.port;
  close(closed.fd);
  closed.fd = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(OpenTcpSocket("127.0.0.1", unused_port, nullptr), -1);
}

TEST(OpenTcpSocket, PortsOutsideTheRangeAreRefusedNotWrapped) {
  Listener server;
  // Cut to 16 bits this would reach the listener.
  EXPECT_EQ(OpenTcpSocket("127.0.0.1", server.port + 65536, nullptr), -1);
  EXPECT_EQ(OpenTcpSocket("127.0.0.1", 0, nullptr), -1);
  pollfd pending = {server.fd, POLLIN, 0};
  EXPECT_EQ(poll(&pending, 1, 0), 0) << "a connection reached the listener";
}

TEST(NetRecv, AWakeUpEndsAReceiveThatWouldWaitForever) {
  Listener server;
  int wake = eventfd(0, EFD_CLOEXEC);
  int fd = OpenTcpSocket("127.0.0.1", server.port, nullptr, wake);
  ASSERT_GT(fd, 0);
  std::thread waker([wake] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint64_t one = 1;
    ASSERT_EQ(write(wake, &one, sizeof one), 8);
  });
  char byte;
  EXPECT_EQ(NetRecv(fd, &byte, 1, wake), -1);
  waker.join();
  // With the wake-up still pending, a wait returns at once.
  EXPECT_EQ(NetWaitReadable(fd, 10000, wake), -1);
  close(fd);
  close(wake);
}

TEST(NetSendRecv, DeliverBytesAndReportAClosedPeer) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_EQ(NetSend(pair[0], "abc", 3), 3);
  char buffer[8];
  EXPECT_EQ(NetWaitReadable(pair[1], 1000), 1);
  EXPECT_EQ(NetRecv(pair[1], buffer, sizeof buffer), 3);
  EXPECT_EQ(NetWaitReadable(pair[1], 0), 0);
  close(pair[0]);
  EXPECT_EQ(NetRecv(pair[1], buffer, sizeof buffer), 0);
  // Sending to a closed peer fails instead of raising SIGPIPE.
  EXPECT_EQ(NetSend(pair[1], "x", 1), -1);
  int closed = pair[1];
  NetClose(&closed);
  EXPECT_EQ(closed, -1);
  NetClose(&closed);  // harmless when already closed
}

TEST(NetRecv, AWakeUpDescriptorThatIsDescriptorZeroIsHeard) {
  // With standard input closed, the first eventfd a program makes is descriptor 0.
  int saved_input = dup(0);
  ASSERT_GE(saved_input, 0);
  int wake = eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(wake, 0);
  ASSERT_EQ(dup2(wake, 0), 0);
  close(wake);
  Listener server;
  int fd = OpenTcpSocket("127.0.0.1", server.port, nullptr, 0);
  EXPECT_GT(fd, 0);
  uint64_t one = 1;
  EXPECT_EQ(write(0, &one, sizeof one), 8);
  // Not heard, this wait would run out after 5 s with 0 (the server never sends).
  EXPECT_EQ(NetWaitReadable(fd, 5000, 0), -1);
  close(fd);
  dup2(saved_input, 0);
  close(saved_input);
}
