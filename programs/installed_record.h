// What an install left, as the window reads it (the record's file format is the installer's,
// installer/installed_files.h, which writes it with every install): per program, in the data folder (never in the program's own folder,
// which the archive owns), the version installed, the archive's SHA-256 and every file it wrote.
// An update compares versions with it and removes the files the new version no longer has; a
// program installed before records were kept has none, and its version counts as unknown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "installer/installed_files.h"
#include "programs/catalogue.h"

struct InstalledFile {
  std::string path;    // relative to the program's folder, '/' separated
  int64_t size = 0;
  std::string sha256;  // lower-case hex
  uint32_t mode = 0;   // permission bits (0 to 07777)
};

struct InstalledRecord {
  std::string key;
  ProgramVersion version;       // unknown when no record exists
  std::string archive_sha256;   // lower-case hex
  std::vector<InstalledFile> files;
  // The catalogue's entry of the program as installed, when the install kept one (a program of
  // a fetched catalogue) and it reads back soundly.
  bool has_program = false;
  CatalogueProgram program;
};

// The records' folder in the data folder, and one record's file name in it.
inline constexpr const char* InstalledRecordFolder = InstallRecordFolder;
std::string InstalledRecordName(const std::string& key);  // "<key>.json"

enum class RecordRead {
  Found,    // record holds the program's record
  Missing,  // no record: installed before records were kept, or not installed
  Damaged,  // a record is there but cannot be read or is not valid; why says
};

// Reads the record of key. With Missing and Damaged, record is the key with version unknown.
RecordRead ReadInstalledRecord(const std::string& data_folder, const std::string& key,
                               InstalledRecord* record, std::string* why);

// Writes the record whole or not at all (the folder made when missing, never through a link).
// Every field is checked first: a valid key, a known version, safe relative paths, digests.
bool WriteInstalledRecord(const std::string& data_folder, const InstalledRecord& record, std::string* why);

// The programs whose records keep their catalogue entry, in key order: what an installed
// program a later catalogue dropped is shown from.
std::vector<CatalogueProgram> RecordedPrograms(const std::string& data_folder);

// Removes the record of key (an uninstall); true when none is left.
bool RemoveInstalledRecord(const std::string& data_folder, const std::string& key, std::string* why);
