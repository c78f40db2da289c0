/*
 * Reads and checks the catalogue and its helpers: version parsing and comparison, key and path
 * checks, URL resolution, UTC time conversion and locale-based naming. ParseCatalogue and
 * ParseCatalogueProgram both parse JSON with a structure-checking callback, then hand each program
 * object to ReadProgram. ReadProgram reads each field through small checkers: Field, Text, Digest,
 * Url and Integer. Every checker reports a fault by throwing a Refusal whose message names where
 * the fault is. The top-level parsers catch it, copy the message into why and leave their output
 * as it was. Url resolves every address against the catalogue's own URL, so stored programs hold
 * only absolute addresses.
 */
#include "programs/catalogue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "programs/json_structure.h"

using nlohmann::json;

// Joins the numbers with dots, so {1,10,0} gives "1.10.0"; an unknown version has no parts and
// gives "".
std::string ProgramVersion::ToString() const {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += '.';
    text += std::to_string(parts[i]);
  }
  return text;
}

// Builds into a local copy, so failing text leaves *version as it was. Each round reads one run of
// digits and then needs the end or a dot. "1.2." fails because the round after the last dot finds
// no digits, and "" fails at once.
bool ParseVersion(std::string_view text, ProgramVersion* version) {
  ProgramVersion parsed;
  size_t at = 0;
  while (true) {
    size_t digits = 0;
    uint32_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Nine digits at most keeps value below 10^9, inside uint32_t, so the sum never wraps.
      if (++digits > 9) return false;
      value = value * 10 + static_cast<uint32_t>(text[at] - '0');
      ++at;
    }
    // Checked before the push, so a ninth number is refused and at most eight are kept.
    if (digits == 0 || parsed.parts.size() == 8) return false;
    parsed.parts.push_back(value);
    if (at == text.size()) break;
    if (text[at] != '.') return false;
    ++at;
  }
  *version = std::move(parsed);
  return true;
}

int CompareVersions(const ProgramVersion& a, const ProgramVersion& b) {
  // Only when either is unknown: both unknown give 0, known against unknown gives 1, and unknown
  // against known gives -1.
  if (!a.known() || !b.known()) return (a.known() ? 1 : 0) - (b.known() ? 1 : 0);
  const size_t n = std::max(a.parts.size(), b.parts.size());
  for (size_t i = 0; i < n; ++i) {
    // The shorter version is padded with zeros: 1.2 against 1.2.0 compares 0 with 0 at the third
    // place and is equal.
    uint32_t x = i < a.parts.size() ? a.parts[i] : 0;
    uint32_t y = i < b.parts.size() ? b.parts[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Linear search in display order; ParseCatalogue refuses duplicate keys, so for a parsed catalogue
// the first match is the only one.
const CatalogueProgram* ProgramCatalogue::Find(std::string_view key) const {
  for (const CatalogueProgram& program : programs) {
    if (program.key == key) return &program;
  }
  return nullptr;
}

bool IsValidProgramKey(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // Letters and digits pass anywhere, and '-' and '_' only after the first character. Upper
    // case, dots and every other byte are refused, so "..", ".x" or "a.b" never pass.
    if (!alnum && (i == 0 || (c != '-' && c != '_'))) return false;
  }
  return true;
}

bool IsSafeRelativePath(std::string_view path) {
  // Each '/'-separated part is checked. A leading, trailing or doubled '/' yields an empty part
  // and is refused, so "/bin/x" and "bin//x" fail while "bin/x" passes.
  if (path.empty() || path.size() > 255) return false;
  size_t start = 0;
  // The <= lets the loop visit the part after the last '/'; after it, start becomes size+1 and the
  // loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (unsigned char c : part) {
      // Bytes from 0x80 up are kept, so UTF-8 names pass; only C0 controls (NUL included) and DEL
      // are refused.
      if (c < 0x20 || c == 0x7f) return false;
    }
    start = end + 1;
  }
  return true;
}

