#include "zip/zip_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <libdeflate.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "zip/zip_methods.h"
#include "zip/zip_paths.h"

namespace {

constexpr uint32_t EndRecordSignature = 0x06054b50;
constexpr uint32_t CentralSignature = 0x02014b50;
constexpr uint32_t LocalSignature = 0x04034b50;
constexpr uint32_t Zip64EndSignature = 0x06064b50;
constexpr uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr int Zip64EndSize = 56;  // without its extensible data
constexpr int Zip64LocatorSize = 20;
constexpr uint16_t Zip64ExtraId = 0x0001;
constexpr uint32_t Saturated32 = 0xFFFFFFFF;
constexpr uint16_t Saturated16 = 0xFFFF;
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
uint64_t Get64(const unsigned char* p) { return Get32(p) | uint64_t{Get32(p + 4)} << 32; }

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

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

// Exactly length bytes at a file offset.
bool ReadExactly(int fd, void* out, size_t length, int64_t offset) {
  return offset >= 0 && PreadFully(fd, out, length, offset) == static_cast<int64_t>(length);
}

}  // namespace

const char* ZipStatusText(int status) {
  switch (status) {
    case ZipOk: return "ok";
    case ZipCannotOpen: return "cannot open or create the file";
    case ZipWriteError: return "member data cannot be read, inflated or written";
    case ZipHeaderMismatch: return "local header unreadable or inconsistent with the directory";
    case ZipExtraUnreadable: return "local extra field unreadable";
    case ZipUnsafeName: return "refused: absolute name, \"..\" component or NUL byte";
    case ZipSymbolicLink: return "refused: symbolic link";
    case ZipEncrypted: return "refused: encrypted entry";
    case ZipCrcMismatch: return "CRC-32 mismatch, file removed";
    case ZipOverlap:
      return "refused: its data overlap another member's or the central directory";
    case ZipNameTooLong: return "refused: name too long for the file system";
    case ZipNameCollision: return "refused: an earlier entry is written to the same file";
    case ZipUnsupportedMethod: return "refused: unsupported compression method";
    case ZipDamaged: return "damaged archive";
    case ZipNoSpace: return "not enough free space";
    case ZipBadArgument: return "bad argument";
    default: return "unknown status";
  }
}

