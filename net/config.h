// The settings of one download run, shared by the engine and the network layer. The record
// lives at the bottom layer because every Connection points at its job's copy. Every text is
// held whole: a bound stays only where a protocol or a peer sets one, and there the text is
// refused with a message that names it (see HttpLineLimit, net/http.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The value of a size that was never learned: no real size is negative, so it can never be
// taken for one (a file of 2147483647 bytes or more is as real as any other).
inline constexpr int64_t UnknownSize = -1;

inline constexpr int MaxExtraHeaders = 10;
inline constexpr int32_t DefaultConnectionCount = 5;
inline constexpr int32_t DefaultMirrorUseCount = 3;

// Receives a remark of the network layer meant for people (the layer never prints one), with
// its context; called from whichever connection's thread makes the remark.
using NoteFunction = void (*)(void* context, const char* text);

// "Kestrum 2.4 (<system name>)", the system named as uname(2) names it (the version line does
// the same).
std::string DefaultUserAgent();

struct EngineConfig {
  std::string fallback_file_name = "newsavefile";
  std::string proxy_address;
  // Hosts that bypass proxy_address (see SetProxyBypassList).
  std::vector<std::string> proxy_bypass_list;
  int32_t strip_query = 1;
  int32_t state_save_interval = 1;
  int32_t stall_timeout = 45;
  int32_t setup_timeout = 20;
  // The most connections a download uses at once. With initial_connections above 0 it is a
  // ceiling: the download starts with that many and adds one while the total rate still grows
  // (see engine/job.h); with 0 it starts with them all.
  int32_t connection_count = DefaultConnectionCount;
  int32_t initial_connections = 5;
  // The file is not cut into ranges below this many bytes (a file smaller than two of them
  // comes over one connection), and a connection that is done takes over half of another's
  // range only when that range holds more than this.
  int64_t min_piece = 1 << 20;
  int32_t read_size = 5120;
  int32_t speed_limit = 0;
  int32_t verbosity = 1;
  // Local interface addresses handed out in turn to connections (TakeInterface); none, or an
  // empty name, means no binding.
  std::vector<std::string> interfaces;
  size_t next_interface = 0;
  int32_t probe_timeout = 10;
  int32_t probe_parallelism = 3;
  int32_t mirror_query_count = 15;
  int32_t mirror_use_count = DefaultMirrorUseCount;
  std::vector<std::string> extra_headers;  // at most MaxExtraHeaders request lines
  std::string user_agent = DefaultUserAgent();
  // Address of the mirror-search service (scheme, host and port; the query path is added).
  // Tests aim it at a local fake.
  std::string mirror_search_url = "http://filesearch.brindlecove.net";
  // A connection whose set-ups or transfers fail this many times in a row without keeping a
  // byte gives up; before each new try it waits, retry_pause_ms after the first failure and
  // twice as long after each further one (at most 16 times as long).
  int32_t retry_limit = 5;
  int32_t retry_pause_ms = 1000;
  // Non-zero: before the first byte is written the output's file system must have room for
  // what the file still lacks; otherwise the job fails at once (a full disk, never filled).
  int32_t check_free_space = 0;
  NoteFunction note = nullptr;  // null: remarks are dropped
  void* note_context = nullptr;
  // Proxies from the environment (ReadProxyEnvironment, net/proxy.h), used only while
  // proxy_address is empty: the proxy for http and for https addresses, and the hosts that
  // bypass them (the no_proxy list as the user wrote it).
  std::string http_proxy;
  std::string https_proxy;
  std::string no_proxy;
};

// Sets the defaults.
void SetDefaultConfig(EngineConfig* config);

// Stores a comma-separated host list as proxy_bypass_list, one entry per name; empty entries
// name nothing and are left out.
void SetProxyBypassList(EngineConfig* config, const std::string& comma_list);

// The next interface of the ring for a new connection, or null for no binding. The text lives
// as long as config's interface list is left alone.
const char* TakeInterface(EngineConfig* config);
