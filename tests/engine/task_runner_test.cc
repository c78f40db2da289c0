/*
 * Drives the download engine's public calls (start, query, stop, shutdown) against local test
 * servers and checks the status, counters, messages and files each task leaves behind. The engine
 * is set up once for the suite, its collected messages are cleared before each test, and it is
 * shut down after each test so no task thread still holds files when the scratch folder is
 * removed. A query that reports a final status also drops the task, so the next query of that name
 * returns 0. Some tests shut the engine down midway and then start new tasks.
 */
#include <future>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/task_runner.h"
#include "tests/support/engine_messages.h"
#include "tests/support/engine_range_server.h"
#include "tests/support/fake_http.h"
#include "tests/support/read_file.h"
#include "tests/support/scratch_folder.h"

using testsupport::EngineMessageText;
using testsupport::EngineRangeServer;
using testsupport::RangeReply;
using testsupport::RangeRequest;
using testsupport::RangeRule;

namespace {

// Each byte depends on its position, so a range written to the wrong place shows up when files are
// compared; for example, i=1 gives 131, and i=512 gives 67072^1, whose low byte is 0x01.
std::string Body(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131) ^ (i >> 9));
  return body;
}

using testsupport::ReadFile;

// Carries the query's return value alongside the snapshot, so one object tells both whether the
// name was listed and what it reported.
struct Progress : DownloadSnapshot {
  int result = 0;
};

Progress Query(const std::string& name) {
  Progress p;
  p.result = QueryDownloadTask(name.c_str(), &p);
  return p;
}

// Polls until the task reports a final status (which removes it), at most limit seconds.
Progress WaitForEnd(const std::string& name, double limit = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
  for (;;) {
    Progress p = Query(name);
    // A result of 0 means the name is no longer listed, and the snapshot then stays
    // default-filled; past the deadline the last running snapshot is returned, and callers check
    // its status.
    if (p.result == 0 || !IsRunning(p.status)) return p;
    if (std::chrono::steady_clock::now() > deadline) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Uses the steady clock, so stop-latency checks such as the 0.5 second bound are not affected by
// wall-clock changes.
double SecondsOf(auto action) {
  auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class TaskRunner : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitDownloadEngine(); }
  // Otherwise EngineMessageText would also return text left by earlier tests' tasks.
  void SetUp() override { testsupport::ClearEngineMessages(); }
  // Every task thread has let go of its files before the folder goes.
  void TearDown() override { ShutdownDownloadEngine(); }

  // The window's request for an item.
  DownloadRequest WindowRequest(const std::string& url, int32_t speed_limit = 0) const {
    // The fixed 5 connections set the state-file size that the throttled-stop test expects.
    DownloadRequest request;
    request.urls = {url};
    request.output = Path("item.zip");
    request.connections = 5;
    request.speed_limit = speed_limit;
    return request;
  }
  std::string Archive() const { return Path("item.zip"); }
  std::string Path(const std::string& name) const { return scratch_.Path(name); }

  // As a member, it is destroyed only after TearDown has shut the engine down.
  testsupport::ScratchFolder scratch_{"kestrum_task"};
};

}  // namespace

// Sends engine messages to the test collector and leaves the end callback empty.
TaskEvents Collecting() { return TaskEvents{testsupport::CollectEngineMessage, {}}; }

TEST_F(TaskRunner, QueryRightAfterStartSaysStartingWithZeroCounters) {
  EngineRangeServer server(Body(1000), [](const RangeRequest&) {
    return RangeRule{RangeReply::Silent};  // the probe never gets an answer
  });
  // While "A" is still listed, a second start under that name is refused with 0.
  ASSERT_EQ(StartDownloadTask("A", WindowRequest(server.Url("/a.zip")), Collecting()), 1);
  EXPECT_EQ(StartDownloadTask("A", WindowRequest("http://h/")), 0) << "a listed name starts nothing";
  Progress p = Query("A");
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.status, TaskStatus::Starting);
  EXPECT_EQ(p.total_size, 0);
  EXPECT_EQ(p.downloaded, 0);
  EXPECT_EQ(p.resumed_from, 0);
  EXPECT_EQ(p.rate, 0);
  // Until the size is known, seconds_left reads -1 and the counters stay at 0.
  EXPECT_EQ(p.seconds_left, -1);
  EXPECT_EQ(p.failure.kind, FailureKind::None);
  EXPECT_EQ(Query("nobody").result, 0);
  EXPECT_EQ(StopDownloadTask("nobody"), 0);
}

TEST_F(TaskRunner, StopDuringSetUpIsPromptAndSaysNothing) {
  EngineRangeServer server(Body(1000), [](const RangeRequest&) {
    return RangeRule{RangeReply::Silent};
  });
  ASSERT_EQ(StartDownloadTask("B", WindowRequest(server.Url("/b.zip")), Collecting()), 1);
  // Gives the task time to reach the unanswered probe, so the stop has to interrupt a blocked
  // wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the probe is waiting
  EXPECT_LT(SecondsOf([] { EXPECT_EQ(StopDownloadTask("B"), 1); }), 0.5);
  Progress p = Query("B");
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.status, TaskStatus::Stopped);
  // A stop before any transfer ends as Cancelled, writes no "Download stopped" message and creates
  // no archive.
  EXPECT_EQ(p.failure.kind, FailureKind::Cancelled);
  EXPECT_EQ(Query("B").result, 0) << "a final status is reported once";
  EXPECT_EQ(EngineMessageText("B").find("Download stopped"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Archive()));
}

