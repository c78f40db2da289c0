/*
 * Gives the site base URL from $TOLVANE_SITE_URL or from the build default, with all trailing
 * slashes removed.
 */
#include "platform/settings.h"

#include <cstdlib>

#include "build_config.h"

std::string SiteBaseUrl() {
  const char* own = getenv("TOLVANE_SITE_URL");
  std::string url = own != nullptr && own[0] != '\0' ? own : TOLVANE_SITE_URL;
  // Every user appends "/..." to it.
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}
