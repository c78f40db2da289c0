// The record an install leaves of itself in the data folder (never in the program's folder,
// which the archive owns): the version installed, the archive's SHA-256 and every file and
// folder it wrote. The next install of the program reads it to tell the files it may replace
// (its own, unchanged since: same size and modification time) from the user's; the window reads
// the version to offer updates. One JSON file per program, "installed.d/<name>.json".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct InstalledFileEntry {
  std::string path;    // relative to the program's folder, '/' separated
  int64_t size = 0;
  std::string sha256;  // lower-case hex of its content as written
  uint32_t mode = 0;   // permission bits (0 to 07777)
  // Modification time as written, in nanoseconds since the epoch; with size, how the next
  // install knows the file was not changed since. 0: not known (the file counts as changed).
  int64_t mtime_ns = 0;
};

struct InstallRecord {
  std::string name;            // the program's folder (its key)
  std::string version;         // dotted, as the catalogue gave it; "" when not known
  std::string archive_sha256;  // lower-case hex
  std::vector<InstalledFileEntry> files;
  std::vector<std::string> folders;  // the folders the install made, relative, '/' separated
  // The catalogue's entry of the program as installed, a JSON object kept as it came (the
  // installer does not read it), so that the launcher can show the program when a later
  // catalogue no longer lists it; "" when not known.
  std::string program;
};

// The records' folder in the data folder, and one record's file name in it.
inline constexpr char InstallRecordFolder[] = "installed.d";
std::string InstallRecordFileName(const std::string& name);  // "<name>.json"
inline constexpr size_t MaxInstallRecordBytes = 64 << 20;

// The record as its JSON text, and back. Decoding checks the types and shapes of every field
// (and that paths are relative without "." or ".." parts), not what they mean to a caller.
std::string EncodeInstallRecord(const InstallRecord& record);
bool DecodeInstallRecord(std::string_view text, InstallRecord* record, std::string* why);

// Whether path is relative inside a folder: parts separated by '/', none empty, "." or "..", no
// NUL, at most 4096 bytes.
bool IsRecordPath(std::string_view path);
