/*
 * Publishes and checks a static site folder built from a JSON description of programs. PublishSite
 * first reads and validates the whole description and the site's earlier catalogue, refusing by
 * throwing Refusal. It then writes the archives with their signatures and manifests, the icons,
 * the optional launcher files and, last, the signed catalogue that names them. CheckSite reads the
 * catalogue back and checks each archive, manifest and icon it names against its size and SHA-256.
 * It then walks the whole folder for links, stray signatures and unsigned files. Catalogue
 * addresses resolve under kPlaceholderSite, so the rest of a resolved address is a path in the
 * folder.
 */
#include "publish/site.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "programs/catalogue.h"
#include "programs/catalogue_fetch.h"
#include "programs/data_files.h"
#include "programs/manifest.h"
#include "publish/archive_manifest.h"
#include "publish/zip_writer.h"
#include "update/digest.h"

using nlohmann::json;

namespace {

// Where the catalogue's relative addresses point while the kit reads them: a name that never
// resolves, so a resolved address under it is a file of the site folder.
constexpr char kPlaceholderSite[] = "https://site.invalid/";
// The catalogue's own address under that base, one folder down in tavun/, so "../soft/a.zip"
// resolves to soft/a.zip under kPlaceholderSite.
constexpr char kPlaceholderCatalogue[] = "https://site.invalid/tavun/catalogue.json";
// Used when the description has no expires_days.
constexpr int kDefaultExpiryDays = 90;

struct Refusal {
  std::string why;
};
// Thrown to leave PublishSite from any depth; PublishSite catches it and turns it into why, so no
// helper needs a return code.
[[noreturn]] void Refuse(std::string why) { throw Refusal{std::move(why)}; }

// The folder part of a path: "a/b.json" gives "a", "b.json" gives "." and "/b" gives "/".
std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Absolute paths stand as they are; others are taken from the description's folder, so "img/x.png"
// with base "/d" becomes "/d/img/x.png".
std::string Relative(const std::string& base_folder, const std::string& path) {
  return !path.empty() && path[0] == '/' ? path : base_folder + "/" + path;
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Reads through ReadSmallFile with a bound and refuses with its reason on any failure. For a path
// with no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the name.
std::string ReadWhole(const std::string& path, size_t max_bytes) {
  std::string content, why;
  const std::string folder = Folder(path);
  const std::string name = path.substr(path.rfind('/') + 1);
  if (ReadSmallFile(folder, name, max_bytes, &content, &why) != SmallFileRead::Read) {
    Refuse(why.empty() ? "cannot read " + path : why);
  }
  return content;
}

// A folder of the site, made readable for a web server; never a link.
void EnsureSiteFolder(const std::string& path) {
  // An existing folder is accepted; the lstat then refuses a link or a file standing at the name.
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Refuse("cannot make the folder " + path + ": " + strerror(errno));
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) Refuse(path + " is not a folder (a link or a file stands there)");
}

void Replace(const std::string& folder, const std::string& name, const std::string& content) {
  std::string why;
  // Any failure refuses with the reason ReplaceFileAtomically gave.
  if (!ReplaceFileAtomically(folder, name, content, &why)) Refuse(why);
}

// Packs folder into site/soft/name (through a temporary file renamed into place).
void WriteArchive(const std::string& folder, const std::string& soft, const std::string& name) {
  std::random_device random;
  // A random suffix with O_EXCL keeps the temporary name from meeting a leftover file, and it sits
  // in soft itself so the rename stays within one folder.
  const std::string temp = soft + "/." + name + ".new-" + std::to_string(random() % 100000000u);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) Refuse("cannot create " + temp + ": " + strerror(errno));
  std::string why;
  bool written = ZipFolder(folder, fd, &why);
  // fsync runs before the rename, so the final name never points at an archive not yet on disk.
  written = written && fsync(fd) == 0;
  written = close(fd) == 0 && written;
  // On any failure the temporary file is removed, and an archive already under the name stays.
  if (!written || rename(temp.c_str(), (soft + "/" + name).c_str()) != 0) {
    unlink(temp.c_str());
    Refuse(why.empty() ? "cannot write " + soft + "/" + name : why);
  }
}

