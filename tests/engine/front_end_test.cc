#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/front_end.h"
#include "tests/support/engine_messages.h"
#include "tests/support/engine_range_server.h"
#include "tests/support/read_file.h"

using testsupport::EngineMessageText;
using testsupport::EngineRangeServer;

namespace {

std::string Body(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7919) >> 3);
  return body;
}

using testsupport::ReadFile;

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

class FrontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ClearEngineMessages();
    dir_ = std::filesystem::temp_directory_path() /
           ("kestrum_front_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the command line; returns the status. stdout is captured into out_.
  int Run(const std::string& arguments, int* complete = nullptr) {
    std::atomic<int32_t> status{Starting};
    std::atomic<DownloadJob*> job{nullptr};
    std::atomic<int32_t> running{1};
    std::string copy = arguments;
    testing::internal::CaptureStdout();
    int result = RunDownloadCommand(&status, &job, "t", &running, copy.data(),
                                    testsupport::CollectEngineMessage);
    out_ = testing::internal::GetCapturedStdout();
    EXPECT_EQ(job.load(), nullptr) << "the run kept its job";
    if (complete != nullptr) *complete = result;
    return status.load();
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
  std::string out_;
};

}  // namespace

TEST_F(FrontEnd, UsageVersionAndBadOptionsEndWithStatusFour) {
  EXPECT_EQ(Run("-h"), BadCommand);
  EXPECT_EQ(out_, UsageText());
  EXPECT_EQ(out_.rfind("Usage: kestrum [options] url1 [url2] [url...]\n\n-s x\t", 0), 0u);
  EXPECT_NE(out_.find("\n\nPlease report problems to"), std::string::npos);

  EXPECT_EQ(Run("-V"), BadCommand);
  EXPECT_EQ(out_, "Kestrum version 2.4 (CYGWIN_NT-5.1)\n");

  for (const char* bad : {"-x|http://h/", "-n|many|http://h/", "-s|fast|http://h/",
                          "-Sx|http://h/", "-a", "-n"}) {
    EXPECT_EQ(Run(bad), BadCommand) << bad;
    EXPECT_EQ(out_, UsageText()) << bad;
  }
  EXPECT_EQ(EngineMessageText("t"), "");

  // A number the engine cannot run with says why before the usage.
  for (const char* count : {"0", "-1", "65"}) {
    testsupport::ClearEngineMessages();
    EXPECT_EQ(Run(std::string("-n") + count + "|http://h/"), BadCommand) << count;
    EXPECT_EQ(out_, UsageText()) << count;
    EXPECT_EQ(EngineMessageText("t"), "The number of connections must be from 1 to 64.\n")
        << count;
  }
}

TEST_F(FrontEnd, TooManyHeadersIsAnErrorNotAnOverflow) {
  std::string arguments;
  for (int i = 0; i < 11; ++i) arguments += "-H|X-N: " + std::to_string(i) + "|";
  EXPECT_EQ(Run(arguments + "http://127.0.0.1:1/a"), BadCommand);
  EXPECT_EQ(EngineMessageText("t"), "Too many header strings (at most 10).\n");
}

TEST_F(FrontEnd, UnacceptableUrlsEndWithStatusFive) {
  std::string longest(2083 - 12, 'a');
  EXPECT_EQ(Run("http://h/" + longest + "xyz!"), BadUrl);
  EXPECT_EQ(EngineMessageText("t"), "Can't handle URLs of length over 2083\n");
}

TEST_F(FrontEnd, FailedCreationEndsWithStatusSixAndItsReason) {
  EXPECT_EQ(Run("gopher://h/x"), SetupFailed);
  EXPECT_EQ(EngineMessageText("t"),
            "Initializing download: gopher://h/x\nCould not parse URL. Unsupported scheme "
            "\"gopher\": only http, https and ftp can be downloaded.\n\n");
}

TEST_F(FrontEnd, DownloadsWithTheWindowsArgumentsAndHidesThePassword) {
  std::string body = Body(150000);
  EngineRangeServer server(body);
  std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/a.zip";
  int complete = 0;
  EXPECT_EQ(Run("-a|-n|5|-o|" + Path("item") + ".zip|" + url, &complete), Finished);
  EXPECT_EQ(complete, 1);
  EXPECT_TRUE(ReadFile(Path("item.zip")) == body);
  EXPECT_FALSE(std::filesystem::exists(Path("item.zip.st")));
  std::string said = EngineMessageText("t");
  EXPECT_EQ(said.find("secret"), std::string::npos) << said;
  EXPECT_NE(said.find("Initializing download: http://user:***@127.0.0.1:"), std::string::npos)
      << said;
  EXPECT_NE(said.find("File size: 150000 bytes\n"), std::string::npos);
  EXPECT_NE(said.find("\nDownloaded 146.5 Kilobyte in "), std::string::npos) << said;
  // Not a terminal: the alternate display draws nothing but its wipes.
  EXPECT_EQ(out_.find('['), std::string::npos) << out_;
}

