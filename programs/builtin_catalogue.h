// The eight programs compiled into the launcher: what a first start shows before any catalogue
// has been fetched, and what a start shows when the cached catalogue cannot be used.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "programs/catalogue.h"

struct BuiltInProgramRow {
  const char* name_zh;  // UTF-8, zh_CN
  const char* name_en;
  const char* key;
  const char* exe;       // relative to the program's folder
  int32_t picture;       // the window's own picture, 150 to 157
  bool recommended;      // the first section
};

inline constexpr int BuiltInProgramCount = 8;

// The rows in display order.
const std::array<BuiltInProgramRow, BuiltInProgramCount>& BuiltInPrograms();

// The table as a catalogue: serial 0, never expiring, versions and digests unknown; each
// program's archive is <site_url>/soft/<key>.zip and its page <site_url>/soft/<key>.html
// (site_url without a trailing slash).
ProgramCatalogue BuiltInCatalogue(std::string_view site_url);