namespace {

// scheme://authority, and the rest (path, query), of an absolute http(s) URL.
struct UrlParts {
  std::string scheme;     // lower case
  std::string authority;  // host[:port], as written
  std::string path;       // begins with '/' (added when the URL has none)
  std::string query;      // with its '?', or empty
};

bool SplitUrl(std::string_view url, UrlParts* parts) {
  size_t colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = url.substr(colon + 3);
  // The authority ends at the first '/', '?' or '#', or at the end of the text when there is none.
  size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  if (authority.empty()) return false;
  for (unsigned char c : authority) {
    if (c <= 0x20 || c == 0x7f || c == '\\') return false;
  }
  parts->scheme = scheme;
  parts->authority = std::string(authority);
  std::string_view tail = slash == std::string_view::npos ? "" : rest.substr(slash);
  tail = tail.substr(0, tail.find('#'));
  size_t question = tail.find('?');
  parts->path = std::string(tail.substr(0, question));
  parts->query = question == std::string_view::npos ? "" : std::string(tail.substr(question));
  if (parts->path.empty() || parts->path[0] != '/') parts->path.insert(0, "/");
  return true;
}

// RFC 3986's remove_dot_segments for an absolute path.
std::string RemoveDotSegments(std::string_view path) {
  // Walks the parts after the leading '/' with a stack, where ".." pops one part and never climbs
  // above the root. For example, "/a/b/../c/." keeps a and c, and the final "." sets folder,
  // giving "/a/c/".
  std::vector<std::string_view> kept;
  size_t start = 1;
  bool folder = false;  // the result ends with '/'
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    const bool last = end == path.size();
    if (part == ".") {
      // A trailing "." or ".." leaves a folder, so "/a/.." becomes "/".
      folder = last;
    } else if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      folder = last;
    } else {
      // An empty part, from "a//b" or a trailing '/', is kept, so those slashes survive: "/a/"
      // stays "/a/".
      kept.push_back(part);
      folder = false;
    }
    start = end + 1;
  }
  std::string result;
  for (std::string_view part : kept) {
    result += '/';
    result += part;
  }
  // An empty stack still gives "/", so the result is always an absolute path.
  if (folder || result.empty()) result += '/';
  return result;
}

}  // namespace

// The base is split first, so its fault is reported before anything about the reference.
bool ResolveUrl(std::string_view base, std::string_view reference, std::string* resolved,
                std::string* why) {
  UrlParts b;
  if (!SplitUrl(base, &b)) {
    *why = "the catalogue's own address is not an http or https URL";
    return false;
  }
  // Checked on the whole reference, fragment included, before the fragment is cut off.
  for (unsigned char c : reference) {
    if (c <= 0x20 || c == 0x7f || c == '\\') {
      *why = "the address \"" + std::string(reference) + "\" holds a space, a control character or a backslash";
      return false;
    }
  }
  // A reference that is only a fragment, like "#top", becomes empty here and is refused.
  reference = reference.substr(0, reference.find('#'));
  if (reference.empty()) {
    *why = "an address is empty";
    return false;
  }
  size_t colon = reference.find(':');
  size_t first_delimiter = reference.find_first_of("/?");
  std::string out;
  // A ':' before any '/' or '?' marks a scheme, so the reference is taken as absolute and must
  // itself be http(s). "mailto:x" fails here, while "a/b:c" is treated as a relative path.
  if (colon != std::string_view::npos && (first_delimiter == std::string_view::npos || colon < first_delimiter)) {
    UrlParts r;
    if (!SplitUrl(reference, &r)) {
      *why = "the address \"" + std::string(reference) + "\" is not an http or https URL";
      return false;
    }
    out = r.scheme + "://" + r.authority + RemoveDotSegments(r.path) + r.query;
  } else if (reference.substr(0, 2) == "//") {
    UrlParts r;
    if (!SplitUrl(b.scheme + ":" + std::string(reference), &r)) {
      *why = "the address \"" + std::string(reference) + "\" names no host";
      return false;
    }
    out = r.scheme + "://" + r.authority + RemoveDotSegments(r.path) + r.query;
  } else {
    size_t question = reference.find('?');
    std::string_view path = reference.substr(0, question);
    std::string query = question == std::string_view::npos ? "" : std::string(reference.substr(question));
    std::string merged;
    // A reference of only a query, like "?v=2", keeps the base path and takes the new query.
    if (path.empty()) {
      merged = b.path;
      if (query.empty()) query = b.query;
    } else if (path[0] == '/') {
      merged = std::string(path);
    } else {
      // Merges with the base's folder: base path "/soft/list.json" and "x/a.zip" give
      // "/soft/x/a.zip", and base path "/" gives "/x/a.zip".
      merged = b.path.substr(0, b.path.rfind('/') + 1) + std::string(path);
    }
    out = b.scheme + "://" + b.authority + RemoveDotSegments(merged) + query;
  }
  // The bound applies to the resolved text, so a short relative reference can still fail against a
  // long base.
  if (out.size() > MaxUrlBytes) {
    *why = "an address is longer than " + std::to_string(MaxUrlBytes) + " bytes";
    return false;
  }
  *resolved = std::move(out);
  return true;
}

