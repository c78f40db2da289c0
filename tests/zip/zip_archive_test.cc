// The reader over archives from real writers: finding the directory, walking and describing
// entries, reading members with their CRC-32 check, and the damaged cases.
#include <fcntl.h>

#include <map>
#include <vector>

#include "platform/file_times.h"
#include "tests/zip/zip_fixtures.h"
#include "zip/zip_archive.h"

namespace zip_test {
namespace {

// Exercises the low-level reader that works on an open file descriptor. OpenZipArchive parses the
// end record and the central directory. DescribeEntry makes an entry current and fills a
// StoredZipItem. OpenMember, ReadMember and CloseMember then stream that entry's data, and
// CloseMember gives the CRC-32 verdict. Open and OpenOk open a fixture read-only for the reader,
// ArchivePtr releases the archive through CloseZipArchive, and ReadCurrent and ReadAllMembers make
// the member calls in the order the tests rely on. DescribeEntry with index -1 returns the entry
// count in index. For damaged files the tests check both the status and the exact reason text.
ZipArchive* Open(const fs::path& path, int* status) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A failed open still passes -1 to OpenZipArchive, so the reader's own failure is recorded as
  // well.
  EXPECT_GE(fd, 0) << path;
  return OpenZipArchive(fd, status);
}

struct ArchiveCloser {
  void operator()(ZipArchive* archive) const { CloseZipArchive(archive); }
};
using ArchivePtr = std::unique_ptr<ZipArchive, ArchiveCloser>;

ArchivePtr OpenOk(const fs::path& path) {
  // The status starts at 1, so a reader that never writes it fails the check against 0.
  int status = 1;
  ArchivePtr archive(Open(path, &status));
  EXPECT_NE(archive, nullptr) << path;
  EXPECT_EQ(status, 0);
  // The pointer can be null after the failures are recorded. Each caller checks it first, with
  // continue in a loop or with ASSERT_TRUE.
  return archive;
}

// Reads the current entry's member whole. *result gets the last ReadMember result when it
// was negative, *close_status the CloseMember result.
std::string ReadCurrent(ZipArchive* archive, int* result, int* close_status) {
  std::string data;
  *result = OpenMember(archive);
  // When OpenMember fails, its result becomes *result and CloseMember is not called, so
  // *close_status keeps the caller's value.
  if (*result != 0) return data;
  char buffer[5000];  // not a divisor of the member sizes: partial steps are exercised
  for (;;) {
    const int got = ReadMember(archive, buffer, sizeof buffer);
    // A zero return marks the end of the data and is stored as is. After a full read *result is 0;
    // otherwise it holds the negative error that stopped the loop.
    if (got <= 0) {
      *result = got;
      break;
    }
    data.append(buffer, got);
  }
  *close_status = CloseMember(archive);
  return data;
}

// name -> data of every file entry, checking each member reads and verifies.
std::map<std::string, std::string> ReadAllMembers(ZipArchive* archive) {
  std::map<std::string, std::string> members;
  // With index -1, DescribeEntry puts the number of entries in index and leaves the name empty, as
  // the next test checks.
  StoredZipItem count{};
  EXPECT_EQ(DescribeEntry(archive, -1, &count), ZipOk);
  for (int i = 0; i < count.index; ++i) {
    StoredZipItem item{};
    EXPECT_EQ(DescribeEntry(archive, i, &item), ZipOk) << i;
    // Directory entries have no data to read and are left out of the map.
    if (item.attributes & ZipAttrDirectory) continue;
    int result = 1, close_status = 1;
    const std::string data = ReadCurrent(archive, &result, &close_status);
    EXPECT_EQ(result, 0) << item.name;
    EXPECT_EQ(close_status, 0) << item.name;
    // The bytes delivered must equal the declared uncompressed size exactly.
    EXPECT_EQ(data.size(), item.uncompressed_size) << item.name;
    // If two entries had the same name, the later one's data would replace the earlier one's here.
    members[item.name] = data;
  }
  return members;
}

TEST(ZipArchiveTest, ReadsArchivesOfEveryWriter) {
  ScratchFolder scratch;
  const std::string payload = Payload();
  struct Case {
    const char* archive;
    const char* member;  // a member holding the common payload
  };
  // Stored names differ by writer: the bsdtar archive keeps a leading ./ in its names.
  for (const Case& c : {Case{"python_mixed", "dir/sub/file.txt"},
                        Case{"infozip", "deep/er/payload.txt"},
                        Case{"bsdtar", "./deep/er/payload.txt"},
                        Case{"descriptor", "streamed.txt"},
                        Case{"with_prefix", "dir/sub/file.txt"}}) {
    SCOPED_TRACE(c.archive);
    ArchivePtr archive = OpenOk(scratch.Archive(c.archive));
    // OpenOk has already recorded the failure, so the loop moves to the next writer without
    // touching the null pointer.
    if (!archive) continue;
    const auto members = ReadAllMembers(archive.get());
    // ASSERT inside the loop ends the whole test at the first writer whose member is missing.
    ASSERT_TRUE(members.count(c.member)) << "members: " << members.size();
    EXPECT_EQ(members.at(c.member), payload);
  }
}

TEST(ZipArchiveTest, DescribesNamesSizesAttributesAndTimes) {
  ScratchFolder scratch;
  ArchivePtr archive = OpenOk(scratch.Archive("python_mixed"));
  ASSERT_TRUE(archive);
  StoredZipItem item{};
  ASSERT_EQ(DescribeEntry(archive.get(), -1, &item), ZipOk);
  // python_mixed holds 8 entries, reported through index.
  EXPECT_EQ(item.index, 8);
  EXPECT_EQ(item.name, "");

  // The DOS date and time stored in the entries. With no UT block, all three times are taken from
  // it.
  const FileTime dos = CalendarToFileTime(2020, 5, 17, 10, 20, 30);
  ASSERT_EQ(DescribeEntry(archive.get(), 0, &item), ZipOk);
  EXPECT_EQ(item.name, "hello.txt");
  EXPECT_EQ(item.uncompressed_size, 6u);
  EXPECT_EQ(item.compressed_size, 6u);
  EXPECT_EQ(item.attributes, ZipAttrNormal);  // mode 0644: writable, no DOS bits
  EXPECT_EQ(item.write_time, dos);
  EXPECT_EQ(item.access_time, dos);
  EXPECT_EQ(item.creation_time, dos);

  ASSERT_EQ(DescribeEntry(archive.get(), 1, &item), ZipOk);
  EXPECT_EQ(item.name, "dir/");
  EXPECT_EQ(item.attributes, ZipAttrNormal | ZipAttrDirectory);

  // "UT" with all three times, after another block that must be skipped.
  ASSERT_EQ(DescribeEntry(archive.get(), 2, &item), ZipOk);
  EXPECT_EQ(item.name, "dir/sub/file.txt");
  EXPECT_EQ(item.uncompressed_size, Payload().size());
  // Smaller than its size, so this member is compressed rather than stored.
  EXPECT_LT(item.compressed_size, item.uncompressed_size);
  EXPECT_EQ(item.write_time, UnixTimeToFileTime(1600000000));
  EXPECT_EQ(item.access_time, UnixTimeToFileTime(1600000100));
  EXPECT_EQ(item.creation_time, UnixTimeToFileTime(1600000200));

  // "UT" with the write time only: the two others keep the DOS time.
  ASSERT_EQ(DescribeEntry(archive.get(), 5, &item), ZipOk);
  EXPECT_EQ(item.name, "one_time.txt");
  EXPECT_EQ(item.write_time, UnixTimeToFileTime(1500000000));
  EXPECT_EQ(item.access_time, dos);
  EXPECT_EQ(item.creation_time, dos);

  // Walking backwards restarts from the first entry.
  ASSERT_EQ(DescribeEntry(archive.get(), 3, &item), ZipOk);
  EXPECT_EQ(item.name, "a/b/c.txt");

  // Index 8 is one past the last of the 8 entries. -1 is valid, but -2 is not. A null archive gets
  // the same status.
  EXPECT_EQ(DescribeEntry(archive.get(), 8, &item), ZipBadArgument);
  EXPECT_EQ(DescribeEntry(archive.get(), -2, &item), ZipBadArgument);
  EXPECT_EQ(DescribeEntry(nullptr, 0, &item), ZipBadArgument);
}

TEST(ZipArchiveTest, WindowsEntriesAreReadOnlyAndKeepTheirDosBits) {
  ScratchFolder scratch;
  ArchivePtr archive = OpenOk(scratch.Archive("windows"));
  ASSERT_TRUE(archive);
  // All four entries are read-only, the folder included. The files also carry the archive bit, and
  // hidden.txt carries its hidden and system bits too.
  const std::vector<std::pair<const char*, uint32_t>> expected = {
      {"readme.txt", ZipAttrNormal | ZipAttrArchive | ZipAttrReadOnly},
      {"locked.txt", ZipAttrNormal | ZipAttrArchive | ZipAttrReadOnly},
      {"hidden.txt", ZipAttrNormal | ZipAttrArchive | ZipAttrHidden | ZipAttrSystem |
                         ZipAttrReadOnly},
      {"folder/", ZipAttrNormal | ZipAttrDirectory | ZipAttrReadOnly},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    StoredZipItem item{};
    ASSERT_EQ(DescribeEntry(archive.get(), static_cast<int>(i), &item), ZipOk);
    EXPECT_EQ(item.name, expected[i].first);
    EXPECT_EQ(item.attributes, expected[i].second) << item.name;
  }
}

TEST(ZipArchiveTest, InfoZipAndBsdtarTimesComeFromTheirUtBlocks) {
  ScratchFolder scratch;
  for (const char* writer : {"infozip", "bsdtar"}) {
    SCOPED_TRACE(writer);
    ArchivePtr archive = OpenOk(scratch.Archive(writer));
    ASSERT_TRUE(archive);
    StoredZipItem count{};
    // The result is not checked. On failure, count.index stays 0 from the zero initialisation, the
    // loop does nothing, and the check on seen catches it.
    DescribeEntry(archive.get(), -1, &count);
    bool seen = false;
    for (int i = 0; i < count.index; ++i) {
      StoredZipItem item{};
      ASSERT_EQ(DescribeEntry(archive.get(), i, &item), ZipOk);
      // ends_with matches the plain infozip name and bsdtar's name with a leading ./.
      if (item.name.ends_with("deep/er/payload.txt")) {
        seen = true;
        // The writers read the file, so its access time is whatever reading left.
        EXPECT_EQ(item.write_time, UnixTimeToFileTime(1600000000));
        // These Unix-made entries must not pick up a read-only attribute.
        EXPECT_EQ(item.attributes & ZipAttrReadOnly, 0u);
      }
    }
    EXPECT_TRUE(seen);
  }
}

TEST(ZipArchiveTest, PrefixShiftsEveryOffset) {
  ScratchFolder scratch;
  ArchivePtr archive = OpenOk(scratch.Archive("with_prefix"));
  ASSERT_TRUE(archive);
  // 4043 bytes of other data come before the archive. The reader records this length, and the
  // archive still has all 8 entries.
  EXPECT_EQ(archive->prefix_length, 4043);
  EXPECT_EQ(archive->entry_count, 8u);
}

TEST(ZipArchiveTest, CommentBeforeTheEndIsSearchedThrough) {
  ScratchFolder scratch;
  ArchivePtr archive = OpenOk(scratch.Archive("with_comment"));
  ASSERT_TRUE(archive);
  // The archive ends in a 5000-byte comment that the search for the end record must pass over.
  // This is within the 65535-byte search window checked at the end of this file.
  EXPECT_EQ(archive->comment_length, 5000);
  EXPECT_EQ(ReadAllMembers(archive.get()).at("a.txt"), "commented\n");
}

TEST(ZipArchiveTest, EmptyArchiveOpensWithNoEntries) {
  ScratchFolder scratch;
  ArchivePtr archive = OpenOk(scratch.Archive("empty"));
  ASSERT_TRUE(archive);
  StoredZipItem item{};
  EXPECT_EQ(DescribeEntry(archive.get(), -1, &item), ZipOk);
  EXPECT_EQ(item.index, 0);
  // With no entries even index 0 is out of range. OpenMember with no current entry gives
  // ZipBadParameter, not ZipBadArgument.
  EXPECT_EQ(DescribeEntry(archive.get(), 0, &item), ZipBadArgument);
  EXPECT_EQ(OpenMember(archive.get()), ZipBadParameter);
}

TEST(ZipArchiveTest, LongNameIsReadWhole) {
  ScratchFolder scratch;
  ArchivePtr archive = OpenOk(scratch.Archive("long_name"));
  ASSERT_TRUE(archive);
  StoredZipItem item{};
  ASSERT_EQ(DescribeEntry(archive.get(), 0, &item), ZipOk);
  std::string full;
  // Five 50-byte folders with their slashes and a 45-byte leaf: 5 × 51 + 45 = 300 bytes, all of
  // which must come back.
  for (int i = 0; i < 5; ++i) full += std::string(50, 'd') + "/";
  full += std::string(45, 'f');
  EXPECT_EQ(item.name, full);
  int result = 1, close_status = 1;
  EXPECT_EQ(ReadCurrent(archive.get(), &result, &close_status), "long name\n");
  EXPECT_EQ(close_status, 0);
}

TEST(ZipArchiveTest, DamagedMembersFailAsTheyShould) {
  ScratchFolder scratch;
  {
    SCOPED_TRACE("stored member with a flipped byte: read to the end, CRC-32 differs");
    ArchivePtr archive = OpenOk(scratch.Archive("corrupt_stored"));
    ASSERT_TRUE(archive);
    StoredZipItem item{};
    ASSERT_EQ(DescribeEntry(archive.get(), 1, &item), ZipOk);
    int result = 1, close_status = 1;
    // Every byte of the damaged stored member is still delivered and no read fails. Only
    // CloseMember reports the mismatch, so a caller that ignored the close status would take the
    // bad data.
    EXPECT_EQ(ReadCurrent(archive.get(), &result, &close_status).size(), Payload().size());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(close_status, ZipCrcFailed);
  }
  {
    SCOPED_TRACE("deflated member of an invalid block type: inflate fails");
    ArchivePtr archive = OpenOk(scratch.Archive("corrupt_deflate"));
    ASSERT_TRUE(archive);
    StoredZipItem item{};
    ASSERT_EQ(DescribeEntry(archive.get(), 1, &item), ZipOk);
    int result = 1, close_status = 1;
    ReadCurrent(archive.get(), &result, &close_status);
    // The read's negative result is zlib's Z_DATA_ERROR, passed through.
    EXPECT_EQ(result, Z_DATA_ERROR);
    // A failed member does not stop the reader: the entry after it describes and reads normally.
    ASSERT_EQ(DescribeEntry(archive.get(), 2, &item), ZipOk);  // the next entry is intact
    EXPECT_EQ(ReadCurrent(archive.get(), &result, &close_status), "after\n");
  }
  {
    SCOPED_TRACE("Deflate64 member: refused as such, never read as damaged data");
    ArchivePtr archive = OpenOk(scratch.Archive("unsupported_method"));
    ASSERT_TRUE(archive);
    // The refusal is already recorded in the entry table when the archive opens, before any member
    // is opened.
    EXPECT_EQ(archive->entries[1].refusal, ZipUnsupportedMethod);
    EXPECT_EQ(ZipEntryStatusText(archive.get(), 1, ZipUnsupportedMethod),
              "refused: compression method 9 (Deflate64) is not supported");
    StoredZipItem item{};
    EXPECT_EQ(DescribeEntry(archive.get(), 1, &item), ZipOk);
    // Both start at 0, so only a negative open or read result passes the check below.
    int result = 0, close_status = 0;
    ReadCurrent(archive.get(), &result, &close_status);
    EXPECT_LT(result, 0);
    EXPECT_EQ(DescribeEntry(archive.get(), 2, &item), ZipOk);
  }
}

// Rewrites bytes of an archive file in place.
void Patch(const fs::path& path, long offset, const std::string& bytes) {
  // Opening for input and output does not truncate the file, so only the bytes given are changed.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(offset);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(ZipArchiveTest, BrokenHeadersGiveTheirStatuses) {
  ScratchFolder scratch;
  // The first two blocks put back the bytes they change, so each block starts from the intact
  // file.
  const fs::path path = scratch.Archive("python_mixed");
  {
    // Local header of entry 0 (offset 0) loses its signature.
    Patch(path, 0, "XX");
    ArchivePtr archive = OpenOk(path);
    ASSERT_TRUE(archive);
    StoredZipItem item{};
    EXPECT_EQ(DescribeEntry(archive.get(), 0, &item), ZipHeaderMismatch);
    // Local headers are checked when an entry is described, so the archive still opens, only entry
    // 0 fails, and entry 1 is fine.
    EXPECT_EQ(DescribeEntry(archive.get(), 1, &item), ZipOk);
    Patch(path, 0, "PK");
  }
  {
    // The local extra field of entry 0 claims 65535 bytes, running past the end of the file.
    Patch(path, 28, "\xff\xff");
    ArchivePtr archive = OpenOk(path);
    ASSERT_TRUE(archive);
    StoredZipItem item{};
    EXPECT_EQ(DescribeEntry(archive.get(), 0, &item), ZipExtraUnreadable);
    // These two zero bytes put back the intact extra field length.
    Patch(path, 28, std::string(2, '\0'));
  }
  {
    // The central header of entry 2 loses its signature: the directory is damaged, and the
    // archive is not opened at all.
    ArchivePtr archive = OpenOk(path);
    ASSERT_TRUE(archive);
    // The directory offset is taken from the intact file, and the archive is released before the
    // file is patched.
    const long directory = archive->directory_offset;
    archive.reset();
    const std::string bytes = ReadFile(path);
    // Searching from one byte past the directory start skips the first central header. The next
    // search then lands on the third, which is entry 2 counting from 0.
    const size_t second = bytes.find("PK\x01\x02", directory + 1);
    const size_t third = bytes.find("PK\x01\x02", second + 1);
    Patch(path, static_cast<long>(third), "XX");
    int status = 0;
    std::string reason;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A bad central header, unlike a bad local header, fails the whole open, with a reason that
    // names the entry.
    EXPECT_EQ(OpenZipArchive(fd, &status, &reason), nullptr);
    EXPECT_EQ(status, ZipBadArchive);
    EXPECT_EQ(reason, "central header 2 is not where the directory says");
  }
}

TEST(ZipArchiveTest, DirectoryIsReadAsDeclared) {
  ScratchFolder scratch;
  struct Case {
    const char* archive;
    const char* reason;
  };
  for (const Case& c :
       {Case{"count_understated", "the end record counts 1 entries, the central directory holds more"},
        Case{"count_overstated", "the end record counts 5 entries, the central directory holds 3"},
        Case{"directory_cut", "the central directory is not where the end record says"},
        Case{"directory_padded", "the end record counts 3 entries, the central directory holds more"},
        // The same checks on the Zip64 values, and the Zip64 records' own.
        Case{"zip64_count_overstated", "the end record counts 5 entries, the central directory holds 3"},
        Case{"zip64_locator_outside", "the Zip64 end record locator points outside the archive"},
        Case{"zip64_disagrees",
             "the Zip64 end record and the end record disagree on the number of entries"},
        Case{"zip64_overflow", "the central directory reaches past the Zip64 end record"},
        Case{"zip64_count_huge", "the end record counts more entries than this reader can hold"},
        Case{"zip64_extra_short",
             "central header 1: its Zip64 extra field lacks a size or offset that its header "
             "marks as there"}}) {
    SCOPED_TRACE(c.archive);
    const fs::path path = scratch.Archive(c.archive);
    int status = 0;
    std::string reason;
    // The descriptor goes straight to the reader. The archive must stay null, so ArchivePtr has
    // nothing to release.
    ArchivePtr archive(OpenZipArchive(open(path.c_str(), O_RDONLY | O_CLOEXEC), &status, &reason));
    EXPECT_EQ(archive, nullptr);
    EXPECT_EQ(status, ZipBadArchive);
    EXPECT_EQ(reason, c.reason);
    // The extraction's own open says the same.
    ZipOpenError error;
    EXPECT_EQ(OpenArchive(Wide(path.string()).c_str(), &error), nullptr);
    EXPECT_EQ(error.status, ZipDamaged);
    EXPECT_EQ(error.reason, c.reason);
  }
}

TEST(ZipArchiveTest, Zip64RecordsAreReadWithOrWithoutTheClassicMarkers) {
  ScratchFolder scratch;
  for (const char* name : {"zip64_valid", "zip64_real_values"}) {
    SCOPED_TRACE(name);
    ArchivePtr archive = OpenOk(scratch.Archive(name));
    ASSERT_TRUE(archive);
    // zip64 marks that the Zip64 records were read. Both fixtures must give the same three members
    // and data.
    EXPECT_TRUE(archive->zip64);
    EXPECT_EQ(ReadAllMembers(archive.get()),
              (std::map<std::string, std::string>{
                  {"one.txt", "1\n"}, {"two.txt", "two\n"}, {"three.txt", "three\n"}}));
  }
}

TEST(ZipArchiveTest, HostileZip64MemberValuesAreRefusedAlone) {
  // A 2^63-byte member covers the directory (and the member behind it); a local header offset
  // far past the file cannot be read. Neither overflows a sum or makes the table large.
  ScratchFolder scratch;
  ArchivePtr archive = OpenOk(scratch.Archive("zip64_hostile_members"));
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->entry_count, 3u);
  EXPECT_EQ(archive->entries[0].refusal, ZipOverlap);
  EXPECT_EQ(archive->entries[1].refusal, ZipHeaderMismatch);
  EXPECT_EQ(archive->entries[2].refusal, ZipOverlap);
  // Refused entries add nothing to unpacked_size, so the 2^63-byte declared size is not counted.
  EXPECT_EQ(archive->unpacked_size, 0u);
}

