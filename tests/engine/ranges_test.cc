// A request for some byte ranges of one file: what is asked of the server, where the bytes
// land, a resume after a cut, and a server that answers a range with the whole file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/front_end.h"
#include "tests/support/engine_messages.h"
#include "tests/support/engine_range_server.h"
#include "tests/support/read_file.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_bytes.h"

using testsupport::EngineRangeServer;
using testsupport::RangeReply;
using testsupport::RangeRequest;
using testsupport::RangeRule;

namespace {

constexpr int64_t kFileSize = 700000;

// Spans of kFileSize: scattered small ones (more than there are connections), two that touch
// and one large one, which the connections share.
std::vector<ByteSpan> Spans() {
  std::vector<ByteSpan> spans;
  for (int64_t at = 1000; at < 250000; at += 12000) spans.push_back({at, at + 499});
  spans.push_back({300000, 300099});
  spans.push_back({300100, 310000});
  spans.push_back({400000, 699999});
  return spans;
}

// Whether first-last lies inside one span as the engine asks for them (those that touch made
// one).
bool Inside(const std::vector<ByteSpan>& spans, int64_t first, int64_t last) {
  std::vector<ByteSpan> merged;
  for (const ByteSpan& s : spans) {
    if (!merged.empty() && s.first == merged.back().last + 1) {
      merged.back().last = s.last;
    } else {
      merged.push_back(s);
    }
  }
  return std::any_of(merged.begin(), merged.end(),
                     [&](const ByteSpan& s) { return first >= s.first && last <= s.last; });
}

// The bytes the requests asked for, each counted once (a range cut and shared out is asked
// for twice in part, but its first connection stops at the cut).
int64_t RequestedBytes(const std::vector<RangeRequest>& requests, bool with_probe) {
  std::vector<ByteSpan> asked;
  for (const RangeRequest& r : requests) {
    if (r.index != 0 || with_probe) asked.push_back({r.first, r.last});
  }
  std::sort(asked.begin(), asked.end(), [](const ByteSpan& a, const ByteSpan& b) { return a.first < b.first; });
  int64_t total = 0, end = -1;
  for (const ByteSpan& s : asked) {
    if (s.last <= end) continue;
    total += s.last - std::max(s.first, end + 1) + 1;
    end = s.last;
  }
  return total;
}

int64_t SpanBytes() {
  int64_t bytes = 0;
  for (const ByteSpan& s : Spans()) bytes += s.last - s.first + 1;
  return bytes;
}

DownloadRequest RangesRequest(const std::string& url, const std::string& output) {
  DownloadRequest request;
  request.urls = {url};
  request.output = output;
  request.connections = 4;
  request.min_piece = 16384;
  request.ranges = Spans();
  request.verbosity = -1;
  return request;
}

class Ranges : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::ClearEngineMessages(); }
  std::string Out() const { return scratch_.Path("partial.zip"); }

  DownloadOutcome Run(const DownloadRequest& request, const std::atomic<int32_t>* running = nullptr) {
    TaskLink link;
    link.running = running;
    testsupport::MessageRecorder recorder("r");
    return RunDownload(request, recorder, link);
  }

  // The output holds the body's bytes in every span and zeros elsewhere, at the file's size.
  void ExpectSparseCopy(const std::string& body) {
    const std::string got = testsupport::ReadFile(Out());
    ASSERT_EQ(got.size(), body.size());
    std::string expected(body.size(), '\0');
    for (const ByteSpan& s : Spans()) {
      expected.replace(static_cast<size_t>(s.first), static_cast<size_t>(s.last - s.first + 1),
                       body, static_cast<size_t>(s.first), static_cast<size_t>(s.last - s.first + 1));
    }
    EXPECT_TRUE(got == expected) << "bytes outside the spans, or wrong ones inside";
  }

  testsupport::ScratchFolder scratch_{"kestrum_ranges"};
};

}  // namespace

TEST_F(Ranges, OnlyTheAskedBytesAreRequestedAndEachLandsAtItsOffset) {
  const std::string body = testsupport::PseudoRandomBytes(kFileSize);
  for (bool keep_alive : {false, true}) {
    SCOPED_TRACE(keep_alive ? "kept connections" : "a connection per request");
    EngineRangeServer server(body, {}, true, std::chrono::seconds(15), "\"v1\"", keep_alive);
    const DownloadOutcome outcome = Run(RangesRequest(server.Url("/p.zip"), Out()));
    ASSERT_EQ(outcome.status, TaskStatus::Finished) << outcome.failure.reason;
    ExpectSparseCopy(body);
    for (const RangeRequest& r : server.requests()) {
      ASSERT_GE(r.first, 0) << "request " << r.index << " asked for the whole file";
      ASSERT_GE(r.last, r.first) << "request " << r.index << " was open-ended";
      EXPECT_TRUE(Inside(Spans(), r.first, r.last)) << "bytes " << r.first << "-" << r.last;
    }
    EXPECT_EQ(RequestedBytes(server.requests(), true), SpanBytes());
    EXPECT_FALSE(std::filesystem::exists(Out() + ".st"));
    std::remove(Out().c_str());
  }
}

