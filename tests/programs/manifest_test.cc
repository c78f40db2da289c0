/*
 * Tests the program manifest: the JSON written by ManifestDocument and read by ParseManifest, the
 * checks in ReadVouchedManifest that tie a manifest to its catalogue entry, and the gzip form of
 * published manifests with its inflation bound. Sample describes one archive with per-block
 * digests, a directory at its end and a byte range for each file. Refusal tests spoil one member
 * of its document and look for a phrase in the reason. GzipOfSpaces builds highly compressible
 * gzip input to reach that bound.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include <zlib.h>

#include "programs/catalogue.h"
#include "programs/manifest.h"
#include "publish/archive_manifest.h"
#include "update/digest.h"

namespace {

using nlohmann::json;

// Two distinct well-formed digests, reused for blocks, files and the archive.
const std::string kShaA(64, 'a');
const std::string kShaB(64, 'b');

// An archive of 2.5 MiB (three blocks): two files and a folder, the directory at its end.
ProgramManifest Sample() {
  ProgramManifest m;
  m.key = "lxnote";
  ParseVersion("1.2.0", &m.version);
  // The messages below fix ManifestBlockBytes at 1048576, so archive_size is 2621440, which splits
  // into three blocks with the last one half full.
  m.archive_size = 5 * ManifestBlockBytes / 2;
  m.archive_sha256 = kShaA;
  m.blocks = {kShaA, kShaB, kShaA};
  // The directory takes the last 300 bytes, from offset 2621140 to the end.
  m.directory_offset = m.archive_size - 300;
  m.folders = {"doc"};
  // Each file is path, size, digest, mode, then offset and length in the archive: lxnote covers
  // bytes 0 to 11999, and doc/说明.txt covers 12000 to 2011999, both before the directory.
  m.files = {{"lxnote", 30512, kShaB, 0755, 0, 12000},
             {"doc/说明.txt", 13, kShaA, 0644, 12000, 2000000}};
  return m;
}

TEST(Manifest, ReadsBackWhatItWrites) {
  const ProgramManifest sample = Sample();
  const std::string document = ManifestDocument(sample);
  ProgramManifest read;
  std::string why;
  ASSERT_TRUE(ParseManifest(document, &read, &why)) << why;
  EXPECT_EQ(read.key, "lxnote");
  EXPECT_EQ(read.version.ToString(), "1.2.0");
  EXPECT_EQ(read.archive_size, sample.archive_size);
  EXPECT_EQ(read.blocks, sample.blocks);
  EXPECT_EQ(read.directory_offset, sample.directory_offset);
  EXPECT_EQ(read.folders, sample.folders);
  ASSERT_EQ(read.files.size(), 2u);
  EXPECT_EQ(read.files[1].path, "doc/说明.txt");
  EXPECT_EQ(read.files[1].mode, 0644u);
  EXPECT_EQ(read.files[1].offset, 12000);
  EXPECT_EQ(read.files[1].length, 2000000);
  // Writing the parsed manifest gives back the same text, so equal manifests produce identical
  // documents.
  EXPECT_EQ(ManifestDocument(read), document);
  // The count rounds up: one byte or exactly one block makes one block, and one byte more makes
  // two.
  EXPECT_EQ(ManifestBlockCount(1), 1);
  EXPECT_EQ(ManifestBlockCount(ManifestBlockBytes), 1);
  EXPECT_EQ(ManifestBlockCount(ManifestBlockBytes + 1), 2);
}

// Each fault is refused with a reason that names it, and the manifest handed in is untouched.
TEST(Manifest, RefusesEveryFaultyFieldSayingWhy) {
  struct Case {
    const char* fault;
    std::function<void(json&)> spoil;
    const char* reason;
  };
  // Returns a reference into files, so a lambda edits one entry in place.
  auto file = [](json& d, int i) -> json& { return d["files"][i]; };
  // Worked bounds: a directory length of 299 ends one byte short. Offset 5242880 lies past the
  // 2621440-byte archive. Length 3000000 from offset 12000 ends at 3012000, past the directory at
  // 2621140. Offset 11999 overlaps lxnote's last byte. A length of 29 is too short. Mode 010000 is
  // one past 07777.
  const std::vector<Case> cases = {
      {"not an object", [](json& d) { d = json::array(); }, "not a JSON object"},
      {"other format", [](json& d) { d["format"] = 2; }, "format is not 1"},
      {"bad key", [](json& d) { d["key"] = "../x"; }, "not a program key"},
      {"bad version", [](json& d) { d["version"] = "1.x"; }, "dotted numbers"},
      {"archive size zero", [](json& d) { d["archive"]["size"] = 0; }, "out of bounds"},
      {"archive digest upper case", [](json& d) { d["archive"]["sha256"] = std::string(64, 'A'); }, "64 lower-case hex"},
      {"other block size", [](json& d) { d["block_size"] = 65536; }, "block_size is not 1048576"},
      {"a block missing", [](json& d) { d["blocks"].erase(2); }, "lists 2 blocks where an archive of 2621440 bytes has 3"},
      {"a block too many", [](json& d) { d["blocks"].push_back(kShaA); }, "more than 3 items"},
      {"a block not hex", [](json& d) { d["blocks"][1] = "zz"; }, "block 2 is not 64"},
      {"directory not to the end", [](json& d) { d["directory"]["length"] = 299; }, "exactly to the archive's end"},
      {"directory past the end", [](json& d) { d["directory"]["offset"] = 5 * ManifestBlockBytes; }, "out of bounds"},
      {"files not a list", [](json& d) { d["files"] = json::object(); }, "\"files\" is not a list"},
      {"path climbs out", [&](json& d) { file(d, 1)["path"] = "doc/../../x"; }, "not a relative path"},
      {"path absolute", [&](json& d) { file(d, 1)["path"] = "/etc/passwd"; }, "not a relative path"},
      {"path with a newline", [&](json& d) { file(d, 1)["path"] = "doc/a\nb"; }, "control character"},
      {"path twice", [&](json& d) { file(d, 1)["path"] = "lxnote"; }, "listed twice"},
      {"file and folder at once", [&](json& d) { file(d, 1)["path"] = "doc"; }, "as a folder and as a file"},
      {"file inside a file", [&](json& d) { file(d, 1)["path"] = "lxnote/readme"; }, "lies inside the file \"lxnote\""},
      {"folder twice", [](json& d) { d["folders"].push_back("doc"); }, "folder \"doc\" is listed twice"},
      {"negative size", [&](json& d) { file(d, 0)["size"] = -1; }, "out of bounds"},
      {"size fractional", [&](json& d) { file(d, 0)["size"] = 1.5; }, "not a whole number"},
      {"size past 2^53", [&](json& d) { file(d, 0)["size"] = 18446744073709551615ull; }, "out of bounds"},
      {"digest short", [&](json& d) { file(d, 0)["sha256"] = "abc"; }, "sha256 is not 64"},
      {"mode past 07777", [&](json& d) { file(d, 0)["mode"] = 010000; }, "out of bounds"},
      {"range shorter than a header", [&](json& d) { file(d, 0)["length"] = 29; }, "out of bounds"},
      {"range into the directory", [&](json& d) { file(d, 1)["length"] = 3000000; }, "reach past the start of the archive's directory"},
      {"ranges overlap", [&](json& d) { file(d, 1)["offset"] = 11999; }, "share bytes of the archive"},
      {"no mode", [&](json& d) { file(d, 0).erase("mode"); }, "has no \"mode\""},
  };
  // The good document is the parse of what ManifestDocument writes, so each case differs from a
  // sound input by one member.
  const json good = json::parse(ManifestDocument(Sample()));
  for (const Case& c : cases) {
    json document = good;
    c.spoil(document);
    ProgramManifest untouched;
    untouched.key = "kept";
    std::string why;
    EXPECT_FALSE(ParseManifest(document.dump(), &untouched, &why)) << c.fault;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.fault << ": " << why;
    // A failed parse leaves the output's key as it was.
    EXPECT_EQ(untouched.key, "kept") << c.fault;
  }
  // What no library default would catch: a member named twice, and hostile nesting or size.
  std::string document = ManifestDocument(Sample());
  std::string why;
  ProgramManifest read;
  // A member named twice in the raw text, which the parsed json of the cases above could not
  // express.
  EXPECT_FALSE(ParseManifest("{\"format\": 1, \"format\": 1}", &read, &why));
  EXPECT_NE(why.find("appears twice"), std::string::npos) << why;
  // Even 100 levels of nesting is refused for depth.
  EXPECT_FALSE(ParseManifest(std::string(100, '[') + std::string(100, ']'), &read, &why));
  EXPECT_NE(why.find("nests deeper"), std::string::npos) << why;
  EXPECT_FALSE(ParseManifest(std::string(MaxManifestBytes + 1, ' '), &read, &why));
  EXPECT_NE(why.find("larger than"), std::string::npos) << why;
  // Half a document is reported as not JSON.
  EXPECT_FALSE(ParseManifest(document.substr(0, document.size() / 2), &read, &why));
  EXPECT_NE(why.find("not JSON"), std::string::npos) << why;
}

// The catalogue's optional field vouches for the manifest: its size and digest, and the
// manifest must describe the catalogue's program and archive.
TEST(Manifest, IsTakenOnlyAsTheCatalogueVouchesForIt) {
  const std::string document = ManifestDocument(Sample());
  // The entry says version "1.2" and the manifest "1.2.0"; they compare equal, so this pair is
  // accepted. The manifest member vouches for the document's exact size and SHA-256.
  const json entry = {{"key", "lxnote"},
                      {"name", {{"zh_CN", "灵犀便签"}, {"en", "Lingxi Notes"}}},
                      {"section", "own"},
                      {"version", "1.2"},
                      {"archive", {{"url", "../soft/lxnote-1.2.0.zip"},
                                   {"size", Sample().archive_size},
                                   {"sha256", kShaA},
                                   {"manifest", {{"url", "../soft/lxnote-1.2.0.manifest.json"},
                                                 {"size", document.size()},
                                                 {"sha256", Sha256Hex(document)}}}}},
                      {"exe", "lxnote"},
                      {"icon", {{"url", "/icons/lxnote.png"}, {"sha256", kShaA}}},
                      {"page", "https://www.example.net/lxnote"}};
  // Wraps one entry in an otherwise valid catalogue, so only the entry's fields decide the parse.
  auto catalogue_with = [&](const json& program, ProgramCatalogue* catalogue, std::string* why) {
    const json whole = {{"format", 1}, {"serial", 3}, {"expires", "2030-01-31T00:00:00Z"},
                        {"public_key", kShaB}, {"programs", {program}}};
    return ParseCatalogue(whole.dump(), "https://site.test/tavun/catalogue.json", catalogue, why);
  };
  ProgramCatalogue catalogue;
  std::string why;
  ASSERT_TRUE(catalogue_with(entry, &catalogue, &why)) << why;
  const CatalogueProgram program = catalogue.programs[0];
  // The manifest address is relative and resolved just like the archive's.
  EXPECT_EQ(program.archive.manifest.url, "https://site.test/soft/lxnote-1.2.0.manifest.json");
  ProgramManifest manifest;
  ASSERT_TRUE(ReadVouchedManifest(document, program, &manifest, &why)) << why;
  EXPECT_EQ(manifest.files.size(), 2u);

  // The field is optional; a faulty one refuses the catalogue like any other field.
  json plain = entry;
  plain["archive"].erase("manifest");
  ASSERT_TRUE(catalogue_with(plain, &catalogue, &why)) << why;
  EXPECT_TRUE(catalogue.programs[0].archive.manifest.url.empty());
  // Without the member, even a sound manifest is refused.
  EXPECT_FALSE(ReadVouchedManifest(document, catalogue.programs[0], &manifest, &why));
  EXPECT_NE(why.find("lists no manifest"), std::string::npos) << why;
  json spoilt = entry;
  spoilt["archive"]["manifest"]["sha256"] = "abc";
  // A malformed manifest member refuses the whole catalogue, as any other faulty field would.
  EXPECT_FALSE(catalogue_with(spoilt, &catalogue, &why));
  EXPECT_NE(why.find("manifest's \"sha256\""), std::string::npos) << why;

  // vouched: the catalogue lists this document's own size and digest (else the original's).
  struct Case {
    const char* fault;
    std::string document;
    bool vouched;
    std::function<void(CatalogueProgram&)> change;
    const char* reason;
  };
  std::string flipped = document;
  // Flipping one bit keeps the size, so only the digest check can catch it.
  flipped[flipped.size() / 2] ^= 1;
  ProgramManifest other = Sample();
  other.key = "clock";
  ProgramManifest newer = Sample();
  ParseVersion("1.3", &newer.version);
  // Vouched cases get the entry's size and digest rewritten to their own bytes, so they pass the
  // byte checks and fail on content: another key, version 1.3 against the catalogue's 1.2, or
  // archive digest kShaB against the manifest's kShaA. Unvouched cases keep the original's size
  // and digest and fail on those.
  const std::vector<Case> cases = {
      {"a flipped byte", flipped, false, nullptr, "SHA-256 differs from the catalogue's"},
      {"a byte more", document + " ", false, nullptr, "the catalogue says"},
      {"another program", ManifestDocument(other), true, nullptr, "describes clock 1.2.0, not lxnote 1.2"},
      {"another version", ManifestDocument(newer), true, nullptr, "describes lxnote 1.3"},
      {"another archive", document, true, [](CatalogueProgram& p) { p.archive.sha256 = kShaB; }, "another archive"},
  };
  for (const Case& c : cases) {
    CatalogueProgram vouching = program;
    if (c.vouched) {
      vouching.archive.manifest.size = static_cast<int64_t>(c.document.size());
      vouching.archive.manifest.sha256 = Sha256Hex(c.document);
    }
    // change runs after vouching, so it alters a field that the byte checks do not cover.
    if (c.change) c.change(vouching);
    EXPECT_FALSE(ReadVouchedManifest(c.document, vouching, &manifest, &why)) << c.fault;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.fault << ": " << why;
  }
}

// One gzip stream of bytes spaces: some 64 KB that inflate to 64 MiB and more.
std::string GzipOfSpaces(size_t bytes) {
  z_stream stream{};
  // windowBits of 15 + 16 asks zlib for a gzip wrapper instead of its own, at compression level 9.
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // One MiB of spaces; since input is only read, the same buffer is fed on every pass.
  const std::string chunk(1 << 20, ' ');
  std::string out;
  char buffer[1 << 16];
  size_t left = bytes;
  int status = Z_OK;
  // Each outer pass feeds up to one chunk, and the inner loop drains output until deflate leaves
  // room in buffer. Z_FINISH goes with the last chunk. For MaxInflatedManifestBytes + 1 bytes,
  // that is 64 full chunks and then one of a single byte.
  while (status != Z_STREAM_END) {
    const size_t take = std::min(left, chunk.size());
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    stream.avail_in = static_cast<uInt>(take);
    left -= take;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      status = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return out;
}

// What the kit publishes is compressed, and the catalogue vouches for the compressed bytes; a
// plain manifest (published before) reads as before. A compressed one is one whole gzip stream
// that inflates to at most MaxInflatedManifestBytes.
TEST(Manifest, ACompressedManifestIsVouchedForAsFetchedAndInflatedWithinItsBound) {
  const std::string document = ManifestDocument(Sample());
  const std::string compressed = CompressManifest(document);
  // A gzip stream holds at least a 10-byte header and an 8-byte trailer, hence 18.
  ASSERT_GE(compressed.size(), 18u);
  // Gzip with no name and time 0: the same document gives the same bytes.
  EXPECT_EQ(compressed.substr(0, 8), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8));
  // Compressing the same document twice gives identical bytes.
  EXPECT_EQ(CompressManifest(document), compressed);

  CatalogueProgram program;
  program.key = "lxnote";
  ParseVersion("1.2.0", &program.version);
  program.archive.size = Sample().archive_size;
  program.archive.sha256 = kShaA;
  // Builds an entry whose manifest member, at a .gz address, vouches for exactly the given bytes.
  auto vouching = [&](const std::string& bytes) {
    CatalogueProgram p = program;
    p.archive.manifest = {"https://site.test/soft/lxnote-1.2.0.manifest.json.gz",
                          static_cast<int64_t>(bytes.size()), Sha256Hex(bytes)};
    return p;
  };
  std::string why;
  // Both the compressed bytes and the plain document, each vouched for as published, give back the
  // same manifest.
  for (const std::string& published : {compressed, document}) {
    ProgramManifest manifest;
    ASSERT_TRUE(ReadVouchedManifest(published, vouching(published), &manifest, &why)) << why;
    EXPECT_EQ(ManifestDocument(manifest), document);
  }

  std::string bad_crc = compressed;
  // The gzip trailer is the CRC-32 followed by the uncompressed length, four bytes each, so size -
  // 8 is the first CRC byte.
  bad_crc[bad_crc.size() - 8] ^= 1;
  // "cut in its header" keeps 6 of the 10 header bytes. A trailing newline is reported as one more
  // byte. A second copy appended is refused as extra bytes. The bomb inflates to one byte past the
  // 67108864-byte bound.
  const struct {
    const char* fault;
    std::string published;
    bool vouched;  // else the catalogue vouches for the plain document
    const char* reason;
  } cases[] = {
      {"the plain document's digest for compressed bytes", compressed, false, "the catalogue says"},
      {"cut short", compressed.substr(0, compressed.size() - 5), true, "cut short"},
      {"cut in its header", compressed.substr(0, 6), true, "cut short"},
      {"a byte after the stream", compressed + "\n", true, "followed by 1 more bytes"},
      {"a second stream after the first", compressed + compressed, true, "more bytes"},
      {"a wrong CRC-32", bad_crc, true, "damaged"},
      {"a bomb", GzipOfSpaces(MaxInflatedManifestBytes + 1), true, "inflates to more than 67108864 bytes"},
  };
  for (const auto& c : cases) {
    ProgramManifest manifest;
    // Vouched cases get the published bytes' own size and digest; the other gets the plain
    // document's, which compressed bytes cannot match.
    EXPECT_FALSE(ReadVouchedManifest(c.published, vouching(c.vouched ? c.published : document), &manifest, &why))
        << c.fault;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.fault << ": " << why;
  }
  // The bound itself is inflated in full (and then is not a manifest).
  std::string json;
  // Exactly MaxInflatedManifestBytes of spaces inflates in full, and ManifestJson succeeds on it,
  // so it does not require the result to be valid JSON.
  ASSERT_TRUE(ManifestJson(GzipOfSpaces(MaxInflatedManifestBytes), &json, &why)) << why;
  EXPECT_EQ(json.size(), MaxInflatedManifestBytes);
}

}  // namespace
