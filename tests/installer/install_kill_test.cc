// Reinstalls over a program folder full of the user's files, killed at moments spread over the
// whole install, each followed by a start's clean-up: every file of the user's must be there with
// its content, and the program whole in one of its two versions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "installer/program_install.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kMembers = 3000;
constexpr int kUserFiles = 20000;
constexpr int kRuns = 100;

std::string ReadSmallFile(const fs::path& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

void WriteSmallFile(const fs::path& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

// Scratch on tmpfs where there is one: tens of thousands of small files come and go each run.
fs::path ScratchRoot() {
  std::string pattern = (access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path()) /
                        "tolvane-kill-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// The files a program folder should hold: path -> content.
using Tree = std::map<std::string, std::string>;

// Each version also brings a few files the other does not have.
std::string OwnFiles(const std::string& version) {
  std::string paths;
  for (int k = 0; k < 20; ++k) paths += " " + version + "-only/o" + std::to_string(k);
  return paths;
}

Tree Version(const std::string& version, int members) {
  Tree tree;
  tree["prog"] = "#!/bin/sh\necho " + version + "\n";
  for (int k = 0; k < 20; ++k) tree[version + "-only/o" + std::to_string(k)] = version + " " + version + "-only/o" + std::to_string(k) + "\n";
  for (int k = 0; k < members; ++k) {
    char path[32];
    std::snprintf(path, sizeof path, "m/%02d/f%04d", k % 30, k);
    tree[path] = version + " " + path + "\n";
  }
  return tree;
}

// The user's files: most inside folders the archive brings too (moved one by one), some in a
// folder tree of their own (moved whole) and some at the top.
Tree UserFiles(int count) {
  Tree tree;
  for (int k = 0; k < count; ++k) {
    char path[48];
    if (k % 20 < 15) {
      std::snprintf(path, sizeof path, "m/%02d/u%05d", k % 30, k);
    } else if (k % 20 < 19) {
      std::snprintf(path, sizeof path, "saves/%02d/s%05d", k % 40, k);
    } else {
      std::snprintf(path, sizeof path, "top-%05d.txt", k);
    }
    tree[path] = std::string("user's ") + path + "\n";
  }
  return tree;
}

// Every file below folder (links and other non-folders included) with its content.
Tree ReadTree(const fs::path& folder) {
  Tree tree;
  const size_t skip = folder.string().size() + 1;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && !it->is_symlink()) continue;
    tree[it->path().string().substr(skip)] = ReadSmallFile(it->path());
  }
  return tree;
}

// What differs between two trees, briefly.
std::string Difference(const Tree& want, const Tree& have) {
  std::string text;
  int shown = 0;
  int count = 0;
  for (const auto& [path, content] : want) {
    const auto found = have.find(path);
    if (found != have.end() && found->second == content) continue;
    ++count;
    if (shown++ < 5) text += (found == have.end() ? " missing " : " changed ") + path + ";";
  }
  for (const auto& [path, content] : have) {
    if (want.count(path) != 0) continue;
    ++count;
    if (shown++ < 10) text += " extra " + path + ";";
  }
  return std::to_string(count) + " differences:" + text;
}

struct ChildEnd {
  bool started = false;  // the install began
  bool killed = false;   // ended by SIGKILL
  int status = -1;
  long steps = -1;       // the steps an install that ran to its end passed
  double seconds = 0;    // from the install's start to the child's end
};

// Runs one install in a child; kills it after delay seconds from the install's start (when
// delay >= 0) or lets it kill itself at step kill_at (when above 0).
ChildEnd RunChild(const fs::path& archive, const fs::path& data, const std::string& kill_at, double delay) {
  ChildEnd end;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return end;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string child = std::string(TOLVANE_BINARY_DIR) + "/tests/install_kill_child";
  const std::string& at = kill_at;
  std::vector<char*> args = {const_cast<char*>(child.c_str()), const_cast<char*>(archive.c_str()),
                             const_cast<char*>(data.c_str()), const_cast<char*>("prog"),
                             const_cast<char*>(at.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, child.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return end;
  }
  // Everything the child says, read until it ends: a bounded wait for each piece.
  std::string said;
  std::chrono::steady_clock::time_point started;
  bool killed_by_us = false;
  for (;;) {
    int wait_ms = 120000;
    if (end.started && delay >= 0 && !killed_by_us) {
      const double left = delay - std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      wait_ms = left > 0 ? static_cast<int>(left * 1000) : 0;
    }
    pollfd p{out[0], POLLIN, 0};
    const int ready = poll(&p, 1, wait_ms);
    if (ready == 0 && end.started && delay >= 0 && !killed_by_us) {
      kill(pid, SIGKILL);
      killed_by_us = true;
      continue;
    }
    if (ready <= 0) {
      kill(pid, SIGKILL);  // no word for two minutes: the check below fails
      break;
    }
    char buffer[256];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    if (!end.started) started = std::chrono::steady_clock::now();
    said.append(buffer, static_cast<size_t>(n));
    end.started = said.starts_with("R");
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  end.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  end.status = status;
  end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) end.steps = std::atol(said.c_str() + 1);
  return end;
}

// A scratch data folder with the archives of versions A and B of "prog".
class InstallKill : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(root_.empty()); }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void MakeArchives(int members) {
    fs::create_directories(data_);
    for (const std::string version : {"A", "B"}) {
      archives_[version] = root_ / (version + ".zip");
      const std::string command = "/usr/bin/python3 " TOLVANE_SOURCE_DIR
                                  "/tests/installer/make_program_archive.py " +
                                  version + " " + std::to_string(members) + " " + archives_[version].string() +
                                  OwnFiles(version);
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      versions_[version] = Version(version, members);
    }
  }

  // Version A installed, with the user's files put in its folder.
  void InstallWithUserFiles(const Tree& user) {
    ASSERT_EQ(RunChild(archives_["A"], data_, "0", -1).status, 0);
    for (const auto& [path, content] : user) {
      fs::create_directories((data_ / "prog" / path).parent_path());
      WriteSmallFile(data_ / "prog" / path, content);
    }
  }

  // After a start: only the program's folder in the data folder, the user's files in it with
  // their content and the program whole in one version, which is returned.
  std::string CheckSettled(const Tree& user) {
    std::set<std::string> listing;
    for (const auto& entry : fs::directory_iterator(data_)) listing.insert(entry.path().filename().string());
    EXPECT_EQ(listing, (std::set<std::string>{"installed.d", "prog"}));
    const Tree have = ReadTree(data_ / "prog");
    const std::string version = ReadSmallFile(data_ / "prog/prog") == versions_["B"]["prog"] ? "B" : "A";
    Tree want = versions_[version];
    want.insert(user.begin(), user.end());
    EXPECT_TRUE(have == want) << "version " << version << ": " << Difference(want, have);
    return version;
  }

  fs::path root_ = ScratchRoot();
  fs::path data_ = root_ / "data";
  std::map<std::string, fs::path> archives_;
  std::map<std::string, Tree> versions_;
};

