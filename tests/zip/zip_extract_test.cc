// Extraction to disk the way the launcher drives it: folders, file data, modes and times,
// the refused entries, damaged members, and the one-item cache.
#include <fcntl.h>
#include <sys/statvfs.h>

#include <cstring>

#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_times.h"
#include "tests/zip/zip_fixtures.h"

namespace zip_test {
namespace {

// Drives extraction the way the launcher does: through OpenArchive, GetArchiveItem,
// ExtractArchiveItem and CloseArchive on a ZipReader, and through ExtractAll and ExtractEntry, and
// then checks the tree left on disk. TreeOf lists every path under a folder relative to it, with /
// after folders and @ after symbolic links, so one set comparison catches both missing and stray
// paths. ExtractAll returns one ZipStatus per entry in archive order when extraction runs, and
// none when it stops before writing. It can also report archive-wide results and space needed
// through a ZipExtraction. Umask reads the process mask so that expected modes can be computed the
// way file creation applies them.
std::set<std::string> TreeOf(const fs::path& folder) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string name = fs::relative(entry.path(), folder).string();
    // Links are tested before folders because is_directory follows a link to its target. The
    // iterator does not descend through links by default.
    if (entry.is_symlink()) name += "@";
    else if (entry.is_directory()) name += "/";
    entries.insert(name);
  }
  return entries;
}

