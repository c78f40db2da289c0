// libs: zip
// Arbitrary bytes as a zip archive, extracted the way the launcher does it (open, count,
// describe each entry twice, extract it under its own name, close) into a scratch folder that
// lies three levels below a watched tree. Nothing may crash, nothing may appear anywhere in the
// tree but inside the scratch folder, no entry with an absolute name may be reported written,
// nothing inside the folder may be a symbolic link, and an entry reported extracted must be a
// file of its declared size and CRC-32.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "zip/zip_reader.h"
#include "zip/zip_text.h"

namespace fs = std::filesystem;

namespace {

struct Scratch {
  fs::path base;     // the watched tree
  int archive_fd;    // the input, a memory file
  std::string archive;  // its path
  fs::path out;      // base/outer/inner/out: the only place writes may go
  fs::path home;     // the fuzzer's own folder, current between inputs
};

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
    s->home = fs::current_path();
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
    if (entry.is_symlink()) Fail("symbolic link created: " + entry.path().string());
  }
  for (const auto& entry : fs::directory_iterator(s.out)) fs::remove_all(entry.path());
}

bool IsAbsoluteName(const std::u16string& name) {
  return !name.empty() && (name[0] == u'/' || name[0] == u'\\' ||
                           (name.size() > 1 && name[1] == u':'));
}

bool IsFolderName(const std::u16string& name) {
  return !name.empty() && (name.back() == u'/' || name.back() == u'\\');
}

// An entry reported extracted is a regular file with the declared size and CRC-32.
void CheckExtractedFile(const std::u16string& name, const ZipItem& item, uint32_t crc) {
  std::u16string path = name;
  for (char16_t& c : path) {
    if (c == u'\\') c = u'/';
  }
  const std::string narrow = WideToNarrow(path.c_str());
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Scratch& s = GetScratch();
  WriteArchive(s, data, size);
  if (chdir(s.out.c_str()) != 0) Fail("cannot enter the scratch folder");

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
      const std::u16string name = item.name;
      if (ExtractArchiveItem(reader, index, item.name) != ZipOk) continue;
      // An absolute name would land outside every watched folder, so the tree cannot show it.
      if (IsAbsoluteName(name)) Fail("absolute name written: " + WideToNarrow(name.c_str()));
      if (!(item.attributes & ZipAttrDirectory) && !IsFolderName(name)) {
        CheckExtractedFile(name, item, reader->archive->current.crc);
      }
    }
    if (ExtractArchiveItem(reader, count, item.name) != ZipBadArgument) {
      Fail("index past the end accepted");
    }
    CloseArchive(reader);
  }

  if (chdir(s.home.c_str()) != 0) Fail("cannot leave the scratch folder");
  CheckAndEmptyOut(s);
  return 0;
}
