/*
 * Checks and converts a program's manifest, which lists its archive's blocks, members and folders.
 * ParseManifest reads the JSON through helpers that throw a Refusal at the first fault, and its
 * one outer try block turns that into why. ManifestJson inflates a gzip-compressed manifest within
 * a bound and passes any other bytes through unchanged. ReadVouchedManifest ties a published
 * manifest to a catalogue entry by size and SHA-256 before inflating and parsing it.
 * ManifestDocument writes a manifest back in the shape ParseManifest accepts.
 */
#include "programs/manifest.h"

#include <algorithm>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <zlib.h>

#include "installer/installed_files.h"
#include "programs/json_structure.h"
#include "update/digest.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The one format number ParseManifest accepts and ManifestDocument writes.
constexpr int kFormat = 1;

// Thrown by the helpers below and caught only in ParseManifest; why holds the message that is
// handed back to the caller.
struct Refusal {
  std::string why;
};

[[noreturn]] void Refuse(std::string why) { throw Refusal{std::move(why)}; }

bool IsLowerHex64(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// where names the enclosing object in messages; for example, "the manifest" with "key" gives: the
// manifest has no "key".
const json& Field(const json& object, const char* name, const std::string& where) {
  auto found = object.find(name);
  if (found == object.end()) Refuse(where + " has no \"" + name + "\"");
  return *found;
}

// The returned reference points into the parsed document and lives as long as the document does.
const std::string& String(const json& object, const char* name, const std::string& where) {
  const json& value = Field(object, name, where);
  if (!value.is_string()) Refuse(where + "'s \"" + name + "\" is not a string");
  return value.get_ref<const std::string&>();
}

std::string Digest(const json& value, const std::string& where) {
  if (!value.is_string() || !IsLowerHex64(value.get_ref<const std::string&>())) {
    Refuse(where + " is not 64 lower-case hex digits");
  }
  return value.get<std::string>();
}

// is_number_integer holds for both signed and unsigned JSON integers, so only floating-point
// numbers fail here.
int64_t Integer(const json& object, const char* name, const std::string& where, int64_t low,
                int64_t high) {
  const json& value = Field(object, name, where);
  if (!value.is_number_integer()) Refuse(where + "'s \"" + name + "\" is not a whole number");
  // A number past int64 is held unsigned; it is out of bounds either way.
  if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(high)) {
    Refuse(where + "'s \"" + name + "\" is out of bounds");
  }
  // get<int64_t> is reached only when the value fits, so low and high compare against its true
  // value.
  const int64_t n = value.get<int64_t>();
  if (n < low || n > high) {
    Refuse(where + "'s \"" + name + "\" is out of bounds (" + std::to_string(low) + " to " +
           std::to_string(high) + ")");
  }
  return n;
}

// most caps the length, so an oversized list is refused before any of its items is read.
const json& List(const json& object, const char* name, const std::string& where, size_t most) {
  const json& value = Field(object, name, where);
  if (!value.is_array()) Refuse(where + "'s \"" + name + "\" is not a list");
  if (value.size() > most) {
    Refuse(where + "'s \"" + name + "\" has more than " + std::to_string(most) + " items");
  }
  return value;
}

std::string Path(const json& value, const std::string& where) {
  if (!value.is_string() || !IsRecordPath(value.get_ref<const std::string&>())) {
    Refuse(where + " is not a relative path inside the program's folder");
  }
  const std::string& path = value.get_ref<const std::string&>();
  for (unsigned char c : path) {
    // Any byte below 0x20, or equal to 0x7f, is refused even where IsRecordPath passes it.
    if (c < 0x20 || c == 0x7f) Refuse(where + " holds a control character");
  }
  return path;
}

// Refuses a document that names a member twice in one object or nests deeper than any manifest
// does.
bool CheckStructure(int depth, json::parse_event_t event, json& parsed, std::vector<std::set<std::string>>& open) {
  // Eight levels at most; returning true tells the parser to keep every value, and a fault leaves
  // through Refuse instead.
  const std::string fault = JsonStructureFault(8, depth, event, parsed, open);
  if (!fault.empty()) Refuse(fault);
  return true;
}

ManifestFile ReadFile(const json& item, size_t index, int64_t directory_offset) {
  // Items are counted from 1 in messages; once the path is known, messages name the file by its
  // path.
  std::string where = "file " + std::to_string(index + 1);
  if (!item.is_object()) Refuse(where + " is not an object");
  ManifestFile file;
  file.path = Path(Field(item, "path", where), where + "'s path");
  where = "the file \"" + file.path + "\"";
  file.size = Integer(item, "size", where, 0, MaxMemberBytes);
  file.sha256 = Digest(Field(item, "sha256", where), where + "'s sha256");
  file.mode = static_cast<uint32_t>(Integer(item, "mode", where, 0, 07777));
  // Both at most the archive's size, so their sum cannot overflow.
  file.offset = Integer(item, "offset", where, 0, MaxArchiveBytes);
  // At least a local header (30 bytes) and the name in it.
  file.length = Integer(item, "length", where, 30, MaxArchiveBytes);
  // A member's bytes must end at or before the directory: offset 100 with length 50 is refused
  // when the directory starts at 140, and taken when it starts at 150.
  if (file.offset + file.length > directory_offset) {
    Refuse(where + "'s bytes reach past the start of the archive's directory");
  }
  return file;
}

}  // namespace

