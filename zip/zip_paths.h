// Entry paths below a target folder: the checks that keep an entry inside the folder, and the
// walk that makes and opens folders and files relative to a descriptor of the folder, never
// following a symbolic link on the way (so nothing planted inside the folder can lead out).
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "zip/zip_archive.h"

// True for a path that would leave the folder it is written in: "/" or "\" first, ":" second,
// a ".." component (either separator), or a NUL byte (the name would end early and could land
// on another entry's file).
bool IsUnsafeEntryPath(std::string_view path);

// The path an entry is written under, relative to the target folder: "\" separates folders
// like "/", empty and "." components are dropped, a separator at the end is dropped. Returns
// ZipOk, ZipUnsafeName, or ZipNameTooLong when the path is longer than ZipPathLimit.
ZipStatus NormalizeEntryPath(std::string_view stored, std::string* path);

// Splits a normalized path into its folder part ("" for none) and its last component.
void SplitEntryPath(const std::string& path, std::string* folder, std::string* leaf);

// Opens folders below one target folder, for one thread. Keeps the folder opened last open,
// since archives list their entries folder by folder.
class ZipFolderWalker {
 public:
  explicit ZipFolderWalker(int root_fd) : root_fd_(root_fd) {}
  ~ZipFolderWalker() { Forget(); }
  ZipFolderWalker(const ZipFolderWalker&) = delete;
  ZipFolderWalker& operator=(const ZipFolderWalker&) = delete;

  int root() const { return root_fd_; }

  // A descriptor of folder `relative` (a normalized path; "" is the target folder itself),
  // made with its missing ancestors (0777 less the umask), valid until the next call. A
  // symbolic link on the way gives ZipSymbolicLink, a name too long for the file system
  // ZipNameTooLong, a file in the way or any other failure ZipCannotOpen; then -1.
  int Open(std::string_view relative, ZipStatus* status);

 private:
  void Forget();

  int root_fd_;
  std::string cached_;  // the folder opened last, relative to the root
  int cached_fd_ = -1;
};

// Creates file `leaf` in the folder open at folder_fd for writing, with mode. A file or a
// symbolic link already there is replaced (never written through); a folder or a read-only
// file stays and gives ZipCannotOpen. Returns the descriptor, or -1 with *status set.
int CreateEntryFile(int folder_fd, const std::string& leaf, mode_t mode, ZipStatus* status);
