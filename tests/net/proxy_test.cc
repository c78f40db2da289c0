#include "net/proxy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/url.h"
#include "tests/support/env_guard.h"

namespace {

TEST(ParseProxy, ReadsTheFormsUsersWrite) {
  struct Case {
    const char* text;
    const char* host;
    int port;
    const char* user;
    const char* password;
  } cases[] = {
      {"http://proxy.example:3128", "proxy.example", 3128, "", ""},
      {"HTTP://proxy.example:3128/", "proxy.example", 3128, "", ""},
      {"proxy.example:8080", "proxy.example", 8080, "", ""},
      // Without a port, the port of http (a bare name once meant the FTP port).
      {"proxy.example", "proxy.example", 80, "", ""},
      {"  http://10.0.0.1  ", "10.0.0.1", 80, "", ""},
      {"http://joe:s%40cret@proxy:1", "proxy", 1, "joe", "s@cret"},
      {"joe:p:w@proxy:2", "proxy", 2, "joe", "p:w"},
      {"http://joe@proxy:3", "proxy", 3, "joe", ""},
  };
  for (const Case& c : cases) {
    ProxyAddress address;
    std::string why;
    ASSERT_TRUE(ParseProxy(c.text, &address, &why)) << c.text << ": " << why;
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
    EXPECT_EQ(address.user, c.user) << c.text;
    EXPECT_EQ(address.password, c.password) << c.text;
  }
}

TEST(ParseProxy, RefusesWhatItCannotUseAndSaysWhy) {
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"https://proxy:443", "a proxy reached over TLS is not supported, only http:// proxies"},
      {"socks5://proxy:1080", "only http:// proxies are supported"},
      {"http://proxy:0", "the port must be a number from 1 to 65535"},
      {"http://proxy:65536", "the port must be a number from 1 to 65535"},
      {"http://proxy:80x", "the port must be a number from 1 to 65535"},
      {"http://:8080", "no host name"},
      {"", "no host name"},
      {"http://pro\rxy:1", "the host name holds a blank or a control character"},
  };
  for (const Case& c : cases) {
    ProxyAddress address;
    std::string why;
    EXPECT_FALSE(ParseProxy(c.text, &address, &why)) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
}

TEST(NoProxyMatches, NamesSuffixesAddressesBlocksAndPorts) {
  struct Case {
    const char* list;
    const char* host;
    int port;
    bool bypass;
  } cases[] = {
      {"*", "anything.example", 80, true},
      {"example.com", "example.com", 80, true},
      {"example.com", "www.example.com", 80, true},
      {"example.com", "EXAMPLE.COM", 80, true},
      {".example.com", "example.com", 80, true},
      {".example.com", "a.b.example.com", 80, true},
      {"*.example.com", "a.example.com", 80, true},
      // A suffix must end at a dot: no match inside a longer name.
      {"example.com", "notexample.com", 80, false},
      {"example.com", "example.com.evil.net", 80, false},
      {"localhost, 127.0.0.1", "127.0.0.1", 8080, true},
      {"localhost,127.0.0.1", "127.0.0.2", 8080, false},
      {"10.0.0.0/8", "10.20.30.40", 80, true},
      {"10.0.0.0/8", "11.0.0.1", 80, false},
      {"10.0.0.0/8", "ten.example", 80, false},
      {"0.0.0.0/0", "192.0.2.1", 80, true},
      // An address entry matches that address only, not a name ending in it.
      {"2.3.4", "1.2.3.4", 80, false},
      {"example.com:8080", "example.com", 8080, true},
      {"example.com:8080", "example.com", 80, false},
      {" a.example \t b.example ", "b.example", 80, true},
      {"", "example.com", 80, false},
      {",,.,", "example.com", 80, false},
      // A trailing dot anchors a name at the root; it is the same host on either side.
      {"localhost", "localhost.", 80, true},
      {"localhost.", "localhost", 80, true},
      {"localhost:8080", "LocalHost.", 8080, true},
      {"example.com", "www.example.com.", 80, true},
      {"127.0.0.1.", "127.0.0.1", 80, true},
      {"localhost", "localhost..", 80, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoProxyMatches(c.list, c.host, c.port), c.bypass)
        << "\"" << c.list << "\" against " << c.host << ":" << c.port;
  }
}

TEST(ReadProxyEnvironment, LowerCaseFirstAndNoUpperCaseHttpProxyUnderCgi) {
  EnvGuard http_lower("http_proxy", nullptr);
  EnvGuard http_upper("HTTP_PROXY", "http://upper:1");
  EnvGuard https_lower("https_proxy", "http://lower:2");
  EnvGuard https_upper("HTTPS_PROXY", "http://upper:3");
  EnvGuard no_lower("no_proxy", nullptr);
  EnvGuard no_upper("NO_PROXY", "intra.example");
  EnvGuard cgi("REQUEST_METHOD", nullptr);
  auto config = std::make_unique<EngineConfig>();
  SetDefaultConfig(config.get());
  ReadProxyEnvironment(config.get());
  EXPECT_EQ(config->http_proxy, "http://upper:1");
  EXPECT_EQ(config->https_proxy, "http://lower:2");
  EXPECT_EQ(config->no_proxy, "intra.example");

  // Under CGI, HTTP_PROXY holds the client's "Proxy:" request header.
  EnvGuard under_cgi("REQUEST_METHOD", "GET");
  ReadProxyEnvironment(config.get());
  EXPECT_EQ(config->http_proxy, "");
  EXPECT_EQ(config->https_proxy, "http://lower:2");
}

