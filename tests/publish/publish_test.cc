/*
 * Exercises the publishing kit end to end. The fixture lays out a publisher's working folder and a
 * fresh key, and each test turns the JSON description into a site with PublishSite. It then reads
 * the result as the launcher would: OfferCatalogue with the public key, two zip extractors, the
 * published manifests set against the archive bytes and the zip reader, and CheckSite. Several
 * tests also run the tolvane-publish command through a shell to check its printed output and exit
 * status. Refused publications must leave the site's files as they were.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <zlib.h>

#include "programs/catalogue_store.h"
#include "programs/manifest.h"
#include "update/digest.h"
#include "zip/zip_archive.h"
#include "publish/archive_manifest.h"
#include "publish/keys.h"
#include "publish/site.h"
#include "tests/support/published_manifest.h"
#include "tests/support/read_file.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::PublishedManifestPath;
using testsupport::ReadFile;
using testsupport::ReadPublishedManifest;

namespace {

// One clock value for every publication and every offer, so signing and taking see the same
// moment.
const int64_t kNow = static_cast<int64_t>(time(nullptr));

// Creates the parent folders, truncates, then sets the mode. The 0755 passed for program
// executables is the mode the archives must carry as executable.
void Write(const fs::path& path, const std::string& content, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(path, mode);
}

// Runs the command through the shell and collects all it prints. status becomes the exit code, or
// -1 when the command did not exit normally. If popen fails, status is left untouched and the
// output is empty.
std::string Shell(const std::string& command, int* status) {
  std::string output;
  // Standard error with the output, unless the command sends it elsewhere itself.
  const std::string line = command.find("2>") == std::string::npos ? command + " 2>&1" : command;
  if (FILE* pipe = popen(line.c_str(), "r")) {
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    // pclose returns the wait status, which is decoded into an exit code below.
    int code = pclose(pipe);
    *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
  }
  return output;
}

// The built command, found among the other build outputs under TOLVANE_BINARY_DIR.
const std::string kPublish = std::string(TOLVANE_BINARY_DIR) + "/publish/tolvane-publish";

// A publisher's working folder: two programs, their icons, a launcher build, a description.
class PublishTest : public ::testing::Test {
 protected:
  // The help note's name is not ASCII, which checks that such names survive packing. clock's
  // executable lies in a subfolder, its page is relative and its version has a single part, while
  // lxnote names a mirror.
  PublishTest() : work_("publish") {
    Write(work_.path() / "programs/lxnote/lxnote", "#!/bin/sh\necho notes\n", fs::perms(0755));
    Write(work_.path() / "programs/lxnote/doc/说明.txt", "Lingxi Notes\n");
    Write(work_.path() / "programs/clock/bin/clock", "#!/bin/sh\necho tick\n", fs::perms(0755));
    Write(work_.path() / "icons/lxnote.png", "\x89PNG lxnote");
    Write(work_.path() / "icons/clock.png", "\x89PNG clock");
    Write(work_.path() / "build/tolvane", "launcher build 141");
    description_ = {{"programs",
                     {{{"key", "lxnote"}, {"version", "1.2.0"}, {"section", "recommended"},
                       {"name", {{"zh_CN", "灵犀便签"}, {"en", "Lingxi Notes"}}},
                       {"folder", "programs/lxnote"}, {"exe", "lxnote"}, {"icon", "icons/lxnote.png"},
                       {"page", "https://www.example.net/lxnote"},
                       {"mirrors", {"https://mirror1.example.net/soft/"}}},
                      {{"key", "clock"}, {"version", "2"}, {"section", "own"},
                       {"name", {{"zh_CN", "时钟"}, {"en", "Clock"}}},
                       {"folder", "programs/clock"}, {"exe", "bin/clock"}, {"icon", "icons/clock.png"},
                       {"page", "../soft/clock.html"}}}},
                    {"launcher", {{"version", 141}, {"file", "build/tolvane"}}}};
    std::string why;
    // MakePublisherKey returns the public key as hex, or an empty string on failure. 64 characters
    // means it succeeded, and key_ then loads the private half from the same file.
    public_hex_ = MakePublisherKey(Key(), &why);
    EXPECT_EQ(public_hex_.size(), 64u) << why;
    EXPECT_TRUE(key_.Load(Key(), &why)) << why;
  }

  std::string Key() const { return (work_.path() / "publisher.pem").string(); }
  std::string Site() const { return (work_.path() / "site").string(); }
  std::string Description() const { return (work_.path() / "description.json").string(); }

  // The description file is rewritten on every call, so a test's edits to description_ take
  // effect. key overrides the fixture's key for the case of another publisher.
  bool Publish(std::string* why, const PublisherKey* key = nullptr) {
    Write(Description(), description_.dump(1));
    PublishReport report;
    return PublishSite(key != nullptr ? *key : key_, Description(), Site(), kNow, &report, why);
  }
  SiteCheck Check(const std::string& site) {
    // CheckSite takes the key both raw and as hex.
    unsigned char raw[PublicKeySize];
    EXPECT_TRUE(ParsePublicKeyHex(public_hex_, raw));
    return CheckSite(site, raw, public_hex_);
  }
  // The catalogue as the launcher would take it from this site.
  CatalogueOffer Offer(const std::string& data_folder) {
    // The catalogue URL's host is arbitrary: archive and page URLs come out under its folder,
    // wherever that is. have_key stays false if the hex does not parse.
    CatalogueSource source;
    source.data_folder = data_folder;
    source.catalogue_url = "https://cdn.example.net/brindlecove/tavun/catalogue.json";
    source.have_key = ParsePublicKeyHex(public_hex_, source.public_key);
    return OfferCatalogue(source, ReadFile(Site() + "/tavun/catalogue.json"),
                          ReadFile(Site() + "/tavun/catalogue.json.sig"), kNow);
  }

  testsupport::ScratchFolder work_;
  json description_;
  PublisherKey key_;
  std::string public_hex_;
};

TEST_F(PublishTest, NewKeyIsPrivateNeverOverwrittenAndPrintsTheBuildsForm) {
  struct stat info;
  // The private key file must be readable and writable by its owner only.
  ASSERT_EQ(stat(Key().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const std::string second = (work_.path() / "second.pem").string();
  int status = -1;
  // Standard error goes to /dev/null, so the shell helper adds nothing and the output is the hex
  // key alone.
  std::string printed = Shell(kPublish + " --new-key '" + second + "' 2>/dev/null", &status);
  EXPECT_EQ(status, 0) << printed;
  // 65 characters: 64 hex digits and a newline.
  ASSERT_EQ(printed.size(), 65u) << printed;
  unsigned char raw[PublicKeySize];
  EXPECT_TRUE(ParsePublicKeyHex(printed.substr(0, 64), raw));
  PublisherKey loaded;
  std::string why;
  ASSERT_TRUE(loaded.Load(second, &why)) << why;
  EXPECT_EQ(loaded.PublicHex() + "\n", printed);

  // Neither an existing key nor a link is ever written over.
  const std::string before = ReadFile(second);
  // The same file again must fail with status 1, name the reason and leave the bytes unchanged.
  std::string refused = Shell(kPublish + " --new-key '" + second + "'", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(refused.find("never overwritten"), std::string::npos) << refused;
  EXPECT_EQ(ReadFile(second), before);
  const std::string link = (work_.path() / "link.pem").string();
  // A link to a file that does not yet exist. Creating the key must not follow it, so the target
  // stays absent.
  ASSERT_EQ(symlink((work_.path() / "elsewhere.pem").c_str(), link.c_str()), 0);
  EXPECT_EQ(MakePublisherKey(link, &why), "");
  EXPECT_FALSE(fs::exists(work_.path() / "elsewhere.pem"));
}

TEST_F(PublishTest, PublishesASiteTheLauncherTakesFromAnyHost) {
  std::string why;
  ASSERT_TRUE(Publish(&why)) << why;
  const std::string data = (work_.path() / "data").string();
  fs::create_directories(data);
  CatalogueOffer offer = Offer(data);
  ASSERT_EQ(offer.verdict, CatalogueVerdict::Taken) << offer.reason;
  // A site published once carries serial 1.
  EXPECT_EQ(offer.catalogue.serial, 1u);
  ASSERT_EQ(offer.catalogue.programs.size(), 2u);
  const CatalogueProgram& notes = *offer.catalogue.Find("lxnote");
  // The archive URL is the catalogue folder's parent plus soft/ and the archive's name, whatever
  // host the catalogue came from.
  EXPECT_EQ(notes.archive.url, "https://cdn.example.net/brindlecove/soft/lxnote-1.2.0.zip");
  // Each mirror is a base to which the archive's file name is appended.
  EXPECT_EQ(notes.archive.mirrors, std::vector<std::string>{"https://mirror1.example.net/soft/lxnote-1.2.0.zip"});
  EXPECT_EQ(notes.archive.size, static_cast<int64_t>(fs::file_size(Site() + "/soft/lxnote-1.2.0.zip")));
  // The relative ../soft/clock.html resolves against the catalogue's folder, tavun, to
  // soft/clock.html.
  EXPECT_EQ(offer.catalogue.Find("clock")->page, "https://cdn.example.net/brindlecove/soft/clock.html");
  // The launcher build and its version file are published under tavun, with the build renamed
  // Tolvane.
  EXPECT_EQ(ReadFile(Site() + "/tavun/version.ini"), "[Main]\nVersion=141\n");
  EXPECT_EQ(ReadFile(Site() + "/tavun/Tolvane"), "launcher build 141");
  EXPECT_TRUE(Check(Site()).faults.empty());

  // The archive as the launcher's own extractor and Info-ZIP see it: the files, their folders
  // and the executable's mode.
  const std::string archive = Site() + "/soft/lxnote-1.2.0.zip";
  const std::vector<std::pair<std::string, std::string>> readers = {
      {"tolvane-unzip", std::string(TOLVANE_BINARY_DIR) + "/zip/tolvane-unzip '" + archive + "' "},
      {"unzip", "unzip -q '" + archive + "' -d "}};
  // Each reader unpacks into its own folder. The executable keeps its owner execute bit and the
  // text file gets none.
  for (const auto& [name, command] : readers) {
    const fs::path unpacked = work_.path() / ("unpacked-" + name);
    int status = -1;
    std::string output = Shell(command + "'" + unpacked.string() + "'", &status);
    ASSERT_EQ(status, 0) << name << ": " << output;
    EXPECT_EQ(ReadFile(unpacked / "lxnote"), "#!/bin/sh\necho notes\n") << name;
    EXPECT_EQ(ReadFile(unpacked / "doc/说明.txt"), "Lingxi Notes\n") << name;
    EXPECT_EQ(fs::status(unpacked / "lxnote").permissions() & fs::perms::owner_exec, fs::perms::owner_exec) << name;
    EXPECT_EQ(fs::status(unpacked / "doc/说明.txt").permissions() & fs::perms::owner_exec, fs::perms::none) << name;
  }
}

TEST_F(PublishTest, ANewVersionIsPackedBesideTheOldOneAndTheSerialGrows) {
  std::string why;
  ASSERT_TRUE(Publish(&why)) << why;
  const std::string old_archive = ReadFile(Site() + "/soft/lxnote-1.2.0.zip");
  // The same versions again: nothing is repacked, the catalogue's serial grows.
  Write(work_.path() / "programs/lxnote/lxnote", "#!/bin/sh\necho notes 1.3\n", fs::perms(0755));
  ASSERT_TRUE(Publish(&why)) << why;
  // Changed content under an unchanged version is not repacked: the archive bytes stay those of
  // the first publication.
  EXPECT_EQ(ReadFile(Site() + "/soft/lxnote-1.2.0.zip"), old_archive);
  description_["programs"][0]["version"] = "1.3";
  ASSERT_TRUE(Publish(&why)) << why;
  EXPECT_EQ(ReadFile(Site() + "/soft/lxnote-1.2.0.zip"), old_archive);
  const std::string data = (work_.path() / "data").string();
  fs::create_directories(data);
  CatalogueOffer offer = Offer(data);
  ASSERT_EQ(offer.verdict, CatalogueVerdict::Taken) << offer.reason;
  // Three publications give three serials.
  EXPECT_EQ(offer.catalogue.serial, 3u);
  EXPECT_EQ(offer.catalogue.Find("lxnote")->version.ToString(), "1.3");
  // The new version gets its own archive beside the old one, which stays as it was.
  EXPECT_EQ(offer.catalogue.Find("lxnote")->archive.url, "https://cdn.example.net/brindlecove/soft/lxnote-1.3.zip");
  EXPECT_TRUE(Check(Site()).faults.empty());
}

// Each refusal says why and leaves the site exactly as it was.
TEST_F(PublishTest, RefusesLowerVersionsAnotherKeyAndMissingFiles) {
  std::string why;
  ASSERT_TRUE(Publish(&why)) << why;
  const std::string published = ReadFile(Site() + "/tavun/catalogue.json");
  PublisherKey stranger;
  // A second key pair, used by one case to publish over a site signed with the fixture's key.
  ASSERT_FALSE(MakePublisherKey((work_.path() / "stranger.pem").string(), &why).empty());
  ASSERT_TRUE(stranger.Load((work_.path() / "stranger.pem").string(), &why));
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    const char* reason;
    const PublisherKey* key;
  };
  // Each case makes one edit to the good description and names a text that the refusal's reason
  // must contain. A null key means the fixture's key is used.
  const std::vector<Case> cases = {
      {"lower program version", [](json& d) { d["programs"][0]["version"] = "1.1.9"; }, "lower than the site's 1.2.0", nullptr},
      {"lower launcher version", [](json& d) { d["launcher"]["version"] = 140; }, "lower than the site's 141", nullptr},
      {"another key", [](json&) {}, "another key", &stranger},
      {"missing folder", [](json& d) { d["programs"][1]["folder"] = "programs/gone"; }, "is missing", nullptr},
      {"missing executable", [](json& d) { d["programs"][0]["exe"] = "lxnote-gui"; }, "is missing", nullptr},
      {"missing icon", [](json& d) { d["programs"][0]["icon"] = "icons/none.png"; }, "is missing", nullptr},
      {"missing launcher", [](json& d) { d["launcher"]["file"] = "build/none"; }, "is missing", nullptr},
      {"key twice", [](json& d) { d["programs"][1]["key"] = "lxnote"; }, "described twice", nullptr},
      {"unsafe exe", [](json& d) { d["programs"][0]["exe"] = "../clock/bin/clock"; }, "not a path inside", nullptr},
      {"no English name", [](json& d) { d["programs"][1]["name"].erase("en"); }, "no \"en\" name", nullptr},
      {"page with a space", [](json& d) { d["programs"][1]["page"] = "a page.html"; }, "holds a space", nullptr},
  };
  const json good = description_;
  for (const Case& c : cases) {
    // Restoring the good description first keeps each case to its single change.
    description_ = good;
    c.change(description_);
    EXPECT_FALSE(Publish(&why, c.key)) << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    // Comparing the catalogue's bytes shows that the refusal left the signed catalogue untouched.
    EXPECT_EQ(ReadFile(Site() + "/tavun/catalogue.json"), published) << c.what;
  }
  // Nothing else was written either: the site holds the first publication's files only.
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(Site())) files += entry.is_regular_file();
  // Fourteen is the count of files the first publication wrote; any partial output of a refused
  // case would raise it.
  EXPECT_EQ(files, 14u);
  EXPECT_TRUE(Check(Site()).faults.empty());

  // The command says the same and ends with a failure status.
  description_ = good;
  // 1.0 is below the site's 1.2.0, so the command refuses just as PublishSite did.
  description_["programs"][0]["version"] = "1.0";
  Write(Description(), description_.dump());
  int status = -1;
  std::string output = Shell(kPublish + " --key '" + Key() + "' '" + Description() + "' '" + Site() + "'", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(output.find("lower than the site's"), std::string::npos) << output;
}

// Reads a little-endian 16-bit field, as zip headers store them: bytes 0x34 then 0x12 give 0x1234.
uint16_t Get16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// A member's data from its byte range alone, as a launcher fetching only that range has it.
std::string UnpackRange(const std::string& range) {
  // A local header is 30 fixed bytes, followed by the name, whose length is at offset 26, and the
  // extra field, whose length is at 28. For the name lxnote with no extra field, the data start at
  // 30 + 6 + 0 = 36.
  const size_t data = 30 + Get16(range, 26) + Get16(range, 28);
  const std::string packed = range.substr(data);
  // The compression method is at offset 8: zero means stored, so the data are the bytes
  // themselves.
  if (Get16(range, 8) == 0) return packed;
  std::string out;
  z_stream stream{};
  // Negative window bits select raw deflate, without the zlib header and trailer, as zip members
  // hold it.
  EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  char chunk[65536];
  int result = Z_OK;
  // Inflates in 64 KiB chunks until inflate stops returning Z_OK; the stream must end with
  // Z_STREAM_END rather than an error.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  EXPECT_EQ(result, Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u);  // the range ends where the data end
  inflateEnd(&stream);
  return out;
}

// The manifest a launcher takes through the catalogue: each file's range holds its local header
// and data, which unpack to the file's bytes; the blocks hash to the archive's; the ranges are
// where the zip reader finds the members.
TEST_F(PublishTest, PublishesAManifestWhoseRangesAndDigestsMatchTheArchive) {
  // Incompressible bytes, so that the archive spans three blocks.
  std::mt19937 random(21);
  // Two and a half blocks of random bytes. Since they do not compress, the archive exceeds two
  // blocks, and the fixed seed keeps the bytes the same on every run.
  std::string noise(5 * ManifestBlockBytes / 2, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  Write(work_.path() / "programs/lxnote/data/assets.bin", noise);
  std::string why;
  ASSERT_TRUE(Publish(&why)) << why;
  const std::string data = (work_.path() / "data").string();
  fs::create_directories(data);
  CatalogueOffer offer = Offer(data);
  ASSERT_EQ(offer.verdict, CatalogueVerdict::Taken) << offer.reason;
  const CatalogueProgram& notes = *offer.catalogue.Find("lxnote");
  EXPECT_EQ(notes.archive.manifest.url, "https://cdn.example.net/brindlecove/soft/lxnote-1.2.0.manifest.json.gz");
  ProgramManifest manifest;
  const std::string published = ReadFile(PublishedManifestPath(Site(), "lxnote", "1.2.0"));
  // Compressed, and vouched for as it lies on the site.
  ASSERT_EQ(published.substr(0, 2), "\x1f\x8b");
  // ReadVouchedManifest checks the downloaded bytes against what the catalogue entry says of the
  // manifest.
  ASSERT_TRUE(ReadVouchedManifest(published, notes, &manifest, &why)) << why;

  const std::string archive = ReadFile(Site() + "/soft/lxnote-1.2.0.zip");
  ASSERT_EQ(manifest.blocks.size(), 3u);
  // Block i covers archive bytes from i times ManifestBlockBytes; substr clamps the last block to
  // the archive's end.
  for (size_t i = 0; i < manifest.blocks.size(); ++i) {
    EXPECT_EQ(manifest.blocks[i], Sha256Hex(std::string_view(archive).substr(i * ManifestBlockBytes, ManifestBlockBytes))) << i;
  }
  // The directory offset must point at a central directory header's signature.
  EXPECT_EQ(archive.substr(static_cast<size_t>(manifest.directory_offset), 4), "PK\x01\x02");
  EXPECT_EQ(manifest.folders, (std::vector<std::string>{"data", "doc"}));

  // Expected content and mode for each member path; the manifest must hold exactly these three
  // files.
  const std::map<std::string, std::pair<std::string, uint32_t>> expected = {
      {"lxnote", {"#!/bin/sh\necho notes\n", 0755}},
      {"doc/说明.txt", {"Lingxi Notes\n", 0644}},
      {"data/assets.bin", {noise, 0644}}};
  ASSERT_EQ(manifest.files.size(), expected.size());
  int status = 0;
  ZipArchive* reader = OpenZipArchive(open((Site() + "/soft/lxnote-1.2.0.zip").c_str(), O_RDONLY | O_CLOEXEC), &status);
  ASSERT_NE(reader, nullptr);
  for (const ManifestFile& file : manifest.files) {
    ASSERT_TRUE(expected.count(file.path)) << file.path;
    const auto& [content, mode] = expected.at(file.path);
    // The range runs from the local header's signature to the end of the member's data.
    // UnpackRange confirms this by consuming all of its input.
    const std::string range = archive.substr(static_cast<size_t>(file.offset), static_cast<size_t>(file.length));
    EXPECT_EQ(range.substr(0, 4), "PK\x03\x04") << file.path;
    // The name follows the 30-byte fixed header.
    EXPECT_EQ(range.substr(30, Get16(range, 26)), file.path);
    EXPECT_EQ(UnpackRange(range), content) << file.path;
    EXPECT_EQ(file.size, static_cast<int64_t>(content.size())) << file.path;
    EXPECT_EQ(file.sha256, Sha256Hex(content)) << file.path;
    EXPECT_EQ(file.mode, mode) << file.path;
    // The zip reader's own view of the same member.
    bool found = false;
    // A reader entry matches when its data start where the range's header would put them. Its
    // compressed data must then end exactly where the range ends.
    for (uint32_t i = 0; i < reader->entry_count; ++i) {
      const ZipEntry& e = reader->entries[i];
      if (e.data_offset == file.offset + 30 + e.name_length + e.local_extra_length) {
        found = true;
        EXPECT_EQ(e.data_offset + static_cast<int64_t>(e.compressed_size), file.offset + file.length) << file.path;
      }
    }
    EXPECT_TRUE(found) << file.path;
  }
  CloseZipArchive(reader);
  EXPECT_TRUE(Check(Site()).faults.empty());
}

// A manifest that the catalogue vouches for but that departs from its archive (a kit fault, or
// a site put together by hand) is found by --check, naming what differs.
TEST_F(PublishTest, CheckComparesAManifestWithItsArchive) {
  std::string why;
  ASSERT_TRUE(Publish(&why)) << why;
  // clock's manifest, spoilt so that it still parses but no longer matches the archive.
  const fs::path path = PublishedManifestPath(Site(), "clock", "2");
  ProgramManifest manifest;
  ASSERT_TRUE(ReadPublishedManifest(path, &manifest, &why)) << why;
  // Flips the first hex digit of block 0's digest between 0 and 1, so it always changes.
  manifest.blocks[0][0] = manifest.blocks[0][0] == '0' ? '1' : '0';
  // The only file, bin/clock, now claims one byte less than its member occupies.
  manifest.files[0].length -= 1;
  const std::string spoilt = CompressManifest(ManifestDocument(manifest));
  Write(path, spoilt);
  // The catalogue re-signed to vouch for the spoilt manifest.
  json catalogue = json::parse(ReadFile(Site() + "/tavun/catalogue.json"));
  for (json& program : catalogue["programs"]) {
    if (program["key"] != "clock") continue;
    // Size and digest of the spoilt manifest, so the catalogue's vouching holds and only the
    // comparison with the archive can find the faults.
    program["archive"]["manifest"]["size"] = spoilt.size();
    program["archive"]["manifest"]["sha256"] = Sha256Hex(spoilt);
  }
  const std::string document = catalogue.dump(1);
  Write(Site() + "/tavun/catalogue.json", document);
  // Signed with the fixture's key, so the catalogue itself verifies.
  Write(Site() + "/tavun/catalogue.json.sig", key_.Sign(document));
  SiteCheck check = Check(Site());
  // Exactly two faults. The spoilt block 0 is named block 1, since faults count blocks from one.
  ASSERT_EQ(check.faults.size(), 2u);
  EXPECT_NE(check.faults[0].find("soft/clock-2.manifest.json.gz: block 1 has another SHA-256"), std::string::npos) << check.faults[0];
  EXPECT_NE(check.faults[1].find("soft/clock-2.manifest.json.gz: the file \"bin/clock\" lies elsewhere"), std::string::npos) << check.faults[1];
}

// A single flipped byte in any file the kit published is found, and named.
TEST_F(PublishTest, CheckFindsAFlippedByteInAnyPublishedFile) {
  std::string why;
  ASSERT_TRUE(Publish(&why)) << why;
  std::vector<std::string> files;
  // Every regular file the publication wrote, as paths relative to the site.
  for (const auto& entry : fs::recursive_directory_iterator(Site())) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), Site()).string());
  }
  ASSERT_GE(files.size(), 14u);
  int status = -1;
  // The command's check of the untouched site must pass before any file is spoilt.
  std::string clean = Shell(kPublish + " --check '" + Site() + "' --public-key " + public_hex_, &status);
  EXPECT_EQ(status, 0) << clean;

  const fs::path copy = work_.path() / "copy";
  for (const std::string& file : files) {
    // Each file is spoilt in its own fresh copy, so each check sees a single flipped byte.
    fs::remove_all(copy);
    fs::copy(Site(), copy, fs::copy_options::recursive);
    std::string bytes = ReadFile(copy / file);
    ASSERT_FALSE(bytes.empty()) << file;
    // Flips the lowest bit of the middle byte; the file being non-empty ensures that byte exists.
    bytes[bytes.size() / 2] ^= 0x01;
    Write(copy / file, bytes);
    SiteCheck check = Check(copy.string());
    ASSERT_FALSE(check.faults.empty()) << file;
    // The fault names the file, or the file its signature belongs to.
    const std::string named = file.size() > 4 && file.substr(file.size() - 4) == ".sig" ? file.substr(0, file.size() - 4) : file;
    bool found = false;
    for (const std::string& fault : check.faults) found |= fault.find(named) != std::string::npos;
    EXPECT_TRUE(found) << file << ": " << check.faults[0];
  }
  // The copy still holds the last file's flipped byte, so the command must fail.
  std::string faulty = Shell(kPublish + " --check '" + copy.string() + "' --public-key " + public_hex_, &status);
  EXPECT_EQ(status, 1) << faulty;

  // A signature of another key is found as well, and an archive without one.
  PublisherKey stranger;
  ASSERT_FALSE(MakePublisherKey((work_.path() / "stranger.pem").string(), &why).empty());
  ASSERT_TRUE(stranger.Load((work_.path() / "stranger.pem").string(), &why));
  fs::remove_all(copy);
  fs::copy(Site(), copy, fs::copy_options::recursive);
  // The launcher build is signed with another key and clock's archive is left with no signature at
  // all. That gives two faults, listed with soft before tavun.
  Write(copy / "tavun/Tolvane.sig", stranger.Sign(ReadFile(copy / "tavun/Tolvane")));
  fs::remove(copy / "soft/clock-2.zip.sig");
  SiteCheck check = Check(copy.string());
  ASSERT_EQ(check.faults.size(), 2u);
  EXPECT_NE(check.faults[0].find("soft/clock-2.zip: it has no signature"), std::string::npos) << check.faults[0];
  EXPECT_NE(check.faults[1].find("tavun/Tolvane: its signature does not verify"), std::string::npos) << check.faults[1];
}

}  // namespace
