// Reading the one entry a directory listing names (Unix "ls -l" style lines), kept apart from
// the channel so it can be exercised on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum FtpListingKind : int {
  FtpListingNotFound = 0,   // no line starts with '-' or 'l'
  FtpListingMultiple = 1,   // more than one such line
  FtpListingFile = 2,       // exactly one plain file; size and name read
  FtpListingLink = 3,       // exactly one symbolic link; target read, name when readable
  FtpListingUnreadable = 4  // exactly one plain file whose size and name cannot be read
};

struct FtpListingEntry {
  int kind = FtpListingNotFound;  // FtpListingKind
  int64_t size = -2;
  bool has_name = false;
  std::string name;         // the entry's name field, whole; it ends at the first blank
  bool has_target = false;  // the link line holds "->"
  std::string target;       // link target, without line end
};

// Reads a listing of length bytes (it need not be terminated; a NUL ends it early). Never reads
// outside [listing, listing + length).
void ParseFtpListing(const char* listing, size_t length, FtpListingEntry* entry);
