// Updates and repairs from parts against real nginx over TLS: archives and manifests made by
// the publisher's kit, the launcher's installs compared file by file and record by record.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/download.h"
#include "engine/front_end.h"
#include "installer/program_install.h"
#include "programs/parts_update.h"
#include "programs/program_life.h"
#include "publish/archive_manifest.h"
#include "publish/zip_writer.h"
#include "tests/support/env_guard.h"
#include "tests/support/peer_nginx.h"
#include "tests/support/read_file.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_certificates.h"
#include "update/digest.h"

namespace fs = std::filesystem;

namespace {

struct Source {
  std::string bytes;
  mode_t mode = 0644;
};
using Tree = std::map<std::string, Source>;

// Version 1: a large file, an executable and a few dozen small files. Version 2 changes two of
// them, adds one and drops one; the large file is the same. The kit stamps each member with its
// file's time, and version 2's files are all newer, so a copy that kept version 1's time shows.
Tree Version1() {
  Tree tree;
  tree["lib/big.dat"] = {testsupport::PseudoRandomBytes(3 << 20), 0644};
  tree["bin/app"] = {"#!/bin/sh\necho app 1\n" + testsupport::PseudoRandomBytes(100000), 0755};
  for (int i = 0; i < 40; ++i) tree["data/item" + std::to_string(i) + ".txt"] = {testsupport::PseudoRandomBytes(3000 + i), 0644};
  tree["docs/readme.txt"] = {"version 1\n", 0444};
  return tree;
}

Tree Version2() {
  Tree tree = Version1();
  tree["bin/app"].bytes.replace(0, 20, "#!/bin/sh\necho app 2");
  tree["data/item7.txt"].bytes = testsupport::PseudoRandomBytes(5000) + "v2";
  tree["data/new.txt"] = {"new in 2\n", 0600};
  tree.erase("data/item9.txt");
  return tree;
}

void WriteTree(const fs::path& root, const Tree& tree, time_t when) {
  for (const auto& [path, source] : tree) {
    fs::create_directories((root / path).parent_path());
    std::ofstream((root / path), std::ios::binary) << source.bytes;
    chmod((root / path).c_str(), source.mode);
    const timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, (root / path).c_str(), times, 0);
  }
}

// What an install left: every file and folder with its mode, size, time and bytes' digest.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> seen;
  if (!fs::exists(root)) return seen;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info{};
    lstat(entry.path().c_str(), &info);
    std::string line = std::to_string(info.st_mode) + " " + std::to_string(info.st_size);
    if (S_ISREG(info.st_mode)) {
      line += " " + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + " " +
              Sha256Hex(testsupport::ReadFile(entry.path()));
    }
    seen[fs::relative(entry.path(), root).string()] = line;
  }
  return seen;
}

int64_t FileSize(const fs::path& path) { return static_cast<int64_t>(fs::file_size(path)); }

