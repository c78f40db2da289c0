// A program's life without a display: every transition of a tile's state, driven through a fake
// engine, a fake installer and a fake clock, and read back from what the life reports. The
// data folder is real (installed or not is read from it); nothing waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "programs/program_life.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Builds a snapshot with the given status and failure kind, and a fixed failure reason that no row
// checks. Running, finished and failed ends of the fake engine's tasks all come from here.
DownloadSnapshot Snapshot(TaskStatus status, FailureKind kind = FailureKind::None) {
  DownloadSnapshot snapshot;
  snapshot.status = status;
  snapshot.failure.kind = kind;
  snapshot.failure.reason = "the engine's reason";
  return snapshot;
}

// What lies below the life, faked, and what it reports, recorded.
class World : public LifeServices, public ProgramLifeObserver {
 public:
  // The data folder is kept so that PutInPlace and Remove touch the same real files that the life
  // reads back.
  explicit World(std::string data) : data_(std::move(data)) {}

  // LifeServices
  std::chrono::steady_clock::time_point Now() override { return now; }
  // With 400ms, a second press 399ms after the first falls inside the interval. Later() adds 1s,
  // which falls outside it.
  std::chrono::milliseconds DoubleClickInterval() override { return 400ms; }
  // Names count up from one for each World: "task1", then "task2". Each row assigns a fresh World,
  // so the count restarts.
  std::string NewTaskName() override { return "task" + std::to_string(++names_); }
  // When engine_starts is false, nothing is recorded and the start fails. Otherwise the task
  // begins at 300 of 1000 bytes, which a Poll shows as 30 percent.
  bool StartTask(const std::string& name, const DownloadRequest& request) override {
    if (!engine_starts) return false;
    started.push_back(name);
    requests.push_back(request);
    DownloadSnapshot running = Snapshot(TaskStatus::Downloading);
    running.total_size = 1000;
    running.downloaded = 300;
    tasks[name] = running;
    return true;
  }
  // An unknown name answers false. A running status can be read again and again, but a final
  // status is erased once read, so the next query of that task finds nothing.
  bool QueryTask(const std::string& name, DownloadSnapshot* snapshot) override {
    auto it = tasks.find(name);
    if (it == tasks.end()) return false;
    *snapshot = it->second;
    if (!::IsRunning(it->second.status)) tasks.erase(it);  // a final status is told once
    return true;
  }
  // Every stop is recorded, even for a task the engine never had. A known task turns
  // Stopped/Cancelled, so a later OnTaskEnded reads it as ended.
  void StopTask(const std::string& name) override {
    stopped.push_back(name);
    if (tasks.count(name)) tasks[name] = Snapshot(TaskStatus::Stopped, FailureKind::Cancelled);
  }
  // Saved progress is keyed by output path and stands for a partial file on disk.
  // SavedProgress{450, 1000} is what the rows expect to see as 45 percent.
  bool ReadSaved(const std::string& output, SavedProgress* progress) override {
    auto it = saved.find(output);
    if (it == saved.end()) return false;
    *progress = it->second;
    return true;
  }
  // Discarding also forgets the saved progress, which is why a confirmed cancel leaves saved
  // empty.
  void Discard(const std::string& output) override {
    discarded.push_back(output);
    saved.erase(output);
  }
  // The returned work does nothing, so an install ends only when a row calls OnInstallEnded
  // itself. install_signed keeps only the last call's flag.
  std::unique_ptr<BackgroundWork> StartInstall(const InstallRequest& request, bool signed_archive) override {
    installs.push_back(request);
    install_signed = signed_archive;
    return std::make_unique<BackgroundWork>([](const std::atomic<bool>&) {});
  }
  std::unique_ptr<BackgroundWork> StartUninstall(const UninstallRequest& request) override {
    uninstalls.push_back(request);
    return std::make_unique<BackgroundWork>([](const std::atomic<bool>&) {});
  }
  // The request is recorded before parts_start is checked, so a refused parts run still shows up
  // in parts.
  std::unique_ptr<BackgroundWork> StartParts(const PartsRequest& request) override {
    parts.push_back(request);
    if (!parts_start) return nullptr;
    return std::make_unique<BackgroundWork>([](const std::atomic<bool>&) {});
  }
  void StartProgram(const std::string& executable) override { programs_started.push_back(executable); }
  // The executable's name is ignored: program_running answers for every program alike.
  bool IsRunning(const std::string&) override { return program_running; }

  // ProgramLifeObserver
  void FaceChanged(const ProgramFace& face) override { faces.push_back(face); }
  void Notice(const ProgramNotice& notice) override { notices.push_back(notice); }
  // Every question is recorded, and all get the same answer, so a row sets answer to false before
  // acting to decline.
  bool Ask(LifeQuestion question) override {
    asked.push_back(question);
    return answer;
  }
  void Settled() override { ++settled; }
  void Log(const std::string& line) override { log.push_back(line); }

  // What the installer does on disk: the program's folder with its executable, and its record.
  void PutInPlace(const CatalogueProgram& program, const std::string& version) {
    fs::create_directories(fs::path(ProgramExecutable(data_, program)).parent_path());
    std::ofstream(ProgramExecutable(data_, program)) << "#!/bin/sh\n";
    if (version.empty()) return;
    InstalledRecord record;
    record.key = program.key;
    ASSERT_TRUE(ParseVersion(version, &record.version));
    record.archive_sha256 = std::string(64, 'a');
    std::string why;
    ASSERT_TRUE(WriteInstalledRecord(data_, record, &why)) << why;
  }
  // The reason for a failed removal is thrown away, so removing a program that is not there does
  // not fail the run.
  void Remove(const CatalogueProgram& program) {
    fs::remove_all(ProgramFolder(data_, program));
    std::string why;
    RemoveInstalledRecord(data_, program.key, &why);
  }
  // A linear search of every output discarded since the last clear.
  bool Discarded(const std::string& output) const {
    return std::find(discarded.begin(), discarded.end(), output) != discarded.end();
  }