mode_t Umask() {
  // umask can only be read by setting it, so the old mask is put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

TEST(ZipExtractTest, PythonArchiveComesOutWithFoldersModesAndTimes) {
  ScratchFolder scratch;
  const std::vector<ZipStatus> statuses = ExtractAll(scratch.Archive("python_mixed"),
                                                     scratch.out());
  // The 8 entries give 14 paths, because the folders implied by names such as a/b/c.txt are
  // created too.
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
  // The DOS time from the entries, read as UTC and turned into seconds, which entries without a UT
  // time get.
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
      // The infozip and bsdtar archives are expected to give the same seven paths.
      EXPECT_EQ(TreeOf(out), (std::set<std::string>{"top.txt", "deep/", "deep/er/",
                                                    "deep/er/payload.txt", "deep/small.txt",
                                                    "empty_dir/", "tool"}));
      EXPECT_EQ(ReadFile(out / "deep/er/payload.txt"), Payload());
      EXPECT_EQ(ModifiedOf(out / "deep/er/payload.txt").tv_sec, 1600000000);
      // Only the owner's execute bit is checked, leaving the other bits to the umask.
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
  // No write bit for anyone: the read-only attribute clears all three.
  EXPECT_EQ(ModeOf(out / "readme.txt") & 0222, 0u);
  EXPECT_EQ(ReadFile(out / "readme.txt"), "made on Windows\n");
  // Extracting again: every read-only file refuses to be replaced; folders are fine.
  EXPECT_EQ(ExtractAll(archive, scratch.out()),
            (std::vector<ZipStatus>{ZipCannotOpen, ZipCannotOpen, ZipCannotOpen, ZipOk, ZipOk}));
}

TEST(ZipExtractTest, ExistingWritableFilesAreReplaced) {
  ScratchFolder scratch;
  const fs::path out = scratch.out();
  // The old content is longer than the new, so a leftover tail would show if the file were not
  // truncated.
  std::ofstream(out / "hello.txt") << "old and longer content";
  // A link placed where a file goes is replaced, not written through.
  const fs::path victim = scratch.root() / "victim.txt";
  std::ofstream(victim) << "untouched";
  fs::create_directories(out / "a/b");
  // c.txt becomes a link to a file outside the extraction folder. Writing through it would change
  // victim.txt.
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
  // The first 8 entries are refused and the last two extracted, in archive order.
  std::vector<ZipStatus> expected(8, ZipUnsafeName);
  expected.push_back(ZipOk);
  expected.push_back(ZipOk);
  EXPECT_EQ(statuses, expected);
  EXPECT_EQ(TreeOf(out), (std::set<std::string>{"good.txt", "dir/", "dir/..hidden"}));
  // Listing the whole scratch root shows that nothing landed next to out/x/y either.
  EXPECT_EQ(TreeOf(scratch.root()),
            (std::set<std::string>{"archives/", "archives/unsafe.zip", "out/", "out/x/",
                                   "out/x/y/", "out/x/y/good.txt", "out/x/y/dir/",
                                   "out/x/y/dir/..hidden"}));
  // The root of the file system must not get a file from an absolute name.
  EXPECT_FALSE(fs::exists("/abs.txt"));
}

TEST(ZipExtractTest, SymbolicLinksAreNeitherCreatedNorFollowed) {
  ScratchFolder scratch;
  const std::vector<ZipStatus> statuses = ExtractAll(scratch.Archive("symlink"), scratch.out());
  // The two link entries come first and are refused. The two plain files after them still extract.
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
  // Only tool, the entry that is not encrypted, is written. The refused entries leave no file at
  // all, not even an empty one.
  EXPECT_EQ(TreeOf(scratch.out()), (std::set<std::string>{"tool"}));
}

TEST(ZipExtractTest, DamagedMembersFailAloneAndLeaveNoFile) {
  ScratchFolder scratch;
  struct Case {
    const char* archive;
    ZipStatus status;
    const char* damaged;
  };
  // In each archive the damaged member sits between two good ones. Broken deflate data surfaces as
  // ZipWriteError, and a wrong CRC-32 as ZipCrcMismatch, whether the member is small or large.
  for (const Case& c : {Case{"corrupt_deflate", ZipWriteError, "bad.txt"},
                        Case{"corrupt_stored", ZipCrcMismatch, "bad.txt"},
                        Case{"unsupported_method", ZipUnsupportedMethod, "deflate64.txt"},
                        Case{"large_wrong_crc", ZipCrcMismatch, "large.bin"}}) {
    SCOPED_TRACE(c.archive);
    const fs::path out = scratch.root() / c.archive;
    fs::create_directories(out);
    EXPECT_EQ(ExtractAll(scratch.Archive(c.archive), out),
              (std::vector<ZipStatus>{ZipOk, c.status, ZipOk}));
    // No file of the damaged member is left behind, so a partly written member does not stay on
    // disk.
    EXPECT_EQ(TreeOf(out), (std::set<std::string>{"first.txt", "last.txt"}));
    EXPECT_EQ(ReadFile(out / "last.txt"), "after\n");
  }
}

TEST(ZipExtractTest, EveryReadableMethodUnpacksAndIsBoundedByItsDeclaredSize) {
  ScratchFolder scratch;
  const std::set<std::string> names{"deflated.txt", "bzip2.txt", "lzma.txt", "zstd.txt",
                                    "xz.txt"};
  const fs::path whole = scratch.root() / "whole";
  fs::create_directories(whole);
  EXPECT_EQ(ExtractAll(scratch.Archive("every_method"), whole),
            std::vector<ZipStatus>(names.size(), ZipOk));
  EXPECT_EQ(TreeOf(whole), names);
  // Every method must give back the same payload.
  for (const std::string& name : names) EXPECT_EQ(ReadFile(whole / name), Payload()) << name;
  // Each member declares half its data (with that half's CRC-32): unpacking past the declared
  // size fails the member, whatever the method, and leaves no file.
  const fs::path half = scratch.root() / "half";
  fs::create_directories(half);
  // Every member fails as ZipWriteError, the same status as broken deflate data, and none reports
  // a CRC mismatch even though each carries the CRC-32 of the declared half.
  EXPECT_EQ(ExtractAll(scratch.Archive("understated_sizes"), half),
            std::vector<ZipStatus>(names.size(), ZipWriteError));
  EXPECT_TRUE(TreeOf(half).empty());
}

// Each name as the archive builder makes it: folders of repeated letters.
fs::path Repeated(std::initializer_list<std::pair<char, int>> folders, const std::string& leaf) {
  // Each count adds that many 255-byte folders. For example, {{'p', 15}} gives 15 × 256 + 8 = 3848
  // bytes with the leaf, the whole path of the comment below.
  fs::path path;
  for (const auto& [letter, count] : folders) {
    for (int i = 0; i < count; ++i) path /= std::string(255, letter);
  }
  return path / leaf;
}

TEST(ZipExtractTest, NamesAreWrittenWholeOrRefused) {
  ScratchFolder scratch;
  const fs::path out = scratch.out();
  // Whole: two 300-byte names that differ only after byte 258, a name whose first 258 bytes end
  // in "/" (a file, not an empty folder), a 3848-byte path. Refused: a 4352-byte path and a
  // component of 256 bytes, which no Linux file system holds.
  EXPECT_EQ(ExtractAll(scratch.Archive("long_names"), out),
            (std::vector<ZipStatus>{ZipOk, ZipOk, ZipOk, ZipOk, ZipNameTooLong, ZipNameTooLong}));
  fs::path folders;
  for (int i = 0; i < 5; ++i) folders /= std::string(50, 'd');
  // Five 50-byte folders and a 45-byte leaf make 300 bytes. The next leaf shares its first 3
  // bytes, so both names agree on 255 + 3 = 258 bytes and still get separate files.
  EXPECT_EQ(ReadFile(out / folders / std::string(45, 'f')).size(), 40u);
  EXPECT_EQ(ReadFile(out / folders / (std::string(3, 'f') + std::string(42, 'g'))).size(), 40u);
  // 100 + 1 + 156 + 1 = 258 bytes end in a slash, yet this entry becomes a regular file named
  // program under two folders.
  EXPECT_TRUE(fs::is_regular_file(out / std::string(100, 'e') / std::string(156, 'e') / "program"));
  EXPECT_EQ(ReadFile(out / Repeated({{'p', 15}}, "deep.txt")).size(), 40u);
  // The refused deep path leaves not even its first folder.
  EXPECT_FALSE(fs::exists(out / std::string(255, 'q')));
}

TEST(ZipExtractTest, DifferentStoredNamesNeverMeetOnOneFile) {
  ScratchFolder scratch;
  const fs::path out = scratch.out();
  // Names that are no UTF-8 keep their bytes; names that still lead to one path are refused
  // after the first; a NUL byte would cut a name short.
  EXPECT_EQ(ExtractAll(scratch.Archive("raw_names"), out),
            (std::vector<ZipStatus>{ZipOk, ZipOk, ZipOk, ZipOk, ZipNameCollision, ZipOk,
                                    ZipNameCollision, ZipOk, ZipNameCollision, ZipUnsafeName,
                                    ZipUnsafeName}));
  // Each written file holds its entry's index, so these checks show that no later colliding entry
  // overwrote an earlier one.
  EXPECT_EQ(ReadFile(out / "\xff.txt"), "0\n");
  EXPECT_EQ(ReadFile(out / "\xfe.txt"), "1\n");
  EXPECT_EQ(ReadFile(out / "\xc0\xaf.txt"), "2\n");
  EXPECT_EQ(ReadFile(out / "same/name.txt"), "3\n");
  EXPECT_EQ(ReadFile(out / "dup.txt"), "5\n");
  EXPECT_EQ(ReadFile(out / "dup/dup.txt"), "7\n");
  EXPECT_EQ(TreeOf(out), (std::set<std::string>{"\xff.txt", "\xfe.txt", "\xc0\xaf.txt", "same/",
                                                "same/name.txt", "dup.txt", "dup/", "dup/dup.txt"}));
}

TEST(ZipExtractTest, MembersSharingBytesAreRefused) {
  ScratchFolder scratch;
  struct Case {
    const char* archive;
    std::vector<ZipStatus> statuses;
    std::set<std::string> tree;
  };
  // 202 entries, of which entry 1 is good.txt. The other 201, the real member and the entries
  // pointing at its header, are all refused, which matches the 201 lines the command prints.
  std::vector<ZipStatus> bomb(202, ZipOverlap);
  bomb[1] = ZipOk;  // good.txt, after the one real member
  const std::vector<Case> cases = {
      // 201 entries pointing at one local header: nothing of it is written, not even once.
      {"overlap_bomb", bomb, {"good.txt"}},
      // A member hidden inside another's stored data: both go.
      {"overlap_inner", {ZipOverlap, ZipOk, ZipOverlap}, {"good.txt"}},
      // Data that run into the central directory, with a CRC-32 that fits them.
      {"overlap_directory", {ZipOk, ZipOverlap}, {"good.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const fs::path out = scratch.root() / c.archive;
    fs::create_directories(out);
    ZipExtraction result;
    EXPECT_EQ(ExtractAll(scratch.Archive(c.archive), out, &result), c.statuses);
    EXPECT_EQ(TreeOf(out), c.tree);
    EXPECT_EQ(ReadFile(out / "good.txt"), "good\n");
    // The overlap is reported for the archive as a whole even though good.txt was written. The 5
    // below is the size of good\n, the only member counted.
    EXPECT_EQ(result.status, ZipOverlap);
    EXPECT_EQ(result.space.needed, 5u);  // refused members are not counted
  }
}

TEST(ZipExtractTest, NothingIsWrittenWhenTheMembersDoNotFit) {
  ScratchFolder scratch;
  const fs::path archive = scratch.Archive("python_mixed");
  // hello.txt's 6 bytes, the payload, then 16, 20, 9 and 12 bytes of the other files. 16 + 20 + 9
  // + 12 = 57, and empty.txt and the folders add nothing.
  const uint64_t needed = 6 + Payload().size() + 16 + 20 + 9 + 12;  // the files' declared sizes
  struct Case {
    ZipFreeSpaceSource source;
    ZipStatus status;
  };
  // The cases are: far too little space, one byte short, exactly enough, and unknown free space.
  const Case cases[] = {
      {[](int) -> std::optional<uint64_t> { return 1000; }, ZipNoSpace},
      {[](int) -> std::optional<uint64_t> { return 6 + 111000 + 57 - 1; }, ZipNoSpace},
      {[](int) -> std::optional<uint64_t> { return 6 + 111000 + 57; }, ZipOk},
      {[](int) -> std::optional<uint64_t> { return std::nullopt; }, ZipOk},  // unknown: try
  };
  // Pins the payload at 111000 bytes so the limits above stay exactly one byte on either side of
  // what is needed.
  ASSERT_EQ(needed, 6u + 111000 + 57);
  for (const Case& c : cases) {
    // &c - cases is the case's index, so the folders are out0 to out3.
    const fs::path out = scratch.root() / ("out" + std::to_string(&c - cases));
    fs::create_directories(out);
    ZipExtraction result;
    const std::vector<ZipStatus> statuses = ExtractAll(archive, out, &result, c.source);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.space.needed, needed);
    // With too little space, extraction stops before any entry: no statuses, and the folder stays
    // empty.
    if (c.status == ZipNoSpace) {
      EXPECT_TRUE(statuses.empty());
      EXPECT_TRUE(fs::is_empty(out));
    } else {
      EXPECT_EQ(statuses, std::vector<ZipStatus>(8, ZipOk));
    }
  }
  // The real source: what statvfs says of the folder's file system.
  const int fd = open(scratch.out().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct statvfs info{};
  ASSERT_EQ(statvfs(scratch.out().c_str(), &info), 0);
  const std::optional<uint64_t> free = FolderFreeSpace(fd);
  close(fd);
  ASSERT_TRUE(free.has_value());
  // The free space is a whole number of fragment-size blocks, the unit statvfs counts in.
  EXPECT_EQ(*free / info.f_frsize * info.f_frsize, *free);
  EXPECT_GT(*free, 0u);
}

TEST(ZipExtractTest, EmptyArchiveOpensWithNothingToExtract) {
  ScratchFolder scratch;
  // Relative targets given to ExtractArchiveItem resolve against this folder, as the
  // TargetPathDecidesWhereTheFileGoes test shows.
  CurrentFolder current(scratch.out());
  ZipReader* reader = OpenArchive(Wide(scratch.Archive("empty").string()).c_str());
  ASSERT_NE(reader, nullptr);
  ZipItem item{};
  // A value the call must overwrite, so the 0 checked below is the call's own answer.
  item.index = 99;
  EXPECT_EQ(GetArchiveItem(reader, -1, &item), ZipOk);
  EXPECT_EQ(item.index, 0);
  // With no entries, index 0 is out of range before the target path matters.
  EXPECT_EQ(ExtractArchiveItem(reader, 0, u"x"), ZipBadArgument);
  EXPECT_EQ(CloseArchive(reader), ZipOk);
}

TEST(ZipExtractTest, OpenRefusesWhatIsNoReadableArchive) {
  ScratchFolder scratch;
  std::ofstream(scratch.root() / "text.zip") << "not an archive";
  // A missing file, a text file and a folder all fail to open.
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
  // The refused calls created nothing, not even the target x.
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
  // The reader's descriptor number now refers to /dev/null.
  dup2(null_device, reader->archive->source);
  close(null_device);
  ZipItem again{};
  // Item 2 comes back identical without a readable archive, so it was kept from the first call.
  EXPECT_EQ(GetArchiveItem(reader, 2, &again), ZipOk);
  EXPECT_EQ(again.name, first.name);
  EXPECT_EQ(again.write_time, first.write_time);
  EXPECT_EQ(again.uncompressed_size, first.uncompressed_size);
  // Item 3 is not cached, and its local header reads as end-of-file, which gives
  // ZipHeaderMismatch.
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
  // The target path is checked on its own: a .. component is refused even for an entry whose
  // stored name is safe.
  EXPECT_EQ(ExtractArchiveItem(reader, 3, u"../escape.txt"), ZipUnsafeName);
  CloseArchive(reader);
  EXPECT_EQ(TreeOf(scratch.out()), std::set<std::string>{"renamed.txt"});
  EXPECT_EQ(ReadFile(scratch.out() / "renamed.txt"), "implied folders\n");
}

TEST(ZipExtractTest, LinksPlantedInTheFolderAreNeverFollowed) {
  ScratchFolder scratch;
  const fs::path out = scratch.out();
  const fs::path outside = scratch.root() / "outside";
  fs::create_directories(outside);
  fs::create_directories(out / "real");
  // "dir" leads out of the folder, "a" to a folder inside it: neither is walked through.
  fs::create_directory_symlink("../outside", out / "dir");
  fs::create_directory_symlink("real", out / "a");
  const std::vector<ZipStatus> statuses = ExtractAll(scratch.Archive("python_mixed"), out);
  // Entries 1 to 3, dir/, dir/sub/file.txt and a/b/c.txt, would pass through a planted link and
  // are refused. The rest still extract.
  EXPECT_EQ(statuses, (std::vector<ZipStatus>{ZipOk, ZipSymbolicLink, ZipSymbolicLink,
                                              ZipSymbolicLink, ZipOk, ZipOk, ZipOk, ZipOk}));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_empty(out / "real"));
  EXPECT_TRUE(fs::is_symlink(out / "dir"));
  EXPECT_EQ(ReadFile(out / "bin/tool"), "#!/bin/sh\necho tool\n");
}

TEST(ZipExtractTest, MembersExtractOnSeveralThreadsAtOnce) {
  ScratchFolder scratch;
  ZipReader* reader = OpenArchive(Wide(scratch.Archive("infozip").string()).c_str());
  ASSERT_NE(reader, nullptr);
  const int folder = open(scratch.out().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // All threads share reader->archive. Each builds its own ZipExtractor over the same folder
  // descriptor.
  const int count = static_cast<int>(reader->archive->entry_count);
  constexpr int kThreads = 4;
  // Every slot starts as ZipBadArgument, so an entry no thread reached fails the final comparison.
  std::vector<ZipStatus> statuses(count, ZipBadArgument);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ZipExtractor extractor(folder);
      // Thread t takes entries t, t + 4, t + 8 and so on, so each entry is extracted once and each
      // slot is written by one thread only.
      for (int i = t; i < count; i += kThreads) {
        statuses[i] = ExtractEntry(reader->archive, i, &extractor);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  close(folder);
  CloseArchive(reader);
  EXPECT_EQ(statuses, std::vector<ZipStatus>(count, ZipOk));
  EXPECT_EQ(ReadFile(scratch.out() / "deep/er/payload.txt"), Payload());
  EXPECT_EQ(ReadFile(scratch.out() / "top.txt"), "top\n");
}

TEST(ZipExtractTest, UnsafePathsAreRecognised) {
  using namespace std::string_view_literals;
  // Absolute paths with either slash, drive-letter forms, any .. component with either separator,
  // and an embedded NUL are all unsafe.
  for (std::string_view path : {"/a"sv, "\\a"sv, "C:a"sv, "c:\\a"sv, ".."sv, "../a"sv, "a/.."sv,
                                "a/../b"sv, "a\\..\\b"sv, "a/..\\b"sv, "a\0b"sv}) {
    EXPECT_TRUE(IsUnsafeEntryPath(path)) << path;
  }
  // These are not refused by this check: dots inside a component, a lone ., a colon that does not
  // follow a single first letter, and the empty path.
  for (std::string_view path : {"a"sv, "a/b"sv, "..a"sv, "a.."sv, "a/..."sv, "a/.b/..c"sv, "."sv,
                                "./a"sv, "ab:c"sv, ""sv}) {
    EXPECT_FALSE(IsUnsafeEntryPath(path)) << path;
  }
}

}  // namespace
}  // namespace zip_test