std::string ZipEntryStatusText(const ZipArchive* archive, int index, ZipStatus status) {
  if (archive == nullptr || index < 0 || static_cast<uint32_t>(index) >= archive->entry_count) {
    return ZipStatusText(status);
  }
  const ZipEntry& e = archive->entries[index];
  if (status == ZipEncrypted) {
    if (e.method == ZipMethodAes) return "refused: encrypted entry (AES)";
    if (e.flags & ZipFlagStrongEncryption) return "refused: encrypted entry (strong encryption)";
    return "refused: encrypted entry (traditional zip encryption)";
  }
  if (status == ZipUnsupportedMethod) {
    const char* name = ZipMethodName(e.method);
    char text[120];
    std::snprintf(text, sizeof text, "refused: compression method %u%s%s%s is not supported",
                  static_cast<unsigned>(e.method), name ? " (" : "", name ? name : "",
                  name ? ")" : "");
    return text;
  }
  return ZipStatusText(status);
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

bool IsSymbolicLink(const CentralHeader& h) {
  const uint32_t unix_mode = h.external_attributes >> 16;
  return (h.version_made_by >> 8) == 3 && (unix_mode & S_IFMT) == S_IFLNK;
}

CentralHeader ParseCentralHeader(const unsigned char* p) {
  CentralHeader h;
  h.version_made_by = Get16(p + 4);
  h.version_needed = Get16(p + 6);
  h.flags = Get16(p + 8);
  h.method = Get16(p + 10);
  h.dos_date_time = Get32(p + 12);
  h.crc = Get32(p + 16);
  h.compressed_size = Get32(p + 20);
  h.uncompressed_size = Get32(p + 24);
  h.name_length = Get16(p + 28);
  h.extra_length = Get16(p + 30);
  h.comment_length = Get16(p + 32);
  h.starting_disk = Get16(p + 34);
  h.internal_attributes = Get16(p + 36);
  h.external_attributes = Get32(p + 38);
  h.local_header_offset = Get32(p + 42);
  return h;
}

// Sequential reads through the central directory, a block at a time.
class DirectoryReader {
 public:
  explicit DirectoryReader(int fd) : fd_(fd) {}
  bool Read(int64_t offset, void* out, size_t length) {
    if (length == 0) return true;
    if (length > sizeof block_) return ReadExactly(fd_, out, length, offset);
    if (offset < start_ || offset + static_cast<int64_t>(length) > start_ + length_) {
      const int64_t got = PreadFully(fd_, block_, sizeof block_, offset);
      start_ = offset;
      length_ = got < 0 ? 0 : got;
      if (got < static_cast<int64_t>(length)) return false;
    }
    std::memcpy(out, block_ + (offset - start_), length);
    return true;
  }

 private:
  int fd_;
  int64_t start_ = 0;
  int64_t length_ = 0;
  unsigned char block_[16384];
};

// The values a Zip64 extra field block (id 1) gives, in the format's order, each present only
// where its classic field is saturated (wanted[k]); sizes 8, 8, 8 and 4 bytes. found is false
// when the field holds no such block; then the classic values stand.
struct Zip64Values {
  bool found = false;
  uint64_t value[3] = {};  // uncompressed size, compressed size, local header offset
};

// False when the block is there but too short for a value it must hold.
bool ReadZip64Extra(const unsigned char* extra, size_t length, const bool wanted[3],
                    Zip64Values* out) {
  size_t position = 0;
  while (position + 4 <= length) {
    const uint16_t id = Get16(extra + position);
    const size_t size = Get16(extra + position + 2);
    const size_t body = position + 4;
    if (body + size > length) return true;  // a cut block: none of ours follows
    if (id == Zip64ExtraId) {
      out->found = true;
      size_t at = 0;
      for (int k = 0; k < 3; ++k) {
        if (!wanted[k]) continue;
        if (at + 8 > size) return false;
        out->value[k] = Get64(extra + body + at);
        at += 8;
      }
      return true;
    }
    position = body + size;
  }
  return true;
}

// What the central directory says about one member, Zip64 values resolved.
struct MemberPlace {
  uint64_t compressed;
  uint64_t uncompressed;
  uint64_t local_offset;
};

// Checks entry's local header against its central header h and resolved place; on success
// sets where its extra field and data lie. Returns false for an unreadable, foreign or
// inconsistent header.
bool CheckLocalHeader(const ZipArchive* archive, const CentralHeader& h, const MemberPlace& place,
                      ZipEntry* entry) {
  const int fd = archive->source;
  // Offsets past the file cannot hold a header (and would overflow below).
  if (place.local_offset >= static_cast<uint64_t>(archive->file_size)) return false;
  const int64_t at = static_cast<int64_t>(place.local_offset) + archive->prefix_length;
  unsigned char header[LocalHeaderSize];
  if (!ReadExactly(fd, header, sizeof header, at)) return false;
  if (Get32(header) != LocalSignature) return false;
  const uint16_t flags = Get16(header + 6);
  const uint16_t method = Get16(header + 8);
  if (method != h.method) return false;
  if (Get16(header + 26) != h.name_length) return false;
  const uint16_t extra_length = Get16(header + 28);
  if ((flags & FlagDataDescriptor) == 0) {
    if (Get32(header + 14) != h.crc) return false;
    uint64_t compressed = Get32(header + 18);
    uint64_t uncompressed = Get32(header + 22);
    if (compressed == Saturated32 || uncompressed == Saturated32) {
      // The local Zip64 block holds both sizes, uncompressed first; a writer that gives only
      // the saturated one is read that way too.
      std::vector<unsigned char> extra(extra_length);
      if (!ReadExactly(fd, extra.data(), extra.size(), at + LocalHeaderSize + h.name_length)) {
        return false;
      }
      const bool both[3] = {true, true, false};
      Zip64Values values;
      if (ReadZip64Extra(extra.data(), extra.size(), both, &values) && values.found) {
        uncompressed = values.value[0];
        compressed = values.value[1];
      } else {
        const bool one[3] = {uncompressed == Saturated32, compressed == Saturated32, false};
        values = Zip64Values{};
        if (!ReadZip64Extra(extra.data(), extra.size(), one, &values)) return false;
        if (values.found) {
          if (one[0]) uncompressed = values.value[0];
          if (one[1]) compressed = values.value[1];
        }
      }
    }
    if (compressed != place.compressed || uncompressed != place.uncompressed) return false;
  }
  entry->local_extra_length = extra_length;
  entry->data_offset = at + LocalHeaderSize + h.name_length + extra_length;
  return true;
}

std::string Sentence(const char* format, long long a, long long b = 0) {
  char text[200];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// Members whose bytes (local header to the end of the data) share any byte with another
// member's, or reach into the central directory, are refused, every one of them: an archive
// that points many entries at one member would otherwise write it again and again.
void RefuseOverlaps(ZipArchive* archive, int64_t directory_start) {
  std::vector<ZipEntry>& entries = archive->entries;
  auto start_of = [&](uint32_t i) {
    const ZipEntry& e = entries[i];
    return e.data_offset - e.local_extra_length - e.name_length - LocalHeaderSize;
  };
  // A compressed size beyond the file's reaches into the directory whatever it is; capped so
  // that the sum cannot overflow.
  auto end_of = [&](uint32_t i) {
    return entries[i].data_offset +
           static_cast<int64_t>(std::min<uint64_t>(entries[i].compressed_size,
                                                   static_cast<uint64_t>(archive->file_size)));
  };
  auto refuse = [&](uint32_t i) {
    if (entries[i].refusal == ZipOk) entries[i].refusal = ZipOverlap;
  };
  std::vector<uint32_t> order;  // indices only: this runs on the whole directory at once
  order.reserve(entries.size());
  for (uint32_t i = 0; i < entries.size(); ++i) {
    if (entries[i].data_offset >= 0) order.push_back(i);
  }
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return start_of(a) < start_of(b); });
  // Sweep in order of start: a member that begins before the furthest end seen so far overlaps
  // the member holding that end.
  int64_t furthest = -1;
  uint32_t holder = 0;
  for (uint32_t i : order) {
    if (end_of(i) > directory_start) refuse(i);
    if (start_of(i) < furthest) {
      refuse(i);
      refuse(holder);
    }
    if (end_of(i) > furthest) {
      furthest = end_of(i);
      holder = i;
    }
  }
}

