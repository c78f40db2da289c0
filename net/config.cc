#include "net/config.h"

#include <cstring>

void CopyText(char* field, const char* text) {
  if (text == nullptr) text = "";
  size_t n = strnlen(text, TextCapacity - 1);
  memmove(field, text, n);
  field[n] = '\0';
}

void SetDefaultConfig(EngineConfig* config) {
  memset(config, 0, sizeof *config);
  CopyText(config->fallback_file_name, "newsavefile");
  config->strip_query = 1;
  config->state_save_interval = 1;
  config->stall_timeout = 45;
  config->setup_timeout = 20;
  config->connection_count = DefaultConnectionCount;
  config->read_size = 5120;
  config->speed_limit = 0;
  config->verbosity = 1;
  config->default_interface.next = &config->default_interface;
  config->default_interface.name[0] = '\0';
  config->interface_ring = &config->default_interface;
  config->probe_timeout = 10;
  config->probe_parallelism = 3;
  config->mirror_query_count = 15;
  config->mirror_use_count = DefaultMirrorUseCount;
  config->extra_header_count = 0;
  CopyText(config->user_agent, "Kestrum 2.4 (CYGWIN_NT-5.1)");
  CopyText(config->mirror_search_url, "http://filesearch.brindlecove.net");
  config->retry_limit = 5;
  config->retry_pause_ms = 1000;
}

void SetProxyBypassList(EngineConfig* config, const char* comma_list) {
  // Each ',' becomes a NUL and one more NUL ends the list; the field keeps room for both.
  char* out = config->proxy_bypass_list;
  size_t n = strnlen(comma_list, TextCapacity - 2);
  for (size_t i = 0; i < n; ++i) out[i] = comma_list[i] == ',' ? '\0' : comma_list[i];
  out[n] = '\0';
  out[n + 1] = '\0';
}