// Takes exactly "YYYY-MM-DDTHH:MM:SSZ": 20 bytes, all consumed by sscanf as %n shows, with 'Z'
// last.
bool ParseUtcTime(std::string_view text, int64_t* seconds) {
  int year, month, day, hour, minute, second;
  char z;
  int used = 0;
  std::string copy(text);
  if (copy.size() != 20 ||
      sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &year, &month, &day, &hour, &minute,
             &second, &z, &used) != 7 ||
      used != 20 || z != 'Z' || copy[4] != '-' || copy[7] != '-' || copy[13] != ':' ||
      copy[16] != ':') {
    return false;
  }
  // %d would also accept a sign or a leading space, so each digit position is checked; a day
  // written "+1" fails here.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (copy[i] < '0' || copy[i] > '9') return false;
  }
  // Year 1970 or later keeps the result non-negative.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60) {
    return false;
  }
  tm parts = {};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm reads the fields as UTC and rolls an impossible day into the next month. A changed
  // tm_mday therefore shows the day does not exist: 2027-04-31 becomes 1 May and is refused.
  time_t value = timegm(&parts);
  if (value == static_cast<time_t>(-1) || parts.tm_mday != day) return false;  // 31 April
  *seconds = static_cast<int64_t>(value);
  return true;
}

// Splits the seconds as UTC, giving the same form ParseUtcTime reads.
std::string FormatUtcTime(int64_t seconds) {
  time_t value = static_cast<time_t>(seconds);
  tm parts = {};
  gmtime_r(&value, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

namespace {

// A fault in the document: the message names where it is.
struct Refusal {
  std::string why;
};

// Every checker below fails through here. The Refusal unwinds out of json::parse or ReadProgram to
// the catch in ParseCatalogue or ParseCatalogueProgram.
[[noreturn]] void Refuse(std::string why) { throw Refusal{std::move(why)}; }

// Returns the member or refuses, so callers never handle a missing field; where names the object
// in the message.
const json& Field(const json& object, const char* name, const std::string& where) {
  auto found = object.find(name);
  if (found == object.end()) Refuse(where + " has no \"" + name + "\"");
  return *found;
}

// Takes only a non-empty string of at most max_bytes bytes with no C0 control or DEL byte. Bytes
// from 0x80 up pass without UTF-8 validation.
std::string Text(const json& object, const char* name, const std::string& where, size_t max_bytes) {
  const json& value = Field(object, name, where);
  if (!value.is_string()) Refuse(where + "'s \"" + name + "\" is not a string");
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty()) Refuse(where + "'s \"" + name + "\" is empty");
  if (text.size() > max_bytes) Refuse(where + "'s \"" + name + "\" is longer than " + std::to_string(max_bytes) + " bytes");
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) Refuse(where + "'s \"" + name + "\" holds a control character");
  }
  return text;
}