bool SignatureHolds(const std::string& file, const std::string& public_hex) {
  unsigned char key[PublicKeySize];
  // A public key that does not parse counts as a signature that does not hold.
  return ParsePublicKeyHex(public_hex, key) && VerifyFileSignature(file.c_str(), (file + ".sig").c_str(), key);
}

struct FileFacts {
  int64_t size = -1;
  std::string sha256;
};

bool Facts(const std::string& path, FileFacts* facts) {
  // O_NOFOLLOW keeps a link from being read as the file; size and SHA-256 come from one read of
  // the open descriptor.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = Sha256OfOpenFile(fd, &facts->sha256, &facts->size);
  close(fd);
  return ok;
}

std::string Text(const json& object, const char* name, const std::string& where) {
  auto found = object.find(name);
  // A missing field, a non-string and an empty string all get the same refusal, naming the field.
  if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
    Refuse(where + " needs \"" + name + "\" as a non-empty string");
  }
  return found->get<std::string>();
}

// One program of the description, checked, with its files found.
struct Described {
  std::string key;
  ProgramVersion version;
  std::string section;
  json names;
  std::string folder;  // on disk
  std::string exe;
  std::string icon;    // on disk
  std::string page;
  std::vector<std::string> mirrors;
};

Described ReadDescribed(const json& item, size_t index, const std::string& base) {
  // The program's position names it until its key is known, and the key names it after that.
  std::string where = "program " + std::to_string(index + 1) + " of the description";
  if (!item.is_object()) Refuse(where + " is not an object");
  Described d;
  d.key = Text(item, "key", where);
  if (!IsValidProgramKey(d.key)) Refuse(where + ": the key \"" + d.key + "\" is not 1 to 64 of a-z, 0-9, - and _");
  where = "program \"" + d.key + "\"";
  const std::string version = Text(item, "version", where);
  if (!ParseVersion(version, &d.version)) Refuse(where + ": the version \"" + version + "\" is not dotted numbers");
  d.section = Text(item, "section", where);
  // Only these two sections are accepted.
  if (d.section != "recommended" && d.section != "own") Refuse(where + ": the section must be \"recommended\" or \"own\"");
  auto names = item.find("name");
  // Only that "name" is an object is checked here; its contents are left to the trial parse of the
  // catalogue.
  if (names == item.end() || !names->is_object()) Refuse(where + " needs \"name\" with \"zh_CN\" and \"en\"");
  d.names = *names;
  d.folder = Relative(base, Text(item, "folder", where));
  if (!IsFolder(d.folder)) Refuse(where + ": the folder " + d.folder + " is missing");
  d.exe = Text(item, "exe", where);
  if (!IsSafeRelativePath(d.exe)) Refuse(where + ": the exe \"" + d.exe + "\" is not a path inside its folder");
  // The executable must be a regular file in the folder before anything is packed.
  if (!IsRegularFile(d.folder + "/" + d.exe)) Refuse(where + ": the executable " + d.folder + "/" + d.exe + " is missing");
  d.icon = Relative(base, Text(item, "icon", where));
  if (!IsRegularFile(d.icon)) Refuse(where + ": the icon " + d.icon + " is missing");
  d.page = Text(item, "page", where);
  if (auto mirrors = item.find("mirrors"); mirrors != item.end()) {
    if (!mirrors->is_array()) Refuse(where + ": \"mirrors\" is not a list of addresses");
    for (const json& mirror : *mirrors) {
      if (!mirror.is_string()) Refuse(where + ": a mirror is not an address");
      std::string url = mirror.get<std::string>();
      while (!url.empty() && url.back() == '/') url.pop_back();
      std::string resolved, why;
      // The "://" test keeps a relative address from resolving against the catalogue's base
      // address and passing.
      if (url.find("://") == std::string::npos || !ResolveUrl(kPlaceholderCatalogue, url, &resolved, &why)) {
        Refuse(where + ": the mirror \"" + url + "\" is not an absolute http or https address");
      }
      d.mirrors.push_back(url);
    }
  }
  return d;
}

// The site's earlier catalogue, when there is one: read, and held to this key.
struct Previous {
  bool exists = false;
  ProgramCatalogue catalogue;
};

