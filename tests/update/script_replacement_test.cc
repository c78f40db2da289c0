#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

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

bool IsExecutable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// Runs one replacement for real: the running launcher is old_executable, the download waits
// as target + ".bak". Checks that the script waits for the launcher to end, then puts the new
// file in place, starts it and removes itself.
void RunReplacement(const ScratchFolder& scratch, const std::string& old_executable,
                    const std::string& target) {
  std::string marker = scratch / "started";
  std::string temp = scratch / "tmp folder";
  std::filesystem::create_directories(temp);
  std::string new_content = FakeLauncher(marker, "141");
  WriteFile(target + ".bak", new_content);
  if (!Exists(old_executable)) WriteFile(old_executable, FakeLauncher(marker, "140"), 0755);

  ReplacementStart started;
  ASSERT_EQ(StartReplacementScript({old_executable, temp}, target, "Tolvane", &started), 0);
  ASSERT_GT(started.pid, 0);
  EXPECT_EQ(started.script_path.rfind(temp + "/", 0), 0u) << started.script_path;
  EXPECT_TRUE(Exists(started.script_path));

  // While the launcher lives (the pipe is open) nothing is touched.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(Exists(old_executable));
  EXPECT_TRUE(Exists(target + ".bak"));
  EXPECT_FALSE(Exists(marker));

  close(started.keep_alive_fd);  // the launcher ends
  int status = 0;
  ASSERT_TRUE(WaitForChild(started.pid, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  if (old_executable != target) {
    EXPECT_FALSE(Exists(old_executable));
  }
  EXPECT_FALSE(Exists(target + ".bak"));
  EXPECT_EQ(ReadFile(target), new_content);
  EXPECT_TRUE(IsExecutable(target));
  EXPECT_FALSE(Exists(started.script_path));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(marker) == target; })) << ReadFile(marker);
}

TEST(ScriptReplacement, ReplacesLauncherInFolderWithSpaces) {
  ScratchFolder scratch("spaces");
  std::filesystem::create_directories(scratch / "Program Files/old launcher");
  std::filesystem::create_directories(scratch / "data folder");
  RunReplacement(scratch, scratch / "Program Files/old launcher/Tolvane",
                 scratch / "data folder/Tolvane");
}

TEST(ScriptReplacement, ReplacesLauncherWithQuotesAndShellCharactersInPaths) {
  ScratchFolder scratch("quotes");
  std::string odd = "it's \"odd\" $HOME `id` ; & | * \\ \n";
  std::filesystem::create_directories(scratch / ("old " + odd));
  std::filesystem::create_directories(scratch / ("data " + odd));
  RunReplacement(scratch, scratch / ("old " + odd + "/-Tolvane 'x'"),
                 scratch / ("data " + odd + "/Tolvane"));
}

TEST(ScriptReplacement, ReplacesLauncherRunningFromTheDataFolder) {
  ScratchFolder scratch("same");
  std::string target = scratch / "Tolvane";
  RunReplacement(scratch, target, target);
}

// The launcher's own way: nobody keeps the pipe's writing end but the process that started the
// script, so the script goes on exactly when that process has ended, whatever it ran.
TEST(ScriptReplacement, WaitsForTheProcessThatStartedIt) {
  ScratchFolder scratch("process");
  std::string marker = scratch / "started";
  std::string old_executable = scratch / "old launcher";
  std::string target = scratch / "data/Tolvane";
  std::string temp = scratch / "tmp";
  std::filesystem::create_directories(scratch / "data");
  std::filesystem::create_directories(temp);
  WriteFile(old_executable, FakeLauncher(marker, "140"), 0755);
  WriteFile(target + ".bak", FakeLauncher(marker, "141"));

  int gate[2];
  ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
  pid_t launcher = fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    // The stand-in launcher: starts the script, then lives until the test lets it end.
    close(gate[1]);
    int result = StartReplacementScript({old_executable, temp}, target, "Tolvane");
    char byte;
    while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(result == 0 ? 0 : 1);
  }
  close(gate[0]);

  auto temp_is_empty = [&] { return std::filesystem::is_empty(temp); };
  EXPECT_TRUE(WaitFor([&] { return !temp_is_empty(); }));  // the script is written
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(Exists(old_executable));
  EXPECT_TRUE(Exists(target + ".bak"));
  EXPECT_FALSE(Exists(marker));

  close(gate[1]);
  int status = 0;
  ASSERT_TRUE(WaitForChild(launcher, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(WaitFor([&] { return ReadFile(marker) == target; })) << ReadFile(marker);
  EXPECT_FALSE(Exists(old_executable));
  EXPECT_FALSE(Exists(target + ".bak"));
  EXPECT_TRUE(WaitFor(temp_is_empty));  // the script removed itself
}

TEST(ScriptReplacement, ReportsWhatCannotBeStarted) {
  ScratchFolder scratch("errors");
  struct Case {
    const char* name;
    ReplacementSetup setup;
  };
  const Case cases[] = {
      {"no running executable", {"", scratch.path()}},
      {"missing temporary folder", {scratch / "old", scratch / "missing"}},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(StartReplacementScript(c.setup, scratch / "Tolvane", "Tolvane"), -1) << c.name;
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("error!\n"), std::string::npos) << c.name << ": " << said;
  }
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

}  // namespace