int64_t ManifestBlockCount(int64_t archive_size) {
  // The block count is the archive size divided by ManifestBlockBytes, rounded up, so one byte
  // past a whole block adds a block; a size of 0 or less gives no blocks.
  return archive_size <= 0 ? 0 : (archive_size + ManifestBlockBytes - 1) / ManifestBlockBytes;
}

bool ParseManifest(std::string_view document, ProgramManifest* manifest, std::string* why) {
  try {
    // The size bound is applied before any parsing.
    if (document.size() > MaxManifestBytes) {
      Refuse("the document is larger than " + std::to_string(MaxManifestBytes) + " bytes");
    }
    std::vector<std::set<std::string>> open;
    json root;
    try {
      root = json::parse(document, [&open](int depth, json::parse_event_t event, json& parsed) {
        return CheckStructure(depth, event, parsed, open);
      });
    } catch (const json::exception& e) {
      // Only json::exception is caught here; a Refusal thrown from CheckStructure passes through
      // to the outer handler with its own message.
      Refuse(std::string("not JSON: ") + e.what());
    }
    if (!root.is_object()) Refuse("the document is not a JSON object");
    const std::string top = "the manifest";
    // Any whole number from 1 to 1000 passes Integer, and anything but 1 is then refused by name.
    if (Integer(root, "format", top, 1, 1000) != kFormat) Refuse("the manifest's format is not 1");

    ProgramManifest parsed;
    parsed.key = String(root, "key", top);
    if (!IsValidProgramKey(parsed.key)) Refuse("the manifest's key \"" + parsed.key + "\" is not a program key");
    const std::string& version = String(root, "version", top);
    if (!ParseVersion(version, &parsed.version)) {
      Refuse("the manifest's version \"" + version + "\" is not 1 to 8 dotted numbers");
    }

    const json& archive = Field(root, "archive", top);
    const std::string in_archive = "the manifest's archive";
    if (!archive.is_object()) Refuse(in_archive + " is not an object");
    // An archive of at least one byte always has at least one block.
    parsed.archive_size = Integer(archive, "size", in_archive, 1, MaxArchiveBytes);
    parsed.archive_sha256 = Digest(Field(archive, "sha256", in_archive), in_archive + "'s sha256");

    if (Integer(root, "block_size", top, 1, MaxArchiveBytes) != ManifestBlockBytes) {
      Refuse("the manifest's block_size is not " + std::to_string(ManifestBlockBytes));
    }
    const int64_t count = ManifestBlockCount(parsed.archive_size);
    // Capping the list at count refuses a longer list before its items are read; the next check
    // refuses a shorter one.
    const json& blocks = List(root, "blocks", top, static_cast<size_t>(count));
    if (static_cast<int64_t>(blocks.size()) != count) {
      Refuse("the manifest lists " + std::to_string(blocks.size()) + " blocks where an archive of " +
             std::to_string(parsed.archive_size) + " bytes has " + std::to_string(count));
    }
    parsed.blocks.reserve(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      parsed.blocks.push_back(Digest(blocks[i], "block " + std::to_string(i + 1)));
    }

    const json& directory = Field(root, "directory", top);
    const std::string in_directory = "the manifest's directory";
    if (!directory.is_object()) Refuse(in_directory + " is not an object");
    // Example: an archive of 1000 bytes with its directory at offset 900 must give a directory
    // length of exactly 100.
    parsed.directory_offset = Integer(directory, "offset", in_directory, 0, parsed.archive_size - 1);
    // The end record alone takes 22 bytes.
    if (Integer(directory, "length", in_directory, 22, parsed.archive_size) !=
        parsed.archive_size - parsed.directory_offset) {
      Refuse(in_directory + " does not reach exactly to the archive's end");
    }

    const json& files = List(root, "files", top, MaxManifestFiles);
    // The folders' cap is whatever the files leave, so files and folders together stay within
    // MaxManifestFiles.
    const json& folders = List(root, "folders", top, MaxManifestFiles - files.size());
    // Every path once; a file is never a folder, nor inside another file.
    std::map<std::string, bool> kinds;  // path -> is a folder
    for (size_t i = 0; i < folders.size(); ++i) {
      std::string folder = Path(folders[i], "folder " + std::to_string(i + 1));
      // Folders are entered first, so a file with a folder's path is reported as listed both as a
      // folder and as a file.
      if (!kinds.emplace(folder, true).second) Refuse("the folder \"" + folder + "\" is listed twice");
      parsed.folders.push_back(std::move(folder));
    }
    parsed.files.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      ManifestFile file = ReadFile(files[i], i, parsed.directory_offset);
      if (auto [at, added] = kinds.emplace(file.path, false); !added) {
        Refuse("the path \"" + file.path + "\" is listed twice" +
               (at->second ? " (as a folder and as a file)" : ""));
      }
      parsed.files.push_back(std::move(file));
    }
    for (const ManifestFile& file : parsed.files) {
      // Each prefix up to a slash is looked up; for "a/b/c" these are "a" and "a/b". A prefix that
      // is a listed file is refused, and one not listed at all passes.
      for (size_t slash = file.path.find('/'); slash != std::string::npos;
           slash = file.path.find('/', slash + 1)) {
        auto above = kinds.find(file.path.substr(0, slash));
        if (above != kinds.end() && !above->second) {
          Refuse("the file \"" + file.path + "\" lies inside the file \"" + above->first + "\"");
        }
      }
    }
    // No two members share bytes.
    std::vector<const ManifestFile*> by_offset;
    by_offset.reserve(parsed.files.size());
    // Pointers into parsed.files stay valid because that vector no longer changes.
    for (const ManifestFile& file : parsed.files) by_offset.push_back(&file);
    std::sort(by_offset.begin(), by_offset.end(),
              [](const ManifestFile* a, const ManifestFile* b) { return a->offset < b->offset; });
    // After sorting by offset, checking neighbours is enough: a member that overlaps a later one
    // also overlaps the next, since the next starts no later. Example: offset 0 with length 40,
    // followed by offset 30, is refused.
    for (size_t i = 1; i < by_offset.size(); ++i) {
      if (by_offset[i - 1]->offset + by_offset[i - 1]->length > by_offset[i]->offset) {
        Refuse("the files \"" + by_offset[i - 1]->path + "\" and \"" + by_offset[i]->path +
               "\" share bytes of the archive");
      }
    }
    *manifest = std::move(parsed);
    // manifest is written only here, so every refusal leaves it as it was.
    return true;
  } catch (const Refusal& refusal) {
    *why = refusal.why;
  } catch (const json::exception& e) {
    *why = std::string("unreadable: ") + e.what();
  } catch (const std::bad_alloc&) {
    *why = "no memory for the document";
  }
  return false;
}

