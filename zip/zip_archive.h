// Zip archive reader: finds the central directory, reads it whole into a table of entries
// (checking each member's local header and where its data lie), describes entries and reads
// member data with a CRC-32 check. Classic and Zip64 archives (no multi-disk archives);
// methods stored, deflated, bzip2, LZMA, XZ and Zstandard (zip/zip_methods.h).
//
// After OpenZipArchive the archive is only read: describing an entry and reading a member
// through its own MemberReader use positioned reads, so several threads may work on different
// members of one open archive at once. The cursor functions (DescribeEntry, OpenMember,
// ReadMember, CloseMember) keep a current entry and are for one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <zlib.h>

#include "platform/file_times.h"

struct ZipDecoder;

// Compressed data are read in blocks of this size. 64 KB rather than 16 KB: each inflate call
// then fills more output, so zlib copies less into its window (a few per cent of the CPU time
// of a large member, measured with bench/zip/run.sh).
inline constexpr int ZipInputBlock = 65536;

// Longest path, in bytes, that an entry may be written under below the target folder: what
// Linux can name in one path (PATH_MAX less the terminating NUL).
inline constexpr size_t ZipPathLimit = 4095;

// Statuses of the reader's own steps.
inline constexpr int ZipReadFailure = -1;     // read or seek failure, or nothing found
inline constexpr int ZipEndOfList = -100;     // no further entry
inline constexpr int ZipBadParameter = -102;  // no archive, or no member open
inline constexpr int ZipBadArchive = -103;    // malformed or unsupported structure
inline constexpr int ZipNoMemory = -104;
inline constexpr int ZipCrcFailed = -105;  // CRC-32 of the data differs from the header's

// Statuses handed to callers by DescribeEntry and the extraction.
enum ZipStatus : int32_t {
  ZipOk = 0,
  ZipCannotOpen = 0x200,       // archive cannot be opened, or target file cannot be created
  ZipWriteError = 0x400,       // member data unreadable or not inflatable, or write failed
  ZipHeaderMismatch = 0x700,   // local header unreadable or inconsistent with the directory
  ZipExtraUnreadable = 0x800,  // local extra field cannot be read
  // Entries the extraction refuses to write at all.
  ZipUnsafeName = 0x900,    // absolute name, ".." component or NUL byte: it would leave the folder
  ZipSymbolicLink = 0xA00,  // a symbolic link, in the archive or in the way: neither made nor followed
  ZipEncrypted = 0xB00,     // encrypted data would come out scrambled
  ZipCrcMismatch = 0xC00,   // data read completely but their CRC-32 is wrong; file removed
  ZipOverlap = 0xD00,       // data share bytes with another member or the central directory
  ZipNameTooLong = 0xE00,   // the file system cannot hold the name whole
  ZipNameCollision = 0xF00,  // an earlier entry is written to the same file
  ZipUnsupportedMethod = 0x1200,  // a compression method this reader does not decode
  // Whole-archive statuses: nothing is written.
  ZipDamaged = 0x1000,  // no readable zip archive, or a central directory that contradicts itself
  ZipNoSpace = 0x1100,  // the unpacked members do not fit in the target's free space
  ZipBadArgument = 0x10000,  // no handle, or an entry index out of range
};

// The CRC-32 of the zip format (that of zlib's crc32), continued from crc over length bytes.
// libdeflate's: with carry-less multiplication it runs several times faster than zlib's, and
// on a large member the CRC is a good part of the work beside the inflating.
uint32_t ZipCrc32(uint32_t crc, const void* data, size_t length);

// Short English text for a status, for messages.
const char* ZipStatusText(int status);

struct ZipArchive;
// The text for entry index's status: ZipStatusText, with the method or the kind of encryption
// named for ZipUnsupportedMethod and ZipEncrypted.
std::string ZipEntryStatusText(const ZipArchive* archive, int index, ZipStatus status);

// Bits of the general-purpose flags.
inline constexpr uint16_t ZipFlagEncrypted = 0x0001;
inline constexpr uint16_t ZipFlagStrongEncryption = 0x0040;

// Windows file attribute bits used in ZipItem::attributes.
inline constexpr uint32_t ZipAttrReadOnly = 0x01;
inline constexpr uint32_t ZipAttrHidden = 0x02;
inline constexpr uint32_t ZipAttrSystem = 0x04;
inline constexpr uint32_t ZipAttrDirectory = 0x10;
inline constexpr uint32_t ZipAttrArchive = 0x20;
inline constexpr uint32_t ZipAttrNormal = 0x80;

// One entry as the reader describes it, name as stored in the archive (narrow bytes, whole).
// The extraction hands callers the same record with a wide name (ZipItem, zip/zip_reader.h).
struct StoredZipItem {
  int32_t index = 0;  // entry index; for the request with index -1, the number of entries
  std::string name;
  uint32_t attributes = 0;
  FileTime access_time = 0;
  FileTime creation_time = 0;
  FileTime write_time = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
};

// The fields of a central directory header, in file order (the classic 32-bit ones: an entry's
// true sizes and offset, Zip64 values included, are in its ZipEntry).
struct CentralHeader {
  uint16_t version_made_by;
  uint16_t version_needed;
  uint16_t flags;
  uint16_t method;
  uint32_t dos_date_time;  // time in the low half, date in the high half
  uint32_t crc;
  uint32_t compressed_size;
  uint32_t uncompressed_size;
  uint16_t name_length;
  uint16_t extra_length;
  uint16_t comment_length;
  uint16_t starting_disk;
  uint16_t internal_attributes;
  uint32_t external_attributes;
  uint32_t local_header_offset;
};