// Two file entries whose names lead to one path: the first in the directory is written, the
// later ones are refused, so no entry silently replaces another's file.
void RefuseCollisions(ZipArchive* archive, const std::vector<uint64_t>& path_hashes) {
  std::vector<uint32_t> files;
  for (uint32_t i = 0; i < archive->entries.size(); ++i) {
    const ZipEntry& e = archive->entries[i];
    if (e.refusal == ZipOk && !e.is_folder) files.push_back(i);
  }
  std::sort(files.begin(), files.end(), [&](uint32_t a, uint32_t b) {
    return path_hashes[a] != path_hashes[b] ? path_hashes[a] < path_hashes[b] : a < b;
  });
  for (size_t run = 0; run < files.size();) {
    size_t end = run + 1;
    while (end < files.size() && path_hashes[files[end]] == path_hashes[files[run]]) ++end;
    if (end - run > 1) {
      // Equal hashes: compare the paths themselves.
      std::vector<std::pair<std::string, uint32_t>> paths;
      for (size_t k = run; k < end; ++k) {
        std::string name, path;
        CentralHeader h;
        ReadEntryHeader(archive, static_cast<int>(files[k]), &h, &name);
        NormalizeEntryPath(name, &path);
        paths.emplace_back(std::move(path), files[k]);
      }
      std::sort(paths.begin(), paths.end());
      for (size_t k = 1; k < paths.size(); ++k) {
        if (paths[k].first == paths[k - 1].first) {
          archive->entries[paths[k].second].refusal = ZipNameCollision;
        }
      }
    }
    run = end;
  }
}

