#include "app/catalogue.h"

#include <cstdio>
#include <cstring>

#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "programs/builtin_catalogue.h"
#include "resources/resource_ids.h"

namespace {

template <size_t N>
void CopyField(char (&field)[N], const char* text) {
  size_t n = strnlen(text, N - 1);
  memcpy(field, text, n);
  field[n] = '\0';
}

// Writes site + path + key + suffix into field, or leaves it empty when it does not fit.
template <size_t N>
bool FormatUrl(char (&field)[N], std::string_view site, const char* key, const char* suffix) {
  int n = snprintf(field, N, "%.*s/soft/%s%s", static_cast<int>(site.size()), site.data(), key, suffix);
  if (n < 0 || static_cast<size_t>(n) >= N) {
    field[0] = '\0';
    return false;
  }
  return true;
}

std::u16string Wide(const char* narrow) { return Utf8ToUtf16(narrow); }

}  // namespace

namespace {

// Copies text whole into field, or leaves the field empty when it does not fit.
template <size_t N>
bool CopyWhole(char (&field)[N], const std::string& text) {
  if (text.size() >= N || text.find('\0') != std::string::npos) {
    field[0] = '\0';
    return false;
  }
  memcpy(field, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

std::string NameLocale() {
  const std::string locale = UserLocale();
  // No language of its own: the names of the window's language then, English.
  if (locale.empty() || locale == "C" || locale.starts_with("C.") || locale == "POSIX") return "en";
  return locale;
}

bool FillCatalogue(CatalogueTable& table, std::string_view site_url) {
  bool all_fit = true;
  const ProgramCatalogue builtin = BuiltInCatalogue(site_url);
  table.assign(CatalogueSize, CatalogueEntry{});
  for (int i = 0; i < CatalogueSize; ++i) {
    CatalogueEntry& e = table[i];
    memset(e.displayName, 0, sizeof e.displayName);
    // The compiled-in table lives with the catalogue model (programs/).
    const BuiltInProgramRow& row = BuiltInPrograms()[i];
    CopyField(e.displayName, row.name_zh);
    CopyField(e.key, row.key);
    CopyField(e.exeName, row.exe);
    e.iconId = row.picture;
    all_fit &= FormatUrl(e.downloadUrl, site_url, e.key, ".zip");
    all_fit &= FormatUrl(e.pageUrl, site_url, e.key, ".html");
    if (const CatalogueProgram* program = builtin.Find(row.key)) e.program = *program;
    // What does not fit is not fetched, in full or cut.
    e.program.archive.url = e.downloadUrl;
    e.program.page = e.pageUrl;
  }
  return all_fit;
}

void FillCatalogue(CatalogueTable& table, const std::vector<ProgramView>& views, std::string_view locale) {
  table.assign(views.size(), CatalogueEntry{});
  for (size_t i = 0; i < views.size(); ++i) {
    CatalogueEntry& e = table[i];
    const CatalogueProgram& program = views[i].program;
    CopyWhole(e.displayName, ProgramDisplayName(program, locale));
    CopyWhole(e.key, program.key);
    CopyWhole(e.exeName, program.exe);
    // Until its own icon arrives (and when it cannot: offline, a bad icon), a program the
    // launcher knows shows its compiled-in picture, any other the default one.
    e.iconId = program.icon.builtin_picture != 0 ? program.icon.builtin_picture : resource_ids::kIconDefault;
    for (const BuiltInProgramRow& row : BuiltInPrograms())
      if (program.icon.builtin_picture == 0 && program.key == row.key) e.iconId = row.picture;
    CopyWhole(e.downloadUrl, program.archive.url);
    CopyWhole(e.pageUrl, program.page);
    e.program = program;
  }
}



CatalogueTable& Catalogue() {
  static CatalogueTable table = [] {
    CatalogueTable filled;
    std::string site = SiteBaseUrl();
    if (!FillCatalogue(filled, site))
      fprintf(stderr, "Tolvane: the site address %s is too long for the catalogue's URLs\n", site.c_str());
    return filled;
  }();
  return table;
}

std::u16string CatalogueDataFolder() { return DataFolderPath(Wide(DataFolderName)); }

std::u16string DownloadStem(const CatalogueEntry& entry, std::u16string_view data_folder) {
  return std::u16string(data_folder) + u"/" + Wide(entry.key);
}

std::u16string InstallFolderPath(const CatalogueEntry& entry, std::u16string_view data_folder) {
  return DownloadStem(entry, data_folder) + u"/";
}

std::u16string ExecutablePath(const CatalogueEntry& entry, std::u16string_view data_folder) {
  return InstallFolderPath(entry, data_folder) + Wide(entry.exeName[0] != '\0' ? entry.exeName : entry.program.exe.c_str());
}

std::u16string ArchivePath(const CatalogueEntry& entry, std::u16string_view data_folder) {
  return DownloadStem(entry, data_folder) + u".zip";
}

std::u16string InstallFolderPath(const CatalogueEntry& entry) {
  return InstallFolderPath(entry, CatalogueDataFolder());
}
std::u16string ExecutablePath(const CatalogueEntry& entry) { return ExecutablePath(entry, CatalogueDataFolder()); }
std::u16string DownloadStem(const CatalogueEntry& entry) { return DownloadStem(entry, CatalogueDataFolder()); }
std::u16string ArchivePath(const CatalogueEntry& entry) { return ArchivePath(entry, CatalogueDataFolder()); }

std::u16string SignaturePath(const CatalogueEntry& entry, std::u16string_view data_folder) {
  return ArchivePath(entry, data_folder) + u".sig";
}
