/*
 * Tests catalogue parsing, URL resolution, version ordering, localized names and the compiled-in
 * program table. Program and Document build a valid two-program catalogue. Each refusal test
 * copies Document, spoils one member through a lambda and checks that ParseCatalogue fails with a
 * reason holding a given phrase and leaves its output as it was. Relative addresses inside entries
 * are resolved against the catalogue's own URL, kBase, by the rules that ResolveUrl is tested for
 * on its own.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "programs/builtin_catalogue.h"
#include "programs/catalogue.h"

namespace {

using nlohmann::json;

// A digest of the right form for both archive and icon; parsing checks its shape here, not which
// file it matches.
const std::string kSha(64, 'a');
// Port 8460 must survive resolution, which shows that relative references keep the base's host and
// port.
constexpr char kBase[] = "https://site.test:8460/tavun/catalogue.json";

// One entry covers three kinds of reference: a relative archive address, an icon path rooted at
// "/", and absolute mirror and page addresses.
json Program(const std::string& key, const std::string& section = "own") {
  return {{"key", key},
          {"name", {{"zh_CN", "灵犀便签"}, {"en", "Lingxi Notes"}}},
          {"section", section},
          {"version", "1.2.0"},
          {"archive", {{"url", "../soft/" + key + "-1.2.0.zip"},
                       {"mirrors", {"https://mirror.test/soft/" + key + "-1.2.0.zip"}},
                       {"size", 4096},
                       {"sha256", kSha}}},
          {"exe", "bin/" + key},
          {"icon", {{"url", "/icons/" + key + ".png"}, {"sha256", kSha}}},
          {"page", "https://www.example.net/" + key}};
}

// deskclock is listed before lxnote, but only lxnote is in the recommended section.
json Document() {
  return {{"format", 1},
          {"serial", 7},
          {"expires", "2030-01-31T00:00:00Z"},
          {"public_key", std::string(64, 'b')},
          {"programs", {Program("deskclock"), Program("lxnote", "recommended")}}};
}

TEST(Catalogue, ReadsEveryFieldAndResolvesAddressesAgainstItsOwn) {
  ProgramCatalogue catalogue;
  std::string why;
  ASSERT_TRUE(ParseCatalogue(Document().dump(), kBase, &catalogue, &why)) << why;
  EXPECT_EQ(catalogue.serial, 7u);
  EXPECT_EQ(FormatUtcTime(catalogue.expires), "2030-01-31T00:00:00Z");
  ASSERT_EQ(catalogue.programs.size(), 2u);
  // The recommended section comes first, whatever the listing order.
  const CatalogueProgram& first = catalogue.programs[0];
  // lxnote comes first because recommended sorts ahead of own, even though Document lists
  // deskclock first.
  EXPECT_EQ(first.key, "lxnote");
  EXPECT_EQ(first.section, ProgramSection::Recommended);
  EXPECT_EQ(catalogue.programs[1].key, "deskclock");
  EXPECT_EQ(first.version.ToString(), "1.2.0");
  // "../soft/" from "/tavun/" climbs to the root, and the port is kept.
  EXPECT_EQ(first.archive.url, "https://site.test:8460/soft/lxnote-1.2.0.zip");
  EXPECT_EQ(first.archive.mirrors, std::vector<std::string>{"https://mirror.test/soft/lxnote-1.2.0.zip"});
  EXPECT_EQ(first.archive.size, 4096);
  EXPECT_EQ(first.archive.sha256, kSha);
  EXPECT_EQ(first.exe, "bin/lxnote");
  // The rooted "/icons/..." replaces the whole path of kBase but keeps its scheme, host and port.
  EXPECT_EQ(first.icon.url, "https://site.test:8460/icons/lxnote.png");
  EXPECT_EQ(first.page, "https://www.example.net/lxnote");
  // Find returns a pointer into programs, or nullptr for a key that is not listed.
  EXPECT_EQ(catalogue.Find("deskclock"), &catalogue.programs[1]);
  EXPECT_EQ(catalogue.Find("nothing"), nullptr);
}

// Each fault is refused with a reason that names it, and the catalogue handed in is untouched.
TEST(Catalogue, RefusesEveryFaultyFieldSayingWhy) {
  struct Case {
    const char* fault;
    std::function<void(json&)> spoil;
    const char* reason;
  };
  // Returns a reference, so the spoiling lambdas edit the first listed program (deskclock, in
  // document order) in place.
  auto first = [](json& d) -> json& { return d["programs"][0]; };
  // The bounds these cases pin down: serial 0 and 2^64-1 are refused, a 100-character name is
  // refused, and an archive size of 2^40 is refused. Keys may not hold a slash or a dot, or start
  // with a hyphen. "key twice" gives the second entry the first one's key.
  const std::vector<Case> cases = {
      {"not an object", [](json& d) { d = json::array(); }, "not a JSON object"},
      {"other format", [](json& d) { d["format"] = 2; }, "format is not 1"},
      {"serial a string", [](json& d) { d["serial"] = "8"; }, "\"serial\" is not a whole number"},
      {"serial zero", [](json& d) { d["serial"] = 0; }, "out of bounds"},
      {"serial huge", [](json& d) { d["serial"] = 18446744073709551615ull; }, "out of bounds"},
      {"no expiry", [](json& d) { d.erase("expires"); }, "has no \"expires\""},
      {"local expiry", [](json& d) { d["expires"] = "2030-01-31T00:00:00+01"; }, "not a UTC time"},
      {"short key", [](json& d) { d["public_key"] = "abcd"; }, "public_key"},
      {"programs not a list", [](json& d) { d["programs"] = json::object(); }, "not a list"},
      {"key with a slash", [&](json& d) { first(d)["key"] = "../etc"; }, "is not 1 to 64"},
      {"key with a dot", [&](json& d) { first(d)["key"] = "version.ini"; }, "is not 1 to 64"},
      {"hidden key", [&](json& d) { first(d)["key"] = "-x"; }, "is not 1 to 64"},
      {"key twice", [](json& d) { d["programs"][1]["key"] = "deskclock"; }, "listed twice"},
      {"no English name", [&](json& d) { first(d)["name"].erase("en"); }, "no \"en\" name"},
      {"name a number", [&](json& d) { first(d)["name"]["zh_CN"] = 5; }, "not a string"},
      {"name too long", [&](json& d) { first(d)["name"]["en"] = std::string(100, 'x'); }, "longer than 99"},
      {"odd section", [&](json& d) { first(d)["section"] = "games"; }, "neither"},
      {"version with letters", [&](json& d) { first(d)["version"] = "1.2b"; }, "dotted numbers"},
      {"version empty part", [&](json& d) { first(d)["version"] = "1..2"; }, "dotted numbers"},
      {"negative size", [&](json& d) { first(d)["archive"]["size"] = -1; }, "out of bounds"},
      {"size too large", [&](json& d) { first(d)["archive"]["size"] = int64_t{1} << 40; }, "out of bounds"},
      {"size fractional", [&](json& d) { first(d)["archive"]["size"] = 1.5; }, "not a whole number"},
      {"digest upper case", [&](json& d) { first(d)["archive"]["sha256"] = std::string(64, 'A'); }, "64 lower-case hex"},
      {"digest short", [&](json& d) { first(d)["icon"]["sha256"] = "abc"; }, "64 lower-case hex"},
      {"ftp archive", [&](json& d) { first(d)["archive"]["url"] = "ftp://x.test/a.zip"; }, "not an http or https URL"},
      {"file mirror", [&](json& d) { first(d)["archive"]["mirrors"] = {"file:///etc/passwd"}; }, "not an http or https URL"},
      {"address with a space", [&](json& d) { first(d)["page"] = "a b.html"; }, "holds a space"},
      {"exe climbs out", [&](json& d) { first(d)["exe"] = "../../bin/sh"; }, "not a relative path"},
      {"exe absolute", [&](json& d) { first(d)["exe"] = "/bin/sh"; }, "not a relative path"},
      {"no icon", [&](json& d) { first(d).erase("icon"); }, "has no \"icon\""},
  };
  for (const Case& c : cases) {
    // A fresh document on each round, so each case holds exactly one fault.
    json document = Document();
    c.spoil(document);
    ProgramCatalogue untouched;
    // Serial 99 marks the output: a failed parse must write none of its fields.
    untouched.serial = 99;
    std::string why;
    EXPECT_FALSE(ParseCatalogue(document.dump(), kBase, &untouched, &why)) << c.fault;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.fault << ": " << why;
    EXPECT_EQ(untouched.serial, 99u) << c.fault;
  }
}

TEST(Catalogue, RefusesDocumentsNoLibraryDefaultWouldCatch) {
  ProgramCatalogue catalogue;
  std::string why;
  // A member named twice: the library alone would keep the last one silently.
  std::string twice = Document().dump();
  // dump() emits an object that starts with '{', so inserting at index 1 adds a second "serial"
  // member ahead of the real one.
  twice.insert(1, "\"serial\":900000,");
  EXPECT_FALSE(ParseCatalogue(twice, kBase, &catalogue, &why));
  EXPECT_NE(why.find("appears twice"), std::string::npos) << why;
  // 100000 nested arrays must be refused with a depth message and not for some other reason.
  EXPECT_FALSE(ParseCatalogue(std::string(100000, '[') + std::string(100000, ']'), kBase, &catalogue, &why));
  EXPECT_NE(why.find("deeper"), std::string::npos) << why;
  // Text after a complete document is refused.
  EXPECT_FALSE(ParseCatalogue(Document().dump() + "x", kBase, &catalogue, &why));
  // A string holding a byte that is not valid UTF-8.
  EXPECT_FALSE(ParseCatalogue("{\"format\":1,\"x\":\"\xff\"}", kBase, &catalogue, &why));
  // One byte past MaxCatalogueBytes of whitespace; the reason names the size, not a parse failure.
  EXPECT_FALSE(ParseCatalogue(std::string(MaxCatalogueBytes + 1, ' '), kBase, &catalogue, &why));
  EXPECT_NE(why.find("larger"), std::string::npos) << why;
}

TEST(Catalogue, ResolvesReferencesAsABrowserDoes) {
  // The base carries an upper-case host, a port, a two-folder path and a query, so each case shows
  // which of them a reference keeps.
  const std::string base = "https://Site.test:8/a/b/catalogue.json?x=1";
  // "../" drops catalogue.json and folder b. Four "../" from /a/b/ stop at the root. A fragment is
  // dropped. "//" keeps only the https scheme and takes a new host without port 8. An upper-case
  // scheme is lowered and "x/.." removed. "?y=2" keeps the path and replaces only the query.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"soft/p.zip", "https://Site.test:8/a/b/soft/p.zip"},
      {"./soft/p.zip", "https://Site.test:8/a/b/soft/p.zip"},
      {"../soft/p.zip", "https://Site.test:8/a/soft/p.zip"},
      {"../../../../soft/p.zip", "https://Site.test:8/soft/p.zip"},
      {"/soft/p.zip?v=2#top", "https://Site.test:8/soft/p.zip?v=2"},
      {"//cdn.test/p.zip", "https://cdn.test/p.zip"},
      {"HTTP://mirror.test/x/../p.zip", "http://mirror.test/p.zip"},
      {"?y=2", "https://Site.test:8/a/b/catalogue.json?y=2"},
  };
  for (const auto& [reference, expected] : cases) {
    std::string resolved, why;
    EXPECT_TRUE(ResolveUrl(base, reference, &resolved, &why)) << reference << ": " << why;
    EXPECT_EQ(resolved, expected) << reference;
  }
  std::string resolved, why;
  // Refused references: a javascript scheme, ftp, https with no host, an empty reference and a
  // backslash.
  for (const char* refused : {"javascript:alert(1)", "ftp://x/y", "https:///nohost", "", "a\\b"}) {
    EXPECT_FALSE(ResolveUrl(base, refused, &resolved, &why)) << refused;
  }
  // A file base refuses even a plain relative reference.
  EXPECT_FALSE(ResolveUrl("file:///tmp/catalogue.json", "p.zip", &resolved, &why));
}

TEST(Catalogue, ComparesVersionsNumerically) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Parts compare as numbers, so 1.10 > 1.9 and 2 < 10. Missing parts count as zero, so 1.2 equals
  // 1.2.0, while 0.0.1 exceeds 0. Eight parts are accepted.
  for (const Case& c : std::vector<Case>{{"1.10", "1.9", 1}, {"1.2", "1.2.0", 0}, {"2", "10", -1},
                                         {"0.0.1", "0", 1}, {"1.2.3.4.5.6.7.8", "1.2.3.4.5.6.7.9", -1}}) {
    ProgramVersion a, b;
    ASSERT_TRUE(ParseVersion(c.a, &a) && ParseVersion(c.b, &b)) << c.a << " " << c.b;
    int order = CompareVersions(a, b);
    // Only the sign of CompareVersions is tested, reduced to -1, 0 or 1.
    EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign.
    EXPECT_EQ(-CompareVersions(b, a) > 0, c.order > 0);
  }
  // A default ProgramVersion is unknown and orders below even "0".
  ProgramVersion unknown, one;
  ASSERT_TRUE(ParseVersion("0", &one));
  EXPECT_LT(CompareVersions(unknown, one), 0);
  // Refused: empty, an empty part at either end, nine parts, a ten-digit part, a minus sign, a
  // space and a letter prefix.
  for (const char* refused : {"", "1.", ".1", "1.2.3.4.5.6.7.8.9", "1234567890", "-1", "1 .2", "v1"}) {
    EXPECT_FALSE(ParseVersion(refused, &one)) << refused;
  }
}

TEST(Catalogue, NamesFollowTheLocaleElseEnglish) {
  CatalogueProgram program;
  program.key = "lxnote";
  program.names = {{"zh_CN", "灵犀便签"}, {"en", "Lingxi Notes"}, {"de", "Notizen"}};
  // zh_TW has no entry of its own and gets the zh_CN name. de_AT, with an encoding and a modifier,
  // gets "de". fr_FR, C and an empty locale fall back to "en".
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"zh_CN.UTF-8", "灵犀便签"}, {"zh_TW.UTF-8", "灵犀便签"}, {"de_AT.UTF-8@euro", "Notizen"},
      {"en_GB.UTF-8", "Lingxi Notes"}, {"fr_FR", "Lingxi Notes"}, {"C", "Lingxi Notes"}, {"", "Lingxi Notes"}};
  for (const auto& [locale, name] : cases) EXPECT_EQ(ProgramDisplayName(program, locale), name) << locale;
}

TEST(Catalogue, CompiledInTableHoldsTheEightProgramsUnderTheSite) {
  // Each archive address is the given site followed by /soft/<key>.zip, as checked below.
  ProgramCatalogue table = BuiltInCatalogue("http://127.0.0.1:9");
  ASSERT_EQ(table.programs.size(), 8u);
  EXPECT_EQ(table.serial, 0u);
  int recommended = 0;
  for (const CatalogueProgram& program : table.programs) {
    EXPECT_TRUE(IsValidProgramKey(program.key)) << program.key;
    EXPECT_TRUE(IsSafeRelativePath(program.exe)) << program.exe;
    EXPECT_EQ(program.archive.url, "http://127.0.0.1:9/soft/" + program.key + ".zip");
    // Built-in entries have no known version, so any catalogue version compares above them.
    EXPECT_FALSE(program.version.known());
    EXPECT_FALSE(ProgramDisplayName(program, "zh_CN").empty());
    // The bool adds as 0 or 1, so exactly two of the eight must be recommended.
    recommended += program.section == ProgramSection::Recommended;
  }
  EXPECT_EQ(recommended, 2);
  EXPECT_EQ(table.programs[0].icon.builtin_picture, 150);
  EXPECT_EQ(table.programs[7].icon.builtin_picture, 157);
}

}  // namespace
