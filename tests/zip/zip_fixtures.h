// Shared helpers of the zip tests: archives built at run time by real writers
// (tests/zip/make_archive.py), and scratch folders that the extraction may make current.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "zip/zip_reader.h"
#include "zip/zip_text.h"

namespace zip_test {

namespace fs = std::filesystem;

// A fresh folder under the temporary directory, removed at the end of the test. Holds the
// archives in "archives/" and is the place extractions go ("out/").
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "tolvane-zip-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
    fs::create_directories(root_ / "archives");
    fs::create_directories(root_ / "out");
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }
  fs::path out() const { return root_ / "out"; }

  // Builds the named archive (see make_archive.py) and returns its path.
  fs::path Archive(const std::string& name) const {
    const fs::path target = root_ / "archives" / (name + ".zip");
    const std::string command = std::string("/usr/bin/python3 ") + TOLVANE_SOURCE_DIR +
                                "/tests/zip/make_archive.py " + name + " '" + target.string() +
                                "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return target;
  }

 private:
  fs::path root_;
};

// Makes a folder current for the life of the object and restores the previous one after.
class CurrentFolder {
 public:
  explicit CurrentFolder(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~CurrentFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

inline std::u16string Wide(const std::string& text) {
  return NarrowToWide(text.data(), text.size());
}

inline std::string Narrow(const std::u16string& text) { return WideToNarrow(text.c_str()); }

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text the archive builders use for their larger members.
inline std::string Payload() {
  std::string text;
  char line[64];
  for (int i = 0; i < 3000; ++i) {
    snprintf(line, sizeof line, "line %05d of some compressible text\n", i);
    text += line;
  }
  return text;
}

inline mode_t ModeOf(const fs::path& path) {
  struct stat info{};
  if (lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode;
}

inline timespec ModifiedOf(const fs::path& path) {
  struct stat info{};
  lstat(path.c_str(), &info);
  return info.st_mtim;
}

inline timespec AccessedOf(const fs::path& path) {
  struct stat info{};
  lstat(path.c_str(), &info);
  return info.st_atim;
}

// Extracts every entry the way the launcher does (free space first, then every entry below a
// descriptor of the folder). Returns the status of each entry; *result gets the whole outcome.
inline std::vector<ZipStatus> ExtractAll(const fs::path& archive, const fs::path& folder,
                                         ZipExtraction* result = nullptr,
                                         ZipFreeSpaceSource free_space = FolderFreeSpace) {
  std::vector<ZipStatus> statuses;
  ZipReader* reader = OpenArchive(Wide(archive.string()).c_str());
  if (reader == nullptr) {
    ADD_FAILURE() << "cannot open " << archive;
    return statuses;
  }
  const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(folder_fd, 0) << folder;
  ZipExtractOptions options;
  options.free_space = free_space;
  options.on_entry = [&](int index, ZipStatus status, const std::string&) {
    EXPECT_EQ(index, static_cast<int>(statuses.size()));
    statuses.push_back(status);
  };
  const ZipExtraction outcome = ExtractArchiveInto(reader, folder_fd, options);
  if (result != nullptr) *result = outcome;
  close(folder_fd);
  EXPECT_EQ(CloseArchive(reader), ZipOk);
  return statuses;
}

}  // namespace zip_test
