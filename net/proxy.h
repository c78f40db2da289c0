// Which proxy a connection goes through, and how a proxy setting reads. The user's own setting
// (kestrum's -p, proxy_address) wins; without it the environment's http_proxy and https_proxy
// apply, as for every other command-line tool, except for the hosts no_proxy names.
#pragma once

#include <string>

#include "net/config.h"

// Where a proxy setting points.
struct ProxyAddress {
  std::string host;
  int port = 0;
  std::string user;      // percent escapes decoded; empty without a login
  std::string password;
};

// Reads "[http://][user[:password]@]host[:port][/]"; the port defaults to 80. A proxy reached
// over TLS or through another protocol is refused. On failure *why says what is wrong.
bool ParseProxy(const char* text, ProxyAddress* out, std::string* why);

// True when the no_proxy list (entries separated by commas or blanks) names host: "*" names
// every host; a name matches itself and every name below it ("example.com" and ".example.com"
// both match "example.com" and "www.example.com"); an IPv4 address matches itself, and
// "a.b.c.d/n" every address in that block; an entry with ":port" only that port. Case does
// not matter, nor does a trailing dot on the host or an entry ("localhost." is "localhost").
bool NoProxyMatches(const char* list, const char* host, int port);

// Copies the proxy variables into config, each whole: http_proxy, https_proxy and no_proxy, each in lower
// case first, then in upper case. HTTP_PROXY is ignored when REQUEST_METHOD is set: under CGI
// it is the client's "Proxy:" request header, not the user's setting.
void ReadProxyEnvironment(EngineConfig* config);

// Forgets every proxy: the configured one and the environment's (kestrum's -N).
void ClearProxies(EngineConfig* config);

// The proxy text for a connection of protocol (Protocol) to host and port, or null for a
// direct connection. proxy_address, when set, applies to every protocol unless an entry of
// proxy_bypass_list occurs anywhere in the host name. Otherwise http and https take the
// environment's proxy for their scheme unless no_proxy names the host; ftp goes direct.
// The text returned lives in config.
const char* ChooseProxy(const EngineConfig* config, int protocol, const std::string& host,
                        int port);

// The same for a URL text: the proxy text, or "" for a direct connection (and for a URL that
// does not parse).
std::string ChooseProxyForUrl(const EngineConfig* config, const std::string& url);
