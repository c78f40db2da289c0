// Installing a program from its archive into a scratch data folder, and removing it again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "installer/installed_files.h"
#include "installer/program_install.h"
#include "tests/zip/zip_fixtures.h"

namespace {

namespace fs = std::filesystem;
using zip_test::ReadFile;
using zip_test::ScratchFolder;

// What the data folder holds, names only, one level.
std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Every file below folder, as relative paths.
std::set<std::string> Files(const fs::path& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).string());
  return files;
}

std::string Sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The data folder after an install: the program's folder and the record of the files it wrote.
const std::set<std::string> kInstalled = {"installed.d", "prog"};

class ProgramInstall : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(data()); }
  fs::path data() const { return scratch_.root() / "data"; }

  // A request for a version of "prog" from make_program_archive.py: "prog", `members` small
  // files and the extra paths, each file naming its version and path.
  InstallRequest VersionRequest(const std::string& version, int members, const std::string& extra) {
    const fs::path archive = scratch_.root() / (version + ".zip");
    const std::string command = "/usr/bin/python3 " TOLVANE_SOURCE_DIR "/tests/installer/make_program_archive.py " +
                                version + " " + std::to_string(members) + " " + archive.string() + " " + extra;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    InstallRequest request = Request("program");
    request.archive = archive.string();
    request.verify = [](int) { return true; };
    return request;
  }

  // A request for program "prog" from the named test archive, verified by a check that reads
  // the whole archive through the descriptor it is given and compares it with the file.
  // A request for the archive a Python snippet writes (the archive's path is sys.argv[1]).
  InstallRequest ScriptedRequest(const std::string& archive_name, const std::string& script) {
    const fs::path archive = scratch_.root() / archive_name;
    const std::string command = "/usr/bin/python3 -c \"" + script + "\" '" + archive.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    InstallRequest request = Request("program");
    request.archive = archive.string();
    request.verify = [](int) { return true; };
    return request;
  }

  InstallRequest Request(const std::string& archive_name) {
    const fs::path archive = scratch_.Archive(archive_name);
    InstallRequest request;
    request.archive = archive.string();
    request.data_folder = data().string();
    request.name = "prog";
    request.threads = 4;
    const std::string expected = ReadFile(archive);
    request.verify = [expected](int fd) {
      std::string seen(expected.size() + 1, '\0');
      const ssize_t n = pread(fd, seen.data(), seen.size(), 0);
      return n == static_cast<ssize_t>(expected.size()) && seen.compare(0, expected.size(), expected) == 0;
    };
    return request;
  }

  ScratchFolder scratch_;
  std::atomic<bool> cancel_{false};
};