// Reads the central directory whole, as its size in the end record declares it: the headers
// must fill it exactly and number what the end record counts. Fills the entry table.
int ScanDirectory(ZipArchive* archive, std::string* reason) {
  // OpenZipArchive has checked that the directory lies inside the file.
  const int64_t start = static_cast<int64_t>(archive->directory_offset) + archive->prefix_length;
  const int64_t end = start + static_cast<int64_t>(archive->directory_size);
  const uint32_t count = archive->entry_count;
  auto damaged = [&](std::string text) {
    if (reason != nullptr) *reason = std::move(text);
    return ZipBadArchive;
  };
  DirectoryReader reader(archive->source);
  // Every central header takes at least CentralHeaderSize bytes: an overstated count must not
  // make the table large before the headers are read.
  const size_t expected = std::min<uint64_t>(count, archive->directory_size / CentralHeaderSize);
  archive->entries.reserve(expected);
  std::vector<uint64_t> path_hashes;
  path_hashes.reserve(expected);
  std::string name, path;
  std::vector<unsigned char> extra;
  int64_t position = start;
  while (position < end) {
    const long long index = static_cast<long long>(archive->entries.size());
    if (archive->entries.size() == count) {
      return damaged(Sentence("the end record counts %lld entries, the central directory holds "
                              "more",
                              count));
    }
    unsigned char raw[CentralHeaderSize];
    if (end - position < CentralHeaderSize || !reader.Read(position, raw, sizeof raw)) {
      return damaged(Sentence("central header %lld runs past the end of the directory", index));
    }
    if (Get32(raw) != CentralSignature) {
      return damaged(index == 0 ? "the central directory is not where the end record says"
                                : Sentence("central header %lld is not where the directory says",
                                           index));
    }
    const CentralHeader h = ParseCentralHeader(raw);
    const int64_t length = int64_t{CentralHeaderSize} + h.name_length + h.extra_length +
                           h.comment_length;
    name.resize(h.name_length);
    if (position + length > end || !reader.Read(position + CentralHeaderSize, name.data(),
                                                name.size())) {
      return damaged(Sentence("central header %lld runs past the end of the directory", index));
    }
    MemberPlace place{h.compressed_size, h.uncompressed_size, h.local_header_offset};
    const bool wanted[3] = {h.uncompressed_size == Saturated32, h.compressed_size == Saturated32,
                            h.local_header_offset == Saturated32};
    if (wanted[0] || wanted[1] || wanted[2]) {
      // Saturated fields: their values are in the Zip64 extra field, when it is there.
      extra.resize(h.extra_length);
      Zip64Values values;
      if (!reader.Read(position + CentralHeaderSize + h.name_length, extra.data(),
                       extra.size()) ||
          !ReadZip64Extra(extra.data(), extra.size(), wanted, &values)) {
        return damaged(Sentence("central header %lld: its Zip64 extra field lacks a size or "
                                "offset that its header marks as there",
                                index));
      }
      if (values.found) {
        if (wanted[0]) place.uncompressed = values.value[0];
        if (wanted[1]) place.compressed = values.value[1];
        if (wanted[2]) place.local_offset = values.value[2];
      }
    }
    ZipEntry e{};
    e.central_offset = position;
    e.data_offset = -1;
    e.compressed_size = place.compressed;
    e.uncompressed_size = place.uncompressed;
    e.crc = h.crc;
    e.method = h.method;
    e.flags = h.flags;
    e.name_length = h.name_length;
    e.is_folder = (AttributesFromExternal(h.external_attributes) & ZipAttrDirectory) != 0 ||
                  (!name.empty() && (name.back() == '/' || name.back() == '\\'));
    e.refusal = ZipOk;
    if (!CheckLocalHeader(archive, h, place, &e)) {
      e.data_offset = -1;
      e.refusal = ZipHeaderMismatch;
    } else if ((h.flags & ZipFlagEncrypted) || h.method == ZipMethodAes) {
      e.refusal = ZipEncrypted;
    } else if (!ZipMethodReadable(h.method)) {
      e.refusal = ZipUnsupportedMethod;
    } else if (IsSymbolicLink(h)) {
      e.refusal = ZipSymbolicLink;
    } else {
      e.refusal = NormalizeEntryPath(name, &path);
    }
    archive->entries.push_back(e);
    path_hashes.push_back(e.refusal == ZipOk ? std::hash<std::string>()(path) : 0);
    position += length;
  }
  if (archive->entries.size() != count) {
    return damaged(Sentence("the end record counts %lld entries, the central directory holds %lld",
                            count, static_cast<long long>(archive->entries.size())));
  }
  RefuseOverlaps(archive, start);
  RefuseCollisions(archive, path_hashes);
  archive->unpacked_size = 0;
  for (const ZipEntry& e : archive->entries) {
    if (e.refusal == ZipOk && !e.is_folder) {
      archive->unpacked_size = SaturatingAdd(archive->unpacked_size, e.uncompressed_size);
    }
  }
  return 0;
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

void ReleaseMemberBuffers(MemberReader* member) {
  if (member->stream_ready) inflateEnd(&member->stream);
  member->stream_ready = false;
  CloseZipDecoder(member->decoder);
  member->decoder = nullptr;
  delete[] member->input;
  member->input = nullptr;
}

}  // namespace