// With no catalogue yet, exists stays false and the serial later starts at 1. A catalogue that
// fails to parse, names another key or fails its signature refuses the whole publish before
// anything is written.
Previous ReadPrevious(const std::string& site, const PublisherKey& key) {
  Previous previous;
  const std::string path = site + "/tavun/catalogue.json";
  if (!IsRegularFile(path)) return previous;
  const std::string document = ReadWhole(path, MaxCatalogueBytes);
  std::string why;
  if (!ParseCatalogue(document, kPlaceholderCatalogue, &previous.catalogue, &why)) {
    Refuse("the site's catalogue " + path + " is not valid (" + why + "); it is left as it is");
  }
  if (previous.catalogue.public_key != key.PublicHex()) {
    Refuse("the site was published with another key (" + previous.catalogue.public_key + "), not this one (" +
           key.PublicHex() + "); publish with the site's own key");
  }
  if (!SignatureHolds(path, key.PublicHex())) Refuse("the site's catalogue " + path + " does not verify with this key");
  previous.exists = true;
  return previous;
}

// The number after the first "Version=", or 0 with no file or no such text; atoi also gives 0 when
// no digits follow.
int ReadLauncherVersion(const std::string& path) {
  if (!IsRegularFile(path)) return 0;
  const std::string text = ReadWhole(path, 4096);
  size_t at = text.find("Version=");
  return at == std::string::npos ? 0 : atoi(text.c_str() + at + 8);
}

// A dot inside a folder name does not count. The result is "" when the extension is more than five
// characters after the dot or holds anything but a-z and 0-9: "icon.png" gives ".png", "icon.PNG"
// gives "".
std::string Extension(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  bool plain = ext.size() <= 6 && std::all_of(ext.begin() + 1, ext.end(), [](char c) {
                 return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
               });
  return plain ? ext : "";
}

// The names carry key and version, so each version has its own archive and manifest file.
std::string ArchiveName(const Described& d) { return d.key + "-" + d.version.ToString() + ".zip"; }
std::string ManifestName(const Described& d) { return d.key + "-" + d.version.ToString() + ".manifest.json.gz"; }

// Addresses are relative to the catalogue in tavun/, so "../soft/" reaches soft/; each mirror gets
// the archive name joined to its base.
json Entry(const Described& d, int64_t size, const std::string& sha256, const std::string& icon_name,
           const std::string& icon_sha, int64_t manifest_size, const std::string& manifest_sha) {
  json mirrors = json::array();
  for (const std::string& mirror : d.mirrors) mirrors.push_back(mirror + "/" + ArchiveName(d));
  json archive = {{"url", "../soft/" + ArchiveName(d)},
                  {"size", size},
                  {"sha256", sha256},
                  {"manifest", {{"url", "../soft/" + ManifestName(d)}, {"size", manifest_size}, {"sha256", manifest_sha}}}};
  // The mirrors field is left out when there are none.
  if (!mirrors.empty()) archive["mirrors"] = mirrors;
  return {{"key", d.key},
          {"name", d.names},
          {"section", d.section},
          {"version", d.version.ToString()},
          {"archive", archive},
          {"exe", d.exe},
          {"icon", {{"url", "../icons/" + icon_name}, {"sha256", icon_sha}}},
          {"page", d.page}};
}

std::string CatalogueDocument(uint64_t serial, int64_t expires, const std::string& public_hex, const json& entries) {
  const json catalogue = {{"format", 1},
                          {"serial", serial},
                          {"expires", FormatUtcTime(expires)},
                          {"public_key", public_hex},
                          {"programs", entries}};
  // dump(1) indents by one space, and a trailing newline ends the document.
  return catalogue.dump(1) + "\n";
}

}  // namespace

