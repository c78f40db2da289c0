// tolvane-unzip ARCHIVE FOLDER: extracts an archive exactly as the launcher's install step
// does (free space checked first, every entry written below the folder under its own name),
// reporting every entry that is refused or fails.
#include <cerrno>
#include <cinttypes>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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
      "Entries with absolute names, \"..\" components, symbolic links, encryption, data shared\n"
      "with another entry, or names that land on an earlier entry's file are refused, and\n"
      "nothing is written through a symbolic link found in FOLDER. Exit status: 0 when every\n"
      "entry was extracted, 1 when any entry was refused or failed, 2 when nothing was\n"
      "extracted (the archive cannot be opened or is damaged, it does not fit in the free\n"
      "space, or wrong usage).\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  // Takes the locale from the environment; without this call the C library stays in the "C" locale
  // for every conversion and message that depends on it.
  std::setlocale(LC_ALL, "");
  // Help is recognised only as the sole argument; "-h" next to other arguments falls to the usage
  // error below and exits with 2.
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    Usage(stdout);
    return 0;
  }
  if (argc != 3) {
    Usage(stderr);
    return 2;
  }
  std::error_code error;
  // With an error_code this call does not throw, and a folder that already exists is no error;
  // when it fails, open is skipped and the message below takes its text from error rather than
  // errno.
  std::filesystem::create_directories(argv[2], error);
  const int folder = error ? -1 : open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    std::fprintf(stderr, "tolvane-unzip: cannot use folder %s: %s\n", argv[2],
                 error ? error.message().c_str() : std::strerror(errno));
    return 2;
  }

  const std::u16string archive_path = NarrowToWide(argv[1], std::strlen(argv[1]));
  ZipOpenError open_error;
  ZipReader* reader = OpenArchive(archive_path.c_str(), &open_error);
  if (reader == nullptr) {
    std::fprintf(stderr, "tolvane-unzip: %s: %s: %s\n", argv[1],
                 open_error.status == ZipDamaged ? "not a readable zip archive"
                                                 : "cannot open",
                 open_error.reason.c_str());
    // The folder descriptor is closed on this exit too, since no reader exists yet to own
    // anything.
    close(folder);
    return 2;
  }
  ZipExtractOptions options;
  const ZipArchive* archive = reader->archive;
  // Called once per entry with its index; entries that went well print nothing, so only refused or
  // failed ones are reported, by index alone when the name is empty.
  options.on_entry = [archive](int index, ZipStatus status, const std::string& name) {
    if (status == ZipOk) return;
    const std::string text = ZipEntryStatusText(archive, index, status);
    if (name.empty()) {
      std::fprintf(stderr, "tolvane-unzip: entry %d: %s\n", index, text.c_str());
    } else {
      std::fprintf(stderr, "tolvane-unzip: entry %d \"%s\": %s\n", index,
                   PrintableName(name).c_str(), text.c_str());
    }
  };
  const ZipExtraction result = ExtractArchiveInto(reader, folder, options);
  CloseArchive(reader);
  close(folder);
  // Not enough space means nothing was extracted, so the exit status is 2; a free-space figure
  // that could not be learned is printed as 0.
  if (result.status == ZipNoSpace) {
    std::fprintf(stderr,
                 "tolvane-unzip: %s: not enough free space: the archive unpacks to %" PRIu64
                 " bytes, %" PRIu64 " bytes are free\n",
                 argv[2], result.space.needed, result.space.free.value_or(0));
    return 2;
  }
  // Any refused or failed entry makes the status 1, even when all the others were written.
  return result.failed == 0 ? 0 : 1;
}
