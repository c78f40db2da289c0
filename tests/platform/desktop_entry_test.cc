#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/desktop_entry.h"
#include "tests/support/read_file.h"

namespace {

TEST(DesktopEntry, PathsFollowTheFreedesktopLayout) {
  EXPECT_EQ(DesktopEntryPath("/home/u/.local/share", "net.brindlecove.Tolvane"),
            "/home/u/.local/share/applications/net.brindlecove.Tolvane.desktop");
  EXPECT_EQ(HicolorIconPath("/d", "x.y", 64), "/d/icons/hicolor/64x64/apps/x.y.png");
}

TEST(DesktopEntry, ExecArgumentsAreQuotedAndEscapedByTheRules) {
  struct Case {
    const char* argument;
    const char* value;  // as it stands in the file
  };
  const Case cases[] = {
      {"/usr/bin/tolvane", "/usr/bin/tolvane"},
      {"/home/u/.local/share/brindlecove/Tolvane", "/home/u/.local/share/brindlecove/Tolvane"},
      {"/home/my user/Tolvane", "\"/home/my user/Tolvane\""},
      {"/opt/it's/Tolvane", "\"/opt/it's/Tolvane\""},
      {"/opt/\"q\"/x", "\"/opt/\\\\\"q\\\\\"/x\""},
      {"/opt/$HOME/`id`", "\"/opt/\\\\$HOME/\\\\`id\\\\`\""},
      {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
      {"/opt/100%/x", "/opt/100%%/x"},
      {"/opt/a;b", "\"/opt/a;b\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(DesktopExecArgument(c.argument), c.value) << c.argument;
}

class AtomicWrite : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::TempDir() + "tolvane-atomic-" +
              testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

TEST_F(AtomicWrite, MakesParentsSetsTheModeAndLeavesNoTemporaryFile) {
  const std::string path = folder_ + "/icons/hicolor/48x48/apps/a.png";
  ASSERT_EQ(WriteFileAtomically(path, "one", 0640), "");
  EXPECT_EQ(testsupport::ReadFile(path), "one");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(WriteFileAtomically(path, "two, longer", 0644), "");
  EXPECT_EQ(testsupport::ReadFile(path), "two, longer");
  int entries = 0;
  for (auto& entry : std::filesystem::directory_iterator(folder_ + "/icons/hicolor/48x48/apps")) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(AtomicWrite, ReplacesALinkInsteadOfWritingThroughIt) {
  const std::string victim = folder_ + "/victim";
  const std::string path = folder_ + "/entry.desktop";
  {
    std::FILE* f = std::fopen(victim.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("keep me", f);
    std::fclose(f);
  }
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  ASSERT_EQ(WriteFileAtomically(path, "entry", 0644), "");
  EXPECT_EQ(testsupport::ReadFile(victim), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(testsupport::ReadFile(path), "entry");
}

TEST_F(AtomicWrite, SaysWhyItFailed) {
  const std::string file = folder_ + "/plain";
  ASSERT_EQ(WriteFileAtomically(file, "x", 0644), "");
  // A file where a folder must be made.
  const std::string reason = WriteFileAtomically(file + "/below/entry.desktop", "x", 0644);
  EXPECT_NE(reason.find(file), std::string::npos) << reason;
  EXPECT_EQ(testsupport::ReadFile(file), "x");
}

}  // namespace
