#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/job.h"
#include "tests/support/engine_range_server.h"
#include "tests/support/fake_ftp_server.h"
#include "tests/support/mirror_nginx.h"
#include "tests/support/peer_ftp.h"
#include "tests/support/read_file.h"
#include "tests/support/test_bytes.h"

using testsupport::EngineRangeServer;
using testsupport::RangeReply;
using testsupport::RangeRequest;
using testsupport::RangeRule;

namespace {

using testsupport::PseudoRandomBytes;

using testsupport::ReadFile;

struct JobRun {
  int completion = 0;
  DownloadFailure failure;
  std::vector<std::string> messages;
  double seconds = 0;
  int connections = 0;

  bool Said(const std::string& text) const {
    for (const std::string& m : messages) {
      if (m.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

void TakeMessages(DownloadJob* job, JobRun* run) {
  while (JobMessage* m = job->messages) {
    job->messages = m->next;
    run->messages.push_back(m->text);
    delete m;
  }
  job->messages_tail = nullptr;
}

class Job : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kestrum_job_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    SetDefaultConfig(&config_);
    // The fault servers serve files of a few hundred kilobytes: cut into pieces that small
    // and with every connection at once, each of their rules meets a connection of its own.
    config_.min_piece = 4096;
    config_.initial_connections = 0;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Out() const { return (dir_ / "out.bin").string(); }

  // Creates, opens, starts and steps a job to its end (at most limit seconds).
  JobRun Run(const std::string& url, double limit = 20) {
    JobRun run;
    auto start = std::chrono::steady_clock::now();
    DownloadJob* job = CreateJob(&config_, 0, nullptr, url.c_str());
    TakeMessages(job, &run);
    if (job->completion == 0) {
      job->file_name = Out();
      EXPECT_TRUE(OpenJob(job));
      StartJob(job);
      double deadline = NowSeconds() + limit;
      while (job->completion == 0 && NowSeconds() < deadline) {
        StepJob(job);
        TakeMessages(job, &run);
      }
    }
    run.completion = job->completion;
    run.failure = job->failure;
    run.connections = job->active_limit;  // the connections that were let run
    TakeMessages(job, &run);
    CloseJob(job);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
  }

  EngineConfig config_;
  std::filesystem::path dir_;
};

}  // namespace

TEST_F(Job, FiveConnectionsFromNginxGiveTheSameBytes) {
  testsupport::MirrorNginx nginx(1);
  std::string body = PseudoRandomBytes(3 * 1024 * 1024 + 7);
  nginx.WriteFile(0, "/files/a.bin", body);
  ASSERT_TRUE(nginx.Start());
  JobRun run = Run(nginx.Url(0, "/files/a.bin"));
  EXPECT_EQ(run.completion, 1);
  EXPECT_EQ(run.connections, 5);
  EXPECT_TRUE(run.Said("File size: 3145735 bytes"));
  EXPECT_TRUE(ReadFile(Out()) == body);
  EXPECT_FALSE(std::filesystem::exists(Out() + ".st"));
}

TEST_F(Job, FilesOfNoOrOneByteFromNginxComeWhole) {
  testsupport::MirrorNginx nginx(1);
  nginx.WriteFile(0, "/one.bin", "1");
  nginx.WriteFile(0, "/empty.bin", "");
  ASSERT_TRUE(nginx.Start());
  for (const char* name : {"/one.bin", "/empty.bin"}) {
    std::filesystem::remove(Out());
    JobRun run = Run(nginx.Url(0, name));
    EXPECT_EQ(run.completion, 1) << name;
    EXPECT_EQ(run.connections, 1) << name;
    EXPECT_TRUE(std::filesystem::exists(Out())) << name;
    EXPECT_EQ(ReadFile(Out()), name == std::string("/one.bin") ? "1" : "") << name;
  }
}

TEST_F(Job, FiveConnectionsFromARealFtpServerGiveTheSameBytes) {
  testsupport::PeerFtp ftp;
  std::string body = PseudoRandomBytes(2 * 1024 * 1024 + 11);
  ftp.WriteFile("pub/b.bin", body);
  ASSERT_TRUE(ftp.Start());
  JobRun run = Run(ftp.Url("/pub/b.bin"));
  EXPECT_EQ(run.completion, 1);
  EXPECT_EQ(run.connections, 5);
  EXPECT_TRUE(run.Said("File size: 2097163 bytes"));
  EXPECT_TRUE(ReadFile(Out()) == body);
  EXPECT_FALSE(std::filesystem::exists(Out() + ".st"));
}

TEST_F(Job, ServerWithoutRangesFallsBackToOneConnection) {
  std::string body = PseudoRandomBytes(300000);
  EngineRangeServer server(body, {}, /*ranges=*/false);
  JobRun run = Run(server.Url("/a.bin"));
  EXPECT_EQ(run.completion, 1);
  EXPECT_EQ(run.connections, 1);
  EXPECT_TRUE(run.Said("Server unsupported, starting from scratch with one connection."));
  EXPECT_TRUE(run.Said("File size: 300000 bytes"));
  EXPECT_TRUE(ReadFile(Out()) == body);
  EXPECT_FALSE(std::filesystem::exists(Out() + ".st"));
  EXPECT_EQ(server.requests().size(), 1u);  // the probe's answer is the transfer
}

TEST_F(Job, StalledConnectionIsDroppedAfterTheStallTimeoutAndRestarted) {
  std::string body = PseudoRandomBytes(200000);
  std::atomic<bool> stalled{false};
  EngineRangeServer server(body, [&](const RangeRequest& r) {
    if (r.first > 0 && r.index > 0 && !stalled.exchange(true)) {
      return RangeRule{RangeReply::Stall, 1000};
    }
    return RangeRule{};
  });
  config_.stall_timeout = 1;
  JobRun run = Run(server.Url("/a.bin"));
  EXPECT_EQ(run.completion, 1);
  EXPECT_TRUE(run.Said("timed out"));
  // Time is kept in whole seconds, so the drop comes after 1 to 2 seconds without data, long
  // before the server would give up its hanging answer.
  EXPECT_LT(run.seconds, 5.0);
  EXPECT_TRUE(ReadFile(Out()) == body);
}

TEST_F(Job, ConnectionClosedEarlyIsRestartedWhereItStopped) {
  std::string body = PseudoRandomBytes(200000);
  std::atomic<bool> cut{false};
  std::atomic<int64_t> cut_first{-1};
  EngineRangeServer server(body, [&](const RangeRequest& r) {
    if (r.first > 0 && r.index > 0 && !cut.exchange(true)) {
      cut_first.store(r.first);
      return RangeRule{RangeReply::CloseEarly, 3000};
    }
    return RangeRule{};
  });
  JobRun run = Run(server.Url("/a.bin"));
  EXPECT_EQ(run.completion, 1);
  EXPECT_TRUE(run.Said("unexpectedly closed"));
  EXPECT_TRUE(ReadFile(Out()) == body);
  bool resumed = false;
  for (const RangeRequest& r : server.requests()) resumed |= r.first == cut_first.load() + 3000;
  EXPECT_TRUE(resumed);
}

TEST_F(Job, OverrunWritesOnlyItsRange) {
  std::string body = PseudoRandomBytes(100000);
  EngineRangeServer server(body, [](const RangeRequest& r) {
    return r.index > 0 ? RangeRule{RangeReply::Overrun} : RangeRule{};
  });
  JobRun run = Run(server.Url("/a.bin"));
  EXPECT_EQ(run.completion, 1);
  std::string got = ReadFile(Out());
  EXPECT_EQ(got.size(), body.size());
  EXPECT_TRUE(got == body) << "garbage past a range reached the file";
}

TEST_F(Job, AnswerThatIsNotTheAskedRangeIsRetriedNotWrittenAtTheOffset) {
  std::string body = PseudoRandomBytes(100000);
  std::atomic<int> wrong{0};
  EngineRangeServer server(body, [&](const RangeRequest& r) {
    if (r.first <= 0 || r.index == 0) return RangeRule{};
    if (wrong.fetch_add(1) < 2) return RangeRule{RangeReply::WrongStart};
    return RangeRule{};
  });
  JobRun run = Run(server.Url("/a.bin"));
  EXPECT_EQ(run.completion, 1);
  EXPECT_TRUE(ReadFile(Out()) == body);
  EXPECT_GE(wrong.load(), 3);
}

TEST_F(Job, WholeFileForALaterRangeMeansNoRangesFromThenOn) {
  // A balancer whose back ends differ: the probe's range is honoured, later ones are not.
  std::string body = PseudoRandomBytes(300000);
  EngineRangeServer server(body, [](const RangeRequest& r) {
    return r.index > 0 && r.first > 0 ? RangeRule{RangeReply::WholeFile} : RangeRule{};
  });
  JobRun run = Run(server.Url("/a.bin"));
  EXPECT_EQ(run.completion, 1);
  EXPECT_TRUE(ReadFile(Out()) == body);
  EXPECT_TRUE(run.Said("Server unsupported, starting from scratch with one connection."));
  // Once the whole file came back for a range, no range is asked again.
  auto asked = server.requests();
  size_t last_ranged = 0;
  for (size_t i = 1; i < asked.size(); ++i) {
    if (asked[i].first > 0) last_ranged = i;
  }
  ASSERT_GT(last_ranged, 0u);
  EXPECT_LE(asked.size() - last_ranged - 1, 2u) << "requests after the fallback";
  EXPECT_LE(last_ranged, 5u);
}

TEST_F(Job, SetupThatHangsIsAbandonedAfterTheSetupTimeout) {
  std::string body = PseudoRandomBytes(100000);
  std::atomic<bool> silent{false};
  std::atomic<int64_t> silent_first{-1};
  EngineRangeServer server(body, [&](const RangeRequest& r) {
    if (r.first > 0 && r.index > 0 && !silent.exchange(true)) {
      silent_first.store(r.first);
      return RangeRule{RangeReply::Silent};
    }
    return RangeRule{};
  });
  config_.setup_timeout = 1;
  JobRun run = Run(server.Url("/a.bin"));
  EXPECT_EQ(run.completion, 1);
  EXPECT_LT(run.seconds, 5.0);
  EXPECT_TRUE(ReadFile(Out()) == body);
  int asked = 0;
  for (const RangeRequest& r : server.requests()) asked += r.first == silent_first.load();
  EXPECT_EQ(asked, 2) << "the abandoned set-up was not started again";
}

TEST_F(Job, CloseDuringHangingSetupsReturnsPromptlyAndKeepsNoState) {
  std::string body = PseudoRandomBytes(100000);
  EngineRangeServer server(body, [](const RangeRequest& r) {
    return r.index > 0 ? RangeRule{RangeReply::Silent} : RangeRule{};
  });
  DownloadJob* job = CreateJob(&config_, 0, nullptr, server.Url("/a.bin").c_str());
  ASSERT_EQ(job->completion, 0);
  job->file_name = Out();
  ASSERT_TRUE(OpenJob(job));
  StartJob(job);
  for (int i = 0; i < 3; ++i) StepJob(job);
  auto start = std::chrono::steady_clock::now();
  CloseJob(job);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(took, 0.5);
  // The first pass wrote a state file; nothing was downloaded, so the close leaves it as it was.
  EXPECT_TRUE(std::filesystem::exists(Out() + ".st"));
}

TEST_F(Job, ProbeFailureAndBadUrlAreReportedAsFailedCreation) {
  DownloadJob* bad = CreateJob(&config_, 0, nullptr, "gopher://x/y");
  EXPECT_EQ(bad->completion, -1);
  ASSERT_NE(bad->messages, nullptr);
  EXPECT_EQ(bad->messages->text,
               "Could not parse URL. Unsupported scheme \"gopher\": only http, https and ftp "
               "can be downloaded.\n");
  CloseJob(bad);

  EngineRangeServer server("", {}, true);  // empty: 416 without the length it would need
  DownloadJob* job = CreateJob(&config_, 0, nullptr, server.Url("/one").c_str());
  EXPECT_EQ(job->completion, -1);
  ASSERT_NE(job->messages, nullptr);
  EXPECT_NE(std::string(job->messages->text).find("416"), std::string::npos) << job->messages->text;
  CloseJob(job);
}

TEST_F(Job, ProbeWithoutAnAnswerEndsAfterTheSetupTimeout) {
  EngineRangeServer server(PseudoRandomBytes(1000), [](const RangeRequest&) {
    return RangeRule{RangeReply::Silent};
  });
  config_.setup_timeout = 1;
  auto start = std::chrono::steady_clock::now();
  DownloadJob* job = CreateJob(&config_, 0, nullptr, server.Url("/a.bin").c_str());
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(job->completion, -1);
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 5.0);
  ASSERT_NE(job->messages, nullptr);
  EXPECT_EQ(std::string(job->messages->text),
            "No answer from 127.0.0.1:" + std::to_string(server.port()) + " within 1 second.\n");
  CloseJob(job);
}

TEST_F(Job, FileNameFromTheUrlStaysInTheCurrentFolder) {
  EngineRangeServer server(PseudoRandomBytes(10), {}, true);
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/d/a%20b.zip?x=1", "a b.zip"},
      {"/d/..%2F..%2Fescape", ".._.._escape"},
      {"/d/..", "newsavefile"},
      {"/d/", "newsavefile"},
  };
  for (const Case& c : cases) {
    DownloadJob* job = CreateJob(&config_, 0, nullptr, server.Url(c.path).c_str());
    EXPECT_EQ(job->file_name, c.name) << c.path;
    CloseJob(job);
  }
}

TEST_F(Job, ConnectionThatKeepsFailingGivesUpWithTheReasonAndTheJobFails) {
  // Connection 0 fetches its range whole (no Range line); every ranged request meets the fault.
  // The job's failure is the kind of what made the connection give up.
  struct Case {
    RangeRule rule;
    const char* reason;
    FailureKind kind;
  } cases[] = {
      {{RangeReply::WrongStart}, "Server answered bytes 0-", FailureKind::ServerRefused},
      {{RangeReply::WrongEnd}, "to a request for bytes ", FailureKind::ServerRefused},
      {{RangeReply::LongLength}, " (Content-Length ", FailureKind::ServerRefused},
      {{RangeReply::Chunked}, "Transfer-Encoding: chunked", FailureKind::ServerRefused},
      {{RangeReply::Redirect}, "HTTP/1.0 302 Found", FailureKind::ServerRefused},
      {{RangeReply::CloseEarly, 0}, "closed the connection before byte ", FailureKind::Network},
      {{RangeReply::Stall, 0}, "no data for 1 second", FailureKind::Network},
      {{RangeReply::Silent}, "No answer from 127.0.0.1:", FailureKind::Network},
  };
  std::string body = PseudoRandomBytes(40000);
  config_.connection_count = 2;
  // Ranges too small to take over: connection 1 alone meets the fault.
  config_.min_piece = 20000;
  config_.retry_limit = 3;
  config_.retry_pause_ms = 10;
  config_.stall_timeout = 1;
  config_.setup_timeout = 1;
  for (const Case& c : cases) {
    EngineRangeServer server(body, [&](const RangeRequest& r) {
      return r.index > 0 && r.first > 0 ? c.rule : RangeRule{};
    });
    JobRun run = Run(server.Url("/a.bin"), 60);
    EXPECT_EQ(run.completion, -1) << c.reason;
    EXPECT_TRUE(run.Said("Connection 1 gave up after 3 failures in a row: ")) << c.reason;
    EXPECT_TRUE(run.Said(c.reason)) << c.reason;
    EXPECT_TRUE(run.Said("No connection can go on: the download is incomplete.")) << c.reason;
    EXPECT_EQ(run.failure.kind, c.kind) << c.reason;
    EXPECT_NE(run.failure.reason.find(c.reason), std::string::npos) << run.failure.reason;
    int ranged = 0;
    for (const RangeRequest& r : server.requests()) ranged += r.index > 0 && r.first > 0;
    EXPECT_EQ(ranged, 3) << c.reason;
    // What arrived is kept for a later run.
    EXPECT_TRUE(std::filesystem::exists(Out() + ".st")) << c.reason;
    std::filesystem::remove(Out() + ".st");
  }
}

TEST_F(Job, FailingConnectionWaitsGrowingPausesWhileTheOthersFinish) {
  std::string body = PseudoRandomBytes(100000);
  std::atomic<int64_t> failing{-1};
  EngineRangeServer server(body, [&](const RangeRequest& r) {
    int64_t none = -1;
    if (r.index > 0 && r.first > 0) failing.compare_exchange_strong(none, r.first);
    return r.first > 0 && r.first == failing.load() ? RangeRule{RangeReply::CloseEarly, 0}
                                                    : RangeRule{};
  });
  config_.retry_pause_ms = 100;
  config_.min_piece = 20000;  // five ranges, none taken over from another
  JobRun run = Run(server.Url("/a.bin"), 60);
  EXPECT_EQ(run.completion, -1);
  std::vector<std::chrono::steady_clock::time_point> tries;
  int others = 0;
  for (const RangeRequest& r : server.requests()) {
    if (r.first == failing.load()) {
      tries.push_back(r.at);
    } else {
      ++others;
    }
  }
  ASSERT_EQ(tries.size(), 5u);
  EXPECT_EQ(others, 4);  // the probe's answer (range 0) and one transfer for each of three others
  for (size_t k = 1; k < tries.size(); ++k) {
    double gap = std::chrono::duration<double>(tries[k] - tries[k - 1]).count();
    EXPECT_GE(gap, 0.1 * (1 << (k - 1))) << "pause before try " << k + 1;
  }
  // The other four ranges arrived, and the state file keeps them.
  std::string got = ReadFile(Out());
  EXPECT_EQ(ReadFile(Out() + ".st").size(), 16u + 16u * 5u);
  size_t gap_start = static_cast<size_t>(failing.load());
  EXPECT_TRUE(got.substr(0, gap_start) == body.substr(0, gap_start));
  // When the failing range is the file's last one, the file may end where that range starts.
  ASSERT_TRUE(got.size() == body.size() || got.size() == gap_start) << got.size();
  if (gap_start + 20001 < body.size()) {
    ASSERT_EQ(got.size(), body.size());
    EXPECT_TRUE(got.substr(gap_start + 20001) == body.substr(gap_start + 20001));
  }
}

TEST_F(Job, ConnectionCutAgainAndAgainKeepsGoingWhileItGainsBytes) {
  std::string body = PseudoRandomBytes(100000);
  EngineRangeServer server(body, [](const RangeRequest& r) {
    return r.index > 0 && r.first > 0 ? RangeRule{RangeReply::CloseEarly, 1500} : RangeRule{};
  });
  config_.retry_limit = 2;
  JobRun run = Run(server.Url("/a.bin"), 60);
  EXPECT_EQ(run.completion, 1);
  EXPECT_TRUE(ReadFile(Out()) == body);
  EXPECT_GT(server.requests().size(), 20u);
}

TEST_F(Job, OnlyTheBytesTheServerPromisedMakeACompleteFile) {
  std::string body = PseudoRandomBytes(60000);
  config_.retry_limit = 2;
  config_.retry_pause_ms = 10;
  {
    // Without ranges: a body that ends before its Content-Length is no file, however often
    // it is tried, and each try (the probe's answer the first) starts again from byte 0.
    EngineRangeServer server(body, [](const RangeRequest&) {
      return RangeRule{RangeReply::CloseEarly, 25000};
    }, /*ranges=*/false);
    JobRun run = Run(server.Url("/a.bin"));
    EXPECT_EQ(run.completion, -1);
    EXPECT_TRUE(run.Said("closed the connection after 25000 of 60000 bytes"));
    EXPECT_EQ(server.requests().size(), 2u);
  }
  {
    // Without ranges and without a length, the end of the stream ends the file.
    EngineRangeServer server(body, [](const RangeRequest&) {
      return RangeRule{RangeReply::NoLength};
    }, /*ranges=*/false);
    JobRun run = Run(server.Url("/a.bin"));
    EXPECT_EQ(run.completion, 1);
    EXPECT_FALSE(run.Said("File size:"));
    EXPECT_TRUE(ReadFile(Out()) == body);
  }
  {
    // A ranged answer naming another total: the file changed, nothing more is mixed in.
    EngineRangeServer server(body, [](const RangeRequest& r) {
      return r.index > 0 && r.first > 0 ? RangeRule{RangeReply::OtherTotal} : RangeRule{};
    });
    JobRun run = Run(server.Url("/a.bin"));
    EXPECT_EQ(run.completion, -1);
    EXPECT_TRUE(run.Said("The file changed on the server during the download (its size is now "
                         "60001)."));
    EXPECT_EQ(run.failure.kind, FailureKind::FileChanged);
  }
}

TEST_F(Job, RangedRequestsCarryTheProbesETagAndAChangedFileEndsTheJob) {
  std::string body = PseudoRandomBytes(80000);
  EngineRangeServer* serving = nullptr;
  EngineRangeServer server(
      body,
      [&](const RangeRequest& r) {
        // The file is replaced once the probe has seen the first version.
        if (r.index == 1) serving->Replace(PseudoRandomBytes(80000).replace(0, 1, "!"), "\"v2\"");
        return RangeRule{};
      },
      true, std::chrono::seconds(15), "\"v1\"");
  serving = &server;
  JobRun run = Run(server.Url("/a.bin"));
  EXPECT_EQ(run.completion, -1);
  EXPECT_TRUE(run.Said("The file changed on the server during the download (its ETag is now "
                       "\"v2\")."));
  EXPECT_EQ(run.failure.kind, FailureKind::FileChanged);
  for (const RangeRequest& r : server.requests()) {
    if (r.first > 0 && r.index > 0) {
      EXPECT_EQ(r.if_range, "\"v1\"") << r.first;
    }
  }
}

namespace {

// One scripted FTP session of a one-connection job: login and directory, then the steps.
testsupport::FakeFtpServer& Login(testsupport::FakeFtpServer& s) {
  return s.Send("220 ready\r\n")
      .Await("USER", "331 password\r\n")
      .Await("PASS", "230 in\r\n")
      .Await("TYPE I", "200 binary\r\n")
      .Await("CWD /", "250 here\r\n");
}

// The probe's exchange on the first session: restart at 1 accepted or refused, then SIZE.
testsupport::FakeFtpServer& Probe(testsupport::FakeFtpServer& s, bool restart,
                                  const std::string& size_reply) {
  if (restart) {
    s.Await("REST 1", "350 ok\r\n").Await("REST 0", "350 ok\r\n");
  } else {
    s.Await("REST 1", "502 no\r\n");
  }
  return s.Await("SIZE f.bin", size_reply);
}

testsupport::FakeFtpServer& Transfer(testsupport::FakeFtpServer& s, int64_t rest,
                                     const std::string& data, const std::string& closing) {
  s.Await("PASV", s.PassiveReply());
  if (rest > 0) s.Await("REST " + std::to_string(rest), "350 ok\r\n");
  s.Await("RETR f.bin", "150 here\r\n").Serve(data);
  if (closing.empty()) return s.CloseControl();
  return s.Send(closing);
}

}  // namespace

TEST_F(Job, FtpTransferCountsOnlyWithTheServersWordThatItCompleted) {
  std::string body = PseudoRandomBytes(30000);
  std::string size_reply = "213 30000\r\n";
  config_.connection_count = 1;
  config_.retry_limit = 2;
  config_.retry_pause_ms = 10;
  struct Case {
    const char* what;
    std::function<void(testsupport::FakeFtpServer&)> script;
    int completion;
    const char* said;
  } cases[] = {
      {"226 after the data",
       [&](testsupport::FakeFtpServer& s) {
         Transfer(Probe(Login(s), true, size_reply), 0, body, "226 done\r\n");
       },
       1, nullptr},
      {"every byte, then an error reply",
       [&](testsupport::FakeFtpServer& s) {
         Transfer(Probe(Login(s), true, size_reply), 0, body, "451 local error\r\n");
         Transfer(Login(s.NextSession()), 0, body, "451 local error\r\n");
       },
       -1, "did not confirm the end of the transfer (451 local error)"},
      {"every byte, then the control connection closed",
       [&](testsupport::FakeFtpServer& s) {
         Transfer(Probe(Login(s), true, size_reply), 0, body, "");
         Transfer(Login(s.NextSession()), 0, body, "");
       },
       -1, "did not confirm the end of the transfer (Connection gone.)"},
      {"SIZE larger than the file",
       [&](testsupport::FakeFtpServer& s) {
         Transfer(Probe(Login(s), true, "213 30100\r\n"), 0, body, "226 done\r\n");
         Transfer(Login(s.NextSession()), 30000, "", "226 done\r\n");
         Transfer(Login(s.NextSession()), 30000, "", "226 done\r\n");
       },
       -1, "gave up after 2 failures in a row: the server closed the connection before byte "
           "30000"},
      {"no size, the stream cut",
       [&](testsupport::FakeFtpServer& s) {
         Transfer(Probe(Login(s), false, "213 unknown\r\n"), 0, body.substr(0, 9000),
                  "426 transfer aborted\r\n");
         Transfer(Login(s.NextSession()), 0, body.substr(0, 9000), "426 transfer aborted\r\n");
       },
       -1, "did not confirm the end of the transfer (426 transfer aborted)"},
      {"no size, the stream whole",
       [&](testsupport::FakeFtpServer& s) {
         Transfer(Probe(Login(s), false, "213 unknown\r\n"), 0, body, "226 done\r\n");
       },
       1, nullptr},
  };
  for (const Case& c : cases) {
    testsupport::FakeFtpServer server;
    c.script(server);
    server.Start();
    JobRun run = Run("ftp://127.0.0.1:" + std::to_string(server.port()) + "/f.bin");
    server.Finish();
    EXPECT_TRUE(server.Mismatches().empty()) << c.what << ": " << server.Mismatches()[0];
    EXPECT_EQ(run.completion, c.completion) << c.what;
    if (c.said != nullptr) {
      EXPECT_TRUE(run.Said(c.said)) << c.what;
    } else {
      EXPECT_TRUE(ReadFile(Out()) == body) << c.what;
    }
  }
}

// Kept-alive connections, ranges taken over, the probe's answer as the first transfer and the
// growing connection count, against the scripted server in HTTP/1.1.
namespace {

int ConnectionsUsed(const std::vector<RangeRequest>& requests) {
  int most = -1;
  for (const RangeRequest& r : requests) most = std::max(most, r.connection);
  return most + 1;
}

}  // namespace

TEST_F(Job, ASmallFileComesWholeWithTheProbesOneRequest) {
  std::string body = PseudoRandomBytes(300000);
  EngineRangeServer server(body, {}, true, std::chrono::seconds(15), "\"s\"", /*keep_alive=*/true);
  config_.min_piece = 1 << 20;  // the default: no cut below a mebibyte
  config_.initial_connections = 3;
  JobRun run = Run(server.Url("/a.bin"));
  EXPECT_EQ(run.completion, 1);
  EXPECT_TRUE(ReadFile(Out()) == body);
  EXPECT_EQ(run.connections, 1);
  auto asked = server.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, 0);
  EXPECT_EQ(asked[0].last, 2 * (1 << 20) - 1);  // the probe asks for two pieces from byte 0
}

