// The settings of one download run, shared by the engine and the network layer. The record
// lives at the bottom layer because every Connection points at its job's copy.
#pragma once

#include <cstdint>

// Size in bytes of every fixed text field of the engine and network records: 2083 characters
// and a NUL. Longer text is cut.
inline constexpr int TextCapacity = 2084;

// The value of a size that was never learned: no real size is negative, so it can never be
// taken for one (a file of 2147483647 bytes or more is as real as any other).
inline constexpr int64_t UnknownSize = -1;

// Local interface names handed out in turn to connections; an empty name means no binding.
struct InterfaceRing {
  InterfaceRing* next;
  char name[TextCapacity];
};

inline constexpr int MaxExtraHeaders = 10;
inline constexpr int32_t DefaultConnectionCount = 5;
inline constexpr int32_t DefaultMirrorUseCount = 3;

// Receives a remark of the network layer meant for people (the layer never prints one), with
// its context; called from whichever connection's thread makes the remark.
using NoteFunction = void (*)(void* context, const char* text);

struct EngineConfig {
  char fallback_file_name[TextCapacity];
  char proxy_address[TextCapacity];
  // Hosts that bypass the proxy: entries ended by NUL, the list ended by an empty entry.
  char proxy_bypass_list[TextCapacity];
  int32_t strip_query;
  int32_t state_save_interval;
  int32_t stall_timeout;
  int32_t setup_timeout;
  int32_t connection_count;
  int32_t read_size;
  int32_t speed_limit;
  int32_t verbosity;
  InterfaceRing* interface_ring;
  int32_t probe_timeout;
  int32_t probe_parallelism;
  int32_t mirror_query_count;
  int32_t mirror_use_count;
  int32_t extra_header_count;
  char extra_headers[MaxExtraHeaders][TextCapacity];
  char user_agent[TextCapacity];
  // Address of the mirror-search service (scheme, host and port; the query path is added).
  // Tests aim it at a local fake.
  char mirror_search_url[TextCapacity];
  // A connection whose set-ups or transfers fail this many times in a row without keeping a
  // byte gives up; before each new try it waits, retry_pause_ms after the first failure and
  // twice as long after each further one (at most 16 times as long).
  int32_t retry_limit;
  int32_t retry_pause_ms;
  // Non-zero: before the first byte is written the output's file system must have room for
  // what the file still lacks; otherwise the job fails at once (a full disk, never filled).
  int32_t check_free_space;
  NoteFunction note;  // null: remarks are dropped
  void* note_context;
  // The one-entry ring the defaults point at; it lives in the record so a copied config
  // needs no allocation (CreateJob re-points it at the copy's own node).
  InterfaceRing default_interface;
  // Proxies from the environment (ReadProxyEnvironment, net/proxy.h), used only while
  // proxy_address is empty: the proxy for http and for https addresses, and the hosts that
  // bypass them (the no_proxy list as the user wrote it).
  char http_proxy[TextCapacity];
  char https_proxy[TextCapacity];
  char no_proxy[TextCapacity];
};

// Zero-fills the record and sets the defaults, including the one-entry interface ring.
void SetDefaultConfig(EngineConfig* config);

// Stores a comma-separated host list in the NUL-separated form of proxy_bypass_list.
void SetProxyBypassList(EngineConfig* config, const char* comma_list);

// Copies text into a fixed field of TextCapacity bytes, cutting at 2083 characters.
void CopyText(char* field, const char* text);