ZipArchive* OpenZipArchive(int fd, int* status, std::string* reason) {
  auto* archive = new (std::nothrow) ZipArchive{};
  auto fail = [&](int code, const char* text) -> ZipArchive* {
    close(fd);
    delete archive;
    *status = code;
    if (reason != nullptr && text != nullptr) *reason = text;
    return nullptr;
  };
  if (archive == nullptr) return fail(ZipNoMemory, "out of memory");
  archive->source = fd;
  archive->current_index = -1;
  archive->open_member = nullptr;

  // An end record at offset 0 is an empty archive: it opens, with no entries.
  const int64_t end = FindEndRecord(archive);
  if (end < 0) return fail(ZipReadFailure, "no zip end record in the last 64 KB of the file");
  unsigned char record[EndRecordSize];
  if (!ReadExactly(fd, record, sizeof record, end)) {
    return fail(ZipReadFailure, "the end record is cut off");
  }
  const uint16_t this_disk = Get16(record + 4);
  const uint16_t directory_disk = Get16(record + 6);
  const uint16_t entries_here = Get16(record + 8);
  const uint16_t entries_total = Get16(record + 10);
  const uint32_t classic_size = Get32(record + 12);
  const uint32_t classic_offset = Get32(record + 16);
  archive->comment_length = Get16(record + 20);
  if (entries_here != entries_total || this_disk != 0 || directory_disk != 0) {
    return fail(ZipBadArchive, "the archive spans several disks");
  }
  uint64_t count = entries_total;
  uint64_t size = classic_size;
  uint64_t offset = classic_offset;
  // Where the directory must end: at the end record, or at the Zip64 end record when a locator
  // right before the end record points to one.
  int64_t limit = end;
  unsigned char locator[Zip64LocatorSize];
  if (end >= Zip64LocatorSize + Zip64EndSize &&
      ReadExactly(fd, locator, sizeof locator, end - Zip64LocatorSize) &&
      Get32(locator) == Zip64LocatorSignature) {
    const int64_t locator_position = end - Zip64LocatorSize;
    if (Get32(locator + 4) != 0 || Get32(locator + 16) > 1) {
      return fail(ZipBadArchive, "the archive spans several disks");
    }
    // The record lies before its locator: at the offset the locator gives, or, in an archive
    // with something put in front of it, right before the locator.
    const uint64_t declared = Get64(locator + 8);
    if (declared > static_cast<uint64_t>(locator_position - Zip64EndSize)) {
      return fail(ZipBadArchive, "the Zip64 end record locator points outside the archive");
    }
    unsigned char z[Zip64EndSize];
    int64_t position = static_cast<int64_t>(declared);
    if (!ReadExactly(fd, z, sizeof z, position)) return fail(ZipReadFailure, "read failure");
    if (Get32(z) != Zip64EndSignature) {
      position = locator_position - Zip64EndSize;
      if (!ReadExactly(fd, z, sizeof z, position) || Get32(z) != Zip64EndSignature) {
        return fail(ZipBadArchive, "no Zip64 end record where its locator says");
      }
    }
    const uint64_t record_size = Get64(z + 4);
    if (record_size < Zip64EndSize - 12 ||
        record_size > static_cast<uint64_t>(locator_position - position - 12)) {
      return fail(ZipBadArchive, "the Zip64 end record runs past its locator");
    }
    const uint64_t z_here = Get64(z + 24);
    const uint64_t z_total = Get64(z + 32);
    if (Get32(z + 16) != 0 || Get32(z + 20) != 0 || z_here != z_total) {
      return fail(ZipBadArchive, "the archive spans several disks");
    }
    const uint64_t z_size = Get64(z + 40);
    const uint64_t z_offset = Get64(z + 48);
    // A classic field that is not saturated is a real value and must agree.
    if (entries_total != Saturated16 && entries_total != z_total) {
      return fail(ZipBadArchive,
                  "the Zip64 end record and the end record disagree on the number of entries");
    }
    if (classic_size != Saturated32 && classic_size != z_size) {
      return fail(ZipBadArchive,
                  "the Zip64 end record and the end record disagree on the directory's size");
    }
    if (classic_offset != Saturated32 && classic_offset != z_offset) {
      return fail(ZipBadArchive,
                  "the Zip64 end record and the end record disagree on the directory's offset");
    }
    count = z_total;
    size = z_size;
    offset = z_offset;
    limit = position;
    archive->zip64 = true;
  }
  // Each bound first on its own, so that the sum cannot overflow.
  if (size > static_cast<uint64_t>(limit) || offset > static_cast<uint64_t>(limit) ||
      offset + size > static_cast<uint64_t>(limit)) {
    return fail(ZipBadArchive, archive->zip64
                                   ? "the central directory reaches past the Zip64 end record"
                                   : "the central directory reaches past the end record");
  }
  // Entries are numbered with an int; no real directory comes near that many.
  if (count > static_cast<uint64_t>(INT32_MAX)) {
    return fail(ZipBadArchive, "the end record counts more entries than this reader can hold");
  }
  archive->entry_count = static_cast<uint32_t>(count);
  archive->directory_size = size;
  archive->directory_offset = offset;
  archive->end_record_position = end;
  archive->prefix_length = limit - static_cast<int64_t>(offset + size);
  std::string why;
  const int scanned = ScanDirectory(archive, &why);
  if (scanned != 0) return fail(scanned, why.c_str());
  *status = 0;
  return archive;
}

