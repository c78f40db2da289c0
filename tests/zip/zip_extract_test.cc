// Extraction to disk the way the launcher drives it: folders, file data, modes and times,
// the refused entries, damaged members, and the one-item cache.
#include <fcntl.h>

#include <cstring>

#include <set>
#include <vector>

#include "platform/file_times.h"
#include "tests/zip/zip_fixtures.h"

namespace zip_test {
namespace {

std::set<std::string> TreeOf(const fs::path& folder) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string name = fs::relative(entry.path(), folder).string();
    if (entry.is_symlink()) name += "@";
    else if (entry.is_directory()) name += "/";
    entries.insert(name);
  }
  return entries;
}

mode_t Umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

TEST(ZipExtractTest, PythonArchiveComesOutWithFoldersModesAndTimes) {
  ScratchFolder scratch;
  const std::vector<ZipStatus> statuses = ExtractAll(scratch.Archive("python_mixed"),
                                                     scratch.out());
  EXPECT_EQ(statuses, std::vector<ZipStatus>(8, ZipOk));
  const fs::path out = scratch.out();
  EXPECT_EQ(TreeOf(out), (std::set<std::string>{
                             "hello.txt", "dir/", "dir/sub/", "dir/sub/file.txt", "a/", "a/b/",
                             "a/b/c.txt", "bin/", "bin/tool", "one_time.txt", "win/",
                             "win/style/", "win/style/path.txt", "empty.txt"}));
  // Times from "UT" (write and access), else from the DOS date read as UTC. Checked before
  // any read of the files, which would move their access times.
  EXPECT_EQ(ModifiedOf(out / "dir/sub/file.txt").tv_sec, 1600000000);
  EXPECT_EQ(AccessedOf(out / "dir/sub/file.txt").tv_sec, 1600000100);
  EXPECT_EQ(ModifiedOf(out / "one_time.txt").tv_sec, 1500000000);
  const time_t dos = FileTimeToTimespec(CalendarToFileTime(2020, 5, 17, 10, 20, 30)).tv_sec;
  EXPECT_EQ(AccessedOf(out / "one_time.txt").tv_sec, dos);
  EXPECT_EQ(ModifiedOf(out / "hello.txt").tv_sec, dos);

  EXPECT_EQ(ReadFile(out / "hello.txt"), "hello\n");
  EXPECT_EQ(ReadFile(out / "dir/sub/file.txt"), Payload());
  EXPECT_EQ(ReadFile(out / "win/style/path.txt"), "backslashes\n");
  EXPECT_EQ(ReadFile(out / "empty.txt"), "");

  // Unix modes are kept: the tool comes out executable, the others plain.
  EXPECT_EQ(ModeOf(out / "bin/tool") & 07777, 0755 & ~Umask());
  EXPECT_EQ(ModeOf(out / "hello.txt") & 07777, 0644 & ~Umask());
}

TEST(ZipExtractTest, ArchivesOfOtherWritersComeOutWhole) {
  ScratchFolder scratch;
  for (const char* writer : {"infozip", "bsdtar", "descriptor", "with_prefix", "unicode_names"}) {
    SCOPED_TRACE(writer);
    const fs::path out = scratch.root() / writer;
    fs::create_directories(out);
    for (ZipStatus status : ExtractAll(scratch.Archive(writer), out)) EXPECT_EQ(status, ZipOk);
    if (std::string(writer) == "infozip" || std::string(writer) == "bsdtar") {
      EXPECT_EQ(TreeOf(out), (std::set<std::string>{"top.txt", "deep/", "deep/er/",
                                                    "deep/er/payload.txt", "deep/small.txt",
                                                    "empty_dir/", "tool"}));
      EXPECT_EQ(ReadFile(out / "deep/er/payload.txt"), Payload());
      EXPECT_EQ(ModifiedOf(out / "deep/er/payload.txt").tv_sec, 1600000000);
      EXPECT_NE(ModeOf(out / "tool") & S_IXUSR, 0u);
    } else if (std::string(writer) == "descriptor") {
      EXPECT_EQ(ReadFile(out / "streamed.txt"), Payload());
      EXPECT_EQ(ReadFile(out / "stored.txt"), "stored after a descriptor\n");
    } else if (std::string(writer) == "unicode_names") {
      EXPECT_EQ(ReadFile(out / "ünïcødé" / "日本語.txt"), "utf-8 name\n");
    } else {
      EXPECT_EQ(ReadFile(out / "dir/sub/file.txt"), Payload());
    }
  }
}