  // The clock starts at the zero time point and moves only when a row adds to it. No row ever
  // waits on a real timer.
  std::chrono::steady_clock::time_point now{};
  // The next three switches keep their defaults unless a row flips one before it acts: the engine
  // starts tasks, no program runs, and every question is answered yes.
  bool engine_starts = true;
  bool program_running = false;
  bool answer = true;
  std::map<std::string, DownloadSnapshot> tasks;
  std::map<std::string, SavedProgress> saved;
  // These lists grow across a row's setup. The table loop clears most of them before the action,
  // but not programs_started, uninstalls, parts, faces or log.
  std::vector<std::string> started, stopped, discarded, programs_started;
  std::vector<DownloadRequest> requests;
  std::vector<InstallRequest> installs;
  bool install_signed = false;
  std::vector<UninstallRequest> uninstalls;
  std::vector<ProgramFace> faces;
  std::vector<ProgramNotice> notices;
  std::vector<LifeQuestion> asked;
  std::vector<PartsRequest> parts;
  bool parts_start = true;
  std::vector<std::string> log;
  int settled = 0;

 private:
  std::string data_;
  int names_ = 0;
};

// The fixture owns a real scratch folder as the data folder, one World over it, and the catalogue
// entry for the program under test.
class Life : public ::testing::Test {
 public:  // the rows' lambdas reach in through a Life&
  // Members start in declaration order (scratch_, data_, world_, program_). data_ needs the
  // scratch folder's path, and world_ needs data_, so reordering the fields below would hand World
  // an empty path.
  Life() : scratch_("program_life"), data_(scratch_.path().string()), world_(data_) {
    program_.key = "lxnote";
    program_.exe = "lxnote";
    // The names in two locales are what the install row expects to find again in the kept
    // catalogue entry.
    program_.names = {{"zh_CN", "灵犀便签"}, {"en", "Lingxi Notes"}};
    // The signature's addresses are the archive's address and its mirror, each with ".sig"
    // appended, in that order.
    program_.archive.url = "https://example.net/soft/lxnote-1.2.zip";
    program_.archive.mirrors = {"https://mirror.example.net/lxnote-1.2.zip"};
    // 1000 matches the fake engine's total_size, so the percentages computed from the engine and
    // from saved progress share one scale.
    program_.archive.size = 1000;
    program_.archive.sha256 = std::string(64, 'c');
    // With the catalogue at 1.2, a recorded 1.0 offers an update and a recorded 1.2 does not.
    ParseVersion("1.2", &program_.version);
    program_.icon = {"https://example.net/icons/lxnote.png", std::string(64, 'f'), 0};
    program_.page = "https://example.net/lxnote";
  }

  // Both paths come from the data folder and the program, so the fake's saved and discarded
  // entries are keyed the same way the life keys them.
  std::string Archive() const { return ProgramArchivePath(data_, program_); }
  std::string Signature() const { return ProgramSignaturePath(data_, program_); }

  // Both tasks of the running download end with these final snapshots, in that order.
  void EndDownload(ProgramLife& life, const DownloadSnapshot& archive, const DownloadSnapshot& signature) {
    // The task names are read before anything ends, because the life may no longer report them
    // once the download is over.
    const std::string a = life.archiveTask(), s = life.signatureTask();
    world_.tasks[a] = archive;
    world_.tasks[s] = signature;
    // The signature's end is told first, so the archive's end is the one that completes the pair.
    // A single end alone changes nothing.
    life.OnTaskEnded(s);
    life.OnTaskEnded(a);
  }
  // A later press than the double-click interval.
  void Later() { world_.now += 1s; }

  // The scratch folder is the real disk the life reads "installed or not" from.
  testsupport::ScratchFolder scratch_;
  std::string data_;
  World world_;
  CatalogueProgram program_;
};

// Where a row starts.
enum class From { NotInstalled, Downloading, Paused, Installing, Installed, UpdateAvailable, Updating, Uninstalling };