// Needs the exact length and only 0-9 and a-f, so an upper-case digest is refused rather than
// folded.
bool IsLowerHex(const std::string& text, size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string Digest(const json& object, const char* name, const std::string& where) {
  // A longer string fails in Text's 64-byte bound; a shorter or upper-case one fails here.
  std::string text = Text(object, name, where, 64);
  if (!IsLowerHex(text, 64)) Refuse(where + "'s \"" + name + "\" is not 64 lower-case hex digits");
  return text;
}

std::string Url(const json& object, const char* name, const std::string& where, std::string_view base) {
  // The reference is bounded before resolving and the result again inside ResolveUrl; the stored
  // value is the resolved, absolute form.
  std::string reference = Text(object, name, where, MaxUrlBytes);
  std::string resolved, why;
  if (!ResolveUrl(base, reference, &resolved, &why)) Refuse(where + "'s \"" + name + "\": " + why);
  return resolved;
}

// Only JSON integers pass; 1.0 and "1" are refused.
int64_t Integer(const json& object, const char* name, const std::string& where, int64_t low, int64_t high) {
  const json& value = Field(object, name, where);
  if (!value.is_number_integer()) Refuse(where + "'s \"" + name + "\" is not a whole number");
  // A number past int64 is held unsigned; it is out of bounds either way.
  if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(high)) {
    Refuse(where + "'s \"" + name + "\" is out of bounds");
  }
  // The value now fits int64, so the conversion keeps it; -5 against 1 to 16 GiB is refused here,
  // with the bounds in the message.
  int64_t n = value.get<int64_t>();
  if (n < low || n > high) Refuse(where + "'s \"" + name + "\" is out of bounds (" + std::to_string(low) + " to " + std::to_string(high) + ")");
  return n;
}

// Fields are read in a fixed order, and the first fault ends the read with that field named. Until
// the key is checked, the program is named by its 1-based position; after that, by its key.
CatalogueProgram ReadProgram(const json& item, size_t index, std::string_view base) {
  std::string where = "program " + std::to_string(index + 1);
  if (!item.is_object()) Refuse(where + " is not an object");
  CatalogueProgram program;
  program.key = Text(item, "key", where, 64);
  if (!IsValidProgramKey(program.key)) {
    Refuse(where + "'s key \"" + program.key + "\" is not 1 to 64 of a-z, 0-9, - and _ beginning with a letter or digit");
  }
  where = "program \"" + program.key + "\"";

  const json& names = Field(item, "name", where);
  if (!names.is_object()) Refuse(where + "'s \"name\" is not an object of names by locale");
  // Each locale must be 1 to 16 ASCII letters, digits, '_' or '-'; its name then goes through Text
  // with MaxNameBytes.
  for (auto& [locale, _] : names.items()) {
    if (locale.empty() || locale.size() > 16 ||
        !std::all_of(locale.begin(), locale.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; })) {
      Refuse(where + " has a name for the locale \"" + locale + "\", which is not a locale name");
    }
    program.names[locale] = Text(names, locale.c_str(), where + "'s name", MaxNameBytes);
  }
  // Both zh_CN and en are required, so ProgramDisplayName's English fallback always finds a name
  // for a program read here.
  for (const char* needed : {"zh_CN", "en"}) {
    if (!program.names.count(needed)) Refuse(where + " has no \"" + needed + "\" name");
  }

  std::string section = Text(item, "section", where, 32);
  if (section == "recommended") {
    program.section = ProgramSection::Recommended;
  } else if (section == "own") {
    program.section = ProgramSection::Own;
  } else {
    Refuse(where + "'s section \"" + section + "\" is neither \"recommended\" nor \"own\"");
  }

  // Bounded to 100 bytes before ParseVersion; eight nine-digit numbers with their dots take 79.
  std::string version = Text(item, "version", where, 100);
  if (!ParseVersion(version, &program.version)) {
    Refuse(where + "'s version \"" + version + "\" is not 1 to 8 dotted numbers");
  }

  const json& archive = Field(item, "archive", where);
  std::string in_archive = where + "'s archive";
  if (!archive.is_object()) Refuse(in_archive + " is not an object");
  program.archive.url = Url(archive, "url", in_archive, base);
  // Mirrors are optional; when present there are at most 16, each checked and resolved like the
  // main URL.
  if (auto mirrors = archive.find("mirrors"); mirrors != archive.end()) {
    if (!mirrors->is_array() || mirrors->size() > 16) Refuse(in_archive + "'s \"mirrors\" is not a list of at most 16 addresses");
    for (size_t i = 0; i < mirrors->size(); ++i) {
      // Each element is wrapped in a one-member object, so Url applies the same type, length and
      // resolution checks as for named fields.
      json holder = {{"mirror", (*mirrors)[i]}};
      program.archive.mirrors.push_back(Url(holder, "mirror", in_archive, base));
    }
  }
  program.archive.size = Integer(archive, "size", in_archive, 1, MaxArchiveBytes);
  program.archive.sha256 = Digest(archive, "sha256", in_archive);
  // The manifest is optional, but when present its URL, size (1 to MaxManifestBytes) and digest
  // are all required.
  if (auto manifest = archive.find("manifest"); manifest != archive.end()) {
    const std::string in_manifest = in_archive + "'s manifest";
    if (!manifest->is_object()) Refuse(in_manifest + " is not an object");
    program.archive.manifest.url = Url(*manifest, "url", in_manifest, base);
    program.archive.manifest.size =
        Integer(*manifest, "size", in_manifest, 1, static_cast<int64_t>(MaxManifestBytes));
    program.archive.manifest.sha256 = Digest(*manifest, "sha256", in_manifest);
  }

  // Bounded by Text, then IsSafeRelativePath refuses absolute paths and ".." parts.
  program.exe = Text(item, "exe", where, 255);
  if (!IsSafeRelativePath(program.exe)) Refuse(where + "'s exe \"" + program.exe + "\" is not a relative path inside its folder");

  const json& icon = Field(item, "icon", where);
  if (!icon.is_object()) Refuse(where + "'s icon is not an object");
  program.icon.url = Url(icon, "url", where + "'s icon", base);
  program.icon.sha256 = Digest(icon, "sha256", where + "'s icon");

  program.page = Url(item, "page", where, base);
  return program;
}

