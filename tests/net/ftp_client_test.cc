// The FTP client against a scripted server: replies, login, directory changes, size queries
// through SIZE and listings, passive connections, and servers that misbehave.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/ftp.h"
#include "net/ftp_listing.h"
#include "net/tcp.h"
#include "tests/support/fake_ftp_server.h"

using testsupport::FakeFtpListener;
using testsupport::FakeFtpServer;

namespace {

// A zero-filled channel, as the engine hands out, closed when the test ends.
struct Channel {
  FtpChannel ftp{};
  Channel() {
    ftp.control_socket = -1;
    ftp.data_socket = -1;
  }
  ~Channel() { FtpChannelClose(&ftp); }
  // Connects the control socket without the login exchange.
  bool Connect(const FakeFtpServer& server) {
    ftp.control_socket = OpenTcpSocket("127.0.0.1", server.port(), nullptr);
    return ftp.control_socket > 0;
  }
  std::string reply() const { return ftp.reply != nullptr ? ftp.reply : ""; }
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "|";
  return text;
}

const char* const kFileLine = "-rw-r--r--    1 ftp      ftp          1234 Mar 04 12:00 app.zip\r\n";

}  // namespace

TEST(FtpReply, MultiLineRepliesReadAsOneAndNothingBeyond) {
  FakeFtpServer server;
  server
      .Send("220-Welcome\r\n220-second line\r\n 220 indented is not the end\r\n220 ready\r\n"
            "230-first\r\n231 another code\r\n230-still going\r\n230 done\r\n"
            "200 plain\n"
            "150 next\r\n")
      .CloseControl();
  server.Start();
  Channel channel;
  ASSERT_TRUE(channel.Connect(server));

  EXPECT_EQ(FtpReadReply(&channel.ftp), 220);
  EXPECT_EQ(channel.reply(), "220-Welcome");
  EXPECT_EQ(FtpReadReply(&channel.ftp), 230);
  EXPECT_EQ(channel.reply(), "230-first");
  EXPECT_EQ(FtpReadReply(&channel.ftp), 200);
  EXPECT_EQ(channel.reply(), "200 plain");
  EXPECT_EQ(FtpReadReply(&channel.ftp), 150);
  EXPECT_EQ(channel.ftp.reply_code, 150);
  EXPECT_EQ(FtpReadReply(&channel.ftp), -1);
  EXPECT_EQ(channel.reply(), "Connection gone.\n");
}

TEST(FtpReply, ClosedInsideAMultiLineReplyIsConnectionGone) {
  FakeFtpServer server;
  server.Send("220-Welcome\r\n220-more\r\n").CloseControl();
  server.Start();
  Channel channel;
  ASSERT_TRUE(channel.Connect(server));
  EXPECT_EQ(FtpReadReply(&channel.ftp), -1);
  EXPECT_EQ(channel.reply(), "Connection gone.\n");
}

TEST(FtpReply, LongReplyIsKeptToItsFirstLineAndAnEndlessLineIsRefused) {
  std::string many_lines = "211-Features\r\n";
  for (int i = 0; i < 5000; ++i) many_lines += " FEATURE" + std::to_string(i) + "\r\n";
  many_lines += "211 End\r\n";
  FakeFtpServer server;
  server.Send(many_lines).Send("500 " + std::string(200000, 'x')).CloseControl();
  server.Start();
  Channel channel;
  ASSERT_TRUE(channel.Connect(server));
  EXPECT_EQ(FtpReadReply(&channel.ftp), 211);
  EXPECT_EQ(channel.reply(), "211-Features");
  EXPECT_EQ(FtpReadReply(&channel.ftp), -1);
  EXPECT_EQ(channel.reply(), "Reply line too long.\n");
}

struct LoginCase {
  const char* name;
  std::function<void(FakeFtpServer&)> script;
  bool opened;
  const char* commands;
  const char* reply;
};

