#include "engine/mirror.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/front_end.h"
#include "engine/job.h"
#include "tests/support/fake_http.h"
#include "tests/support/mirror_nginx.h"
#include "tests/support/read_file.h"

namespace {

using testsupport::FakeHttpServer;
using testsupport::FakePeer;
using testsupport::FakeServer;
using testsupport::HttpExchange;
using testsupport::HttpResponse;
using testsupport::MirrorNginx;

TEST(FindLastLink, FindsTheLastMarkOfTheLineWherevereItStands) {
  struct Case {
    const char* line;
    int expected;
  };
  const Case cases[] = {
      {"<a href=http://a/f.zip >f.zip</a>", 0},  // at the very start of the line
      {"1 <a href=x >x</a> <a href=y >y</a>", 19},
      {"tail<a href=", 4},  // the mark ends the line
      {"no link here", -1},
      {"<a href", -1},  // shorter than the mark
      {"", -1},
      {"<A HREF=http://a/f.zip ", -1},  // byte comparison
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindLastLink(c.line, static_cast<int>(strlen(c.line))), c.expected) << c.line;
  }
  // Only the given length counts: a mark past it is not seen.
  const char* line = "<a href=a \n<a href=b ";
  EXPECT_EQ(FindLastLink(line, 10), 0);
}

TEST(ParseMirrorList, TakesTheLastLinkOfEachLineBetweenTheListHeadAndPre) {
  const char* reply =
      "<html><body>\n"
      "<a href=http://ignored/before.zip >before</a>\n"
      "<pre class=list>  size  name\n"
      "12 <a href=http://site/x.zip >site</a> <a href=http://one.example/pub/f.zip >f.zip</a>\n"
      "a line without a link\n"
      "<a href=ftp://two.example/f.zip >f.zip</a>\r\n"
      "<a href=http://three.example/f.zip\n"
      "</pre>\n"
      "<a href=http://ignored/after.zip >after</a>\n"
      "</body></html>\n";
  std::vector<std::string> expected = {"http://one.example/pub/f.zip", "ftp://two.example/f.zip",
                                       "http://three.example/f.zip"};
  EXPECT_EQ(ParseMirrorList(reply), expected);
}

TEST(ParseMirrorList, RepliesWithoutAListGiveNothing) {
  const char* replies[] = {
      "",
      "<html>no results</html>",
      "<pre class=list>\n</pre>\n<a href=http://x/f.zip >\n",  // first list line is </pre>
      "<pre class=list>\n<a href=http://x/f.zip >\n",          // no end of the list
      "<pre class=list>",                                       // no line after the head
  };
  for (const char* reply : replies) EXPECT_TRUE(ParseMirrorList(reply).empty()) << reply;
}

TEST(MirrorSearchUrl, FillsNameCountAndA64BitSizeBelowTheServiceAddress) {
  EngineConfig config;
  SetDefaultConfig(&config);
  config.mirror_search_url = "http://127.0.0.1:8123/";
  config.mirror_query_count = 7;
  EXPECT_EQ(MirrorSearchUrl(&config, "big%20file.iso", 3221225472LL),
            "http://127.0.0.1:8123/cgi-bin/s?q=big%20file.iso&w=a&l=en&t=f&e=on&m=7&o=n"
            "&s1=3221225472&s2=3221225472&x=15&y=15");
  // A name cannot add parameters to the query or break the request line.
  std::string url = MirrorSearchUrl(&config, "a&m=1#b+c\r\n.zip", 10);
  EXPECT_NE(url.find("q=a%26m=1%23b%2Bc%0D%0A.zip&w=a"), std::string::npos) << url;
  // A long name is asked for whole.
  EXPECT_NE(MirrorSearchUrl(&config, std::string(5000, 'n'), 10).find(std::string(5000, 'n') + "&w=a"),
            std::string::npos);
}

