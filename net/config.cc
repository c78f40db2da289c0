/*
 * Prepares a download's EngineConfig: the default user agent from the system name, a reset to
 * member defaults, a bypass list split from commas, and local interfaces handed out in turn, each
 * call advancing next_interface.
 */
#include "net/config.h"

#include <sys/utsname.h>

std::string DefaultUserAgent() {
  utsname system = {};
  // When uname fails or gives an empty name, "Linux" is used.
  const char* name = uname(&system) == 0 && system.sysname[0] != '\0' ? system.sysname : "Linux";
  return std::string("Kestrum 2.4 (") + name + ")";
}

void SetDefaultConfig(EngineConfig* config) { *config = EngineConfig(); }

void SetProxyBypassList(EngineConfig* config, const std::string& comma_list) {
  config->proxy_bypass_list.clear();
  size_t start = 0;
  for (;;) {
    size_t comma = comma_list.find(',', start);
    std::string entry = comma_list.substr(start, comma == std::string::npos ? std::string::npos
                                                                           : comma - start);
    // Adjacent or trailing commas give empty entries, which are skipped: "a,,b," yields a and b.
    if (!entry.empty()) config->proxy_bypass_list.push_back(entry);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

const char* TakeInterface(EngineConfig* config) {
  if (config->interfaces.empty()) return nullptr;
  // An index past the end, as after the list shrank, wraps to 0 before use.
  if (config->next_interface >= config->interfaces.size()) config->next_interface = 0;
  const std::string& name = config->interfaces[config->next_interface++];
  return name.empty() ? nullptr : name.c_str();
}