bool PublishSite(const PublisherKey& key, const std::string& description, const std::string& site, int64_t now,
                 PublishReport* report, std::string* why) {
  // Any Refusal or other exception ends in false with why; report may already hold lines for files
  // that were written.
  try {
    // Everything is checked first; nothing is written until all of it holds.
    const std::string base = Folder(description);
    json root;
    try {
      // A description over 4 MiB is refused by ReadWhole.
      root = json::parse(ReadWhole(description, 4 << 20));
    } catch (const json::exception& e) {
      Refuse("the description " + description + " is not JSON: " + e.what());
    }
    if (!root.is_object()) Refuse("the description is not a JSON object");
    auto listed = root.find("programs");
    if (listed == root.end() || !listed->is_array()) Refuse("the description needs \"programs\", a list");
    std::vector<Described> programs;
    std::set<std::string> keys;
    for (size_t i = 0; i < listed->size(); ++i) {
      programs.push_back(ReadDescribed((*listed)[i], i, base));
      // A key used a second time refuses the description.
      if (!keys.insert(programs.back().key).second) Refuse("the key \"" + programs.back().key + "\" is described twice");
    }
    int expiry_days = kDefaultExpiryDays;
    if (auto days = root.find("expires_days"); days != root.end()) {
      // The range is checked on the int64_t value before it is narrowed to int.
      if (!days->is_number_integer() || days->get<int64_t>() < 1 || days->get<int64_t>() > 3650) {
        Refuse("\"expires_days\" must be a whole number of days from 1 to 3650");
      }
      expiry_days = days->get<int>();
    }
    int launcher_version = 0;
    std::string launcher_file;
    if (auto launcher = root.find("launcher"); launcher != root.end()) {
      if (!launcher->is_object() || !launcher->contains("version") || !(*launcher)["version"].is_number_integer() ||
          (*launcher)["version"].get<int64_t>() < 1 || (*launcher)["version"].get<int64_t>() > 1000000) {
        Refuse("the launcher needs \"version\", a whole number such as 141, and \"file\"");
      }
      launcher_version = (*launcher)["version"].get<int>();
      // Without "file" only the version document is published (a site that announces the
      // launcher's own version, so nobody is offered an update).
      if (launcher->contains("file")) {
        launcher_file = Relative(base, Text(*launcher, "file", "the launcher"));
        if (!IsRegularFile(launcher_file)) Refuse("the launcher file " + launcher_file + " is missing");
      }
      // The site's version.ini, or 0 without one: an equal version publishes again and a lower one
      // is refused.
      const int published = ReadLauncherVersion(site + "/tavun/version.ini");
      if (launcher_version < published) {
        Refuse("the launcher's version " + std::to_string(launcher_version) + " is lower than the site's " +
               std::to_string(published));
      }
    }

    // EEXIST is accepted here; IsFolder then refuses a file standing at the name.
    if (mkdir(site.c_str(), 0755) != 0 && errno != EEXIST) Refuse("cannot make the site folder " + site + ": " + strerror(errno));
    if (!IsFolder(site)) Refuse(site + " is not a folder");
    // Read before anything is written, so a wrong key or a damaged catalogue refuses while the
    // site is untouched.
    const Previous previous = ReadPrevious(site, key);
    for (const Described& d : programs) {
      // A program's version may not go down; an equal version publishes again.
      const CatalogueProgram* was = previous.exists ? previous.catalogue.Find(d.key) : nullptr;
      if (was != nullptr && CompareVersions(d.version, was->version) < 0) {
        Refuse("program \"" + d.key + "\": version " + d.version.ToString() + " is lower than the site's " +
               was->version.ToString());
      }
    }
    // The catalogue as it will be, with stand-in digests: names, pages and mirrors are held to
    // the launcher's rules now, not after the archives are written.
    const uint64_t serial = previous.exists ? previous.catalogue.serial + 1 : 1;
    // With 90 days the expiry is now plus 90 * 86400 = 7776000 seconds.
    const int64_t expires = now + int64_t{expiry_days} * 86400;
    {
      json trial = json::array();
      const std::string stand_in(64, '0');
      for (const Described& d : programs) {
        ReadWhole(d.icon, MaxIconBytes);  // an icon over the bound is refused here
        trial.push_back(Entry(d, 1, stand_in, d.key + ".png", stand_in, 1, stand_in));
      }
      ProgramCatalogue check;
      std::string problem;
      // A failure here refuses before any folder of the site is made.
      if (!ParseCatalogue(CatalogueDocument(serial, expires, key.PublicHex(), trial), kPlaceholderCatalogue, &check,
                          &problem)) {
        Refuse("the description does not make a valid catalogue: " + problem);
      }
    }

    // Now the files: archives and icons first, the catalogue that names them last.
    EnsureSiteFolder(site + "/soft");
    EnsureSiteFolder(site + "/icons");
    EnsureSiteFolder(site + "/tavun");
    const std::string public_hex = key.PublicHex();
    json entries = json::array();
    for (const Described& d : programs) {
      const std::string name = ArchiveName(d);
      const std::string archive = site + "/soft/" + name;
      // A version is packed once: its archive stays byte for byte what mirrors already copied.
      if (IsRegularFile(archive) && SignatureHolds(archive, public_hex)) {
        report->lines.push_back("kept   soft/" + name);
      } else {
        // A missing archive, or one whose signature does not hold, is packed anew from the folder.
        WriteArchive(d.folder, site + "/soft", name);
        report->lines.push_back("packed soft/" + name);
      }
      FileFacts facts;
      if (!Facts(archive, &facts)) Refuse("cannot read " + archive);
      // A kept archive keeps its signature; a new one is signed over all its bytes, read with its
      // own size as the bound.
      if (!SignatureHolds(archive, public_hex)) Replace(site + "/soft", name + ".sig", key.Sign(ReadWhole(archive, static_cast<size_t>(facts.size))));

      // The manifest, made again from the archive as it lies on the site (the same bytes for a
      // kept archive), and read back as a launcher reads it before it is published.
      ProgramManifest manifest;
      std::string problem;
      // The manifest comes from the archive's bytes as they lie on the site, so it matches
      // whatever a launcher fetches.
      if (!MakeArchiveManifest(archive, d.key, d.version, &manifest, &problem)) Refuse(problem);
      // Compressed: plain, it would be half of what a small update fetches. Read back from the
      // bytes published, as a launcher reads them.
      const std::string manifest_document = CompressManifest(ManifestDocument(manifest));
      std::string manifest_json;
      ProgramManifest reread;
      // The compressed bytes are unpacked and parsed as a launcher would parse them, and they are
      // written only after that.
      if (!ManifestJson(manifest_document, &manifest_json, &problem) || !ParseManifest(manifest_json, &reread, &problem)) {
        Refuse("the manifest of soft/" + name + " would not be valid: " + problem);
      }
      Replace(site + "/soft", ManifestName(d), manifest_document);
      report->lines.push_back("manifest soft/" + ManifestName(d) + ", " + std::to_string(manifest.files.size()) + " files, " +
                              std::to_string(manifest.blocks.size()) + " blocks");

      const std::string icon = ReadWhole(d.icon, MaxIconBytes);
      const std::string icon_sha = Sha256Hex(icon);
      // The name holds the first 16 hex digits of the icon's SHA-256, so a changed icon gets a new
      // file name and an unchanged one keeps its name.
      const std::string icon_name = d.key + "-" + icon_sha.substr(0, 16) + Extension(d.icon);
      Replace(site + "/icons", icon_name, icon);

      entries.push_back(Entry(d, facts.size, facts.sha256, icon_name, icon_sha,
                              static_cast<int64_t>(manifest_document.size()), Sha256Hex(manifest_document)));
    }

    // A launcher_version of 0 means the description has no launcher, and then only the catalogue
    // is written in tavun/.
    if (launcher_version > 0) {
      if (!launcher_file.empty()) {
        const std::string binary = ReadWhole(launcher_file, size_t{1} << 30);
        Replace(site + "/tavun", "Tolvane", binary);
        // The launcher is made executable, and its signature covers exactly the bytes that were
        // read.
        chmod((site + "/tavun/Tolvane").c_str(), 0755);
        Replace(site + "/tavun", "Tolvane.sig", key.Sign(binary));
      }
      const std::string ini = "[Main]\nVersion=" + std::to_string(launcher_version) + "\n";
      Replace(site + "/tavun", "version.ini", ini);
      Replace(site + "/tavun", "version.ini.sig", key.Sign(ini));
      report->lines.push_back("launcher version " + std::to_string(launcher_version) + " in tavun/");
    }

    ProgramCatalogue check;
    const std::string document = CatalogueDocument(serial, expires, public_hex, entries);
    std::string problem;
    // The finished catalogue is parsed once more; a failure here leaves archives and icons written
    // while the old catalogue stays in place.
    if (!ParseCatalogue(document, kPlaceholderCatalogue, &check, &problem)) Refuse("the catalogue made is not valid: " + problem);
    // Written last, so it names only files already in place.
    Replace(site + "/tavun", "catalogue.json", document);
    Replace(site + "/tavun", "catalogue.json.sig", key.Sign(document));
    report->serial = serial;
    report->lines.push_back("catalogue serial " + std::to_string(serial) + ", " + std::to_string(entries.size()) +
                            " programs, expires " + FormatUtcTime(expires));
    return true;
  } catch (const Refusal& refusal) {
    *why = refusal.why;
  } catch (const std::exception& e) {
    *why = e.what();
  }
  return false;
}