TEST_F(Ranges, ACutRunResumesWithOnlyTheMissingBytes) {
  const std::string body = testsupport::PseudoRandomBytes(kFileSize);
  std::atomic<int32_t> running{1};
  {
    // The first run is cut once a few answers are under way.
    EngineRangeServer server(body, [&](const RangeRequest& r) {
      if (r.index >= 6) {
        running = 0;
        return RangeRule{RangeReply::Slow, 500};
      }
      return RangeRule{};
    }, true, std::chrono::seconds(15), "\"v1\"");
    EXPECT_EQ(Run(RangesRequest(server.Url("/p.zip"), Out()), &running).status, TaskStatus::Stopped);
  }
  SavedProgress saved;
  ASSERT_TRUE(ReadSavedProgress(Out(), &saved));
  const int64_t asked = SpanBytes();
  EXPECT_EQ(saved.total_size, asked);
  ASSERT_GT(saved.downloaded, 0);
  ASSERT_LT(saved.downloaded, asked);

  EngineRangeServer server(body, {}, true, std::chrono::seconds(15), "\"v1\"");
  const DownloadOutcome outcome = Run(RangesRequest(server.Url("/p.zip"), Out()));
  ASSERT_EQ(outcome.status, TaskStatus::Finished) << outcome.failure.reason;
  ExpectSparseCopy(body);
  for (const RangeRequest& r : server.requests()) {
    EXPECT_TRUE(Inside(Spans(), r.first, r.last)) << "bytes " << r.first << "-" << r.last;
  }
  // The probe asks for two bytes of the first span whatever is in place.
  EXPECT_EQ(RequestedBytes(server.requests(), false), asked - saved.downloaded);
}

TEST_F(Ranges, AKilledRunResumesFromItsLastSavedStateWithOnlyTheMissingBytes) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not follow a forked child";
#endif
  const std::string body = testsupport::PseudoRandomBytes(kFileSize);
  {
    // The child holds the slow server as well as the download: forked while this process has
    // no other thread, it inherits no lock another thread held (an allocator's, a sanitizer's).
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      EngineRangeServer server(body, [](const RangeRequest&) { return RangeRule{RangeReply::Slow, 500}; },
                               true, std::chrono::seconds(15), "\"v1\"");
      testsupport::MessageRecorder recorder("child");
      RunDownload(RangesRequest(server.Url("/p.zip"), Out()), recorder);
      _exit(0);
    }
    // Killed once its state file shows some progress (it is saved every second).
    SavedProgress saved;
    for (int i = 0; i < 2400 && !(ReadSavedProgress(Out(), &saved) && saved.downloaded > 40000); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
  }
  SavedProgress saved;
  ASSERT_TRUE(ReadSavedProgress(Out(), &saved));
  ASSERT_GT(saved.downloaded, 0);
  ASSERT_LT(saved.downloaded, SpanBytes());

  EngineRangeServer server(body, {}, true, std::chrono::seconds(15), "\"v1\"");
  const DownloadOutcome outcome = Run(RangesRequest(server.Url("/p.zip"), Out()));
  ASSERT_EQ(outcome.status, TaskStatus::Finished) << outcome.failure.reason;
  ExpectSparseCopy(body);
  EXPECT_EQ(RequestedBytes(server.requests(), false), SpanBytes() - saved.downloaded);
}

TEST_F(Ranges, AServerThatAnswersARangeWithTheWholeFileFailsTheRequestAsRangesIgnored) {
  const std::string body = testsupport::PseudoRandomBytes(kFileSize);
  struct Case {
    const char* name;
    bool ranges;                                  // the server honours ranges at all
    std::function<RangeRule(const RangeRequest&)> rule;
  };
  const Case cases[] = {
      {"never", false, {}},
      // Behind a balancer: the probe got its range, a later request the whole file.
      {"later", true, [](const RangeRequest& r) {
         return r.index >= 2 ? RangeRule{RangeReply::WholeFile} : RangeRule{};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRangeServer server(body, c.rule, c.ranges);
    const DownloadOutcome outcome = Run(RangesRequest(server.Url("/p.zip"), Out()));
    EXPECT_EQ(outcome.status, TaskStatus::Failed);
    EXPECT_EQ(outcome.failure.kind, FailureKind::RangesIgnored) << outcome.failure.reason;
  }
}

TEST_F(Ranges, SpansPastTheFilesEndOrBackwardsAreRefused) {
  const std::string body = testsupport::PseudoRandomBytes(1000);
  EngineRangeServer server(body);
  DownloadRequest request = RangesRequest(server.Url("/p.zip"), Out());
  request.ranges = {{10, 20}, {900, 1000}};
  DownloadOutcome outcome = Run(request);
  EXPECT_EQ(outcome.status, TaskStatus::Failed);
  EXPECT_EQ(outcome.failure.kind, FailureKind::FileChanged) << outcome.failure.reason;
  request.ranges = {{30, 20}};
  outcome = Run(request);
  EXPECT_EQ(outcome.failure.kind, FailureKind::BadRequest) << outcome.failure.reason;
}