TEST(CompareMirrors, PutsMeasuredCandidatesFirstFastestFirst) {
  const int speeds[] = {-3, 250, 0, 3, -2, 3, 1, -3, 40};
  std::vector<MirrorCandidate> list(std::size(speeds));
  for (size_t i = 0; i < list.size(); ++i) {
    list[i].speed = speeds[i];
    list[i].url = "u" + std::to_string(i);
  }
  std::stable_sort(list.begin(), list.end(), CompareMirrors);
  std::vector<int> order;
  for (const MirrorCandidate& c : list) order.push_back(c.speed);
  EXPECT_EQ(order, (std::vector<int>{1, 3, 3, 40, 250, -3, -3, -2, 0}));
  // Equal speeds keep their order with a stable sort.
  EXPECT_EQ(list[1].url, "u3");
  EXPECT_EQ(list[2].url, "u5");
}

// ---- search and measurement against real servers on loopback ----

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(generator());
  return bytes;
}

// The reply page of the search service for the given result lines.
std::string SearchPage(const std::vector<std::string>& lines) {
  std::string body = "<html><body><h1>Search</h1>\n<pre class=list>  size  date  link\n";
  for (const std::string& line : lines) body += line + "\n";
  body += "</pre>\n</body></html>\n";
  return body;
}

std::string ResultLine(const std::string& url) {
  return " 300 KB  2006-01-02  <a href=http://host.example/ >host</a>  <a href=" + url +
         " >f.bin</a>";
}

HttpExchange PageReply(const std::string& body) {
  return {HttpResponse("HTTP/1.0 200 OK", {"Content-Type: text/html"}, body), true, false};
}

// Answers every request for a ranged file after a pause, from the given content.
class SlowServer {
 public:
  SlowServer(std::string content, std::chrono::milliseconds pause)
      : content_(std::move(content)),
        server_([this, pause](FakePeer& peer, int) {
          std::string request;
          if (!peer.ReadUntil("\r\n\r\n", &request)) return;
          std::this_thread::sleep_for(pause);
          long long first = 0;
          size_t at = request.find("Range: bytes=");
          if (at != std::string::npos) first = atoll(request.c_str() + at + 13);
          if (first >= static_cast<long long>(content_.size())) first = 0;
          std::string body = content_.substr(static_cast<size_t>(first));
          peer.Send(HttpResponse(
              first > 0 ? "HTTP/1.0 206 Partial Content" : "HTTP/1.0 200 OK",
              {"Content-Length: " + std::to_string(body.size())}, body));
        }) {}
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
  }
  int connections() const { return server_.connections(); }

 private:
  std::string content_;
  FakeServer server_;
};

// Accepts and never answers.
class SilentServer {
 public:
  SilentServer() : server_([](FakePeer& peer, int) { peer.WaitForClientClose(); }) {}
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
  }
  int connections() const { return server_.connections(); }
  bool AllClosed(int count) { return server_.WaitForFinished(count, std::chrono::seconds(5)); }

 private:
  FakeServer server_;
};

// A zeroed candidate array, entry 0 carrying the config.
struct Candidates {
  explicit Candidates(EngineConfig* config)
      : size(config->mirror_query_count + 1), list(static_cast<size_t>(size)), entries(list.data()) {
    entries[0].config = config;
  }
  // Fills entry i as the search does.
  void Add(int i, const std::string& url) {
    entries[i].url = url;
    entries[i].size = entries[0].size;
    entries[i].config = entries[0].config;
  }
  int size;
  std::vector<MirrorCandidate> list;
  MirrorCandidate* entries;
};

class MirrorServers : public testing::Test {
 protected:
  // Servers 0..2 hold the file, server 3 a file of the same name and another size.
  void SetUp() override {
    content_ = RandomBytes(300000, 7);
    for (int i = 0; i < 3; ++i) nginx_.WriteFile(i, "/pub/f.bin", content_);
    nginx_.WriteFile(3, "/pub/f.bin", content_.substr(0, 299999));
    ASSERT_TRUE(nginx_.Start());
    SetDefaultConfig(&config_);
    config_.probe_timeout = 1;
    config_.setup_timeout = 2;
    // Small files, every connection at once: the jobs spread over the servers.
    config_.min_piece = 4096;
    config_.initial_connections = 0;
  }

