// The FTP path of the connection operations against a real FTP server on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/connection.h"
#include "net/tcp.h"
#include "net/url.h"
#include "tests/support/peer_ftp.h"

namespace {

using testsupport::PeerFtp;

class ConnectionFtpPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>(i * 7 + i / 251);
    peer_.WriteFile("pub/app.zip", content_);
    peer_.Link("pub/latest.zip", "app.zip");
    ASSERT_TRUE(peer_.Start()) << "the FTP server did not start";
    SetDefaultConfig(config_.get());
    c_->config = config_.get();
    c_->local_interface = nullptr;
    c_->data_socket = -1;
  }
  void TearDown() override { CloseConnection(c_.get()); }

  std::string Message() const { return c_->message; }
  std::string ReadData() {
    std::string data;
    char buffer[5120];
    while (NetWaitReadable(c_->data_socket, 10000) == 1) {
      ssize_t n = NetRecv(c_->data_socket, buffer, sizeof buffer);
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
    }
    return data;
  }

  PeerFtp peer_;
  std::string content_ = std::string(150000, '\0');
  std::unique_ptr<EngineConfig> config_ = std::make_unique<EngineConfig>();
  std::unique_ptr<Connection> c_ = std::make_unique<Connection>();
};

TEST_F(ConnectionFtpPeerTest, ProbeFollowsTheLinkAndLearnsSizeAndRestart) {
  ASSERT_TRUE(ParseUrl(c_.get(), peer_.Url("/pub/latest.zip").c_str()));
  ASSERT_TRUE(OpenConnection(c_.get())) << Message();
  EXPECT_EQ(c_->via_proxy, 0);
  ASSERT_TRUE(ProbeFile(c_.get())) << Message();
  EXPECT_EQ(c_->size, 150000);
  EXPECT_EQ(c_->supported, 1);
}

TEST_F(ConnectionFtpPeerTest, TransfersFromTheStartAndFromAnOffset) {
  ASSERT_TRUE(ParseUrl(c_.get(), peer_.Url("/pub/app.zip").c_str()));
  for (int64_t offset : {int64_t{0}, int64_t{123457}}) {
    c_->next_byte = offset;
    ASSERT_TRUE(PrepareTransfer(c_.get())) << Message();
    ASSERT_TRUE(StartTransfer(c_.get())) << Message();
    EXPECT_TRUE(ReadData() == content_.substr(static_cast<size_t>(offset))) << offset;
    CloseConnection(c_.get());
    EXPECT_EQ(c_->data_socket, -1);
    EXPECT_EQ(c_->ftp.control_socket, -1);
  }
}

TEST_F(ConnectionFtpPeerTest, MissingFileFailsWithTheServersWords) {
  ASSERT_TRUE(ParseUrl(c_.get(), peer_.Url("/pub/none.zip").c_str()));
  ASSERT_TRUE(OpenConnection(c_.get())) << Message();
  EXPECT_FALSE(ProbeFile(c_.get()));
  EXPECT_EQ(Message(), "File not found.\n");

  ASSERT_TRUE(ParseUrl(c_.get(), peer_.Url("/nodir/x.zip").c_str()));
  CloseConnection(c_.get());
  EXPECT_FALSE(OpenConnection(c_.get()));
  EXPECT_EQ(Message().substr(0, 4), "550 ");  // kept although the channel is closed
}

}  // namespace
