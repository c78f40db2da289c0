// The kit's side of a program version's manifest (programs/manifest.h): made from the archive
// as published, read back through the launcher's own zip reader, so that every range and
// digest is what a launcher fetching those bytes will find.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "programs/catalogue.h"
#include "programs/manifest.h"

// The manifest of the archive at archive_path for program key at version: the archive hashed
// block by block, each member located and its data unpacked for its SHA-256. Refuses an archive
// the launcher's reader refuses or any member of it (with the member named). False with why.
bool MakeArchiveManifest(const std::string& archive_path, const std::string& key,
                         const ProgramVersion& version, ProgramManifest* manifest,
                         std::string* why);

// Where a published manifest departs from the one made from its archive: one line each (at most
// a few, the first faults in archive order); empty when they agree in every field.
std::vector<std::string> CompareManifests(const ProgramManifest& made,
                                          const ProgramManifest& published);

// A manifest document as the kit publishes it: one gzip stream (deflate at level 9, no file
// name, time 0), so that the same document always gives the same bytes and the catalogue's
// digest only changes with the manifest. ManifestJson reads it back. Throws std::runtime_error
// for a document past MaxManifestBytes.
std::string CompressManifest(std::string_view document);
