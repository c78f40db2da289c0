// Updating and repairing an installed program by fetching only the members of its archive that
// differ from what is on disk. The version's manifest (programs/manifest.h, vouched for by the
// signed catalogue) says every member's path, size, SHA-256, mode and byte range; the files on
// disk are compared with it (size, then SHA-256 when the size matches), the unchanged ones are
// copied from the installed folder, the rest (and the archive's directory) fetched as byte
// ranges of the archive through the engine, and the result goes into place all or nothing
// through the installer's swap (InstallFromParts). When the server sends only whole files, or
// the parts would come to more than PartsShareLimit of the archive, the caller downloads the
// whole archive instead. Runs on a worker; plain C++.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/download.h"
#include "installer/program_install.h"
#include "programs/catalogue.h"
#include "programs/manifest.h"

// Above this share of the archive's bytes, fetching the whole archive is the better plan: one
// stream, and its signature or digest checked whole.
inline constexpr double PartsShareLimit = 0.6;

// What an update or a repair would fetch.
struct PartsPlan {
  std::vector<PartFile> files;        // every file of the version; fetched or copied
  std::vector<std::string> folders;   // the archive's folder entries
  // The members to fetch and the archive's directory, near ones merged as the engine asks for
  // them, and the bytes they hold.
  std::vector<ByteSpan> ranges;
  int64_t fetch_bytes = 0;
  int64_t archive_size = 0;
  int fetched = 0;                    // members to fetch
  int copied = 0;                     // files to copy from the installed folder
};

// Compares manifest with the files in program_folder (never following a link): a regular file
// of the member's size whose SHA-256 is the member's is copied, anything else fetched.
PartsPlan PlanParts(const ProgramManifest& manifest, const std::string& program_folder);

// The plan as the log says it: how many members are fetched and copied, and the bytes fetched
// against the archive's.
std::string PlanFigures(const PartsPlan& plan);

// The files of an update's or repair's parts in the data folder (the sparse copy of the archive
// and the engine's state beside it): "<key>.parts.zip".
std::string ProgramPartsPath(const std::string& data_folder, const CatalogueProgram& program);

// How a parts run ended.
enum class PartsEnd {
  Installed,  // the new version (or the repaired one) is in place; install holds the report
  Intact,     // a repair found nothing to mend
  WholeArchive,  // the caller is to download and install the whole archive (why in the log)
  DownloadFailed,  // the parts could not be fetched; failure says why (resumable ones are kept)
  InstallFailed,   // the parts arrived but the install failed; install says why
  Stopped,         // stopped on request: what arrived is kept for the next run
};

struct PartsRequest {
  std::string data_folder;
  CatalogueProgram program;  // the version to install, whose archive names a manifest
  bool repair = false;       // the installed version mended in place (never the whole archive for size)
  int connections = 5;
  std::string program_entry;  // for the record, as InstallRequest's
  std::vector<DesktopFile> desktop_files;
  std::function<void()> placed;
  // The fetch's progress, on the worker: the parts' bytes in place and their total, whenever the
  // whole percentage of them changes (the first time with what a resume found in place).
  std::function<void(int64_t done, int64_t total)> progress;
};

struct PartsReport {
  PartsEnd end = PartsEnd::WholeArchive;
  PartsPlan plan;
  DownloadFailure failure;        // with DownloadFailed
  InstallReport install;          // with Installed and InstallFailed
  std::vector<std::string> log;   // the plan chosen and its figures, then the install's lines
  // With WholeArchive after the manifest was had: its bytes, vouched for by the catalogue, so
  // that the whole archive's block checks need not fetch it again.
  std::string vouched_manifest;
};

// Runs an update or a repair from parts, on the calling thread. The manifest is fetched and
// must be the one the catalogue vouches for; a manifest that cannot be had gives WholeArchive.
//
// The archive's detached signature covers the whole archive and cannot be checked on parts:
// here the manifest's bytes are vouched for by the signed catalogue's SHA-256 of them, and
// every member by the manifest's SHA-256 of it, checked on the inflated bytes before anything
// is put in place.
PartsReport RunParts(const PartsRequest& request, const std::atomic<bool>& stop);
