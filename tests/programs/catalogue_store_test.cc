/*
 * Tests how a signed catalogue, offered as text, is taken into or refused from the cache in the
 * data folder, and what StartingCatalogue shows at launch. The fixture owns a scratch folder, one
 * signer and a CatalogueSource that points at both. Offer signs each document with that signer
 * before handing it to OfferCatalogue, and CachedSerial reads the cache back through the same
 * source, so the cache counts only when it verifies under the source's key. The tests cover a
 * first start, replays and forgeries, a damaged cache, a key change, a link in place of the cache
 * and a missing folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "programs/catalogue_store.h"
#include "tests/programs/test_signer.h"
#include "tests/support/read_file.h"
#include "tests/support/scratch_folder.h"

namespace {

using nlohmann::json;
using programs_test::TestSigner;

// Fixed current time in seconds; every offer here passes this value, so expiry is judged against
// it and never against the clock.
constexpr int64_t kNow = 1800000000;  // 2027-01-15

// Documents differ only in serial, expiry and key. The signature covers the exact text returned,
// so any edit made after signing breaks it.
std::string Document(uint64_t serial, const std::string& expires = "2030-01-01T00:00:00Z",
                     const std::string& key = "lxnote") {
  json program = {{"key", key},
                  {"name", {{"zh_CN", "便签"}, {"en", "Notes"}}},
                  {"section", "recommended"},
                  {"version", "1.0"},
                  {"archive", {{"url", "../soft/a.zip"}, {"size", 10}, {"sha256", std::string(64, '0')}}},
                  {"exe", key},
                  {"icon", {{"url", "../icons/a.png"}, {"sha256", std::string(64, '1')}}},
                  {"page", "../soft/a.html"}};
  return json{{"format", 1}, {"serial", serial}, {"expires", expires},
              {"public_key", std::string(64, 'c')}, {"programs", {program}}}
      .dump();
}

class CatalogueStoreTest : public ::testing::Test {
 protected:
  // data_ is declared first, so it already exists when the body puts its path into source_;
  // signer_'s public key becomes the only trusted key.
  CatalogueStoreTest() : data_("catalogue_store") {
    source_.data_folder = data_.path().string();
    source_.catalogue_url = "https://site.test/tavun/catalogue.json";
    memcpy(source_.public_key, signer_.public_key(), PublicKeySize);
    source_.have_key = true;
  }

  CatalogueOffer Offer(const std::string& document, int64_t now = kNow) {
    return OfferCatalogue(source_, document, signer_.Sign(document), now);
  }
  // Gives 0 when the cache is absent or fails to verify. A taken catalogue never has serial 0,
  // since parsing refuses it, so 0 means no cache is believed.
  uint64_t CachedSerial() {
    ProgramCatalogue cached;
    std::string why;
    return ReadCachedCatalogue(source_, &cached, &why) ? cached.serial : 0;
  }
  std::string CacheFile() { return data_.Path(CachedCatalogueName); }

  testsupport::ScratchFolder data_;
  TestSigner signer_;
  CatalogueSource source_;
};

TEST_F(CatalogueStoreTest, FirstStartShowsTheCompiledInTableThenTheCachedOne) {
  std::string note;
  // With nothing cached, the compiled-in table is shown with serial 0, and the note says why.
  ProgramCatalogue shown = StartingCatalogue(source_, "https://site.test", &note);
  EXPECT_EQ(shown.programs.size(), 8u);
  EXPECT_EQ(shown.serial, 0u);
  EXPECT_NE(note.find("no catalogue is cached"), std::string::npos) << note;

  CatalogueOffer offer = Offer(Document(3));
  ASSERT_EQ(offer.verdict, CatalogueVerdict::Taken) << offer.reason;
  // The relative archive address "../soft/a.zip" is resolved against catalogue_url and climbs out
  // of /tavun/ to the site root.
  EXPECT_EQ(offer.catalogue.programs.at(0).archive.url, "https://site.test/soft/a.zip");
  shown = StartingCatalogue(source_, "https://site.test", &note);
  EXPECT_EQ(shown.serial, 3u) << note;
  ASSERT_EQ(shown.programs.size(), 1u);
  // The cache holds nothing but the one file; no temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_.path()), {}), 1);
}

// Whatever is refused leaves the cached catalogue exactly as it was.
TEST_F(CatalogueStoreTest, RefusesReplaysForgeriesAndStaleCataloguesKeepingTheCache) {
  ASSERT_EQ(Offer(Document(5)).verdict, CatalogueVerdict::Taken);
  // Snapshot of the cache bytes; every refused case below must leave them byte for byte the same.
  const std::string before = testsupport::ReadFile(CacheFile());
  TestSigner stranger;
  std::string tampered = Document(6);
  std::string tampered_signature = signer_.Sign(tampered);
  // The signature was made before this edit, so the text no longer matches it.
  tampered.replace(tampered.find("Notes"), 5, "Nates");
  struct Case {
    const char* what;
    std::string document;
    std::string signature;
    int64_t now;
    CatalogueVerdict verdict;
  };
  // With serial 5 cached, both 4 and 5 are refused as not newer. The other cases use serial 6,
  // which would be taken if it passed every other check.
  const std::vector<Case> cases = {
      {"older serial replayed", Document(4), signer_.Sign(Document(4)), kNow, CatalogueVerdict::NotNewer},
      {"same serial", Document(5), signer_.Sign(Document(5)), kNow, CatalogueVerdict::NotNewer},
      {"tampered", tampered, tampered_signature, kNow, CatalogueVerdict::BadSignature},
      {"unsigned", Document(6), "", kNow, CatalogueVerdict::BadSignature},
      {"an error page for a signature", Document(6), std::string(64, '<'), kNow, CatalogueVerdict::BadSignature},
      {"wrong key", Document(6), stranger.Sign(Document(6)), kNow, CatalogueVerdict::BadSignature},
      {"expired", Document(6, "2027-01-01T00:00:00Z"), signer_.Sign(Document(6, "2027-01-01T00:00:00Z")), kNow,
       CatalogueVerdict::Expired},
      {"signed but invalid", Document(6, "tomorrow"), signer_.Sign(Document(6, "tomorrow")), kNow,
       CatalogueVerdict::Malformed},
  };
  // Besides the verdict, each refusal must give a reason, hand back no programs and leave the
  // cache untouched.
  for (const Case& c : cases) {
    CatalogueOffer offer = OfferCatalogue(source_, c.document, c.signature, c.now);
    EXPECT_EQ(offer.verdict, c.verdict) << c.what << ": " << offer.reason;
    EXPECT_FALSE(offer.reason.empty()) << c.what;
    EXPECT_TRUE(offer.catalogue.programs.empty()) << c.what;
    EXPECT_EQ(testsupport::ReadFile(CacheFile()), before) << c.what;
  }
  // The same serial 6, signed properly, is still taken after all the refusals, which shows they
  // left no state behind.
  EXPECT_EQ(Offer(Document(6)).verdict, CatalogueVerdict::Taken);
  EXPECT_EQ(CachedSerial(), 6u);

  // Without a trusted key, offers are refused, and the cached serial 6 can no longer be read
  // either, so CachedSerial falls to 0.
  source_.have_key = false;
  EXPECT_EQ(Offer(Document(7)).verdict, CatalogueVerdict::NoTrustedKey);
  EXPECT_EQ(CachedSerial(), 0u) << "without a key even the cache must not verify";
}

TEST_F(CatalogueStoreTest, ACacheThatNoLongerVerifiesFallsBackToTheTable) {
  ASSERT_EQ(Offer(Document(2)).verdict, CatalogueVerdict::Taken);
  std::string damaged = testsupport::ReadFile(CacheFile());
  // Flipping the low bit of the middle byte keeps the file's size but makes it fail verification.
  damaged[damaged.size() / 2] ^= 1;
  std::ofstream(CacheFile(), std::ios::trunc | std::ios::binary) << damaged;
  std::string note;
  EXPECT_EQ(StartingCatalogue(source_, "https://site.test", &note).programs.size(), 8u);
  EXPECT_NE(note.find("refused"), std::string::npos) << note;

  // A key changed between builds: the old cache is refused; a new catalogue by the new key is
  // then taken from serial 1 on.
  TestSigner next;
  // From here on the source trusts only the new signer.
  memcpy(source_.public_key, next.public_key(), PublicKeySize);
  std::string document = Document(1);
  // The cache was damaged above and was not signed by this key, so it verifies under neither;
  // serial 1 has no cached serial to beat and is taken.
  EXPECT_EQ(OfferCatalogue(source_, document, next.Sign(document), kNow).verdict, CatalogueVerdict::Taken);
}

// The cache is replaced, never written through a link that stands in its place, and a link in
// its place is not read.
TEST_F(CatalogueStoreTest, NeverWritesOrReadsThroughALink) {
  testsupport::ScratchFolder elsewhere("catalogue_store_elsewhere");
  const std::string target = elsewhere.Path("victim");
  std::ofstream(target) << "keep";
  // The cache path is now a symbolic link to a file in another scratch folder.
  ASSERT_EQ(symlink(target.c_str(), CacheFile().c_str()), 0);
  std::string note;
  // The link is not read through: the start falls back to the table with serial 0.
  EXPECT_EQ(StartingCatalogue(source_, "https://site.test", &note).serial, 0u);
  EXPECT_NE(note.find("link"), std::string::npos) << note;
  ASSERT_EQ(Offer(Document(1)).verdict, CatalogueVerdict::Taken);
  // Taking a catalogue replaced the link itself, so its target still holds "keep".
  EXPECT_EQ(testsupport::ReadFile(target), "keep");
  struct stat info;
  // lstat does not follow links, so it shows whether a regular file now stands at the cache path.
  ASSERT_EQ(lstat(CacheFile().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(CachedSerial(), 1u);
}

TEST_F(CatalogueStoreTest, AMissingDataFolderStoresNothing) {
  // The folder is not created, and the verdict is NotStored instead of Taken.
  source_.data_folder = data_.Path("not there");
  CatalogueOffer offer = Offer(Document(1));
  EXPECT_EQ(offer.verdict, CatalogueVerdict::NotStored);
  EXPECT_FALSE(std::filesystem::exists(source_.data_folder));
}

}  // namespace