namespace {

// Every file under folder, relative names, links included (they are reported, not followed).
void ListFiles(const std::string& root, const std::string& prefix, std::vector<std::string>* files, int depth = 0) {
  // Recursion stops past 16 levels.
  if (depth > 16) return;
  DIR* dir = opendir((root + "/" + prefix).c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    struct stat info;
    // lstat lists a link as a file and never follows it, even a link to a folder.
    if (lstat((root + "/" + relative).c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      ListFiles(root, relative, files, depth + 1);
    } else {
      files->push_back(relative);
    }
  }
  closedir(dir);
  // Each call sorts on its way out, so the list is sorted once the outermost call returns.
  std::sort(files->begin(), files->end());
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The manifest the catalogue lists for program: present, vouched for (size and SHA-256), valid,
// and in every field what the archive (already found sound) holds.
void CheckManifest(const std::string& site, const std::string& manifest, const CatalogueProgram& program,
                   const std::string& archive, std::vector<std::string>* faults, std::set<std::string>* checked) {
  // An empty name means the catalogue's manifest address lies outside the site.
  if (manifest.empty()) {
    faults->push_back("tavun/catalogue.json: the manifest of " + program.key + " is not in the site folder (" +
                      program.archive.manifest.url + ")");
    return;
  }
  // Counted as checked even when it turns out to be missing.
  checked->insert(manifest);
  const size_t slash = manifest.rfind('/');
  std::string document, why;
  // Split at the last slash into ReadSmallFile's folder and name; a name with no slash is read
  // from the site folder itself.
  if (ReadSmallFile(site + "/" + manifest.substr(0, slash == std::string::npos ? 0 : slash),
                    manifest.substr(slash == std::string::npos ? 0 : slash + 1), MaxManifestBytes, &document,
                    &why) != SmallFileRead::Read) {
    faults->push_back(manifest + ": missing or unreadable (the manifest of " + program.key + ")" +
                      (why.empty() ? "" : " (" + why + ")"));
    return;
  }
  ProgramManifest published, made;
  if (!ReadVouchedManifest(document, program, &published, &why)) {
    faults->push_back(manifest + ": " + why);
    return;
  }
  // The manifest is made again from the archive on the site, so every offset and digest is held to
  // the archive's own bytes.
  if (!MakeArchiveManifest(site + "/" + archive, program.key, program.version, &made, &why)) {
    faults->push_back(archive + ": " + why);
    return;
  }
  for (const std::string& fault : CompareManifests(made, published)) faults->push_back(manifest + ": " + fault);
}

}  // namespace

SiteCheck CheckSite(const std::string& site, const unsigned char public_key[PublicKeySize],
                    const std::string& public_key_hex) {
  SiteCheck check;
  std::string hex = public_key_hex;
  // Lower-cased, so a key given in capitals still matches the catalogue's public_key.
  std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto verified = [&](const std::string& relative) {
    const std::string path = site + "/" + relative;
    return VerifyFileSignature(path.c_str(), (path + ".sig").c_str(), public_key);
  };
  std::set<std::string> checked;

  // The catalogue and everything it names.
  const std::string catalogue_path = "tavun/catalogue.json";
  std::string document, why;
  // Only a readable catalogue whose signature verifies is parsed; any of these three failures
  // skips every per-program check.
  if (ReadSmallFile(site + "/tavun", "catalogue.json", MaxCatalogueBytes, &document, &why) != SmallFileRead::Read) {
    check.faults.push_back(catalogue_path + ": missing or unreadable" + (why.empty() ? "" : " (" + why + ")"));
  } else if (!verified(catalogue_path)) {
    check.faults.push_back(catalogue_path + ": its signature does not verify with the key");
  } else {
    ProgramCatalogue catalogue;
    if (!ParseCatalogue(document, kPlaceholderCatalogue, &catalogue, &why)) {
      check.faults.push_back(catalogue_path + ": " + why);
    } else {
      if (catalogue.public_key != hex) check.faults.push_back(catalogue_path + ": it names another public key (" + catalogue.public_key + ")");
      for (const CatalogueProgram& program : catalogue.programs) {
        auto local = [&](const std::string& url) -> std::string {
          // Only addresses under kPlaceholderSite map to files in the folder; any other address
          // gives "".
          return url.rfind(kPlaceholderSite, 0) == 0 ? url.substr(strlen(kPlaceholderSite)) : "";
        };
        const std::string archive = local(program.archive.url);
        if (archive.empty()) {
          check.faults.push_back(catalogue_path + ": the archive of " + program.key + " is not in the site folder (" + program.archive.url + ")");
        } else {
          FileFacts facts;
          checked.insert(archive);
          if (!Facts(site + "/" + archive, &facts)) {
            check.faults.push_back(archive + ": missing (the archive of " + program.key + ")");
          } else if (facts.size != program.archive.size) {
            check.faults.push_back(archive + ": " + std::to_string(facts.size) + " bytes, the catalogue says " + std::to_string(program.archive.size));
          } else if (facts.sha256 != program.archive.sha256) {
            check.faults.push_back(archive + ": its SHA-256 differs from the catalogue's");
          } else if (!program.archive.manifest.url.empty()) {
            CheckManifest(site, local(program.archive.manifest.url), program, archive, &check.faults, &checked);
          }
        }
        // An icon outside the site is not a fault; it is simply not checked.
        const std::string icon = local(program.icon.url);
        if (!icon.empty()) {
          FileFacts facts;
          checked.insert(icon);
          if (!Facts(site + "/" + icon, &facts)) {
            check.faults.push_back(icon + ": missing (the icon of " + program.key + ")");
          } else if (facts.sha256 != program.icon.sha256) {
            check.faults.push_back(icon + ": its SHA-256 differs from the catalogue's");
          }
        }
      }
    }
  }

  // Every detached signature, and every archive or launcher that lacks one.
  std::vector<std::string> files;
  ListFiles(site, "", &files);
  std::set<std::string> present(files.begin(), files.end());
  for (const std::string& file : files) {
    struct stat info;
    // Links are reported and skipped, so nothing is checked through them.
    if (lstat((site + "/" + file).c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      check.faults.push_back(file + ": a link; a site folder holds plain files");
      continue;
    }
    if (EndsWith(file, ".sig")) {
      const std::string signed_file = file.substr(0, file.size() - 4);
      if (!present.count(signed_file)) {
        check.faults.push_back(file + ": a signature of a file that is not there");
      } else if (!verified(signed_file)) {
        // The catalogue's failed signature was reported above already, so it is not reported
        // twice.
        if (signed_file != catalogue_path) check.faults.push_back(signed_file + ": its signature does not verify with the key");
      }
      // A signature and its file both count as checked, whether or not they verify.
      checked.insert(file);
      checked.insert(signed_file);
    } else if ((EndsWith(file, ".zip") || file == "tavun/Tolvane" || file == "tavun/version.ini" ||
                file == catalogue_path) && !present.count(file + ".sig")) {
      check.faults.push_back(file + ": it has no signature (" + file + ".sig)");
    }
  }
  // The count is of distinct files named by the catalogue, signed or signing.
  check.files_checked = static_cast<int>(checked.size());
  // Sorting and then unique leave each fault once, in name order.
  std::sort(check.faults.begin(), check.faults.end());
  check.faults.erase(std::unique(check.faults.begin(), check.faults.end()), check.faults.end());
  return check;
}