  MirrorNginx nginx_{4};
  std::string content_;
  EngineConfig config_;
};

TEST_F(MirrorServers, SearchTakesTheGivenUrlOnceAndAtMostQueryCountLessOneOthers) {
  std::string given = nginx_.Url(0, "/pub/f.bin");
  std::vector<std::string> lines = {ResultLine(given)};
  for (int i = 0; i < 20; ++i) {
    lines.push_back(ResultLine("http://127.0.0.1:9/m" + std::to_string(i) + "/f.bin"));
    if (i == 5) lines.push_back(ResultLine(given));
  }
  FakeHttpServer service({PageReply(SearchPage(lines))});
  config_.mirror_search_url = service.Url("");
  Candidates list(&config_);

  ASSERT_EQ(SearchMirrors(list.entries, given.c_str()), 15);
  EXPECT_EQ(given, list.entries[0].url);
  EXPECT_GT(list.entries[0].speed, 0);
  EXPECT_EQ(list.entries[0].size, 300000);
  for (int i = 1; i < 15; ++i) {
    EXPECT_EQ("http://127.0.0.1:9/m" + std::to_string(i - 1) + "/f.bin", list.entries[i].url);
    EXPECT_EQ(list.entries[i].size, 300000);
    EXPECT_EQ(list.entries[i].config, &config_);
    EXPECT_EQ(list.entries[i].speed, 0);
  }
  EXPECT_EQ(list.entries[15].url, "");
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].rfind(
                "GET /cgi-bin/s?q=f.bin&w=a&l=en&t=f&e=on&m=15&o=n&s1=300000&s2=300000"
                "&x=15&y=15 HTTP/1.0\r\n",
                0),
            0u)
      << service.requests()[0];
}

TEST_F(MirrorServers, SearchWithoutAUsableReplyGivesTheGivenUrlAlone) {
  std::string given = nginx_.Url(0, "/pub/f.bin");
  std::string list_after_end =
      "<pre class=list>\n</pre>\n" + ResultLine(nginx_.Url(1, "/pub/f.bin")) + "\n";
  struct Case {
    const char* name;
    HttpExchange reply;
  };
  std::vector<Case> cases = {
      {"list starts with its end", PageReply(list_after_end)},
      {"no list", PageReply("<html>nothing found</html>")},
      {"list never ends", PageReply("<pre class=list>\n" + ResultLine("http://x/f.bin"))},
      {"service error", {HttpResponse("HTTP/1.0 500 Oops", {}), true, false}},
      // Never answers: given up after setup_timeout.
      {"silent service", {"", true, true}},
  };
  for (const Case& c : cases) {
    FakeHttpServer service({c.reply});
    config_.mirror_search_url = service.Url("");
    Candidates list(&config_);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(SearchMirrors(list.entries, given.c_str()), 1) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(4)) << c.name;
    EXPECT_EQ(given, list.entries[0].url) << c.name;
    EXPECT_EQ(list.entries[1].url[0], '\0') << c.name;
  }
  // No service listening at all.
  config_.mirror_search_url = "http://127.0.0.1:9";
  Candidates list(&config_);
  EXPECT_EQ(SearchMirrors(list.entries, given.c_str()), 1);
}

TEST_F(MirrorServers, SearchFailsWhenTheGivenUrlCannotBeProbed) {
  FakeHttpServer service({PageReply(SearchPage({ResultLine(nginx_.Url(1, "/pub/f.bin"))}))});
  config_.mirror_search_url = service.Url("");
  for (const std::string& url :
       {nginx_.Url(0, "/pub/missing.bin"), std::string("http://127.0.0.1:9/f.bin")}) {
    Candidates list(&config_);
    EXPECT_EQ(SearchMirrors(list.entries, url.c_str()), -1) << url;
  }
  EXPECT_EQ(service.connections(), 0);
}

