// Installing and removing a catalogue program in the data folder, off the window's thread.
//
// An install checks the downloaded archive's signature through the descriptor it then extracts
// from, extracts the members on several threads at once into a fresh hidden folder beside the
// program's folder, and renames that folder into place only when every member is written whole
// and checked: a program folder is there complete or not at all, whenever the process ends.
// Then the program's menu entry and icons are written. Plain C++: every result is a report.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zip/zip_members.h"  // UsableProcessors
#include "zip/zip_reader.h"

// How an install ended.
enum class InstallOutcome {
  Installed,
  BadSignature,  // the archive does not carry the publisher's valid signature
  Damaged,       // not a readable archive, or a member refused or failing its check
  Unsupported,   // a member of a compression method or an encryption the reader lacks
  NoSpace,       // the unpacked members do not fit in the free space (or the disk filled up)
  Cancelled,     // stopped on request; nothing was left behind
  LocalError,    // the data folder could not be read or written
};

// Points an install passes, for whoever follows it closely.
enum class InstallStep {
  MemberWritten,   // one member written whole into the hidden folder (on any extracting thread)
  JournalWritten,  // an earlier folder is there: the journal names it and the hidden folder
  PreviousAside,   // the earlier folder renamed aside
  NewInPlace,      // the new folder renamed into place
  UserItemMoved,   // one of the user's files or folders moved from the earlier folder
};

// A small file the launcher makes for a program outside its folder (the menu entry, its icons).
struct DesktopFile {
  std::string path;
  std::string content;
  mode_t mode = 0644;
};

struct InstallRequest {
  std::string archive;      // the downloaded archive
  std::string data_folder;  // the folder that holds the program's folder
  std::string name;         // the program's folder: one plain name inside data_folder
  // Whether the archive open at fd is the publisher's (read it with pread from offset 0). Called
  // before anything is written; no function means nothing verifies.
  std::function<bool(int fd)> verify;
  // What the catalogue says of the archive, checked before the signature: its size (-1: not
  // known) and SHA-256 (lower-case hex; "": not known). Either failing is BadSignature.
  int64_t expected_size = -1;
  std::string expected_sha256;
  // The download checked every block of the archive against digests vouched for by the signed
  // catalogue: the archive is not read again for its SHA-256, expected_sha256 (which must be
  // given) is taken as it.
  bool verified_download = false;
  // With verified_download: the SHA-256 of each file of the archive, from the manifest the same
  // signed catalogue vouches for. A file found here by its path, written with the size listed,
  // is recorded with this digest instead of being hashed while it is written (the archive's
  // bytes are the ones the manifest was made from); any other file is hashed as usual.
  struct KnownFile {
    std::string path;  // '/'-separated, as the install writes it
    int64_t size = 0;
    std::string sha256;
  };
  std::vector<KnownFile> known_files;
  // The version being installed, for the record ("" when not known).
  std::string version;
  // The catalogue's entry of the program (a JSON object), kept in the record as it is.
  std::string program_entry;
  int threads = 0;  // members extracted at once; 0: one per processor this process may use
  ZipFreeSpaceSource free_space = FolderFreeSpace;
  // Written in this order once the program is in place, each whole and renamed into place.
  std::vector<DesktopFile> desktop_files;
  // Called on the install's thread as soon as the program's folder is in place with the user's
  // files in it, before the desktop files are written: the program can be started from then on.
  std::function<void()> placed;
  // Called at each step, when given.
  std::function<void(InstallStep)> step;
};

struct InstallReport {
  InstallOutcome outcome = InstallOutcome::Installed;
  std::string reason;          // for any other outcome: why, in plain English (names, errors)
  uint64_t space_needed = 0;   // the declared unpacked size, once the archive was read
  int64_t space_free = -1;     // the free bytes the check found; -1 when not known
  int entries = 0;             // members extracted
  std::string desktop_error;   // a desktop file that could not be written (the install stands)
  std::vector<std::string> log;  // what happened to the user's files in an earlier folder, for the log
};

