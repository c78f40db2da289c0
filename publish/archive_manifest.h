// The kit's side of a program version's manifest (programs/manifest.h): made from the archive
// as published, read back through the launcher's own zip reader, so that every range and
// digest is what a launcher fetching those bytes will find.
#pragma once

#include <string>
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