int ReadEntryHeader(const ZipArchive* archive, int index, CentralHeader* header,
                    std::string* name) {
  if (archive == nullptr || index < 0 || static_cast<uint32_t>(index) >= archive->entry_count) {
    return ZipBadParameter;
  }
  // The header and, in the usual case, the whole name in one read.
  unsigned char raw[CentralHeaderSize + 512];
  const int64_t offset = archive->entries[index].central_offset;
  const int64_t got = PreadFully(archive->source, raw, sizeof raw, offset);
  if (got < CentralHeaderSize) return ZipReadFailure;
  if (Get32(raw) != CentralSignature) return ZipBadArchive;
  *header = ParseCentralHeader(raw);
  if (name == nullptr) return 0;
  const size_t length = header->name_length;
  const size_t here = std::min<size_t>(length, static_cast<size_t>(got) - CentralHeaderSize);
  name->assign(reinterpret_cast<const char*>(raw + CentralHeaderSize), here);
  if (here < length) {
    name->resize(length);
    if (!ReadExactly(archive->source, name->data() + here, length - here,
                     offset + CentralHeaderSize + static_cast<int64_t>(here))) {
      return ZipReadFailure;
    }
  }
  return 0;
}

ZipStatus DescribeEntryAt(const ZipArchive* archive, int index, StoredZipItem* item,
                          CentralHeader* header) {
  if (archive == nullptr || index < -1 ||
      (index >= 0 && static_cast<uint32_t>(index) >= archive->entry_count)) {
    return ZipBadArgument;
  }
  if (index == -1) {
    *item = StoredZipItem{};
    item->index = static_cast<int32_t>(archive->entry_count);
    return ZipOk;
  }
  const ZipEntry& e = archive->entries[index];
  CentralHeader h;
  std::string name;
  if (e.data_offset < 0 || ReadEntryHeader(archive, index, &h, &name) != 0) {
    return ZipHeaderMismatch;
  }
  std::vector<unsigned char> extra(e.local_extra_length);
  if (!extra.empty() && !ReadExactly(archive->source, extra.data(), extra.size(),
                                     e.data_offset - e.local_extra_length)) {
    return ZipExtraUnreadable;
  }
  item->index = index;
  item->name = std::move(name);
  item->compressed_size = e.compressed_size;
  item->uncompressed_size = e.uncompressed_size;
  item->attributes = AttributesFromExternal(h.external_attributes);
  const FileTime dos = DosDateTimeToFileTime(static_cast<uint16_t>(h.dos_date_time >> 16),
                                             static_cast<uint16_t>(h.dos_date_time & 0xffff));
  item->access_time = item->creation_time = item->write_time = dos;
  ApplyExtendedTimestamp(extra.data(), extra.size(), item);
  if (header != nullptr) *header = h;
  return ZipOk;
}