class Parts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(testsupport::GetTestCertificates(&certs_, &error)) << error;
    if (!testsupport::NginxPeer::Available()) GTEST_SKIP() << "nginx is not installed";
    testsupport::NginxOptions options;
    options.tls_certificate = certs_.good.certificate;
    options.tls_key = certs_.good.key;
    options.rate = "64k";
    nginx_ = std::make_unique<testsupport::NginxPeer>(options);
    ASSERT_TRUE(nginx_->Start(&error)) << error;
    trust_ = std::make_unique<EnvGuard>("SSL_CERT_FILE", certs_.authority.c_str());
    no_proxy_ = std::make_unique<EnvGuard>("https_proxy", nullptr);
    no_proxy_upper_ = std::make_unique<EnvGuard>("HTTPS_PROXY", nullptr);
    ASSERT_TRUE(Publish("1.0", Version1(), 1577836800, &v1_));
    ASSERT_TRUE(Publish("2.0", Version2(), 1717200000, &v2_));
  }

  struct Published {
    CatalogueProgram program;
    ProgramManifest manifest;
    std::string archive;  // its path here
  };

  // Packs tree as the kit does, with its manifest, and serves both over TLS.
  bool Publish(const std::string& version, const Tree& tree, time_t when, Published* out) {
    const fs::path source = scratch_.path() / ("source-" + version);
    WriteTree(source / "p", tree, when);
    out->archive = (scratch_.path() / ("p-" + version + ".zip")).string();
    const int fd = open(out->archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string why;
    const bool zipped = ZipFolder((source / "p").string(), fd, &why);
    close(fd);
    EXPECT_TRUE(zipped) << why;
    ProgramVersion parsed;
    ParseVersion(version, &parsed);
    EXPECT_TRUE(MakeArchiveManifest(out->archive, "p", parsed, &out->manifest, &why)) << why;
    return zipped && ServeManifest(*out, ManifestDocument(out->manifest), version);
  }

  // Serves the archive and a manifest document for it, compressed as the kit publishes it, and
  // makes the catalogue entry that vouches for those bytes.
  bool ServeManifest(Published& published, const std::string& document, const std::string& version) {
    const std::string archive = testsupport::ReadFile(published.archive);
    const std::string compressed = CompressManifest(document);
    const std::string name = "soft/p-" + version;
    CatalogueProgram& program = published.program;
    program.key = "p";
    program.names = {{"en", "P"}};
    ParseVersion(version, &program.version);
    program.archive.url = nginx_->TlsUrl("/" + name + ".zip");
    program.archive.size = static_cast<int64_t>(archive.size());
    program.archive.sha256 = Sha256Hex(archive);
    program.archive.manifest = {nginx_->TlsUrl("/" + name + ".manifest.json.gz"),
                                static_cast<int64_t>(compressed.size()), Sha256Hex(compressed)};
    program.exe = "bin/app";
    program.page = "https://www.example.net/";
    return nginx_->WriteFile(name + ".zip", archive) && nginx_->WriteFile(name + ".manifest.json.gz", compressed);
  }

  // A whole install of published into data, as after a full download.
  InstallReport FullInstall(const fs::path& data, const Published& published) {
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
    return InstallProgram(request, stop);
  }

  PartsReport RunFor(const fs::path& data, const CatalogueProgram& program, bool repair,
                     const std::atomic<bool>* stop = nullptr,
                     std::vector<std::pair<int64_t, int64_t>>* progress = nullptr) {
    PartsRequest request;
    request.data_folder = data.string();
    request.program = program;
    request.repair = repair;
    request.program_entry = EncodeCatalogueProgram(program);
    if (progress != nullptr) request.progress = [progress](int64_t done, int64_t total) { progress->emplace_back(done, total); };
    std::atomic<bool> never{false};
    return RunParts(request, stop != nullptr ? *stop : never);
  }

  // The body bytes nginx sent for requests of path so far, once its log has settled.
  int64_t BytesServed(const std::string& path) {
    std::vector<std::string> lines = nginx_->Requests();
    for (int i = 0; i < 25; ++i) {  // the last request's line may come just after its bytes
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      const std::vector<std::string> again = nginx_->Requests();
      if (again.size() == lines.size()) break;
      lines = again;
    }
    int64_t bytes = 0;
    for (const std::string& line : lines) {
      if (line.find(" " + path + " ") == std::string::npos) continue;
      std::istringstream fields(line.substr(line.rfind('"') + 1));
      int status = 0;
      int64_t sent = 0;
      fields >> status >> sent;
      bytes += sent;
    }
    return bytes;
  }

  static std::string Record(const fs::path& data) { return testsupport::ReadFile(data / "installed.d" / "p.json"); }

  testsupport::TestCertificates certs_;
  std::unique_ptr<testsupport::NginxPeer> nginx_;
  std::unique_ptr<EnvGuard> trust_, no_proxy_, no_proxy_upper_;
  testsupport::ScratchFolder scratch_{"parts_update"};
  Published v1_, v2_;
};

}  // namespace

