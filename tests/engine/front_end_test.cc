#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/front_end.h"
#include "tests/support/engine_messages.h"
#include "tests/support/engine_range_server.h"
#include "tests/support/fake_ftp_server.h"
#include "tests/support/fake_http.h"
#include "tests/support/fake_tls.h"
#include "tests/support/test_certificates.h"
#include "tests/support/read_file.h"
#include "tests/support/scratch_folder.h"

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

DownloadRequest Request(std::vector<std::string> urls, const std::string& output = "",
                        int connections = DefaultConnectionCount) {
  DownloadRequest request;
  request.urls = std::move(urls);
  request.output = output;
  request.connections = connections;
  return request;
}

class FrontEnd : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::ClearEngineMessages(); }

  // Runs the request as a task would, its messages recorded under "t". The run must print
  // nothing and publish its final status, failure and (cleared) job like its outcome says.
  DownloadOutcome Run(const DownloadRequest& request) {
    std::atomic<TaskStatus> status{TaskStatus::Starting};
    std::atomic<DownloadJob*> job{nullptr};
    DownloadFailure failure;
    TaskLink link;
    link.status = &status;
    link.job = &job;
    link.failure = &failure;
    testsupport::MessageRecorder recorder("t");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    DownloadOutcome outcome = RunDownload(request, recorder, link);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the engine printed";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the engine printed";
    EXPECT_EQ(job.load(), nullptr) << "the run kept its job";
    EXPECT_EQ(status.load(), outcome.status);
    EXPECT_EQ(failure.kind, outcome.failure.kind);
    EXPECT_EQ(failure.reason, outcome.failure.reason);
    return outcome;
  }

  std::string Path(const std::string& name) const { return scratch_.Path(name); }

  testsupport::ScratchFolder scratch_{"kestrum_front"};
};

}  // namespace

