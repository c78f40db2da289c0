// The manifest of one program version's archive: each member's path, size, SHA-256 and mode,
// with the byte range it takes in the archive, and the SHA-256 of every 1 MiB block of the
// archive. The kit publishes it beside the archive; the signed catalogue vouches for it (the
// archive entry's optional "manifest": address, size and SHA-256). With it a launcher can fetch
// single members as byte ranges, compare a version with what is installed, and check each block
// of a download as it completes. Format: docs/catalogue.md. Plain C++, no display needed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "programs/catalogue.h"

inline constexpr int64_t ManifestBlockBytes = int64_t{1} << 20;
inline constexpr size_t MaxManifestFiles = 200000;            // files and folders together
inline constexpr int64_t MaxMemberBytes = int64_t{1} << 53;   // one member unpacked
// The JSON a gzip-compressed manifest may inflate to: the most ParseManifest reads, so nothing
// larger could be taken anyway (MaxManifestFiles members with paths of common length, about
// 200 bytes a line, come to some 40 MB). Deflate's ratio of about 1000 to 1 would let a small
// hostile file ask for gigabytes; inflating stops here.
inline constexpr size_t MaxInflatedManifestBytes = MaxManifestBytes;

// One file member of the archive.
struct ManifestFile {
  std::string path;    // relative, '/'-separated, as it is written below the program's folder
  int64_t size = 0;    // unpacked bytes
  std::string sha256;  // of the unpacked bytes, 64 lower-case hex digits
  uint32_t mode = 0;   // permission bits the install gives the file (0 to 07777)
  int64_t offset = 0;  // where its local header begins in the archive
  int64_t length = 0;  // bytes from there to the end of its compressed data
};

struct ProgramManifest {
  std::string key;
  ProgramVersion version;
  int64_t archive_size = 0;
  std::string archive_sha256;
  // SHA-256 of each ManifestBlockBytes block of the archive from its start, the last shorter.
  std::vector<std::string> blocks;
  // The central directory and the end records: from directory_offset to the archive's end.
  int64_t directory_offset = 0;
  std::vector<ManifestFile> files;   // in archive order
  std::vector<std::string> folders;  // the archive's folder entries, without the final '/'
};

// Reads a manifest document. Every field is checked: types, bounds, hex digests, safe paths
// named once (a path never both a file and a folder, nor below a file), the block list's length
// for the archive's size, member ranges inside the archive before the directory and not
// overlapping. False, with the first fault in why, and manifest untouched otherwise.
bool ParseManifest(std::string_view document, ProgramManifest* manifest, std::string* why);

// The JSON of a manifest as published. Bytes that begin with the gzip magic (1f 8b) are one
// gzip stream, inflated to at most MaxInflatedManifestBytes; a stream cut short, one with bytes
// after its end or a damaged one is refused. Other bytes are the JSON itself (manifests published
// before the kit compressed them). False with why.
bool ManifestJson(std::string_view published, std::string* json, std::string* why);

// A fetched manifest as the catalogue vouches for it: its bytes as fetched (compressed or not)
// must have the size and SHA-256 of program.archive.manifest, their JSON (ManifestJson) must be
// a valid manifest, and it must describe program's key, version and archive (size and
// SHA-256). False with why, for a program without a manifest too.
bool ReadVouchedManifest(std::string_view document, const CatalogueProgram& program,
                         ProgramManifest* manifest, std::string* why);

// The document of a manifest, as the kit publishes it; ParseManifest reads it back equal.
std::string ManifestDocument(const ProgramManifest& manifest);

// The number of blocks an archive of size bytes has.
int64_t ManifestBlockCount(int64_t archive_size);