TEST_F(Parts, AnUpdateFromPartsEndsAsAFullInstallOfTheVersionWouldAndFetchesLittle) {
  const fs::path updated = scratch_.path() / "updated", full = scratch_.path() / "full";
  ASSERT_EQ(FullInstall(updated, v1_).outcome, InstallOutcome::Installed);
  ASSERT_EQ(FullInstall(full, v2_).outcome, InstallOutcome::Installed);

  std::vector<std::pair<int64_t, int64_t>> progress;
  const PartsReport report = RunFor(updated, v2_.program, false, nullptr, &progress);
  ASSERT_EQ(report.end, PartsEnd::Installed) << (report.log.empty() ? "" : report.log.back());
  EXPECT_EQ(Snapshot(updated / "p"), Snapshot(full / "p"));
  // The fetch's progress: of the planned bytes, never going back, ending with all of them.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(report.plan.fetch_bytes, report.plan.fetch_bytes));
  for (size_t k = 1; k < progress.size(); ++k) EXPECT_GT(progress[k].first, progress[k - 1].first);
  EXPECT_EQ(Record(updated), Record(full));
  EXPECT_FALSE(fs::exists(ProgramPartsPath(updated.string(), v2_.program)));
  EXPECT_FALSE(fs::exists(ProgramPartsPath(updated.string(), v2_.program) + ".st"));

  EXPECT_EQ(report.plan.fetched, 3);  // bin/app, data/item7.txt, data/new.txt
  const int64_t served = BytesServed("/soft/p-2.0.zip");
  const int64_t archive = FileSize(v2_.archive);
  std::printf("update from parts: %lld bytes fetched of the archive's %lld (planned %lld)\n",
              static_cast<long long>(served), static_cast<long long>(archive),
              static_cast<long long>(report.plan.fetch_bytes));
  EXPECT_GE(served, report.plan.fetch_bytes);
  EXPECT_LE(served, report.plan.fetch_bytes + 2);  // with the probe's two bytes
  EXPECT_LT(served, archive / 10);
  ASSERT_FALSE(report.log.empty());
  EXPECT_NE(report.log.front().find(": parts, 3 members to fetch"), std::string::npos) << report.log.front();
}