// Refuses a document that names a member twice in one object or nests deeper than any catalogue
// does.
bool CheckStructure(int depth, json::parse_event_t event, json& parsed, std::vector<std::set<std::string>>& open) {
  // Returning true keeps every value; a fault is reported only by the throw, which json::parse
  // lets through because Refusal is not a json::exception.
  const std::string fault = JsonStructureFault(16, depth, event, parsed, open);
  if (!fault.empty()) Refuse(fault);
  return true;
}

}  // namespace

bool ParseCatalogue(std::string_view document, std::string_view catalogue_url,
                    ProgramCatalogue* catalogue, std::string* why) {
  try {
    // The size bound comes before parsing, so an oversized document is never parsed.
    if (document.size() > MaxCatalogueBytes) Refuse("the document is larger than " + std::to_string(MaxCatalogueBytes) + " bytes");
    std::vector<std::set<std::string>> open;
    json root;
    try {
      // open lives across all callback calls of this parse and is passed to JsonStructureFault
      // each time.
      root = json::parse(document, [&open](int depth, json::parse_event_t event, json& parsed) {
        return CheckStructure(depth, event, parsed, open);
      });
    } catch (const json::exception& e) {
      // A Refusal thrown by the callback is not caught here and reaches the outer handler
      // unchanged.
      Refuse(std::string("not JSON: ") + e.what());
    }
    if (!root.is_object()) Refuse("the document is not a JSON object");
    ProgramCatalogue parsed;
    // The wide 1 to 1000 bound first catches wrong types and ranges; any other format within it
    // gets this message.
    if (Integer(root, "format", "the catalogue", 1, 1000) != 1) Refuse("the catalogue's format is not 1");
    // Serial runs from 1 to 2^53, so 0 stays the compiled-in table's.
    parsed.serial = static_cast<uint64_t>(Integer(root, "serial", "the catalogue", 1, (int64_t{1} << 53)));
    std::string expires = Text(root, "expires", "the catalogue", 40);
    if (!ParseUtcTime(expires, &parsed.expires)) Refuse("the catalogue's expiry \"" + expires + "\" is not a UTC time like 2027-01-31T00:00:00Z");
    parsed.public_key = Text(root, "public_key", "the catalogue", 64);
    if (!IsLowerHex(parsed.public_key, 64)) Refuse("the catalogue's public_key is not 64 lower-case hex digits");
    const json& programs = Field(root, "programs", "the catalogue");
    if (!programs.is_array()) Refuse("the catalogue's \"programs\" is not a list");
    if (programs.size() > MaxCataloguePrograms) Refuse("the catalogue lists more than " + std::to_string(MaxCataloguePrograms) + " programs");
    // A duplicate is found only after its entry has passed every check; the later entry with the
    // key is the one named.
    std::set<std::string> keys;
    for (size_t i = 0; i < programs.size(); ++i) {
      CatalogueProgram program = ReadProgram(programs[i], i, catalogue_url);
      if (!keys.insert(program.key).second) Refuse("the key \"" + program.key + "\" is listed twice");
      parsed.programs.push_back(std::move(program));
    }
    // The recommended ones first, each section in the publisher's order.
    std::stable_partition(parsed.programs.begin(), parsed.programs.end(),
                          [](const CatalogueProgram& p) { return p.section == ProgramSection::Recommended; });
    *catalogue = std::move(parsed);
    return true;
  } catch (const Refusal& refusal) {
    *why = refusal.why;
  } catch (const json::exception& e) {
    *why = std::string("unreadable: ") + e.what();
  } catch (const std::bad_alloc&) {
    *why = "no memory for the document";
  }
  // Reached only after one of the handlers has filled why.
  return false;
}

