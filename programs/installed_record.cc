/*
 * Reads, writes, lists and removes the per-program install records kept in the records folder of
 * the data folder. Reads go through ReadSmallFile and DecodeInstallRecord, and writes go through
 * EncodeInstallRecord and ReplaceFileAtomically. Both directions pass the record through Fault,
 * which checks the key, the version, the archive digest and every file entry. RecordedPrograms
 * lists the folder and rereads each record, keeping only those that carry a catalogue entry.
 */
#include "programs/installed_record.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "installer/installed_files.h"
#include "programs/data_files.h"


namespace {

// 64 << 20 is 67108864 bytes, the most a record file may hold when it is read.
constexpr size_t kMaxRecordBytes = 64 << 20;
// The most file entries one record may list before Fault refuses it.
constexpr size_t kMaxFiles = 200000;

// A digest must be exactly 64 characters of 0-9 and a-f; upper-case hex is refused.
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
  // seen catches a path listed twice; the checks stop at the first fault, so why names only that
  // one.
  std::set<std::string> seen;
  for (const InstalledFile& file : record.files) {
    if (!IsSafeRelativePath(file.path)) return "the path \"" + file.path + "\" is not inside the program's folder";
    if (!seen.insert(file.path).second) return "the path \"" + file.path + "\" is listed twice";
    if (file.size < 0) return "the size of \"" + file.path + "\" is negative";
    if (!IsDigest(file.sha256)) return "the digest of \"" + file.path + "\" is not 64 lower-case hex digits";
    // mode is unsigned, so only the upper bound needs checking; 4096 (octal 010000) and above is
    // refused.
    if (file.mode > 07777) return "the mode of \"" + file.path + "\" is not a permission mode";
  }
  return "";
}

}  // namespace

std::string InstalledRecordName(const std::string& key) { return InstallRecordFileName(key); }

RecordRead ReadInstalledRecord(const std::string& data_folder, const std::string& key,
                               InstalledRecord* record, std::string* why) {
  *record = InstalledRecord{};
  // record is reset and given the key first, so every Missing or Damaged return leaves it holding
  // only the key with version unknown.
  record->key = key;
  // The key is checked before it becomes part of a file name.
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
  InstallRecord stored;
  std::string fault;
  if (!DecodeInstallRecord(text, &stored, &fault)) {
    *why = "the record of " + key + " is unreadable: " + fault;
    return RecordRead::Damaged;
  }
  InstalledRecord read;
  // The key is taken from the record's own name field, so the check below can refuse a record
  // stored under one key that names another.
  read.key = stored.name;
  read.archive_sha256 = stored.archive_sha256;
  // An install of a program whose version the catalogue did not give (the compiled-in table)
  // records none: its version is unknown, the rest of the record holds.
  const bool unknown_version = stored.version.empty();
  if (!unknown_version && !ParseVersion(stored.version, &read.version)) {
    *why = "the record of " + key + " is refused: the version \"" + stored.version + "\" is not a version";
    return RecordRead::Damaged;
  }
  for (InstalledFileEntry& file : stored.files)
    read.files.push_back({std::move(file.path), file.size, std::move(file.sha256), file.mode});
  // An entry that does not read back soundly (or names another program) is only not shown.
  std::string entry_fault;
  // Evaluation stops at the first false: an empty entry is never parsed, and an entry that fails
  // to parse or names another key leaves has_program false; neither of these refuses the record.
  if (!stored.program.empty() && ParseCatalogueProgram(stored.program, &read.program, &entry_fault) &&
      read.program.key == key)
    read.has_program = true;
  // Example: a stored version of "" becomes "0" only so that the known-version check in Fault
  // passes, and is reset to unknown straight after.
  if (unknown_version) ParseVersion("0", &read.version);  // for the checks only
  fault = read.key == key ? Fault(read) : "it names the program \"" + read.key + "\"";
  if (unknown_version) read.version = {};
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
  // The catalogue entry is encoded only when has_program is set; otherwise an empty string is
  // stored, which the read side skips.
  InstallRecord stored{record.key, record.version.ToString(), record.archive_sha256, {}, {},
                      record.has_program ? EncodeCatalogueProgram(record.program) : std::string()};
  // Written here without modification times: the next install counts these files as changed
  // (the user's), which keeps them.
  for (const InstalledFile& file : record.files) stored.files.push_back({file.path, file.size, file.sha256, file.mode, 0});
  // The folder is made first, and a failure there stops before any file is written.
  return EnsureSubfolder(data_folder, InstalledRecordFolder, why) &&
         ReplaceFileAtomically(data_folder + "/" + InstalledRecordFolder, InstalledRecordName(record.key),
                               EncodeInstallRecord(stored), why);
}

std::vector<CatalogueProgram> RecordedPrograms(const std::string& data_folder) {
  std::vector<std::string> keys;
  const std::string folder = data_folder + "/" + InstalledRecordFolder;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      const std::string suffix = ".json";
      // Only names longer than ".json" that end in it count; ".json" alone and other files are
      // skipped.
      if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      const std::string key = name.substr(0, name.size() - suffix.size());
      if (IsValidProgramKey(key)) keys.push_back(key);
    }
    closedir(dir);
  }
  // readdir gives no set order, so the keys are sorted to return programs in key order.
  std::sort(keys.begin(), keys.end());
  std::vector<CatalogueProgram> programs;
  for (const std::string& key : keys) {
    InstalledRecord record;
    std::string why;
    // Each record is read again in full; Missing and Damaged records, and records without an
    // entry, are dropped without a message.
    if (ReadInstalledRecord(data_folder, key, &record, &why) == RecordRead::Found && record.has_program)
      programs.push_back(std::move(record.program));
  }
  return programs;
}

bool RemoveInstalledRecord(const std::string& data_folder, const std::string& key, std::string* why) {
  if (!IsValidProgramKey(key)) {
    *why = "\"" + key + "\" is not a program key";
    return false;
  }
  const std::string path = data_folder + "/" + InstalledRecordFolder + "/" + InstalledRecordName(key);
  // A record that is already gone counts as removed.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    *why = "cannot remove " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}