TEST_F(Job, TheConnectionsToStartWithAreOpenedWhileTheProbeWaitsForItsAnswer) {
  // The probe is answered only once the server has accepted four more connections: they must
  // have been opened while it waited, and they then carry the ranges.
  std::string body = PseudoRandomBytes(1 << 20);
  std::atomic<EngineRangeServer*> self{nullptr};
  std::atomic<bool> waited{false};
  EngineRangeServer server(
      body,
      [&](const RangeRequest& r) {
        if (r.index == 0) {
          for (int i = 0; i < 1000 && self.load()->connections() < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          waited = self.load()->connections() >= 5;
        }
        return RangeRule{};
      },
      true, std::chrono::seconds(30), "\"w\"", /*keep_alive=*/true);
  self = &server;
  config_.connection_count = 5;
  config_.initial_connections = 5;
  config_.min_piece = 64 << 10;
  JobRun run = Run(server.Url("/a.bin"), 60);
  EXPECT_EQ(run.completion, 1);
  EXPECT_TRUE(ReadFile(Out()) == body);
  EXPECT_TRUE(waited) << "the probe was answered before the other connections were open";
  // Each connection accepted while the probe waited carried a range (a connection cut by a
  // takeover may open anew later).
  std::set<int> used;
  for (const RangeRequest& r : server.requests()) used.insert(r.connection);
  for (int k = 1; k < 5; ++k) EXPECT_EQ(used.count(k), 1u) << "connection " << k << " was opened for nothing";
}

TEST_F(Job, DoneConnectionsTakeOverHalfOfARangeAndAskOnTheirKeptConnection) {
  // Connection 1's answers trickle; connection 0 is done early and takes over the back half of
  // what is left, again and again, on the connection it keeps.
  std::string body = PseudoRandomBytes(400000);
  EngineRangeServer server(
      body,
      [](const RangeRequest& r) {
        return r.first == 200000 ? RangeRule{RangeReply::Slow, 4000} : RangeRule{};
      },
      true, std::chrono::seconds(30), "\"k\"", /*keep_alive=*/true);
  config_.connection_count = 2;
  config_.min_piece = 8192;
  config_.verbosity = 2;
  JobRun run = Run(server.Url("/a.bin"), 60);
  EXPECT_EQ(run.completion, 1);
  EXPECT_TRUE(ReadFile(Out()) == body);
  EXPECT_TRUE(run.Said("Connection 0 takes over bytes ")) << "no range was taken over";
  auto asked = server.requests();
  int reused = 0;
  for (const RangeRequest& r : asked) {
    reused += r.nth > 0;
    // Every ranged request after the probe carries the probe's validator.
    if (r.index > 0) {
      EXPECT_EQ(r.if_range, "\"k\"") << r.first;
    }
    EXPECT_LT(r.first, 400000);
    EXPECT_LE(r.last, 399999);
  }
  EXPECT_GT(reused, 0) << "no request went on a kept connection";
  EXPECT_LT(ConnectionsUsed(asked), static_cast<int>(asked.size()));
  EXPECT_FALSE(std::filesystem::exists(Out() + ".st"));
}

TEST_F(Job, KeptConnectionsThatTheServerDropsOrAnswersWronglyCostNothingButANewConnection) {
  struct Case {
    RangeReply second;  // the answer to every later request on a connection
    const char* said;   // a message the run must give, or empty
  } cases[] = {
      // Closed between ranges: the request on the kept connection gets no answer at all.
      {RangeReply::Drop, ""},
      // The wrong bytes: never written at the offset, asked again on a new connection.
      {RangeReply::WrongStart, "Server answered bytes 0-"},
  };
  std::string body = PseudoRandomBytes(300000);
  config_.connection_count = 3;
  config_.min_piece = 8192;
  config_.retry_pause_ms = 10;
  for (const Case& c : cases) {
    std::filesystem::remove(Out());
    EngineRangeServer server(
        body,
        [&](const RangeRequest& r) {
          if (r.nth > 0) return RangeRule{c.second};
          // Connection 2's first answer trickles, so that the others are done first and ask
          // for what they take over on their kept connections.
          return r.first == 200000 ? RangeRule{RangeReply::Slow, 4000} : RangeRule{};
        },
        true, std::chrono::seconds(30), "", /*keep_alive=*/true);
    JobRun run = Run(server.Url("/a.bin"), 60);
    EXPECT_EQ(run.completion, 1) << static_cast<int>(c.second);
    EXPECT_TRUE(ReadFile(Out()) == body) << static_cast<int>(c.second);
    int second_requests = 0;
    for (const RangeRequest& r : server.requests()) second_requests += r.nth > 0;
    EXPECT_GT(second_requests, 0) << static_cast<int>(c.second);
    if (c.said[0] != '\0') {
      EXPECT_TRUE(run.Said(c.said)) << c.said;
    } else {
      // A dropped kept connection is no failure of the server's.
      EXPECT_FALSE(run.Said("failed")) << static_cast<int>(c.second);
    }
  }
}

TEST_F(Job, AStateFileOfThePreviousLayoutResumesWithOnlyTheMissingBytesAsked) {
  // What the previous version leaves after a cut: two connections of a 200000-byte file, the
  // first at 30000 of its 0-99999, the second at 150000 of its 100000-199999.
  std::string body = PseudoRandomBytes(200000);
  std::string partial = body.substr(0, 30000) + std::string(70000, '\0') +
                        body.substr(100000, 50000) + std::string(50000, '\0');
  std::ofstream(Out(), std::ios::binary) << partial;
  std::vector<unsigned char> state = {2, 0, 0, 0};
  auto put = [&](uint64_t v) {
    for (int i = 0; i < 8; ++i) state.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  put(80000);
  put(30000);
  put(150000);
  std::ofstream(Out() + ".st", std::ios::binary)
      .write(reinterpret_cast<const char*>(state.data()), static_cast<long>(state.size()));
  std::ofstream(Out() + ".st.validator") << "size 200000\n";

  EngineRangeServer server(body);
  JobRun run = Run(server.Url("/a.bin"));
  EXPECT_EQ(run.completion, 1);
  EXPECT_TRUE(run.Said("State file found: 80000 bytes downloaded, 120000 to go."));
  EXPECT_TRUE(ReadFile(Out()) == body);
  for (const RangeRequest& r : server.requests()) {
    if (r.index == 0) continue;  // the probe
    EXPECT_TRUE((r.first >= 30000 && r.first < 100000) || r.first >= 150000) << r.first;
  }
}

TEST_F(Job, ConnectionsAreAddedWhileEachAddedOneRaisesTheTotalRate) {
  // Each connection is held to about 200 KB/s: the total grows with every one added.
  std::string body = PseudoRandomBytes(3 * 1024 * 1024);
  EngineRangeServer server(body, [](const RangeRequest&) { return RangeRule{RangeReply::Slow, 4000}; },
                           true, std::chrono::seconds(60), "", /*keep_alive=*/true);
  config_.connection_count = 4;
  config_.initial_connections = 1;
  config_.min_piece = 65536;
  config_.verbosity = 2;
  JobRun run = Run(server.Url("/a.bin"), 120);
  EXPECT_EQ(run.completion, 1);
  EXPECT_TRUE(ReadFile(Out()) == body);
  EXPECT_GT(run.connections, 1);
  EXPECT_TRUE(run.Said("one more connection (2)"));
  EXPECT_GT(ConnectionsUsed(server.requests()), 1);
}
