// tolvane-unzip ARCHIVE FOLDER: extracts an archive exactly as the launcher's install step
// does (open, count, describe and extract each entry under its own name, close), reporting
// every entry that is refused or fails.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "zip/zip_reader.h"
#include "zip/zip_text.h"

namespace {

void Usage(FILE* out) {
  std::fputs(
      "Usage: tolvane-unzip ARCHIVE FOLDER\n"
      "Extracts every entry of the zip ARCHIVE into FOLDER (created when missing).\n"
      "Entries with absolute names, \"..\" components, symbolic links or encryption are\n"
      "refused. Exit status: 0 when every entry was extracted, 1 when any entry was refused\n"
      "or failed, 2 when the archive cannot be opened.\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    Usage(stdout);
    return 0;
  }
  if (argc != 3) {
    Usage(stderr);
    return 2;
  }
  std::error_code error;
  const std::filesystem::path archive = std::filesystem::absolute(argv[1], error);
  if (error) {
    std::fprintf(stderr, "tolvane-unzip: %s: %s\n", argv[1], error.message().c_str());
    return 2;
  }
  std::filesystem::create_directories(argv[2], error);
  if (error || chdir(argv[2]) != 0) {
    std::fprintf(stderr, "tolvane-unzip: cannot use folder %s: %s\n", argv[2],
                 error ? error.message().c_str() : std::strerror(errno));
    return 2;
  }

  const std::u16string archive_path =
      NarrowToWide(archive.c_str(), std::strlen(archive.c_str()));
  ZipReader* reader = OpenArchive(archive_path.c_str());
  if (reader == nullptr) {
    std::fprintf(stderr, "tolvane-unzip: %s: cannot open, or not a readable zip archive\n",
                 argv[1]);
    return 2;
  }
  ZipItem item{};
  GetArchiveItem(reader, -1, &item);
  const int count = item.index;
  int failures = 0;
  for (int index = 0; index < count; ++index) {
    ZipStatus status = GetArchiveItem(reader, index, &item);
    if (status == ZipOk) status = ExtractArchiveItem(reader, index, item.name);
    if (status != ZipOk) {
      ++failures;
      const std::string name =
          status == ZipOk || item.index != index ? std::string() : WideToNarrow(item.name);
      std::fprintf(stderr, "tolvane-unzip: entry %d%s%s%s: %s\n", index,
                   name.empty() ? "" : " \"", name.c_str(), name.empty() ? "" : "\"",
                   ZipStatusText(status));
    }
  }
  CloseArchive(reader);
  return failures == 0 ? 0 : 1;
}
