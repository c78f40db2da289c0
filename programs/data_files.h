// Small files of the launcher's own in the data folder (the cached catalogue, the installed
// records): written whole or not at all, never through a link, read back within a bound.
#pragma once

#include <string>
#include <string_view>

// Replaces folder/name with content: a new file beside it (never following a link), written,
// flushed to disk, then renamed over the old one, so a reader sees the old file or the new one
// and never a part. folder itself must exist. False with why otherwise; the old file stays.
bool ReplaceFileAtomically(const std::string& folder, const std::string& name, std::string_view content,
                           std::string* why);

enum class SmallFileRead {
  Read,     // content holds the whole file
  Missing,  // there is no such file
  Refused,  // it is a link, not a regular file, larger than max_bytes or unreadable: why says
};

// Reads folder/name whole, without following a link at name.
SmallFileRead ReadSmallFile(const std::string& folder, const std::string& name, size_t max_bytes,
                            std::string* content, std::string* why);

// Makes folder/name as a folder of the user's own (0700) when missing; true when it is a real
// folder (not a link) afterwards.
bool EnsureSubfolder(const std::string& folder, const std::string& name, std::string* why);
