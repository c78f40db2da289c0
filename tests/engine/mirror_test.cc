#include "engine/mirror.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(FindLastLink, FindsTheLastMarkOfTheLineWherevereItStands) {
  struct Case {
    const char* line;
    int expected;
  };
  const Case cases[] = {
      {"<a href=http://a/f.zip >f.zip</a>", 0},  // at the very start of the line
      {"1 <a href=x >x</a> <a href=y >y</a>", 19},
      {"tail<a href=", 4},  // the mark ends the line
      {"no link here", -1},
      {"<a href", -1},  // shorter than the mark
      {"", -1},
      {"<A HREF=http://a/f.zip ", -1},  // byte comparison
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindLastLink(c.line, static_cast<int>(strlen(c.line))), c.expected) << c.line;
  }
  // Only the given length counts: a mark past it is not seen.
  const char* line = "<a href=a \n<a href=b ";
  EXPECT_EQ(FindLastLink(line, 10), 0);
}

TEST(ParseMirrorList, TakesTheLastLinkOfEachLineBetweenTheListHeadAndPre) {
  const char* reply =
      "<html><body>\n"
      "<a href=http://ignored/before.zip >before</a>\n"
      "<pre class=list>  size  name\n"
      "12 <a href=http://site/x.zip >site</a> <a href=http://one.example/pub/f.zip >f.zip</a>\n"
      "a line without a link\n"
      "<a href=ftp://two.example/f.zip >f.zip</a>\r\n"
      "<a href=http://three.example/f.zip\n"
      "</pre>\n"
      "<a href=http://ignored/after.zip >after</a>\n"
      "</body></html>\n";
  std::vector<std::string> expected = {"http://one.example/pub/f.zip", "ftp://two.example/f.zip",
                                       "http://three.example/f.zip"};
  EXPECT_EQ(ParseMirrorList(reply), expected);
}

TEST(ParseMirrorList, RepliesWithoutAListGiveNothing) {
  const char* replies[] = {
      "",
      "<html>no results</html>",
      "<pre class=list>\n</pre>\n<a href=http://x/f.zip >\n",  // first list line is </pre>
      "<pre class=list>\n<a href=http://x/f.zip >\n",          // no end of the list
      "<pre class=list>",                                       // no line after the head
  };
  for (const char* reply : replies) EXPECT_TRUE(ParseMirrorList(reply).empty()) << reply;
}

TEST(MirrorSearchUrl, FillsNameCountAndA64BitSizeBelowTheServiceAddress) {
  EngineConfig config;
  SetDefaultConfig(&config);
  CopyText(config.mirror_search_url, "http://127.0.0.1:8123/");
  config.mirror_query_count = 7;
  EXPECT_EQ(MirrorSearchUrl(&config, "big%20file.iso", 3221225472LL),
            "http://127.0.0.1:8123/cgi-bin/s?q=big%20file.iso&w=a&l=en&t=f&e=on&m=7&o=n"
            "&s1=3221225472&s2=3221225472&x=15&y=15");
  // A name cannot add parameters to the query or break the request line.
  std::string url = MirrorSearchUrl(&config, "a&m=1#b+c\r\n.zip", 10);
  EXPECT_NE(url.find("q=a%26m=1%23b%2Bc%0D%0A.zip&w=a"), std::string::npos) << url;
  EXPECT_LT(MirrorSearchUrl(&config, std::string(5000, 'n').c_str(), 10).size(),
            static_cast<size_t>(TextCapacity));
}

}  // namespace