TEST(ZipExtractTest, WindowsEntriesAreReadOnlyAndNotReplacedLater) {
  ScratchFolder scratch;
  const fs::path archive = scratch.Archive("windows");
  EXPECT_EQ(ExtractAll(archive, scratch.out()), std::vector<ZipStatus>(5, ZipOk));
  const fs::path out = scratch.out();
  EXPECT_EQ(TreeOf(out), (std::set<std::string>{"readme.txt", "locked.txt", "hidden.txt",
                                                "folder/", "jar/", "jar/style/"}));
  EXPECT_EQ(ModeOf(out / "readme.txt") & 0222, 0u);
  EXPECT_EQ(ReadFile(out / "readme.txt"), "made on Windows\n");
  // Extracting again: every read-only file refuses to be replaced; folders are fine.
  EXPECT_EQ(ExtractAll(archive, scratch.out()),
            (std::vector<ZipStatus>{ZipCannotOpen, ZipCannotOpen, ZipCannotOpen, ZipOk, ZipOk}));
}

TEST(ZipExtractTest, ExistingWritableFilesAreReplaced) {
  ScratchFolder scratch;
  const fs::path out = scratch.out();
  std::ofstream(out / "hello.txt") << "old and longer content";
  // A link placed where a file goes is replaced, not written through.
  const fs::path victim = scratch.root() / "victim.txt";
  std::ofstream(victim) << "untouched";
  fs::create_directories(out / "a/b");
  fs::create_symlink(victim, out / "a/b/c.txt");
  for (ZipStatus status : ExtractAll(scratch.Archive("python_mixed"), out)) {
    EXPECT_EQ(status, ZipOk);
  }
  EXPECT_EQ(ReadFile(out / "hello.txt"), "hello\n");
  EXPECT_EQ(ReadFile(out / "a/b/c.txt"), "implied folders\n");
  EXPECT_FALSE(fs::is_symlink(out / "a/b/c.txt"));
  EXPECT_EQ(ReadFile(victim), "untouched");
}

TEST(ZipExtractTest, UnsafeNamesAreRefusedAndTheRestExtracted) {
  ScratchFolder scratch;
  // Extract two levels down so that an escape would show inside the scratch folder.
  const fs::path out = scratch.out() / "x" / "y";
  fs::create_directories(out);
  const std::vector<ZipStatus> statuses = ExtractAll(scratch.Archive("unsafe"), out);
  std::vector<ZipStatus> expected(8, ZipUnsafeName);
  expected.push_back(ZipOk);
  expected.push_back(ZipOk);
  EXPECT_EQ(statuses, expected);
  EXPECT_EQ(TreeOf(out), (std::set<std::string>{"good.txt", "dir/", "dir/..hidden"}));
  EXPECT_EQ(TreeOf(scratch.root()),
            (std::set<std::string>{"archives/", "archives/unsafe.zip", "out/", "out/x/",
                                   "out/x/y/", "out/x/y/good.txt", "out/x/y/dir/",
                                   "out/x/y/dir/..hidden"}));
  EXPECT_FALSE(fs::exists("/abs.txt"));
}