TEST_F(MirrorServers, MeasureKeepsCandidatesOfTheSameSizeAndSortsTheOthersLast) {
  SlowServer slow(content_, std::chrono::milliseconds(400));
  SilentServer silent;
  Candidates list(&config_);
  list.entries[0].url = nginx_.Url(0, "/pub/f.bin");
  list.entries[0].size = 300000;
  list.entries[0].speed = 2;
  const std::vector<std::string> urls = {
      nginx_.Url(3, "/pub/f.bin"),  // another size
      silent.Url("/pub/f.bin"),     // never answers
      slow.Url("/pub/f.bin"),
      nginx_.Url(1, "/pub/f.bin"),
      "http://127.0.0.1:9/pub/f.bin",  // nobody listens
      nginx_.Url(2, "/pub/f.bin"),
      nginx_.Url(1, "/pub/missing.bin"),
  };
  for (size_t i = 0; i < urls.size(); ++i) list.Add(static_cast<int>(i + 1), urls[i]);
  const int count = static_cast<int>(urls.size()) + 1;

  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(MeasureMirrors(list.entries, count), 4);
  // The silent server holds its probe until probe_timeout (1 s); nothing else waits.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
  // Every probe has ended and closed its connection.
  EXPECT_TRUE(silent.AllClosed(1));

  std::stable_sort(list.entries, list.entries + count, CompareMirrors);
  std::vector<std::string> fast = {list.entries[0].url, list.entries[1].url, list.entries[2].url};
  std::sort(fast.begin(), fast.end());
  std::vector<std::string> expected_fast = {nginx_.Url(0, "/pub/f.bin"),
                                            nginx_.Url(1, "/pub/f.bin"),
                                            nginx_.Url(2, "/pub/f.bin")};
  std::sort(expected_fast.begin(), expected_fast.end());
  EXPECT_EQ(fast, expected_fast);
  EXPECT_EQ(slow.Url("/pub/f.bin"), list.entries[3].url);
  EXPECT_GE(list.entries[3].speed, 400);
  for (int i = 4; i < count; ++i) EXPECT_EQ(list.entries[i].speed, -3) << list.entries[i].url;
}

TEST_F(MirrorServers, MeasureRunsAtMostProbeParallelismProbesAndEndsThemAll) {
  SilentServer silent;
  config_.probe_parallelism = 2;
  Candidates list(&config_);
  list.entries[0].speed = 2;
  for (int i = 1; i <= 3; ++i) list.Add(i, silent.Url("/f" + std::to_string(i)));
  int usable = -1;
  std::thread measure([&] { usable = MeasureMirrors(list.entries, 4); });
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(silent.connections(), 2);
  measure.join();
  EXPECT_EQ(usable, 1);
  EXPECT_EQ(silent.connections(), 3);
  EXPECT_TRUE(silent.AllClosed(3));
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(list.entries[i].speed, -3);
}

std::mutex messages_lock;
std::vector<std::string> messages;

void CollectMessage(const char* context, const char* text) {
  std::lock_guard<std::mutex> hold(messages_lock);
  messages.push_back(std::string(context) + ": " + text);
}

// Records a run's messages as "context: text" and the servers it chose.
class MirrorObserver : public DownloadObserver {
 public:
  explicit MirrorObserver(std::string context) : context_(std::move(context)) {}
  void Message(const char* text) override { CollectMessage(context_.c_str(), text); }
  void MirrorsChosen(const std::vector<MirrorChoice>& list) override { chosen = list; }
  std::vector<MirrorChoice> chosen;

 private:
  std::string context_;
};

