#include "programs/installed_record.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "programs/data_files.h"

using nlohmann::json;

namespace {

constexpr size_t kMaxRecordBytes = 64 << 20;
constexpr size_t kMaxFiles = 200000;

bool IsDigest(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Why record cannot be stored or trusted; "" when it is sound.
std::string Fault(const InstalledRecord& record) {
  if (!IsValidProgramKey(record.key)) return "the key \"" + record.key + "\" is not a program key";
  if (!record.version.known()) return "the version is unknown";
  if (!IsDigest(record.archive_sha256)) return "the archive's digest is not 64 lower-case hex digits";
  if (record.files.size() > kMaxFiles) return "more than " + std::to_string(kMaxFiles) + " files";
  std::set<std::string> seen;
  for (const InstalledFile& file : record.files) {
    if (!IsSafeRelativePath(file.path)) return "the path \"" + file.path + "\" is not inside the program's folder";
    if (!seen.insert(file.path).second) return "the path \"" + file.path + "\" is listed twice";
    if (file.size < 0) return "the size of \"" + file.path + "\" is negative";
    if (!IsDigest(file.sha256)) return "the digest of \"" + file.path + "\" is not 64 lower-case hex digits";
    if (file.mode > 07777) return "the mode of \"" + file.path + "\" is not a permission mode";
  }
  return "";
}

}  // namespace

std::string InstalledRecordName(const std::string& key) { return key + ".json"; }

RecordRead ReadInstalledRecord(const std::string& data_folder, const std::string& key,
                               InstalledRecord* record, std::string* why) {
  *record = InstalledRecord{};
  record->key = key;
  if (!IsValidProgramKey(key)) {
    *why = "\"" + key + "\" is not a program key";
    return RecordRead::Damaged;
  }
  std::string text;
  switch (ReadSmallFile(data_folder + "/" + InstalledRecordFolder, InstalledRecordName(key), kMaxRecordBytes,
                        &text, why)) {
    case SmallFileRead::Missing:
      return RecordRead::Missing;
    case SmallFileRead::Refused:
      return RecordRead::Damaged;
    case SmallFileRead::Read:
      break;
  }
  InstalledRecord read;
  try {
    json root = json::parse(text);
    read.key = root.at("key").get<std::string>();
    if (!ParseVersion(root.at("version").get<std::string>(), &read.version)) throw std::invalid_argument("version");
    read.archive_sha256 = root.at("archive_sha256").get<std::string>();
    const json& files = root.at("files");
    if (!files.is_array()) throw std::invalid_argument("files");
    for (const json& item : files) {
      InstalledFile file;
      file.path = item.at("path").get<std::string>();
      file.size = item.at("size").get<int64_t>();
      file.sha256 = item.at("sha256").get<std::string>();
      file.mode = item.at("mode").get<uint32_t>();
      read.files.push_back(std::move(file));
    }
  } catch (const std::exception& e) {
    *why = "the record of " + key + " is unreadable: " + e.what();
    return RecordRead::Damaged;
  }
  std::string fault = read.key == key ? Fault(read) : "it names the program \"" + read.key + "\"";
  if (!fault.empty()) {
    *why = "the record of " + key + " is refused: " + fault;
    return RecordRead::Damaged;
  }
  *record = std::move(read);
  return RecordRead::Found;
}

bool WriteInstalledRecord(const std::string& data_folder, const InstalledRecord& record, std::string* why) {
  if (std::string fault = Fault(record); !fault.empty()) {
    *why = "the record of " + record.key + " is not written: " + fault;
    return false;
  }
  json files = json::array();
  for (const InstalledFile& file : record.files) {
    files.push_back({{"path", file.path}, {"size", file.size}, {"sha256", file.sha256}, {"mode", file.mode}});
  }
  json root = {{"key", record.key},
               {"version", record.version.ToString()},
               {"archive_sha256", record.archive_sha256},
               {"files", files}};
  return EnsureSubfolder(data_folder, InstalledRecordFolder, why) &&
         ReplaceFileAtomically(data_folder + "/" + InstalledRecordFolder, InstalledRecordName(record.key),
                               root.dump(1) + "\n", why);
}

bool RemoveInstalledRecord(const std::string& data_folder, const std::string& key, std::string* why) {
  if (!IsValidProgramKey(key)) {
    *why = "\"" + key + "\" is not a program key";
    return false;
  }
  const std::string path = data_folder + "/" + InstalledRecordFolder + "/" + InstalledRecordName(key);
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    *why = "cannot remove " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}
