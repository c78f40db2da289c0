// Extraction of a zip archive into a folder, entry by entry.
//
// ExtractArchiveInto is what tolvane-unzip calls: it checks the declared unpacked size against
// the folder's free space, then writes every entry below a descriptor of the folder on several
// threads (ExtractMembers, zip/zip_members.h, as the launcher's install does), never following
// a symbolic link and never changing the process's current folder. ExtractEntry writes one
// entry and may run on several threads at once, each with its own ZipExtractor. The four one-thread calls (OpenArchive, GetArchiveItem, ExtractArchiveItem,
// CloseArchive) keep the old calling order, with paths relative to the folder that was current
// when the archive was opened.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zip/zip_archive.h"
#include "zip/zip_paths.h"

// One entry as handed to callers: the stored record with its whole name as UTF-16 text.
struct ZipItem {
  int32_t index = 0;  // entry index; for the request with index -1, the number of entries
  std::u16string name;
  uint32_t attributes = 0;  // Windows attribute bits (ZipAttr*)
  FileTime access_time = 0;
  FileTime creation_time = 0;
  FileTime write_time = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
};

// Sees the bytes of each file entry as they are written, so that a caller can digest them
// without reading the files again. Calls for one entry come in order, from one thread at a time
// (the helper of a large entry's pipeline among them); entries on several threads at once.
class ZipWriteObserver {
 public:
  virtual ~ZipWriteObserver() = default;
  // The entry's file was made and is open at fd; nothing is written yet.
  virtual void Began(int index, int fd) = 0;
  virtual void Wrote(int index, const unsigned char* data, size_t length) = 0;
};

// What one thread needs to write entries below one target folder: the data buffer and the
// folder opened last. The folder descriptor stays the caller's.
struct ZipExtractor {
  explicit ZipExtractor(int folder_fd) : folders(folder_fd) {}
  ZipFolderWalker folders;
  std::vector<unsigned char> buffer;
  ZipWriteObserver* observer = nullptr;  // the caller's, when it wants the written bytes
  // The system's error number when the last entry failed on this side (a folder or file that
  // could not be made or written: a full disk, say); 0 when it succeeded or its data were at
  // fault.
  int system_error = 0;
};

// Writes entry index under its own stored name (its raw bytes: two different names never meet
// on one file) below the extractor's folder. Folder entries make their folder. Refused entries
// (ZipEntry::refusal) write nothing. A file whose data fail (unreadable, not inflatable, short,
// wrong CRC-32) is removed again, so no damaged file is left looking installed. When item is
// given it receives the entry's description (its name stays empty when it has none).
ZipStatus ExtractEntry(const ZipArchive* archive, int index, ZipExtractor* extractor,
                       StoredZipItem* item = nullptr);

// The permission bits the extraction creates a file entry with (before the umask): a Unix-made
// entry's own bits without set-user-id, set-group-id and sticky bits, else 0666; the read-only
// attribute takes the write bits away.
uint32_t ZipFileMode(const CentralHeader& header, const StoredZipItem& item);

// Free bytes on the file system of the folder open at folder_fd, as an unprivileged writer
// may use them; nothing when the system cannot tell.
using ZipFreeSpaceSource = std::optional<uint64_t> (*)(int folder_fd);
std::optional<uint64_t> FolderFreeSpace(int folder_fd);

struct ZipSpaceCheck {
  ZipStatus status = ZipOk;  // ZipNoSpace when the members do not fit
  uint64_t needed = 0;       // declared unpacked size of the members to write
  std::optional<uint64_t> free;  // free bytes, when known (unknown never refuses)
};
ZipSpaceCheck CheckFreeSpace(const ZipArchive* archive, int folder_fd,
                             ZipFreeSpaceSource source = FolderFreeSpace);

struct ZipExtractOptions {
  ZipFreeSpaceSource free_space = FolderFreeSpace;
  int threads = 0;  // entries extracted at once; 0: one per processor this process may use
  // Called once every entry is done, for each entry in directory order, with its index, status
  // and stored name (raw bytes; empty when the entry could not be described).
  std::function<void(int index, ZipStatus status, const std::string& name)> on_entry;
};

struct ZipExtraction {
  // ZipOk when every entry was written; ZipNoSpace when nothing was written because the members
  // do not fit; otherwise the status of the first entry that was refused or failed.
  ZipStatus status = ZipOk;
  int failed = 0;  // entries refused or failed
  ZipSpaceCheck space;
};

struct ZipReader;

// Checks the free space below folder_fd, then extracts every entry, a failure stopping none of
// the others.
ZipExtraction ExtractArchiveInto(const ZipReader* reader, int folder_fd,
                                 const ZipExtractOptions& options = {});

// Why an archive could not be opened: ZipCannotOpen (the file) or ZipDamaged (its contents).
struct ZipOpenError {
  ZipStatus status = ZipOk;
  std::string reason;
};

struct ZipReader {
  ZipArchive* archive;  // owned
  StoredZipItem cached_item;
  CentralHeader cached_header;
  int cached_index;  // -1 when none
  // The folder that was current at open time, where ExtractArchiveItem writes; -1 when it
  // could not be opened.
  int root_fd;
  std::unique_ptr<ZipExtractor> extractor;  // below root_fd, made on first use
};

// Opens the archive at path; null when it cannot be opened or is not a readable zip archive,
// with the reason in *error when given. The current folder at this moment is where
// ExtractArchiveItem writes.
ZipReader* OpenArchive(const char16_t* path, ZipOpenError* error = nullptr);

// index -1 gives the entry count in item->index. On failure item is left as it was.
ZipStatus GetArchiveItem(ZipReader* reader, int index, ZipItem* item);

// Writes entry index to target_path below the folder current at open (callers pass the entry's
// own name; given it, the entry's stored bytes are used). Refuses what ExtractEntry refuses,
// and a target path that is unsafe or too long.
ZipStatus ExtractArchiveItem(ZipReader* reader, int index, const char16_t* target_path);

// ZipOk, or ZipBadArgument for a null handle.
ZipStatus CloseArchive(ZipReader* reader);
