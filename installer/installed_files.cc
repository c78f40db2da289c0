/*
 * Turns an InstallRecord into indented JSON text and back. Encoding writes the name under "key"
 * and leaves out a program entry that does not parse to an object. Decoding fills a fresh record
 * and checks each file's path, size, mode and digest and each folder's path. It replaces *record
 * only when all of that passes; any parse, type or shape error becomes the text in *why.
 */
#include "installer/installed_files.h"

#include <algorithm>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Exactly 64 lower-case hex digits, the length of a SHA-256 in hex; upper-case letters fail.
bool IsHexDigest(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string InstallRecordFileName(const std::string& name) { return name + ".json"; }

bool IsRecordPath(std::string_view path) {
  if (path.empty() || path.size() > 4096 || path.find('\0') != std::string_view::npos) return false;
  size_t at = 0;
  // Walks the parts between slashes: a leading, trailing or doubled slash gives an empty part and
  // fails, as does "." or ".."; e.g. "bin/run" passes, "/bin" and "bin//run" fail.
  while (true) {
    const size_t end = path.find('/', at);
    const std::string_view part = path.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    at = end + 1;
  }
}

std::string EncodeInstallRecord(const InstallRecord& record) {
  json files = json::array();
  for (const InstalledFileEntry& file : record.files) {
    files.push_back({{"path", file.path},
                     {"size", file.size},
                     {"sha256", file.sha256},
                     {"mode", file.mode},
                     {"mtime_ns", file.mtime_ns}});
  }
  json root = {{"key", record.name},
               {"version", record.version},
               {"archive_sha256", record.archive_sha256},
               {"files", files},
               {"folders", record.folders}};
  if (!record.program.empty()) {
    // Parsed without exceptions: malformed text yields a discarded value, which is not an object,
    // so the field is simply left out.
    json entry = json::parse(record.program, nullptr, false);
    if (entry.is_object()) root["program"] = std::move(entry);
  }
  // Paths are file names, any bytes: invalid UTF-8 is written as the replacement character and
  // such a file then counts as the user's, which keeps it.
  return root.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

bool DecodeInstallRecord(std::string_view text, InstallRecord* record, std::string* why) {
  InstallRecord read;
  try {
    const json root = json::parse(text);
    read.name = root.at("key").get<std::string>();
    read.version = root.at("version").get<std::string>();
    read.archive_sha256 = root.at("archive_sha256").get<std::string>();
    for (const json& item : root.at("files")) {
      InstalledFileEntry file;
      file.path = item.at("path").get<std::string>();
      file.size = item.at("size").get<int64_t>();
      file.sha256 = item.at("sha256").get<std::string>();
      file.mode = item.at("mode").get<uint32_t>();
      // mtime_ns may be absent; the file then keeps 0, the value for a time not known.
      if (item.contains("mtime_ns")) file.mtime_ns = item.at("mtime_ns").get<int64_t>();
      if (!IsRecordPath(file.path) || file.size < 0 || file.mode > 07777 || !IsHexDigest(file.sha256))
        throw std::invalid_argument("the file \"" + file.path + "\" is not described soundly");
      read.files.push_back(std::move(file));
    }
    if (root.contains("folders")) {
      for (const json& item : root.at("folders")) {
        read.folders.push_back(item.get<std::string>());
        if (!IsRecordPath(read.folders.back())) throw std::invalid_argument("a folder's path is not relative");
      }
    }
    // Kept as text; whoever reads it checks it.
    if (root.contains("program") && root.at("program").is_object()) read.program = root.at("program").dump();
    // Checked after the files, so an empty archive digest passes, but any other must be 64
    // lower-case hex digits.
    if (!read.archive_sha256.empty() && !IsHexDigest(read.archive_sha256))
      throw std::invalid_argument("the archive's digest is not 64 lower-case hex digits");
  } catch (const std::exception& e) {
    *why = e.what();
    return false;
  }
  *record = std::move(read);
  return true;
}