// Writes the field names ReadProgram reads, and mirrors only when there are some, so an entry
// without them reads back without them.
std::string EncodeCatalogueProgram(const CatalogueProgram& program) {
  json names = json::object();
  for (const auto& [locale, name] : program.names) names[locale] = name;
  json archive = {{"url", program.archive.url}, {"size", program.archive.size}, {"sha256", program.archive.sha256}};
  if (!program.archive.mirrors.empty()) archive["mirrors"] = program.archive.mirrors;
  json item = {{"key", program.key},
               {"name", names},
               {"section", program.section == ProgramSection::Recommended ? "recommended" : "own"},
               {"version", program.version.ToString()},
               {"archive", archive},
               {"exe", program.exe},
               {"icon", {{"url", program.icon.url}, {"sha256", program.icon.sha256}}},
               {"page", program.page}};
  // Compact output; the replace handler puts U+FFFD in place of invalid UTF-8 instead of throwing.
  return item.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool ParseCatalogueProgram(std::string_view text, CatalogueProgram* program, std::string* why) {
  try {
    if (text.size() > MaxCatalogueBytes) Refuse("the entry is larger than " + std::to_string(MaxCatalogueBytes) + " bytes");
    std::vector<std::set<std::string>> open;
    json item;
    try {
      item = json::parse(text, [&open](int depth, json::parse_event_t event, json& parsed) {
        return CheckStructure(depth, event, parsed, open);
      });
    } catch (const json::exception& e) {
      Refuse(std::string("not JSON: ") + e.what());
    }
    // Its addresses were written absolute; the base only gives the reader a valid one.
    *program = ReadProgram(item, 0, "https://localhost/");
    return true;
  } catch (const Refusal& refusal) {
    *why = refusal.why;
  } catch (const json::exception& e) {
    *why = std::string("unreadable: ") + e.what();
  } catch (const std::bad_alloc&) {
    *why = "no memory for the entry";
  }
  return false;
}

// The first set, non-empty variable wins in that order, so LC_ALL="" falls through to LC_MESSAGES.
std::string UserLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

// For "zh-TW" the tag becomes "zh_TW"; if absent, the first name in map order whose locale starts
// with "zh", such as "zh_CN", is used. With only zh_CN and en present, "C" matches neither and
// falls back to en.
std::string ProgramDisplayName(const CatalogueProgram& program, std::string_view locale) {
  // "zh_CN.UTF-8@x" -> "zh_CN"; "zh_CN" -> language "zh".
  std::string tag(locale.substr(0, locale.find_first_of(".@")));
  std::replace(tag.begin(), tag.end(), '-', '_');
  if (!tag.empty()) {
    if (auto found = program.names.find(tag); found != program.names.end()) return found->second;
    std::string language = tag.substr(0, tag.find('_'));
    for (const auto& [name_locale, name] : program.names) {
      // A locale without '_' is compared whole, so "en" matches the language of "en_GB".
      if (name_locale.substr(0, name_locale.find('_')) == language) return name;
    }
  }
  if (auto english = program.names.find("en"); english != program.names.end()) return english->second;
  // Without an English name, the first in map order is shown; with no names at all, the key.
  return program.names.empty() ? program.key : program.names.begin()->second;
}
