/*
 * Tests the per-program install record, stored as <key>.json under InstalledRecordFolder in the
 * data folder. It covers writing, reading back, replacing and removing a record, refusing unsound
 * records both when written and when read from disk, refusing to write through a linked folder,
 * and RecordedPrograms, which lists the catalogue entries kept inside records. Record builds a
 * valid two-file record for each test to copy and spoil, and RecordPath gives the file
 * WriteInstalledRecord makes for key "lxnote".
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "programs/installed_record.h"
#include "tests/support/read_file.h"
#include "tests/support/scratch_folder.h"

namespace {

InstalledRecord Record() {
  InstalledRecord record;
  record.key = "lxnote";
  EXPECT_TRUE(ParseVersion("1.2.0", &record.version));
  record.archive_sha256 = std::string(64, 'e');
  // Each file is path, size, digest and octal permission mode; the second path holds non-ASCII
  // text to show it survives the round trip.
  record.files = {{"lxnote", 1234, std::string(64, '1'), 0755},
                  {"doc/说明.txt", 10, std::string(64, '2'), 0644}};
  return record;
}

std::string RecordPath(const testsupport::ScratchFolder& data) {
  return data.Path(std::string(InstalledRecordFolder) + "/lxnote.json");
}

TEST(InstalledRecord, WrittenAndReadBackWhole) {
  testsupport::ScratchFolder data("installed_record");
  InstalledRecord read;
  std::string why;
  // Reading before any write reports Missing, not Damaged, and leaves no known version.
  EXPECT_EQ(ReadInstalledRecord(data.path(), "lxnote", &read, &why), RecordRead::Missing);
  EXPECT_FALSE(read.version.known());

  ASSERT_TRUE(WriteInstalledRecord(data.path(), Record(), &why)) << why;
  ASSERT_EQ(ReadInstalledRecord(data.path(), "lxnote", &read, &why), RecordRead::Found) << why;
  EXPECT_EQ(read.version.ToString(), "1.2.0");
  EXPECT_EQ(read.archive_sha256, Record().archive_sha256);
  ASSERT_EQ(read.files.size(), 2u);
  EXPECT_EQ(read.files[1].path, "doc/说明.txt");
  EXPECT_EQ(read.files[0].size, 1234);
  EXPECT_EQ(read.files[0].mode, 0755u);

  // A second write replaces the first; the folder holds nothing else.
  InstalledRecord newer = Record();
  ASSERT_TRUE(ParseVersion("1.3", &newer.version));
  // The replacement changes the version and drops a file, so any merging with the old record would
  // show in the read-back.
  newer.files.pop_back();
  ASSERT_TRUE(WriteInstalledRecord(data.path(), newer, &why)) << why;
  ASSERT_EQ(ReadInstalledRecord(data.path(), "lxnote", &read, &why), RecordRead::Found);
  EXPECT_EQ(read.version.ToString(), "1.3");
  EXPECT_EQ(read.files.size(), 1u);
  // A single entry in the folder: the replacing write leaves no temporary file beside the record.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data.Path(InstalledRecordFolder)), {}), 1);

  ASSERT_TRUE(RemoveInstalledRecord(data.path(), "lxnote", &why));
  EXPECT_EQ(ReadInstalledRecord(data.path(), "lxnote", &read, &why), RecordRead::Missing);
  // Removing a record that is already gone still succeeds.
  EXPECT_TRUE(RemoveInstalledRecord(data.path(), "lxnote", &why));
}

TEST(InstalledRecord, UnsoundRecordsAreNeitherWrittenNorBelieved) {
  testsupport::ScratchFolder data("installed_record");
  std::string why;
  struct Case {
    const char* what;
    void (*spoil)(InstalledRecord&);
  };
  // Each case breaks one rule: paths must be relative, stay inside the folder and not repeat;
  // digests must be well formed; the version must be known; and the key must be a valid program
  // key.
  const Case cases[] = {
      {"a path out of the folder", [](InstalledRecord& r) { r.files[0].path = "../escape"; }},
      {"an absolute path", [](InstalledRecord& r) { r.files[0].path = "/etc/passwd"; }},
      {"a path twice", [](InstalledRecord& r) { r.files[1].path = r.files[0].path; }},
      {"a bad digest", [](InstalledRecord& r) { r.files[0].sha256 = "x"; }},
      {"an unknown version", [](InstalledRecord& r) { r.version = {}; }},
      {"a bad key", [](InstalledRecord& r) { r.key = "../lxnote"; }},
  };
  for (const Case& c : cases) {
    InstalledRecord record = Record();
    c.spoil(record);
    EXPECT_FALSE(WriteInstalledRecord(data.path(), record, &why)) << c.what;
  }
  // None of the six refused writes left a record file.
  EXPECT_FALSE(std::filesystem::exists(RecordPath(data)));

  // What is on disk is checked as strictly as what is written.
  ASSERT_TRUE(WriteInstalledRecord(data.path(), Record(), &why));
  std::string text = testsupport::ReadFile(RecordPath(data));
  InstalledRecord read;
  // Each edit replaces only the first match: a key with a climbing prefix, a file path that climbs
  // out, a version that is not numbers, and an array in place of the top-level object.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"\"lxnote\",", "\"../lxnote\","}, {"doc/", "../"}, {"1.2.0", "one"}, {"{", "["}}) {
    std::string spoilt = text;
    spoilt.replace(spoilt.find(from), from.size(), to);
    // trunc overwrites the record each round, so every case is the sound text with exactly one
    // edit.
    std::ofstream(RecordPath(data), std::ios::trunc) << spoilt;
    EXPECT_EQ(ReadInstalledRecord(data.path(), "lxnote", &read, &why), RecordRead::Damaged) << from;
    // After a Damaged read, the output holds no known version.
    EXPECT_FALSE(read.version.known()) << from;
    EXPECT_FALSE(why.empty());
  }
}

TEST(InstalledRecord, NeverWritesThroughALink) {
  testsupport::ScratchFolder data("installed_record");
  testsupport::ScratchFolder elsewhere("installed_record_elsewhere");
  std::string why;
  // The record folder itself is a link to another scratch folder.
  ASSERT_EQ(symlink(elsewhere.path().c_str(), data.Path(InstalledRecordFolder).c_str()), 0);
  EXPECT_FALSE(WriteInstalledRecord(data.path(), Record(), &why));
  EXPECT_NE(why.find("not a folder"), std::string::npos) << why;
  // Nothing was written into the link's target.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

}  // namespace

namespace {

// A record keeps the catalogue's entry of what it installed; the programs read back are those
// whose entry is sound and names the record's own program.
TEST(InstalledRecord, KeepsTheCatalogueEntryForProgramsACatalogueLaterDrops) {
  testsupport::ScratchFolder data("installed_record");
  CatalogueProgram program;
  program.key = "lxnote";
  program.names = {{"zh_CN", "灵犀便签"}, {"en", "Lingxi Notes"}};
  program.section = ProgramSection::Recommended;
  ASSERT_TRUE(ParseVersion("1.2.0", &program.version));
  // The archive is url, mirrors, size and digest; the icon below is url, digest and built-in
  // picture 0.
  program.archive = {"https://example.net/soft/lxnote-1.2.0.zip", {"https://m.example.net/lxnote.zip"}, 4096,
                     std::string(64, 'e')};
  program.exe = "bin/lxnote";
  program.icon = {"https://example.net/icons/lxnote.png", std::string(64, 'f'), 0};
  program.page = "https://example.net/lxnote";
  InstalledRecord record = Record();
  // has_program marks that program holds a catalogue entry to be kept with the record.
  record.has_program = true;
  record.program = program;
  std::string why;
  ASSERT_TRUE(WriteInstalledRecord(data.path(), record, &why)) << why;
  InstalledRecord other = Record();
  other.key = "plain";  // installed from the compiled-in table: no entry
  ASSERT_TRUE(WriteInstalledRecord(data.path(), other, &why)) << why;

  // Two records exist, but only lxnote's carries an entry, so one program comes back with every
  // field as written.
  std::vector<CatalogueProgram> programs = RecordedPrograms(data.path());
  ASSERT_EQ(programs.size(), 1u);
  EXPECT_EQ(programs[0].key, "lxnote");
  EXPECT_EQ(programs[0].names, program.names);
  EXPECT_EQ(programs[0].section, ProgramSection::Recommended);
  EXPECT_EQ(programs[0].version.ToString(), "1.2.0");
  EXPECT_EQ(programs[0].archive.mirrors, program.archive.mirrors);
  EXPECT_EQ(programs[0].archive.size, 4096);
  EXPECT_EQ(programs[0].exe, "bin/lxnote");
  EXPECT_EQ(programs[0].icon.url, program.icon.url);
  EXPECT_EQ(programs[0].page, program.page);

  // An entry that names another program, or is not a sound entry, is not shown.
  for (const char* fault : {"other", "bad exe"}) {
    SCOPED_TRACE(fault);
    // Each round rewrites lxnote.json with one fault in the kept entry; the other record has no
    // entry, so the list must come back empty.
    InstalledRecord changed = record;
    if (std::string(fault) == "other") changed.program.key = "another";
    else changed.program.exe = "../outside";
    ASSERT_TRUE(WriteInstalledRecord(data.path(), changed, &why)) << why;
    EXPECT_TRUE(RecordedPrograms(data.path()).empty());
    InstalledRecord read;
    // A faulty entry hides only the entry; the record around it still reads as Found.
    EXPECT_EQ(ReadInstalledRecord(data.path(), "lxnote", &read, &why), RecordRead::Found) << "the rest holds";
  }
}

}  // namespace