TEST_F(FrontEnd, PlainProgressShowsKilobyteDotsUnderPercentHeads) {
  std::string body = Body(120 * 1024);
  EngineRangeServer server(body);
  EXPECT_EQ(Run("-n|1|-o|" + Path("p.bin") + "|" + server.Url("/p.bin")), Finished);
  EXPECT_NE(out_.find("\n[  0%]  .......... .......... .......... .......... .........."),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("\n[ 41%]  "), std::string::npos) << out_;
  EXPECT_TRUE(ReadFile(Path("p.bin")) == body);
}

TEST_F(FrontEnd, ExistingOutputWithoutStateFileIsFinishedOnlyAtTheServersSize) {
  std::string body = Body(5000);
  EngineRangeServer server(body);
  WriteFile(Path("done.zip"), body);
  int complete = 0;
  EXPECT_EQ(Run("-o|" + Path("done.zip") + "|" + server.Url("/done.zip"), &complete), Finished);
  EXPECT_EQ(complete, 1);
  EXPECT_NE(EngineMessageText("t").find("No state file, cannot resume!\n"), std::string::npos);

  for (size_t size : {size_t{100}, size_t{5001}}) {
    testsupport::ClearEngineMessages();
    std::string held = std::string(size, 'h');
    WriteFile(Path("other.zip"), held);
    EXPECT_EQ(Run("-o|" + Path("other.zip") + "|" + server.Url("/other.zip"), &complete),
              SetupFailed);
    EXPECT_EQ(complete, 0);
    EXPECT_NE(EngineMessageText("t").find(Path("other.zip") + " holds " + std::to_string(size) +
                                          " bytes, the file on the server 5000; it is left as "
                                          "it is.\n"),
              std::string::npos)
        << EngineMessageText("t");
    EXPECT_TRUE(ReadFile(Path("other.zip")) == held);
  }
  EXPECT_EQ(server.requests().size(), 3u) << "nothing but the probes was asked";
}

TEST_F(FrontEnd, StateFileWithoutOutputIsDeletedAndTheDownloadStartsOver) {
  std::string body = Body(8000);
  EngineRangeServer server(body);
  WriteFile(Path("x.bin.st"), std::string(28, '\1'));
  EXPECT_EQ(Run("-o|" + Path("x.bin") + "|" + server.Url("/x.bin")), Finished);
  EXPECT_NE(EngineMessageText("t").find(
                "State file found, but no downloaded data. Starting from scratch.\n"),
            std::string::npos);
  EXPECT_TRUE(ReadFile(Path("x.bin")) == body);
  EXPECT_FALSE(std::filesystem::exists(Path("x.bin.st")));
}

TEST_F(FrontEnd, AnUnusableStateFileStartsOverWithoutTheOldFilesTail) {
  // The file on the server is shorter than what an earlier run left, and the state file does
  // not fit it: the download starts over and nothing of the old file survives past its end.
  std::string body = Body(8000);
  EngineRangeServer server(body);
  WriteFile(Path("y.bin"), std::string(12000, 'x'));
  WriteFile(Path("y.bin.st"), std::string(3, '\1'));
  int complete = 0;
  EXPECT_EQ(Run("-o|" + Path("y.bin") + "|" + server.Url("/y.bin"), &complete), Finished);
  EXPECT_EQ(complete, 1);
  EXPECT_NE(EngineMessageText("t").find(
                "State file does not fit this download, starting from scratch.\n"),
            std::string::npos);
  EXPECT_TRUE(ReadFile(Path("y.bin")) == body) << ReadFile(Path("y.bin")).size();
}

TEST_F(FrontEnd, OutputIntoAFolderAndSuffixesWithoutOutputName) {
  std::string body = Body(3000);
  EngineRangeServer server(body, {}, /*ranges=*/false);
  std::filesystem::create_directories(Path("into"));
  EXPECT_EQ(Run("-o|" + Path("into") + "|" + server.Url("/d/name.bin")), Finished);
  EXPECT_TRUE(ReadFile(Path("into/name.bin")) == body);

  // Without -o the name comes from the URL; taken names get ".0", ".1", ...
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  WriteFile("name.bin", "other");
  WriteFile("name.bin.0", "other");
  EXPECT_EQ(Run(server.Url("/d/name.bin")), Finished);
  std::filesystem::current_path(previous);
  EXPECT_EQ(ReadFile(Path("name.bin")), "other");
  EXPECT_EQ(ReadFile(Path("name.bin.0")), "other");
  EXPECT_TRUE(ReadFile(Path("name.bin.1")) == body);
}

TEST_F(FrontEnd, SeveralUrlsShareTheConnections) {
  std::string body = Body(200000);
  EngineRangeServer first(body);
  EngineRangeServer second(body);
  EXPECT_EQ(Run("-n|4|-o|" + Path("m.bin") + "|" + first.Url("/m.bin") + "|" +
                second.Url("/m.bin")),
            Finished);
  EXPECT_TRUE(ReadFile(Path("m.bin")) == body);
  EXPECT_GE(first.requests().size(), 3u);  // the probe and two of the four ranges
  EXPECT_GE(second.requests().size(), 2u);
}