TEST_F(ProgramInstall, ExtractsEveryMemberOnSeveralThreadsAndRenamesTheFolderIntoPlace) {
  InstallRequest request = Request("program");
  const fs::path home = scratch_.root() / "home";
  request.desktop_files = {{(home / "icons/48/prog.png").string(), "icon", 0644},
                           {(home / "applications/prog.desktop").string(), "[Desktop Entry]\n", 0644}};
  // Told once, when the program can start: its folder in place, the menu entry not yet written.
  int placed = 0;
  request.placed = [&] {
    ++placed;
    EXPECT_TRUE(fs::exists(data() / "prog/prog"));
    EXPECT_FALSE(fs::exists(home / "applications/prog.desktop"));
  };
  const InstallReport report = InstallProgram(request, cancel_);
  ASSERT_EQ(report.outcome, InstallOutcome::Installed) << report.reason;
  EXPECT_EQ(placed, 1);
  EXPECT_EQ(report.entries, 404);
  EXPECT_EQ(report.space_needed, 1062548u);
  EXPECT_GT(report.space_free, 0);
  EXPECT_EQ(report.desktop_error, "");

  // Only the program's folder, no hidden work folder; every file whole.
  EXPECT_EQ(Listing(data()), kInstalled);
  const fs::path folder = data() / "prog";
  EXPECT_EQ(Files(folder).size(), 403u);
  EXPECT_EQ(ReadFile(folder / "prog"), "#!/bin/sh\necho prog\n");
  EXPECT_TRUE((fs::status(folder / "prog").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_EQ(ReadFile(folder / "data/07/f387.txt"), [] {
    std::string text;
    for (int k = 0; k < 387 % 7 + 1; ++k) text += "file 387\n";
    return text;
  }());
  EXPECT_EQ(fs::file_size(folder / "lib/big.bin"), 1u << 20);
  EXPECT_EQ(ReadFile(home / "applications/prog.desktop"), "[Desktop Entry]\n");
  EXPECT_EQ(ReadFile(home / "icons/48/prog.png"), "icon");
}

// The install's record: the version it was asked for, the archive's digest (which the catalogue
// names, and which is then checked), the catalogue's entry, and each file with its digest and
// mode.
TEST_F(ProgramInstall, RecordsTheVersionTheArchiveAndEveryFile) {
  InstallRequest request = Request("program");
  const std::string archive_sha256 = Sha256Hex(ReadFile(request.archive));
  request.version = "1.2.0";
  request.expected_size = static_cast<int64_t>(fs::file_size(request.archive));
  request.expected_sha256 = archive_sha256;
  request.program_entry = R"({"key":"prog","exe":"prog"})";
  const InstallReport report = InstallProgram(request, cancel_);
  ASSERT_EQ(report.outcome, InstallOutcome::Installed) << report.reason;

  InstallRecord record;
  std::string why;
  ASSERT_TRUE(DecodeInstallRecord(ReadFile(data() / "installed.d/prog.json"), &record, &why)) << why;
  EXPECT_EQ(record.name, "prog");
  EXPECT_EQ(record.version, "1.2.0");
  EXPECT_EQ(record.program, R"({"exe":"prog","key":"prog"})") << "the catalogue's entry, kept as an object";
  EXPECT_EQ(record.archive_sha256, archive_sha256);
  EXPECT_EQ(record.files.size(), 403u);
  const auto prog = std::find_if(record.files.begin(), record.files.end(), [](auto& f) { return f.path == "prog"; });
  ASSERT_NE(prog, record.files.end());
  EXPECT_EQ(prog->sha256, Sha256Hex("#!/bin/sh\necho prog\n"));
  EXPECT_EQ(prog->size, 20);
  EXPECT_EQ(prog->mode & 0100, 0100u);
  EXPECT_NE(prog->mtime_ns, 0);
  EXPECT_NE(std::find(record.folders.begin(), record.folders.end(), "data/07"), record.folders.end());

  // An uninstall takes the record with the program.
  EXPECT_EQ(UninstallProgram({data().string(), "prog", {}, {}}), "");
  EXPECT_FALSE(fs::exists(data() / "installed.d/prog.json"));
}

// The record's digests are made from the bytes as they are written: each must be the file's as
// it lies on disk, for a member written on two threads (64 MiB and more), small and empty ones.
TEST_F(ProgramInstall, EveryRecordedDigestIsThatOfTheFileOnDisk) {
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('prog', '#!/bin/sh\\n')\n"
      "    z.writestr('big/media.bin', (bytes(range(251)) * 267400)[: (65 << 20) + 12345])\n"
      "    z.writestr('empty', b'')\n"
      "    for k in range(40): z.writestr('small/%d' % k, 'small %d\\n' % k * k)\n";
  const InstallReport report = InstallProgram(ScriptedRequest("large.zip", script), cancel_);
  ASSERT_EQ(report.outcome, InstallOutcome::Installed) << report.reason;

  InstallRecord record;
  std::string why;
  ASSERT_TRUE(DecodeInstallRecord(ReadFile(data() / "installed.d/prog.json"), &record, &why)) << why;
  EXPECT_EQ(record.files.size(), 43u);
  for (const InstalledFileEntry& file : record.files) {
    const std::string content = ReadFile(data() / "prog" / file.path);
    EXPECT_EQ(file.size, static_cast<int64_t>(content.size())) << file.path;
    EXPECT_EQ(file.sha256, Sha256Hex(content)) << file.path;
  }
}

// A download checked by blocks against the signed manifest lets the record take each file's
// digest from the manifest, unhashed; only for the size listed, and never for a download that
// was not so checked: those files are hashed as they are written.
TEST_F(ProgramInstall, ListedDigestsServeOnlyAVerifiedDownloadAtTheListedSize) {
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('prog', '#!/bin/sh\\n')\n"
      "    z.writestr('lib/listed', 'listed bytes\\n')\n"
      "    z.writestr('lib/other size', 'twelve bytes')\n";
  const InstallRequest scripted = ScriptedRequest("listed.zip", script);
  // Digests nobody could get by hashing, so that the record shows where each came from.
  const std::string listed(64, 'b'), wrong_size(64, 'c');
  for (const bool verified : {true, false}) {
    SCOPED_TRACE(verified ? "verified by blocks" : "not verified by blocks");
    fs::remove_all(data());
    fs::create_directories(data());
    InstallRequest request = scripted;
    request.expected_sha256 = Sha256Hex(ReadFile(request.archive));
    request.verified_download = verified;
    request.known_files = {{"lib/listed", 13, listed}, {"lib/other size", 13, wrong_size}};
    const InstallReport report = InstallProgram(request, cancel_);
    ASSERT_EQ(report.outcome, InstallOutcome::Installed) << report.reason;

    InstallRecord record;
    std::string why;
    ASSERT_TRUE(DecodeInstallRecord(ReadFile(data() / "installed.d/prog.json"), &record, &why)) << why;
    ASSERT_EQ(record.files.size(), 3u);
    for (const InstalledFileEntry& file : record.files) {
      const std::string content = ReadFile(data() / "prog" / file.path);
      EXPECT_EQ(file.size, static_cast<int64_t>(content.size())) << file.path;
      const bool from_list = verified && file.path == "lib/listed";
      EXPECT_EQ(file.sha256, from_list ? listed : Sha256Hex(content)) << file.path;
    }
  }
}

// Each way an install can fail leaves the data folder as it was: no program folder, no hidden
// work folder.
TEST_F(ProgramInstall, FailuresLeaveNothingBehind) {
  struct Case {
    const char* what;
    const char* archive;
    std::function<void(InstallRequest&)> change;
    InstallOutcome outcome;
    const char* reason;  // a part of the reason
  };
  const std::vector<Case> cases = {
      {"signature", "program", [](InstallRequest& r) { r.verify = [](int) { return false; }; },
       InstallOutcome::BadSignature, "signature"},
      {"no check", "program", [](InstallRequest& r) { r.verify = nullptr; }, InstallOutcome::BadSignature,
       "signature"},
      {"not the catalogue's size", "program", [](InstallRequest& r) { r.expected_size = 12345; },
       InstallOutcome::BadSignature, "not the catalogue's 12345"},
      {"not the catalogue's digest", "program", [](InstallRequest& r) { r.expected_sha256 = std::string(64, 'a'); },
       InstallOutcome::BadSignature, "SHA-256"},
      {"damaged member", "corrupt_deflate", nullptr, InstallOutcome::Damaged, "member"},
      {"refused member", "unsafe", nullptr, InstallOutcome::Damaged, "refused"},
      {"not an archive", "program",
       [this](InstallRequest& r) {
         Write(scratch_.root() / "text.zip", "not a zip archive at all");
         r.archive = (scratch_.root() / "text.zip").string();
         r.verify = [](int) { return true; };
       },
       InstallOutcome::Damaged, "end record"},
      {"no space", "program",
       [](InstallRequest& r) { r.free_space = [](int) -> std::optional<uint64_t> { return 1000; }; },
       InstallOutcome::NoSpace, "space"},
      {"no archive", "program", [](InstallRequest& r) { r.archive += ".missing"; }, InstallOutcome::LocalError,
       "No such file"},
      {"bad name", "program", [](InstallRequest& r) { r.name = "../prog"; }, InstallOutcome::LocalError, "name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallRequest request = Request(c.archive);
    if (c.change) c.change(request);
    const InstallReport report = InstallProgram(request, cancel_);
    EXPECT_EQ(report.outcome, c.outcome) << report.reason;
    EXPECT_NE(report.reason.find(c.reason), std::string::npos) << report.reason;
    EXPECT_TRUE(Listing(data()).empty());
    if (c.outcome == InstallOutcome::NoSpace) {
      EXPECT_EQ(report.space_needed, 1062548u);
      EXPECT_EQ(report.space_free, 1000);
    }
  }
}

std::atomic<bool>* g_cancel_on_space_check = nullptr;

TEST_F(ProgramInstall, ACancelStopsTheExtractionAndRemovesWhatItWrote) {
  InstallRequest request = Request("program");
  cancel_ = true;
  EXPECT_EQ(InstallProgram(request, cancel_).outcome, InstallOutcome::Cancelled);
  EXPECT_TRUE(Listing(data()).empty());

  // Cancelled once the work folder exists, just before the members are written.
  cancel_ = false;
  g_cancel_on_space_check = &cancel_;
  request.free_space = [](int fd) -> std::optional<uint64_t> {
    *g_cancel_on_space_check = true;
    return FolderFreeSpace(fd);
  };
  EXPECT_EQ(InstallProgram(request, cancel_).outcome, InstallOutcome::Cancelled);
  EXPECT_TRUE(Listing(data()).empty());
}

TEST_F(ProgramInstall, AnEarlierFolderKeepsTheUsersFilesAndALinkInItsPlaceIsReplacedNotFollowed) {
  // A folder left without its program: the user's note and a folder of their own stay, the
  // archive's files replace the old ones.
  Write(data() / "prog/note.txt", "my note");
  Write(data() / "prog/doc/mine.txt", "mine");
  Write(data() / "prog/doc/readme.txt", "old readme");
  ASSERT_EQ(InstallProgram(Request("program"), cancel_).outcome, InstallOutcome::Installed);
  EXPECT_EQ(Listing(data()), kInstalled);
  EXPECT_EQ(ReadFile(data() / "prog/note.txt"), "my note");
  EXPECT_EQ(ReadFile(data() / "prog/doc/mine.txt"), "mine");
  EXPECT_EQ(ReadFile(data() / "prog/doc/readme.txt"), "read me\n");
  EXPECT_EQ(ReadFile(data() / "prog/prog"), "#!/bin/sh\necho prog\n");

  // A link where the program's folder goes: replaced by the folder, what it pointed at untouched.
  fs::remove_all(data() / "prog");
  const fs::path outside = scratch_.root() / "outside";
  Write(outside / "keep.txt", "keep");
  fs::create_directory_symlink(outside, data() / "prog");
  ASSERT_EQ(InstallProgram(Request("program"), cancel_).outcome, InstallOutcome::Installed);
  EXPECT_FALSE(fs::is_symlink(data() / "prog"));
  EXPECT_TRUE(fs::exists(data() / "prog/prog"));
  EXPECT_EQ(Listing(outside), std::set<std::string>{"keep.txt"});
  EXPECT_EQ(Listing(data()), kInstalled);
}

// The files an install wrote and nobody changed go when the next version comes; a file of the
// program's that the user changed stays, beside the new version's file when it brings one.
TEST_F(ProgramInstall, ANewVersionDropsTheEarliersUnchangedFilesAndKeepsTheChangedOnes) {
  ASSERT_EQ(InstallProgram(VersionRequest("A", 3, "old.txt conf.ini edited.txt gone/x gone/y"), cancel_).outcome,
            InstallOutcome::Installed);
  Write(data() / "prog/conf.ini", "my settings");
  Write(data() / "prog/edited.txt", "my edits");
  Write(data() / "prog/note.txt", "my note");
  Write(data() / "prog/gone/mine", "mine");
  const InstallReport report = InstallProgram(VersionRequest("B", 3, "conf.ini"), cancel_);
  ASSERT_EQ(report.outcome, InstallOutcome::Installed) << report.reason;
  EXPECT_EQ(Files(data() / "prog"), (std::set<std::string>{"prog", "m/00/f0000", "m/01/f0001", "m/02/f0002",
                                                           "conf.ini", "conf.ini.kept", "edited.txt", "note.txt", "gone/mine"}));
  EXPECT_EQ(ReadFile(data() / "prog/conf.ini"), "B conf.ini\n");
  EXPECT_EQ(ReadFile(data() / "prog/conf.ini.kept"), "my settings");
  EXPECT_EQ(ReadFile(data() / "prog/edited.txt"), "my edits");
  EXPECT_EQ(ReadFile(data() / "prog/m/00/f0000"), "B m/00/f0000\n");
  ASSERT_EQ(report.log.size(), 1u);
  EXPECT_NE(report.log[0].find("moved 4 of the user's files and folders"), std::string::npos) << report.log[0];
  EXPECT_NE(report.log[0].find("1 kept beside"), std::string::npos) << report.log[0];
  EXPECT_EQ(Listing(data()), kInstalled);
}

// An update from version 1.0 to 1.1 as the window asks for it: an archive that is not the one
// the catalogue names changes nothing at all; the right one replaces the changed files, drops
// the ones 1.1 no longer has, keeps the user's file, and the record then says 1.1.
TEST_F(ProgramInstall, AnUpdateIsCheckedAgainstTheCatalogueBeforeAnythingChanges) {
  InstallRequest first = VersionRequest("A", 2, "dropped.txt kept.txt");
  first.version = "1.0";
  ASSERT_EQ(InstallProgram(first, cancel_).outcome, InstallOutcome::Installed);
  Write(data() / "prog/mine.txt", "my file");
  const std::string record_before = ReadFile(data() / "installed.d/prog.json");

  InstallRequest update = VersionRequest("B", 2, "kept.txt");
  update.version = "1.1";
  const std::string right_sha256 = Sha256Hex(ReadFile(update.archive));
  update.expected_sha256 = std::string(64, '0');  // the catalogue names other bytes
  const InstallReport refused = InstallProgram(update, cancel_);
  EXPECT_EQ(refused.outcome, InstallOutcome::BadSignature);
  EXPECT_EQ(ReadFile(data() / "prog/prog"), "#!/bin/sh\necho A\n");
  EXPECT_EQ(ReadFile(data() / "prog/dropped.txt"), "A dropped.txt\n");
  EXPECT_EQ(ReadFile(data() / "prog/mine.txt"), "my file");
  EXPECT_EQ(ReadFile(data() / "installed.d/prog.json"), record_before);
  EXPECT_EQ(Listing(data()), kInstalled);

  update.expected_sha256 = right_sha256;
  const InstallReport report = InstallProgram(update, cancel_);
  ASSERT_EQ(report.outcome, InstallOutcome::Installed) << report.reason;
  EXPECT_EQ(Files(data() / "prog"),
            (std::set<std::string>{"prog", "m/00/f0000", "m/01/f0001", "kept.txt", "mine.txt"}));
  EXPECT_EQ(ReadFile(data() / "prog/kept.txt"), "B kept.txt\n");
  EXPECT_EQ(ReadFile(data() / "prog/mine.txt"), "my file");
  InstallRecord record;
  std::string why;
  ASSERT_TRUE(DecodeInstallRecord(ReadFile(data() / "installed.d/prog.json"), &record, &why)) << why;
  EXPECT_EQ(record.version, "1.1");
  EXPECT_EQ(record.archive_sha256, right_sha256);
  EXPECT_EQ(record.files.size(), 4u);  // the user's file is not the install's
}

// The user's things that meet a file of the same name in the new version are kept beside it.
TEST_F(ProgramInstall, WhatMeetsANewFileOfItsNameIsKeptBesideIt) {
  // A file of the user's where the program's folder goes ends inside it, beside the program.
  Write(data() / "prog", "a file of mine");
  InstallReport report = InstallProgram(Request("program"), cancel_);
  ASSERT_EQ(report.outcome, InstallOutcome::Installed) << report.reason;
  EXPECT_EQ(ReadFile(data() / "prog/prog.kept"), "a file of mine");
  EXPECT_EQ(ReadFile(data() / "prog/prog"), "#!/bin/sh\necho prog\n");
  ASSERT_EQ(report.log.size(), 1u);
  EXPECT_NE(report.log[0].find("1 kept beside"), std::string::npos) << report.log[0];

  // An earlier folder set aside without a journal: nothing in it is known to be the program's,
  // so a file that meets a new one is kept beside it too, and the rest moved in.
  Write(data() / ".prog.previous-ab12cd34/doc/readme.txt", "my readme");
  Write(data() / ".prog.previous-ab12cd34/saves/one", "save");
  const std::vector<std::string> log = RemoveInstallLeftovers(data().string());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("moved 2 of the user's files"), std::string::npos) << log[0];
  EXPECT_EQ(ReadFile(data() / "prog/doc/readme.txt.kept"), "my readme");
  EXPECT_EQ(ReadFile(data() / "prog/doc/readme.txt"), "read me\n");
  EXPECT_EQ(ReadFile(data() / "prog/saves/one"), "save");
  EXPECT_EQ(Listing(data()), kInstalled);
}

// A file of the user's that cannot be moved once the new version is in place: the install
// stands, and the file waits in the earlier folder, named in the journal, until a start can move
// it (here, once the new file in its way is gone).
TEST_F(ProgramInstall, AFailureAfterTheNewFolderIsInPlaceKeepsTheUsersFileForTheNextStart) {
  // A name as long as a name can be: no suffix fits it.
  const std::string longest(255, 'n');
  Write(data() / "prog" / longest / "mine.txt", "mine");
  Write(data() / "prog/note.txt", "note");
  InstallRequest request = VersionRequest("B", 3, longest);
  int placed = 0;
  request.placed = [&] { ++placed; };
  const InstallReport report = InstallProgram(request, cancel_);
  ASSERT_EQ(report.outcome, InstallOutcome::Installed) << report.reason;
  EXPECT_EQ(placed, 1);
  ASSERT_EQ(report.log.size(), 1u);
  EXPECT_NE(report.log[0].find("1 could not be moved"), std::string::npos) << report.log[0];
  EXPECT_EQ(ReadFile(data() / "prog/note.txt"), "note");
  EXPECT_EQ(ReadFile(data() / "prog" / longest), "B " + longest + "\n");

  auto aside = [this] {
    std::set<std::string> hidden = Listing(data());
    hidden.erase("prog");
    hidden.erase("installed.d");
    return hidden;
  };
  ASSERT_EQ(aside().size(), 2u);  // the earlier folder and the journal
  const std::string previous = *aside().rbegin();  // after ".prog.install-journal"
  EXPECT_EQ(ReadFile(data() / previous / longest / "mine.txt"), "mine");

  // A start that still cannot move it leaves it where it is.
  std::vector<std::string> log = RemoveInstallLeftovers(data().string());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("could not be moved"), std::string::npos) << log[0];
  EXPECT_EQ(ReadFile(data() / previous / longest / "mine.txt"), "mine");

  fs::remove(data() / "prog" / longest);
  log = RemoveInstallLeftovers(data().string());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("moved 1 of the user's files"), std::string::npos) << log[0];
  EXPECT_EQ(ReadFile(data() / "prog" / longest / "mine.txt"), "mine");
  EXPECT_TRUE(aside().empty());
}