TEST(FtpLogin, ClassesOfEachStepDecide) {
  const LoginCase cases[] = {
      {"user accepted without password",
       [](FakeFtpServer& s) {
         s.Send("220-Hello\r\n220-line two\r\n220 ready\r\n")
             .Await("USER", "230 Logged in.\r\n")
             .Await("TYPE", "200 Binary.\r\n");
       },
       true, "USER anonymous|TYPE I|", "200 Binary."},
      {"password asked",
       [](FakeFtpServer& s) {
         s.Send("220 ready\r\n")
             .Await("USER", "331 Password?\r\n")
             .Await("PASS", "230 Logged in.\r\n")
             .Await("TYPE", "200 Binary.\r\n");
       },
       true, "USER anonymous|PASS guest@|TYPE I|", "200 Binary."},
      {"greeting refused",
       [](FakeFtpServer& s) { s.Send("421 Too many users.\r\n"); }, false, "",
       "421 Too many users."},
      {"user refused",
       [](FakeFtpServer& s) { s.Send("220 ready\r\n").Await("USER", "530 Not you.\r\n"); }, false,
       "USER anonymous|", "530 Not you."},
      {"password refused",
       [](FakeFtpServer& s) {
         s.Send("220 ready\r\n")
             .Await("USER", "331 Password?\r\n")
             .Await("PASS", "530 Login incorrect.\r\n");
       },
       false, "USER anonymous|PASS guest@|", "530 Login incorrect."},
      {"binary type refused",
       [](FakeFtpServer& s) {
         s.Send("220 ready\r\n").Await("USER", "230 In.\r\n").Await("TYPE", "504 No.\r\n");
       },
       false, "USER anonymous|TYPE I|", "504 No."},
      {"closed after the greeting",
       [](FakeFtpServer& s) { s.Send("220 ready\r\n").Await("USER", "").CloseControl(); }, false,
       "USER anonymous|", "Connection gone.\n"},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtpServer server;
    c.script(server);
    server.Start();
    Channel channel;
    EXPECT_EQ(FtpChannelOpen(&channel.ftp, "127.0.0.1", server.port(), "anonymous", "guest@"),
              c.opened);
    EXPECT_EQ(channel.reply(), c.reply);
    EXPECT_EQ(channel.ftp.data_socket, -1);
    FtpChannelClose(&channel.ftp);
    EXPECT_EQ(Joined(server.Finish()), c.commands);
    EXPECT_TRUE(server.Mismatches().empty()) << Joined(server.Mismatches());
  }
}

TEST(FtpLogin, UnreachableServerIsNamedInTheMessage) {
  int port = 0;
  {
    FakeFtpListener gone;  // a port that was free a moment ago and is closed now
    port = gone.port();
  }
  Channel channel;
  EXPECT_FALSE(FtpChannelOpen(&channel.ftp, "127.0.0.1", port, "anonymous", "x"));
  EXPECT_EQ(channel.reply(), "Unable to connect to server 127.0.0.1:" + std::to_string(port) + "\n");
  EXPECT_EQ(channel.ftp.control_socket, -1);
}

TEST(FtpLogin, ServerThatNeverAnswersIsCutShortByTheWakeDescriptor) {
  FakeFtpServer server;
  server.Silence();
  server.Start();
  Channel channel;
  int wake = eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(wake, 0);
  channel.ftp.wake_fd = wake;
  std::thread waker([wake] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    uint64_t one = 1;
    EXPECT_EQ(write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  });
  EXPECT_FALSE(FtpChannelOpen(&channel.ftp, "127.0.0.1", server.port(), "anonymous", "x"));
  waker.join();
  EXPECT_EQ(channel.reply(), "Connection gone.\n");
  FtpChannelClose(&channel.ftp);
  close(wake);
  EXPECT_TRUE(server.Finish().empty());
}

TEST(FtpCommand, FailedSendNamesTheCommandButNeverThePassword) {
  Channel channel;
  EXPECT_FALSE(FtpSendCommand(&channel.ftp, "CWD %s", "/pub/"));
  EXPECT_EQ(channel.reply(), "Error writing command CWD /pub/\n");
  EXPECT_FALSE(FtpSendCommand(&channel.ftp, "PASS %s", "hunter2"));
  EXPECT_EQ(channel.reply(), "Error writing command PASS ***\n");
}

