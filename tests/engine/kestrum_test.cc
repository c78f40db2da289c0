/*
 * Runs the kestrum command-line program end to end against local range servers or a real nginx,
 * then checks its exit status, what it printed and the files it left. Each test gets its own
 * temporary folder, emptied before and removed after. RunToEnd waits for one run and keeps its
 * printed text in output_, which the next call overwrites. OnTerminal runs the program on a
 * pseudo-terminal instead, so the progress drawing can be seen. Several tests interrupt or kill a
 * run part way and start it again, to check that the ".st" state file beside the output lets the
 * file be finished or started over.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/engine_range_server.h"
#include "tests/support/kestrum_process.h"
#include "tests/support/mirror_nginx.h"
#include "tests/support/read_file.h"
#include "tests/support/test_bytes.h"

namespace {

using testsupport::PseudoRandomBytes;

// Path of the built program, joined at compile time from the TOLVANE_BINARY_DIR macro.
const std::string kKestrum = TOLVANE_BINARY_DIR "/engine/kestrum";

using testsupport::ReadFile;

using Process = testsupport::KestrumProcess;

class Kestrum : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name in the folder name keep separate test processes, and separate
    // tests, from sharing files.
    dir_ = std::filesystem::temp_directory_path() /
           ("kestrum_cmd_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier process that had the same id and test name, so no test
    // starts on an old output or state file.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs to the end and returns the exit status; output_ holds what it printed.
  int RunToEnd(const std::vector<std::string>& arguments) {
    // Every call writes to the same log path, so only the latest run's log is kept.
    Process p(kKestrum, arguments, Path("log"));
    int status = p.Wait();
    output_ = p.Output();
    return status;
  }

  std::filesystem::path dir_;
  std::string output_;
};

}  // namespace

TEST_F(Kestrum, ExitStatusIsZeroOnlyForACompleteFile) {
  std::string body = PseudoRandomBytes(70000);
  testsupport::EngineRangeServer server(body);
  EXPECT_EQ(RunToEnd({"-o", Path("ok.bin"), server.Url("/ok.bin")}), 0) << output_;
  EXPECT_TRUE(ReadFile(Path("ok.bin")) == body);
  // 70000 bytes over 1024 is 68.36, so the summary shows kilobytes of 1024 bytes, rounded to one
  // decimal.
  EXPECT_NE(output_.find("Downloaded 68.4 Kilobyte in "), std::string::npos) << output_;
  EXPECT_EQ(RunToEnd({"--help"}), 0);
  EXPECT_NE(output_.find("Please report problems to"), std::string::npos);
}

// The expected statuses are 2 for the command line, 3 for the local file, 4 for the network, 6 for
// the URL, 7 for a file that changed, 8 for 403 and 9 for 404.
TEST_F(Kestrum, EachKindOfFailureHasItsOwnExitStatus) {
  // Real nginx: 404 for a missing file, 403 for a folder without an index.
  testsupport::MirrorNginx nginx(1);
  nginx.WriteFile(0, "/folder/inside.bin", "x");
  ASSERT_TRUE(nginx.Start());
  const std::string body = PseudoRandomBytes(70000);
  // Every range after the probe names a larger file: the file changed during the download.
  testsupport::EngineRangeServer changing(body, [](const testsupport::RangeRequest& r) {
    // Only the probe (index 0) and ranges starting at byte 0 get the normal answer; a later range
    // that starts further in reports another total size.
    return r.index > 0 && r.first > 0 ? testsupport::RangeRule{testsupport::RangeReply::OtherTotal}
                                      : testsupport::RangeRule{};
  });
  testsupport::EngineRangeServer good(body);
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* says;
  } cases[] = {
      {{}, 2, "kestrum: no URL given"},
      {{"--connections", "zero", good.Url("/x")}, 2, "kestrum: invalid number 'zero' for --connections"},
      {{"--no-such-option", good.Url("/x")}, 2, "kestrum: unknown option --no-such-option"},
      {{"-o", Path("no/such/folder/x.bin"), good.Url("/x.bin")}, 3, "Error opening local file"},
      {{"-o", Path("none.bin"), "http://127.0.0.1:1/none.bin"}, 4, "Unable to connect to server"},
      {{"gopher://h/x"}, 6, "Could not parse URL."},
      {{"-k", "4096", "-o", Path("changed.bin"), changing.Url("/changed.bin")}, 7,
       "The file changed on the server during the download"},
      {{"-o", Path("forbidden.bin"), nginx.Url(0, "/folder/")}, 8, "403 Forbidden"},
      {{"-o", Path("missing.bin"), nginx.Url(0, "/missing.bin")}, 9, "404 Not Found"},
  };
  // The joined arguments serve only to say which case failed.
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.arguments) line += a + " ";
    EXPECT_EQ(RunToEnd(c.arguments), c.status) << line << "\n" << output_;
    EXPECT_NE(output_.find(c.says), std::string::npos) << line << "\n" << output_;
  }
  // These three failures must not leave an output file, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(Path("none.bin")));
  EXPECT_FALSE(std::filesystem::exists(Path("missing.bin")));
  EXPECT_FALSE(std::filesystem::exists(Path("forbidden.bin")));
}

TEST_F(Kestrum, AFullDiskHasItsOwnExitStatus) {
  // The output folder on a file system of 64 KB of its own, seen only by kestrum.
  if (system("unshare --user --map-root-user --mount sh -c 'mount -t tmpfs none /mnt' "
             ">/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no user and mount namespaces here";
  }
  std::filesystem::create_directories(Path("small"));
  testsupport::EngineRangeServer server(PseudoRandomBytes(1000000));
  // Inside the private namespace "$0" is the small folder, so the 64 KB tmpfs is mounted over it
  // and then exec "$@" runs kestrum; the 1,000,000-byte body cannot fit, so writes must fail with
  // status 10.
  Process p("/usr/bin/unshare",
            {"--user", "--map-root-user", "--mount", "sh", "-c",
             "mount -t tmpfs -o size=64k kestrum-test \"$0\" && exec \"$@\"", Path("small"),
             kKestrum, "-o", Path("small/full.bin"), server.Url("/full.bin")},
            Path("log"));
  EXPECT_EQ(p.Wait(), 10) << p.Output();
  EXPECT_NE(p.Output().find("Write error!"), std::string::npos) << p.Output();
}

TEST_F(Kestrum, AServerThatIgnoresLaterRangesStillGivesTheWholeFile) {
  // The probe's range is honoured, every later one answered with the whole file (a balancer in
  // front of servers that differ): five connections could never set up.
  std::string body = PseudoRandomBytes(500000);
  // The probe is answered as asked; every later range that starts past byte 0 gets the whole file
  // instead.
  testsupport::EngineRangeServer server(body, [](const testsupport::RangeRequest& r) {
    return r.index > 0 && r.first > 0 ? testsupport::RangeRule{testsupport::RangeReply::WholeFile}
                                      : testsupport::RangeRule{};
  });
  EXPECT_EQ(RunToEnd({"-n", "5", "-k", "4096", "-o", Path("b.bin"), server.Url("/b.bin")}), 0)
      << output_;
  EXPECT_TRUE(ReadFile(Path("b.bin")) == body);
  EXPECT_NE(output_.find("Server unsupported, starting from scratch with one connection."),
            std::string::npos)
      << output_;
  // A finished download removes its state file.
  EXPECT_FALSE(std::filesystem::exists(Path("b.bin.st")));
}

TEST_F(Kestrum, ArgumentsAreTakenAsTheyComeBarsIncluded) {
  std::string body = PseudoRandomBytes(3000);
  testsupport::EngineRangeServer server(body);
  // The name with a bar, a space and quotes is one argv entry and must come through without being
  // split or read as syntax.
  EXPECT_EQ(RunToEnd({"-n", "2", "-o", Path("a|b \"c\".bin"), server.Url("/x")}), 0) << output_;
  EXPECT_TRUE(ReadFile(Path("a|b \"c\".bin")) == body);
}

TEST_F(Kestrum, InterruptSavesTheStateAndFiveConnectionsResumeWhenThreeAreAsked) {
  testsupport::MirrorNginx nginx(1);
  std::string body = PseudoRandomBytes(4 * 1024 * 1024);
  nginx.WriteFile(0, "/i.bin", body);
  ASSERT_TRUE(nginx.Start());
  Process p(kKestrum, {"-s", "500000", "-F", "-k", "4096", "-o", Path("i.bin"), nginx.Url(0, "/i.bin")},
            Path("log"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  kill(p.pid, SIGINT);
  // 130 is 128 + SIGINT (2).
  EXPECT_EQ(p.Wait(5), 130);
  EXPECT_TRUE(p.exited);
  EXPECT_NE(p.Output().find("\nDownload stopped.\n"), std::string::npos) << p.Output();
  // 96 bytes: the test expects 16 bytes plus 16 for each of five connections.
  EXPECT_EQ(ReadFile(Path("i.bin.st")).size(), 16u + 16u * 5u);

  // Started again asking for three connections, it keeps the five of the state file.
  EXPECT_EQ(RunToEnd({"-vv", "-n", "3", "-o", Path("i.bin"), nginx.Url(0, "/i.bin")}), 0)
      << output_;
  EXPECT_NE(output_.find("State file found: "), std::string::npos) << output_;
  // A connection numbered 4 shows that more connections run than the three asked.
  EXPECT_NE(output_.find("Connection 4 downloading from 127.0.0.1:"), std::string::npos)
      << output_;
  EXPECT_TRUE(ReadFile(Path("i.bin")) == body);
}

TEST_F(Kestrum, KilledMidDownloadTheSameCommandFinishesTheFile) {
  testsupport::MirrorNginx nginx(1);
  std::string body = PseudoRandomBytes(6 * 1024 * 1024 + 3);
  nginx.WriteFile(0, "/k.bin", body);
  ASSERT_TRUE(nginx.Start());
  std::vector<std::string> command = {"-s", "2000000", "-o", Path("k.bin"),
                                      nginx.Url(0, "/k.bin")};
  Process first(kKestrum, command, Path("log1"));
  // Past nginx's first-second burst, with a state file written.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // SIGKILL gives the program no chance to save anything on exit, so the resume relies on the
  // state written while it ran.
  kill(first.pid, SIGKILL);
  first.Wait(5);
  ASSERT_TRUE(std::filesystem::exists(Path("k.bin.st")));
  // The command is repeated unchanged; it must find the state file and finish the file.
  ASSERT_EQ(RunToEnd(command), 0) << output_;
  EXPECT_NE(output_.find("State file found: "), std::string::npos) << output_;
  EXPECT_TRUE(ReadFile(Path("k.bin")) == body);
  EXPECT_FALSE(std::filesystem::exists(Path("k.bin.st")));
}

// Runs kestrum on a pseudo-terminal (standard output and error both on it); returns what the
// terminal received, and the exit status in *status (-1 when it had to be killed).
std::string OnTerminal(const std::vector<std::string>& arguments, int* status) {
  std::vector<std::string> all = {kKestrum};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers point into the strings of all, which is not changed again and outlives execv.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int terminal = -1;
  // The child gets the new terminal as its standard input, output and error; the parent reads the
  // other side through terminal.
  pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    execv(kKestrum.c_str(), argv.data());
    // _exit runs no atexit handlers in the child when execv fails.
    _exit(127);
  }
  std::string seen;
  char buffer[4096];
  bool killed = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    pollfd wait = {terminal, POLLIN, 0};
    // Polling for 200 ms at most lets the deadline be checked while the program prints nothing.
    if (poll(&wait, 1, 200) > 0) {
      ssize_t n = read(terminal, buffer, sizeof buffer);
      if (n <= 0) break;  // the child has gone
      seen.append(buffer, static_cast<size_t>(n));
    }
    // Twenty seconds in all; past that the child is killed and the status becomes -1.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  close(terminal);
  *status = !killed && WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return seen;
}

TEST_F(Kestrum, OnATerminalTheProgressIsOneLineWithSpeedAndTimeLeftWipedForMessages) {
  std::string body = PseudoRandomBytes(600000);
  testsupport::EngineRangeServer server(body, [](const testsupport::RangeRequest& r) {
    // One connection stops for a while so the line is drawn more than once.
    return r.index == 2 ? testsupport::RangeRule{testsupport::RangeReply::CloseEarly, 1000}
                        : testsupport::RangeRule{};
  });
  // The line is the default there; -a asks for it too.
  for (std::vector<std::string> options : {std::vector<std::string>{}, {"-a"}}) {
    const std::string output_path = Path("tty.bin");
    // Removed so the second pass starts from nothing rather than resuming the first pass's file.
    std::filesystem::remove(output_path);
    options.insert(options.end(), {"-s", "400000", "-o", output_path, server.Url("/tty.bin")});
    int status = -1;
    const std::string seen = OnTerminal(options, &status);
    EXPECT_EQ(status, 0) << seen;
    // At 100% the bar is 30 '=' signs, drawn after a carriage return on the same line.
    EXPECT_NE(seen.find("\r[100%] [==============================] "), std::string::npos) << seen;
    EXPECT_NE(seen.find("KB/s"), std::string::npos);
    EXPECT_NE(seen.find(" left"), std::string::npos);
    EXPECT_EQ(seen.find("[  0%]  ."), std::string::npos) << "dots on a terminal";
    // The wipe is 79 spaces between two carriage returns, cleared before a message is printed.
    EXPECT_NE(seen.find("\r" + std::string(79, ' ') + "\r"), std::string::npos) << "no wipe";
    // Each progress line, from "\r[" to the next carriage return or line end, must fit within the
    // 79-space wipe, or the wipe would leave part of it on screen.
    for (size_t at = 0; (at = seen.find("\r[", at)) != std::string::npos; ++at) {
      size_t end = seen.find_first_of("\r\n", at + 1);
      EXPECT_LE(end - at - 1, 79u) << "a progress line longer than the wipe";
    }
    EXPECT_TRUE(ReadFile(output_path) == body);
  }
}

TEST_F(Kestrum, OnATerminalTheDotsComeWhenAsked) {
  std::string body = PseudoRandomBytes(120 * 1024);
  testsupport::EngineRangeServer server(body);
  int status = -1;
  const std::string seen =
      OnTerminal({"--progress=dots", "-n", "1", "-o", Path("d.bin"), server.Url("/d.bin")}, &status);
  EXPECT_EQ(status, 0) << seen;
  // The terminal turns each line end into "\r\n".
  EXPECT_NE(seen.find("\r\n[  0%]  .......... .......... .......... .......... .........."),
            std::string::npos)
      << seen;
  // The dots style shows no time left.
  EXPECT_EQ(seen.find(" left"), std::string::npos) << seen;
  EXPECT_TRUE(ReadFile(Path("d.bin")) == body);
}

TEST_F(Kestrum, ATerminationRequestIsHeardDuringTheProbeWithStandardInputClosed) {
  // The stop descriptor then is descriptor 0; a stop that is not heard waits out the 20 s
  // set-up time-out of the probe (the server here stays silent for longer).
  std::atomic<int> asked{0};
  testsupport::EngineRangeServer server(
      PseudoRandomBytes(1000),
      [&](const testsupport::RangeRequest&) {
        asked.fetch_add(1);
        return testsupport::RangeRule{testsupport::RangeReply::Silent};
      },
      true, std::chrono::seconds(40));
  Process p(kKestrum, {"-o", Path("s.bin"), server.Url("/s.bin")}, Path("log"), {},
            /*close_input=*/true);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // Waits at most 15 seconds for the server to see the probe, so the signal comes while the probe
  // is waiting.
  while (asked.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Exactly one request: the probe, with no retry yet.
  ASSERT_EQ(asked.load(), 1);
  kill(p.pid, SIGTERM);
  // A heard stop ends it at once; half the time-out is a wide margin on a busy machine. The
  // status names the signal, as the shell's does for a process it ended.
  EXPECT_EQ(p.Wait(10), 128 + SIGTERM) << p.Output();
  EXPECT_TRUE(p.exited) << "ended by the signal, not by its handler";
}