TEST_F(FrontEnd, RequestsTheEngineCannotRunFailAsBadRequestsSayingWhy) {
  auto with_headers = [](std::vector<std::string> headers) {
    DownloadRequest r = Request({"http://127.0.0.1:1/a"});
    r.headers = std::move(headers);
    return r;
  };
  struct Case {
    DownloadRequest request;
    std::string said;
    std::string reason;
  } cases[] = {
      {Request({}), "No URL to download.\n", "No URL to download."},
      {Request({"http://h/"}, "", 0), "The number of connections must be from 1 to 64.\n",
       "The number of connections must be from 1 to 64."},
      {Request({"http://h/"}, "", 65), "The number of connections must be from 1 to 64.\n",
       "The number of connections must be from 1 to 64."},
      {with_headers(std::vector<std::string>(11, "X-N: 1")), "Too many header strings (at most 10).\n",
       "Too many header strings (at most 10)."},
      {Request({"gopher://h/x"}),
       "Initializing download: gopher://h/x\nCould not parse URL. Unsupported scheme \"gopher\": only "
       "http, https and ftp can be downloaded.\n\n",
       "Could not parse URL. Unsupported scheme \"gopher\": only http, https and ftp can be downloaded."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    testsupport::ClearEngineMessages();
    DownloadOutcome outcome = Run(c.request);
    EXPECT_EQ(outcome.status, TaskStatus::Failed);
    EXPECT_EQ(outcome.failure.kind, FailureKind::BadRequest);
    EXPECT_EQ(outcome.failure.reason, c.reason);
    EXPECT_EQ(EngineMessageText("t"), c.said);
  }
}

TEST_F(FrontEnd, LongTextsGoWholeAndOnlyALineServersWouldRefuseIsRefusedNamingIt) {
  std::string body = Body(40000);
  EngineRangeServer server(body);
  // A signed address, a cookie and an agent each far past 2083 characters.
  const std::string path = "/" + std::string(3000, 'd') + "/f.bin?sig=" + std::string(4000, 's');
  DownloadRequest request = Request({server.Url(path)}, Path("long.bin"), 3);
  request.headers = {"Cookie: c=" + std::string(5000, 'c')};
  request.user_agent = std::string(4000, 'A');
  DownloadOutcome outcome = Run(request);
  EXPECT_EQ(outcome.status, TaskStatus::Finished) << outcome.failure.reason;
  EXPECT_TRUE(ReadFile(Path("long.bin")) == body);

  struct Case {
    std::string path;
    std::vector<std::string> headers;
    std::string reason;
  } cases[] = {
      {"/" + std::string(8200, 'p'), {},
       "Request line too long (8214 characters; servers take at most 8190)."},
      {"/f.bin", {"X-Long: " + std::string(8183, 'x')},
       "Header line \"X-Long\" too long (8191 characters; servers take at most 8190)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    testsupport::ClearEngineMessages();
    DownloadRequest refused = Request({server.Url(c.path)}, Path("refused.bin"));
    refused.headers = c.headers;
    outcome = Run(refused);
    EXPECT_EQ(outcome.status, TaskStatus::Failed);
    EXPECT_EQ(outcome.failure.kind, FailureKind::BadRequest);
    EXPECT_EQ(outcome.failure.reason, c.reason);
    EXPECT_FALSE(std::filesystem::exists(Path("refused.bin")));
  }
}

TEST_F(FrontEnd, DownloadsTheLaunchersRequestQuietlyAndHidesThePassword) {
  std::string body = Body(150000);
  EngineRangeServer server(body);
  std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/a.zip";
  DownloadOutcome outcome = Run(Request({url}, Path("item") + ".zip", 5));
  EXPECT_EQ(outcome.status, TaskStatus::Finished);
  EXPECT_EQ(outcome.failure.kind, FailureKind::None);
  EXPECT_TRUE(ReadFile(Path("item.zip")) == body);
  EXPECT_FALSE(std::filesystem::exists(Path("item.zip.st")));
  std::string said = EngineMessageText("t");
  EXPECT_EQ(said.find("secret"), std::string::npos) << said;
  EXPECT_NE(said.find("Initializing download: http://user:***@127.0.0.1:"), std::string::npos)
      << said;
  EXPECT_NE(said.find("File size: 150000 bytes\n"), std::string::npos);
  EXPECT_NE(said.find("\nDownloaded 146.5 Kilobyte in "), std::string::npos) << said;
}

// What the display of a run is told, pass by pass.
class ProgressRecorder : public testsupport::MessageRecorder {
 public:
  ProgressRecorder() : MessageRecorder("t") {}
  void TransferStarted(const TransferProgress& p) override { started.push_back(p.downloaded); }
  void Stepped(int64_t previous, const TransferProgress& p, bool messages_follow) override {
    EXPECT_EQ(previous, last) << "each pass starts where the one before ended";
    EXPECT_GE(p.downloaded, previous);
    last = p.downloaded;
    total = p.total_size;
    ended += p.ended ? 1 : 0;
    pending = messages_follow;
    ++steps;
  }
  void MessagesShown(const TransferProgress&) override {
    EXPECT_TRUE(pending) << "messages shown without a pass announcing them";
    pending = false;
  }
  std::vector<int64_t> started;
  int64_t last = 0, total = 0;
  int steps = 0, ended = 0;
  bool pending = false;
};

TEST_F(FrontEnd, TheDisplayFollowsEveryPassToTheEnd) {
  std::string body = Body(120 * 1024);
  EngineRangeServer server(body);
  ProgressRecorder recorder;
  DownloadOutcome outcome = RunDownload(Request({server.Url("/p.bin")}, Path("p.bin"), 1), recorder);
  EXPECT_EQ(outcome.status, TaskStatus::Finished);
  EXPECT_EQ(recorder.started, std::vector<int64_t>{0});
  EXPECT_GT(recorder.steps, 0);
  EXPECT_EQ(recorder.last, 120 * 1024);
  EXPECT_EQ(recorder.total, 120 * 1024);
  EXPECT_EQ(recorder.ended, 1) << "only the last pass ends the transfer";
  EXPECT_FALSE(recorder.pending);
  EXPECT_TRUE(ReadFile(Path("p.bin")) == body);
}

TEST_F(FrontEnd, ServersThatDoNotGiveTheFileFailWithTheirKindAndStatus) {
  using testsupport::FakeHttpServer;
  using testsupport::HttpResponse;
  FakeHttpServer missing({{HttpResponse("HTTP/1.0 404 Not Found", {"Content-Length: 0"})}});
  FakeHttpServer forbidden({{HttpResponse("HTTP/1.0 403 Forbidden", {"Content-Length: 0"})}});
  FakeHttpServer garbled({{"SSH-2.0-OpenSSH\r\n\r\n"}});
  testsupport::FakeFtpServer ftp;
  ftp.Send("220 hello\r\n")
      .Await("USER", "331 password\r\n")
      .Await("PASS", "230 in\r\n")
      .Await("TYPE", "200 binary\r\n")
      .Await("CWD", "550 no such folder\r\n");
  ftp.Start();
  testsupport::TestCertificates certificates;
  std::string why;
  ASSERT_TRUE(testsupport::GetTestCertificates(&certificates, &why)) << why;
  testsupport::FakeTlsHttpServer untrusted(
      certificates.self_signed, [](const std::string&, int) { return std::string(); }, false);
  ASSERT_TRUE(untrusted.ok());
  struct Case {
    std::string url;
    FailureKind kind;
    int32_t status;
    std::string reason;
  } cases[] = {
      {missing.Url("/gone.zip"), FailureKind::NotFound, 404, "HTTP/1.0 404 Not Found"},
      {forbidden.Url("/secret.zip"), FailureKind::ServerRefused, 403, "HTTP/1.0 403 Forbidden"},
      {garbled.Url("/x.zip"), FailureKind::ServerRefused, 0, "SSH-2.0-OpenSSH"},
      {"http://127.0.0.1:1/nobody.zip", FailureKind::Network, 0, ""},
      {untrusted.Url("/x.zip"), FailureKind::Certificate, 0, ""},
      {"ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/pub/x.zip", FailureKind::NotFound, 550,
       "550 no such folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    testsupport::ClearEngineMessages();
    DownloadOutcome outcome = Run(Request({c.url}, Path("out.bin")));
    EXPECT_EQ(outcome.status, TaskStatus::Failed);
    EXPECT_EQ(outcome.failure.kind, c.kind);
    EXPECT_EQ(outcome.failure.server_status, c.status);
    if (!c.reason.empty()) {
      EXPECT_EQ(outcome.failure.reason, c.reason);
    }
    EXPECT_FALSE(outcome.failure.reason.empty());
    EXPECT_FALSE(std::filesystem::exists(Path("out.bin")));
  }
  // The FTP client's remark on the refused folder goes to the observer, never to stderr.
  EXPECT_EQ(EngineMessageText("t note"), "Can't change directory to /pub/\n");
  ftp.Finish();
}

TEST_F(FrontEnd, AnOutputThatCannotBeMadeFailsAsALocalFile) {
  EngineRangeServer server(Body(3000));
  DownloadOutcome outcome = Run(Request({server.Url("/x.bin")}, Path("no/such/folder/x.bin")));
  EXPECT_EQ(outcome.status, TaskStatus::Failed);
  EXPECT_EQ(outcome.failure.kind, FailureKind::LocalFile);
  EXPECT_EQ(outcome.failure.reason, "Error opening local file");
}

TEST_F(FrontEnd, WithTheSpaceCheckAFileLargerThanTheFreeSpaceFailsBeforeAnythingIsWritten) {
  using testsupport::FakeHttpServer;
  using testsupport::HttpResponse;
  // A server that says its file is a pebibyte: more than any test machine has free.
  const std::string huge = std::to_string(int64_t{1} << 50);
  // The probe asks for its first part, two pieces of a mebibyte.
  FakeHttpServer server({{HttpResponse("HTTP/1.1 206 Partial Content",
                                       {"Content-Range: bytes 0-2097151/" + huge,
                                        "Content-Length: 2097152"})}});
  DownloadRequest request = Request({server.Url("/huge.zip")}, Path("huge.zip"));
  request.check_free_space = true;
  DownloadOutcome outcome = Run(request);
  EXPECT_EQ(outcome.status, TaskStatus::Failed);
  EXPECT_EQ(outcome.failure.kind, FailureKind::DiskFull);
  EXPECT_EQ(outcome.failure.space_needed, int64_t{1} << 50);
  EXPECT_GT(outcome.failure.space_free, 0);
  EXPECT_LT(outcome.failure.space_free, outcome.failure.space_needed);
  EXPECT_NE(outcome.failure.reason.find("Not enough free space"), std::string::npos) << outcome.failure.reason;
  EXPECT_EQ(std::filesystem::file_size(Path("huge.zip")), 0u) << "nothing was written";
  // Connections opened ahead while the probe waited may have been accepted; none asked. What a
  // connection received is on record once its handler is done.
  ASSERT_TRUE(server.WaitForFinished(server.connections()));
  const std::vector<std::string> asked = server.requests();
  EXPECT_EQ(std::count_if(asked.begin(), asked.end(), [](const std::string& r) { return !r.empty(); }), 1)
      << "only the probe asked";

  // A file that fits goes through the check unhindered.
  const std::string body = Body(6000);
  EngineRangeServer fits(body);
  request = Request({fits.Url("/fits.zip")}, Path("fits.zip"));
  request.check_free_space = true;
  EXPECT_EQ(Run(request).status, TaskStatus::Finished);
  EXPECT_TRUE(ReadFile(Path("fits.zip")) == body);
}

TEST_F(FrontEnd, ExistingOutputWithoutStateFileIsTakenAsFinishedOnlyAtTheServersSize) {
  std::string body = Body(5000);
  EngineRangeServer server(body);
  WriteFile(Path("done.zip"), body);
  DownloadOutcome outcome = Run(Request({server.Url("/done.zip")}, Path("done.zip")));
  EXPECT_EQ(outcome.status, TaskStatus::Finished);
  EXPECT_NE(EngineMessageText("t").find("No state file, cannot resume!\n"), std::string::npos);

  // Any other size is not the finished download: it is left alone, and the status says so.
  for (size_t size : {size_t{100}, size_t{5001}}) {
    testsupport::ClearEngineMessages();
    std::string held = std::string(size, 'h');
    WriteFile(Path("other.zip"), held);
    outcome = Run(Request({server.Url("/other.zip")}, Path("other.zip")));
    EXPECT_EQ(outcome.status, TaskStatus::Failed);
    EXPECT_EQ(outcome.failure.kind, FailureKind::LocalFile);
    const std::string said = Path("other.zip") + " holds " + std::to_string(size) +
                             " bytes, the file on the server 5000; it is left as it is.";
    EXPECT_EQ(outcome.failure.reason, said);
    EXPECT_NE(EngineMessageText("t").find("No state file, cannot resume!\n" + said + "\n"), std::string::npos)
        << EngineMessageText("t");
    EXPECT_TRUE(ReadFile(Path("other.zip")) == held);
  }
  EXPECT_EQ(server.requests().size(), 3u) << "nothing but the probes was asked";
}

TEST_F(FrontEnd, StateFileWithoutOutputIsDeletedAndTheDownloadStartsOver) {
  std::string body = Body(8000);
  EngineRangeServer server(body);
  WriteFile(Path("x.bin.st"), std::string(28, '\1'));
  EXPECT_EQ(Run(Request({server.Url("/x.bin")}, Path("x.bin"))).status, TaskStatus::Finished);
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
  EXPECT_EQ(Run(Request({server.Url("/y.bin")}, Path("y.bin"))).status, TaskStatus::Finished);
  EXPECT_NE(EngineMessageText("t").find(
                "State file does not fit this download, starting from scratch.\n"),
            std::string::npos);
  EXPECT_TRUE(ReadFile(Path("y.bin")) == body) << ReadFile(Path("y.bin")).size();
}

TEST_F(FrontEnd, OutputIntoAFolderAndSuffixesWithoutOutputName) {
  std::string body = Body(3000);
  EngineRangeServer server(body, {}, /*ranges=*/false);
  std::filesystem::create_directories(Path("into"));
  EXPECT_EQ(Run(Request({server.Url("/d/name.bin")}, Path("into"))).status, TaskStatus::Finished);
  EXPECT_TRUE(ReadFile(Path("into/name.bin")) == body);

  // Without an output the name comes from the URL; taken names get ".0", ".1", ...
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(scratch_.path());
  WriteFile("name.bin", "other");
  WriteFile("name.bin.0", "other");
  EXPECT_EQ(Run(Request({server.Url("/d/name.bin")})).status, TaskStatus::Finished);
  std::filesystem::current_path(previous);
  EXPECT_EQ(ReadFile(Path("name.bin")), "other");
  EXPECT_EQ(ReadFile(Path("name.bin.0")), "other");
  EXPECT_TRUE(ReadFile(Path("name.bin.1")) == body);
}

TEST_F(FrontEnd, SeveralUrlsShareTheConnections) {
  std::string body = Body(200000);
  EngineRangeServer first(body);
  EngineRangeServer second(body);
  DownloadRequest request = Request({first.Url("/m.bin"), second.Url("/m.bin")}, Path("m.bin"), 4);
  request.min_piece = 4096;
  request.adaptive_connections = false;
  DownloadOutcome outcome = Run(request);
  EXPECT_EQ(outcome.status, TaskStatus::Finished);
  EXPECT_TRUE(ReadFile(Path("m.bin")) == body);
  EXPECT_GE(first.requests().size(), 2u);  // the probe (the first range) and the third range
  EXPECT_GE(second.requests().size(), 2u);
}
