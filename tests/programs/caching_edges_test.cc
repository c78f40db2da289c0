// A program's life through a CDN: two real caching edges (varnish) in front of one origin
// (nginx), all plain HTTP, the catalogue listing the edges as the archive's address and mirror;
// the signed catalogue's digests and the manifest's block and member digests vouch for the
// bytes. The life runs as the launcher runs it, without a window: the real engine's tasks and
// the installer's and the parts' workers, their reports run on the test's thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/task_runner.h"
#include "installer/program_install.h"
#include "programs/parts_update.h"
#include "programs/program_life.h"
#include "publish/archive_manifest.h"
#include "publish/zip_writer.h"
#include "tests/support/env_guard.h"
#include "tests/support/peer_nginx.h"
#include "tests/support/peer_varnish.h"
#include "tests/support/read_file.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_bytes.h"
#include "update/digest.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Tree = std::map<std::string, std::string>;

// Version 1: a file of three blocks and more (so the download is cut into ranges over several
// connections), the executable and a few small files. Version 2 changes the executable and one
// small file and adds one; the large file is the same.
Tree Version1() {
  Tree tree;
  tree["lib/big.dat"] = testsupport::PseudoRandomBytes((3 << 20) + 4321);
  tree["bin/app"] = "#!/bin/sh\necho app 1\n" + testsupport::PseudoRandomBytes(100000, 3);
  for (int i = 0; i < 20; ++i) tree["data/item" + std::to_string(i) + ".txt"] = testsupport::PseudoRandomBytes(3000 + i, i);
  return tree;
}

Tree Version2() {
  Tree tree = Version1();
  tree["bin/app"].replace(0, 20, "#!/bin/sh\necho app 2");
  tree["data/item7.txt"] = testsupport::PseudoRandomBytes(5000, 77);
  tree["data/new.txt"] = "new in 2\n";
  return tree;
}

// Every file and folder under root with its mode, size, time and digest.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> seen;
  if (!fs::exists(root)) return seen;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info{};
    lstat(entry.path().c_str(), &info);
    std::string line = std::to_string(info.st_mode) + " " + std::to_string(info.st_size);
    if (S_ISREG(info.st_mode))
      line += " " + std::to_string(info.st_mtim.tv_sec) + " " + Sha256Hex(testsupport::ReadFile(entry.path()));
    seen[fs::relative(entry.path(), root).string()] = line;
  }
  return seen;
}

// "bytes=FIRST-LAST" as a span; false for anything else.
bool ParseRange(const std::string& text, ByteSpan* span) {
  long long first = 0, last = 0;
  char end = 0;
  if (std::sscanf(text.c_str(), "bytes=%lld-%lld%c", &first, &last, &end) != 2 || first > last) return false;
  *span = {first, last};
  return true;
}

// The window's side of one program's life, without a window: the real download engine's tasks,
// the installer's and the parts' workers, and nothing started for real (the program's start is
// recorded). What the tasks and workers report from their threads is queued and run on the
// test's thread, as the window's event loop runs it, and the life is polled as the window's
// progress timer polls it.
class Launcher : public LifeServices, public ProgramLifeObserver {
 public:
  Launcher(const std::string& data, const CatalogueProgram& program) : life_(*this, *this, data, program) {
    InitDownloadEngine();
    life_.Restore();
  }
  // As at the launcher's end, and then every task thread joined, ended ones included.
  ~Launcher() override {
    life_.StopForExit();
    life_.WaitForWork(10s);
    ShutdownDownloadEngine();
  }

  ProgramLife& life() { return life_; }

  // Runs the queued reports and polls every 100 ms until the life settles once more, at most
  // limit; tick runs at each turn. False when the time ran out (what runs is then stopped).
  bool RunUntilSettled(std::chrono::seconds limit, const std::function<void()>& tick = {}) {
    const int target = settled + 1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (settled < target) {
      if (std::chrono::steady_clock::now() >= deadline) {
        life_.StopForExit();
        life_.WaitForWork(10s);
        return false;
      }
      std::deque<std::function<void()>> calls;
      {
        std::unique_lock<std::mutex> guard(queue_->lock);
        queue_->posted.wait_for(guard, 100ms, [&] { return !queue_->calls.empty(); });
        calls.swap(queue_->calls);
      }
      for (auto& call : calls) call();
      if (life_.state() == LifeState::Downloading) life_.Poll();
      if (tick) tick();
    }
    return true;
  }