TEST_F(ProgramInstall, UninstallRemovesTheFolderTheLeftoversAndTheDesktopFilesNeverThroughALink) {
  ASSERT_EQ(InstallProgram(Request("program"), cancel_).outcome, InstallOutcome::Installed);
  const fs::path outside = scratch_.root() / "outside";
  Write(outside / "keep.txt", "keep");
  fs::create_directory_symlink(outside, data() / "prog/link");
  // Written by the program: a folder it made unreadable, and a tree deeper than any descriptor
  // budget would allow if every level stayed open.
  fs::create_directories(data() / "prog/locked/inner");
  Write(data() / "prog/locked/inner/x", "x");
  chmod((data() / "prog/locked").c_str(), 0);
  fs::path deep = data() / "prog";
  for (int i = 0; i < 300; ++i) deep /= "d";
  fs::create_directories(deep);
  Write(deep / "bottom.txt", "bottom");
  Write(data() / "prog.zip.st", "state");
  Write(data() / "other.zip", "another program's download");
  const fs::path entry = scratch_.root() / "home/applications/prog.desktop";
  Write(entry, "[Desktop Entry]\n");

  UninstallRequest request{data().string(), "prog", {"prog.zip", "prog.zip.st"}, {entry.string()}};
  EXPECT_EQ(UninstallProgram(request), "");
  EXPECT_EQ(Listing(data()), std::set<std::string>{"other.zip"});
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(Listing(outside), std::set<std::string>{"keep.txt"});

  // Nothing there: nothing to complain about.
  EXPECT_EQ(UninstallProgram(request), "");
  EXPECT_NE(UninstallProgram(UninstallRequest{data().string(), "..", {}, {}}), "");
}

TEST_F(ProgramInstall, LeftoversOfUnfinishedWorkAreRemovedAndNothingElse) {
  for (const char* name : {".prog.installing-ab12cd34", ".prog.removing-00000000"}) Write(data() / name / "f", "x");
  for (const char* name : {".prog.installing-short", ".config", "prog", ".installing-ab12cd34"})
    Write(data() / name / "f", "x");
  Write(data() / ".prog.installing-zz99zz99", "a file, not a folder of ours");
  RemoveInstallLeftovers(data().string());
  EXPECT_EQ(Listing(data()), (std::set<std::string>{".prog.installing-short", ".config", "prog",
                                                    ".installing-ab12cd34", ".prog.installing-zz99zz99"}));
}

}  // namespace
