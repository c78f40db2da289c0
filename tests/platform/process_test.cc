/*
 * Exercises the process helpers by starting real children, mostly /bin/sh scripts, and reading
 * back what they wrote to files or pipes. FindBrowserPath is driven by BROWSER and PATH, which
 * EnvGuard sets for one scope, over small scripts written into per-process temporary folders. The
 * StartProcess tests cover the working folder, how arguments pass, which descriptors are
 * inherited, the error codes, and the standard streams and session. RunForOutput is checked for
 * the output it captures, and StartDetachedProcess for reaping its child. Children from
 * StartProcess are collected with WaitFor.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "tests/support/env_guard.h"
#include "tests/support/read_file.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder under the temporary directory, named with the process id; a leftover of the same
// name is removed first, and the whole tree goes when the object does.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name)
      : path_(fs::temp_directory_path() / (name + "_" + std::to_string(getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void WriteFile(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream(path) << text;
  fs::permissions(path, perms);
}

using testsupport::ReadFile;

// Blocks until pid ends and gives its exit code, or -1 when it did not exit normally, so a child
// killed by a signal never passes a check for 0.
int WaitFor(pid_t pid) {
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FindBrowserPath, TakesBrowserVariableThenTheFirstKnownNameOnPath) {
  TempFolder bin("browser_bin");
  TempFolder late("browser_late");
  const fs::perms exe = fs::perms::owner_all;
  WriteFile(bin.path() / "sensible-browser", "#!/bin/sh\n", exe);
  WriteFile(bin.path() / "xdg-open", "#!/bin/sh\n", exe);
  // The same name sits in both folders: readable only in bin, which comes first on PATH, and
  // executable in late.
  WriteFile(bin.path() / "x-www-browser", "not executable\n", fs::perms::owner_read);
  WriteFile(late.path() / "x-www-browser", "#!/bin/sh\n", exe);
  WriteFile(bin.path() / "mybrowser", "#!/bin/sh\n", exe);
  std::string path_list = bin.path().string() + ":" + late.path().string();
  EnvGuard path("PATH", path_list.c_str());
  char buffer[300];

  {
    EnvGuard browser("BROWSER", nullptr);
    // x-www-browser comes first in order; the non-executable one on the earlier folder is
    // skipped in favour of the executable one further along PATH.
    ASSERT_EQ(FindBrowserPath(buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), (late.path() / "x-www-browser").string());
  }
  {
    // BROWSER is a colon-separated list: the first runnable entry wins, and its " %s" argument is
    // not part of the returned path.
    EnvGuard browser("BROWSER", "missing-one:mybrowser %s");
    ASSERT_EQ(FindBrowserPath(buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), (bin.path() / "mybrowser").string());
  }
  {
    // A $BROWSER that names nothing runnable falls back to the usual names.
    EnvGuard browser("BROWSER", "/nowhere/browser");
    std::string only_bin = bin.path().string();
    // With only bin on PATH, its x-www-browser cannot run, so the next name in order,
    // sensible-browser, is found ahead of xdg-open.
    EnvGuard narrow_path("PATH", only_bin.c_str());
    ASSERT_EQ(FindBrowserPath(buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), (bin.path() / "sensible-browser").string());
  }
  {
    EnvGuard browser("BROWSER", nullptr);
    // Too small a buffer fails rather than handing out a cut path.
    char small[8] = "xxxxxxx";
    EXPECT_EQ(FindBrowserPath(small, sizeof small), 0);
    EXPECT_STREQ(small, "");
  }
  {
    EnvGuard browser("BROWSER", nullptr);
    TempFolder empty("browser_empty");
    std::string empty_path = empty.path().string();
    EnvGuard none("PATH", empty_path.c_str());
    EXPECT_EQ(FindBrowserPath(buffer, sizeof buffer), 0);
  }
}

TEST(StartProcess, RunsInTheGivenFolderWithArgumentsPassedUntouched) {
  TempFolder work("spawn folder 工作");
  // Each argument holds something a shell would split, quote, expand or glob, and one is empty.
  // Bracketed printing exposes any change.
  const std::string args[] = {"two words", "quote\"inside", "it's", "$HOME;`x`|y", "", "*"};
  std::vector<std::string> argv = {"/bin/sh", "-c", "pwd > out.txt; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> out.txt",
                                   "sh"};
  argv.insert(argv.end(), std::begin(args), std::end(args));
  pid_t pid = 0;
  // A result of 0 means started, with the child's pid written through the last argument. The
  // folder becomes its working directory, which pwd writes as the first line.
  ASSERT_EQ(StartProcess(argv, {.folder = work.path().string()}, &pid), 0);
  EXPECT_EQ(WaitFor(pid), 0);
  std::string expected = work.path().string() + "\n";
  for (const std::string& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(ReadFile(work.path() / "out.txt"), expected);
}

TEST(StartProcess, ChildKeepsStdioButNotOurOtherDescriptors) {
  TempFolder work("spawn_fds");
  // A descriptor opened without close-on-exec, as a careless library might.
  int leaky = open("/dev/null", O_RDONLY);
  // At least 3, so it is not one of the standard streams.
  ASSERT_GE(leaky, 3);
  std::string script = "for fd in 0 1 2 " + std::to_string(leaky) +
                       "; do if [ -e /proc/self/fd/$fd ]; then echo $fd open; else echo $fd closed; fi; done > fds.txt";
  pid_t pid = 0;
  ASSERT_EQ(StartProcess({"/bin/sh", "-c", script}, {.folder = work.path().string()}, &pid), 0);
  EXPECT_EQ(WaitFor(pid), 0);
  // Closed only after the child has ended, so the number cannot be reused by us while the child
  // checks it.
  close(leaky);
  std::string fds = ReadFile(work.path() / "fds.txt");
  EXPECT_NE(fds.find("0 open\n1 open\n2 open\n"), std::string::npos) << fds;
  EXPECT_NE(fds.find(std::to_string(leaky) + " closed"), std::string::npos) << fds;
}

TEST(StartProcess, ReportsMissingProgramsAndFolders) {
  pid_t pid = -1;
  // Failures come back as errno values: ENOENT for a missing program or folder, EINVAL for an
  // empty argument vector.
  EXPECT_EQ(StartProcess({"/nonexistent/program"}, {}, &pid), ENOENT);
  EXPECT_EQ(StartProcess({"/bin/true"}, {.folder = "/nonexistent/folder"}, &pid), ENOENT);
  EXPECT_EQ(StartProcess({}, {}, &pid), EINVAL);
  // A name without '/' is looked up on PATH.
  ASSERT_EQ(StartProcess({"true"}, {}, &pid), 0);
  EXPECT_EQ(WaitFor(pid), 0);
}

TEST(StartProcess, StandardStreamsAndSessionAsAsked) {
  int input[2], output[2];
  // Close-on-exec on both pipes, so the child receives only the ends handed to it as its standard
  // streams.
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  // Reads a line, answers it with its own and our session ids; its error output is discarded.
  const std::string script = "read line; echo \"$line $(ps -o sid= -p $$)\"; echo noise >&2";
  pid_t pid = 0;
  ASSERT_EQ(StartProcess({"/bin/sh", "-c", script},
                         {.input_fd = input[0], .output_fd = output[1],
                          .discard_errors = true, .new_session = true},
                         &pid),
            0);
  // Our copies of the child's ends are closed, so the read loop below sees end-of-file once the
  // child exits.
  close(input[0]);
  close(output[1]);
  ASSERT_EQ(write(input[1], "hello\n", 6), 6);
  close(input[1]);
  std::string answer;
  char buffer[256];
  for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  close(output[0]);
  EXPECT_EQ(WaitFor(pid), 0);
  ASSERT_EQ(answer.rfind("hello ", 0), 0u) << answer;
  // With new_session the child leads its own session, so its session id equals its pid: a child
  // with pid 4242 answers "hello 4242".
  EXPECT_EQ(std::stoi(answer.substr(6)), pid) << "a session of its own, led by the child";
}

TEST(RunForOutput, TakesTheArgumentVectorAndGivesWhatWasWritten) {
  // Arguments reach printf unexpanded, so "$(x)" comes back literally.
  EXPECT_EQ(RunForOutput({"printf", "%s|", "a b", "$(x)"}), "a b|$(x)|");
  // The second argument caps the bytes kept: ten digits are cut to "0123".
  EXPECT_EQ(RunForOutput({"printf", "0123456789"}, 4), "0123");
  EXPECT_EQ(RunForOutput({"sh", "-c", "echo partial; exit 3"}), "") << "a failed run gives nothing";
  EXPECT_EQ(RunForOutput({"/nonexistent/program"}), "");
}

TEST(StartDetachedProcess, LeavesNoZombieBehind) {
  TempFolder work("spawn_detached");
  // Only a status is returned and no pid, so the child writes its own pid to a file.
  ASSERT_EQ(StartDetachedProcess({"/bin/sh", "-c", "echo $$ > pid.txt"}, {.folder = work.path().string()}), 0);
  fs::path pid_file = work.path() / "pid.txt";
  std::string pid_text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The child is gone from the process table once the waiter has reaped it.
  bool reaped = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_text = ReadFile(pid_file);
    // The trailing newline shows that echo finished writing; without it, a half-written number
    // could name an unrelated process.
    if (!pid_text.empty() && pid_text.back() == '\n' &&
        !fs::exists("/proc/" + pid_text.substr(0, pid_text.size() - 1))) {
      reaped = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(reaped) << "child " << pid_text << " still in the process table";
}

}  // namespace
