#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/task_runner.h"
#include "tests/support/engine_messages.h"
#include "tests/support/engine_range_server.h"
#include "tests/support/read_file.h"

using testsupport::EngineMessageText;
using testsupport::EngineRangeServer;
using testsupport::RangeReply;
using testsupport::RangeRequest;
using testsupport::RangeRule;

namespace {

std::string Body(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131) ^ (i >> 9));
  return body;
}

using testsupport::ReadFile;

struct Progress {
  int result = 0;
  int64_t total = -1, downloaded = -1, resumed = -1;
  int32_t rate = -1, finish = -1, status = -1;
  double now = 0;
};

Progress Query(const std::string& name) {
  Progress p;
  p.result = QueryDownloadTask(name.c_str(), &p.total, &p.downloaded, &p.resumed, &p.rate,
                               &p.finish, &p.status, &p.now);
  return p;
}

// Polls until the task reports a final status (which removes it), at most limit seconds.
Progress WaitForEnd(const std::string& name, double limit = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
  for (;;) {
    Progress p = Query(name);
    if (p.result == 0 || (p.status != Downloading && p.status != Starting)) return p;
    if (std::chrono::steady_clock::now() > deadline) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

double SecondsOf(auto action) {
  auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class TaskRunner : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitDownloadEngine(); }
  void SetUp() override {
    testsupport::ClearEngineMessages();
    dir_ = std::filesystem::temp_directory_path() /
           ("kestrum_task_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    ShutdownDownloadEngine();
    std::filesystem::remove_all(dir_);
  }

  // The window's argument string for an item.
  std::string WindowArguments(const std::string& url, const std::string& extra = "") const {
    return extra + "-a|-n|5|-o|" + (dir_ / "item").string() + ".zip|" + url;
  }
  std::string Archive() const { return (dir_ / "item.zip").string(); }

  std::filesystem::path dir_;
};

}  // namespace

TEST_F(TaskRunner, QueryRightAfterStartSaysStartingWithZeroCounters) {
  EngineRangeServer server(Body(1000), [](const RangeRequest&) {
    return RangeRule{RangeReply::Silent};  // the probe never gets an answer
  });
  ASSERT_EQ(StartDownloadTask("A", WindowArguments(server.Url("/a.zip")).c_str(),
                              testsupport::CollectEngineMessage),
            1);
  EXPECT_EQ(StartDownloadTask("A", "-h", nullptr), 0) << "a listed name starts nothing";
  Progress p = Query("A");
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.status, Starting);
  EXPECT_EQ(p.total, 0);
  EXPECT_EQ(p.downloaded, 0);
  EXPECT_EQ(p.resumed, 0);
  EXPECT_EQ(p.rate, 0);
  EXPECT_EQ(p.finish, 0);
  EXPECT_GT(p.now, 1.7e9);
  EXPECT_EQ(Query("nobody").result, 0);
  EXPECT_EQ(StopDownloadTask("nobody"), 0);
}

TEST_F(TaskRunner, StopDuringSetUpIsPromptAndSaysNothing) {
  EngineRangeServer server(Body(1000), [](const RangeRequest&) {
    return RangeRule{RangeReply::Silent};
  });
  ASSERT_EQ(StartDownloadTask("B", WindowArguments(server.Url("/b.zip")).c_str(),
                              testsupport::CollectEngineMessage),
            1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the probe is waiting
  EXPECT_LT(SecondsOf([] { EXPECT_EQ(StopDownloadTask("B"), 1); }), 0.5);
  Progress p = Query("B");
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.status, Stopped);
  EXPECT_EQ(Query("B").result, 0) << "a final status is reported once";
  EXPECT_EQ(EngineMessageText("B").find("Stoped"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Archive()));
}

