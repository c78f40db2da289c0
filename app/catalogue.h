// The programs the window shows, one entry per tile: from the catalogue the launcher follows
// (programs/), the compiled-in eight until a catalogue was taken, with the paths each one uses
// in the data folder and the download requests for its archive and signature. No window is
// needed to use it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <vector>

#include "engine/download.h"
#include "platform/settings.h"
#include "programs/program_states.h"

struct CatalogueEntry {
  char displayName[100];  // UTF-8; shown under the tile
  char key[100];          // ASCII, distinct; names the install folder and the archive
  char exeName[100];      // UTF-8; the program, relative to the install folder
  int32_t iconId;         // PNG resource 150 to 157
  char downloadUrl[300];  // zip archive
  char pageUrl[200];      // product page
  // The program as the catalogue has it (its archive's mirrors, size and digest, its version,
  // icon and page in full). Where it stands is its tile's life's (programs/program_life.h).
  CatalogueProgram program;
};

// The compiled-in table's size (BuiltInProgramCount); a catalogue may hold more or fewer.
inline constexpr int CatalogueSize = 8;
inline constexpr int TileCommandBase = 15060;
inline constexpr int LabelCommandBase = 15360;
// Entries 0 and 1 form the first section ("强力推荐软件"), the rest the second ("原创软件列表").
inline constexpr int RecommendedCount = 2;

using CatalogueTable = std::vector<CatalogueEntry>;

// The launcher's table, filled on first use with the compiled-in rows under SiteBaseUrl(); the
// window replaces it with the catalogue it shows.
CatalogueTable& Catalogue();

// Fills table with the compiled-in rows (their Chinese names), their URLs under site_url (no
// trailing slash). A URL that does not fit its field is left empty rather than cut, so that a cut
// address is never fetched; returns false when that happened.
bool FillCatalogue(CatalogueTable& table, std::string_view site_url);

// Fills table with one entry per view, names for locale (see NameLocale). Fields too long for
// their text arrays are left empty there; the requests and the page use entry.program in full.
void FillCatalogue(CatalogueTable& table, const std::vector<ProgramView>& views, std::string_view locale);

// The locale the window's names follow: the user's (UserLocale), and for none, "C" or "POSIX"
// English, the language the window speaks there.
std::string NameLocale();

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

// The publisher's detached signature of the archive, beside it (the requests for both are the
// program's life's: ProgramArchiveRequest, ProgramSignatureRequest in programs/program_life.h).
std::u16string SignaturePath(const CatalogueEntry& entry, std::u16string_view data_folder);