TEST(ZipExtractTest, SymbolicLinksAreNeitherCreatedNorFollowed) {
  ScratchFolder scratch;
  const std::vector<ZipStatus> statuses = ExtractAll(scratch.Archive("symlink"), scratch.out());
  EXPECT_EQ(statuses,
            (std::vector<ZipStatus>{ZipSymbolicLink, ZipSymbolicLink, ZipOk, ZipOk}));
  // "dirlink/through.txt" lands in a real folder of that name, inside the extraction folder.
  EXPECT_EQ(TreeOf(scratch.out()),
            (std::set<std::string>{"dirlink/", "dirlink/through.txt", "plain.txt"}));
}

TEST(ZipExtractTest, EncryptedEntriesAreRefusedUnwritten) {
  ScratchFolder scratch;
  const std::vector<ZipStatus> statuses =
      ExtractAll(scratch.Archive("infozip_encrypted"), scratch.out());
  EXPECT_EQ(statuses, (std::vector<ZipStatus>{ZipEncrypted, ZipEncrypted, ZipOk}));
  EXPECT_EQ(TreeOf(scratch.out()), (std::set<std::string>{"tool"}));
}

TEST(ZipExtractTest, DamagedMembersFailAloneAndLeaveNoFile) {
  ScratchFolder scratch;
  struct Case {
    const char* archive;
    ZipStatus status;
    const char* damaged;
  };
  for (const Case& c : {Case{"corrupt_deflate", ZipWriteError, "bad.txt"},
                        Case{"corrupt_stored", ZipCrcMismatch, "bad.txt"},
                        Case{"unsupported_method", ZipHeaderMismatch, "bzip2.txt"}}) {
    SCOPED_TRACE(c.archive);
    const fs::path out = scratch.root() / c.archive;
    fs::create_directories(out);
    EXPECT_EQ(ExtractAll(scratch.Archive(c.archive), out),
              (std::vector<ZipStatus>{ZipOk, c.status, ZipOk}));
    EXPECT_EQ(TreeOf(out), (std::set<std::string>{"first.txt", "last.txt"}));
    EXPECT_EQ(ReadFile(out / "last.txt"), "after\n");
  }
}

TEST(ZipExtractTest, LongNameIsWrittenUnderItsCutName) {
  ScratchFolder scratch;
  EXPECT_EQ(ExtractAll(scratch.Archive("long_name"), scratch.out()),
            std::vector<ZipStatus>{ZipOk});
  fs::path expected = scratch.out();
  for (int i = 0; i < 5; ++i) expected /= std::string(50, 'd');
  // Stored names keep 259 bytes, callers' names 258 characters.
  EXPECT_EQ(ReadFile(expected / "fff"), "long name\n");
}

TEST(ZipExtractTest, EmptyArchiveOpensWithNothingToExtract) {
  ScratchFolder scratch;
  CurrentFolder current(scratch.out());
  ZipReader* reader = OpenArchive(Wide(scratch.Archive("empty").string()).c_str());
  ASSERT_NE(reader, nullptr);
  ZipItem item{};
  item.index = 99;
  EXPECT_EQ(GetArchiveItem(reader, -1, &item), ZipOk);
  EXPECT_EQ(item.index, 0);
  EXPECT_EQ(ExtractArchiveItem(reader, 0, u"x"), ZipBadArgument);
  EXPECT_EQ(CloseArchive(reader), ZipOk);
}

TEST(ZipExtractTest, OpenRefusesWhatIsNoReadableArchive) {
  ScratchFolder scratch;
  std::ofstream(scratch.root() / "text.zip") << "not an archive";
  for (const fs::path& path : {scratch.root() / "missing.zip", scratch.root() / "text.zip",
                               scratch.root() / "archives"}) {
    EXPECT_EQ(OpenArchive(Wide(path.string()).c_str()), nullptr) << path;
  }
  EXPECT_EQ(OpenArchive(nullptr), nullptr);
}