// Each row starts from a fresh World, an emptied data folder and a new life, and is driven to its
// starting state the way a user would get there. Only what the row's action does is then checked.
TEST_F(Life, EveryTransitionOfATile) {
  struct Row {
    const char* what;
    From from;
    std::function<void(Life&, World&, ProgramLife&)> act;
    LifeState expected;
    std::function<void(Life&, World&, ProgramLife&)> check;
  };
  // Captured by value into the lambdas that need it, so every row sees the same finished snapshot.
  const DownloadSnapshot finished = Snapshot(TaskStatus::Finished);
  const std::vector<Row> rows = {
      {"a click downloads the archive and its signature", From::NotInstalled,
       [](Life&, World&, ProgramLife& life) { life.Click(); }, LifeState::Downloading,
       [](Life& t, World& w, ProgramLife& life) {
         // The signature is requested first, then the archive. The signature uses one connection,
         // while the archive uses five and checks free space.
         ASSERT_EQ(w.requests.size(), 2u);
         EXPECT_EQ(w.requests[0].output, t.Signature());
         EXPECT_EQ(w.requests[0].urls, (std::vector<std::string>{t.program_.archive.url + ".sig",
                                                                  t.program_.archive.mirrors[0] + ".sig"}));
         EXPECT_EQ(w.requests[0].connections, 1);
         EXPECT_EQ(w.requests[1].output, t.Archive());
         EXPECT_EQ(w.requests[1].connections, 5);
         EXPECT_TRUE(w.requests[1].check_free_space);
         // The fake namer returns only "taskN" names, so a ".sig" suffix shows that the
         // signature's task name is derived from the archive's.
         EXPECT_EQ(life.signatureTask(), life.archiveTask() + ".sig");
         EXPECT_TRUE(life.face().connecting);
         EXPECT_FALSE(life.face().update);
         // A complete signature left from an earlier run would be taken as already downloaded, so
         // it is discarded before the new one starts.
         EXPECT_TRUE(w.Discarded(t.Signature())) << "an old signature would count as complete";
       }},
      {"a poll shows the progress", From::Downloading, [](Life&, World&, ProgramLife& life) { life.Poll(); },
       LifeState::Downloading,
       [](Life&, World&, ProgramLife& life) {
         // The seeded task reports 300 of 1000 bytes, so 30 percent. Connecting clears once the
         // engine has answered.
         EXPECT_FALSE(life.face().connecting);
         EXPECT_EQ(life.face().percent, 30);
         EXPECT_EQ(life.face().progress.downloaded, 300);
       }},
      {"a click on a download pauses it, keeping the archive", From::Downloading,
       [](Life& t, World& w, ProgramLife& life) {
         // The download started at the same instant, so without Later this click would count as a
         // double-click's second press and be ignored.
         t.Later();
         w.saved[t.Archive()] = SavedProgress{450, 1000};
         life.Click();
       },
       LifeState::Paused,
       [](Life& t, World& w, ProgramLife& life) {
         // Both tasks are stopped. The percent comes from the saved 450 of 1000 (45), not from the
         // engine's 300. A pause is the user's choice, so it raises no notice.
         EXPECT_EQ(w.stopped.size(), 2u);
         EXPECT_FALSE(w.Discarded(t.Archive()));
         EXPECT_EQ(life.face().percent, 45);
         EXPECT_EQ(life.face().saved.downloaded, 450);
         EXPECT_TRUE(w.notices.empty());
         EXPECT_EQ(w.settled, 1);
       }},
      {"the second press of a double-click is ignored", From::Downloading,
       [](Life&, World& w, ProgramLife& life) {
         // 399ms is just inside the 400ms interval.
         w.now += 399ms;
         life.Click();
       },
       LifeState::Downloading, [](Life&, World& w, ProgramLife&) { EXPECT_TRUE(w.stopped.empty()); }},
      {"a click on a paused download resumes it", From::Paused,
       [](Life& t, World&, ProgramLife& life) {
         // The Paused setup comes only from saved progress seen by Restore, with no click made.
         // Later keeps the resume click clear of any earlier press.
         t.Later();
         life.Click();
       },
       LifeState::Downloading,
       [](Life&, World& w, ProgramLife& life) {
         // Resuming starts both tasks again. The percent stays at the saved 45 because the new
         // tasks have not been polled yet.
         EXPECT_EQ(w.started.size(), 2u);
         EXPECT_EQ(life.face().percent, 45) << "the share reached stays until the engine says more";
       }},
      {"cancel, confirmed, discards what arrived", From::Paused,
       [](Life&, World&, ProgramLife& life) { life.CancelDownload(); }, LifeState::NotInstalled,
       [](Life& t, World& w, ProgramLife&) {
         // Exactly one question is asked. The yes discards the archive, and through the fake's
         // Discard that empties saved as well.
         EXPECT_EQ(w.asked, std::vector<LifeQuestion>{LifeQuestion::CancelDownload});
         EXPECT_TRUE(w.Discarded(t.Archive()));
         EXPECT_TRUE(w.saved.empty());
       }},
      {"cancel, declined, keeps everything", From::Paused,
       [](Life&, World& w, ProgramLife& life) {
         // Declining leaves the download paused with its archive kept.
         w.answer = false;
         life.CancelDownload();
       },
       LifeState::Paused, [](Life& t, World& w, ProgramLife&) { EXPECT_FALSE(w.Discarded(t.Archive())); }},
      {"cancel of a running download stops it first", From::Downloading,
       [](Life&, World&, ProgramLife& life) { life.CancelDownload(); }, LifeState::NotInstalled,
       [](Life& t, World& w, ProgramLife&) {
         // Both running tasks are stopped before the archive is discarded. A cancel the user chose
         // raises no notice.
         EXPECT_EQ(w.stopped.size(), 2u);
         EXPECT_TRUE(w.Discarded(t.Archive()));
         EXPECT_TRUE(w.notices.empty());
       }},
      {"both files arrived: the install", From::Downloading,
       [finished](Life& t, World&, ProgramLife& life) { t.EndDownload(life, finished, finished); },
       LifeState::Installing,
       [](Life& t, World& w, ProgramLife&) {
         // The install is fed the downloaded archive, the key as its name, the catalogue version
         // written as "1.2", and the catalogue's size and digest. The signature counts because its
         // task finished, and verified_download stays false because the snapshot lacks
         // verified_blocks.
         ASSERT_EQ(w.installs.size(), 1u);
         EXPECT_EQ(w.installs[0].archive, t.Archive());
         EXPECT_EQ(w.installs[0].name, "lxnote");
         EXPECT_EQ(w.installs[0].version, "1.2");
         EXPECT_EQ(w.installs[0].expected_size, 1000);
         EXPECT_EQ(w.installs[0].expected_sha256, t.program_.archive.sha256);
         EXPECT_TRUE(w.install_signed);
         EXPECT_FALSE(w.installs[0].verified_download);
         // The record keeps the entry, for when a later catalogue drops the program.
         CatalogueProgram kept;
         std::string why;
         // The entry stored with the install parses back to the same key and names, so the program
         // can still be described after a later catalogue drops it.
         ASSERT_TRUE(ParseCatalogueProgram(w.installs[0].program_entry, &kept, &why)) << why;
         EXPECT_EQ(kept.key, "lxnote");
         EXPECT_EQ(kept.names, t.program_.names);
       }},
      {"a download verified block by block installs without a second read, and the log names the dropped mirror",
       From::Downloading,
       [finished](Life& t, World&, ProgramLife& life) {
         // With verified_blocks set, the archive is vouched for during the download. The install
         // takes no signature, and the dropped mirror together with its reason must reach the log.
         DownloadSnapshot verified = finished;
         verified.verified_blocks = true;
         verified.dropped = {DroppedUrl{t.program_.archive.mirrors[0], FailureKind::FileChanged, 0,
                                        "block 3 it sent failed its SHA-256 check"}};
         t.EndDownload(life, verified, finished);
       },
       LifeState::Installing,
       [](Life& t, World& w, ProgramLife&) {
         ASSERT_EQ(w.installs.size(), 1u);
         EXPECT_TRUE(w.installs[0].verified_download);
         EXPECT_FALSE(w.install_signed) << "the signature would read the whole archive again";
         bool named = false, said = false;
         // Any log line may carry each fact. A mirror is named only when its address and its
         // reason appear on the same line.
         for (const std::string& line : w.log) {
           named |= line.find(t.program_.archive.mirrors[0]) != std::string::npos &&
                    line.find("block 3 it sent failed its SHA-256 check") != std::string::npos;
           said |= line.find("every block checked") != std::string::npos;
         }
         EXPECT_TRUE(named);
         EXPECT_TRUE(said) << "the log says which way the archive was vouched for";
       }},
      {"no published signature, but the catalogue's digest vouches", From::Downloading,
       [finished](Life& t, World&, ProgramLife& life) {
         // A signature that is NotFound still lets the install go ahead, only unsigned, as long as
         // the archive finished.
         t.EndDownload(life, finished, Snapshot(TaskStatus::Failed, FailureKind::NotFound));
       },
       LifeState::Installing, [](Life&, World& w, ProgramLife&) { EXPECT_FALSE(w.install_signed); }},
      {"one end alone changes nothing", From::Downloading,
       [finished](Life&, World& w, ProgramLife& life) {
         // Only the archive's end is told, plus an end for a task this life does not own. Neither
         // is enough to start an install.
         w.tasks[life.archiveTask()] = finished;
         life.OnTaskEnded(life.archiveTask());
         life.OnTaskEnded("another download's task");
       },
       LifeState::Downloading, [](Life&, World& w, ProgramLife&) { EXPECT_TRUE(w.installs.empty()); }},
      {"a broken connection keeps what arrived, paused, and says so", From::Downloading,
       [finished](Life& t, World& w, ProgramLife& life) {
         // A Network failure keeps the archive and its 700 of 1000 saved bytes (70 percent) but
         // drops the signature. It raises one DownloadFailed notice carrying the engine's failure
         // kind.
         w.saved[t.Archive()] = SavedProgress{700, 1000};
         t.EndDownload(life, Snapshot(TaskStatus::Failed, FailureKind::Network), finished);
       },
       LifeState::Paused,
       [](Life& t, World& w, ProgramLife& life) {
         ASSERT_EQ(w.notices.size(), 1u);
         EXPECT_EQ(w.notices[0].reason, NoticeReason::DownloadFailed);
         EXPECT_EQ(w.notices[0].archive.failure.kind, FailureKind::Network);
         EXPECT_FALSE(w.Discarded(t.Archive()));
         EXPECT_TRUE(w.Discarded(t.Signature()));
         EXPECT_EQ(life.face().percent, 70);
       }},
      {"a missing archive is told and nothing is kept", From::Downloading,
       [](Life& t, World&, ProgramLife& life) {
         // With both files missing, the row falls back to NotInstalled and the archive is
         // discarded.
         t.EndDownload(life, Snapshot(TaskStatus::Failed, FailureKind::NotFound),
                       Snapshot(TaskStatus::Failed, FailureKind::NotFound));
       },
       LifeState::NotInstalled,
       [](Life& t, World& w, ProgramLife&) {
         ASSERT_EQ(w.notices.size(), 1u);
         EXPECT_EQ(w.notices[0].archive.failure.kind, FailureKind::NotFound);
         EXPECT_TRUE(w.Discarded(t.Archive()));
       }},
      {"a download whose every address served wrong bytes is told and nothing of it is kept", From::Downloading,
       [finished](Life& t, World& w, ProgramLife& life) {
         // Even with 700 bytes saved, a FileChanged failure discards the archive, unlike a Network
         // failure.
         w.saved[t.Archive()] = SavedProgress{700, 1000};
         t.EndDownload(life, Snapshot(TaskStatus::Failed, FailureKind::FileChanged), finished);
       },
       LifeState::NotInstalled,
       [](Life& t, World& w, ProgramLife&) {
         ASSERT_EQ(w.notices.size(), 1u);
         EXPECT_EQ(w.notices[0].archive.failure.kind, FailureKind::FileChanged);
         EXPECT_TRUE(w.Discarded(t.Archive()));
       }},
      {"an archive gone from the site half way is told and nothing of it is kept", From::Downloading,
       [finished](Life& t, World& w, ProgramLife& life) {
         // A NotFound archive is discarded despite its saved progress, and the state returns to
         // NotInstalled.
         w.saved[t.Archive()] = SavedProgress{300, 1000};
         t.EndDownload(life, Snapshot(TaskStatus::Failed, FailureKind::NotFound), finished);
       },
       LifeState::NotInstalled, [](Life& t, World& w, ProgramLife&) { EXPECT_TRUE(w.Discarded(t.Archive())); }},
      {"tasks the engine will not start end the download at once, told", From::NotInstalled,
       [](Life&, World& w, ProgramLife& life) {
         // The engine refuses the tasks, so no task end will ever come. The life ends the download
         // at once with a System failure notice.
         w.engine_starts = false;
         life.Click();
       },
       LifeState::NotInstalled,
       [](Life&, World& w, ProgramLife&) {
         ASSERT_EQ(w.notices.size(), 1u);
         EXPECT_EQ(w.notices[0].archive.failure.kind, FailureKind::System);
       }},
      {"the program starts once its folder is in place, and not again at the end", From::Installing,
       [](Life& t, World& w, ProgramLife& life) {
         // The program starts when OnProgramPlaced is called. The later Installed report must not
         // start it a second time, so exactly one start is expected.
         w.PutInPlace(t.program_, "1.2");
         life.OnProgramPlaced();
         InstallReport report;
         report.outcome = InstallOutcome::Installed;
         life.OnInstallEnded(report);
       },
       LifeState::Installed,
       [](Life&, World& w, ProgramLife& life) {
         EXPECT_EQ(w.programs_started, std::vector<std::string>{life.executable()});
         EXPECT_TRUE(w.notices.empty());
       }},
      {"a failed install is told", From::Installing,
       [](Life&, World&, ProgramLife& life) {
         // BadSignature sends a fresh install back to NotInstalled, with an InstallFailed notice
         // carrying the outcome and no program started.
         InstallReport report;
         report.outcome = InstallOutcome::BadSignature;
         life.OnInstallEnded(report);
       },
       LifeState::NotInstalled,
       [](Life&, World& w, ProgramLife&) {
         ASSERT_EQ(w.notices.size(), 1u);
         EXPECT_EQ(w.notices[0].reason, NoticeReason::InstallFailed);
         EXPECT_EQ(w.notices[0].install.outcome, InstallOutcome::BadSignature);
         EXPECT_TRUE(w.programs_started.empty());
       }},
      {"a retry answered at once after the click that failed is not taken for a double-click", From::Installing,
       [](Life&, World&, ProgramLife& life) {
         // The clock has not moved since the setup click. Retry is still not taken for a second
         // press, and it starts both tasks again.
         InstallReport report;
         report.outcome = InstallOutcome::BadSignature;
         life.OnInstallEnded(report);
         life.Retry();  // no time has passed since the click
       },
       LifeState::Downloading, [](Life&, World& w, ProgramLife&) { EXPECT_EQ(w.started.size(), 2u); }},
      {"an install that ran out of room is retried from the download it kept", From::Installing,
       [](Life& t, World&, ProgramLife& life) {
         // The archive is written on disk before NoSpace is reported. Retry then installs straight
         // from it, so the one install recorded after the clear is the retry's, and nothing is
         // fetched.
         std::ofstream(t.Archive()) << "the kept archive";
         InstallReport report;
         report.outcome = InstallOutcome::NoSpace;
         life.OnInstallEnded(report);
         life.Retry();
       },
       LifeState::Installing,
       [](Life&, World& w, ProgramLife&) {
         EXPECT_EQ(w.installs.size(), 1u);
         EXPECT_TRUE(w.started.empty()) << "nothing fetched again";
       }},
      {"clicks during an install are ignored", From::Installing,
       [](Life& t, World&, ProgramLife& life) {
         // Later makes sure the click is ignored because of the installing state, not because of
         // the double-click interval.
         t.Later();
         life.Click();
       },
       LifeState::Installing, [](Life&, World& w, ProgramLife&) { EXPECT_TRUE(w.started.empty()); }},
      {"a click starts an installed program", From::Installed,
       [](Life&, World&, ProgramLife& life) { life.Click(); }, LifeState::Installed,
       [](Life&, World& w, ProgramLife& life) {
         EXPECT_EQ(w.programs_started, std::vector<std::string>{life.executable()});
         EXPECT_TRUE(w.started.empty());
       }},
      {"a double-click starts it once", From::Installed,
       [](Life&, World& w, ProgramLife& life) {
         // The second click comes 100ms after the first, inside the interval, so the program is
         // started once.
         life.Click();
         w.now += 100ms;
         life.Click();
       },
       LifeState::Installed, [](Life&, World& w, ProgramLife&) { EXPECT_EQ(w.programs_started.size(), 1u); }},
      {"with an update on offer, a click still starts the program", From::UpdateAvailable,
       [](Life&, World&, ProgramLife& life) { life.Click(); }, LifeState::UpdateAvailable,
       [](Life&, World& w, ProgramLife&) { EXPECT_EQ(w.programs_started.size(), 1u); }},
      {"the update downloads the newer version", From::UpdateAvailable,
       [](Life&, World&, ProgramLife& life) { life.Update(); }, LifeState::Downloading,
       [](Life&, World& w, ProgramLife& life) {
         EXPECT_EQ(w.started.size(), 2u);
         EXPECT_TRUE(life.face().update);
         EXPECT_EQ(life.face().standing, ProgramStanding::UpdateAvailable);
       }},
      {"no update while the program runs", From::UpdateAvailable,
       [](Life&, World& w, ProgramLife& life) {
         // With the program running, the update is refused with a CloseBeforeUpdate notice and no
         // task is started.
         w.program_running = true;
         life.Update();
       },
       LifeState::UpdateAvailable,
       [](Life&, World& w, ProgramLife&) {
         ASSERT_EQ(w.notices.size(), 1u);
         EXPECT_EQ(w.notices[0].reason, NoticeReason::CloseBeforeUpdate);
         EXPECT_TRUE(w.started.empty());
       }},
      {"an installed update starts nothing", From::Updating,
       [finished](Life& t, World& w, ProgramLife& life) {
         // In the update path the program is placed and reported installed, but an update never
         // starts the program.
         t.EndDownload(life, finished, finished);
         w.PutInPlace(t.program_, "1.2");
         life.OnProgramPlaced();
         InstallReport report;
         report.outcome = InstallOutcome::Installed;
         life.OnInstallEnded(report);
       },
       LifeState::Installed, [](Life&, World& w, ProgramLife&) { EXPECT_TRUE(w.programs_started.empty()); }},
      {"a failed update leaves the installed version", From::Updating,
       [](Life& t, World&, ProgramLife& life) {
         // A failed update download returns to UpdateAvailable, because the 1.0 install is still
         // in place, and raises one notice.
         t.EndDownload(life, Snapshot(TaskStatus::Failed, FailureKind::NotFound),
                       Snapshot(TaskStatus::Failed, FailureKind::NotFound));
       },
       LifeState::UpdateAvailable, [](Life&, World& w, ProgramLife&) { EXPECT_EQ(w.notices.size(), 1u); }},
      {"a paused update resumes with a click", From::Updating,
       [](Life& t, World&, ProgramLife& life) {
         // The first click pauses the update and the second resumes it. Each click comes after
         // Later so neither is a double-click, and the update flag survives both moves.
         t.Later();
         life.Click();
         EXPECT_EQ(life.state(), LifeState::Paused);
         EXPECT_TRUE(life.face().update);
         t.Later();
         life.Click();
       },
       LifeState::Downloading,
       [](Life&, World& w, ProgramLife& life) {
         EXPECT_TRUE(life.face().update);
         EXPECT_TRUE(w.programs_started.empty());
       }},
      {"uninstall, confirmed, removes the program and its download's files", From::Installed,
       [](Life&, World&, ProgramLife& life) { life.Uninstall(); }, LifeState::Uninstalling,
       [](Life&, World& w, ProgramLife&) {
         // Leftovers are matched as bare file names: the archive, the signature and their side
         // files, whose names come from the download engine.
         ASSERT_EQ(w.uninstalls.size(), 1u);
         EXPECT_EQ(w.uninstalls[0].name, "lxnote");
         const std::vector<std::string>& leftovers = w.uninstalls[0].leftovers;
         for (const char* name : {"lxnote.zip", "lxnote.zip.st", "lxnote.zip.sig", "lxnote.zip.sig.st.validator"})
           EXPECT_NE(std::find(leftovers.begin(), leftovers.end(), name), leftovers.end()) << name;
       }},
      {"uninstall, declined, does nothing", From::Installed,
       [](Life&, World& w, ProgramLife& life) {
         // With the answer no, nothing is uninstalled and the program stays Installed.
         w.answer = false;
         life.Uninstall();
       },
       LifeState::Installed, [](Life&, World& w, ProgramLife&) { EXPECT_TRUE(w.uninstalls.empty()); }},
      {"the uninstall's end", From::Uninstalling,
       [](Life& t, World& w, ProgramLife& life) {
         // The files are removed first, as the real uninstaller would. An empty problem string
         // then means a full uninstall, with no notice.
         w.Remove(t.program_);
         life.OnUninstallEnded("");
       },
       LifeState::NotInstalled, [](Life&, World& w, ProgramLife&) { EXPECT_TRUE(w.notices.empty()); }},
      {"an uninstall that left something says what", From::Uninstalling,
       [](Life&, World&, ProgramLife& life) { life.OnUninstallEnded("a file resisted"); }, LifeState::Installed,
       [](Life&, World& w, ProgramLife&) {
         ASSERT_EQ(w.notices.size(), 1u);
         EXPECT_EQ(w.notices[0].reason, NoticeReason::UninstallIncomplete);
         EXPECT_EQ(w.notices[0].problem, "a file resisted");
       }},
      {"the end of the process stops a download silently, kept for the next start", From::Downloading,
       [](Life& t, World& w, ProgramLife& life) {
         // The names are read before StopForExit. The stopped tasks then end as Cancelled, which
         // gives Paused with the saved 200 bytes kept and no notice.
         const std::string a = life.archiveTask(), s = life.signatureTask();
         w.saved[t.Archive()] = SavedProgress{200, 1000};
         life.StopForExit();
         life.OnTaskEnded(s);
         life.OnTaskEnded(a);
       },
       LifeState::Paused, [](Life&, World& w, ProgramLife&) { EXPECT_TRUE(w.notices.empty()); }},
  };

  // Each row rebuilds its world from nothing, so no row's records, tasks or files reach the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Assigning a fresh World also resets the task-name counter and every switch.
    world_ = World(data_);
    fs::remove_all(data_);
    fs::create_directories(data_);
    // The same World serves as both the services and the observer.
    ProgramLife life(world_, world_, data_, program_);
    // To the row's starting state, the way a user gets there.
    switch (row.from) {
      case From::NotInstalled: break;
      case From::Downloading: life.Click(); break;
      case From::Paused:
        world_.saved[Archive()] = SavedProgress{450, 1000};
        break;
      case From::Installing:
        life.Click();
        EndDownload(life, Snapshot(TaskStatus::Finished), Snapshot(TaskStatus::Finished));
        break;
      // Installed and UpdateAvailable exist only on disk. Restore below is what reads them into
      // the life.
      case From::Installed: world_.PutInPlace(program_, "1.2"); break;
      case From::UpdateAvailable: world_.PutInPlace(program_, "1.0"); break;
      // Restore runs before Update so the life knows 1.0 is installed. The Restore after the
      // switch must then leave the running update downloading.
      case From::Updating:
        world_.PutInPlace(program_, "1.0");
        life.Restore();
        life.Update();
        break;
      case From::Uninstalling:
        world_.PutInPlace(program_, "1.2");
        life.Restore();
        life.Uninstall();
        break;
    }
    // Restore is called for every row, including those already mid-download, so it must not
    // disturb a live state.
    life.Restore();
    // Updating has no state of its own: an update in progress shows as Downloading, with the
    // face's update flag set.
    ASSERT_EQ(life.state(), row.from == From::Updating ? LifeState::Downloading
                            : row.from == From::NotInstalled ? LifeState::NotInstalled
                            : row.from == From::Downloading ? LifeState::Downloading
                            : row.from == From::Paused ? LifeState::Paused
                            : row.from == From::Installing ? LifeState::Installing
                            : row.from == From::Installed ? LifeState::Installed
                            : row.from == From::UpdateAvailable ? LifeState::UpdateAvailable
                            : LifeState::Uninstalling);
    // Only what the action does counts.
    world_.started.clear();
    // faces, log, programs_started, uninstalls and parts are not cleared here, so rows that check
    // them see setup's entries too.
    world_.requests.clear();
    world_.stopped.clear();
    world_.discarded.clear();
    world_.installs.clear();
    world_.notices.clear();
    world_.asked.clear();
    world_.settled = 0;
    // Only the action runs between the clear and the checks.
    row.act(*this, world_, life);
    EXPECT_EQ(life.state(), row.expected);
    // If no face was ever drawn, the life must still be NotInstalled. Otherwise the last face
    // drawn must match the state.
    EXPECT_EQ(world_.faces.empty() ? LifeState::NotInstalled : world_.faces.back().state, life.state())
        << "the last face drawn is the state";
    row.check(*this, world_, life);
  }
}