TEST_F(InstallKill, EachCutOffStepIsSettledByTheNextStart) {
  MakeArchives(40);
  const Tree user = UserFiles(300);
  InstallWithUserFiles(user);
  struct Case {
    const char* kill_at;
    const char* version;  // what the start leaves
    const char* log;      // how its log line begins; empty: it says nothing
  };
  const std::vector<Case> cases = {
      {"5", "A", ""},                      // while the members are written
      {"journal", "A", ""},                // the journal written, nothing renamed yet
      {"aside", "A", "put the earlier prog back"},
      {"placed", "B", "finished the cut-off install of prog: moved "},
      {"moved", "B", "finished the cut-off install of prog: moved "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kill_at);
    ASSERT_EQ(CheckSettled(user), "A");
    ASSERT_TRUE(RunChild(archives_["B"], data_, c.kill_at, -1).killed);
    const std::vector<std::string> log = RemoveInstallLeftovers(data_.string());
    if (c.log[0] == '\0') {
      EXPECT_TRUE(log.empty()) << log.front();
    } else {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_TRUE(log[0].starts_with(c.log)) << log[0];
    }
    EXPECT_EQ(CheckSettled(user), c.version);
    if (c.version == std::string("B")) {
      ASSERT_EQ(RunChild(archives_["A"], data_, "0", -1).status, 0);
    }
  }
}

TEST_F(InstallKill, NoUsersFileIsLostWhereverAReinstallIsKilled) {
  MakeArchives(kMembers);
  const fs::path& data = data_;
  auto& archives = archives_;
  // Version A with the user's files in its folder, then one whole install of B to learn how
  // many steps and how long an install takes.
  const Tree user = UserFiles(kUserFiles);
  InstallWithUserFiles(user);
  ChildEnd whole = RunChild(archives["B"], data, "0", -1);
  ASSERT_EQ(whole.status, 0);
  ASSERT_GT(whole.steps, kMembers);
  // The quicker of two, so that the timed kills fall inside an install on a busy machine too.
  const ChildEnd again = RunChild(archives["A"], data, "0", -1);
  ASSERT_EQ(again.status, 0);
  whole.seconds = std::min(whole.seconds, again.seconds);
  std::string current = "A";

  int old_kept = 0;
  int new_kept = 0;
  int ran_through = 0;
  int restored = 0;
  int finished = 0;
  for (int run = 0; run < kRuns; ++run) {
    const std::string target = current == "A" ? "B" : "A";
    // Even runs: killed at a step, spread evenly over all of them; odd runs: killed from outside
    // after a time spread over the whole install.
    const int j = run / 2;
    const long kill_at = run % 2 == 0 ? 1 + static_cast<long>((j + 0.5) * whole.steps / (kRuns / 2)) : 0;
    const double delay = run % 2 == 0 ? -1 : (j + 0.5) / (kRuns / 2) * whole.seconds;
    SCOPED_TRACE("run " + std::to_string(run) + " from " + current + " to " + target + ", kill at step " +
                 std::to_string(kill_at) + " or after " + std::to_string(delay) + " s");
    const ChildEnd end = RunChild(archives[target], data, std::to_string(kill_at), delay);
    ASSERT_TRUE(end.started);
    ASSERT_TRUE(end.killed || (WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0)) << end.status;
    if (!end.killed) ++ran_through;

    // The next start.
    for (const std::string& line : RemoveInstallLeftovers(data.string())) {
      if (line.starts_with("put the earlier")) ++restored;
      if (line.starts_with("finished the cut-off")) ++finished;
    }
    const std::string version = CheckSettled(user);
    if (HasFailure()) return;
    if (version == target) ++new_kept; else ++old_kept;
    current = version;
  }
  std::printf("%d kills and starts: %d left the earlier version, %d the new one (%d ran to their end); the start "
              "put the earlier folder back %d times and finished moving the user's files %d times\n",
              kRuns, old_kept, new_kept, ran_through, restored, finished);
}

}  // namespace