TEST_F(TaskRunner, StopOfAThrottledDownloadKeepsItsStateAndAStartAgainResumes) {
  std::string body = Body(1500000);
  EngineRangeServer server(body);
  std::string arguments = WindowArguments(server.Url("/c.zip"), "-s|150000|");
  ASSERT_EQ(StartDownloadTask("C", arguments.c_str(), testsupport::CollectEngineMessage), 1);
  Progress p;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    p = Query("C");
  } while (p.status != Downloading || p.downloaded < 100000);
  ASSERT_LT(std::chrono::steady_clock::now(), deadline);
  EXPECT_EQ(p.total, 1500000);
  EXPECT_EQ(p.resumed, 0);

  EXPECT_LT(SecondsOf([] { EXPECT_EQ(StopDownloadTask("C"), 1); }), 0.5);
  // The thread has let go: the state file is final and stays as it is.
  ASSERT_TRUE(std::filesystem::exists(Archive() + ".st"));
  std::string state = ReadFile(Archive() + ".st");
  EXPECT_EQ(state.size(), 12u + 8u * 5u);
  auto archive_time = std::filesystem::last_write_time(Archive());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ReadFile(Archive() + ".st"), state);
  EXPECT_EQ(std::filesystem::last_write_time(Archive()), archive_time);
  EXPECT_NE(EngineMessageText("C").find("\nDownload Stoped\n"), std::string::npos);
  EXPECT_EQ(EngineMessageText("C").find("Downloaded "), std::string::npos);

  Progress stopped = Query("C");
  EXPECT_EQ(stopped.status, Stopped);
  EXPECT_EQ(stopped.downloaded, 0);

  testsupport::ClearEngineMessages();
  ASSERT_EQ(StartDownloadTask("C", WindowArguments(server.Url("/c.zip")).c_str(),
                              testsupport::CollectEngineMessage),
            1);
  Progress end = WaitForEnd("C");
  EXPECT_EQ(end.status, Finished);
  EXPECT_NE(EngineMessageText("C").find("State file found: "), std::string::npos);
  ShutdownDownloadEngine();  // the thread has closed the job: the state file is gone
  EXPECT_TRUE(ReadFile(Archive()) == body);
  EXPECT_FALSE(std::filesystem::exists(Archive() + ".st"));
}

TEST_F(TaskRunner, CompleteOutputWithoutStateFileEndsAtOnceWithStatusZero) {
  std::string body = Body(4000);
  EngineRangeServer server(body);
  std::ofstream(Archive(), std::ios::binary) << body;
  ASSERT_EQ(StartDownloadTask("D", WindowArguments(server.Url("/d.zip")).c_str(), nullptr), 1);
  Progress end = WaitForEnd("D", 5);
  EXPECT_EQ(end.result, 1);
  EXPECT_EQ(end.status, Finished);
  EXPECT_EQ(Query("D").result, 0);
  EXPECT_TRUE(ReadFile(Archive()) == body);
}

TEST_F(TaskRunner, FinalStatusesOfFailedStarts) {
  ASSERT_EQ(StartDownloadTask("E", "-n|x|http://h/", nullptr), 1);
  EXPECT_EQ(WaitForEnd("E", 5).status, BadCommand);
  ASSERT_EQ(StartDownloadTask("E", "gopher://h/x", testsupport::CollectEngineMessage), 1);
  EXPECT_EQ(WaitForEnd("E", 5).status, SetupFailed);
  EXPECT_NE(EngineMessageText("E").find("Could not parse URL."), std::string::npos);
}

TEST_F(TaskRunner, TasksRunSideBySide) {
  std::string body = Body(300000);
  EngineRangeServer server(body);
  std::string one = "-n|3|-o|" + (dir_ / "one.bin").string() + "|" + server.Url("/1");
  std::string two = "-n|2|-o|" + (dir_ / "two.bin").string() + "|" + server.Url("/2");
  ASSERT_EQ(StartDownloadTask("one", one.c_str(), nullptr), 1);
  ASSERT_EQ(StartDownloadTask("two", two.c_str(), nullptr), 1);
  EXPECT_EQ(WaitForEnd("one").status, Finished);
  EXPECT_EQ(WaitForEnd("two").status, Finished);
  ShutdownDownloadEngine();
  EXPECT_TRUE(ReadFile((dir_ / "one.bin").string()) == body);
  EXPECT_TRUE(ReadFile((dir_ / "two.bin").string()) == body);
}

TEST_F(TaskRunner, NamesLongerThanARecordHoldsStayReachable) {
  std::string name(150, 'n');
  ASSERT_EQ(StartDownloadTask(name.c_str(), "-V", nullptr), 1);
  EXPECT_EQ(StartDownloadTask(name.c_str(), "-V", nullptr), 0);
  Progress end = WaitForEnd(name, 5);
  EXPECT_EQ(end.result, 1);
  EXPECT_EQ(end.status, BadCommand);
}