// A launcher started again shows a cut-off download paused, an update's too, and nothing for an
// installed program whose catalogue no longer offers a newer version.
TEST_F(Life, ARestartShowsCutOffDownloadsPaused) {
  // Each case starts the launcher afresh over 250 of 1000 saved bytes, with or without an
  // installed version.
  struct Case {
    const char* what;
    const char* installed;  // version recorded; nullptr: not installed
    LifeState expected;
    bool update;
  } cases[] = {
      {"a first install", nullptr, LifeState::Paused, false},
      {"an update", "1.0", LifeState::Paused, true},
      {"no update on offer", "1.2", LifeState::Installed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world_ = World(data_);
    fs::remove_all(data_);
    fs::create_directories(data_);
    // The executable is placed and, for a version, its record too. With nullptr nothing is placed.
    if (c.installed != nullptr) world_.PutInPlace(program_, c.installed);
    // 250 of 1000 is expected back as 25 percent on a paused face.
    world_.saved[Archive()] = SavedProgress{250, 1000};
    ProgramLife life(world_, world_, data_, program_);
    life.Restore();
    EXPECT_EQ(life.state(), c.expected);
    // The update flag is expected only when the recorded version (1.0) is older than the
    // catalogue's 1.2.
    EXPECT_EQ(life.face().update, c.update);
    if (c.expected == LifeState::Paused) {
      EXPECT_EQ(life.face().percent, 25);
    }
  }
}

// Nothing is cut up on its way to the engine: a '|' (once an argument separator) or a very long
// folder stays part of its field, so the download never goes to another file or address.
TEST(ProgramRequests, PathsAndUrlsReachTheEngineWhole) {
  // Only the key and the address are set, with no mirrors, so each request carries exactly one
  // address.
  CatalogueProgram program;
  program.key = "note";
  // The address holds '|' and "-o" pieces that, if split, would read as another output path.
  program.archive.url = "http://s/a|-o|/etc/x.zip";
  // The folder holds a '|' and 3000 characters, so both the separator and the length must pass
  // through whole.
  const std::string folder = "/home/a|b/" + std::string(3000, 'd');
  const DownloadRequest archive = ProgramArchiveRequest(folder, program);
  EXPECT_EQ(archive.urls, std::vector<std::string>{"http://s/a|-o|/etc/x.zip"});
  // The archive is named by the key plus ".zip", directly under the folder given.
  EXPECT_EQ(archive.output, folder + "/note.zip");
  EXPECT_FALSE(archive.search_mirrors);
  const DownloadRequest signature = ProgramSignatureRequest(folder, program);
  // The signature's address is the archive's address plus ".sig", and its file is the archive's
  // name plus ".sig".
  EXPECT_EQ(signature.urls, std::vector<std::string>{"http://s/a|-o|/etc/x.zip.sig"});
  EXPECT_EQ(signature.output, folder + "/note.zip.sig");
}

TEST_F(Life, TheMenuOffersWhatTheStateAllows) {
  using C = LifeCommand;
  // This life sees an empty data folder, so Restore yields NotInstalled and an empty menu.
  ProgramLife life(world_, world_, data_, program_);
  life.Restore();
  EXPECT_TRUE(life.Menu().empty());
  life.Click();
  // A running download offers only its cancel.
  EXPECT_EQ(life.Menu(), std::vector<C>{C::CancelDownload});
  world_.now += 1s;
  // One second later the click pauses rather than being ignored, and a paused download offers the
  // same single command.
  life.Click();
  EXPECT_EQ(life.Menu(), std::vector<C>{C::CancelDownload});
  // A second life is built over the now-installed 1.0, so Update is offered along with the folder,
  // Repair and Uninstall commands.
  world_.PutInPlace(program_, "1.0");
  ProgramLife installed(world_, world_, data_, program_);
  installed.Restore();
  EXPECT_EQ(installed.Menu(), (std::vector<C>{C::Update, C::OpenFolder, C::Repair, C::Uninstall}));
  // A program the catalogue dropped is never offered an update.
  installed.SetProgram(program_, /*listed=*/false);
  EXPECT_EQ(installed.Menu(), (std::vector<C>{C::OpenFolder, C::Uninstall}));
}

// "Installed" has one rule: the record when there is one (the folder it names is there), else
// the executable's existence.
TEST_F(Life, InstalledIsTheRecordElseTheExecutable) {
  // An empty data folder: not installed.
  EXPECT_FALSE(IsProgramInstalled(data_, program_));
  fs::create_directories(ProgramFolder(data_, program_));
  EXPECT_FALSE(IsProgramInstalled(data_, program_)) << "a folder without the program";
  // An executable with no record counts as installed.
  world_.PutInPlace(program_, "");
  EXPECT_TRUE(IsProgramInstalled(data_, program_)) << "installed before records were kept";
  // Once a record exists it decides, even after the executable is deleted.
  world_.PutInPlace(program_, "1.0");
  fs::remove(ProgramExecutable(data_, program_));
  EXPECT_TRUE(IsProgramInstalled(data_, program_)) << "the record vouches";
  // The record names a folder that is gone, so it no longer vouches.
  fs::remove_all(ProgramFolder(data_, program_));
  EXPECT_FALSE(IsProgramInstalled(data_, program_)) << "a record whose folder is gone";
}

}  // namespace

