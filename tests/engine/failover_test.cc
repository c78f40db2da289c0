// Several URLs of one file: a URL that refuses, stalls, has another size or sends bytes that
// fail their block's SHA-256 is dropped and the others finish its ranges; the download fails
// only when none is left, naming each. Block checks also hold for a resumed download.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/front_end.h"
#include "engine/job.h"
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

constexpr int64_t kBlock = 65536;
constexpr int64_t kFileSize = 16 * kBlock + 1234;  // the last block shorter

std::string Sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

std::vector<std::string> BlockDigests(const std::string& body) {
  std::vector<std::string> digests;
  for (size_t at = 0; at < body.size(); at += kBlock) digests.push_back(Sha256Hex(body.substr(at, kBlock)));
  return digests;
}

// A loopback URL nobody listens on: a mirror that is down refuses the connection.
std::string DeadUrl() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/p.zip";
}

// The body with one byte flipped at offset.
std::string Flipped(std::string body, size_t offset) {
  body[offset] = static_cast<char>(body[offset] ^ 0x5a);
  return body;
}

// Records what a run says of its URLs and blocks.
class SourceRecorder : public testsupport::MessageRecorder {
 public:
  SourceRecorder() : MessageRecorder("failover") {}
  void UrlDropped(const DroppedUrl& dropped) override { dropped_.push_back(dropped); }
  void BlockRejected(int64_t block, const std::vector<std::string>& served_by) override {
    rejected_.push_back(block);
    rejected_by_.insert(rejected_by_.end(), served_by.begin(), served_by.end());
  }
  // stop, when given, is cleared once this many bytes are in place.
  void Stepped(int64_t, const TransferProgress& progress, bool) override {
    if (stop_ != nullptr && progress.downloaded >= stop_after_) stop_->store(0);
  }

  std::vector<DroppedUrl> dropped_;
  std::vector<int64_t> rejected_;
  std::vector<std::string> rejected_by_;
  std::atomic<int32_t>* stop_ = nullptr;
  int64_t stop_after_ = 0;
};

const DroppedUrl* DroppedOf(const std::vector<DroppedUrl>& dropped, const std::string& url) {
  for (const DroppedUrl& d : dropped) {
    if (d.url == url) return &d;
  }
  return nullptr;
}

class Failover : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::ClearEngineMessages(); }
  std::string Out() const { return scratch_.Path("file.zip"); }

  DownloadRequest Request(std::vector<std::string> urls) const {
    DownloadRequest request;
    request.urls = std::move(urls);
    request.output = Out();
    request.connections = 4;
    request.min_piece = kBlock;
    request.adaptive_connections = false;
    request.verbosity = 1;
    request.expected_size = kFileSize;
    request.block_size = kBlock;
    request.block_sha256 = BlockDigests(body_);
    return request;
  }

  DownloadOutcome Run(const DownloadRequest& request, SourceRecorder& recorder,
                      const std::atomic<int32_t>* running = nullptr) {
    TaskLink link;
    link.running = running;
    return RunDownload(request, recorder, link);
  }

  const std::string body_ = testsupport::PseudoRandomBytes(kFileSize);
  testsupport::ScratchFolder scratch_{"kestrum_failover"};
};

}  // namespace

// The lying mirror comes first after the dead one, so the probe's connection reads the first
// blocks from it, the flipped one among them.
TEST_F(Failover, ADeadAndALyingMirrorAreDroppedAndTheGoodOneFinishes) {
  const std::string dead_url = DeadUrl();
  EngineRangeServer liar(Flipped(body_, kBlock + 77));
  EngineRangeServer good(body_);
  const std::string liar_url = liar.Url("/p.zip"), good_url = good.Url("/p.zip");

  SourceRecorder recorder;
  const DownloadOutcome outcome = Run(Request({dead_url, liar_url, good_url}), recorder);

  ASSERT_EQ(outcome.status, TaskStatus::Finished) << outcome.failure.reason;
  EXPECT_TRUE(testsupport::ReadFile(Out()) == body_) << "the output is not the good mirror's file";
  EXPECT_TRUE(outcome.verified_blocks);
  ASSERT_EQ(outcome.dropped.size(), 2u);
  EXPECT_EQ(outcome.dropped[0].url, dead_url);
  EXPECT_EQ(outcome.dropped[0].kind, FailureKind::Network);
  const DroppedUrl* lied = DroppedOf(outcome.dropped, liar_url);
  ASSERT_NE(lied, nullptr);
  EXPECT_NE(lied->why.find("block 1 "), std::string::npos) << lied->why;
  EXPECT_EQ(DroppedOf(outcome.dropped, good_url), nullptr);
  // The observer heard the same, and which URL served the rejected block.
  EXPECT_EQ(recorder.dropped_.size(), 2u);
  EXPECT_EQ(recorder.rejected_, std::vector<int64_t>{1});
  EXPECT_EQ(recorder.rejected_by_, std::vector<std::string>{liar_url});
  EXPECT_NE(testsupport::EngineMessageText("failover").find("Dropped " + liar_url), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Out() + ".st"));
}

