/*
 * Checks conversion between UTF-8 and UTF-16, through a TextConverter and through the free
 * functions Utf8ToUtf16 and Utf16ToUtf8. Valid text must round-trip both ways. Malformed UTF-8 and
 * unpaired surrogates turn into U+FFFD, and a null input gives empty text.
 */
#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

struct Case {
  const char* name;
  std::string narrow;
  std::u16string wide;
};

TEST(TextConverter, ValidTextRoundTrips) {
  const Case cases[] = {
      {"empty", "", u""},
      {"ascii", "lxnote.zip", u"lxnote.zip"},
      {"two-byte", "caf\xC3\xA9", u"caf\u00E9"},
      {"chinese", "灵犀便签", u"灵犀便签"},
      {"surrogate pair", "\xF0\x9F\x98\x80x", u"\U0001F600x"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const Case& c : cases) {
    // A fresh converter for each case, so no result from one case carries into the next.
    TextConverter converter;
    EXPECT_EQ(std::u16string(converter.ToWide(c.narrow.c_str())), c.wide) << c.name;
    EXPECT_EQ(std::string(converter.ToNarrow(c.wide.c_str())), c.narrow) << c.name;
  }
}

TEST(TextConverter, MalformedInputBecomesReplacementCharacters) {
  const Case cases[] = {
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"impossible byte", "\xFF", u"\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      // A cut character must not swallow the ASCII that follows it.
      {"cut before ascii", "\xE7\x81z", u"\uFFFD\uFFFDz"},
      {"cut at end", "ok\xE7", u"ok\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.narrow), c.wide) << c.name;
}

TEST(TextConverter, LoneSurrogatesBecomeReplacementCharacters) {
  // EF BF BD is U+FFFD in UTF-8. The literal is split because "\xBDb" would read b as part of the
  // hex escape.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
  // A high surrogate at the very end has no partner to pair with.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"x") + char16_t(0xDBFF)), "x\xEF\xBF\xBD");
}

TEST(TextConverter, NullGivesEmptyTextAndEachConversionReplacesTheLast) {
  TextConverter converter;
  // The casts pick the overload, since a bare nullptr would be ambiguous between the two.
  EXPECT_STREQ(converter.ToNarrow(static_cast<const char16_t*>(nullptr)), "");
  EXPECT_EQ(std::u16string(converter.ToWide(static_cast<const char*>(nullptr))), u"");
  const char16_t* first = converter.ToWide("first");
  EXPECT_EQ(std::u16string(first), u"first");
  const char* second = converter.ToNarrow(u"second");
  EXPECT_STREQ(second, "second");
  // The result is terminated right after the converted text.
  const char16_t* wide = converter.ToWide("ab");
  EXPECT_EQ(wide[2], u'\0');
}

}  // namespace
