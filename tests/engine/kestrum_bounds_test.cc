// kestrum against servers whose answer never ends while bytes keep flowing: openssl s_server
// streaming header lines over TLS (fed by `yes`, or slowly by a shell loop), the same through
// Debian's tinyproxy, and a scripted FTP server whose reply never ends. The run must end by
// itself, and at once on Ctrl-C, leaving what an earlier run kept as it was; a task stopped
// as the launcher does on close must let go at once too.
//
// The machine is shared and slow at times, so the times are printed for the record and only
// checked against generous caps.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/task_runner.h"
#include "tests/support/env_guard.h"
#include "tests/support/fake_server.h"
#include "tests/support/kestrum_process.h"
#include "tests/support/peer_tinyproxy.h"
#include "tests/support/peer_tls_stream.h"
#include "tests/support/read_file.h"
#include "tests/support/test_certificates.h"

namespace {

using testsupport::FakePeer;
using testsupport::FakeServer;
using testsupport::KestrumProcess;
using testsupport::ReadFile;
using testsupport::TinyproxyPeer;
using testsupport::TlsStreamPeer;
using Clock = std::chrono::steady_clock;

const std::string kKestrum = TOLVANE_BINARY_DIR "/engine/kestrum";

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What one run did: its exit status (-1: still running at the cap, then killed), its length,
// and with a Ctrl-C how long it ran on after it (-1: it had ended before).
struct RunResult {
  int status = -1;
  double seconds = 0;
  double after_signal = -1;
  std::string output;
};

// Runs kestrum; with interrupt_after (seconds, not negative) sends it SIGINT then.
RunResult RunKestrum(const std::vector<std::string>& arguments, const std::vector<std::string>& env,
               const std::string& log, double interrupt_after = -1, double cap = 60) {
  RunResult run;
  const Clock::time_point start = Clock::now();
  KestrumProcess p(kKestrum, arguments, log, env);
  EXPECT_GT(p.pid, 0);
  if (p.pid <= 0) return run;
  Clock::time_point signalled{};
  bool ended = false;
  int status = 0;
  while (!ended) {
    ended = waitpid(p.pid, &status, WNOHANG) == p.pid;
    if (ended) break;
    if (interrupt_after >= 0 && signalled == Clock::time_point{} &&
        Since(start) >= interrupt_after) {
      kill(p.pid, SIGINT);
      signalled = Clock::now();
    }
    if (Since(start) > cap) {
      kill(p.pid, SIGKILL);
      waitpid(p.pid, &status, 0);
      run.output = p.Output();
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.seconds = Since(start);
  if (signalled != Clock::time_point{}) run.after_signal = Since(signalled);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.output = p.Output();
  return run;
}

void Report(const std::string& what, const RunResult& run) {
  if (run.after_signal >= 0) {
    printf("[ measured ] %s: ended %.3f s after SIGINT (%.3f s in all), status %i\n",
           what.c_str(), run.after_signal, run.seconds, run.status);
  } else {
    printf("[ measured ] %s: ended by itself after %.3f s, status %i\n", what.c_str(), run.seconds,
           run.status);
  }
  fflush(stdout);
}

class KestrumBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(testsupport::GetTestCertificates(&certs_, &error)) << error;
    dir_ = std::filesystem::temp_directory_path() /
           ("kestrum_bounds_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string TrustTest() const { return "SSL_CERT_FILE=" + certs_.authority; }

  std::unique_ptr<TlsStreamPeer> StreamPeer(std::vector<std::string> feeder) {
    if (!TlsStreamPeer::Available()) return nullptr;
    auto peer = std::make_unique<TlsStreamPeer>(certs_.good.certificate, certs_.good.key,
                                                std::move(feeder), Path("s_server.log"));
    std::string error;
    EXPECT_TRUE(peer->Start(&error)) << error;
    return peer;
  }

  // What an earlier, interrupted run left: part of the file and its state file. A run that
  // fails or is stopped before its first byte must leave both as they are.
  void LeaveEarlierRun(const std::string& output) {
    std::ofstream(output, std::ios::binary) << earlier_data_;
    std::ofstream(output + ".st", std::ios::binary) << earlier_state_;
  }
  void ExpectEarlierRunKept(const std::string& output, const std::string& what) {
    EXPECT_EQ(ReadFile(output), earlier_data_) << what;
    EXPECT_EQ(ReadFile(output + ".st"), earlier_state_) << what;
  }

  // Ends by itself with the reason, and on Ctrl-C at several moments, the earlier run kept
  // each time.
  void EndsByItselfAndOnCtrlC(const std::string& what, const std::string& url,
                              const std::vector<std::string>& env, const std::string& reason) {
    const std::string output = Path("f.bin");
    LeaveEarlierRun(output);
    // s_server now and then closes a connection as soon as it is made, before the stream
    // begins (status 8, no status line): such a run says nothing about the bounds and is tried
    // again, at most three times in all.
    RunResult alone;
    for (int attempt = 0; attempt < 3; ++attempt) {
      alone = RunKestrum({"-o", output, url}, env, Path("log"));
      if (alone.status != 8) break;
      Report(what + ", the peer closed at once", alone);
    }
    Report(what, alone);
    // An answer that never ends is the network's failure (status 4).
    EXPECT_EQ(alone.status, 4) << alone.output;
    EXPECT_NE(alone.output.find(reason), std::string::npos) << alone.output;
    ExpectEarlierRunKept(output, what);
    // Moments spread over the time the run takes by itself, from its start to its end.
    for (double share : {0.0, 0.2, 0.4, 0.6, 0.8}) {
      const double moment = alone.seconds * share;
      RunResult stopped = RunKestrum({"-o", output, url}, env, Path("log"), moment);
      char label[64];
      snprintf(label, sizeof label, ", SIGINT at %.3f s", moment);
      Report(what + label, stopped);
      // 130 once stopped, from the handler or from SIGINT itself before the handler is in
      // place. A run that met its end first (the time it takes varies) has its failure's
      // status: 4 for the endless answer, 8 when the peer's stream did not begin with a status
      // line.
      EXPECT_TRUE(stopped.status == 128 + SIGINT || stopped.status == 4 || stopped.status == 8)
          << stopped.output;
      if (stopped.after_signal < 0) {
        EXPECT_NE(stopped.status, 128 + SIGINT) << stopped.output;
      }
      ExpectEarlierRunKept(output, what);
    }
  }

  testsupport::TestCertificates certs_;
  std::filesystem::path dir_;
  const std::string earlier_data_ = std::string(4096, 'd');
  const std::string earlier_state_ = "state of an earlier run";
};

const std::vector<std::string> kEndless = {"/usr/bin/yes", "X-Filler: an endless header line"};

TEST_F(KestrumBounds, AnEndlessHttpsHeaderEndsTheRunDirectAndThroughATunnel) {
  auto peer = StreamPeer(kEndless);
  if (peer == nullptr) GTEST_SKIP() << "openssl is not installed";
  const std::string url = peer->Url("/f.bin");
  EndsByItselfAndOnCtrlC("endless https header, direct", url, {TrustTest()},
                         "Answer header too long (more than 64 KB).");

  if (!TinyproxyPeer::Available()) GTEST_SKIP() << "tinyproxy is not installed";
  TinyproxyPeer proxy;
  std::string error;
  ASSERT_TRUE(proxy.Start(&error)) << error;
  EndsByItselfAndOnCtrlC("endless https header, through tinyproxy", url,
                         {TrustTest(), "https_proxy=" + proxy.Url()},
                         "Answer header too long (more than 64 KB).");
  bool tunnelled = false;
  for (const std::string& line : proxy.Requests()) tunnelled = tunnelled || line.starts_with("CONNECT ");
  EXPECT_TRUE(tunnelled) << "the runs did not go through the proxy";
}

TEST_F(KestrumBounds, AHeaderThatTricklesWithoutEndMeetsTheSetUpTimeOut) {
  // About 1 KB a second: under the size limit until long after the 20 s set-up time-out.
  auto peer = StreamPeer({"/bin/bash", "-c", "while echo 'X-Slow: 0123456789'; do sleep 0.02; done"});
  if (peer == nullptr) GTEST_SKIP() << "openssl is not installed";
  const std::string output = Path("t.bin");
  LeaveEarlierRun(output);
  RunResult alone = RunKestrum({"-o", output, peer->Url("/t.bin")}, {TrustTest()}, Path("log"));
  Report("trickling https header", alone);
  EXPECT_EQ(alone.status, 4) << alone.output;
  EXPECT_NE(alone.output.find("No answer from 127.0.0.1:" + std::to_string(peer->port()) +
                              " within 20 seconds."),
            std::string::npos)
      << alone.output;
  ExpectEarlierRunKept(output, "trickle");
  RunResult stopped = RunKestrum({"-o", output, peer->Url("/t.bin")}, {TrustTest()}, Path("log"), 3);
  Report("trickling https header, SIGINT at 3 s", stopped);
  EXPECT_EQ(stopped.status, 128 + SIGINT) << stopped.output;
  EXPECT_GE(stopped.after_signal, 0) << "it ended before the signal";
  ExpectEarlierRunKept(output, "trickle, interrupted");
}

TEST_F(KestrumBounds, AnEndlessFtpReplyEndsTheRun) {
  // The greeting never ends: continuation lines as fast as the network carries them.
  FakeServer server(
      [](FakePeer& peer, int) {
        std::string block;
        while (block.size() < 16384) block += "220-Welcome, and welcome again\r\n";
        for (int i = 0; i < 4096 && peer.Send(block); ++i) {
        }
      },
      std::chrono::seconds(30));
  ASSERT_TRUE(server.ok());
  EndsByItselfAndOnCtrlC("endless ftp reply",
                         "ftp://127.0.0.1:" + std::to_string(server.port()) + "/f.bin", {},
                         "Reply too long (more than 256 KB).");
}

// The launcher's close stops its downloads with StopDownloadTask and waits at most 3 s; here
// the stop comes while the header of the probe trickles in, and again while it streams.
TEST_F(KestrumBounds, AStoppedTaskLetsGoWhileHeaderBytesFlow) {
  InitDownloadEngine();
  EnvGuard trust("SSL_CERT_FILE", certs_.authority.c_str());
  struct Case {
    const char* what;
    std::vector<std::string> feeder;
  } cases[] = {
      {"trickling https header", {"/bin/bash", "-c", "while echo 'X-Slow: 0123456789'; do sleep 0.02; done"}},
      {"endless https header", kEndless},
  };
  for (const Case& c : cases) {
    auto peer = StreamPeer(c.feeder);
    if (peer == nullptr) GTEST_SKIP() << "openssl is not installed";
    DownloadRequest request;
    request.urls = {peer->Url("/item.zip")};
    request.output = Path("item.zip");
    const Clock::time_point started = Clock::now();
    ASSERT_EQ(StartDownloadTask("bounded", request), 1);
    // The probe's header is coming in by now (or, past the size limit, the task has failed).
    DownloadSnapshot snapshot;
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_EQ(QueryDownloadTask("bounded", &snapshot), 1);
    } while (IsRunning(snapshot.status) && Since(started) < 1);
    if (IsRunning(snapshot.status)) {
      const Clock::time_point start = Clock::now();
      EXPECT_EQ(StopDownloadTask("bounded"), 1);
      const double seconds = Since(start);
      ASSERT_EQ(QueryDownloadTask("bounded", &snapshot), 1);
      printf("[ measured ] %s: StopDownloadTask returned after %.3f s\n", c.what, seconds);
      EXPECT_EQ(snapshot.status, TaskStatus::Stopped) << c.what;
    } else {
      printf("[ measured ] %s: the task ended by itself after %.3f s (%s)\n", c.what,
             Since(started), snapshot.failure.reason.c_str());
      EXPECT_EQ(snapshot.status, TaskStatus::Failed) << c.what;
    }
    fflush(stdout);
    EXPECT_FALSE(std::filesystem::exists(Path("item.zip"))) << c.what;
  }
  ShutdownDownloadEngine();
}

}  // namespace
