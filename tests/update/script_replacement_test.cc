#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/update/update_scratch.h"
#include "update/replacement_script.h"

namespace {

using update_test::Exists;
using update_test::ReadFile;
using update_test::ScratchFolder;
using update_test::WaitFor;
using update_test::WaitForChild;
using update_test::WriteFile;

// A stand-in for the new launcher: when started it writes the name it was started under.
std::string FakeLauncher(const std::string& marker, const std::string& version) {
  return "#!/bin/sh\n# version " + version + "\nprintf '%s' \"$0\" > " + ShellQuote(marker) +
         "\n";
}

// The names in folder, sorted.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs one replacement for real: the running launcher is the file launcher, with a file of
// another program beside it; the verified download waits at download. Checks that the script
// waits for the launcher to end, then puts the new file in the launcher's own place, deletes
// nothing else, starts it and removes itself.
void RunReplacement(const ScratchFolder& scratch, const std::string& launcher,
                    const std::string& download) {
  std::string marker = scratch / "started";
  std::string temp = scratch / "tmp folder";
  std::filesystem::create_directories(temp);
  std::string new_content = FakeLauncher(marker, "141");
  WriteFile(download, new_content);
  WriteFile(launcher, FakeLauncher(marker, "140"), 0750);
  std::string folder = std::filesystem::path(launcher).parent_path();
  std::string neighbour = folder + "/kestrum";
  WriteFile(neighbour, "another program", 0755);
  std::vector<std::string> before = Listing(folder);

  ReplacementStart started;
  ASSERT_EQ(StartReplacementScript({launcher, temp}, download, &started), 0);
  ASSERT_GT(started.pid, 0);
  EXPECT_EQ(started.script_path.rfind(temp + "/", 0), 0u) << started.script_path;
  EXPECT_TRUE(Exists(started.script_path));
  // The new file waits in the launcher's folder, ready to be renamed over it.
  EXPECT_EQ(std::filesystem::path(started.staged).parent_path(), folder) << started.staged;
  EXPECT_EQ(ReadFile(started.staged), new_content);

  // While the launcher lives (the pipe is open) nothing is touched.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(ReadFile(launcher), new_content);
  EXPECT_TRUE(Exists(download));
  EXPECT_FALSE(Exists(marker));

  close(started.keep_alive_fd);  // the launcher ends
  int status = 0;
  ASSERT_TRUE(WaitForChild(started.pid, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(ReadFile(launcher), new_content);
  struct stat placed;
  ASSERT_EQ(stat(launcher.c_str(), &placed), 0);
  EXPECT_EQ(placed.st_mode & 0777, 0750u) << "the launcher's permission bits are kept";
  EXPECT_FALSE(Exists(download));
  EXPECT_FALSE(Exists(started.staged));
  EXPECT_EQ(ReadFile(neighbour), "another program");
  if (std::filesystem::path(download).parent_path() != folder) {
    EXPECT_EQ(Listing(folder), before);
  }
  EXPECT_FALSE(Exists(started.script_path));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(marker) == launcher; })) << ReadFile(marker);
}