TEST_F(Failover, WhenEveryMirrorIsBadTheFailureNamesEachAndWhy) {
  EngineRangeServer shorter(body_.substr(0, kFileSize - 10));
  const std::string dead_url = DeadUrl();
  EngineRangeServer liar(Flipped(body_, kBlock + 77));
  const std::string short_url = shorter.Url("/p.zip"), liar_url = liar.Url("/p.zip");

  SourceRecorder recorder;
  const DownloadOutcome outcome = Run(Request({short_url, dead_url, liar_url}), recorder);

  ASSERT_EQ(outcome.status, TaskStatus::Failed);
  EXPECT_FALSE(outcome.verified_blocks);
  ASSERT_EQ(outcome.failure.dropped.size(), 3u) << outcome.failure.reason;
  struct Expected {
    std::string url;
    std::string why;
  };
  for (const Expected& e : {Expected{short_url, "not " + std::to_string(kFileSize)},
                            Expected{dead_url, ""}, Expected{liar_url, "SHA-256"}}) {
    SCOPED_TRACE(e.url);
    const DroppedUrl* d = DroppedOf(outcome.failure.dropped, e.url);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->why.find(e.why), std::string::npos) << d->why;
    EXPECT_NE(outcome.failure.reason.find(e.url), std::string::npos) << outcome.failure.reason;
  }
  EXPECT_NE(outcome.failure.reason.find("No URL of the file can go on"), std::string::npos);
}

// The stall bound is the engine's own; the job is driven directly to shorten it.
TEST_F(Failover, AMirrorThatStallsIsDroppedAndItsRangeFinishedElsewhere) {
  EngineRangeServer stalling(body_, [](const RangeRequest& r) {
    return r.index > 0 ? RangeRule{RangeReply::Stall, 1000} : RangeRule{};
  });
  EngineRangeServer good(body_);
  EngineConfig config;
  SetDefaultConfig(&config);
  config.stall_timeout = 1;
  config.connection_count = 4;
  config.min_piece = kBlock;
  config.initial_connections = 0;
  std::vector<MirrorCandidate> urls(2);
  urls[0].url = stalling.Url("/p.zip");
  urls[1].url = good.Url("/p.zip");
  JobChecks checks;
  checks.expected_size = kFileSize;
  checks.block_size = kBlock;
  checks.block_sha256 = BlockDigests(body_);

  DownloadJob* job = CreateJob(&config, 2, urls.data(), nullptr, -1, {}, checks);
  ASSERT_EQ(job->completion, 0) << job->failure.reason;
  job->file_name = Out();
  ASSERT_TRUE(OpenJob(job));
  StartJob(job);
  // Bounded only against a hang: the stall is found by the engine's own clock.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (job->completion == 0 && std::chrono::steady_clock::now() < give_up) StepJob(job);
  const int completion = job->completion;
  const std::vector<DroppedUrl> dropped = job->dropped;
  const int64_t good_blocks = job->blocks_good;
  CloseJob(job);

  ASSERT_EQ(completion, 1);
  EXPECT_TRUE(testsupport::ReadFile(Out()) == body_);
  EXPECT_EQ(good_blocks, 17);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].url, urls[0].url);
  EXPECT_NE(dropped[0].why.find("no data"), std::string::npos) << dropped[0].why;
}

TEST_F(Failover, AResumeChecksTheBlocksAnEarlierRunCompleted) {
  EngineRangeServer server(body_);
  DownloadRequest request = Request({server.Url("/p.zip")});
  request.connections = 2;
  std::atomic<int32_t> running{1};
  SourceRecorder first;
  first.stop_ = &running;
  first.stop_after_ = 6 * kBlock;
  ASSERT_EQ(Run(request, first, &running).status, TaskStatus::Stopped);
  ASSERT_TRUE(std::filesystem::exists(Out() + ".st"));
  // Block 0 is complete (the first connection starts there); spoil it on disk.
  {
    std::string spoiled = testsupport::ReadFile(Out());
    ASSERT_GT(spoiled.size(), 100u);
    FILE* out = fopen(Out().c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    fseek(out, 100, SEEK_SET);
    fputc(spoiled[100] ^ 1, out);
    fclose(out);
  }

  SourceRecorder second;
  const DownloadOutcome outcome = Run(request, second);
  ASSERT_EQ(outcome.status, TaskStatus::Finished) << outcome.failure.reason;
  EXPECT_TRUE(outcome.verified_blocks);
  EXPECT_TRUE(testsupport::ReadFile(Out()) == body_);
  EXPECT_EQ(second.rejected_, std::vector<int64_t>{0});
  EXPECT_TRUE(second.rejected_by_.empty()) << "an earlier run's bytes have no URL to blame";
  EXPECT_TRUE(outcome.dropped.empty());
}

TEST_F(Failover, BlockChecksThatCannotFitAreRefused) {
  DownloadRequest request = Request({"http://127.0.0.1:9/p.zip"});
  struct Case {
    const char* what;
    std::function<void(DownloadRequest&)> spoil;
  };
  const std::vector<Case> cases = {
      {"one block too few", [](DownloadRequest& r) { r.block_sha256.pop_back(); }},
      {"no block size", [](DownloadRequest& r) { r.block_size = 0; }},
      {"not a digest", [](DownloadRequest& r) { r.block_sha256[3] = "xyz"; }},
      {"with ranges", [](DownloadRequest& r) { r.ranges = {{0, 10}}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DownloadRequest spoiled = request;
    c.spoil(spoiled);
    SourceRecorder recorder;
    const DownloadOutcome outcome = Run(spoiled, recorder);
    EXPECT_EQ(outcome.status, TaskStatus::Failed);
    EXPECT_EQ(outcome.failure.kind, FailureKind::BadRequest) << outcome.failure.reason;
  }
}
