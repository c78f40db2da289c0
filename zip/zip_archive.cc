#include "zip/zip_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t EndRecordSignature = 0x06054b50;
constexpr uint32_t CentralSignature = 0x02014b50;
constexpr uint32_t LocalSignature = 0x04034b50;
constexpr int EndRecordSize = 22;
constexpr int CentralHeaderSize = 46;
constexpr int LocalHeaderSize = 30;
constexpr int64_t EndRecordSearchSpan = 65535;
constexpr int EndSearchWindow = 1028;
constexpr uint16_t FlagDataDescriptor = 0x0008;
constexpr uint16_t ExtendedTimestampId = 0x5455;  // "UT"

uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Reads up to length bytes at offset; returns the count read (short only at the end of the
// file) or -1.
int64_t PreadFully(int fd, void* out, size_t length, int64_t offset) {
  auto* bytes = static_cast<unsigned char*>(out);
  size_t done = 0;
  while (done < length) {
    const ssize_t got = pread(fd, bytes + done, length - done, offset + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

// Exactly length bytes at a file offset, served from the read window when possible.
bool ReadAt(ZipArchive* archive, int64_t offset, void* out, size_t length) {
  if (offset < 0) return false;
  if (length >= static_cast<size_t>(ZipReadWindow)) {
    return PreadFully(archive->source, out, length, offset) == static_cast<int64_t>(length);
  }
  const int64_t window_end = archive->window_start + archive->window_length;
  if (offset < archive->window_start || offset + static_cast<int64_t>(length) > window_end) {
    const int64_t got = PreadFully(archive->source, archive->window, ZipReadWindow, offset);
    archive->window_start = offset;
    archive->window_length = got < 0 ? 0 : static_cast<int>(got);
    if (got < static_cast<int64_t>(length)) return false;
  }
  std::memcpy(out, archive->window + (offset - archive->window_start), length);
  return true;
}

void ReleaseMember(MemberReader* member) {
  if (member->stream_ready) inflateEnd(&member->stream);
  delete[] member->input;
  delete member;
}

}  // namespace

const char* ZipStatusText(int status) {
  switch (status) {
    case ZipOk: return "ok";
    case ZipCannotOpen: return "cannot open or create the file";
    case ZipWriteError: return "member data cannot be read, inflated or written";
    case ZipHeaderMismatch:
      return "local header unreadable, inconsistent with the directory, or of an unsupported "
             "compression method";
    case ZipExtraUnreadable: return "local extra field unreadable";
    case ZipUnsafeName: return "refused: absolute name or \"..\" component";
    case ZipSymbolicLink: return "refused: symbolic link";
    case ZipEncrypted: return "refused: encrypted entry";
    case ZipCrcMismatch: return "CRC-32 mismatch, file removed";
    case ZipBadArgument: return "bad argument";
    default: return "unknown status";
  }
}

int64_t FindEndRecord(ZipArchive* archive) {
  struct stat info{};
  if (fstat(archive->source, &info) != 0) return -1;
  const int64_t size = info.st_size;
  archive->file_size = size;
  const int64_t limit = size - std::min<int64_t>(size, EndRecordSearchSpan);
  unsigned char buffer[EndSearchWindow];
  int64_t window_end = size;
  for (;;) {
    const int64_t start = std::max<int64_t>(limit, window_end - EndSearchWindow);
    const int64_t length = window_end - start;
    if (length < 4) return -1;
    if (PreadFully(archive->source, buffer, length, start) != length) return -1;
    for (int64_t i = length - 4; i >= 0; --i) {
      if (Get32(buffer + i) == EndRecordSignature) {
        return start + i;
      }
    }
    if (start == limit) return -1;
    window_end = start + 4;  // overlap so a signature across the border is seen
  }
}

ZipArchive* OpenZipArchive(int fd, int* status) {
  auto* archive = new (std::nothrow) ZipArchive{};
  if (archive == nullptr) {
    close(fd);
    *status = ZipNoMemory;
    return nullptr;
  }
  archive->source = fd;
  archive->window_start = 0;
  archive->window_length = 0;
  auto fail = [&](int code) -> ZipArchive* {
    close(fd);
    delete archive;
    *status = code;
    return nullptr;
  };

  // An end record at offset 0 is an empty archive: it opens, with no entries.
  const int64_t end = FindEndRecord(archive);
  if (end < 0) return fail(ZipReadFailure);
  unsigned char record[EndRecordSize];
  if (!ReadAt(archive, end, record, sizeof record)) return fail(ZipReadFailure);
  const uint16_t this_disk = Get16(record + 4);
  const uint16_t directory_disk = Get16(record + 6);
  const uint16_t entries_here = Get16(record + 8);
  const uint16_t entries_total = Get16(record + 10);
  archive->directory_size = Get32(record + 12);
  archive->directory_offset = Get32(record + 16);
  archive->comment_length = Get16(record + 20);
  if (entries_here != entries_total || this_disk != 0 || directory_disk != 0) {
    return fail(ZipBadArchive);
  }
  const int64_t directory_end =
      int64_t{archive->directory_offset} + int64_t{archive->directory_size};
  if (end < directory_end) return fail(ZipBadArchive);
  archive->entry_count = entries_total;
  archive->end_record_position = end;
  archive->prefix_length = end - directory_end;
  archive->open_member = nullptr;
  GoToFirstEntry(archive);
  *status = 0;
  return archive;
}

int ReadCentralHeader(ZipArchive* archive) {
  archive->current_valid = false;
  unsigned char header[CentralHeaderSize];
  const int64_t position = archive->directory_position + archive->prefix_length;
  if (!ReadAt(archive, position, header, sizeof header)) return ZipReadFailure;
  if (Get32(header) != CentralSignature) return ZipBadArchive;
  CentralHeader& h = archive->current;
  h.version_made_by = Get16(header + 4);
  h.version_needed = Get16(header + 6);
  h.flags = Get16(header + 8);
  h.method = Get16(header + 10);
  h.dos_date_time = Get32(header + 12);
  h.crc = Get32(header + 16);
  h.compressed_size = Get32(header + 20);
  h.uncompressed_size = Get32(header + 24);
  h.name_length = Get16(header + 28);
  h.extra_length = Get16(header + 30);
  h.comment_length = Get16(header + 32);
  h.starting_disk = Get16(header + 34);
  h.internal_attributes = Get16(header + 36);
  h.external_attributes = Get32(header + 38);
  h.local_header_offset = Get32(header + 42);
  const size_t kept = std::min<size_t>(h.name_length, ZipNameCapacity - 1);
  if (!ReadAt(archive, position + CentralHeaderSize, archive->current_name, kept)) {
    return ZipReadFailure;
  }
  archive->current_name[kept] = '\0';
  archive->current_local_offset = h.local_header_offset;
  archive->current_valid = true;
  return 0;
}

int GoToFirstEntry(ZipArchive* archive) {
  archive->directory_position = archive->directory_offset;
  archive->current_index = 0;
  if (archive->entry_count == 0) {
    archive->current_valid = false;
    return ZipEndOfList;
  }
  return ReadCentralHeader(archive);
}

int GoToNextEntry(ZipArchive* archive) {
  if (!archive->current_valid || archive->current_index + 1 >= archive->entry_count) {
    return ZipEndOfList;
  }
  const CentralHeader& h = archive->current;
  archive->directory_position +=
      CentralHeaderSize + h.name_length + h.extra_length + h.comment_length;
  ++archive->current_index;
  return ReadCentralHeader(archive);
}

int CheckLocalHeader(ZipArchive* archive, int64_t* extra_offset, uint16_t* extra_length) {
  unsigned char header[LocalHeaderSize];
  const CentralHeader& h = archive->current;
  if (!ReadAt(archive, archive->current_local_offset + archive->prefix_length, header,
              sizeof header)) {
    return ZipReadFailure;
  }
  if (Get32(header) != LocalSignature) return ZipBadArchive;
  const uint16_t flags = Get16(header + 6);
  const uint16_t method = Get16(header + 8);
  if (method != h.method || (method != 0 && method != 8)) return ZipBadArchive;
  if ((flags & FlagDataDescriptor) == 0 &&
      (Get32(header + 14) != h.crc || Get32(header + 18) != h.compressed_size ||
       Get32(header + 22) != h.uncompressed_size)) {
    return ZipBadArchive;
  }
  const uint16_t name_length = Get16(header + 26);
  if (name_length != h.name_length) return ZipBadArchive;
  *extra_length = Get16(header + 28);
  *extra_offset = archive->current_local_offset + LocalHeaderSize + name_length;
  return 0;
}

int MoveToEntry(ZipArchive* archive, int index) {
  if (index < 0 || static_cast<uint32_t>(index) >= archive->entry_count) return ZipBadParameter;
  int status = 0;
  if (static_cast<uint32_t>(index) < archive->current_index) status = GoToFirstEntry(archive);
  while (status == 0 && archive->current_index < static_cast<uint32_t>(index)) {
    status = GoToNextEntry(archive);
  }
  if (status == 0 && !archive->current_valid) status = ZipBadArchive;
  return status;
}

namespace {

// Windows attribute bits from the external attributes: the DOS bits in the low byte, the
// Unix type and owner-write bit in the high half.
uint32_t AttributesFromExternal(uint32_t e) {
  uint32_t attributes = ZipAttrNormal;
  if ((e & 0x40000000) || (e & 0x10)) attributes |= ZipAttrDirectory;
  if (e & 0x20) attributes |= ZipAttrArchive;
  if (e & 0x02) attributes |= ZipAttrHidden;
  if (!(e & 0x00800000) || (e & 0x01)) attributes |= ZipAttrReadOnly;
  if (e & 0x04) attributes |= ZipAttrSystem;
  return attributes;
}

// Applies an extended timestamp ("UT") block of the local extra field, when there is one.
void ApplyExtendedTimestamp(const unsigned char* extra, size_t length, StoredZipItem* item) {
  size_t position = 0;
  while (position + 4 < length) {
    const uint16_t id = Get16(extra + position);
    const uint16_t size = Get16(extra + position + 2);
    if (id != ExtendedTimestampId) {
      position += 4 + size;
      continue;
    }
    // Times are taken only from inside the block (and the field): a short block must not
    // borrow the bytes of the next one.
    const size_t end = std::min(length, position + 4 + size);
    size_t at = position + 5;
    if (size < 1) return;
    const uint8_t flags = extra[position + 4];
    FileTime* targets[3] = {&item->write_time, &item->access_time, &item->creation_time};
    for (int bit = 0; bit < 3; ++bit) {
      if (!(flags & (1 << bit))) continue;
      if (at + 4 > end) return;
      *targets[bit] = UnixTimeToFileTime(Get32(extra + at));
      at += 4;
    }
    return;
  }
}

}  // namespace

ZipStatus DescribeEntry(ZipArchive* archive, int index, StoredZipItem* item) {
  if (archive == nullptr || index < -1 ||
      (index >= 0 && static_cast<uint32_t>(index) >= archive->entry_count)) {
    return ZipBadArgument;
  }
  if (index == -1) {
    *item = StoredZipItem{};
    item->index = static_cast<int32_t>(archive->entry_count);
    return ZipOk;
  }
  // A central header on the way that cannot be read ends the walk: the entry is unreachable.
  if (MoveToEntry(archive, index) != 0) return ZipHeaderMismatch;
  int64_t extra_offset = 0;
  uint16_t extra_length = 0;
  if (CheckLocalHeader(archive, &extra_offset, &extra_length) != 0) return ZipHeaderMismatch;
  std::vector<unsigned char> extra(extra_length);
  if (extra_length > 0 &&
      !ReadAt(archive, extra_offset + archive->prefix_length, extra.data(), extra_length)) {
    return ZipExtraUnreadable;
  }
  const CentralHeader& h = archive->current;
  item->index = index;
  std::memcpy(item->name, archive->current_name, ZipNameCapacity);
  item->compressed_size = h.compressed_size;
  item->uncompressed_size = h.uncompressed_size;
  item->attributes = AttributesFromExternal(h.external_attributes);
  const FileTime dos = DosDateTimeToFileTime(static_cast<uint16_t>(h.dos_date_time >> 16),
                                             static_cast<uint16_t>(h.dos_date_time & 0xffff));
  item->access_time = item->creation_time = item->write_time = dos;
  ApplyExtendedTimestamp(extra.data(), extra.size(), item);
  return ZipOk;
}

int OpenMember(ZipArchive* archive) {
  if (archive == nullptr || !archive->current_valid) return ZipBadParameter;
  if (archive->open_member != nullptr) CloseMember(archive);
  int64_t extra_offset = 0;
  uint16_t extra_length = 0;
  if (CheckLocalHeader(archive, &extra_offset, &extra_length) != 0) return ZipBadArchive;
  auto* member = new (std::nothrow) MemberReader{};
  if (member == nullptr) return ZipNoMemory;
  member->input = new (std::nothrow) unsigned char[ZipInputBlock];
  if (member->input == nullptr) {
    delete member;
    return ZipNoMemory;
  }
  const CentralHeader& h = archive->current;
  member->expected_crc = h.crc;
  member->compressed_left = h.compressed_size;
  member->uncompressed_left = h.uncompressed_size;
  member->method = h.method;
  member->archive_position = extra_offset + extra_length;
  member->running_crc = 0;
  if (member->method == 8) {
    // Raw deflate: no zlib header, 32 KB window. A failed set-up shows in the first read.
    member->stream_ready = inflateInit2(&member->stream, -MAX_WBITS) == Z_OK;
  }
  archive->open_member = member;
  return 0;
}

int ReadMember(ZipArchive* archive, void* buffer, uint32_t length) {
  MemberReader* member = archive == nullptr ? nullptr : archive->open_member;
  if (member == nullptr) return ZipBadParameter;
  length = std::min({length, member->uncompressed_left, uint32_t{0x7fffffff}});
  if (length == 0) return 0;
  auto* out = static_cast<unsigned char*>(buffer);
  uint32_t produced = 0;

  if (member->method == 0) {
    // Stored data go straight from the file into the caller's buffer.
    const uint32_t wanted = std::min(length, member->compressed_left);
    if (wanted > 0) {
      const int64_t got = PreadFully(archive->source, out, wanted,
                                     member->archive_position + archive->prefix_length);
      if (got != wanted) return ZipReadFailure;
      member->archive_position += wanted;
      member->compressed_left -= wanted;
      produced = wanted;
    }
  } else {
    z_stream& stream = member->stream;
    if (!member->stream_ready) return Z_STREAM_ERROR;
    stream.next_out = out;
    stream.avail_out = length;
    while (stream.avail_out > 0) {
      if (stream.avail_in == 0 && member->compressed_left > 0) {
        const uint32_t block = std::min<uint32_t>(ZipInputBlock, member->compressed_left);
        if (PreadFully(archive->source, member->input, block,
                       member->archive_position + archive->prefix_length) != block) {
          return ZipReadFailure;
        }
        member->archive_position += block;
        member->compressed_left -= block;
        stream.next_in = member->input;
        stream.avail_in = block;
      }
      const int result = inflate(&stream, Z_SYNC_FLUSH);
      if (result == Z_STREAM_END) break;
      // Z_BUF_ERROR here means the compressed bytes ran out before the stream ended.
      if (result != Z_OK) return result < 0 ? result : Z_DATA_ERROR;
    }
    produced = length - stream.avail_out;
  }
  member->running_crc = static_cast<uint32_t>(crc32(member->running_crc, out, produced));
  member->uncompressed_left -= produced;
  return static_cast<int>(produced);
}

int CloseMember(ZipArchive* archive) {
  MemberReader* member = archive == nullptr ? nullptr : archive->open_member;
  if (member == nullptr) return 0;
  const int status =
      member->uncompressed_left == 0 && member->running_crc != member->expected_crc
          ? ZipCrcFailed
          : 0;
  ReleaseMember(member);
  archive->open_member = nullptr;
  return status;
}

uint32_t MemberBytesLeft(const ZipArchive* archive) {
  return archive != nullptr && archive->open_member != nullptr
             ? archive->open_member->uncompressed_left
             : 0;
}

void CloseZipArchive(ZipArchive* archive) {
  if (archive == nullptr) return;
  CloseMember(archive);
  close(archive->source);
  delete archive;
}
