// Extraction of a zip archive into the current folder, entry by entry: the four calls the
// launcher's install step makes (open, describe, extract, close) over the reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zip/zip_archive.h"

// One entry as handed to callers: the stored record with its name as UTF-16 text (at most
// 258 characters and a NUL).
struct ZipItem {
  int32_t index;  // entry index; for the request with index -1, the number of entries
  char16_t name[ZipNameCapacity];
  uint32_t attributes;  // Windows attribute bits (ZipAttr*)
  FileTime access_time;
  FileTime creation_time;
  FileTime write_time;
  uint32_t compressed_size;
  uint32_t uncompressed_size;
};

struct ZipReader {
  ZipArchive* archive;  // owned
  StoredZipItem cached_item;
  int cached_index;  // -1 when none
  // The current folder at open time, with a trailing "/"; directories are made under it.
  std::string root_directory;
  std::vector<unsigned char> buffer;  // extraction buffer
  std::string last_directory;         // the directory part ensured last
};

// Opens the archive at path; null when it cannot be opened or is not a readable zip archive.
// The current folder at this moment is where directories are created.
ZipReader* OpenArchive(const char16_t* path);

// index -1 gives the entry count in item->index. On failure item is left as it was.
ZipStatus GetArchiveItem(ZipReader* reader, int index, ZipItem* item);

// Writes entry index to target_path (relative paths resolve in the current folder; callers
// pass the entry's own name). Directory entries create their directory instead. Entries with
// an absolute name, a ".." component, a symbolic-link type or encryption are refused without
// writing anything. A file whose data fail (unreadable, not inflatable, short, wrong CRC-32)
// is removed again, so no damaged file is left looking installed.
ZipStatus ExtractArchiveItem(ZipReader* reader, int index, const char16_t* target_path);

// ZipOk, or ZipBadArgument for a null handle.
ZipStatus CloseArchive(ZipReader* reader);

// Creates root + relative and its ancestors below root, outermost first ("a/b/" makes "a",
// "a/b" and "a/b/"); existing directories are fine. Folders are separated by "/".
void EnsureDirectory(const std::string& root, const std::string& relative);

// True for a path that would leave the folder it is written in: "/" or "\" first, ":" second,
// or a ".." component (either separator).
bool IsUnsafeEntryPath(const char16_t* path);