  // LifeServices
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  std::chrono::milliseconds DoubleClickInterval() override { return 0ms; }
  std::string NewTaskName() override {
    static std::atomic<int> count{0};
    return "edges-task-" + std::to_string(getpid()) + "-" + std::to_string(++count);
  }
  bool StartTask(const std::string& name, const DownloadRequest& request) override {
    TaskEvents events;
    events.ended = [this, queue = queue_](const char* task) {
      Post(queue, [this, task = std::string(task)] { life_.OnTaskEnded(task); });
    };
    return StartDownloadTask(name.c_str(), request, events) != 0;
  }
  bool QueryTask(const std::string& name, DownloadSnapshot* snapshot) override {
    return QueryDownloadTask(name.c_str(), snapshot) != 0;
  }
  void StopTask(const std::string& name) override { StopDownloadTask(name.c_str()); }
  bool ReadSaved(const std::string& output, SavedProgress* progress) override {
    return ReadSavedProgress(output, progress);
  }
  void Discard(const std::string& output) override { DiscardDownload(output); }
  std::unique_ptr<BackgroundWork> StartInstall(const InstallRequest& given, bool signed_archive) override {
    InstallRequest request = given;
    // No signature is published here: an archive that would need one read is refused.
    request.verify = [signed_archive](int) { return !signed_archive; };
    request.placed = [this, queue = queue_] { Post(queue, [this] { life_.OnProgramPlaced(); }); };
    auto work = std::make_unique<BackgroundWork>([this, request, queue = queue_](const std::atomic<bool>& stop) {
      // The download as the install finds it, before the install discards it.
      const std::string digest = Sha256Hex(testsupport::ReadFile(request.archive));
      const InstallReport report = InstallDownloaded(request, stop);
      Post(queue, [this, digest, report] {
        downloaded_sha256 = digest;
        life_.OnInstallEnded(report);
      });
    });
    if (!work->started()) return nullptr;
    return work;
  }
  std::unique_ptr<BackgroundWork> StartUninstall(const UninstallRequest&) override { return nullptr; }
  std::unique_ptr<BackgroundWork> StartParts(const PartsRequest& given) override {
    PartsRequest request = given;
    request.placed = [this, queue = queue_] { Post(queue, [this] { life_.OnProgramPlaced(); }); };
    request.progress = [this, queue = queue_](int64_t done, int64_t total) {
      Post(queue, [this, done, total] { life_.OnPartsProgress(done, total); });
    };
    auto work = std::make_unique<BackgroundWork>([this, request, queue = queue_](const std::atomic<bool>& stop) {
      const PartsReport report = RunParts(request, stop);
      Post(queue, [this, report] {
        parts = report;
        life_.OnPartsEnded(report);
      });
    });
    if (!work->started()) return nullptr;
    return work;
  }
  void StartProgram(const std::string& executable) override { programs_started.push_back(executable); }
  bool IsRunning(const std::string&) override { return false; }

  // ProgramLifeObserver
  void FaceChanged(const ProgramFace& face) override { faces.push_back(face); }
  void Notice(const ProgramNotice& notice) override { notices.push_back(notice); }
  bool Ask(LifeQuestion) override { return true; }
  void Settled() override { ++settled; }
  void Log(const std::string& line) override { log.push_back(line); }