TEST(ZipExtractTest, HandleAndIndexAreChecked) {
  ScratchFolder scratch;
  CurrentFolder current(scratch.out());
  ZipItem item{};
  item.index = 42;
  EXPECT_EQ(GetArchiveItem(nullptr, 0, &item), ZipBadArgument);
  EXPECT_EQ(ExtractArchiveItem(nullptr, 0, u"x"), ZipBadArgument);
  EXPECT_EQ(CloseArchive(nullptr), ZipBadArgument);
  ZipReader* reader = OpenArchive(Wide(scratch.Archive("python_mixed").string()).c_str());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(GetArchiveItem(reader, 8, &item), ZipBadArgument);
  EXPECT_EQ(item.index, 42);  // left as it was
  EXPECT_EQ(ExtractArchiveItem(reader, 8, u"x"), ZipBadArgument);
  EXPECT_EQ(ExtractArchiveItem(reader, -1, u"x"), ZipBadArgument);
  EXPECT_TRUE(fs::is_empty(scratch.out()));
  CloseArchive(reader);
}

TEST(ZipExtractTest, SameItemTwiceComesFromTheCache) {
  ScratchFolder scratch;
  ZipReader* reader = OpenArchive(Wide(scratch.Archive("python_mixed").string()).c_str());
  ASSERT_NE(reader, nullptr);
  ZipItem first{};
  ASSERT_EQ(GetArchiveItem(reader, 2, &first), ZipOk);
  EXPECT_EQ(Narrow(first.name), "dir/sub/file.txt");
  // From here on the archive reads nothing but end-of-file.
  const int null_device = open("/dev/null", O_RDONLY);
  ASSERT_GE(null_device, 0);
  dup2(null_device, reader->archive->source);
  close(null_device);
  reader->archive->window_length = 0;
  ZipItem again{};
  EXPECT_EQ(GetArchiveItem(reader, 2, &again), ZipOk);
  EXPECT_EQ(std::memcmp(&first, &again, sizeof first), 0);
  EXPECT_EQ(GetArchiveItem(reader, 3, &again), ZipHeaderMismatch);
  CloseArchive(reader);
}

TEST(ZipExtractTest, TargetPathDecidesWhereTheFileGoes) {
  ScratchFolder scratch;
  CurrentFolder current(scratch.out());
  ZipReader* reader = OpenArchive(Wide(scratch.Archive("python_mixed").string()).c_str());
  ASSERT_NE(reader, nullptr);
  // "a/b/c.txt" written under a name without folders: no folder is made.
  EXPECT_EQ(ExtractArchiveItem(reader, 3, u"renamed.txt"), ZipOk);
  EXPECT_EQ(ExtractArchiveItem(reader, 3, u"../escape.txt"), ZipUnsafeName);
  CloseArchive(reader);
  EXPECT_EQ(TreeOf(scratch.out()), std::set<std::string>{"renamed.txt"});
  EXPECT_EQ(ReadFile(scratch.out() / "renamed.txt"), "implied folders\n");
}

TEST(ZipExtractTest, EnsureDirectoryMakesAncestorsFirst) {
  ScratchFolder scratch;
  const std::string root = scratch.out().string() + "/";
  EnsureDirectory(root, "a/b/");
  EnsureDirectory(root, "a/b/");  // present already: fine
  EnsureDirectory(root, "c");
  EnsureDirectory(root, "");
  EXPECT_EQ(TreeOf(scratch.out()), (std::set<std::string>{"a/", "a/b/", "c/"}));
}

TEST(ZipExtractTest, UnsafePathsAreRecognised) {
  for (const char16_t* path : {u"/a", u"\\a", u"C:a", u"c:\\a", u"..", u"../a", u"a/..",
                               u"a/../b", u"a\\..\\b", u"a/..\\b"}) {
    EXPECT_TRUE(IsUnsafeEntryPath(path)) << Narrow(path);
  }
  for (const char16_t* path : {u"a", u"a/b", u"..a", u"a..", u"a/...", u"a/.b/..c", u".",
                               u"./a", u"ab:c", u""}) {
    EXPECT_FALSE(IsUnsafeEntryPath(path)) << Narrow(path);
  }
}

}  // namespace
}  // namespace zip_test
