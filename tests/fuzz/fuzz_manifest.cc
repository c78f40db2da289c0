// libs: programs
// The manifest reader on hostile documents, plain or gzip-compressed: it never crashes, never
// inflates past its bound, and what it accepts holds to its rules (safe paths, ranges inside the
// archive before its directory, one digest per block) and reads back the same once written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "installer/installed_files.h"
#include "programs/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ProgramManifest manifest;
  std::string why, json;
  if (!ManifestJson(text, &json, &why)) {
    if (why.empty()) abort();
    return 0;
  }
  if (json.size() > MaxInflatedManifestBytes) abort();
  if (!ParseManifest(json, &manifest, &why)) {
    if (why.empty()) abort();
    return 0;
  }
  if (static_cast<int64_t>(manifest.blocks.size()) != ManifestBlockCount(manifest.archive_size)) abort();
  if (manifest.directory_offset < 0 || manifest.directory_offset >= manifest.archive_size) abort();
  for (const ManifestFile& file : manifest.files) {
    if (!IsRecordPath(file.path) || file.size < 0 || file.mode > 07777) abort();
    if (file.offset < 0 || file.length < 30 || file.offset + file.length > manifest.directory_offset) abort();
  }
  const std::string again = ManifestDocument(manifest);
  ProgramManifest reread;
  if (!ParseManifest(again, &reread, &why) || ManifestDocument(reread) != again) abort();
  return 0;
}