// Installs request.name from request.archive. cancel is looked at between members; once it is
// set the install stops, removes what it wrote and reports Cancelled. The archive is left where
// it is. An earlier folder of that name is renamed aside while the new one takes its place (a
// journal in the data folder says so until it is settled), then everything of the user's in it
// is moved into the new folder, beside a new file of the same name with a suffix. Only the files
// the earlier install wrote and nobody changed since go (the data folder keeps a record of each
// install: its version, the archive's digest and the files it wrote, "installed.d/<name>.json",
// see installer/installed_files.h); without such a record, the earlier
// versions of the files the archive brings. Whenever the process ends, the program is whole in
// one of its two versions and every file of the user's is in its folder or where
// RemoveInstallLeftovers puts it back.
InstallReport InstallProgram(const InstallRequest& request, const std::atomic<bool>& cancel);

// One file of a version installed from parts: from the version's archive (fetched) or copied
// from the installed folder, where it is the same file (unchanged).
struct PartFile {
  std::string path;    // relative, '/'-separated, as in the archive's directory
  int64_t size = 0;
  std::string sha256;  // lower-case hex of its bytes
  uint32_t mode = 0;   // the bits the extraction creates it with (before the umask)
  bool fetched = false;
};

// A version put together from parts: the members that changed, fetched as byte ranges of its
// archive into a sparse copy of it (with the archive's directory at its place), and the files
// that did not, from the installed folder.
struct PartsInstallRequest {
  std::string partial_archive;  // the sparse copy: the directory and every fetched member
  std::string data_folder;
  std::string name;             // the program's folder: one plain name inside data_folder
  std::string version;          // for the record
  std::string archive_sha256;   // the whole archive's, as the catalogue vouches for it, for the record
  std::string program_entry;    // for the record, as InstallRequest's
  std::vector<PartFile> files;  // every file of the version
  std::vector<std::string> folders;  // the archive's folder entries
  // A repair: a file the earlier install wrote that changed since (damaged) goes with the
  // earlier folder when this version brings it, instead of being kept beside it as the user's.
  bool replace_changed = false;
  int threads = 0;  // members extracted and files copied at once; 0: one per usable processor
  ZipFreeSpaceSource free_space = FolderFreeSpace;
  std::vector<DesktopFile> desktop_files;
  std::function<void()> placed;
  std::function<void(InstallStep)> step;
};

// Installs request.name from parts, all or nothing like InstallProgram, which it shares the
// swap with (the journal, the user's files kept, the record): the same files, modes, times and
// record as a full install of the version. Every fetched member is inflated (its CRC-32
// checked) and must have the size, SHA-256 and mode the request names before the folder is put
// in place; every copied file is read again and must too (a copy, or a reflink where the file
// system makes one: never a hard link, which the program could then change in both places).
// The archive's signature cannot be checked on parts: the request's digests, which the caller
// took from a manifest the signed catalogue vouches for, stand for it.
InstallReport InstallFromParts(const PartsInstallRequest& request, const std::atomic<bool>& cancel);

struct UninstallRequest {
  std::string data_folder;
  std::string name;                        // the program's folder inside data_folder
  std::vector<std::string> leftovers;      // other file names inside data_folder to remove
  std::vector<std::string> desktop_files;  // paths of the files the install wrote outside
};

// Removes the program's folder with everything in it (first renamed aside, so the program is
// gone at once even when a file resists; a start after a kill finishes the removal), its record
// in installed.d, the leftovers and the desktop files. Never follows a
// link. Returns an empty text, or why something could not be removed.
std::string UninstallProgram(const UninstallRequest& request);

// Settles what an install or uninstall that did not finish (the process ended meanwhile) left in
// data_folder. A program whose earlier folder was renamed aside is put back whole: the earlier
// folder returns when the new version was not yet in place, else the user's files in it are
// moved into the new one (beside a file of the same name, with a suffix); nothing in an earlier
// folder is deleted but the earlier versions of the files the new install wrote. Then only what
// the install or uninstall wrote itself is removed: the hidden folder a new version was written
// into, and a folder an uninstall was removing. Returns lines for the log saying what was put
// back or moved. Call it before any install starts, by the one process that owns data_folder.
std::vector<std::string> RemoveInstallLeftovers(const std::string& data_folder);