TEST(FtpChangeDir, SameDirectoryTwiceSendsOneCommand) {
  FakeFtpServer server;
  server.Await("CWD /pub/", "250 OK.\r\n").Await("CWD /missing/", "550 No such directory.\r\n");
  server.Start();
  Channel channel;
  ASSERT_TRUE(channel.Connect(server));
  EXPECT_TRUE(FtpChangeDir(&channel.ftp, "/pub/"));
  EXPECT_EQ(channel.ftp.current_directory, "/pub/");
  EXPECT_TRUE(FtpChangeDir(&channel.ftp, "/pub/"));
  EXPECT_FALSE(FtpChangeDir(&channel.ftp, "/missing/"));
  EXPECT_EQ(channel.reply(), "550 No such directory.");
  EXPECT_EQ(channel.ftp.current_directory, "/pub/");
  FtpChannelClose(&channel.ftp);
  EXPECT_EQ(channel.ftp.current_directory, "");
  EXPECT_EQ(Joined(server.Finish()), "CWD /pub/|CWD /missing/|");
}

namespace {

// The exchange of one listing: PASV, LIST, the listing on the data connection, completion.
void ListingExchange(FakeFtpServer& s, const std::string& listing,
                     const std::string& done = "226 Transfer complete.\r\n") {
  s.Await("PASV", s.PassiveReply())
      .Await("LIST", "150 Here comes the listing.\r\n")
      .Serve(listing)
      .Send(done);
}

struct SizeCase {
  const char* name;
  const char* file;
  std::function<void(FakeFtpServer&)> script;
  int64_t size;
  const char* file_after;
  const char* reply;  // null: not checked
  const char* commands;
};

}  // namespace

