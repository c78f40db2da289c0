// The tolvane-unzip command: exit status and one line per entry that is not extracted.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>

#include "tests/zip/zip_fixtures.h"

namespace zip_test {
namespace {

// Runs the built tolvane-unzip binary through a shell, with its error output folded into its
// standard output, and checks its exit status and printed lines in four situations: a clean
// extraction, entries it refuses or fails, archives it cannot use at all, and bad invocations.
// RunUnzip captures all of the output and turns an exit that is not normal into -1. Lines counts
// newline characters, so a test can assert how many entries were reported. The expected values
// show that status 0 means full success, 1 means some entries were not extracted, and 2 means
// nothing was extracted or the usage was wrong.
struct CommandRun {
  int status;
  std::string output;
};

CommandRun RunUnzip(const std::string& arguments) {
  // The arguments are pasted into a shell command line as given, so any quoting of paths is the
  // caller's job. The 2>&1 makes error lines part of output.
  const std::string command =
      std::string(TOLVANE_BINARY_DIR) + "/zip/tolvane-unzip " + arguments + " 2>&1";
  // Status stays -1 when popen fails, which no test expects, so a missing shell makes every check
  // fail.
  CommandRun run{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  const int status = pclose(pipe);
  // A child ended by a signal has no exit code and is reported as -1, apart from the 0, 1 and 2
  // the tests expect.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

int Lines(const std::string& text) {
  // This counts newlines, not lines, so an output whose last line lacks a newline counts one
  // short.
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(UnzipCommandTest, ExtractsSilentlyIntoANewFolder) {
  ScratchFolder scratch;
  const fs::path archive = scratch.Archive("python_mixed");
  const fs::path folder = scratch.root() / "new" / "folder";
  // This test does not create the target folder or its parent, so a pass means the command makes
  // both. The paths are quoted for the shell.
  const CommandRun run = RunUnzip("'" + archive.string() + "' '" + folder.string() + "'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(ReadFile(folder / "dir/sub/file.txt"), Payload());
}

TEST(UnzipCommandTest, ReportsEachRefusedOrFailedEntryAndFails) {
  ScratchFolder scratch;
  struct Case {
    const char* archive;
    int lines;
    const char* fragment;
  };
  // Each case gives the number of report lines expected, one per entry not extracted, and a
  // fragment that must appear. For example, overlap_bomb reports 201 entries, the last of them
  // entry 201.
  for (const Case& c : {Case{"unsafe", 8, "entry 0 \"../evil.txt\": refused"},
                        Case{"corrupt_stored", 1, "entry 1 \"bad.txt\": CRC-32 mismatch"},
                        Case{"infozip_encrypted", 2, "refused: encrypted"},
                        Case{"symlink", 2, "refused: symbolic link"},
                        Case{"overlap_bomb", 201, "entry 201 \"copy200.txt\": refused: its data overlap"},
                        // Control bytes in a name are shown escaped.
                        Case{"raw_names", 5, "entry 9 \"nul\\x00a.txt\": refused"}}) {
    SCOPED_TRACE(c.archive);
    const fs::path folder = scratch.root() / c.archive;
    const CommandRun run = RunUnzip(scratch.Archive(c.archive).string() + " " + folder.string());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.output), c.lines) << run.output;
    EXPECT_NE(run.output.find(c.fragment), std::string::npos) << run.output;
  }
}

TEST(UnzipCommandTest, NothingIsExtractedFromAnArchiveItCannotUse) {
  ScratchFolder scratch;
  struct Case {
    const char* archive;
    const char* message;
  };
  for (const Case& c :
       {Case{"count_understated", "not a readable zip archive: the end record counts 1 entries"},
        // 10000 members declaring 4 GiB - 1 each: more than any disk this runs on holds.
        Case{"huge_declared", "not enough free space: the archive unpacks to 42949672950000 bytes"}}) {
    SCOPED_TRACE(c.archive);
    const fs::path folder = scratch.root() / c.archive;
    const CommandRun run = RunUnzip(scratch.Archive(c.archive).string() + " " + folder.string());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(Lines(run.output), 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // fs::is_empty throws when the folder is absent, so this also requires the command to have
    // made the folder before refusing the archive.
    EXPECT_TRUE(fs::is_empty(folder));
  }
}

TEST(UnzipCommandTest, UnreadableArchiveAndBadUsage) {
  ScratchFolder scratch;
  // A missing archive is an archive-level failure with status 2, and its message carries the
  // system's error text.
  CommandRun run = RunUnzip((scratch.root() / "missing.zip").string() + " " + scratch.out().string());
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.output.find("cannot open: No such file or directory"), std::string::npos)
      << run.output;
  // A single argument where two are needed.
  run = RunUnzip("only-one-argument");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.output.find("Usage"), std::string::npos);
}

}  // namespace
}  // namespace zip_test
