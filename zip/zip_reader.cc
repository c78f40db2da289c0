#include "zip/zip_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "zip/zip_text.h"

namespace {

// Callers' names hold at most this many UTF-16 units before the NUL.
constexpr size_t WideNameLimit = ZipNameCapacity - 2;

// Extraction moves data in steps of this size: large steps keep inflate from copying every
// byte into its window twice and cut the number of calls.
constexpr size_t ExtractStep = 128 * 1024;

// Writes go out in pieces of at most this size: on this kernel larger single writes make the
// page cache take larger blocks of memory at a higher system-time cost (measured with
// bench/zip/run.sh: about twice the system time for 256 KB writes on a 400 MB member).
constexpr size_t WriteChunk = 64 * 1024;

std::u16string WideName(const char* stored) {
  std::u16string name = NarrowToWide(stored, std::strlen(stored));
  if (name.size() > WideNameLimit) {
    size_t cut = WideNameLimit;
    if (name[cut - 1] >= 0xD800 && name[cut - 1] <= 0xDBFF) --cut;  // keep pairs whole
    name.resize(cut);
  }
  return name;
}

void ToWideItem(const StoredZipItem& stored, ZipItem* item) {
  item->index = stored.index;
  const std::u16string name = WideName(stored.name);
  std::memcpy(item->name, name.c_str(), (name.size() + 1) * sizeof(char16_t));
  item->attributes = stored.attributes;
  item->access_time = stored.access_time;
  item->creation_time = stored.creation_time;
  item->write_time = stored.write_time;
  item->compressed_size = stored.compressed_size;
  item->uncompressed_size = stored.uncompressed_size;
}

// The described entry, from the one-item cache when it holds index.
ZipStatus Describe(ZipReader* reader, int index, StoredZipItem* item) {
  if (index != -1 && index == reader->cached_index) {
    *item = reader->cached_item;
    return ZipOk;
  }
  const ZipStatus status = DescribeEntry(reader->archive, index, item);
  if (status == ZipOk && index != -1) {
    reader->cached_item = *item;
    reader->cached_index = index;
  }
  return status;
}

bool WriteAll(int fd, const unsigned char* data, size_t length) {
  while (length > 0) {
    const ssize_t done = write(fd, data, std::min(length, WriteChunk));
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    length -= static_cast<size_t>(done);
  }
  return true;
}

void UseForwardSlashes(std::u16string* path) {
  for (char16_t& c : *path) {
    if (c == u'\\') c = u'/';
  }
}

}  // namespace

bool IsUnsafeEntryPath(const char16_t* path) {
  if (path[0] == u'/' || path[0] == u'\\') return true;
  if (path[0] != 0 && path[1] == u':') return true;
  size_t start = 0;
  for (size_t i = 0;; ++i) {
    const char16_t c = path[i];
    if (c == 0 || c == u'/' || c == u'\\') {
      if (i - start == 2 && path[start] == u'.' && path[start + 1] == u'.') return true;
      if (c == 0) return false;
      start = i + 1;
    }
  }
}

void EnsureDirectory(const std::string& root, const std::string& relative) {
  if (relative.empty()) return;
  const size_t last = relative.rfind('/');
  if (last != std::string::npos && last != 0) EnsureDirectory(root, relative.substr(0, last));
  mkdir((root + relative).c_str(), 0777);  // an existing directory is fine
}

ZipReader* OpenArchive(const char16_t* path) {
  if (path == nullptr) return nullptr;
  auto* reader = new (std::nothrow) ZipReader{};
  if (reader == nullptr) return nullptr;
  reader->cached_index = -1;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) != nullptr) {
    reader->root_directory = cwd;
    if (reader->root_directory.back() != '/') reader->root_directory += '/';
  }
  // Non-blocking open so that a FIFO given as the archive cannot hang the caller.
  const int fd = open(WideToNarrow(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info{};
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) close(fd);
    delete reader;
    return nullptr;
  }
  int status = 0;
  reader->archive = OpenZipArchive(fd, &status);
  if (reader->archive == nullptr) {
    delete reader;
    return nullptr;
  }
  return reader;
}