TEST(ChooseProxy, TheUsersProxyWinsThenTheEnvironmentBySchemeAndNoProxy) {
  auto config = std::make_unique<EngineConfig>();
  SetDefaultConfig(config.get());
  config->http_proxy = "http://plain:1";
  config->https_proxy = "http://secure:2";
  config->no_proxy = "intra.example";
  EXPECT_STREQ(ChooseProxy(config.get(), Http, "www.example", 80), "http://plain:1");
  EXPECT_STREQ(ChooseProxy(config.get(), Https, "www.example", 443), "http://secure:2");
  EXPECT_EQ(ChooseProxy(config.get(), Ftp, "www.example", 21), nullptr);
  EXPECT_EQ(ChooseProxy(config.get(), Https, "files.intra.example", 443), nullptr);
  EXPECT_EQ(ChooseProxy(config.get(), Https, "files.intra.example.", 443), nullptr);

  // The configured proxy applies to every scheme, whatever no_proxy says; only its own bypass
  // list (a substring anywhere in the host) sends a host direct.
  config->proxy_address = "mine:3";
  SetProxyBypassList(config.get(), "corp");
  EXPECT_STREQ(ChooseProxy(config.get(), Https, "files.intra.example", 443), "mine:3");
  EXPECT_STREQ(ChooseProxy(config.get(), Ftp, "www.example", 21), "mine:3");
  EXPECT_EQ(ChooseProxy(config.get(), Http, "www.corp.example", 80), nullptr);
  SetProxyBypassList(config.get(), "intra.example.");
  EXPECT_EQ(ChooseProxy(config.get(), Http, "files.intra.example", 80), nullptr);

  ClearProxies(config.get());
  EXPECT_EQ(ChooseProxy(config.get(), Http, "www.example", 80), nullptr);
  EXPECT_EQ(ChooseProxy(config.get(), Https, "www.example", 443), nullptr);
}

// A no_proxy list whose first `cut` characters end with `head`, the start of `entry`; the rest
// of entry and then `tail` follow. Clusters list their networks and services in lists this long.
std::string LongNoProxy(size_t cut, const std::string& entry, size_t head, const std::string& tail) {
  std::string list;
  for (int i = 0; list.size() + 40 < cut - head; ++i) {
    list += "svc-" + std::to_string(1000 + i) + ".cluster.local,";
  }
  list += std::string(cut - head - list.size() - 1, 'f') + ",";
  return list + entry + "," + tail;
}

TEST(ChooseProxy, NoProxyOfAnyLengthFromTheEnvironmentMatchesAsTheListSays) {
  // 2083 characters is where a fixed field once cut the list: an entry across that point
  // became another (a block of half the addresses, another port) and the later ones vanished.
  struct Case {
    std::string entry;
    size_t head;  // characters of entry before the old cut
    const char* bypassed_host;
    int bypassed_port;
    const char* proxied_host;  // would have bypassed with the entry cut short
    int proxied_port;
  } cases[] = {
      {"10.0.0.0/16", 10, "10.0.200.1", 443, "93.184.216.34", 443},
      {"registry.example:8080", 19, "registry.example", 8080, "registry.example", 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const std::string list = LongNoProxy(2083, c.entry, c.head, "last.example.net");
    ASSERT_GT(list.size(), 2083u);
    ASSERT_EQ(list.substr(2083 - c.head, c.entry.size()), c.entry);
    EnvGuard https_lower("https_proxy", "http://proxy.example:3128");
    EnvGuard http_lower("http_proxy", "http://proxy.example:3128");
    EnvGuard no_lower("no_proxy", list.c_str());
    EnvGuard cgi("REQUEST_METHOD", nullptr);
    auto config = std::make_unique<EngineConfig>();
    ReadProxyEnvironment(config.get());
    EXPECT_EQ(config->no_proxy, list);
    EXPECT_EQ(ChooseProxy(config.get(), Https, c.bypassed_host, c.bypassed_port), nullptr);
    EXPECT_STREQ(ChooseProxy(config.get(), Https, c.proxied_host, c.proxied_port),
                 "http://proxy.example:3128");
    // Entries past the old cut still count, and the first ones too.
    EXPECT_EQ(ChooseProxy(config.get(), Http, "www.last.example.net", 80), nullptr);
    EXPECT_EQ(ChooseProxy(config.get(), Http, "svc-1000.cluster.local", 80), nullptr);
    EXPECT_EQ(ChooseProxyForUrl(config.get(), "https://www.last.example.net/f"), "");
    EXPECT_EQ(ChooseProxyForUrl(config.get(), "http://other.example/f"),
              "http://proxy.example:3128");
  }
}

}  // namespace
