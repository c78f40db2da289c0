// The publisher's catalogue of programs: what the launcher offers, where each program's archive
// and icon are, and which version is current. The catalogue is a signed JSON document on the
// publisher's site (docs/catalogue.md); this is its model and its reader. Plain C++: the window
// draws what it holds, tests read it without a display.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// A dotted version ("1.2.0"): numbers compared one by one, a missing number counting as 0, so
// "1.2" equals "1.2.0" and "1.10" is newer than "1.9". An empty one is unknown (a program
// installed before versions were recorded, or an entry of the compiled-in table).
struct ProgramVersion {
  std::vector<uint32_t> parts;

  bool known() const { return !parts.empty(); }
  std::string ToString() const;  // "" when unknown
};

// Reads "1", "1.2", "1.2.0", ...: 1 to 8 numbers of 1 to 9 digits, nothing else. False (and
// version untouched) otherwise.
bool ParseVersion(std::string_view text, ProgramVersion* version);

// <0, 0 or >0 as a is older than, the same as or newer than b. Unknown is older than any known.
int CompareVersions(const ProgramVersion& a, const ProgramVersion& b);

enum class ProgramSection {
  Recommended,  // the first section ("强力推荐软件")
  Own,          // the second ("原创软件列表")
};

// Where the archive's manifest is (programs/manifest.h) and what its bytes must be.
struct ProgramManifestRef {
  std::string url;     // absolute http(s) URL; "" when the publisher made none
  int64_t size = -1;   // bytes
  std::string sha256;  // 64 lower-case hex digits
};

struct ProgramArchive {
  std::string url;                   // absolute http(s) URL
  std::vector<std::string> mirrors;  // further absolute URLs of the same bytes
  int64_t size = -1;                 // bytes; -1: not known (the compiled-in table only)
  std::string sha256;                // 64 lower-case hex digits; "" not known (compiled-in)
  ProgramManifestRef manifest;       // optional; launchers before it ignore the field
};

struct ProgramIcon {
  std::string url;     // absolute http(s) URL; "" for none
  std::string sha256;  // lower-case hex of the picture's bytes
  // The window's own picture for the program (150 to 157) for the compiled-in table, where no
  // icon is fetched; 0 otherwise.
  int32_t builtin_picture = 0;
};

struct CatalogueProgram {
  std::string key;                          // names the program's folder; see IsValidProgramKey
  std::map<std::string, std::string> names; // locale ("zh_CN", "en", ...) -> UTF-8 name
  ProgramSection section = ProgramSection::Own;
  ProgramVersion version;                   // unknown only in the compiled-in table
  ProgramArchive archive;
  std::string exe;   // the executable's path inside the archive (and the program's folder)
  ProgramIcon icon;
  std::string page;  // the product page, absolute http(s) URL
};

struct ProgramCatalogue {
  // Grows with every publication; a catalogue is taken only over one with a lower serial. The
  // compiled-in table has 0.
  uint64_t serial = 0;
  // Seconds since the epoch (UTC) after which a fetched copy is no longer taken; 0: the
  // compiled-in table, which never expires.
  int64_t expires = 0;
  // The publisher's key as the catalogue names it (64 hex digits; informative: what is trusted
  // is the key the launcher was built with). "" in the compiled-in table.
  std::string public_key;
  // In display order: the recommended ones first, as the publisher listed them.
  std::vector<CatalogueProgram> programs;

  const CatalogueProgram* Find(std::string_view key) const;
};

// Bounds a catalogue is held to.
inline constexpr size_t MaxCatalogueBytes = 1 << 20;  // the document
inline constexpr size_t MaxCataloguePrograms = 500;
inline constexpr int64_t MaxArchiveBytes = int64_t{16} << 30;
inline constexpr size_t MaxManifestBytes = size_t{64} << 20;
inline constexpr size_t MaxNameBytes = 99;  // UTF-8 bytes of one name
inline constexpr size_t MaxUrlBytes = 2000;

// A program key: 1 to 64 of a-z, 0-9, '-' and '_', beginning with a letter or digit. It names
// the program's folder, its archive and its record in the data folder, so it can never be "."
// or "..", hidden, or a name with a dot that the launcher's own files use.
bool IsValidProgramKey(std::string_view key);

// A relative path inside the program's folder: parts separated by '/', none empty, "." or "..",
// no NUL or control characters, at most 255 bytes.
bool IsSafeRelativePath(std::string_view path);

// Resolves reference against base (an absolute http or https URL), as a browser does: an
// absolute reference is kept, "//host/..." takes base's scheme, "/path" base's host, anything
// else is merged with base's folder, "." and ".." parts removed. False, with why, when base is
// not an http(s) URL or the result is not one.
bool ResolveUrl(std::string_view base, std::string_view reference, std::string* resolved,
                std::string* why);

// Reads a catalogue document. Every field is checked: types, the key's characters, unique keys,
// the version, hex digests, sizes within bounds, URLs (relative ones resolved against
// catalogue_url) and the executable's path. False, with the first fault in why, and catalogue
// untouched when anything is wrong.
bool ParseCatalogue(std::string_view document, std::string_view catalogue_url,
                    ProgramCatalogue* catalogue, std::string* why);

// One program as the catalogue's JSON object (its addresses absolute), and read back with every
// field checked as ParseCatalogue checks it. An installed record keeps it, so that a program a
// later catalogue drops is still shown until it is uninstalled.
std::string EncodeCatalogueProgram(const CatalogueProgram& program);
bool ParseCatalogueProgram(std::string_view text, CatalogueProgram* program, std::string* why);

// The name to show for locale (as in $LANG: "zh_CN.UTF-8", "en_GB", "C"): the name for the
// locale's language and country, else one for the same language, else the English one, else any.
std::string ProgramDisplayName(const CatalogueProgram& program, std::string_view locale);

// The user's locale for names: $LC_ALL, else $LC_MESSAGES, else $LANG (the first set and not
// empty), else "".
std::string UserLocale();

// "2027-01-31T00:00:00Z" <-> seconds since the epoch. Only this form (UTC, "Z") is read.
bool ParseUtcTime(std::string_view text, int64_t* seconds);
std::string FormatUtcTime(int64_t seconds);