TEST_F(Parts, AServerThatIgnoresRangesOrALargeChangeGetsTheWholeArchive) {
  const fs::path data = scratch_.path() / "data";
  ASSERT_EQ(FullInstall(data, v1_).outcome, InstallOutcome::Installed);
  const auto before = Snapshot(data / "p");
  struct Case {
    const char* name;
    std::function<void(CatalogueProgram&)> change;
    const char* said;
  };
  const Case cases[] = {
      {"ranges ignored", [&](CatalogueProgram& p) { p.archive.url = nginx_->TlsUrl("/noranges/soft/p-2.0.zip"); },
       "whole files only"},
      // Nothing installed to copy from: every byte would come as parts.
      {"most of it changed", [&](CatalogueProgram&) { fs::rename(data / "p", data / "p.aside"); },
       "the parts would be"},
      {"no manifest", [](CatalogueProgram& p) { p.archive.manifest = {}; }, "no manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogueProgram program = v2_.program;
    c.change(program);
    const PartsReport report = RunFor(data, program, false);
    EXPECT_EQ(report.end, PartsEnd::WholeArchive);
    ASSERT_FALSE(report.log.empty());
    EXPECT_NE(report.log.back().find(c.said), std::string::npos) << report.log.back();
    // The manifest had on the way goes on to the whole archive's block checks.
    EXPECT_EQ(report.vouched_manifest.empty(), program.archive.manifest.url.empty());
    EXPECT_FALSE(fs::exists(ProgramPartsPath(data.string(), program)));
    if (fs::exists(data / "p.aside")) fs::rename(data / "p.aside", data / "p");
    EXPECT_EQ(Snapshot(data / "p"), before);
  }
}

TEST_F(Parts, ACutOffUpdateFetchesOnlyWhatIsMissingTheNextTime) {
  // A version that also brings a new file of a megabyte, served slowly enough to be cut off
  // midway.
  Tree changed = Version2();
  changed["lib/mid.dat"] = {testsupport::PseudoRandomBytes(1 << 20, 7), 0644};
  Published v3;
  ASSERT_TRUE(Publish("3.0", changed, 1717300000, &v3));
  const fs::path data = scratch_.path() / "data", full = scratch_.path() / "full";
  ASSERT_EQ(FullInstall(data, v1_).outcome, InstallOutcome::Installed);
  ASSERT_EQ(FullInstall(full, v3).outcome, InstallOutcome::Installed);
  const auto before = Snapshot(data / "p");

  CatalogueProgram slow = v3.program;
  slow.archive.url = nginx_->TlsUrl("/slow/soft/p-3.0.zip");
  std::atomic<bool> stop{false};
  const std::string partial = ProgramPartsPath(data.string(), slow);
  std::thread cut([&] {
    // Once a good part has arrived (the sparse copy's blocks grow as ranges are written).
    for (int i = 0; i < 600 && !stop; ++i) {
      struct stat info{};
      if (stat(partial.c_str(), &info) == 0 && info.st_blocks * 512 > (512 << 10)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
  });
  const PartsReport first = RunFor(data, slow, false, &stop);
  cut.join();
  ASSERT_EQ(first.end, PartsEnd::Stopped);
  EXPECT_EQ(Snapshot(data / "p"), before);
  SavedProgress saved;
  ASSERT_TRUE(ReadSavedProgress(partial, &saved));
  ASSERT_GT(saved.downloaded, 0);
  ASSERT_LT(saved.downloaded, first.plan.fetch_bytes);

  const PartsReport second = RunFor(data, v3.program, false);
  ASSERT_EQ(second.end, PartsEnd::Installed) << (second.log.empty() ? "" : second.log.back());
  EXPECT_EQ(second.plan.fetch_bytes, first.plan.fetch_bytes);
  const int64_t served = BytesServed("/soft/p-3.0.zip");
  std::printf("cut-off update: %lld of %lld bytes in place, %lld fetched to finish\n",
              static_cast<long long>(saved.downloaded), static_cast<long long>(second.plan.fetch_bytes),
              static_cast<long long>(served));
  // The second run asks for what was missing, and the probe's two bytes.
  EXPECT_LE(served, second.plan.fetch_bytes - saved.downloaded + 2);
  EXPECT_EQ(Snapshot(data / "p"), Snapshot(full / "p"));
  EXPECT_EQ(Record(data), Record(full));
}

TEST_F(Parts, AMemberThatFailsItsCheckFailsTheUpdateAndLeavesTheInstalledVersionWhole) {
  struct Case {
    const char* name;
    std::function<void(Published&)> spoil;
  };
  const Case cases[] = {
      // The manifest the catalogue vouches for gives another digest than the bytes have.
      {"digest", [&](Published& p) {
         ProgramManifest manifest = p.manifest;
         for (ManifestFile& file : manifest.files)
           if (file.path == "data/item7.txt") file.sha256 = std::string(64, 'a');
         ASSERT_TRUE(ServeManifest(p, ManifestDocument(manifest), "2.0"));
       }},
      // The server's archive has a byte flipped inside a changed member's data.
      {"flipped byte", [&](Published& p) {
         std::string archive = testsupport::ReadFile(p.archive);
         for (const ManifestFile& file : p.manifest.files)
           if (file.path == "bin/app") archive[static_cast<size_t>(file.offset + file.length - 10)] ^= 0x20;
         ASSERT_TRUE(nginx_->WriteFile("soft/p-2.0.zip", archive));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data = scratch_.path() / (std::string("data-") + c.name);
    ASSERT_EQ(FullInstall(data, v1_).outcome, InstallOutcome::Installed);
    const auto before = Snapshot(data / "p");
    const std::string record = Record(data);
    Published spoiled = v2_;
    c.spoil(spoiled);
    const PartsReport report = RunFor(data, spoiled.program, false);
    EXPECT_EQ(report.end, PartsEnd::InstallFailed);
    EXPECT_EQ(report.install.outcome, InstallOutcome::Damaged) << report.install.reason;
    EXPECT_EQ(Snapshot(data / "p"), before);
    EXPECT_EQ(Record(data), record);
    for (const auto& entry : fs::directory_iterator(data))
      EXPECT_EQ(entry.path().filename().string().find(".p.installing-"), std::string::npos) << entry.path();
    ASSERT_TRUE(ServeManifest(v2_, ManifestDocument(v2_.manifest), "2.0"));
    ASSERT_TRUE(nginx_->WriteFile("soft/p-2.0.zip", testsupport::ReadFile(v2_.archive)));
  }
}

TEST_F(Parts, RepairRestoresChangedAndDeletedFilesAndKeepsTheUsersOwn) {
  const fs::path data = scratch_.path() / "data", full = scratch_.path() / "full";
  ASSERT_EQ(FullInstall(data, v2_).outcome, InstallOutcome::Installed);
  ASSERT_EQ(FullInstall(full, v2_).outcome, InstallOutcome::Installed);

  EXPECT_EQ(RunFor(data, v2_.program, true).end, PartsEnd::Intact);

  // A file damaged in place (same size), one deleted, and one the user made.
  {
    std::string bytes = testsupport::ReadFile(data / "p" / "data/item3.txt");
    bytes[100] ^= 1;
    std::ofstream(data / "p" / "data/item3.txt", std::ios::binary) << bytes;
  }
  fs::remove(data / "p" / "bin/app");
  std::ofstream(data / "p" / "data/notes.txt") << "mine";

  const PartsReport report = RunFor(data, v2_.program, true);
  ASSERT_EQ(report.end, PartsEnd::Installed) << (report.log.empty() ? "" : report.log.back());
  EXPECT_EQ(report.plan.fetched, 2);
  EXPECT_EQ(testsupport::ReadFile(data / "p" / "data/notes.txt"), "mine");
  fs::remove(data / "p" / "data/notes.txt");
  // Nothing kept beside the mended files: the damaged one was the install's own.
  EXPECT_EQ(Snapshot(data / "p"), Snapshot(full / "p"));
  EXPECT_EQ(Record(data), Record(full));
}

namespace {

// A loopback port nobody listens on: a mirror that is down.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

struct DropRecorder : DownloadObserver {
  void Message(const char*) override {}
};

// The mirrors are plain HTTP on loopback: no proxy of the environment in between.
struct NoHttpProxy {
  EnvGuard lower{"http_proxy", nullptr};
  EnvGuard upper{"HTTP_PROXY", nullptr};
};

}  // namespace

// The archive's address is down and its first mirror serves a copy with one byte flipped in
// its first block (which the probe's connection reads from it alone); the last mirror is good. The download checks each block against the
// manifest it fetched, ends verified, and the install takes it without reading it again.
TEST_F(Parts, AFullDownloadFailsOverFromADeadAndALyingMirrorAndEndsVerified) {
  NoHttpProxy no_proxy;
  CatalogueProgram program = v1_.program;
  std::string lying = testsupport::ReadFile(v1_.archive);
  ASSERT_GT(lying.size(), size_t{2} << 20);
  lying[4321] ^= 0x20;
  ASSERT_TRUE(nginx_->WriteFile("liar/p-1.0.zip", lying));
  const std::string good_url = program.archive.url;
  const std::string dead_url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/soft/p-1.0.zip";
  const std::string liar_url = nginx_->Url("/liar/p-1.0.zip");
  program.archive.url = dead_url;
  program.archive.mirrors = {liar_url, good_url};

  const fs::path data = scratch_.path() / "data";
  fs::create_directories(data);
  DropRecorder quiet;
  const DownloadOutcome outcome = RunDownload(ProgramArchiveRequest(data.string(), program), quiet);
  ASSERT_EQ(outcome.status, TaskStatus::Finished) << outcome.failure.reason;
  EXPECT_TRUE(outcome.verified_blocks);
  const std::string archive = ProgramArchivePath(data.string(), program);
  EXPECT_TRUE(testsupport::ReadFile(archive) == testsupport::ReadFile(v1_.archive));
  ASSERT_EQ(outcome.dropped.size(), 2u);
  EXPECT_EQ(outcome.dropped[0].url, dead_url);
  EXPECT_EQ(outcome.dropped[1].url, liar_url);
  EXPECT_NE(outcome.dropped[1].why.find("SHA-256"), std::string::npos) << outcome.dropped[1].why;

  // The install takes the verified archive as the catalogue's: its record carries the
  // catalogue's digest, and nothing reads the archive for a signature.
  InstallRequest request;
  request.archive = archive;
  request.data_folder = data.string();
  request.name = "p";
  std::atomic<int> signature_reads{0};
  request.verify = [&](int) {
    ++signature_reads;
    return true;
  };
  request.expected_size = program.archive.size;
  request.expected_sha256 = program.archive.sha256;
  request.verified_download = outcome.verified_blocks;
  std::atomic<bool> stop{false};
  const InstallReport report = InstallProgram(request, stop);
  ASSERT_EQ(report.outcome, InstallOutcome::Installed) << report.reason;
  EXPECT_EQ(Snapshot(data / "p").size(), Snapshot(scratch_.path() / "source-1.0" / "p").size());
}

// Every address of the archive fails: the download fails naming each, and nothing is installed.
TEST_F(Parts, AFullDownloadWhoseMirrorsAllFailNamesEach) {
  NoHttpProxy no_proxy;
  CatalogueProgram program = v1_.program;
  std::string lying = testsupport::ReadFile(v1_.archive);
  lying[4321] ^= 0x20;
  ASSERT_TRUE(nginx_->WriteFile("liar/p-1.0.zip", lying));
  const std::string dead_url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/soft/p-1.0.zip";
  const std::string missing_url = nginx_->Url("/nowhere/p-1.0.zip");
  const std::string liar_url = nginx_->Url("/liar/p-1.0.zip");
  program.archive.url = dead_url;
  program.archive.mirrors = {missing_url, liar_url};

  const fs::path data = scratch_.path() / "data";
  fs::create_directories(data);
  DropRecorder quiet;
  const DownloadOutcome outcome = RunDownload(ProgramArchiveRequest(data.string(), program), quiet);
  ASSERT_EQ(outcome.status, TaskStatus::Failed);
  ASSERT_EQ(outcome.failure.dropped.size(), 3u) << outcome.failure.reason;
  for (const std::string& url : {dead_url, missing_url, liar_url}) {
    EXPECT_NE(outcome.failure.reason.find(url), std::string::npos) << url << " in " << outcome.failure.reason;
  }
  EXPECT_EQ(outcome.failure.dropped[1].kind, FailureKind::NotFound);
}

// After an update fell back to the whole archive, the manifest it had serves the download's
// block checks without a second fetch, but only while the catalogue's digest vouches for it.
TEST_F(Parts, AManifestLeftByTheUpdateIsNotFetchedAgainUnlessItIsNotTheCataloguesOwn) {
  const fs::path data = scratch_.path() / "data";
  fs::create_directories(data);
  PartsReport report = RunFor(data, v2_.program, false);  // nothing installed: all would be parts
  ASSERT_EQ(report.end, PartsEnd::WholeArchive);
  ASSERT_FALSE(report.vouched_manifest.empty());
  std::string altered = report.vouched_manifest;
  altered[altered.size() / 2] ^= 1;
  const std::string manifest_path = "/soft/p-2.0.manifest.json.gz";
  const struct {
    const char* name;
    std::string kept;
    bool fetched;
  } cases[] = {{"the catalogue's", report.vouched_manifest, false}, {"altered", altered, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(ProgramManifestPath(data.string(), v2_.program), std::ios::binary | std::ios::trunc) << c.kept;
    const int64_t before = BytesServed(manifest_path);
    DropRecorder quiet;
    const DownloadOutcome outcome = RunDownload(ProgramArchiveRequest(data.string(), v2_.program), quiet);
    ASSERT_EQ(outcome.status, TaskStatus::Finished) << outcome.failure.reason;
    EXPECT_TRUE(outcome.verified_blocks);
    EXPECT_EQ(BytesServed(manifest_path) - before, c.fetched ? v2_.program.archive.manifest.size : 0);
    EXPECT_FALSE(fs::exists(ProgramManifestPath(data.string(), v2_.program)));
    DiscardDownload(ProgramArchivePath(data.string(), v2_.program));
  }
}
