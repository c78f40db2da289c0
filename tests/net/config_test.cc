#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>
#include <vector>

#include "net/config.h"

TEST(EngineConfig, DefaultsAskForFiveConnectionsAndNoProxy) {
  EngineConfig config;
  config.proxy_address = "left over";
  config.extra_headers = {"X: 1"};
  SetDefaultConfig(&config);
  EXPECT_EQ(config.connection_count, 5);
  EXPECT_EQ(config.read_size, 5120);
  EXPECT_EQ(config.proxy_address, "");
  EXPECT_EQ(config.speed_limit, 0);
  EXPECT_TRUE(config.extra_headers.empty());
  utsname system = {};
  ASSERT_EQ(uname(&system), 0);
  EXPECT_EQ(config.user_agent, std::string("Kestrum 2.4 (") + system.sysname + ")");
  EXPECT_EQ(config.fallback_file_name, "newsavefile");
  EXPECT_EQ(config.stall_timeout, 45);
  EXPECT_EQ(config.setup_timeout, 20);
  EXPECT_EQ(config.verbosity, 1);
  EXPECT_EQ(TakeInterface(&config), nullptr);  // no binding
}

TEST(EngineConfig, BypassListKeepsEveryNamedEntry) {
  EngineConfig config;
  SetProxyBypassList(&config, "intra,,local," + std::string(3000, 'h'));
  EXPECT_EQ(config.proxy_bypass_list,
            (std::vector<std::string>{"intra", "local", std::string(3000, 'h')}));
}

TEST(EngineConfig, InterfacesAreHandedOutInTurn) {
  EngineConfig config;
  config.interfaces = {"127.0.0.1", "", "127.0.0.2"};
  EXPECT_STREQ(TakeInterface(&config), "127.0.0.1");
  EXPECT_EQ(TakeInterface(&config), nullptr);
  EXPECT_STREQ(TakeInterface(&config), "127.0.0.2");
  EXPECT_STREQ(TakeInterface(&config), "127.0.0.1");
}