TEST_F(TaskRunner, StopOfAThrottledDownloadKeepsItsStateAndAStartAgainResumes) {
  std::string body = Body(1500000);
  EngineRangeServer server(body);
  // The 150000 limit slows the transfer enough that the stop lands partway through; the loop waits
  // for at least 100000 bytes.
  ASSERT_EQ(StartDownloadTask("C", WindowRequest(server.Url("/c.zip"), 150000), Collecting()), 1);
  Progress p;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    p = Query("C");
  } while (p.status != TaskStatus::Downloading || p.downloaded < 100000);
  ASSERT_LT(std::chrono::steady_clock::now(), deadline);
  EXPECT_EQ(p.total_size, 1500000);
  EXPECT_EQ(p.resumed_from, 0);
  EXPECT_GT(p.rate, 0);
  EXPECT_GE(p.seconds_left, 0);

  EXPECT_LT(SecondsOf([] { EXPECT_EQ(StopDownloadTask("C"), 1); }), 0.5);
  // The thread has let go: the state file is final and stays as it is.
  ASSERT_TRUE(std::filesystem::exists(Archive() + ".st"));
  std::string state = ReadFile(Archive() + ".st");
  // 16 bytes plus 16 for each of the 5 connections, which is 96 bytes.
  EXPECT_EQ(state.size(), 16u + 16u * 5u);
  auto archive_time = std::filesystem::last_write_time(Archive());
  // If a task thread were still writing after the stop, the state file or the archive time would
  // change during this pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ReadFile(Archive() + ".st"), state);
  EXPECT_EQ(std::filesystem::last_write_time(Archive()), archive_time);
  EXPECT_NE(EngineMessageText("C").find("\nDownload stopped.\n"), std::string::npos);
  EXPECT_EQ(EngineMessageText("C").find("Downloaded "), std::string::npos);

  Progress stopped = Query("C");
  EXPECT_EQ(stopped.status, TaskStatus::Stopped);
  EXPECT_EQ(stopped.failure.kind, FailureKind::Cancelled);
  // The stopped snapshot reports 0 downloaded bytes, even though bytes were transferred before the
  // stop.
  EXPECT_EQ(stopped.downloaded, 0);

  testsupport::ClearEngineMessages();
  // Starts again with no speed limit; the "State file found" message shows that the task resumed
  // rather than starting over.
  ASSERT_EQ(StartDownloadTask("C", WindowRequest(server.Url("/c.zip")), Collecting()), 1);
  Progress end = WaitForEnd("C");
  EXPECT_EQ(end.status, TaskStatus::Finished);
  EXPECT_NE(EngineMessageText("C").find("State file found: "), std::string::npos);
  ShutdownDownloadEngine();  // the thread has closed the job: the state file is gone
  EXPECT_TRUE(ReadFile(Archive()) == body);
  EXPECT_FALSE(std::filesystem::exists(Archive() + ".st"));
}

TEST_F(TaskRunner, CompleteOutputWithoutStateFileEndsAtOnceFinished) {
  std::string body = Body(4000);
  EngineRangeServer server(body);
  // Writes the whole body in advance; with no state file present, the task ends Finished without
  // rewriting it.
  std::ofstream(Archive(), std::ios::binary) << body;
  ASSERT_EQ(StartDownloadTask("D", WindowRequest(server.Url("/d.zip"))), 1);
  Progress end = WaitForEnd("D", 5);
  EXPECT_EQ(end.result, 1);
  EXPECT_EQ(end.status, TaskStatus::Finished);
  EXPECT_EQ(Query("D").result, 0);
  EXPECT_TRUE(ReadFile(Archive()) == body);
}

TEST_F(TaskRunner, FailedStartsEndWithTheirReason) {
  DownloadRequest none = WindowRequest("http://h/");
  none.connections = 0;
  // A bad request is still accepted with 1; the rejection arrives later, as a Failed final status.
  ASSERT_EQ(StartDownloadTask("E", none), 1);
  Progress end = WaitForEnd("E", 5);
  EXPECT_EQ(end.status, TaskStatus::Failed);
  EXPECT_EQ(end.failure.kind, FailureKind::BadRequest);
  EXPECT_EQ(end.failure.reason, "The number of connections must be from 1 to 64.");
  ASSERT_EQ(StartDownloadTask("E", WindowRequest("gopher://h/x"), Collecting()), 1);
  end = WaitForEnd("E", 5);
  EXPECT_EQ(end.status, TaskStatus::Failed);
  EXPECT_EQ(end.failure.reason.rfind("Could not parse URL. Unsupported scheme", 0), 0u) << end.failure.reason;
  EXPECT_NE(EngineMessageText("E").find("Could not parse URL."), std::string::npos);
}

