#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// Small pieces every peer a test starts as a child process needs: a port to give it, a wait
// until it listens, and a bounded stop.
namespace testsupport {

// A loopback TCP port that nothing listens on right now (a peer binds it a moment later; a lost
// race shows as a failed start).
int FreeLoopbackPort();

// True when something accepts a TCP connection on 127.0.0.1:port.
bool AcceptsOnLoopback(int port);

enum class PeerWait { kReady, kExited, kTimedOut };

// Waits until every port accepts connections, or the child ends (then it is reaped), or the
// timeout passes (then the child is left running for the caller to stop).
PeerWait WaitForPorts(pid_t pid, const std::vector<int>& ports, std::chrono::milliseconds timeout);

// Asks the child to end, kills it when it has not within five seconds, and reaps it.
void StopChild(pid_t pid);

// Starts argv[0] (a path) with argv, standard input from /dev/null and standard output and
// error into log (truncated). Returns the child's pid, or -1.
pid_t SpawnPeer(const std::vector<std::string>& argv, const std::string& log);

}  // namespace testsupport
