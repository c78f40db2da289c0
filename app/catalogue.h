// The eight programs the launcher offers, compiled in, with the paths each one uses in the data
// folder and the download requests for its archive and signature. Plain data: no window is
// needed to use it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/download.h"
#include "platform/settings.h"

struct CatalogueEntry {
  char displayName[100];  // UTF-8; shown under the tile
  char key[100];          // ASCII, distinct; names the install folder and the archive
  char exeName[100];      // UTF-8; the program, relative to the install folder
  int32_t iconId;         // PNG resource 150 to 157
  char downloadUrl[300];  // zip archive
  char pageUrl[200];      // product page
  // Run-time state, owned by the window's thread.
  int32_t downloading;
  char taskId[100];
};

inline constexpr int CatalogueSize = 8;  // BuiltInProgramCount
inline constexpr int TileCommandBase = 15060;
inline constexpr int LabelCommandBase = 15360;
// Entries 0 and 1 form the first section ("强力推荐软件"), the rest the second ("原创软件列表").
inline constexpr int RecommendedCount = 2;

using CatalogueTable = std::array<CatalogueEntry, CatalogueSize>;

// The launcher's table, filled on first use with the URLs under SiteBaseUrl(); the run-time
// fields start cleared.
CatalogueTable& Catalogue();

// Fills table with the compiled-in rows, their URLs under site_url (no trailing slash), and
// clears the run-time fields. A URL that does not fit its field is left empty rather than cut,
// so that a cut address is never fetched; returns false when that happened.
bool FillCatalogue(CatalogueTable& table, std::string_view site_url);

// The launcher's data folder: DataFolderPath("brindlecove").
std::u16string CatalogueDataFolder();

// The paths of an entry under data_folder (the one-argument forms use CatalogueDataFolder()).
std::u16string InstallFolderPath(const CatalogueEntry& entry, std::u16string_view data_folder);
std::u16string ExecutablePath(const CatalogueEntry& entry, std::u16string_view data_folder);
std::u16string DownloadStem(const CatalogueEntry& entry, std::u16string_view data_folder);
std::u16string ArchivePath(const CatalogueEntry& entry, std::u16string_view data_folder);
std::u16string InstallFolderPath(const CatalogueEntry& entry);
std::u16string ExecutablePath(const CatalogueEntry& entry);
std::u16string DownloadStem(const CatalogueEntry& entry);
std::u16string ArchivePath(const CatalogueEntry& entry);

// The publisher's detached signature of the archive: fetched from the download URL + ".sig" to
// the archive path + ".sig", where the signature check looks for it.
std::u16string SignaturePath(const CatalogueEntry& entry, std::u16string_view data_folder);

// The request for an entry's archive: its URL, to ArchivePath under data_folder, over five
// connections.
DownloadRequest ArchiveRequest(const CatalogueEntry& entry, std::u16string_view data_folder);

// The request for the archive's signature: the URL with ".sig", to SignaturePath, over one
// connection (64 bytes need no more).
DownloadRequest SignatureRequest(const CatalogueEntry& entry, std::u16string_view data_folder);