// nginx logs a request when it has finished with it, which may come a moment after the
// client has what it needs.
bool LoggedAtLeast(const MirrorNginx& nginx, int server, size_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (nginx.Requests(server).size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

using testsupport::ReadFile;

TEST_F(MirrorServers, MirrorModeDownloadsFromTheFastestCandidates) {
  SlowServer slow(content_, std::chrono::milliseconds(400));
  SilentServer silent;
  // The given URL carries a password (nginx ignores it); no message may show it.
  std::string given =
      "http://kim:s3cret@127.0.0.1:" + std::to_string(nginx_.port(0)) + "/pub/f.bin";
  FakeHttpServer service({PageReply(SearchPage({
      ResultLine(nginx_.Url(3, "/pub/f.bin")),
      ResultLine(silent.Url("/pub/f.bin")),
      ResultLine(given),
      ResultLine(slow.Url("/pub/f.bin")),
      ResultLine(nginx_.Url(1, "/pub/f.bin")),
      ResultLine(nginx_.Url(2, "/pub/f.bin")),
  }))});
  config_.mirror_search_url = service.Url("");
  config_.mirror_use_count = 3;
  messages.clear();

  MirrorObserver observer("t1");
  testing::internal::CaptureStdout();
  DownloadJob* job = CreateMirrorJob(&config_, given.c_str(), observer);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the table is the display's to print";
  ASSERT_NE(job, nullptr);
  ASSERT_EQ(job->completion, 0);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "t1: Doing search...\n",
                          "t1: Testing speeds, this can take a while...\n",
                          "t1: 4 usable servers found, will use these URLs:\n",
                      }));

  // The three nginx servers are chosen (fastest first), not the slow one; no password shows.
  ASSERT_EQ(observer.chosen.size(), 3u);
  std::vector<std::string> listed;
  int previous_speed = 0;
  for (const MirrorChoice& choice : observer.chosen) {
    listed.push_back(choice.url);
    EXPECT_GE(choice.speed, previous_speed);
    EXPECT_LT(choice.speed, 400);
    previous_speed = choice.speed;
  }
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected = {
      "http://kim:***@127.0.0.1:" + std::to_string(nginx_.port(0)) + "/pub/f.bin",
      nginx_.Url(1, "/pub/f.bin"), nginx_.Url(2, "/pub/f.bin")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);

  // The job runs over those three URLs.
  std::string output = nginx_.folder() + "/f.bin";
  job->file_name = output;
  ASSERT_TRUE(OpenJob(job));
  StartJob(job);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (job->completion == 0 && std::chrono::steady_clock::now() < deadline) StepJob(job);
  EXPECT_EQ(job->completion, 1);
  CloseJob(job);
  EXPECT_TRUE(ReadFile(output) == content_);

  // Every chosen server was asked for more than its probe; the others were only probed.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(LoggedAtLeast(nginx_, i, 2)) << i;
  EXPECT_EQ(nginx_.Requests(3).size(), 1u);
  EXPECT_EQ(silent.connections(), 1);
}

// The command line: -S with a URL that cannot be probed ends the task as not set up.
TEST_F(MirrorServers, CommandWithMirrorSearchReportsFileNotFound) {
  std::atomic<TaskStatus> status{TaskStatus::Starting};
  std::atomic<DownloadJob*> job{nullptr};
  std::atomic<int32_t> running{1};
  DownloadRequest request;
  request.urls = {nginx_.Url(0, "/pub/missing.bin")};
  request.search_mirrors = true;
  request.output = nginx_.folder() + "/out.bin";
  messages.clear();
  TaskLink link;
  link.status = &status;
  link.job = &job;
  link.running = &running;
  MirrorObserver observer("t2");
  DownloadOutcome outcome = RunDownload(request, observer, link);
  EXPECT_EQ(outcome.status, TaskStatus::Failed);
  EXPECT_EQ(outcome.failure.kind, FailureKind::NotFound);
  EXPECT_EQ(status.load(), TaskStatus::Failed);
  EXPECT_EQ(job.load(), nullptr);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "t2: File not found\n");
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "t2: Doing search...\n"), 1);
}

