// The FTP client against a real FTP server on loopback: login, directory change, SIZE,
// listings with patterns and links, passive retrieval, restart offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "net/ftp.h"
#include "net/tcp.h"
#include "tests/support/peer_ftp.h"

using testsupport::PeerFtp;

namespace {

// The fixed seed makes every run produce the same 300000 bytes. Each byte keeps only the low 8
// bits of one 32-bit mt19937 draw, so a given seed always yields the same string.
std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

class FtpPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With seed 7 and 300000 bytes, the restart offset of 123457 used later falls well inside the
    // file.
    content_ = RandomBytes(300000, 7);
    peer_.WriteFile("pub/app-2.4.zip", content_);
    peer_.WriteFile("pub/readme.txt", "hello\n");
    peer_.Link("pub/latest.zip", "app-2.4.zip");
    // The account given here is what AccountWithPasswordAndWrongPassword logs in with. Login's
    // defaults instead log in anonymously.
    ASSERT_TRUE(peer_.Start("builder:s3cret")) << "the FTP server did not start";
    channel_.control_socket = -1;
    channel_.data_socket = -1;
  }
  void TearDown() override { FtpChannelClose(&channel_); }

  bool Login(const char* user = "anonymous", const char* password = "tester@example.org") {
    return FtpChannelOpen(&channel_, "127.0.0.1", peer_.port(), user, password);
  }
  // A null reply becomes an empty string, so streaming it into an assertion message never
  // dereferences null.
  std::string reply() const { return channel_.reply != nullptr ? channel_.reply : ""; }

  // Reads the data connection until the server closes it.
  std::string ReadData() {
    std::string data;
    char buffer[65536];
    for (;;) {
      // Any wait result other than 1 ends the read, whether it is a timeout or an error. The same
      // happens on a receive of zero (the server closed) or a negative receive.
      if (NetWaitReadable(channel_.data_socket, 10000) != 1) break;
      ssize_t n = NetRecv(channel_.data_socket, buffer, sizeof buffer);
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
    }
    return data;
  }

  PeerFtp peer_;
  std::string content_;
  FtpChannel channel_{};
};

}  // namespace

TEST_F(FtpPeerTest, LoginChangeDirectoryAndSize) {
  ASSERT_TRUE(Login()) << reply();
  ASSERT_TRUE(FtpChangeDir(&channel_, "/pub/")) << reply();
  std::string file = "app-2.4.zip";
  // The name is passed by pointer because a pattern is rewritten to the name it resolves to. A
  // plain name comes back unchanged.
  EXPECT_EQ(FtpQuerySize(&channel_, &file, 5), 300000);
  EXPECT_EQ(file, "app-2.4.zip");

  // A link answers SIZE with its target's size.
  std::string link = "latest.zip";
  EXPECT_EQ(FtpQuerySize(&channel_, &link, 5), 300000);

  std::string missing = "nothing.zip";
  // A missing file gives -1 and leaves the client's own text in the reply, not the server's reply
  // line.
  EXPECT_EQ(FtpQuerySize(&channel_, &missing, 5), -1);
  EXPECT_EQ(reply(), "File not found.\n");

  EXPECT_FALSE(FtpChangeDir(&channel_, "/nowhere/"));
  EXPECT_EQ(reply().substr(0, 4), "550 ");
  // A failed CWD keeps the directory set by the earlier successful change.
  EXPECT_EQ(channel_.current_directory, "/pub/");
}

TEST_F(FtpPeerTest, AccountWithPasswordAndWrongPassword) {
  EXPECT_TRUE(Login("builder", "s3cret")) << reply();
  FtpChannelClose(&channel_);
  // The same channel is reopened after FtpChannelClose.
  EXPECT_FALSE(Login("builder", "wrong"));
  EXPECT_EQ(reply().substr(0, 4), "530 ");
}

TEST_F(FtpPeerTest, PatternsAreResolvedByTheListing) {
  ASSERT_TRUE(Login()) << reply();
  ASSERT_TRUE(FtpChangeDir(&channel_, "/pub/")) << reply();

  std::string plain = "app-*.zip";
  EXPECT_EQ(FtpQuerySize(&channel_, &plain, 5), 300000) << reply();
  EXPECT_EQ(plain, "app-2.4.zip");

  // A pattern that names a link: the link keeps its name, the size is its target's.
  std::string link = "late?t.zip";
  EXPECT_EQ(FtpQuerySize(&channel_, &link, 5), 300000) << reply();
  EXPECT_EQ(link, "latest.zip");

  // "*.zip" matches both the file and the link to it, so the size query refuses to choose between
  // them.
  std::string both = "*.zip";
  EXPECT_EQ(FtpQuerySize(&channel_, &both, 5), -1);
  EXPECT_EQ(reply(), "Multiple matches for this URL.\n");

  std::string none = "*.tar";
  EXPECT_EQ(FtpQuerySize(&channel_, &none, 5), -1);
  EXPECT_EQ(reply(), "File not found.\n");
}

TEST_F(FtpPeerTest, PassiveRetrievalFromStartAndFromAnOffset) {
  ASSERT_TRUE(Login()) << reply();
  ASSERT_TRUE(FtpChangeDir(&channel_, "/pub/")) << reply();

  ASSERT_TRUE(FtpOpenPassive(&channel_)) << reply();
  ASSERT_TRUE(FtpSendCommand(&channel_, "RETR %s", "app-2.4.zip"));
  // Dividing by 100 accepts any 1xx preliminary reply, for example 150 / 100 = 1.
  ASSERT_EQ(FtpReadReply(&channel_) / 100, 1) << reply();
  std::string whole = ReadData();
  EXPECT_EQ(whole.size(), content_.size());
  EXPECT_TRUE(whole == content_);
  // The data socket is closed before the 226 completion reply is read from the control connection.
  NetClose(&channel_.data_socket);
  EXPECT_EQ(FtpReadReply(&channel_), 226) << reply();

  ASSERT_TRUE(FtpOpenPassive(&channel_)) << reply();
  ASSERT_TRUE(FtpSendCommand(&channel_, "REST %lld", 123457LL));
  ASSERT_EQ(FtpReadReply(&channel_), 350) << reply();
  ASSERT_TRUE(FtpSendCommand(&channel_, "RETR %s", "app-2.4.zip"));
  ASSERT_EQ(FtpReadReply(&channel_) / 100, 1) << reply();
  std::string tail = ReadData();
  // 300000 - 123457 = 176543 bytes are expected after the restart.
  EXPECT_EQ(tail.size(), content_.size() - 123457);
  EXPECT_TRUE(tail == content_.substr(123457));
}
