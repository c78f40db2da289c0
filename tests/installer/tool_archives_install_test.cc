// Archives from the zip writers on the machine (Zip64 ones, and every readable method) install
// as bsdtar extracts them; one with a method the reader lacks is refused by that method's name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "installer/program_install.h"
#include "tests/zip/zip_fixtures.h"

namespace {

namespace fs = std::filesystem;
using zip_test::ReadFile;
using zip_test::ScratchFolder;

bool OnPath(const char* tool) {
  const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Relative path -> contents of every file below folder.
std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path());
  }
  return files;
}

class ToolArchiveInstall : public ::testing::Test {
 protected:
  fs::path Make(const std::string& name) {
    const fs::path target = scratch_.root() / (name + ".zip");
    const std::string command = std::string("/usr/bin/python3 ") + TOLVANE_SOURCE_DIR +
                                "/tests/zip/tool_archives.py make " + name + " '" + target.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return target;
  }

  InstallReport Install(const fs::path& archive, const std::string& program) {
    fs::create_directories(scratch_.root() / "data");
    InstallRequest request;
    request.archive = archive.string();
    request.data_folder = (scratch_.root() / "data").string();
    request.name = program;
    request.threads = 2;
    request.verify = [](int) { return true; };
    return InstallProgram(request, cancel_);
  }

  ScratchFolder scratch_;
  std::atomic<bool> cancel_{false};
};

TEST_F(ToolArchiveInstall, Zip64AndEveryMethodInstallAsBsdtarExtracts) {
  if (!OnPath("bsdtar")) GTEST_SKIP() << "bsdtar not installed";
  struct Case {
    const char* archive;
    const char* tool;
  };
  for (const Case& c : {Case{"infozip_fz", "zip"}, Case{"infozip_stdin", "zip"},
                        Case{"bsdtar_zip64", "bsdtar"}, Case{"python_zip64", "python3"},
                        Case{"7z_bzip2", "7z"}, Case{"7z_lzma", "7z"}, Case{"7z_xz", "7z"},
                        Case{"zstd_and_others", "zstd"}}) {
    SCOPED_TRACE(c.archive);
    if (!OnPath(c.tool)) {
      std::printf("%s: skipped, %s not installed\n", c.archive, c.tool);
      continue;
    }
    const fs::path archive = Make(c.archive);
    const InstallReport report = Install(archive, c.archive);
    ASSERT_EQ(report.outcome, InstallOutcome::Installed) << report.reason;
    const fs::path reference = scratch_.root() / "reference" / c.archive;
    fs::create_directories(reference);
    const std::string command = "bsdtar -xf '" + archive.string() + "' -C '" + reference.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto expected = Contents(reference);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(Contents(scratch_.root() / "data" / c.archive), expected);
  }
}

TEST_F(ToolArchiveInstall, AMethodTheReaderLacksIsNamedAndNothingIsInstalled) {
  if (!OnPath("7z")) GTEST_SKIP() << "7z not installed";
  const InstallReport report = Install(Make("7z_ppmd"), "prog");
  EXPECT_EQ(report.outcome, InstallOutcome::Unsupported);
  EXPECT_NE(report.reason.find("compression method 98 (PPMd) is not supported"), std::string::npos)
      << report.reason;
  EXPECT_FALSE(fs::exists(scratch_.root() / "data" / "prog"));
}

}  // namespace
