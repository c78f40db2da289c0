/*
 * Tests for the catalogue table and its paths. FillCatalogue builds each entry's download and page
 * URLs from a site base into fixed-size fields. Catalogue() is the process-wide table, whose site
 * comes from TOLVANE_SITE_URL. The path helpers derive install, executable, archive and signature
 * paths under a data folder, which is set through EnvGuard or passed in.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "tests/support/env_guard.h"

namespace {

// Valid means no U+FFFD appears after conversion and a UTF-16 round trip gives back the same
// bytes; text that really contains U+FFFD also counts as invalid here.
bool IsValidUtf8(const char* text) {
  std::u16string wide = Utf8ToUtf16(text);
  return wide.find(u'\uFFFD') == std::u16string::npos && Utf16ToUtf8(wide) == text;
}

TEST(Catalogue, EightDistinctRowsWithTheirIconsAndUrls) {
  CatalogueTable table;
  ASSERT_TRUE(FillCatalogue(table, "http://site.test:81"));
  std::set<std::string> keys;
  std::set<int> icons;
  for (const CatalogueEntry& e : table) {
    std::string key = e.key;
    EXPECT_FALSE(key.empty());
    for (char c : key) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c))) << key;
    keys.insert(key);
    icons.insert(e.iconId);
    EXPECT_TRUE(IsValidUtf8(e.displayName)) << key;
    // Chinese captions: every display name holds non-ASCII text.
    EXPECT_GT(Utf8ToUtf16(e.displayName).size(), 0u);
    // Fewer UTF-16 units than UTF-8 bytes proves some multibyte character: one three-byte
    // character counts 1 unit against 3 bytes.
    EXPECT_LT(Utf8ToUtf16(e.displayName).size(), strlen(e.displayName)) << key;
    EXPECT_FALSE(std::string(e.exeName).empty());
    EXPECT_EQ(std::string(e.exeName).find(".exe"), std::string::npos);
    EXPECT_EQ(std::string(e.exeName).find('/'), std::string::npos);
    EXPECT_EQ(std::string(e.downloadUrl), "http://site.test:81/soft/" + key + ".zip");
    EXPECT_EQ(std::string(e.pageUrl), "http://site.test:81/soft/" + key + ".html");
  }
  EXPECT_EQ(keys.size(), 8u);
  EXPECT_EQ(icons, (std::set<int>{150, 151, 152, 153, 154, 155, 156, 157}));
}

TEST(Catalogue, UrlTooLongForItsFieldIsLeftEmptyNotCut) {
  CatalogueTable table;
  // 7 + 190 = 197 bytes; adding "/soft/", a non-empty key and ".html" reaches at least 209, past
  // the 200-byte page field.
  std::string site = "http://" + std::string(190, 'h');
  EXPECT_FALSE(FillCatalogue(table, site));
  // The page field (200 bytes) cannot hold it; the download field (300 bytes) still can.
  EXPECT_STREQ(table[0].pageUrl, "");
  EXPECT_EQ(std::string(table[0].downloadUrl), site + "/soft/" + table[0].key + ".zip");
}

TEST(Catalogue, LauncherTableUsesTheSiteFromTheEnvironment) {
  // The table is filled once per process, so this is the only test that touches it.
  EnvGuard site("TOLVANE_SITE_URL", "http://127.0.0.1:9/");
  CatalogueTable& table = Catalogue();
  // The base's trailing '/' is not doubled in the joined URL.
  EXPECT_EQ(std::string(table[3].downloadUrl), std::string("http://127.0.0.1:9/soft/") + table[3].key + ".zip");
  EXPECT_EQ(&table, &Catalogue());
}

TEST(CataloguePaths, FormedUnderTheDataFolder) {
  EnvGuard data("TOLVANE_DATA_DIR", "/data/灵犀");
  CatalogueTable table;
  FillCatalogue(table, "http://s");
  CatalogueEntry e = table[0];
  // Edits a copy, so the table's own entry is left unchanged.
  strcpy(e.key, "note");
  strcpy(e.exeName, "便签");
  EXPECT_EQ(CatalogueDataFolder(), u"/data/灵犀");
  EXPECT_EQ(InstallFolderPath(e), u"/data/灵犀/note/");
  EXPECT_EQ(ExecutablePath(e), u"/data/灵犀/note/便签");
  // The stem has no trailing '/': the archive is a sibling of the install folder.
  EXPECT_EQ(DownloadStem(e), u"/data/灵犀/note");
  EXPECT_EQ(ArchivePath(e), u"/data/灵犀/note.zip");
}

TEST(CataloguePaths, WithoutADataFolderPathsStartAtTheRoot) {
  CatalogueTable table;
  FillCatalogue(table, "http://s");
  // With an empty data folder, every path begins with '/'.
  EXPECT_EQ(ExecutablePath(table[1], u""), u"/" + Utf8ToUtf16(table[1].key) + u"/" + Utf8ToUtf16(table[1].exeName));
  EXPECT_EQ(ArchivePath(table[1], u""), u"/" + Utf8ToUtf16(table[1].key) + u".zip");
}

TEST(SignaturePath, BesideTheArchive) {
  CatalogueTable table;
  FillCatalogue(table, "http://127.0.0.1:8460");
  const std::string key = table[3].key;
  // The signature path is the archive's name plus ".sig", placed in the given folder.
  EXPECT_EQ(SignaturePath(table[3], u"/d/brindlecove"), u"/d/brindlecove/" + Utf8ToUtf16(key) + u".zip.sig");
}

}  // namespace