ZipStatus GetArchiveItem(ZipReader* reader, int index, ZipItem* item) {
  if (reader == nullptr || item == nullptr) return ZipBadArgument;
  StoredZipItem stored{};
  const ZipStatus status = Describe(reader, index, &stored);
  if (status == ZipOk) ToWideItem(stored, item);
  return status;
}

ZipStatus ExtractArchiveItem(ZipReader* reader, int index, const char16_t* target_path) {
  if (reader == nullptr || target_path == nullptr || index < 0 ||
      static_cast<uint32_t>(index) >= reader->archive->entry_count) {
    return ZipBadArgument;
  }
  ZipArchive* archive = reader->archive;
  if (MoveToEntry(archive, index) != 0) return ZipHeaderMismatch;
  StoredZipItem item{};
  const ZipStatus described = Describe(reader, index, &item);
  if (described != ZipOk) return described;

  const CentralHeader& header = archive->current;
  if (header.flags & ZipFlagEncrypted) return ZipEncrypted;
  const uint32_t unix_mode = header.external_attributes >> 16;
  const bool made_on_unix = (header.version_made_by >> 8) == 3 && unix_mode != 0;
  if (made_on_unix && (unix_mode & S_IFMT) == S_IFLNK) return ZipSymbolicLink;

  std::u16string own_name = WideName(item.name);
  std::u16string target = target_path;
  if (IsUnsafeEntryPath(own_name.c_str()) || IsUnsafeEntryPath(target.c_str())) {
    return ZipUnsafeName;
  }
  UseForwardSlashes(&own_name);
  UseForwardSlashes(&target);

  // A name ending in a separator can only be a folder, whatever its attributes say (some
  // writers leave them zero).
  if ((item.attributes & ZipAttrDirectory) || (!own_name.empty() && own_name.back() == u'/')) {
    EnsureDirectory(reader->root_directory, WideToNarrow(own_name.c_str()));
    return ZipOk;
  }

  const std::string path = WideToNarrow(target.c_str());
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) {
    std::string directory = path.substr(0, slash + 1);
    if (directory != reader->last_directory) {
      EnsureDirectory(reader->root_directory, directory);
      reader->last_directory = std::move(directory);
    }
  }

  // An existing file is replaced, unless it is read-only: that protection holds for every
  // user, root included.
  struct stat existing{};
  if (lstat(path.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return ZipCannotOpen;
    if (S_ISREG(existing.st_mode) && !(existing.st_mode & S_IWUSR)) return ZipCannotOpen;
    if (unlink(path.c_str()) != 0) return ZipCannotOpen;
  }
  // Unix-made entries keep their permission bits (programs stay executable), without
  // set-user-id, set-group-id or sticky bits; others get the read-only rule.
  mode_t mode = made_on_unix ? (unix_mode & 0777) : 0666;
  if (item.attributes & ZipAttrReadOnly) mode &= ~0222u;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return ZipCannotOpen;

  bool failed = OpenMember(archive) != 0;
  if (reader->buffer.size() < ExtractStep) reader->buffer.resize(ExtractStep);
  uint64_t written = 0;
  while (!failed) {
    const int produced = ReadMember(archive, reader->buffer.data(), ExtractStep);
    if (produced < 0) failed = true;
    if (produced <= 0) break;
    if (!WriteAll(fd, reader->buffer.data(), static_cast<size_t>(produced))) failed = true;
    written += static_cast<uint64_t>(produced);
  }
  // A member whose data end before its declared size is as damaged as one that fails.
  if (!failed && written != item.uncompressed_size) failed = true;
  const bool crc_failed = CloseMember(archive) == ZipCrcFailed;
  if (!failed && !crc_failed) SetFileTimes(fd, item.access_time, item.write_time);
  if (close(fd) != 0) failed = true;
  if (failed || crc_failed) {
    unlink(path.c_str());
    return failed ? ZipWriteError : ZipCrcMismatch;
  }
  return ZipOk;
}

ZipStatus CloseArchive(ZipReader* reader) {
  if (reader == nullptr) return ZipBadArgument;
  CloseZipArchive(reader->archive);
  delete reader;
  return ZipOk;
}