// Several URLs on the command line: the connections are spread over all of them.
TEST_F(MirrorServers, CommandWithSeveralUrlsDownloadsFromEachOfThem) {
  std::string output = nginx_.folder() + "/several.bin";
  DownloadRequest request;
  request.urls = {nginx_.Url(0, "/pub/f.bin"), nginx_.Url(1, "/pub/f.bin"), nginx_.Url(2, "/pub/f.bin")};
  request.connections = 3;
  request.min_piece = 4096;
  request.adaptive_connections = false;
  request.output = output;
  MirrorObserver observer("t3");
  EXPECT_EQ(RunDownload(request, observer).status, TaskStatus::Finished);
  EXPECT_TRUE(ReadFile(output) == content_);
  EXPECT_TRUE(LoggedAtLeast(nginx_, 0, 2));  // probe and a range
  EXPECT_TRUE(LoggedAtLeast(nginx_, 1, 1));
  EXPECT_TRUE(LoggedAtLeast(nginx_, 2, 1));
}

// A stop of the task ends the measurement without waiting for probe_timeout.
TEST_F(MirrorServers, MeasureEndsAtAStop) {
  SilentServer silent;
  config_.probe_timeout = 60;
  Candidates list(&config_);
  list.entries[0].speed = 2;
  list.entries[0].size = 300000;
  list.Add(1, silent.Url("/a"));
  list.Add(2, silent.Url("/b"));
  list.Add(3, nginx_.Url(1, "/pub/f.bin"));
  int stop = eventfd(0, EFD_CLOEXEC);
  std::atomic<bool> measured{false};
  std::chrono::steady_clock::time_point stopped_at{};
  // The stop comes once the answering candidate has its measurement, however slow the machine;
  // the silent ones are then still waiting for their 60-second time-out.
  std::thread stopper([&] {
    std::atomic_ref<int32_t> speed(list.entries[3].speed);
    for (int i = 0; i < 2000 && speed.load() <= 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    measured = speed.load() > 0;
    stopped_at = std::chrono::steady_clock::now();
    uint64_t one = 1;
    EXPECT_EQ(write(stop, &one, sizeof one), 8);
  });
  EXPECT_EQ(MeasureMirrors(list.entries, 4, stop), 2);
  auto returned_at = std::chrono::steady_clock::now();
  stopper.join();
  close(stop);
  EXPECT_TRUE(measured);
  // Far short of the probes' own time-out: the stop, not the time-out, ended the measurement.
  EXPECT_LT(returned_at - stopped_at, std::chrono::seconds(30));
  EXPECT_TRUE(silent.AllClosed(2));
  EXPECT_EQ(list.entries[1].speed, -3);
  EXPECT_EQ(list.entries[2].speed, -3);
  EXPECT_GT(list.entries[3].speed, 0);
}

// Sizes of 2 GiB and more are compared in full: a candidate that differs by 4 GiB is not the
// same file, one of the same size is usable.
TEST(MirrorLargeFiles, SizesBeyond32BitsAreComparedInFull) {
  auto ranged = [](long long size) {
    return HttpExchange{HttpResponse("HTTP/1.0 206 Partial Content",
                                     {"Content-Range: bytes 0-" + std::to_string(size - 1) + "/" +
                                          std::to_string(size),
                                      "Content-Length: " + std::to_string(size)}),
                        true, false};
  };
  const long long big = 3LL << 30;
  FakeHttpServer origin({ranged(big)});
  FakeHttpServer same({ranged(big)});
  FakeHttpServer shifted({ranged(big + (1LL << 32))});
  FakeHttpServer page({PageReply(SearchPage(
      {ResultLine(shifted.Url("/iso/big.iso")), ResultLine(same.Url("/iso/big.iso"))}))});
  EngineConfig config;
  SetDefaultConfig(&config);
  config.probe_timeout = 1;
  config.mirror_search_url = page.Url("");
  Candidates list(&config);
  std::string given = origin.Url("/iso/big.iso");
  ASSERT_EQ(SearchMirrors(list.entries, given.c_str()), 3);
  EXPECT_EQ(list.entries[0].size, big);
  EXPECT_NE(page.requests()[0].find("&s1=3221225472&s2=3221225472&"), std::string::npos);
  EXPECT_EQ(MeasureMirrors(list.entries, 3), 2);
  EXPECT_EQ(list.entries[1].speed, -3);
  EXPECT_GT(list.entries[2].speed, 0);
}

}  // namespace