TEST(FtpQuerySize, SizeOrListingDecides) {
  const SizeCase cases[] = {
      {"size answered", "app.zip",
       [](FakeFtpServer& s) { s.Await("SIZE app.zip", "213 1234\r\n"); }, 1234, "app.zip", nullptr,
       "SIZE app.zip|"},
      {"size answered without a number", "app.zip",
       [](FakeFtpServer& s) { s.Await("SIZE", "213 \r\n"); }, -2, "app.zip", nullptr,
       "SIZE app.zip|"},
      {"negative size is no size", "app.zip",
       [](FakeFtpServer& s) { s.Await("SIZE", "213 -5\r\n"); }, -2, "app.zip", nullptr,
       "SIZE app.zip|"},
      {"server gone during SIZE", "app.zip",
       [](FakeFtpServer& s) { s.Await("SIZE", "").CloseControl(); }, -1, "app.zip",
       "Connection gone.\n", "SIZE app.zip|"},
      {"missing file", "app.zip", [](FakeFtpServer& s) { s.Await("SIZE", "550 No such file.\r\n"); },
       -1, "app.zip", "File not found.\n", "SIZE app.zip|"},
      {"size not understood goes to the listing", "app.zip",
       [](FakeFtpServer& s) {
         s.Await("SIZE", "500 Unknown command.\r\n");
         ListingExchange(s, kFileLine);
       },
       1234, "app.zip", nullptr, "SIZE app.zip|PASV|LIST app.zip|"},
      {"size not implemented goes to the listing", "app.zip",
       [](FakeFtpServer& s) {
         s.Await("SIZE", "502 Not implemented.\r\n");
         ListingExchange(s, std::string("total 8\r\ndrwxr-xr-x 2 ftp ftp 4096 Mar 04 12:00 dir\r\n") +
                                kFileLine);
       },
       1234, "app.zip", nullptr, "SIZE app.zip|PASV|LIST app.zip|"},
      {"wildcard resolved by the listing", "app-*.zip",
       [](FakeFtpServer& s) {
         ListingExchange(s, "-rw-r--r-- 1 ftp ftp 777 Mar 04 12:00 app-2.4.zip\n");
       },
       777, "app-2.4.zip", nullptr, "PASV|LIST app-*.zip|"},
      {"question mark is a wildcard too", "app-?.zip",
       [](FakeFtpServer& s) {
         ListingExchange(s, "-rw-r--r-- 1 ftp ftp 5 Mar 04 12:00 app-1.zip");
       },
       5, "app-1.zip", nullptr, "PASV|LIST app-?.zip|"},
      {"two matches", "*.zip",
       [](FakeFtpServer& s) {
         ListingExchange(s, std::string(kFileLine) +
                                "-rw-r--r-- 1 ftp ftp 9 Mar 04 12:00 other.zip\r\n");
       },
       -1, "*.zip", "Multiple matches for this URL.\n", "PASV|LIST *.zip|"},
      {"permission field of dashes only counts once", "*.zip",
       [](FakeFtpServer& s) {
         ListingExchange(s, "---------- 1 ftp ftp 77 Mar 04 12:00 locked.zip\r\n");
       },
       77, "locked.zip", nullptr, "PASV|LIST *.zip|"},
      {"name with a blank is cut at the blank", "*.zip",
       [](FakeFtpServer& s) {
         ListingExchange(s, "-rw-r--r-- 1 ftp ftp 12 Mar 04 12:00 my file.zip\r\n");
       },
       12, "my", nullptr, "PASV|LIST *.zip|"},
      {"empty listing", "*.zip", [](FakeFtpServer& s) { ListingExchange(s, ""); }, -1, "*.zip",
       "File not found.\n", "PASV|LIST *.zip|"},
      {"only directories", "*.zip",
       [](FakeFtpServer& s) {
         ListingExchange(s, "drwxr-xr-x 2 ftp ftp 4096 Mar 04 12:00 a.zip\r\n");
       },
       -1, "*.zip", "File not found.\n", "PASV|LIST *.zip|"},
      {"entry line unreadable", "*.zip",
       [](FakeFtpServer& s) { ListingExchange(s, "-rw-r--r-- broken\r\n"); }, -2, "*.zip",
       nullptr, "PASV|LIST *.zip|"},
      {"listing refused", "*.zip",
       [](FakeFtpServer& s) {
         s.Await("PASV", s.PassiveReply()).Await("LIST", "550 Permission denied.\r\n");
       },
       -1, "*.zip", "550 Permission denied.", "PASV|LIST *.zip|"},
      {"completion refused", "*.zip",
       [](FakeFtpServer& s) { ListingExchange(s, kFileLine, "451 Aborted.\r\n"); }, -1, "*.zip",
       "451 Aborted.", "PASV|LIST *.zip|"},
      {"endless listing", "*.zip",
       [](FakeFtpServer& s) {
         s.Await("PASV", s.PassiveReply())
             .Await("LIST", "150 Here.\r\n")
             .Serve(std::string(6 << 20, 'x'));
       },
       -1, "*.zip", "Directory listing too long.\n", "PASV|LIST *.zip|"},
      {"link to a file", "*.zip",
       [](FakeFtpServer& s) {
         ListingExchange(
             s, "lrwxrwxrwx 1 ftp ftp 15 Mar 04 12:00 latest.zip -> releases/v2.zip\r\n");
         s.Await("SIZE releases/v2.zip", "213 4096\r\n");
       },
       4096, "latest.zip", nullptr, "PASV|LIST *.zip|SIZE releases/v2.zip|"},
      {"link without a target", "*.zip",
       [](FakeFtpServer& s) {
         ListingExchange(s, "lrwxrwxrwx 1 ftp ftp 15 Mar 04 12:00 latest.zip\r\n");
       },
       -2, "latest.zip", nullptr, "PASV|LIST *.zip|"},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtpServer server;
    c.script(server);
    server.Start();
    Channel channel;
    ASSERT_TRUE(channel.Connect(server));
    std::string file = c.file;
    EXPECT_EQ(FtpQuerySize(&channel.ftp, &file, 5), c.size);
    EXPECT_EQ(file, c.file_after);
    if (c.reply != nullptr) {
      EXPECT_EQ(channel.reply(), c.reply);
    }
    EXPECT_EQ(channel.ftp.data_socket, -1);
    FtpChannelClose(&channel.ftp);
    EXPECT_EQ(Joined(server.Finish()), c.commands);
    EXPECT_TRUE(server.Mismatches().empty()) << Joined(server.Mismatches());
  }
}