TEST(ScriptReplacement, ReplacesTheLauncherInItsOwnFolder) {
  ScratchFolder scratch("spaces");
  std::string odd = "it's \"odd\" $HOME `id` ; & | * \\ \n";
  struct Case {
    const char* name;
    std::string launcher;
    std::string download;
  };
  const Case cases[] = {
      {"folders with spaces", scratch / "Program Files/old launcher/tolvane",
       scratch / "data folder/Tolvane.bak"},
      {"quotes and shell characters", scratch / ("old " + odd + "/-Tolvane 'x'"),
       scratch / ("data " + odd + "/Tolvane.bak")},
      {"installed in the data folder", scratch / "data/Tolvane", scratch / "data/Tolvane.bak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(std::filesystem::path(c.launcher).parent_path());
    std::filesystem::create_directories(std::filesystem::path(c.download).parent_path());
    RunReplacement(scratch, c.launcher, c.download);
    std::filesystem::remove(scratch / "started");
  }
}

// The launcher's own way: nobody keeps the pipe's writing end but the process that started the
// script, so the script goes on exactly when that process has ended, whatever it ran.
TEST(ScriptReplacement, WaitsForTheProcessThatStartedIt) {
  ScratchFolder scratch("process");
  std::string marker = scratch / "started";
  std::string launcher = scratch / "bin/tolvane";
  std::string download = scratch / "data/Tolvane.bak";
  std::string temp = scratch / "tmp";
  std::filesystem::create_directories(scratch / "bin");
  std::filesystem::create_directories(scratch / "data");
  std::filesystem::create_directories(temp);
  WriteFile(launcher, FakeLauncher(marker, "140"), 0755);
  WriteFile(download, FakeLauncher(marker, "141"));

  int gate[2];
  ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The stand-in launcher: starts the script, then lives until the test lets it end.
    close(gate[1]);
    int result = StartReplacementScript({launcher, temp}, download);
    char byte;
    while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(result == 0 ? 0 : 1);
  }
  close(gate[0]);

  auto temp_is_empty = [&] { return std::filesystem::is_empty(temp); };
  EXPECT_TRUE(WaitFor([&] { return !temp_is_empty(); }));  // the script is written
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ReadFile(launcher), FakeLauncher(marker, "140"));
  EXPECT_TRUE(Exists(download));
  EXPECT_FALSE(Exists(marker));

  close(gate[1]);
  int status = 0;
  ASSERT_TRUE(WaitForChild(child, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(WaitFor([&] { return ReadFile(marker) == launcher; })) << ReadFile(marker);
  EXPECT_EQ(ReadFile(launcher), FakeLauncher(marker, "141"));
  EXPECT_EQ(Listing(scratch / "bin"), std::vector<std::string>{"tolvane"});
  EXPECT_FALSE(Exists(download));
  EXPECT_TRUE(WaitFor(temp_is_empty));  // the script removed itself
}

TEST(ScriptReplacement, ReportsWhatCannotBeStartedAndLeavesNothing) {
  ScratchFolder scratch("errors");
  std::filesystem::create_directories(scratch / "bin");
  std::filesystem::create_directories(scratch / "tmp");
  WriteFile(scratch / "bin/tolvane", "old", 0755);
  WriteFile(scratch / "Tolvane.bak", "new");
  struct Case {
    const char* name;
    ReplacementSetup setup;
    std::string download;
  };
  const Case cases[] = {
      {"no running executable", {"", scratch / "tmp"}, scratch / "Tolvane.bak"},
      {"missing temporary folder", {scratch / "bin/tolvane", scratch / "missing"},
       scratch / "Tolvane.bak"},
      {"missing download", {scratch / "bin/tolvane", scratch / "tmp"}, scratch / "missing"},
      {"download is a folder", {scratch / "bin/tolvane", scratch / "tmp"}, scratch / "bin"},
      {"launcher's folder gone", {scratch / "gone/tolvane", scratch / "tmp"},
       scratch / "Tolvane.bak"},
  };
  for (const Case& c : cases) {
    ReplacementStart started;
    EXPECT_EQ(StartReplacementScript(c.setup, c.download, &started), -1) << c.name;
    EXPECT_NE(started.error.find("error!\n"), std::string::npos) << c.name << ": " << started.error;
    EXPECT_EQ(Listing(scratch / "bin"), std::vector<std::string>{"tolvane"}) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(scratch / "tmp")) << c.name;
    EXPECT_EQ(ReadFile(scratch / "bin/tolvane"), "old") << c.name;
    EXPECT_EQ(ReadFile(scratch / "Tolvane.bak"), "new") << c.name;
  }
}

}  // namespace

// A hand-over killed before its rename leaves its copy beside the launcher; a later start
// removes that copy once it is old enough not to belong to a hand-over going on, and nothing
// that merely looks like it.
TEST(ScriptReplacement, AStartRemovesTheCopyAKilledHandOverLeftAndNothingElse) {
  ScratchFolder scratch("stale");
  const std::string launcher = scratch / "bin/Tolvane";
  const std::string download = scratch / "data/Tolvane.bak";
  std::filesystem::create_directories(scratch / "bin");
  std::filesystem::create_directories(scratch / "data");
  WriteFile(launcher, "old launcher", 0755);
  WriteFile(download, "new launcher", 0755);
  ReplacementStart started;
  ASSERT_EQ(StartReplacementScript({launcher, scratch.path()}, download, &started), 0) << started.error;
  kill(started.pid, SIGKILL);
  int status = 0;
  ASSERT_TRUE(WaitForChild(started.pid, &status));
  close(started.keep_alive_fd);
  ASSERT_TRUE(Exists(started.staged));
  const std::string staged_name = std::filesystem::path(started.staged).filename();

  // Look-alikes, all old: a link, a folder, other names, another user's file.
  const std::string bin = scratch / "bin";
  WriteFile(bin + "/target", "not ours to remove");
  std::filesystem::create_symlink(bin + "/target", bin + "/.Tolvane.update-link01");
  std::filesystem::create_directory(bin + "/.Tolvane.update-fold01");
  for (const char* name : {".Tolvane.update-abc12", ".Tolvane.update-abc1234", ".Tolvane.update-ab_123",
                           ".Other.update-abc123", "Tolvane.update-abc123", ".Tolvane.updates-abc12"})
    WriteFile(bin + "/" + name, "look-alike");
  const bool root = geteuid() == 0;
  if (root) {
    WriteFile(bin + "/.Tolvane.update-other1", "another user's");
    ASSERT_EQ(chown((bin + "/.Tolvane.update-other1").c_str(), 4321, 4321), 0);
  }
  std::vector<std::string> before = Listing(bin);

  const long long now = time(nullptr);
  // Young: a hand-over may be renaming it right now.
  EXPECT_TRUE(RemoveStaleUpdateCopies(launcher, now).empty());
  EXPECT_EQ(Listing(bin), before);

  const std::vector<std::string> log = RemoveStaleUpdateCopies(launcher, now + kStaleUpdateCopySeconds + 1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(staged_name), std::string::npos) << log[0];
  before.erase(std::find(before.begin(), before.end(), staged_name));
  EXPECT_EQ(Listing(bin), before);
  EXPECT_EQ(ReadFile(launcher), "old launcher");
  EXPECT_EQ(ReadFile(bin + "/target"), "not ours to remove");
  if (!root) GTEST_LOG_(INFO) << "not root: another user's file was not tried";
}