ZipStatus CentralWriteTime(const ZipArchive* archive, int index, FileTime* write_time) {
  CentralHeader h;
  if (archive == nullptr || index < 0 || static_cast<uint32_t>(index) >= archive->entry_count) {
    return ZipBadArgument;
  }
  if (ReadEntryHeader(archive, index, &h, nullptr) != 0) return ZipDamaged;
  StoredZipItem item;
  item.write_time = DosDateTimeToFileTime(static_cast<uint16_t>(h.dos_date_time >> 16),
                                          static_cast<uint16_t>(h.dos_date_time & 0xffff));
  std::vector<unsigned char> extra(h.extra_length);
  if (!extra.empty() &&
      !ReadExactly(archive->source, extra.data(), extra.size(),
                   archive->entries[index].central_offset + CentralHeaderSize + h.name_length)) {
    return ZipExtraUnreadable;
  }
  // The central copy of the field holds the modification time only, whatever its flags say of
  // the local one; the first time in it is that.
  ApplyExtendedTimestamp(extra.data(), extra.size(), &item);
  *write_time = item.write_time;
  return ZipOk;
}

uint32_t ZipCrc32(uint32_t crc, const void* data, size_t length) {
  return length == 0 ? crc : libdeflate_crc32(crc, data, length);
}

int OpenMemberReader(const ZipArchive* archive, int index, MemberReader* member) {
  if (archive == nullptr || index < 0 || static_cast<uint32_t>(index) >= archive->entry_count) {
    return ZipBadParameter;
  }
  const ZipEntry& e = archive->entries[index];
  if (e.data_offset < 0) return ZipBadArchive;
  *member = MemberReader{};
  member->input = new (std::nothrow) unsigned char[ZipInputBlock];
  if (member->input == nullptr) return ZipNoMemory;
  member->expected_crc = e.crc;
  member->compressed_left = e.compressed_size;
  member->uncompressed_left = e.uncompressed_size;
  member->method = e.method;
  member->file_position = e.data_offset;
  if (member->method == ZipMethodDeflated) {
    // Raw deflate: no zlib header, 32 KB window. A failed set-up shows in the first read.
    member->stream_ready = inflateInit2(&member->stream, -MAX_WBITS) == Z_OK;
  } else if (member->method != ZipMethodStored) {
    // Likewise: no decoder (an unsupported method, no memory) fails the first read.
    member->decoder = OpenZipDecoder(e.method, e.uncompressed_size);
  }
  return 0;
}

namespace {

// Fills member->input with the next block of compressed bytes when it is empty and some are
// left. False on a read failure.
bool Refill(const ZipArchive* archive, MemberReader* member, const unsigned char** next,
            size_t* available) {
  if (*available > 0 || member->compressed_left == 0) return true;
  const size_t block = static_cast<size_t>(
      std::min<uint64_t>(ZipInputBlock, member->compressed_left));
  if (!ReadExactly(archive->source, member->input, block, member->file_position)) return false;
  member->file_position += static_cast<int64_t>(block);
  member->compressed_left -= block;
  *next = member->input;
  *available = block;
  return true;
}

// Decodes up to length bytes of a compressed member into out; sets *produced. Returns 0 or a
// negative status. Stops early at the end of the stream (member->stream_ended).
int Decode(const ZipArchive* archive, MemberReader* member, unsigned char* out, uint32_t length,
           uint32_t* produced) {
  *produced = 0;
  if (member->stream_ended) return 0;
  if (member->method == ZipMethodDeflated) {
    z_stream& stream = member->stream;
    if (!member->stream_ready) return Z_STREAM_ERROR;
    stream.next_out = out;
    stream.avail_out = length;
    while (stream.avail_out > 0) {
      const unsigned char* next = stream.next_in;
      size_t available = stream.avail_in;
      if (!Refill(archive, member, &next, &available)) return ZipReadFailure;
      stream.next_in = const_cast<unsigned char*>(next);
      stream.avail_in = static_cast<uInt>(available);
      const int result = inflate(&stream, Z_SYNC_FLUSH);
      if (result == Z_STREAM_END) {
        member->stream_ended = true;
        break;
      }
      // Z_BUF_ERROR here means the compressed bytes ran out before the stream ended.
      if (result != Z_OK) return result < 0 ? result : Z_DATA_ERROR;
    }
    *produced = length - stream.avail_out;
    return 0;
  }
  if (member->decoder == nullptr) return ZipBadArchive;
  uint32_t done = 0;
  while (done < length) {
    if (!Refill(archive, member, &member->pending, &member->pending_length)) {
      return ZipReadFailure;
    }
    const bool last = member->compressed_left == 0;
    const size_t before = member->pending_length;
    size_t made = length - done;
    const ZipDecodeResult result = ZipDecode(member->decoder, &member->pending,
                                             &member->pending_length, out + done, &made, last);
    done += static_cast<uint32_t>(made);
    if (result == ZipDecodeResult::Error) return ZipBadArchive;
    if (result == ZipDecodeResult::End) {
      member->stream_ended = true;
      break;
    }
    // Nothing taken and nothing made: the stream is cut short (or the decoder is stuck).
    if (made == 0 && before == member->pending_length) return ZipBadArchive;
  }
  *produced = done;
  return 0;
}

}  // namespace