TEST(ZipArchiveTest, OpenRejectsWhatIsNoArchive) {
  ScratchFolder scratch;
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  std::string two_disks = ReadFile(scratch.Archive("empty"));
  two_disks[4] = 1;  // number of this disk
  std::string directory_past_end = ReadFile(scratch.Archive("empty"));
  directory_past_end[12] = 100;  // directory size reaches past the end record
  // A file with no end record found reads as ZipReadFailure. An end record that is found but
  // inconsistent reads as ZipBadArchive.
  const std::vector<Case> cases = {
      {"empty file", "", ZipReadFailure},
      {"text", std::string(70000, 'x'), ZipReadFailure},
      {"end record on another disk", two_disks, ZipBadArchive},
      {"directory beyond the end record", directory_past_end, ZipBadArchive},
      // The signature beyond the last 65535 bytes is not searched for.
      {"end record too far from the end", ReadFile(scratch.Archive("empty")) +
                                              std::string(65535, 'c'),
       ZipReadFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = scratch.root() / "archives" / "bad.zip";
    // Every case overwrites the same bad.zip. The temporary stream is flushed and closed at the
    // end of this statement, before Open reads the file.
    std::ofstream(path, std::ios::binary) << c.bytes;
    int status = 0;
    ArchivePtr archive(Open(path, &status));
    EXPECT_EQ(archive, nullptr);
    EXPECT_EQ(status, c.status);
  }
}

}  // namespace
}  // namespace zip_test
