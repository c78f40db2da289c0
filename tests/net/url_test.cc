#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "net/url.h"

namespace {

std::unique_ptr<Connection> Fresh() { return std::make_unique<Connection>(); }

struct ParseCase {
  const char* text;
  bool ok;
  int protocol;
  int port;
  const char* host;
  const char* directory;
  const char* file;
  const char* user;
  const char* password;  // null: the default anonymous password
};

class ParseUrlTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseUrlTable, FillsTheFields) {
  const ParseCase& want = GetParam();
  auto c = Fresh();
  EXPECT_EQ(ParseUrl(c.get(), want.text), want.ok) << want.text;
  EXPECT_EQ(c->protocol, want.protocol);
  EXPECT_EQ(c->port, want.port);
  EXPECT_EQ(c->host, want.host);
  EXPECT_EQ(c->directory, want.directory);
  EXPECT_EQ(c->file, want.file);
  EXPECT_EQ(c->user, want.user);
  EXPECT_EQ(c->password, want.password ? want.password : DefaultAnonymousPassword);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUrlTable,
    ::testing::Values(
        // FTP without a path: root directory, no file, anonymous login.
        ParseCase{"ftp://files.example", true, Ftp, 21, "files.example", "/", "", "anonymous",
                  nullptr},
        // No scheme at all reads as FTP.
        ParseCase{"mirror.example/dir/f.zip", true, Ftp, 21, "mirror.example", "/dir/", "f.zip",
                  "anonymous", nullptr},
        ParseCase{"http://h.example/a/b.zip", true, Http, 80, "h.example", "/a/", "b.zip", "",
                  ""},
        // The scheme is read whole and without regard to case; https has port 443.
        ParseCase{"https://h.example/x", true, Https, 443, "h.example", "/", "x", "", ""},
        ParseCase{"HTTPS://h.example:8443/x", true, Https, 8443, "h.example", "/", "x", "", ""},
        ParseCase{"Ftp://h.example/x", true, Ftp, 21, "h.example", "/", "x", "anonymous",
                  nullptr},
        ParseCase{"https://u:p@h/a b", true, Https, 443, "h", "/", "a%20b", "u", "p"},
        // "://" after something that cannot be a scheme (here in the query): no scheme.
        ParseCase{"mirror.example/get?u=http://x/y", true, Ftp, 21, "mirror.example", "/",
                  "get?u=http://x/y", "anonymous", nullptr},
        // Ports read like C integers.
        ParseCase{"http://h:0x50/", true, Http, 80, "h", "/", "", "", ""},
        ParseCase{"http://h:010/", true, Http, 8, "h", "/", "", "", ""},
        ParseCase{"http://h:8080/f", true, Http, 8080, "h", "/", "f", "", ""},
        ParseCase{"http://h:0/f", false, Http, 0, "h", "/", "f", "", ""},
        ParseCase{"http://h:-5/f", false, Http, -5, "h", "/", "f", "", ""},
        // Past 65535 there is no port; cut to 16 bits 65616 would be 80.
        ParseCase{"http://h:65535/f", true, Http, 65535, "h", "/", "f", "", ""},
        ParseCase{"http://h:65616/f", false, Http, 65616, "h", "/", "f", "", ""},
        // An unreadable port leaves the fresh record's 0 in place: refused.
        ParseCase{"http://h:abc/f", false, Http, 0, "h", "/", "f", "", ""},
        // The last "@" ends the credentials, the first ":" starts the password.
        ParseCase{"ftp://us@er:p@ss:w@host:2121/d/f", true, Ftp, 2121, "host", "/d/", "f",
                  "us@er", "p@ss:w"},
        ParseCase{"http://user@host/f", true, Http, 80, "host", "/", "f", "user", ""},
        // The query belongs to the file, even when it holds slashes.
        ParseCase{"http://h/a/b.zip?x=1/2", true, Http, 80, "h", "/a/", "b.zip?x=1/2", "", ""},
        ParseCase{"http://h/a/?q", true, Http, 80, "h", "/a/", "?q", "", ""},
        // Spaces are encoded for HTTP only.
        ParseCase{"http://h/a b/c d.zip", true, Http, 80, "h", "/a%20b/", "c%20d.zip", "", ""},
        ParseCase{"ftp://h/a b/c d.zip", true, Ftp, 21, "h", "/a b/", "c d.zip", "anonymous",
                  nullptr}));

TEST(ParseUrl, UnknownSchemeChangesNothingAndSaysWhy) {
  auto c = Fresh();
  ASSERT_TRUE(ParseUrl(c.get(), "http://keep.example:81/d/f"));
  // Schemes that share a first letter with a known one are not taken for it.
  for (const char* text : {"ftps://other/x", "sftp://other/x", "file:///etc/passwd",
                           "httpx://other/x", "gopher://other/x", "h://other/x", "://other/x"}) {
    EXPECT_FALSE(ParseUrl(c.get(), text)) << text;
    EXPECT_EQ(c->protocol, Http) << text;
    EXPECT_EQ(c->port, 81) << text;
    EXPECT_EQ(c->host, "keep.example") << text;
    EXPECT_EQ(c->file, "f") << text;
  }
  EXPECT_EQ(DescribeUrlProblem("sftp://h/x"),
            "Unsupported scheme \"sftp\": only http, https and ftp can be downloaded.");
  EXPECT_EQ(DescribeUrlProblem("://h/x"), "No scheme before \"://\".");
  EXPECT_EQ(DescribeUrlProblem("http://h:0/x"), "Invalid port.");
  EXPECT_EQ(DescribeUrlProblem("HTTPS://h/x"), "");
  EXPECT_EQ(DescribeUrlProblem("h/x"), "");
}

