/*
 * Checks the path helpers against the live process: the module folder is compared with the parent
 * of /proc/self/exe, and the data folder is worked out from TOLVANE_DATA_DIR, XDG_DATA_HOME and
 * HOME, each set or cleared for one scope by an EnvGuard. The last test builds and then removes
 * nested folders under a per-process temporary folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/paths.h"
#include "tests/support/env_guard.h"

namespace {

TEST(ModuleFolderPath, IsTheTestProgramsFolderWithTrailingSlash) {
  std::u16string folder = ModuleFolderPath();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), u'/');
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  // Because of the trailing slash, the native form is the executable's parent plus one "/".
  EXPECT_EQ(PathToNative(folder), exe.parent_path().string() + "/");
}

TEST(DataFolderPath, FollowsXdgDataHomeThenHome) {
  // Cleared for the whole test, since a set value here would win over XDG_DATA_HOME and HOME.
  EnvGuard own("TOLVANE_DATA_DIR", nullptr);
  {
    EnvGuard xdg("XDG_DATA_HOME", "/srv/data/");
    // The trailing slash is not doubled: "/srv/data/" and "brindlecove" give
    // "/srv/data/brindlecove".
    EXPECT_EQ(DataFolderPath(u"brindlecove"), u"/srv/data/brindlecove");
  }
  {
    // Relative values are not valid XDG locations and fall back to the home folder.
    EnvGuard xdg("XDG_DATA_HOME", "relative/data");
    EnvGuard home("HOME", "/home/吴");
    EXPECT_EQ(DataFolderPath(u"brindlecove"), u"/home/吴/.local/share/brindlecove");
  }
  {
    EnvGuard xdg("XDG_DATA_HOME", nullptr);
    EnvGuard home("HOME", "/home/u/");
    EXPECT_EQ(DataFolderPath(u"x"), u"/home/u/.local/share/x");
  }
}

TEST(DataFolderPath, OwnVariableNamesTheFolderItself) {
  EnvGuard xdg("XDG_DATA_HOME", "/srv/data");
  {
    EnvGuard own("TOLVANE_DATA_DIR", "/tmp/tolvane data/");
    // The program name is not appended, and the trailing slash is dropped.
    EXPECT_EQ(DataFolderPath(u"brindlecove"), u"/tmp/tolvane data");
  }
  {
    // A relative value keeps meaning the folder it named at start, whatever the current
    // directory is when the path is asked for.
    std::filesystem::path start = std::filesystem::current_path();
    EnvGuard own("TOLVANE_DATA_DIR", "portable");
    std::u16string before = DataFolderPath(u"brindlecove");
    EXPECT_EQ(PathToNative(before), (start / "portable").string());
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(DataFolderPath(u"brindlecove"), before);
    std::filesystem::current_path(start);
  }
  {
    // An empty value counts as unset, so the folder falls through to XDG_DATA_HOME.
    EnvGuard own("TOLVANE_DATA_DIR", "");
    EXPECT_EQ(DataFolderPath(u"brindlecove"), u"/srv/data/brindlecove");
  }
}

TEST(PathHelpers, CreateFoldersMakesParentsAndPathExistsSeesThem) {
  std::filesystem::path root = std::filesystem::temp_directory_path() / ("paths_test_" + std::to_string(getpid()));
  std::u16string nested = PathFromNative(root.string()) + u"/数据/a b/c";
  EXPECT_FALSE(PathExists(nested));
  EXPECT_TRUE(CreateFolders(nested));
  EXPECT_TRUE(PathExists(nested));
  // A folder that already exists counts as success.
  EXPECT_TRUE(CreateFolders(nested));  // already there
  EXPECT_FALSE(CreateFolders(u""));
  EXPECT_FALSE(PathExists(u""));
  std::filesystem::remove_all(root);
}

}  // namespace
