// libs: zip
// Arbitrary bytes as a zip archive: each entry described twice, then the whole archive extracted
// the way the launcher does it (free space checked, every entry below a descriptor of the
// folder) into a scratch folder that lies three levels below a watched tree and holds a planted
// symbolic link to its parent. Nothing may crash, nothing may appear anywhere in the tree but
// inside the scratch folder, no entry with an absolute name may be reported written, nothing
// inside the folder but the planted link may be a symbolic link, an archive refused for its size
// must leave the folder as it was, and every entry reported extracted must in the end be a file
// of its declared size and CRC-32 (so no later entry replaced it).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "zip/zip_paths.h"
#include "zip/zip_reader.h"
#include "zip/zip_text.h"

namespace fs = std::filesystem;

namespace {

struct Scratch {
  fs::path base;     // the watched tree
  int archive_fd;    // the input, a memory file
  std::string archive;  // its path
  fs::path out;      // base/outer/inner/out: the only place writes may go
};

// The planted link: out/planted leads to out's parent, where nothing may be written.
constexpr const char* kPlanted = "planted";

// Free space the extraction is told of: it bounds what one input may write.
constexpr uint64_t kFreeSpace = 64u << 20;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_zip: %s\n", what.c_str());
  std::abort();
}

Scratch* scratch_for_exit = nullptr;

// Set up once; removed when the fuzzer ends normally.
void RemoveBase() {
  std::error_code ignored;
  fs::remove_all(scratch_for_exit->base, ignored);
}

Scratch& GetScratch() {
  static Scratch* scratch = [] {
    auto* s = new Scratch;
    // Under the folder the fuzzer runs in (the build tree), so a crash leaves nothing in /tmp.
    std::string pattern = (fs::current_path() / "fuzz-zip-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp: " + std::string(strerror(errno)));
    s->base = pattern;
    s->archive_fd = memfd_create("fuzz-zip-input", MFD_CLOEXEC);
    if (s->archive_fd < 0) Fail("memfd_create: " + std::string(strerror(errno)));
    s->archive = "/proc/self/fd/" + std::to_string(s->archive_fd);
    s->out = s->base / "outer" / "inner" / "out";
    fs::create_directories(s->out);
    scratch_for_exit = s;
    std::atexit(RemoveBase);
    return s;
  }();
  return *scratch;
}

// Each watched folder must hold exactly the names given, nothing else.
void ExpectOnly(const fs::path& folder, const std::set<std::string>& names) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    found.insert(entry.path().filename().string());
  }
  if (found != names) {
    std::string listing;
    for (const auto& name : found) listing += " " + name;
    Fail("unexpected contents of " + folder.string() + ":" + listing);
  }
}

void CheckAndEmptyOut(const Scratch& s) {
  ExpectOnly(s.base, {"outer"});
  ExpectOnly(s.base / "outer", {"inner"});
  ExpectOnly(s.base / "outer" / "inner", {"out"});
  for (const auto& entry : fs::recursive_directory_iterator(s.out)) {
    if (entry.is_symlink() && entry.path() != s.out / kPlanted) {
      Fail("symbolic link created: " + entry.path().string());
    }
  }
  for (const auto& entry : fs::directory_iterator(s.out)) fs::remove_all(entry.path());
}

bool IsAbsoluteName(const std::string& name) {
  return !name.empty() && (name[0] == '/' || name[0] == '\\' ||
                           (name.size() > 1 && name[1] == ':'));
}

// An entry reported extracted is a regular file with the declared size and CRC-32.
void CheckExtractedFile(const Scratch& s, const std::string& name, const StoredZipItem& item,
                        uint32_t crc) {
  std::string path;
  if (NormalizeEntryPath(name, &path) != ZipOk) Fail("refused name reported written: " + name);
  const std::string narrow = (s.out / path).string();
  const int fd = open(narrow.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) Fail("extracted entry missing: " + narrow);
  struct stat info{};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) Fail("not a regular file: " + narrow);
  if (static_cast<uint64_t>(info.st_size) != item.uncompressed_size) {
    Fail("extracted size differs from the declared one: " + narrow);
  }
  uLong sum = crc32(0, nullptr, 0);
  unsigned char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    sum = crc32(sum, buffer, static_cast<uInt>(got));
  }
  close(fd);
  if (got < 0 || sum != crc) Fail("extracted data fail their CRC-32: " + narrow);
}

bool SameItem(const ZipItem& a, const ZipItem& b) {
  return a.index == b.index && std::u16string(a.name) == std::u16string(b.name) &&
         a.attributes == b.attributes && a.access_time == b.access_time &&
         a.creation_time == b.creation_time && a.write_time == b.write_time &&
         a.compressed_size == b.compressed_size && a.uncompressed_size == b.uncompressed_size;
}

// The input lives in a memory file, reached by its /proc path: truncating a disk file on
// every input would wait for the disk.
void WriteArchive(const Scratch& s, const uint8_t* data, size_t size) {
  if (ftruncate(s.archive_fd, 0) != 0) Fail("cannot reset the input archive");
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(s.archive_fd, data + done, size - done, done);
    if (n <= 0) Fail("cannot write the input archive");
    done += static_cast<size_t>(n);
  }
}

std::optional<uint64_t> FuzzFreeSpace(int) { return kFreeSpace; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Scratch& s = GetScratch();
  WriteArchive(s, data, size);
  std::error_code error;
  fs::create_symlink("..", s.out / kPlanted, error);
  if (error) Fail("cannot plant the link: " + error.message());

  const std::u16string archive_path = NarrowToWide(s.archive.data(), s.archive.size());
  if (ZipReader* reader = OpenArchive(archive_path.c_str())) {
    ZipItem item{};
    if (GetArchiveItem(reader, -1, &item) != ZipOk) Fail("count failed");
    const int count = item.index;
    for (int index = 0; index < count; ++index) {
      if (GetArchiveItem(reader, index, &item) != ZipOk) continue;
      ZipItem again{};
      if (GetArchiveItem(reader, index, &again) != ZipOk || !SameItem(item, again)) {
        Fail("the same entry described twice differs");
      }
    }
    if (ExtractArchiveItem(reader, count, u"x") != ZipBadArgument) {
      Fail("index past the end accepted");
    }

    const int folder = open(s.out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) Fail("cannot open the scratch folder");
    std::vector<int> written;
    ZipExtractOptions options;
    options.free_space = FuzzFreeSpace;
    options.on_entry = [&](int index, ZipStatus status, const std::string& name) {
      if (status != ZipOk) return;
      // An absolute name would land outside every watched folder, so the tree cannot show it.
      if (IsAbsoluteName(name)) Fail("absolute name written: " + name);
      written.push_back(index);
    };
    const ZipExtraction result = ExtractArchiveInto(reader, folder, options);
    close(folder);
    if (result.status == ZipNoSpace) {
      if (!written.empty()) Fail("entries written although they do not fit");
      ExpectOnly(s.out, {kPlanted});
    }
    for (int index : written) {
      StoredZipItem stored;
      CentralHeader header;
      if (DescribeEntryAt(reader->archive, index, &stored, &header) != ZipOk) {
        Fail("an entry written cannot be described");
      }
      if (!reader->archive->entries[index].is_folder) {
        CheckExtractedFile(s, stored.name, stored, header.crc);
      }
    }
    CloseArchive(reader);
  }

  CheckAndEmptyOut(s);
  return 0;
}