TEST(FtpQuerySize, LinkChainIsFollowedWhileHopsRemain) {
  // a -> b -> c -> d -> e -> f -> g, and no SIZE: five listings, then the sixth is refused.
  FakeFtpServer server;
  const char names[] = "abcdefg";
  for (int i = 0; i < 5; ++i) {
    server.Await(std::string("SIZE ") + names[i], "502 No SIZE here.\r\n");
    ListingExchange(server, std::string("lrwxrwxrwx 1 ftp ftp 1 Mar 04 12:00 ") + names[i] +
                                " -> " + names[i + 1] + "\r\n");
  }
  server.Await("SIZE f", "502 No SIZE here.\r\n");
  server.Start();
  Channel channel;
  ASSERT_TRUE(channel.Connect(server));
  std::string file = "a";
  EXPECT_EQ(FtpQuerySize(&channel.ftp, &file, 5), -1);
  EXPECT_EQ(channel.reply(), "Too many redirects.\n");
  EXPECT_EQ(file, "a");
  FtpChannelClose(&channel.ftp);
  std::vector<std::string> commands = server.Finish();
  int listings = 0;
  for (const std::string& command : commands) listings += command.rfind("LIST", 0) == 0;
  EXPECT_EQ(listings, 5);
  EXPECT_EQ(commands.back(), "SIZE f");
  EXPECT_TRUE(server.Mismatches().empty()) << Joined(server.Mismatches());
}

TEST(FtpQuerySize, LinkChainWithinTheBudgetEndsAtTheFile) {
  FakeFtpServer server;
  server.Await("SIZE current", "500 What?\r\n");
  ListingExchange(server, "lrwxrwxrwx 1 ftp ftp 1 Mar 04 12:00 current -> v2\r\n");
  server.Await("SIZE v2", "500 What?\r\n");
  ListingExchange(server, "lrwxrwxrwx 1 ftp ftp 1 Mar 04 12:00 v2 -> ../files/v2.zip\r\n");
  server.Await("SIZE ../files/v2.zip", "500 What?\r\n");
  ListingExchange(server, "-rw-r--r-- 1 ftp ftp 31337 Mar 04 12:00 v2.zip\r\n");
  server.Start();
  Channel channel;
  ASSERT_TRUE(channel.Connect(server));
  std::string file = "current";
  EXPECT_EQ(FtpQuerySize(&channel.ftp, &file, 5), 31337);
  // The caller keeps the name it asked for; the targets' names stay private.
  EXPECT_EQ(file, "current");
  FtpChannelClose(&channel.ftp);
  server.Finish();
  EXPECT_TRUE(server.Mismatches().empty()) << Joined(server.Mismatches());
}

TEST(FtpPassive, OctalNumbersAreReadAsOctal) {
  FakeFtpServer server;
  server.Await("PASV", server.PassiveReply("127,0,0,1", true)).Serve("payload");
  server.Start();
  Channel channel;
  ASSERT_TRUE(channel.Connect(server));
  ASSERT_TRUE(FtpOpenPassive(&channel.ftp)) << channel.reply();
  char buffer[16] = {};
  ASSERT_EQ(NetWaitReadable(channel.ftp.data_socket, 5000), 1);
  ASSERT_EQ(NetRecv(channel.ftp.data_socket, buffer, 7), 7);
  EXPECT_STREQ(buffer, "payload");
  // A second passive connection while one is open is refused at once.
  EXPECT_FALSE(FtpOpenPassive(&channel.ftp));
  FtpChannelClose(&channel.ftp);
  EXPECT_EQ(Joined(server.Finish()), "PASV|");
}

TEST(FtpPassive, DataConnectionGoesToTheControlPeerNotToTheNamedHost) {
  FakeFtpServer server;
  // Another service on a different loopback address, at the very port the reply names.
  FakeFtpListener elsewhere("127.0.0.2", server.data_port());
  if (!elsewhere.ok()) GTEST_SKIP() << "127.0.0.2 not usable here";
  server.Await("PASV", server.PassiveReply("127,0,0,2")).Serve("from the server");
  server.Start();
  Channel channel;
  ASSERT_TRUE(channel.Connect(server));
  ASSERT_TRUE(FtpOpenPassive(&channel.ftp)) << channel.reply();
  char buffer[32] = {};
  ASSERT_EQ(NetWaitReadable(channel.ftp.data_socket, 5000), 1);
  ASSERT_EQ(NetRecv(channel.ftp.data_socket, buffer, 15), 15);
  EXPECT_STREQ(buffer, "from the server");
  EXPECT_EQ(elsewhere.Accept(0), -1);
  FtpChannelClose(&channel.ftp);
  server.Finish();
}

