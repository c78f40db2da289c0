// The engine's probe of an FTP URL against a real FTP server: size, restart support, and a
// file pattern resolved to the one name it matches.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/connection.h"
#include "net/url.h"
#include "tests/support/peer_ftp.h"

using testsupport::PeerFtp;

TEST(FtpProbePeer, PatternIsResolvedAndSizeAndRestartAreLearned) {
  PeerFtp peer;
  peer.WriteFile("pub/tool-1.7.zip", std::string(54321, 'z'));
  peer.WriteFile("pub/notes.txt", "n");
  ASSERT_TRUE(peer.Start()) << "the FTP server did not start";

  auto config = std::make_unique<EngineConfig>();
  SetDefaultConfig(config.get());
  auto connection = std::make_unique<Connection>();
  Connection* c = connection.get();
  c->config = config.get();
  c->local_interface = nullptr;
  c->data_socket = -1;
  c->size = UnknownSize;

  ASSERT_TRUE(ParseUrl(c, peer.Url("/pub/tool-*.zip").c_str()));
  ASSERT_TRUE(OpenConnection(c)) << c->message;
  ASSERT_TRUE(ProbeFile(c)) << c->message;
  EXPECT_EQ(c->size, 54321);
  EXPECT_EQ(c->supported, 1);
  EXPECT_EQ(c->file, "tool-1.7.zip");
  // The job keeps this URL: it names the resolved file.
  EXPECT_EQ(FormatUrl(c), peer.Url("/pub/tool-1.7.zip"));

  // A pattern matching two files is refused with the client's words.
  ASSERT_TRUE(ParseUrl(c, peer.Url("/pub/*").c_str()));
  EXPECT_FALSE(ProbeFile(c));
  EXPECT_EQ(c->message, "Multiple matches for this URL.\n");
  CloseConnection(c);
}
