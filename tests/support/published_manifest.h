#pragma once

// A version's manifest as the kit publishes it on a site, for tests that look at what was
// published. Header only: the tests that use it link the programs library themselves.

#include <filesystem>
#include <string>

#include "programs/manifest.h"
#include "tests/support/read_file.h"

namespace testsupport {

// Where the kit writes the manifest of key at version under the site folder.
inline std::filesystem::path PublishedManifestPath(const std::filesystem::path& site, const std::string& key,
                                                   const std::string& version) {
  return site / "soft" / (key + "-" + version + ".manifest.json.gz");
}

// The manifest in the file at path, compressed or not, read as a launcher reads it (the
// catalogue's size and digest aside). False with why.
inline bool ReadPublishedManifest(const std::filesystem::path& path, ProgramManifest* manifest, std::string* why) {
  std::string json;
  return ManifestJson(ReadFile(path), &json, why) && ParseManifest(json, manifest, why);
}

}  // namespace testsupport