  bool Logged(const std::string& part) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; });
  }
  // What went wrong, for a failed expectation's message.
  std::string Story() const {
    std::string text;
    for (const std::string& line : log) text += "\n  log: " + line;
    for (const ProgramNotice& notice : notices)
      text += "\n  notice: " + notice.archive.failure.reason + " / " + notice.signature.failure.reason + " / " +
              notice.install.reason;
    return text;
  }

  std::vector<ProgramFace> faces;
  std::vector<ProgramNotice> notices;
  std::vector<std::string> log, programs_started;
  std::string downloaded_sha256;
  PartsReport parts;
  int settled = 0;

 private:
  // The calls the threads post, kept apart from the launcher so that a late post after it is
  // gone lands in a queue nobody runs.
  struct Queue {
    std::mutex lock;
    std::condition_variable posted;
    std::deque<std::function<void()>> calls;
  };
  static void Post(const std::shared_ptr<Queue>& queue, std::function<void()> call) {
    std::lock_guard<std::mutex> guard(queue->lock);
    queue->calls.push_back(std::move(call));
    queue->posted.notify_one();
  }

  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  ProgramLife life_;  // last: its workers are stopped and joined before the rest goes
};

class CachingEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::NginxPeer::Available()) GTEST_SKIP() << "nginx is not installed";
    if (!testsupport::VarnishPeer::Available()) GTEST_SKIP() << "varnish is not installed";
    testsupport::NginxOptions options;
    options.rate = "512k";  // /slow/: a whole archive takes the edges several seconds to fetch
    origin_ = std::make_unique<testsupport::NginxPeer>(options);
    std::string error;
    ASSERT_TRUE(origin_->Start(&error)) << error;
    for (auto* edge : {&edge_a_, &edge_b_}) {
      *edge = std::make_unique<testsupport::VarnishPeer>(scratch_.Path(edge == &edge_a_ ? "edge-a" : "edge-b"),
                                                        origin_->port());
      ASSERT_TRUE((*edge)->Start(&error)) << error;
    }
    ASSERT_TRUE(Publish("1.0", Version1(), 1577836800, &v1_));
    ASSERT_TRUE(Publish("2.0", Version2(), 1717200000, &v2_));
  }

  struct Published {
    CatalogueProgram program;
    std::string archive;  // its path here
  };

  // Packs tree as the publisher's kit does, puts the archive and its manifest on the origin, and
  // makes the catalogue entry: the archive at edge A with edge B as its mirror, the manifest at
  // edge B.
  bool Publish(const std::string& version, const Tree& tree, time_t when, Published* out) {
    const fs::path source = scratch_.path() / ("source-" + version) / "p";
    for (const auto& [path, bytes] : tree) {
      fs::create_directories((source / path).parent_path());
      std::ofstream(source / path, std::ios::binary) << bytes;
      chmod((source / path).c_str(), path == "bin/app" ? 0755 : 0644);
      const timespec times[2] = {{when, 0}, {when, 0}};
      utimensat(AT_FDCWD, (source / path).c_str(), times, 0);
    }
    out->archive = scratch_.Path("p-" + version + ".zip");
    const int fd = open(out->archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string why;
    const bool zipped = ZipFolder(source.string(), fd, &why);
    close(fd);
    EXPECT_TRUE(zipped) << why;
    ProgramVersion parsed;
    ParseVersion(version, &parsed);
    ProgramManifest manifest;
    EXPECT_TRUE(MakeArchiveManifest(out->archive, "p", parsed, &manifest, &why)) << why;
    const std::string archive = testsupport::ReadFile(out->archive);
    const std::string document = ManifestDocument(manifest);
    const std::string name = "soft/p-" + version;
    CatalogueProgram& program = out->program;
    program.key = "p";
    program.names = {{"en", "P"}};
    program.version = parsed;
    program.archive.url = edge_a_->Url("/" + name + ".zip");
    program.archive.mirrors = {edge_b_->Url("/" + name + ".zip")};
    program.archive.size = static_cast<int64_t>(archive.size());
    program.archive.sha256 = Sha256Hex(archive);
    program.archive.manifest = {edge_b_->Url("/" + name + ".manifest.json"), static_cast<int64_t>(document.size()),
                                Sha256Hex(document)};
    program.exe = "bin/app";
    program.page = "https://www.example.net/";
    return zipped && origin_->WriteFile(name + ".zip", archive) && origin_->WriteFile(name + ".manifest.json", document);
  }

  // What a whole install of published from its archive leaves in data: what the life's install
  // and update must match.
  void ReferenceInstall(const fs::path& data, const Published& published) {
    fs::create_directories(data);
    InstallRequest request;
    request.archive = published.archive;
    request.data_folder = data.string();
    request.name = "p";
    request.verify = [](int) { return true; };
    request.expected_size = published.program.archive.size;
    request.expected_sha256 = published.program.archive.sha256;
    request.version = published.program.version.ToString();
    request.program_entry = EncodeCatalogueProgram(published.program);
    std::atomic<bool> stop{false};
    const InstallReport report = InstallProgram(request, stop);
    ASSERT_EQ(report.outcome, InstallOutcome::Installed) << report.reason;
  }

  // An edge's answers for path, once its log has settled (a request is logged as its answer
  // ends, which may come just after the client has all its bytes).
  static std::vector<testsupport::EdgeRequest> Served(const testsupport::VarnishPeer& edge, const std::string& path) {
    std::vector<testsupport::EdgeRequest> all = edge.Requests();
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(100ms);
      std::vector<testsupport::EdgeRequest> again = edge.Requests();
      if (again.size() == all.size()) break;
      all = std::move(again);
    }
    std::vector<testsupport::EdgeRequest> matching;
    for (const testsupport::EdgeRequest& request : all)
      if (request.path == path) matching.push_back(request);
    return matching;
  }

  static std::string Record(const fs::path& data) { return testsupport::ReadFile(data / "installed.d" / "p.json"); }

  // The edges are plain HTTP on loopback: no proxy of the environment in between.
  EnvGuard no_proxy_{"http_proxy", nullptr};
  EnvGuard no_proxy_upper_{"HTTP_PROXY", nullptr};
  testsupport::ScratchFolder scratch_{"caching_edges"};
  std::unique_ptr<testsupport::NginxPeer> origin_;
  std::unique_ptr<testsupport::VarnishPeer> edge_a_, edge_b_;
  Published v1_, v2_;
};

}  // namespace

