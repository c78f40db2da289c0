// Build settings that a run may override from its environment (tests and the demo site).
#pragma once

#include <string>

// The name of the launcher's folder in the user's data folder (see DataFolderPath): its
// programs, their downloads and the update files live there.
inline constexpr const char* DataFolderName = "brindlecove";

// The publisher's site base URL without a trailing slash: $TOLVANE_SITE_URL when set and not
// empty, else the build's TOLVANE_SITE_URL.
std::string SiteBaseUrl();
