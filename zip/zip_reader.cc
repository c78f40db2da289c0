#include "zip/zip_reader.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "zip/zip_members.h"
#include "zip/zip_text.h"

namespace {

// Extraction moves data in steps of this size: large steps keep inflate from copying every
// byte into its window twice and cut the number of calls.
constexpr size_t ExtractStep = 128 * 1024;

// Writes go out in pieces of at most this size: on this kernel larger single writes make the
// page cache take larger blocks of memory at a higher system-time cost (measured with
// bench/zip/run.sh: about twice the system time for 256 KB writes on a 400 MB member).
constexpr size_t WriteChunk = 64 * 1024;

std::u16string WideName(const std::string& stored) {
  return NarrowToWide(stored.data(), stored.size());
}

void ToWideItem(const StoredZipItem& stored, ZipItem* item) {
  item->index = stored.index;
  item->name = WideName(stored.name);
  item->attributes = stored.attributes;
  item->access_time = stored.access_time;
  item->creation_time = stored.creation_time;
  item->write_time = stored.write_time;
  item->compressed_size = stored.compressed_size;
  item->uncompressed_size = stored.uncompressed_size;
}

// The described entry, from the one-item cache when it holds index.
ZipStatus Describe(ZipReader* reader, int index, StoredZipItem* item, CentralHeader* header) {
  if (index != -1 && index == reader->cached_index) {
    *item = reader->cached_item;
    *header = reader->cached_header;
    return ZipOk;
  }
  const ZipStatus status = DescribeEntryAt(reader->archive, index, item, header);
  if (status == ZipOk && index != -1) {
    reader->cached_item = *item;
    reader->cached_header = *header;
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

// Members at least this large are unpacked on this thread while a helper computes the CRC-32
// and writes what came before: a large member then costs about its inflate time alone.
constexpr uint64_t PipelineThreshold = 64ull << 20;
constexpr int PipelineSlots = 3;

// Reads the open member into fd a step at a time; false when its data or the writing fail.
bool CopyMember(const ZipArchive* archive, int index, MemberReader* member, int fd,
                ZipExtractor* extractor, uint64_t* written) {
  std::vector<unsigned char>& buffer = extractor->buffer;
  if (buffer.size() < ExtractStep) buffer.resize(ExtractStep);
  for (;;) {
    const int produced = ReadMemberData(archive, member, buffer.data(), ExtractStep);
    if (produced < 0) return false;
    if (produced == 0) return true;
    if (member->crc_by_caller) {
      member->running_crc = ZipCrc32(member->running_crc, buffer.data(),
                                     static_cast<size_t>(produced));
    }
    if (!WriteAll(fd, buffer.data(), static_cast<size_t>(produced))) {
      extractor->system_error = errno;
      return false;
    }
    if (extractor->observer != nullptr) extractor->observer->Wrote(index, buffer.data(), static_cast<size_t>(produced));
    *written += static_cast<uint64_t>(produced);
  }
}

// CopyMember on two threads, through a ring of PipelineSlots buffers. (Measured against eight
// 1 MiB buffers for multi-gigabyte members: no faster, the larger buffers leaving the cache
// before the helper reads them.)
bool CopyMemberPipelined(const ZipArchive* archive, int index, MemberReader* member, int fd,
                         ZipExtractor* extractor, uint64_t* written) {
  struct Ring {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<unsigned char> data = std::vector<unsigned char>(PipelineSlots * ExtractStep);
    size_t length[PipelineSlots] = {};
    int count = 0;  // slots filled and not yet written
    bool done = false;
    bool write_failed = false;
    int error = 0;
  } ring;
  member->crc_by_caller = true;
  uint32_t crc = 0;
  auto writer = [&] {
    for (int head = 0;; head = (head + 1) % PipelineSlots) {
      {
        std::unique_lock<std::mutex> hold(ring.lock);
        ring.changed.wait(hold, [&] { return ring.count > 0 || ring.done; });
        if (ring.count == 0) return;
      }
      // The CRC-32 a piece at a time, each piece written right after: it is still in the
      // cache when the kernel copies it.
      const unsigned char* slot = ring.data.data() + head * ExtractStep;
      bool ok = true;
      for (size_t at = 0, length = ring.length[head]; ok && at < length; at += WriteChunk) {
        const size_t piece = std::min(WriteChunk, length - at);
        crc = ZipCrc32(crc, slot + at, piece);
        ok = WriteAll(fd, slot + at, piece);
        if (ok && extractor->observer != nullptr) extractor->observer->Wrote(index, slot + at, piece);
      }
      const int error = errno;
      std::lock_guard<std::mutex> hold(ring.lock);
      --ring.count;
      if (!ok) {
        ring.write_failed = true;
        ring.error = error;
      }
      ring.changed.notify_all();
      if (!ok) return;
    }
  };
  std::thread helper;
  try {
    helper = std::thread(writer);
  } catch (const std::system_error&) {
    return CopyMember(archive, index, member, fd, extractor, written);  // one thread it is
  }
  bool failed = false;
  for (int tail = 0;; tail = (tail + 1) % PipelineSlots) {
    {
      std::unique_lock<std::mutex> hold(ring.lock);
      ring.changed.wait(hold, [&] { return ring.count < PipelineSlots || ring.write_failed; });
      if (ring.write_failed) break;
    }
    const int produced =
        ReadMemberData(archive, member, ring.data.data() + tail * ExtractStep, ExtractStep);
    if (produced <= 0) {
      failed = produced < 0;
      break;
    }
    *written += static_cast<uint64_t>(produced);
    std::lock_guard<std::mutex> hold(ring.lock);
    ring.length[tail] = static_cast<size_t>(produced);
    ++ring.count;
    ring.changed.notify_all();
  }
  {
    std::lock_guard<std::mutex> hold(ring.lock);
    ring.done = true;
    ring.changed.notify_all();
  }
  helper.join();
  member->running_crc = crc;
  if (ring.write_failed) {
    extractor->system_error = ring.error;
    return false;
  }
  return !failed;
}

// Writes the described entry index under path (normalized, relative to the extractor's folder).
ZipStatus WriteEntry(const ZipArchive* archive, int index, const StoredZipItem& item,
                     const CentralHeader& header, const std::string& path,
                     ZipExtractor* extractor) {
  const ZipEntry& entry = archive->entries[index];
  ZipStatus status = ZipOk;
  if (entry.is_folder) {
    if (extractor->folders.Open(path, &status) < 0) extractor->system_error = errno;
    return status;
  }
  std::string folder, leaf;
  SplitEntryPath(path, &folder, &leaf);
  if (leaf.empty()) return ZipCannotOpen;
  const int folder_fd = extractor->folders.Open(folder, &status);
  if (folder_fd < 0) {
    extractor->system_error = errno;
    return status;
  }

  const int fd = CreateEntryFile(folder_fd, leaf, ZipFileMode(header, item), &status);
  if (fd < 0) {
    extractor->system_error = errno;
    return status;
  }

  if (extractor->observer != nullptr) extractor->observer->Began(index, fd);
  MemberReader member;
  bool failed = OpenMemberReader(archive, index, &member) != 0;
  uint64_t written = 0;
  if (!failed) {
    failed = !(entry.uncompressed_size >= PipelineThreshold
                   ? CopyMemberPipelined(archive, index, &member, fd, extractor, &written)
                   : CopyMember(archive, index, &member, fd, extractor, &written));
  }
  // A member whose data end before its declared size is as damaged as one that fails.
  if (!failed && written != item.uncompressed_size) failed = true;
  const bool crc_failed = CloseMemberReader(&member) == ZipCrcFailed;
  if (!failed && !crc_failed) SetFileTimes(fd, item.access_time, item.write_time);
  if (close(fd) != 0) {
    if (!failed) extractor->system_error = errno;
    failed = true;
  }
  if (failed || crc_failed) {
    unlinkat(folder_fd, leaf.c_str(), 0);
    return failed ? ZipWriteError : ZipCrcMismatch;
  }
  return ZipOk;
}

// The refusal the directory scan found for a described entry, or the path to write it under
// (target: the caller's path in the locale's bytes; null for the entry's own name).
ZipStatus PathFor(const ZipArchive* archive, int index, const StoredZipItem& item,
                  const std::string* target, std::string* path) {
  const ZipStatus refusal = archive->entries[index].refusal;
  if (refusal != ZipOk) return refusal;
  // Folder entries are made under their own name whatever the caller asks.
  if (target == nullptr || archive->entries[index].is_folder) {
    return NormalizeEntryPath(item.name, path);
  }
  return NormalizeEntryPath(*target, path);
}

}  // namespace

uint32_t ZipFileMode(const CentralHeader& header, const StoredZipItem& item) {
  // Unix-made entries keep their permission bits (programs stay executable), without
  // set-user-id, set-group-id or sticky bits; others get the read-only rule.
  const uint32_t unix_mode = header.external_attributes >> 16;
  const bool made_on_unix = (header.version_made_by >> 8) == 3 && unix_mode != 0;
  uint32_t mode = made_on_unix ? (unix_mode & 0777) : 0666;
  if (item.attributes & ZipAttrReadOnly) mode &= ~0222u;
  return mode;
}

ZipStatus ExtractEntry(const ZipArchive* archive, int index, ZipExtractor* extractor,
                       StoredZipItem* item) {
  if (archive == nullptr || extractor == nullptr || index < 0 ||
      static_cast<uint32_t>(index) >= archive->entry_count) {
    return ZipBadArgument;
  }
  extractor->system_error = 0;
  StoredZipItem own;
  StoredZipItem& described = item != nullptr ? *item : own;
  described = StoredZipItem{};
  CentralHeader header;
  ZipStatus status = DescribeEntryAt(archive, index, &described, &header);
  if (status != ZipOk) return status;
  std::string path;
  status = PathFor(archive, index, described, nullptr, &path);
  if (status != ZipOk) return status;
  return WriteEntry(archive, index, described, header, path, extractor);
}

std::optional<uint64_t> FolderFreeSpace(int folder_fd) {
  struct statvfs info{};
  if (fstatvfs(folder_fd, &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

ZipSpaceCheck CheckFreeSpace(const ZipArchive* archive, int folder_fd,
                             ZipFreeSpaceSource source) {
  ZipSpaceCheck check;
  if (archive == nullptr) return check;
  check.needed = archive->unpacked_size;
  if (source != nullptr) check.free = source(folder_fd);
  if (check.free && *check.free < check.needed) check.status = ZipNoSpace;
  return check;
}

ZipExtraction ExtractArchiveInto(const ZipReader* reader, int folder_fd,
                                 const ZipExtractOptions& options) {
  ZipExtraction result;
  if (reader == nullptr || folder_fd < 0) {
    result.status = ZipBadArgument;
    return result;
  }
  const ZipArchive* archive = reader->archive;
  result.space = CheckFreeSpace(archive, folder_fd, options.free_space);
  if (result.space.status != ZipOk) {
    result.status = result.space.status;
    return result;
  }
  // Each worker fills in only its own members' places.
  std::vector<ZipStatus> statuses(archive->entry_count, ZipOk);
  std::vector<std::string> names(options.on_entry ? archive->entry_count : 0);
  ZipMembersRequest request;
  request.threads = options.threads > 0 ? options.threads : UsableProcessors();
  request.on_member = [&](const ZipMemberOutcome& outcome) {
    statuses[outcome.index] = outcome.status;
    if (!names.empty()) names[outcome.index] = outcome.name;
  };
  const ZipMembersReport report = ExtractMembers(archive, folder_fd, request);
  result.failed = report.failed;
  for (uint32_t index = 0; index < archive->entry_count; ++index) {
    if (statuses[index] != ZipOk && result.status == ZipOk) result.status = statuses[index];
    if (options.on_entry) options.on_entry(static_cast<int>(index), statuses[index], names[index]);
  }
  return result;
}

ZipReader* OpenArchive(const char16_t* path, ZipOpenError* error) {
  ZipOpenError ignored;
  if (error == nullptr) error = &ignored;
  *error = ZipOpenError{ZipCannotOpen, "no archive named"};
  if (path == nullptr) return nullptr;
  // Non-blocking open so that a FIFO given as the archive cannot hang the caller.
  const int fd = open(WideToNarrow(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error->reason = std::strerror(errno);
    return nullptr;
  }
  struct stat info{};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error->reason = "not a regular file";
    close(fd);
    return nullptr;
  }
  int status = 0;
  std::string reason;
  ZipArchive* archive = OpenZipArchive(fd, &status, &reason);
  if (archive == nullptr) {
    *error = ZipOpenError{ZipDamaged, reason.empty() ? "not a readable zip archive" : reason};
    return nullptr;
  }
  auto* reader = new (std::nothrow) ZipReader{};
  if (reader == nullptr) {
    CloseZipArchive(archive);
    *error = ZipOpenError{ZipCannotOpen, "out of memory"};
    return nullptr;
  }
  reader->archive = archive;
  reader->cached_index = -1;
  // O_PATH: a current folder that may be written but not listed still serves.
  reader->root_fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  *error = ZipOpenError{};
  return reader;
}

ZipStatus GetArchiveItem(ZipReader* reader, int index, ZipItem* item) {
  if (reader == nullptr || item == nullptr) return ZipBadArgument;
  StoredZipItem stored;
  CentralHeader header;
  const ZipStatus status = Describe(reader, index, &stored, &header);
  if (status == ZipOk) ToWideItem(stored, item);
  return status;
}

ZipStatus ExtractArchiveItem(ZipReader* reader, int index, const char16_t* target_path) {
  if (reader == nullptr || target_path == nullptr || index < 0 ||
      static_cast<uint32_t>(index) >= reader->archive->entry_count) {
    return ZipBadArgument;
  }
  StoredZipItem item;
  CentralHeader header;
  ZipStatus status = Describe(reader, index, &item, &header);
  if (status != ZipOk) return status;
  // The entry's own name, as callers pass it, stands for the stored bytes: names that do not
  // decode would otherwise all become U+FFFD and meet on one file.
  const bool own = WideName(item.name) == target_path;
  const std::string target = own ? std::string() : WideToNarrow(target_path);
  std::string path;
  status = PathFor(reader->archive, index, item, own ? nullptr : &target, &path);
  if (status != ZipOk) return status;
  if (reader->root_fd < 0) return ZipCannotOpen;
  if (!reader->extractor) reader->extractor = std::make_unique<ZipExtractor>(reader->root_fd);
  return WriteEntry(reader->archive, index, item, header, path, reader->extractor.get());
}

ZipStatus CloseArchive(ZipReader* reader) {
  if (reader == nullptr) return ZipBadArgument;
  reader->extractor.reset();
  if (reader->root_fd >= 0) close(reader->root_fd);
  CloseZipArchive(reader->archive);
  delete reader;
  return ZipOk;
}