int ReadMemberData(const ZipArchive* archive, MemberReader* member, void* buffer,
                   uint32_t length) {
  if (archive == nullptr || member == nullptr || member->input == nullptr) {
    return ZipBadParameter;
  }
  length = static_cast<uint32_t>(
      std::min<uint64_t>({length, member->uncompressed_left, uint64_t{0x7fffffff}}));
  auto* out = static_cast<unsigned char*>(buffer);
  uint32_t produced = 0;

  if (member->method == ZipMethodStored) {
    if (length == 0) return 0;
    // Stored data go straight from the file into the caller's buffer.
    const uint32_t wanted =
        static_cast<uint32_t>(std::min<uint64_t>(length, member->compressed_left));
    if (wanted > 0) {
      if (!ReadExactly(archive->source, out, wanted, member->file_position)) {
        return ZipReadFailure;
      }
      member->file_position += wanted;
      member->compressed_left -= wanted;
      produced = wanted;
    }
  } else if (length == 0) {
    // Every declared byte is out: the stream must end here. One more byte means it unpacks
    // past its declared size (a bomb, or a size that lies); no end means it is cut short.
    if (member->uncompressed_left != 0) return 0;
    if (member->stream_ended) {
      // The decoders that stop at the end of one stream (or, for LZMA, at the declared size)
      // leave what follows unread: bytes there are a further stream, or data past the size.
      const bool leftover = member->decoder != nullptr &&
                            (member->pending_length > 0 || member->compressed_left > 0);
      return leftover ? ZipBadArchive : 0;
    }
    unsigned char probe;
    uint32_t extra = 0;
    const int status = Decode(archive, member, &probe, 1, &extra);
    if (status != 0) return status;
    if (extra != 0 || !member->stream_ended) return ZipBadArchive;
    return ReadMemberData(archive, member, buffer, 0);
  } else {
    const int status = Decode(archive, member, out, length, &produced);
    if (status != 0) return status;
  }
  if (!member->crc_by_caller) {
    member->running_crc = ZipCrc32(member->running_crc, out, produced);
  }
  member->uncompressed_left -= produced;
  return static_cast<int>(produced);
}

int CloseMemberReader(MemberReader* member) {
  if (member == nullptr || member->input == nullptr) return 0;
  const int status =
      member->uncompressed_left == 0 && member->running_crc != member->expected_crc
          ? ZipCrcFailed
          : 0;
  ReleaseMemberBuffers(member);
  return status;
}

ZipStatus DescribeEntry(ZipArchive* archive, int index, StoredZipItem* item) {
  const ZipStatus status = DescribeEntryAt(archive, index, item);
  // Even an entry that cannot be described becomes current: opening its member then says why.
  if (archive != nullptr && status != ZipBadArgument && index >= 0) {
    archive->current_index = index;
  }
  return status;
}

int OpenMember(ZipArchive* archive) {
  if (archive == nullptr || archive->current_index < 0) return ZipBadParameter;
  if (archive->open_member != nullptr) CloseMember(archive);
  auto* member = new (std::nothrow) MemberReader{};
  if (member == nullptr) return ZipNoMemory;
  const int status = OpenMemberReader(archive, archive->current_index, member);
  if (status != 0) {
    CloseMemberReader(member);
    delete member;
    return status;
  }
  archive->open_member = member;
  return 0;
}

int ReadMember(ZipArchive* archive, void* buffer, uint32_t length) {
  if (archive == nullptr || archive->open_member == nullptr) return ZipBadParameter;
  return ReadMemberData(archive, archive->open_member, buffer, length);
}

int CloseMember(ZipArchive* archive) {
  if (archive == nullptr || archive->open_member == nullptr) return 0;
  const int status = CloseMemberReader(archive->open_member);
  delete archive->open_member;
  archive->open_member = nullptr;
  return status;
}

void CloseZipArchive(ZipArchive* archive) {
  if (archive == nullptr) return;
  CloseMember(archive);
  close(archive->source);
  delete archive;
}