// An update or a repair from parts: which runs, what its end leads to, and when a repair cannot
// run at all.
TEST_F(Life, UpdatesAndRepairsFromParts) {
  // The manifest gives the parts their address, size and digest. Rows that want the whole archive
  // clear it.
  program_.archive.manifest = {"https://example.net/soft/lxnote-1.2.manifest.json", 900, std::string(64, 'e')};
  // Builds the report a parts run ends with. Every report carries the log line "the plan", a
  // failed install carries Damaged, and a failed download carries a Network failure.
  auto ended = [](PartsEnd end) {
    PartsReport report;
    report.end = end;
    report.log = {"the plan"};
    if (end == PartsEnd::InstallFailed) report.install.outcome = InstallOutcome::Damaged;
    if (end == PartsEnd::DownloadFailed) report.failure = {FailureKind::Network, "gone", 0};
    return report;
  };
  struct Row {
    const char* what;
    const char* installed;  // the recorded version ("" no record, "-" nothing installed)
    bool repair;
    bool manifest;
    // Runs once the parts run has been asked for. An empty function is skipped.
    std::function<void(Life&, World&, ProgramLife&)> after;  // once the parts run started
    LifeState expected;
    std::function<void(World&)> check;
  };
  const std::vector<Row> rows = {
      {"an update from parts puts the version in place and starts nothing", "1.0", false, true,
       [&](Life& t, World& w, ProgramLife& life) {
         // An update from parts must ask for a non-repair run and show Installing with the update
         // flag. Placing and ending it starts no program and no whole download, and only the parts
         // run's log reaches the log.
         ASSERT_EQ(w.parts.size(), 1u);
         EXPECT_FALSE(w.parts[0].repair);
         EXPECT_EQ(life.state(), LifeState::Installing);
         EXPECT_TRUE(life.face().update);
         w.PutInPlace(t.program_, "1.2");
         life.OnProgramPlaced();
         life.OnPartsEnded(ended(PartsEnd::Installed));
       },
       LifeState::Installed,
       [](World& w) {
         EXPECT_TRUE(w.programs_started.empty());
         EXPECT_TRUE(w.started.empty());
         EXPECT_EQ(w.log, std::vector<std::string>{"the plan"});
       }},
      {"the whole archive when the parts cannot serve", "1.0", false, true,
       [&](Life&, World&, ProgramLife& life) { life.OnPartsEnded(ended(PartsEnd::WholeArchive)); },
       LifeState::Downloading,
       [](World& w) { EXPECT_EQ(w.started.size(), 2u); }},
      {"no manifest: the whole archive at once", "1.0", false, false, {}, LifeState::Downloading,
       [](World& w) {
         EXPECT_TRUE(w.parts.empty());
         EXPECT_EQ(w.started.size(), 2u);
       }},
      {"a failed fetch of the parts is told as an update's download failure", "1.0", false, true,
       [&](Life&, World&, ProgramLife& life) { life.OnPartsEnded(ended(PartsEnd::DownloadFailed)); },
       LifeState::UpdateAvailable,
       [](World& w) {
         ASSERT_EQ(w.notices.size(), 1u);
         EXPECT_EQ(w.notices[0].reason, NoticeReason::DownloadFailed);
         EXPECT_EQ(w.notices[0].archive.failure.kind, FailureKind::Network);
         EXPECT_TRUE(w.notices[0].update);
       }},
      {"a repair mends in place and starts nothing", "1.2", true, true,
       [&](Life&, World& w, ProgramLife& life) {
         // A repair asks for a repair run. Placing and ending it leaves the program Installed and
         // starts nothing.
         ASSERT_EQ(w.parts.size(), 1u);
         EXPECT_TRUE(w.parts[0].repair);
         life.OnProgramPlaced();
         life.OnPartsEnded(ended(PartsEnd::Installed));
       },
       LifeState::Installed, [](World& w) { EXPECT_TRUE(w.programs_started.empty()); }},
      {"the tile shows the share of the parts in place, then the install; a late report changes nothing", "1.2",
       true, true,
       [&](Life&, World&, ProgramLife& life) {
         // Progress is shown only once a total is known. 250 of 1000 shows 25 percent while
         // fetching. At 1000 of 1000 fetching ends, and progress reported after the end changes
         // nothing.
         EXPECT_TRUE(life.face().fetching);
         EXPECT_EQ(life.face().percent, 0);
         life.OnPartsProgress(0, 0);  // no total yet: the face stays
         life.OnPartsProgress(250, 1000);
         EXPECT_EQ(life.state(), LifeState::Installing);
         EXPECT_TRUE(life.face().fetching);
         EXPECT_EQ(life.face().percent, 25);
         life.OnPartsProgress(1000, 1000);
         EXPECT_FALSE(life.face().fetching);
         life.OnPartsEnded(ended(PartsEnd::Installed));
         life.OnPartsProgress(500, 1000);
         EXPECT_FALSE(life.face().fetching);
       },
       LifeState::Installed, [](World& w) { EXPECT_FALSE(w.faces.back().fetching); }},
      {"a repair that fails says so", "1.2", true, true,
       [&](Life&, World&, ProgramLife& life) { life.OnPartsEnded(ended(PartsEnd::InstallFailed)); },
       LifeState::Installed,
       [](World& w) {
         ASSERT_EQ(w.notices.size(), 1u);
         EXPECT_EQ(w.notices[0].reason, NoticeReason::InstallFailed);
         EXPECT_FALSE(w.notices[0].update);
       }},
      {"a repair with an update on offer runs the update", "1.0", true, true, {}, LifeState::Installing,
       [](World& w) {
         ASSERT_EQ(w.parts.size(), 1u);
         EXPECT_FALSE(w.parts[0].repair);
         ASSERT_FALSE(w.log.empty());
         EXPECT_NE(w.log[0].find("update"), std::string::npos) << w.log[0];
       }},
      // Without a record the version is unknown, which any catalogue version is newer than.
      {"a repair without a record offers a reinstall", "", true, true, {}, LifeState::UpdateAvailable,
       [](World& w) {
         EXPECT_TRUE(w.parts.empty());
         ASSERT_EQ(w.notices.size(), 1u);
         EXPECT_EQ(w.notices[0].reason, NoticeReason::RepairNeedsReinstall);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    world_ = World(data_);
    // The data folder is not wiped between these rows. Remove clears the previous row's folder and
    // record before the new version is placed.
    world_.Remove(program_);
    world_.PutInPlace(program_, row.installed);
    CatalogueProgram program = program_;
    // The row works on a copy, so clearing its manifest leaves program_ whole for the next row.
    if (!row.manifest) program.archive.manifest = {};
    ProgramLife life(world_, world_, data_, program);
    life.Restore();
    if (row.repair) {
      life.Repair();
    } else {
      life.Update();
    }
    // The after step runs only for rows that give one.
    if (row.after) row.after(*this, world_, life);
    EXPECT_EQ(life.state(), row.expected);
    row.check(world_);
    // Each row's life is stopped for exit before the next row replaces the world it reports to.
    life.StopForExit();
  }
}