TEST(FtpPassive, FailuresLeaveThePassiveMessage) {
  struct Case {
    const char* name;
    std::function<std::string(FakeFtpServer&)> reply;
    const char* message;
  };
  const Case cases[] = {
      {"refused", [](FakeFtpServer&) { return std::string("500 No passive.\r\n"); },
       "500 No passive."},
      {"no numbers", [](FakeFtpServer&) { return std::string("227 Entering (1,2,3).\r\n"); },
       "Error opening passive data connection.\n"},
      {"nothing listens at the port",
       [](FakeFtpServer&) {
         FakeFtpListener gone;
         return "227 Entering Passive Mode (127,0,0,1," + std::to_string(gone.port() / 256) + "," +
                std::to_string(gone.port() % 256) + ").\r\n";
       },
       "Error opening passive data connection.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtpServer server;
    server.Await("PASV", c.reply(server));
    server.Start();
    Channel channel;
    ASSERT_TRUE(channel.Connect(server));
    EXPECT_FALSE(FtpOpenPassive(&channel.ftp));
    EXPECT_EQ(channel.reply(), c.message);
    EXPECT_EQ(channel.ftp.data_socket, -1);
    FtpChannelClose(&channel.ftp);
    server.Finish();
  }
}

TEST(FtpListing, EntriesAreReadFromTheirOwnLineOnly) {
  FtpListingEntry entry;
  // A NUL ends the listing; what follows is not seen.
  const char with_nul[] = "-rw-r--r-- 1 a b 5 Mar 04 12:00 one.zip\n\0-rw-r--r-- 1 a b 6 Mar 04 12:00 two\n";
  ParseFtpListing(with_nul, sizeof with_nul - 1, &entry);
  EXPECT_EQ(entry.kind, FtpListingFile);
  EXPECT_EQ(entry.size, 5);
  EXPECT_EQ(entry.name, "one.zip");

  // A short line does not borrow its name from the next line.
  const char short_line[] = "-rw-r--r-- 1 a b 5\ndrwxr-xr-x 2 a b 4096 Mar 04 12:00 dir\n";
  ParseFtpListing(short_line, sizeof short_line - 1, &entry);
  EXPECT_EQ(entry.kind, FtpListingUnreadable);

  // The second layout: permissions, links, size, then numbers.
  const char other[] = "-rw-r--r-- 1 4096 0 x 3 4 named.bin\r\n";
  ParseFtpListing(other, sizeof other - 1, &entry);
  EXPECT_EQ(entry.kind, FtpListingFile);
  EXPECT_EQ(entry.size, 4096);
  EXPECT_EQ(entry.name, "named.bin");

  // Names and targets are taken whole, however long; an arrow at the very end names no target.
  std::string long_name(3000, 'n');
  std::string link = "lrwxrwxrwx 1 a b 5 Mar 04 12:00 " + long_name + " ->";
  ParseFtpListing(link.data(), link.size(), &entry);
  EXPECT_EQ(entry.kind, FtpListingLink);
  EXPECT_EQ(entry.name, long_name);
  EXPECT_FALSE(entry.has_target);
  link += " " + long_name + "/t.zip\r\n";
  ParseFtpListing(link.data(), link.size(), &entry);
  EXPECT_EQ(entry.target, long_name + "/t.zip");
  std::string file = "-rw-r--r-- 1 a b 5 Mar 04 12:00 " + long_name + ".zip\n";
  ParseFtpListing(file.data(), file.size(), &entry);
  EXPECT_EQ(entry.kind, FtpListingFile);
  EXPECT_EQ(entry.name, long_name + ".zip");

  // A link line too short for a name leaves both fields empty, whatever the record held before.
  const char bare[] = "lf0 ->";
  ParseFtpListing(bare, sizeof bare - 1, &entry);
  EXPECT_EQ(entry.kind, FtpListingLink);
  EXPECT_FALSE(entry.has_name);
  EXPECT_EQ(entry.name, "");
  EXPECT_EQ(entry.target, "");
  // Fields that end the line name nothing.
  const char no_name[] = "-rw-r--r-- 1 a b 5 Mar 04 12:00   \n";
  ParseFtpListing(no_name, sizeof no_name - 1, &entry);
  EXPECT_EQ(entry.kind, FtpListingUnreadable);
}
