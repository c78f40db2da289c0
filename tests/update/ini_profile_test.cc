/*
 * Checks the INI reader against a table of texts by reading Version in [Main] with a default of
 * 100. The cases pin down its rules: names in any case, blanks, CR and a byte-order mark ignored,
 * only the first [Main] section and the first matching key counted, and a value read as its
 * leading signed digits. A value with no digits gives 0, not the default. A file on disk is then
 * read through GetPrivateProfileInt, before and after it is removed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "update/ini.h"

namespace {

// name is printed with a failing case so the table row can be found.
struct Case {
  const char* name;
  const char* text;
  int expected;
};

// Version read with the check's default of 100.
const Case kCases[] = {
    {"plain", "[Main]\nVersion=141\n", 141},
    {"crlf and blanks", "[Main]\r\n  Version = 141 \r\n", 141},
    {"names ignore case", "[MAIN]\nversion=150\n", 150},
    {"no section", "Version=141\n", 100},
    {"other section only", "[Other]\nVersion=141\n", 100},
    {"no key", "[Main]\nBuild=141\n", 100},
    {"empty file", "", 100},
    {"empty value", "[Main]\nVersion=\n", 100},
    {"key in a later section", "[Main]\nName=x\n[Other]\nVersion=141\n", 100},
    {"first key wins", "[Main]\nVersion=141\nVersion=200\n", 141},
    {"first section wins", "[Main]\nName=x\n[Main]\nVersion=300\n", 100},
    {"comment line", "[Main]\n;Version=300\nVersion=120\n", 120},
    {"digits then text", "[Main]\nVersion=142abc\n", 142},
    {"no digits", "[Main]\nVersion=abc\n", 0},
    {"negative", "[Main]\nVersion=-5\n", -5},
    {"quoted", "[Main]\nVersion=\"145\"\n", 145},
    {"byte-order mark", "\xEF\xBB\xBF[Main]\nVersion=146\n", 146},
    {"no final newline", "[Main]\nVersion=147", 147},
    {"header with blanks", "[ Main ]\nVersion=148\n", 148},
    {"html error page", "<html><body>404 Not Found</body></html>\n", 100},
};

TEST(IniProfile, ReadsVersionLikeThePlatformReader) {
  for (const Case& c : kCases) {
    EXPECT_EQ(ProfileIntFromText(c.text, "Main", "Version", 100), c.expected) << c.name;
  }
}

TEST(IniProfile, FileOnDiskAndMissingFile) {
  std::string path = testing::TempDir() + "ini_profile_test.ini";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // Written in binary so the CR LF line ends and the leading comment line reach the reader
  // unchanged.
  fputs("; fetched\r\n[Main]\r\nVersion=141\r\n", f);
  fclose(f);
  EXPECT_EQ(GetPrivateProfileInt("Main", "Version", 100, path.c_str()), 141);
  // A key that is not in the file gives the caller's default, 7 here.
  EXPECT_EQ(GetPrivateProfileInt("Main", "Missing", 7, path.c_str()), 7);
  remove(path.c_str());
  // Once the file is removed, the default of 100 is returned instead of an error.
  EXPECT_EQ(GetPrivateProfileInt("Main", "Version", 100, path.c_str()), 100);
}

}  // namespace