// What the directory scan at open learnt about one entry. File offsets include the prefix.
struct ZipEntry {
  int64_t central_offset;  // the entry's central header
  int64_t data_offset;     // its member data; -1 when the local header is unusable
  uint64_t compressed_size;    // from the Zip64 extra field where the classic one is saturated
  uint64_t uncompressed_size;
  uint32_t crc;
  // Why the extraction refuses the entry whatever the caller asks (ZipOk when it does not):
  // unusable local header, encryption, an unsupported method, a link, an unsafe or too long
  // name, overlapping data, or a name that lands on an earlier entry's file.
  ZipStatus refusal;
  uint16_t name_length;
  uint16_t local_extra_length;
  uint16_t method;
  uint16_t flags;  // the central header's general-purpose flags
  bool is_folder;  // folder attribute, or a name ending in a separator
};

// One member being read. Each reader owns its buffers; the archive is only read through it.
struct MemberReader {
  unsigned char* input = nullptr;  // ZipInputBlock bytes
  z_stream stream{};               // deflated members
  bool stream_ready = false;
  ZipDecoder* decoder = nullptr;   // the other compressed methods
  const unsigned char* pending = nullptr;  // compressed bytes in input not yet decoded
  size_t pending_length = 0;
  bool stream_ended = false;  // the compressed stream reached its end
  int64_t file_position = 0;  // next compressed byte, as a file offset
  uint32_t running_crc = 0;
  // The caller computes the CRC-32 of what it is handed (on another thread, say) and puts it
  // in running_crc before closing.
  bool crc_by_caller = false;
  uint32_t expected_crc = 0;
  uint64_t compressed_left = 0;
  uint64_t uncompressed_left = 0;
  int method = 0;
};

struct ZipArchive {
  int source;  // file descriptor, owned
  int64_t file_size;
  uint32_t entry_count;
  uint16_t comment_length;
  int64_t prefix_length;
  int64_t end_record_position;
  bool zip64;  // the directory was found through a Zip64 end record
  uint64_t directory_size;
  uint64_t directory_offset;
  std::vector<ZipEntry> entries;  // entry_count of them, in directory order
  // Sum of the declared sizes of the files the extraction would write (entries not refused),
  // at most UINT64_MAX.
  uint64_t unpacked_size;
  // The cursor of the one-thread functions: the entry described last and its open member.
  int current_index;  // -1 before the first description
  MemberReader* open_member;
};

// File offset of the end-of-central-directory record, or -1 when none is found within the
// last 65535 bytes.
int64_t FindEndRecord(ZipArchive* archive);

// Takes ownership of fd (closed on failure). Reads the whole central directory; returns the
// archive, or null with *status set to ZipReadFailure (no archive found) or ZipBadArchive
// (a damaged or unsupported directory) and, when reason is given, a sentence saying why.
ZipArchive* OpenZipArchive(int fd, int* status, std::string* reason = nullptr);

// Reads entry index's central header and, when name is given, its whole stored name.
// Returns 0 or a reader status. Safe to call from several threads.
int ReadEntryHeader(const ZipArchive* archive, int index, CentralHeader* header,
                    std::string* name);

// Fills item for entry index (-1: item->index = entry count). Returns a ZipStatus. When
// header is given it receives the entry's central header (its CRC-32, say). Safe to call
// from several threads.
ZipStatus DescribeEntryAt(const ZipArchive* archive, int index, StoredZipItem* item,
                          CentralHeader* header = nullptr);

// The time an extraction gives entry index's file, read from the central directory alone (its
// DOS time, or the modification time of its extended timestamp field, which the central copy
// carries too): for a file whose member data and local header are not at hand. Returns a
// ZipStatus. Safe to call from several threads.
ZipStatus CentralWriteTime(const ZipArchive* archive, int index, FileTime* write_time);

// Prepares member to read entry index. Returns 0, ZipBadParameter for an index out of range,
// ZipBadArchive for an unusable local header, ZipNoMemory. CloseMemberReader releases it,
// also after a failure. Safe to call from several threads, each with its own member.
int OpenMemberReader(const ZipArchive* archive, int index, MemberReader* member);
// Bytes placed in buffer, 0 at the end of the member, negative on failure. The declared
// uncompressed size is the limit: a compressed stream that would give more fails at the end.
int ReadMemberData(const ZipArchive* archive, MemberReader* member, void* buffer,
                   uint32_t length);
// ZipCrcFailed when every declared byte was handed out and the CRC-32 differs, else 0.
int CloseMemberReader(MemberReader* member);

// The cursor functions, for one thread. DescribeEntry makes the entry current; OpenMember
// opens the current entry's member for ReadMember and CloseMember.
ZipStatus DescribeEntry(ZipArchive* archive, int index, StoredZipItem* item);
int OpenMember(ZipArchive* archive);
int ReadMember(ZipArchive* archive, void* buffer, uint32_t length);
int CloseMember(ZipArchive* archive);

void CloseZipArchive(ZipArchive* archive);