// Installed through both edges, then updated from parts through them: each step ends as a
// whole install of its version would, every byte came through the edges as ranges, and the
// update asked them for the changed members only.
TEST_F(CachingEdges, AProgramInstalledAndUpdatedThroughTwoEdges) {
  const fs::path data = scratch_.path() / "data";
  Launcher launcher(data.string(), v1_.program);
  ASSERT_EQ(launcher.life().state(), LifeState::NotInstalled);

  launcher.life().Click();
  ASSERT_TRUE(launcher.RunUntilSettled(180s)) << "the install did not end" << launcher.Story();
  ASSERT_EQ(launcher.life().state(), LifeState::Installed) << launcher.Story();
  EXPECT_TRUE(launcher.notices.empty()) << launcher.Story();
  EXPECT_EQ(launcher.downloaded_sha256, v1_.program.archive.sha256);
  EXPECT_TRUE(launcher.Logged("download of p: every block checked against the manifest")) << launcher.Story();
  EXPECT_EQ(launcher.programs_started, std::vector<std::string>{launcher.life().executable()});
  const fs::path full1 = scratch_.path() / "full-1";
  ReferenceInstall(full1, v1_);
  EXPECT_EQ(Snapshot(data / "p"), Snapshot(full1 / "p"));
  EXPECT_EQ(Record(data), Record(full1));

  // Both edges answered with parts of the archive, and together with all of it.
  int64_t served = 0;
  for (const auto* edge : {edge_a_.get(), edge_b_.get()}) {
    SCOPED_TRACE(edge->Url("/"));
    const auto requests = Served(*edge, "/soft/p-1.0.zip");
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.status == 206; }));
    for (const auto& request : requests) {
      EXPECT_EQ(request.status, 206) << request.range;
      served += request.bytes;
    }
  }
  EXPECT_GE(served, v1_.program.archive.size);

  // The catalogue offers version 2: the update fetches the changed members' ranges.
  launcher.life().SetProgram(v2_.program, true);
  ASSERT_EQ(launcher.life().state(), LifeState::UpdateAvailable);
  launcher.life().Update();
  ASSERT_TRUE(launcher.RunUntilSettled(180s)) << "the update did not end" << launcher.Story();
  ASSERT_EQ(launcher.parts.end, PartsEnd::Installed) << launcher.Story();
  ASSERT_EQ(launcher.life().state(), LifeState::Installed) << launcher.Story();
  EXPECT_TRUE(launcher.notices.empty()) << launcher.Story();
  EXPECT_EQ(launcher.parts.plan.fetched, 2 + 1);  // bin/app, data/item7.txt, data/new.txt
  EXPECT_TRUE(launcher.Logged(": parts, 3 members to fetch")) << launcher.Story();
  const fs::path full2 = scratch_.path() / "full-2";
  ReferenceInstall(full2, v2_);
  EXPECT_EQ(Snapshot(data / "p"), Snapshot(full2 / "p"));
  EXPECT_EQ(Record(data), Record(full2));

  // Every range asked of either edge lies inside the plan's, and together they are the plan's
  // bytes and the probe's two.
  const std::vector<ByteSpan>& planned = launcher.parts.plan.ranges;
  ASSERT_FALSE(planned.empty());
  served = 0;
  size_t asked = 0;
  for (const auto* edge : {edge_a_.get(), edge_b_.get()}) {
    for (const auto& request : Served(*edge, "/soft/p-2.0.zip")) {
      ++asked;
      EXPECT_EQ(request.status, 206) << request.range;
      ByteSpan span;
      ASSERT_TRUE(ParseRange(request.range, &span)) << "a request for \"" << request.range << "\"";
      EXPECT_TRUE(std::any_of(planned.begin(), planned.end(),
                              [&](const ByteSpan& p) { return p.first <= span.first && span.last <= p.last; }))
          << request.range << " is not part of the plan";
      EXPECT_EQ(request.bytes, span.last - span.first + 1) << request.range;
      served += request.bytes;
    }
  }
  EXPECT_GT(asked, 0u);
  std::printf("update through two edges: %zu requests, %lld bytes of the archive's %lld (planned %lld)\n", asked,
              static_cast<long long>(served), static_cast<long long>(v2_.program.archive.size),
              static_cast<long long>(launcher.parts.plan.fetch_bytes));
  EXPECT_GE(served, launcher.parts.plan.fetch_bytes);
  EXPECT_LE(served, launcher.parts.plan.fetch_bytes + 2);
}

