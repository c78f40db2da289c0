/*
 * Checks two queries over installed programs. ProgramsToShow merges a current catalogue, a
 * previous catalogue and what lies in a data folder into ordered views. IsProgramRunning looks for
 * a live process whose executable lies inside a program's folder. Helpers build catalogue entries
 * and fake installs, with or without a written record of the installed version, so each test sets
 * the data folder up before querying it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "programs/program_states.h"
#include "tests/support/scratch_folder.h"

// posix_spawn needs the environment array to hand to the child, so it is declared here rather than
// relied on from a header.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Builds a catalogue entry whose exe is bin/<key> and whose names in both languages are the key.
// An empty version is left unparsed, as the compiled-in table has it, and a version that fails to
// parse fails the test.
CatalogueProgram Program(const std::string& key, const std::string& version) {
  CatalogueProgram program;
  program.key = key;
  program.exe = "bin/" + key;
  program.names = {{"zh_CN", key}, {"en", key}};
  if (!version.empty()) {
    EXPECT_TRUE(ParseVersion(version, &program.version));
  }
  return program;
}

// Fakes an install: the folder and its executable are always written, and a version record only
// when recorded is non-empty, so an empty string models a program installed without a record.
void Install(const std::string& data, const std::string& key, const std::string& recorded) {
  fs::create_directories(data + "/" + key + "/bin");
  std::ofstream(data + "/" + key + "/bin/" + key) << "#!/bin/sh\n";
  if (recorded.empty()) return;
  InstalledRecord record;
  record.key = key;
  ASSERT_TRUE(ParseVersion(recorded, &record.version));
  record.archive_sha256 = std::string(64, 'a');
  std::string why;
  ASSERT_TRUE(WriteInstalledRecord(data, record, &why)) << why;
}

TEST(ProgramStates, TilesFollowTheCatalogueKeepInstalledOnesAndMarkUpdates) {
  testsupport::ScratchFolder scratch("program_states");
  const std::string data = scratch.path().string();
  Install(data, "lxnote", "1.2");      // older than offered
  Install(data, "clock", "2.0");       // the offered version
  Install(data, "legacy", "");         // installed before records were kept
  Install(data, "dropped", "1.0");     // no longer listed, still installed
  ProgramCatalogue current, previous;
  // The current catalogue decides the tiles' order. The previous one matters only for programs
  // still installed, so dropped appears, while gone, never installed, does not.
  current.programs = {Program("lxnote", "1.10"), Program("clock", "2"), Program("legacy", "1.0"),
                      Program("newone", "1.0")};
  previous.programs = {Program("lxnote", "1.2"), Program("dropped", "1.0"), Program("gone", "1.0")};

  std::vector<ProgramView> views = ProgramsToShow(current, previous, data);
  // Four current programs plus dropped; previous lxnote is already among the current ones.
  ASSERT_EQ(views.size(), 5u);
  struct Expected {
    const char* key;
    ProgramStanding standing;
    const char* installed;
    bool listed;
  };
  // lxnote shows that versions compare numerically by part: 1.10 is above 1.2, though a text
  // comparison would put it below. clock's offered 2 equals the recorded 2.0, yet the recorded
  // text is shown as it was written.
  const Expected expected[] = {
      {"lxnote", ProgramStanding::UpdateAvailable, "1.2", true},
      {"clock", ProgramStanding::Installed, "2.0", true},
      {"legacy", ProgramStanding::UpdateAvailable, "", true},  // unknown is older than any version
      {"newone", ProgramStanding::NotInstalled, "", true},
      {"dropped", ProgramStanding::Installed, "1.0", false},
  };
  for (size_t i = 0; i < views.size(); ++i) {
    EXPECT_EQ(views[i].program.key, expected[i].key);
    EXPECT_EQ(views[i].standing, expected[i].standing) << expected[i].key;
    EXPECT_EQ(views[i].installed.ToString(), expected[i].installed) << expected[i].key;
    EXPECT_EQ(views[i].listed, expected[i].listed) << expected[i].key;
  }
  EXPECT_EQ(views[0].program.version.ToString(), "1.10");  // what the update's texts name

  // The compiled-in table knows no versions: installed programs are just installed.
  ProgramCatalogue table;
  table.programs = {Program("lxnote", "")};
  // Even with lxnote's record at 1.2, an unversioned offer yields Installed rather than an update.
  EXPECT_EQ(ProgramsToShow(table, {}, data)[0].standing, ProgramStanding::Installed);
}

TEST(ProgramStates, AProgramRunsWhileAProcessExecutesAFileInItsFolder) {
  testsupport::ScratchFolder scratch("program_running");
  const fs::path folder = scratch.path() / "sleeper";
  fs::create_directories(folder / "bin");
  // A copy of sleep placed inside the folder, so the running process's executable lies there.
  fs::copy_file("/bin/sleep", folder / "bin/sleeper");
  EXPECT_FALSE(IsProgramRunning(folder.string()));

  pid_t pid = -1;
  const std::string program = (folder / "bin/sleeper").string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
  bool seen = false;
  // posix_spawn can return before the exec, so polling at most 100 times 50 ms gives the child
  // five seconds to appear.
  for (int i = 0; i < 100 && !seen; ++i) {  // until the child has exec'd
    seen = IsProgramRunning(folder.string());
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(seen);
  fs::create_directories(scratch.path() / "sleep");
  // scratch/sleep is a text prefix of scratch/sleeper, so the query is expected to match whole
  // folder names only.
  EXPECT_FALSE(IsProgramRunning((scratch.path() / "sleep").string())) << "a folder whose name only begins the same";
  kill(pid, SIGKILL);
  // Reaping the killed child removes it from the process table, so the last check cannot see a
  // lingering entry.
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(IsProgramRunning(folder.string()));
}

}  // namespace
