// Zip archive reader: finds the central directory, walks its entries, checks each member's
// local header, describes entries and reads stored or deflated member data with a CRC-32 check.
// Classic zip only (no ZIP64, no multi-disk archives); methods 0 (stored) and 8 (deflated).
#pragma once

#include <cstdint>
#include <zlib.h>

#include "platform/file_times.h"

// Entry names hold at most 259 bytes and a NUL; longer names are cut.
inline constexpr int ZipNameCapacity = 260;

// Compressed data are read in blocks of this size. 64 KB rather than 16 KB: each inflate call
// then fills more output, so zlib copies less into its window (a few per cent of the CPU time
// of a large member, measured with bench/zip/run.sh).
inline constexpr int ZipInputBlock = 65536;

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
  ZipHeaderMismatch = 0x700,   // local header unreadable, inconsistent or of another method
  ZipExtraUnreadable = 0x800,  // local extra field cannot be read
  // Entries the extraction refuses to write at all.
  ZipUnsafeName = 0x900,    // absolute name, or a ".." component: it would leave the folder
  ZipSymbolicLink = 0xA00,  // a symbolic link: neither created nor followed
  ZipEncrypted = 0xB00,     // encrypted data would come out scrambled
  ZipCrcMismatch = 0xC00,   // data read completely but their CRC-32 is wrong; file removed
  ZipBadArgument = 0x10000,  // no handle, or an entry index out of range
};

// Short English text for a status, for messages.
const char* ZipStatusText(int status);

// Bits of the general-purpose flags.
inline constexpr uint16_t ZipFlagEncrypted = 0x0001;

// Windows file attribute bits used in ZipItem::attributes.
inline constexpr uint32_t ZipAttrReadOnly = 0x01;
inline constexpr uint32_t ZipAttrHidden = 0x02;
inline constexpr uint32_t ZipAttrSystem = 0x04;
inline constexpr uint32_t ZipAttrDirectory = 0x10;
inline constexpr uint32_t ZipAttrArchive = 0x20;
inline constexpr uint32_t ZipAttrNormal = 0x80;

// One entry as the reader describes it, name as stored in the archive (narrow bytes).
// The extraction hands callers the same record with a wide name (ZipItem, zip/zip_reader.h).
struct StoredZipItem {
  int32_t index;  // entry index; for the request with index -1, the number of entries
  char name[ZipNameCapacity];
  uint32_t attributes;
  FileTime access_time;
  FileTime creation_time;
  FileTime write_time;
  uint32_t compressed_size;
  uint32_t uncompressed_size;
};

// The fields of a central directory header, in file order.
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

struct MemberReader {
  unsigned char* input;  // ZipInputBlock bytes
  z_stream stream;
  bool stream_ready;
  int64_t archive_position;  // next compressed byte, within the archive
  uint32_t running_crc;
  uint32_t expected_crc;
  uint32_t compressed_left;
  uint32_t uncompressed_left;
  int method;
};

// Small reads (headers, names, numbers) go through this window of the file.
inline constexpr int ZipReadWindow = 16384;

struct ZipArchive {
  int source;  // file descriptor, owned
  int64_t file_size;
  uint32_t entry_count;
  uint16_t comment_length;
  int64_t prefix_length;
  uint32_t current_index;
  int64_t directory_position;
  bool current_valid;
  int64_t end_record_position;
  uint32_t directory_size;
  uint32_t directory_offset;
  CentralHeader current;
  char current_name[ZipNameCapacity];
  int64_t current_local_offset;
  MemberReader* open_member;
  // Read window: window_length bytes of the file starting at window_start.
  int64_t window_start;
  int window_length;
  unsigned char window[ZipReadWindow];
};

// File offset of the end-of-central-directory record, or -1 when none is found within the
// last 65535 bytes.
int64_t FindEndRecord(ZipArchive* archive);

// Takes ownership of fd (closed on failure). Returns the archive positioned on its first
// entry, or null with *status set to ZipReadFailure or ZipBadArchive.
ZipArchive* OpenZipArchive(int fd, int* status);

int ReadCentralHeader(ZipArchive* archive);
int GoToFirstEntry(ZipArchive* archive);
int GoToNextEntry(ZipArchive* archive);

// Checks the current entry's local header against its central header. On success sets
// *extra_offset (within the archive) and *extra_length of the local extra field.
int CheckLocalHeader(ZipArchive* archive, int64_t* extra_offset, uint16_t* extra_length);

// Moves to entry index (GoToFirstEntry when it lies behind, then GoToNextEntry).
// Returns 0, or a reader status when the walk cannot reach it.
int MoveToEntry(ZipArchive* archive, int index);

// Fills item for entry index (-1: item->index = entry count). Returns a ZipStatus.
ZipStatus DescribeEntry(ZipArchive* archive, int index, StoredZipItem* item);

int OpenMember(ZipArchive* archive);
// Bytes placed in buffer, 0 at the end of the member, negative on failure.
int ReadMember(ZipArchive* archive, void* buffer, uint32_t length);
// ZipCrcFailed when every declared byte was handed out and the CRC-32 differs, else 0.
int CloseMember(ZipArchive* archive);
// Bytes of the open member not yet handed out (0 when none is open).
uint32_t MemberBytesLeft(const ZipArchive* archive);

void CloseZipArchive(ZipArchive* archive);