TEST(ParseUrl, UnreadablePortKeepsThePreviousOne) {
  auto c = Fresh();
  ASSERT_TRUE(ParseUrl(c.get(), "http://a:8080/f"));
  EXPECT_TRUE(ParseUrl(c.get(), "http://b:xyz/g"));
  EXPECT_EQ(c->port, 8080);
  EXPECT_EQ(c->host, "b");
}

TEST(ParseUrl, LongTextIsKeptWholeAndFormatsBackWhole) {
  auto c = Fresh();
  const std::string directory = "/" + std::string(3000, 'd') + "/";
  const std::string file = std::string(5000, 'a') + " " + std::string(5000, 'b') + "?q=1";
  const std::string login = std::string(2500, 'u') + ":" + std::string(2500, 'p');
  EXPECT_TRUE(ParseUrl(c.get(), "http://" + login + "@h:81" + directory + file));
  EXPECT_EQ(c->user, std::string(2500, 'u'));
  EXPECT_EQ(c->password, std::string(2500, 'p'));
  EXPECT_EQ(c->directory, directory);
  EXPECT_EQ(c->file, std::string(5000, 'a') + "%20" + std::string(5000, 'b') + "?q=1");
  EXPECT_EQ(FormatUrl(c.get()), "http://" + login + "@h:81" + directory + c->file);
}

TEST(FormatUrl, WritesThePortAndOnlyRealCredentials) {
  auto c = Fresh();
  ASSERT_TRUE(ParseUrl(c.get(), "http://h.example/a/b.zip"));
  EXPECT_EQ(FormatUrl(c.get()), "http://h.example:80/a/b.zip");

  ASSERT_TRUE(ParseUrl(c.get(), "ftp://h.example/pub/f.zip"));
  EXPECT_EQ(FormatUrl(c.get()), "ftp://h.example:21/pub/f.zip");

  ASSERT_TRUE(ParseUrl(c.get(), "HTTPS://h.example/a/b.zip"));
  EXPECT_EQ(FormatUrl(c.get()), "https://h.example:443/a/b.zip");

  // The password stays in the URL a job reconnects with, but never in text for people.
  ASSERT_TRUE(ParseUrl(c.get(), "ftp://joe:s3cret@h.example/f"));
  EXPECT_EQ(FormatUrl(c.get()), "ftp://joe:s3cret@h.example:21/f");
  EXPECT_EQ(FormatUrlForDisplay(c.get()), "ftp://joe:***@h.example:21/f");
}

TEST(FormatUrl, RoundTripsThroughParseUrl) {
  for (const char* text : {"http://u:p@h:8080/a%20b/c?d=e", "ftp://h:2121/x/y.zip",
                           "ftp://who:pw@h:21/", "http://h:80/", "https://u:p@h:443/x?y"}) {
    auto a = Fresh();
    ASSERT_TRUE(ParseUrl(a.get(), text));
    std::string formatted = FormatUrl(a.get());
    EXPECT_EQ(formatted, text);
    auto b = Fresh();
    ASSERT_TRUE(ParseUrl(b.get(), formatted.c_str()));
    EXPECT_EQ(FormatUrl(b.get()), formatted);
  }
}

TEST(MaskUrlPassword, HidesOnlyThePassword) {
  EXPECT_EQ(MaskUrlPassword("ftp://joe:pw@h:21/f"), "ftp://joe:***@h:21/f");
  EXPECT_EQ(MaskUrlPassword("http://j:p@ss@h/f@g"), "http://j:***@h/f@g");
  EXPECT_EQ(MaskUrlPassword("joe:pw@h/f"), "joe:***@h/f");
  EXPECT_EQ(MaskUrlPassword("http://joe@h:80/f"), "http://joe@h:80/f");
  EXPECT_EQ(MaskUrlPassword("http://h:80/a:b@c"), "http://h:80/a:b@c");
  EXPECT_EQ(MaskUrlPassword(""), "");
}

TEST(DefaultAnonymousPassword, IsAnEmailStyleTextOf41Characters) {
  EXPECT_EQ(strlen(DefaultAnonymousPassword), 41u);
  EXPECT_NE(strchr(DefaultAnonymousPassword, '@'), nullptr);
}

TEST(EncodeSpaces, WritesEverySpaceAsPercent20) {
  EXPECT_EQ(EncodeSpaces(" a b "), "%20a%20b%20");
  EXPECT_EQ(EncodeSpaces(std::string(3000, ' ')).size(), 9000u);
}

TEST(DecodePercent, DecodesOneOrTwoDigitsAndLeavesTheRest) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"a%20b", "a b"}, {"%4g", "\x04"}, {"100%", "100%"}, {"%zz", "%zz"},
               {"%41%42", "AB"}, {"x%4", "x\x04"}, {"%%41", "%A"}, {"a%00b", "a"}};
  for (const auto& c : cases) {
    std::string text = c.in;
    DecodePercent(&text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

}  // namespace
