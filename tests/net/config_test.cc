#include <gtest/gtest.h>

#include <cstring>

#include "net/config.h"

TEST(EngineConfig, DefaultsAskForFiveConnectionsAndNoProxy) {
  EngineConfig config;
  memset(&config, 0x5a, sizeof config);
  SetDefaultConfig(&config);
  EXPECT_EQ(config.connection_count, 5);
  EXPECT_EQ(config.read_size, 5120);
  EXPECT_STREQ(config.proxy_address, "");
  EXPECT_EQ(config.speed_limit, 0);
  EXPECT_EQ(config.extra_header_count, 0);
  EXPECT_STREQ(config.user_agent, "Kestrum 2.4 (CYGWIN_NT-5.1)");
  EXPECT_STREQ(config.fallback_file_name, "newsavefile");
  EXPECT_EQ(config.stall_timeout, 45);
  EXPECT_EQ(config.setup_timeout, 20);
  EXPECT_EQ(config.verbosity, 1);
  ASSERT_NE(config.interface_ring, nullptr);
  EXPECT_EQ(config.interface_ring->next, config.interface_ring);
  EXPECT_STREQ(config.interface_ring->name, "");
}

TEST(EngineConfig, BypassListBecomesNulSeparatedWithTwoNulsAtTheEnd) {
  EngineConfig config;
  SetDefaultConfig(&config);
  SetProxyBypassList(&config, "intra,local");
  EXPECT_EQ(memcmp(config.proxy_bypass_list, "intra\0local\0\0", 13), 0);
}

TEST(EngineConfig, CopyTextCutsAt2083Characters) {
  char field[TextCapacity];
  std::string longer(3000, 'x');
  CopyText(field, longer.c_str());
  EXPECT_EQ(strlen(field), 2083u);
}