// Edge A goes away once the download is under way (its cache process and all): the download
// drops it, edge B finishes its ranges, and the install is the archive's.
TEST_F(CachingEdges, AnEdgeThatGoesAwayMidwayIsDroppedAndTheOtherFinishes) {
  // Served slowly by the origin, so that the edges stream it for some seconds.
  Published slow = v1_;
  slow.program.archive.url = edge_a_->Url("/slow/soft/p-1.0.zip");
  slow.program.archive.mirrors = {edge_b_->Url("/slow/soft/p-1.0.zip")};
  const fs::path data = scratch_.path() / "data";
  Launcher launcher(data.string(), slow.program);
  launcher.life().Click();
  bool stopped = false;
  ASSERT_TRUE(launcher.RunUntilSettled(180s, [&] {
    if (stopped || launcher.life().state() != LifeState::Downloading) return;
    const DownloadSnapshot& progress = launcher.life().face().progress;
    if (progress.total_size > 0 && progress.downloaded > 0) {
      edge_a_->Stop();
      stopped = true;
    }
  })) << "the install did not end" << launcher.Story();
  ASSERT_TRUE(stopped) << "the download ended before edge A could be stopped" << launcher.Story();
  ASSERT_EQ(launcher.life().state(), LifeState::Installed) << launcher.Story();
  EXPECT_EQ(launcher.downloaded_sha256, slow.program.archive.sha256);
  EXPECT_TRUE(launcher.Logged("download of p: mirror " + slow.program.archive.url + " dropped")) << launcher.Story();
  EXPECT_TRUE(launcher.Logged("download of p: every block checked against the manifest")) << launcher.Story();
  const fs::path full = scratch_.path() / "full";
  ReferenceInstall(full, slow);
  EXPECT_EQ(Snapshot(data / "p"), Snapshot(full / "p"));
}