TEST_F(Kestrum, ResumeOverANewerVersionOfTheSameSizeStartsFromScratch) {
  testsupport::MirrorNginx nginx(1);
  std::string first = PseudoRandomBytes(4 * 1024 * 1024);
  nginx.WriteFile(0, "/v.bin", first);
  ASSERT_TRUE(nginx.Start());
  std::vector<std::string> command = {"-s", "500000", "-o", Path("v.bin"), nginx.Url(0, "/v.bin")};
  Process p(kKestrum, command, Path("log1"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for the first state file, then half a second more, so some data is saved before the
  // interrupt.
  while (!std::filesystem::exists(Path("v.bin.st")) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(p.pid, SIGINT);
  // An interrupted run must not report success.
  ASSERT_NE(p.Wait(10), 0);
  ASSERT_TRUE(std::filesystem::exists(Path("v.bin.st")));

  // The publisher replaces the file by another of the same size (nginx's ETag follows the
  // time of the change).
  std::string second = first;
  // XOR with 0x5a changes every byte and keeps the length, so only the validator can tell the
  // versions apart.
  for (char& c : second) c = static_cast<char>(c ^ 0x5a);
  nginx.WriteFile(0, "/v.bin", second);
  std::filesystem::path served = nginx.folder() + "/www0/v.bin";
  // Moving the change time on by an hour makes nginx's ETag differ even if both writes fell within
  // the same second.
  std::filesystem::last_write_time(served, std::filesystem::last_write_time(served) +
                                               std::chrono::hours(1));
  ASSERT_EQ(RunToEnd({"-o", Path("v.bin"), nginx.Url(0, "/v.bin")}), 0) << output_;
  EXPECT_NE(output_.find("The file changed on the server since the last run (it had ETag "),
            std::string::npos)
      << output_;
  // Any byte of the first version left in the file would make it differ from the second.
  EXPECT_TRUE(ReadFile(Path("v.bin")) == second) << "the two versions were mixed";
  EXPECT_FALSE(std::filesystem::exists(Path("v.bin.st")));
  // The validator file kept beside the state file is removed as well.
  EXPECT_FALSE(std::filesystem::exists(Path("v.bin.st.validator")));
}

TEST_F(Kestrum, ExistingFileOfAnotherSizeWithoutStateIsLeftAloneAndFails) {
  std::string body = PseudoRandomBytes(7000);
  testsupport::EngineRangeServer server(body);
  // 3500 bytes, half of the 7000 on the server, and no state file.
  std::ofstream(Path("e.bin"), std::ios::binary) << body.substr(0, 3500);
  // Status 3, and the existing bytes must stay as they are.
  EXPECT_EQ(RunToEnd({"-o", Path("e.bin"), server.Url("/e.bin")}), 3) << output_;
  EXPECT_NE(output_.find("holds 3500 bytes, the file on the server 7000"), std::string::npos)
      << output_;
  EXPECT_EQ(ReadFile(Path("e.bin")), body.substr(0, 3500));
  // With the whole body already there, the sizes match and the run ends with status 0.
  std::ofstream(Path("e.bin"), std::ios::binary) << body;
  EXPECT_EQ(RunToEnd({"-o", Path("e.bin"), server.Url("/e.bin")}), 0) << output_;
}