// A window stops both tasks of a download when the user clicks; a task that had already ended
// must keep its own end, or its failure would read as the user's stop and say nothing.
TEST_F(TaskRunner, AStopAfterTheEndKeepsTheEnd) {
  std::promise<void> ended;
  // The end callback fulfils the promise, so the test waits for the task's own end instead of
  // polling.
  TaskEvents events{{}, [&ended](const char*) { ended.set_value(); }};
  ASSERT_EQ(StartDownloadTask("L", WindowRequest("gopher://h/x"), events), 1);
  ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Returns 1 for an ended task that has not been queried yet, and the Failed status survives the
  // stop.
  EXPECT_EQ(StopDownloadTask("L"), 1);
  Progress end = Query("L");
  EXPECT_EQ(end.status, TaskStatus::Failed);
  EXPECT_EQ(end.failure.reason.rfind("Could not parse URL.", 0), 0u) << end.failure.reason;
}

TEST_F(TaskRunner, QueriesHandOverTheMessagesOnceAndTheEndIsAnnouncedOnce) {
  using testsupport::FakeHttpServer;
  FakeHttpServer missing({{testsupport::HttpResponse("HTTP/1.0 404 Not Found", {"Content-Length: 0"})}});
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> ended;
  TaskEvents events;
  events.ended = [&](const char* name) {
    std::lock_guard<std::mutex> hold(lock);
    ended.push_back(name);
    changed.notify_all();
  };
  ASSERT_EQ(StartDownloadTask("F", WindowRequest(missing.Url("/f.zip")), events), 1);
  {
    std::unique_lock<std::mutex> hold(lock);
    // The predicate guards against spurious wakeups and against an end that fired before the wait
    // began.
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return !ended.empty(); }));
  }
  Progress end = Query("F");
  EXPECT_EQ(end.status, TaskStatus::Failed) << "at the event the status is final";
  EXPECT_EQ(end.failure.kind, FailureKind::NotFound);
  EXPECT_EQ(end.failure.server_status, 404);
  EXPECT_EQ(end.failure.reason, "HTTP/1.0 404 Not Found");
  std::string said;
  for (const std::string& text : end.messages) said += text;
  // The collected messages must begin with the initializing line for the exact URL.
  EXPECT_EQ(said.rfind("Initializing download: " + missing.Url("/f.zip") + "\n", 0), 0u) << said;
  EXPECT_NE(said.find("HTTP/1.0 404 Not Found\n"), std::string::npos) << said;
  ShutdownDownloadEngine();
  // After shutdown the end callback has been called exactly once, with the name "F".
  EXPECT_EQ(ended, std::vector<std::string>{"F"});

  // A running task's messages are handed over once.
  EngineRangeServer server(Body(2000000));
  // Throttled to 200000 so the task stays in Downloading long enough for several polls.
  ASSERT_EQ(StartDownloadTask("G", WindowRequest(server.Url("/g.zip"), 200000)), 1);
  std::vector<std::string> all;
  Progress p;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    p = Query("G");
    all.insert(all.end(), p.messages.begin(), p.messages.end());
  } while (p.status != TaskStatus::Downloading);
  p = Query("G");
  all.insert(all.end(), p.messages.begin(), p.messages.end());
  // If any message were handed over twice, this count would come out above 1.
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& m) { return m.starts_with("Initializing download: "); }),
            1);
}

TEST_F(TaskRunner, TasksRunSideBySide) {
  std::string body = Body(300000);
  EngineRangeServer server(body);
  DownloadRequest one = WindowRequest(server.Url("/1"));
  one.connections = 3;
  one.output = Path("one.bin");
  DownloadRequest two = WindowRequest(server.Url("/2"));
  two.connections = 2;
  two.output = Path("two.bin");
  // The two tasks use different outputs and connection counts and must both finish with the full
  // body.
  ASSERT_EQ(StartDownloadTask("one", one), 1);
  ASSERT_EQ(StartDownloadTask("two", two), 1);
  EXPECT_EQ(WaitForEnd("one").status, TaskStatus::Finished);
  EXPECT_EQ(WaitForEnd("two").status, TaskStatus::Finished);
  // Shutting down first ensures both task threads have closed their files before they are read.
  ShutdownDownloadEngine();
  EXPECT_TRUE(ReadFile(Path("one.bin")) == body);
  EXPECT_TRUE(ReadFile(Path("two.bin")) == body);
}

TEST_F(TaskRunner, NamesLongerThanARecordHoldsStayReachable) {
  // A 150-character name must still be refused on a repeat start and stay reachable by query.
  std::string name(150, 'n');
  // An empty DownloadRequest is accepted at start and ends Failed.
  ASSERT_EQ(StartDownloadTask(name.c_str(), DownloadRequest{}), 1);
  EXPECT_EQ(StartDownloadTask(name.c_str(), DownloadRequest{}), 0);
  Progress end = WaitForEnd(name, 5);
  EXPECT_EQ(end.result, 1);
  EXPECT_EQ(end.status, TaskStatus::Failed);
}