bool ManifestJson(std::string_view published, std::string* json, std::string* why) {
  // 0x1f 0x8b are the gzip magic bytes; anything without them is taken as JSON text unchanged.
  if (published.size() < 2 || static_cast<unsigned char>(published[0]) != 0x1f ||
      static_cast<unsigned char>(published[1]) != 0x8b) {
    json->assign(published);
    return true;
  }
  // The compressed size is held to the same bound as the JSON text itself.
  if (published.size() > MaxManifestBytes) {
    *why = "the compressed manifest is larger than " + std::to_string(MaxManifestBytes) + " bytes";
    return false;
  }
  z_stream stream{};
  // 15 + 16: one gzip stream, its CRC-32 and length checked at its end.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) {
    *why = "the manifest cannot be inflated (zlib would not start)";
    return false;
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(published.data()));
  stream.avail_in = static_cast<uInt>(published.size());
  std::string out;
  size_t done = 0;
  int status = Z_OK;
  std::string fault;
  while (fault.empty() && status != Z_STREAM_END) {
    // The buffer grows only when it is full: to double its size, and at least four times the input
    // or 64 KiB, but never past one byte over the bound. Example: 10000 input bytes first give
    // 65536 bytes of room.
    if (done == out.size()) {
      // One byte past the bound is room enough to tell that a stream goes past it.
      if (out.size() > MaxInflatedManifestBytes) {
        fault = "the manifest inflates to more than " + std::to_string(MaxInflatedManifestBytes) + " bytes";
        break;
      }
      const size_t grown = std::max<size_t>(out.size() * 2, std::max<size_t>(published.size() * 4, 64 << 10));
      out.resize(std::min(grown, MaxInflatedManifestBytes + 1));
    }
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + done);
    stream.avail_out = static_cast<uInt>(out.size() - done);
    status = inflate(&stream, Z_NO_FLUSH);
    // done counts the bytes inflated so far, read back from how much room inflate left.
    done = out.size() - stream.avail_out;
    if (status == Z_STREAM_END) break;
    if (status == Z_DATA_ERROR) {
      fault = std::string("the manifest's gzip stream is damaged (") + (stream.msg ? stream.msg : "bad data") + ")";
    } else if (status == Z_MEM_ERROR) {
      fault = "the manifest cannot be inflated (out of memory)";
    } else if (stream.avail_in == 0 && (status == Z_BUF_ERROR || stream.avail_out != 0)) {
      // Every byte taken, room left for more, and the stream has not ended.
      fault = "the manifest's gzip stream is cut short";
    } else if (status != Z_OK) {
      fault = "the manifest cannot be inflated (zlib status " + std::to_string(status) + ")";
    }
  }
  // The leftover input is read before inflateEnd releases the stream.
  const uInt left = stream.avail_in;
  inflateEnd(&stream);
  // The loop can end with a complete stream filling the buffer one byte over the bound; that case
  // is refused here.
  if (fault.empty() && done > MaxInflatedManifestBytes) {
    fault = "the manifest inflates to more than " + std::to_string(MaxInflatedManifestBytes) + " bytes";
  }
  // Inflation stops at the end of the first gzip member, so any bytes after it stay unread and are
  // refused.
  if (fault.empty() && left != 0) {
    fault = "the manifest's gzip stream is followed by " + std::to_string(left) + " more bytes";
  }
  if (!fault.empty()) {
    *why = fault;
    return false;
  }
  // The buffer is cut back to the bytes actually inflated.
  out.resize(done);
  *json = std::move(out);
  return true;
}

bool ReadVouchedManifest(std::string_view document, const CatalogueProgram& program,
                         ProgramManifest* manifest, std::string* why) {
  const ProgramManifestRef& vouched = program.archive.manifest;
  // An empty manifest URL means the catalogue vouches for no manifest.
  if (vouched.url.empty()) {
    *why = "the catalogue lists no manifest for " + program.key;
    return false;
  }
  // Size and SHA-256 are checked on the bytes as published, compressed or not, before they reach
  // zlib or the JSON parser.
  if (static_cast<int64_t>(document.size()) != vouched.size) {
    *why = "the manifest has " + std::to_string(document.size()) + " bytes, the catalogue says " +
           std::to_string(vouched.size);
    return false;
  }
  if (Sha256Hex(document) != vouched.sha256) {
    *why = "the manifest's SHA-256 differs from the catalogue's";
    return false;
  }
  std::string json_text;
  if (!ManifestJson(document, &json_text, why)) return false;
  ProgramManifest parsed;
  if (!ParseManifest(json_text, &parsed, why)) return false;
  // The catalogue's version must be known as well as equal; an unknown one refuses the manifest,
  // whatever the comparison gives.
  if (parsed.key != program.key || CompareVersions(parsed.version, program.version) != 0 ||
      !program.version.known()) {
    *why = "the manifest describes " + parsed.key + " " + parsed.version.ToString() + ", not " +
           program.key + " " + program.version.ToString();
    return false;
  }
  // The manifest must describe the very archive the catalogue lists, matched by both size and
  // digest.
  if (parsed.archive_size != program.archive.size || parsed.archive_sha256 != program.archive.sha256) {
    *why = "the manifest describes another archive than the catalogue's";
    return false;
  }
  *manifest = std::move(parsed);
  return true;
}

std::string ManifestDocument(const ProgramManifest& manifest) {
  // One member per line: readable, and a diff of two versions' manifests shows what changed.
  json blocks = manifest.blocks;
  json folders = manifest.folders;
  // The directory's length is written as the archive size minus the offset, exactly what
  // ParseManifest demands. ordered_json keeps the member order as written, and strings pass
  // through a json dump, which escapes them.
  std::string out = "{\"format\": " + std::to_string(kFormat) +
                    ",\n \"key\": " + json(manifest.key).dump() +
                    ",\n \"version\": " + json(manifest.version.ToString()).dump() +
                    ",\n \"archive\": " +
                    ordered_json{{"size", manifest.archive_size}, {"sha256", manifest.archive_sha256}}.dump() +
                    ",\n \"block_size\": " + std::to_string(ManifestBlockBytes) +
                    ",\n \"blocks\": " + blocks.dump() +
                    ",\n \"directory\": " +
                    ordered_json{{"offset", manifest.directory_offset},
                         {"length", manifest.archive_size - manifest.directory_offset}}
                        .dump() +
                    ",\n \"folders\": " + folders.dump() + ",\n \"files\": [";
  for (size_t i = 0; i < manifest.files.size(); ++i) {
    const ManifestFile& f = manifest.files[i];
    // Each file goes on its own line; with no files, the list is written as an empty pair of
    // brackets over two lines.
    out += i == 0 ? "\n  " : ",\n  ";
    out += ordered_json{{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}, {"mode", f.mode},
                {"offset", f.offset}, {"length", f.length}}
               .dump();
  }
  out += "\n ]\n}\n";
  return out;
}
