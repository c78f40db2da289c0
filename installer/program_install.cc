#include "installer/program_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <openssl/evp.h>

#include "installer/installed_files.h"
#include "platform/desktop_entry.h"
#include "platform/folder_tree.h"
#include "platform/file_times.h"
#include "zip/zip_members.h"
#include "zip/zip_paths.h"
#include "zip/zip_text.h"

namespace {

// The hidden folders of unfinished work, ".<name>" followed by one of these and eight random
// letters and digits.
constexpr char kInstallingMark[] = ".installing-";
constexpr char kRemovingMark[] = ".removing-";
// The earlier program folder while a new version takes its place; never removed unread.
constexpr char kPreviousMark[] = ".previous-";
constexpr size_t kRandomLength = 8;
// ".<name>.install-journal": which folders an install is swapping, for the next start.
constexpr char kJournalSuffix[] = ".install-journal";
constexpr char kJournalHead[] = "tolvane install journal 2";
// The journal as the version before wrote it, without the new install's record.
constexpr char kJournalHeadWithoutRecord[] = "tolvane install journal 1";
// ".<name>.installed-files": the files an install wrote, as the version before kept them (read
// when a program has no record in installed.d yet, removed once it has).
constexpr char kRecordSuffix[] = ".installed-files";
constexpr char kRecordHead[] = "tolvane installed files 1";
// A record being written, before it is renamed over its name.
constexpr char kTempSuffix[] = ".new";
constexpr off_t kMaxRecordSize = 256 << 20;
// The stamp of a folder in such a record.
constexpr char kFolderStamp[] = "folder";
// A file of the user's that meets a new file of the same name is kept as "<name>.kept",
// "<name>.kept-2" and so on.
constexpr char kBesideSuffix[] = ".kept";
constexpr int kMaxBesideNames = 1000;
// Old and new folders are merged to this depth at most.
constexpr int kMaxMergeDepth = 32;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::string SystemText(int error) { return std::strerror(error); }

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name[0] != '.' &&
         name.find('/') == std::string::npos;
}

int OpenFolder(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool IsFolderAt(int fd, const std::string& name) {
  struct stat info{};
  return fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

bool ExistsAt(int fd, const std::string& name) {
  struct stat info{};
  return fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}


// Renames from_name (in from_fd) to to_name (in to_fd), never over anything there. Returns 0 or
// the error number (EEXIST when to_name is taken).
int RenameNoReplace(int from_fd, const std::string& from_name, int to_fd, const std::string& to_name) {
  if (renameat2(from_fd, from_name.c_str(), to_fd, to_name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // A file system without RENAME_NOREPLACE.
  if (ExistsAt(to_fd, to_name)) return EEXIST;
  return renameat(from_fd, from_name.c_str(), to_fd, to_name.c_str()) == 0 ? 0 : errno;
}

bool IsRandomTail(const std::string& text) {
  return text.size() == kRandomLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

// Whether entry is ".<name><mark>" followed by eight random letters and digits, for a plain name.
bool IsMarked(const std::string& entry, const std::string& name, const char* mark) {
  const std::string head = "." + name + mark;
  return IsPlainName(name) && entry.size() == head.size() + kRandomLength && entry.starts_with(head) &&
         IsRandomTail(entry.substr(head.size()));
}

// The program name in ".<name><mark>XXXXXXXX", or empty when entry is not such a name.
std::string MarkedName(const std::string& entry, const char* mark) {
  const size_t mark_length = std::strlen(mark);
  if (entry.size() < 2 + mark_length + kRandomLength || entry[0] != '.') return "";
  const size_t at = entry.size() - kRandomLength - mark_length;
  if (entry.compare(at, mark_length, mark) != 0) return "";
  const std::string name = entry.substr(1, at - 1);
  return IsMarked(entry, name, mark) ? name : "";
}

// prefix followed by eight random letters and digits; empty when no random bytes are to be had.
std::string FreshName(const std::string& prefix) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[kRandomLength];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return "";
  std::string name = prefix;
  for (unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
  return name;
}

std::string JournalName(const std::string& name) { return "." + name + kJournalSuffix; }
std::string RecordName(const std::string& name) { return "." + name + kRecordSuffix; }

// The files an install wrote, relative to the program's folder, each with its stamp (size and
// modification time as written): a file still bearing its stamp is the install's own, unchanged.
using FileStamps = std::map<std::string, std::string>;

int64_t MtimeNs(const struct stat& info) {
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

std::string Stamp(int64_t size, int64_t mtime_ns) { return std::to_string(size) + ":" + std::to_string(mtime_ns); }

std::string StampOf(const struct stat& info) { return Stamp(info.st_size, MtimeNs(info)); }

std::string HexOf(const unsigned char* bytes, unsigned length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// The SHA-256 of everything read from fd (from its current offset), or "" when it cannot be read.
std::string Sha256Of(int fd) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return "";
  }
  std::vector<unsigned char> buffer(1 << 16);
  bool ok = true;
  while (true) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  ok = ok && EVP_DigestFinal_ex(context, digest, &length) == 1;
  EVP_MD_CTX_free(context);
  return ok ? HexOf(digest, length) : "";
}

std::string Sha256OfData(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  return EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) == 1 ? HexOf(digest, length) : "";
}

// Digests of files written by this install, by file (device, inode), with the bytes written.
struct WrittenFile {
  int64_t bytes = 0;
  std::string sha256;
};
using WrittenFiles = std::map<std::pair<dev_t, ino_t>, WrittenFile>;

// The SHA-256 of every file the extraction writes, taken from the bytes on their way to the
// disk: the record needs each file's digest, and reading the whole program back for it took
// as long again as a third of the extraction.
class DigestsWhileWriting : public ZipWriteObserver {
 public:
  explicit DigestsWhileWriting(size_t entries) : slots_(entries) {}
  // Entry index's digest is known (for a file of size bytes): it is counted, not hashed.
  void Know(int index, int64_t size, std::string sha256) {
    Slot& slot = slots_[static_cast<size_t>(index)];
    slot.known_size = size;
    slot.known = std::move(sha256);
  }
  ~DigestsWhileWriting() override {
    for (Slot& slot : slots_) EVP_MD_CTX_free(slot.context);
  }
  void Began(int index, int fd) override {
    Slot& slot = slots_[static_cast<size_t>(index)];
    struct stat info{};
    slot.ok = fstat(fd, &info) == 0;
    slot.file = {info.st_dev, info.st_ino};
    slot.bytes = 0;
    if (!slot.known.empty()) return;
    if (slot.context == nullptr) slot.context = EVP_MD_CTX_new();
    slot.ok = slot.ok && slot.context != nullptr && EVP_DigestInit_ex(slot.context, EVP_sha256(), nullptr) == 1;
  }
  void Wrote(int index, const unsigned char* data, size_t length) override {
    Slot& slot = slots_[static_cast<size_t>(index)];
    slot.bytes += static_cast<int64_t>(length);
    if (slot.known.empty()) slot.ok = slot.ok && EVP_DigestUpdate(slot.context, data, length) == 1;
  }
  // On the extracting thread, once the entry is written whole.
  void Finished(int index) {
    Slot& slot = slots_[static_cast<size_t>(index)];
    if (!slot.known.empty()) {
      // Another size than listed: the file is read back for its digest (ListFiles).
      if (slot.ok && slot.bytes == slot.known_size) slot.sha256 = slot.known;
      return;
    }
    if (slot.context == nullptr) return;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (slot.ok && EVP_DigestFinal_ex(slot.context, digest, &length) == 1) slot.sha256 = HexOf(digest, length);
    EVP_MD_CTX_free(slot.context);
    slot.context = nullptr;
  }
  WrittenFiles Files() const {
    WrittenFiles files;
    for (const Slot& slot : slots_) {
      if (!slot.sha256.empty()) files[slot.file] = WrittenFile{slot.bytes, slot.sha256};
    }
    return files;
  }

 private:
  struct Slot {
    EVP_MD_CTX* context = nullptr;
    bool ok = false;
    std::pair<dev_t, ino_t> file{};
    int64_t bytes = 0;
    std::string sha256;
    std::string known;  // the digest vouched for, when there is one
    int64_t known_size = 0;
  };
  std::vector<Slot> slots_;  // one per entry, each touched by one thread at a time
};

// Gives digests the vouched-for digest of each entry that known lists under its path.
void KnowListedFiles(const ZipArchive* archive, const std::vector<InstallRequest::KnownFile>& known,
                     DigestsWhileWriting* digests) {
  std::unordered_map<std::string_view, const InstallRequest::KnownFile*> by_path;
  by_path.reserve(known.size());
  for (const InstallRequest::KnownFile& file : known) by_path.emplace(file.path, &file);
  for (int index = 0; index < static_cast<int>(archive->entry_count); ++index) {
    StoredZipItem item;
    std::string path;
    if (DescribeEntryAt(archive, index, &item) != ZipOk || NormalizeEntryPath(item.name, &path) != ZipOk) continue;
    const auto found = by_path.find(path);
    if (found == by_path.end() || found->second->sha256.size() != 64) continue;
    if (static_cast<uint64_t>(found->second->size) != item.uncompressed_size) continue;
    digests->Know(index, found->second->size, found->second->sha256);
  }
}

// Adds everything below fd to *files with its stamp, folders with kFolderStamp (depth-bounded,
// links not followed); with record, each file with its digest and mode and each folder too.
// A file in written (the same file, of the size written) takes the digest made while writing it.
void ListFiles(int fd, const std::string& prefix, int depth, FileStamps* files, InstallRecord* record,
               const WrittenFiles* written = nullptr) {
  for (const std::string& name : NamesAt(fd)) {
    struct stat info{};
    if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string path = prefix + name;
    if (!S_ISDIR(info.st_mode)) {
      (*files)[path] = StampOf(info);
      if (record == nullptr) continue;
      InstalledFileEntry file{path, info.st_size, "", static_cast<uint32_t>(info.st_mode & 07777), MtimeNs(info)};
      const auto known = written != nullptr && S_ISREG(info.st_mode)
                             ? written->find({info.st_dev, info.st_ino})
                             : WrittenFiles::const_iterator{};
      if (written != nullptr && known != written->end() && known->second.bytes == info.st_size) {
        file.sha256 = known->second.sha256;
      } else if (S_ISLNK(info.st_mode)) {
        // A link's digest is its target's text; it is never followed.
        std::string target(4096, '\0');
        const ssize_t n = readlinkat(fd, name.c_str(), target.data(), target.size());
        if (n >= 0) file.sha256 = Sha256OfData(target.substr(0, static_cast<size_t>(n)));
      } else {
        Descriptor content(openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (content.get() >= 0) file.sha256 = Sha256Of(content.get());
      }
      if (file.sha256.empty()) file.sha256 = std::string(64, '0');  // unreadable: a digest nothing has
      record->files.push_back(std::move(file));
    } else if (depth < kMaxMergeDepth) {
      (*files)[path] = kFolderStamp;
      if (record != nullptr) record->folders.push_back(path);
      Descriptor child(openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.get() >= 0) ListFiles(child.get(), path + "/", depth + 1, files, record, written);
    }
  }
}

// Texts of the data folder's small records: a first line, then fields each ended by a NUL byte
// (a file name holds any byte but NUL).
void AddField(std::string* text, const std::string& field) {
  *text += field;
  *text += '\0';
}

void AddStamps(std::string* text, const FileStamps& files) {
  for (const auto& [path, stamp] : files) {
    AddField(text, path);
    AddField(text, stamp);
  }
}

// The fields after head, or nothing when text does not begin with head or is cut short.
std::optional<std::vector<std::string>> Fields(const std::string& text, const char* head) {
  const std::string first = std::string(head) + "\n";
  if (!text.starts_with(first) || (text.size() > first.size() && text.back() != '\0')) return std::nullopt;
  std::vector<std::string> fields;
  for (size_t at = first.size(); at < text.size();) {
    const size_t end = text.find('\0', at);
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

bool TakeStamps(const std::vector<std::string>& fields, size_t from, size_t to, FileStamps* files) {
  if (to > fields.size() || from > to || (to - from) % 2 != 0) return false;
  for (size_t i = from; i < to; i += 2) (*files)[fields[i]] = fields[i + 1];
  return true;
}

// Writes text whole under name in the data folder (a new file, flushed, renamed over the old
// name, the folder flushed), so that it is there before the first step it describes. Returns 0
// or the error number.
int WriteRecordFile(int data_fd, const std::string& name, const std::string& text) {
  const std::string temp = name + kTempSuffix;
  unlinkat(data_fd, temp.c_str(), 0);
  Descriptor fd(openat(data_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return errno;
  size_t done = 0;
  int error = 0;
  while (done < text.size() && error == 0) {
    const ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error = n < 0 ? errno : EIO;
    else done += static_cast<size_t>(n);
  }
  if (error == 0 && fsync(fd.get()) != 0) error = errno;
  if (close(fd.release()) != 0 && error == 0) error = errno;
  if (error == 0 && renameat(data_fd, temp.c_str(), data_fd, name.c_str()) != 0) error = errno;
  if (error != 0) {
    unlinkat(data_fd, temp.c_str(), 0);
    return error;
  }
  fsync(data_fd);
  return 0;
}

// The content of a record file of ours (a regular file, not a link, of a sane size).
std::optional<std::string> ReadRecordFile(int data_fd, const std::string& name) {
  Descriptor fd(openat(data_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info{};
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxRecordSize)
    return std::nullopt;
  std::string text(static_cast<size_t>(info.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = read(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done != text.size()) return std::nullopt;
  return text;
}

void RemoveRecordFile(int data_fd, const std::string& name) {
  unlinkat(data_fd, name.c_str(), 0);
  fsync(data_fd);
}

// The records' folder in the data folder, made (0700) when missing; -1 when it cannot be had or
// is not a real folder.
int OpenRecordFolder(int data_fd, bool make) {
  if (make && mkdirat(data_fd, InstallRecordFolder, 0700) != 0 && errno != EEXIST) return -1;
  return openat(data_fd, InstallRecordFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The files the last finished install of name wrote, with their stamps, when a record of them
// is there (the record in installed.d, else one the version before kept).
std::optional<FileStamps> ReadInstalledFiles(int data_fd, const std::string& name) {
  Descriptor records(OpenRecordFolder(data_fd, false));
  if (records.get() >= 0) {
    const std::optional<std::string> text = ReadRecordFile(records.get(), InstallRecordFileName(name));
    InstallRecord record;
    std::string why;
    if (text && DecodeInstallRecord(*text, &record, &why) && record.name == name) {
      FileStamps files;
      for (const InstalledFileEntry& file : record.files)
        files[file.path] = file.mtime_ns == 0 ? "unknown" : Stamp(file.size, file.mtime_ns);
      for (const std::string& folder : record.folders) files[folder] = kFolderStamp;
      return files;
    }
  }
  const std::optional<std::string> text = ReadRecordFile(data_fd, RecordName(name));
  if (!text) return std::nullopt;
  const auto fields = Fields(*text, kRecordHead);
  FileStamps files;
  if (!fields || !TakeStamps(*fields, 0, fields->size(), &files)) return std::nullopt;
  return files;
}

// Writes the record of name's install (its JSON text) into installed.d, whole, and drops the
// record the version before kept. Returns 0 or the error number.
int WriteInstalledFiles(int data_fd, const std::string& name, const std::string& record_text) {
  Descriptor records(OpenRecordFolder(data_fd, true));
  if (records.get() < 0) return errno != 0 ? errno : EIO;
  const int error = WriteRecordFile(records.get(), InstallRecordFileName(name), record_text);
  if (error == 0) unlinkat(data_fd, RecordName(name).c_str(), 0);
  return error;
}

void RemoveInstalledFiles(int data_fd, const std::string& name) {
  Descriptor records(OpenRecordFolder(data_fd, false));
  if (records.get() >= 0) RemoveRecordFile(records.get(), InstallRecordFileName(name));
  // The folder goes with the last record (a folder with anything in it stays).
  unlinkat(data_fd, InstallRecordFolder, AT_REMOVEDIR);
  RemoveRecordFile(data_fd, RecordName(name));
}

// What an install that replaces an earlier folder is doing, kept in the data folder while the
// two folders change places, so that the next start can finish or undo it after a kill.
struct Journal {
  std::string name;      // the program's folder
  std::string staged;    // the hidden folder the new version was written into
  std::string previous;  // the name the earlier folder is renamed to
  // The files the earlier install wrote, when a record of them was there: those still bearing
  // their stamp go with the earlier folder, everything else in it is the user's.
  std::optional<FileStamps> earlier;
  FileStamps own;  // the files this install wrote
  std::string record;  // the new install's record (JSON), written once the swap is settled
};

int WriteJournal(int data_fd, const Journal& journal) {
  std::string text = std::string(kJournalHead) + "\n";
  AddField(&text, journal.name);
  AddField(&text, journal.staged);
  AddField(&text, journal.previous);
  AddField(&text, journal.record);
  AddField(&text, journal.earlier ? std::to_string(journal.earlier->size()) : "-");
  if (journal.earlier) AddStamps(&text, *journal.earlier);
  AddStamps(&text, journal.own);
  return WriteRecordFile(data_fd, JournalName(journal.name), text);
}

// The journal of name; nothing when it is not one this version wrote or names folders other than
// the ones an install of that program makes.
std::optional<Journal> ReadJournal(int data_fd, const std::string& name) {
  const std::optional<std::string> text = ReadRecordFile(data_fd, JournalName(name));
  if (!text) return std::nullopt;
  auto fields = Fields(*text, kJournalHead);
  if (!fields) {
    // A journal the version before wrote: no record field, and its stamps in another form (so
    // they match no file, and every file in the earlier folder counts as the user's: kept).
    fields = Fields(*text, kJournalHeadWithoutRecord);
    if (fields && fields->size() >= 3) fields->insert(fields->begin() + 3, "");
  }
  if (!fields || fields->size() < 5) return std::nullopt;
  Journal journal;
  journal.name = (*fields)[0];
  journal.staged = (*fields)[1];
  journal.previous = (*fields)[2];
  journal.record = (*fields)[3];
  size_t own_from = 5;
  if ((*fields)[4] != "-") {
    const std::string& count = (*fields)[4];
    if (count.empty() || count.size() > 9 || !std::all_of(count.begin(), count.end(), ::isdigit)) return std::nullopt;
    own_from += 2 * std::stoul(count);
    journal.earlier.emplace();
    if (!TakeStamps(*fields, 5, own_from, &*journal.earlier)) return std::nullopt;
  }
  if (!TakeStamps(*fields, own_from, fields->size(), &journal.own)) return std::nullopt;
  if (journal.name != name || !IsMarked(journal.staged, name, kInstallingMark) ||
      !IsMarked(journal.previous, name, kPreviousMark))
    return std::nullopt;
  return journal;
}

// What is known of the files in an earlier folder: which of them its install wrote (and are
// unchanged), and which the new version brings.
struct Knowledge {
  const std::optional<FileStamps>* earlier = nullptr;  // a record of the earlier install's files
  const FileStamps* own = nullptr;                     // the files the new install wrote
};

// Whether the earlier file at path (in folder fd, as name) goes with the earlier folder: one its
// install wrote and nobody changed since; or, with no record of that install, an earlier version
// of a file the new one brings.
bool GoesWithEarlier(int fd, const std::string& name, const std::string& path, const Knowledge& known) {
  if (known.earlier != nullptr && known.earlier->has_value()) {
    const auto found = (*known.earlier)->find(path);
    struct stat info{};
    return found != (*known.earlier)->end() && fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           !S_ISDIR(info.st_mode) && StampOf(info) == found->second;
  }
  return known.own != nullptr && known.own->count(path) != 0 && !IsFolderAt(fd, name);
}

// Whether some path in files lies below the folder path.
bool HasBelow(const FileStamps& files, const std::string& path) {
  const std::string folder = path + "/";
  const auto next = files.lower_bound(folder);
  return next != files.end() && next->first.starts_with(folder);
}

// What moving the earlier folder's contents into the new one did.
struct Merge {
  int moved = 0;    // files and folders of the user's moved across
  int beside = 0;   // of those, kept beside a new file of the same name, with a suffix
  int left = 0;     // could not be moved: they stay in the earlier folder
  std::function<void(InstallStep)> step;
  void Moved() {
    ++moved;
    if (step) step(InstallStep::UserItemMoved);
  }
};

// Moves from_name out of from_fd into to_fd beside something named name there, under name +
// ".kept" (or ".kept-2" and so on). True when moved.
bool PlaceBeside(int from_fd, const std::string& from_name, int to_fd, const std::string& name) {
  for (int k = 1; k <= kMaxBesideNames; ++k) {
    const std::string candidate = name + (k == 1 ? std::string(kBesideSuffix) : kBesideSuffix + ("-" + std::to_string(k)));
    const int error = RenameNoReplace(from_fd, from_name, to_fd, candidate);
    if (error == 0) return true;
    if (error != EEXIST) return false;
  }
  return false;
}

// Moves everything of the user's in the earlier folder (from_fd) into the new one (to_fd): what
// the new one lacks goes across under its own name; folders both hold are merged; anything else
// that meets a name already taken is kept beside it with a suffix. What goes with the earlier
// folder (GoesWithEarlier) stays behind. Nothing is deleted here.
void MergeInto(int from_fd, int to_fd, const std::string& prefix, int depth, const Knowledge& known, Merge* merge) {
  for (const std::string& name : NamesAt(from_fd)) {
    const std::string path = prefix + name;
    const bool from_folder = IsFolderAt(from_fd, name);
    if (!from_folder && GoesWithEarlier(from_fd, name, path, known)) continue;
    // A folder the earlier install wrote files into is sorted file by file, in a folder of that
    // name made in the new one (and removed again when nothing of the user's went into it).
    const bool sort = from_folder && depth < kMaxMergeDepth && known.earlier != nullptr &&
                      known.earlier->has_value() && HasBelow(**known.earlier, path);
    if (sort && !ExistsAt(to_fd, name)) {
      struct stat info{};
      if (fstatat(from_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
          mkdirat(to_fd, name.c_str(), info.st_mode & 07777) != 0) {
        ++merge->left;
        continue;
      }
    }
    const int error = sort ? EEXIST : RenameNoReplace(from_fd, name, to_fd, name);
    if (error == 0) {
      merge->Moved();
      continue;
    }
    if (error != EEXIST && error != ENOTEMPTY) {
      ++merge->left;
      continue;
    }
    if (from_folder && IsFolderAt(to_fd, name) && depth < kMaxMergeDepth) {
      constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      Descriptor from(openat(from_fd, name.c_str(), flags));
      Descriptor to(openat(to_fd, name.c_str(), flags));
      if (from.get() >= 0 && to.get() >= 0) {
        MergeInto(from.get(), to.get(), path + "/", depth + 1, known, merge);
      } else {
        ++merge->left;
      }
      // A folder the new version does not bring, left empty: made above, or by a cut-off merge.
      if (sort && known.own != nullptr && known.own->count(path) == 0) unlinkat(to_fd, name.c_str(), AT_REMOVEDIR);
      continue;
    }
    if (PlaceBeside(from_fd, name, to_fd, name)) {
      ++merge->beside;
      merge->Moved();
    } else {
      ++merge->left;
    }
  }
}

// Moves the user's things out of the earlier folder (or file) into the program's folder, then
// removes what is left of it when nothing of the user's stayed behind. Returns a line for the
// log, or empty when there was nothing of the user's to move. *done tells whether the earlier
// folder is gone.
std::string FinishMerge(int data_fd, const std::string& data_folder, const std::string& previous,
                        const std::string& name, const Knowledge& known,
                        const std::function<void(InstallStep)>& step, bool* done) {
  Merge merge;
  merge.step = step;
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Descriptor to(openat(data_fd, name.c_str(), flags));
  struct stat info{};
  if (fstatat(data_fd, previous.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    *done = errno == ENOENT;
    return *done ? "" : "cannot read " + data_folder + "/" + previous + ": " + SystemText(errno);
  }
  if (to.get() < 0) {
    ++merge.left;
  } else if (S_ISDIR(info.st_mode)) {
    Descriptor from(openat(data_fd, previous.c_str(), flags));
    if (from.get() >= 0) {
      MergeInto(from.get(), to.get(), "", 0, known, &merge);
    } else {
      ++merge.left;
    }
  } else if (!S_ISLNK(info.st_mode)) {
    // A file where the folder was: the user's, kept inside the folder under that name.
    const int error = RenameNoReplace(data_fd, previous, to.get(), name);
    if (error == 0) {
      merge.Moved();
    } else if (error == EEXIST && PlaceBeside(data_fd, previous, to.get(), name)) {
      ++merge.beside;
      merge.Moved();
    } else {
      ++merge.left;
    }
  }
  // A link where the folder was is removed itself, never followed.
  std::string line;
  if (merge.moved > 0)
    line = "moved " + std::to_string(merge.moved) + " of the user's files and folders from " + data_folder + "/" +
           previous + " into " + name +
           (merge.beside > 0 ? " (" + std::to_string(merge.beside) +
                                   " kept beside a new file of the same name, ending in " + kBesideSuffix + ")"
                             : "");
  if (merge.left > 0) {
    if (!line.empty()) line += "; ";
    line += std::to_string(merge.left) + " could not be moved and stay in " + data_folder + "/" + previous +
            " (the next start tries again)";
    *done = false;
    return line;
  }
  const int removed = RemoveTreeAt(data_fd, previous);
  *done = removed == 0;
  if (removed != 0) {
    if (!line.empty()) line += "; ";
    line += "cannot remove the earlier files in " + data_folder + "/" + previous + ": " + SystemText(removed);
  }
  return line;
}

// Puts the finished folder staged in place as name. An earlier folder of that name is first
// renamed aside (recorded in the journal), then what the user kept in it is moved into the new
// one. Returns 0, or the error number of a failure before the new folder was in place (then the
// earlier folder is back as it was, and staged holds only what the install wrote). log receives
// what happened to the user's files.
int PlaceFolder(int data_fd, const std::string& data_folder, const std::string& staged, InstallRecord record,
                const std::function<void(InstallStep)>& step, std::vector<std::string>* log, bool replace_changed = false,
                const WrittenFiles* written = nullptr) {
  const std::string name = record.name;
  Journal journal;
  journal.name = name;
  journal.staged = staged;
  {
    Descriptor staged_fd(openat(data_fd, staged.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (staged_fd.get() < 0) return errno;
    ListFiles(staged_fd.get(), "", 0, &journal.own, &record, written);
  }
  journal.record = EncodeInstallRecord(record);
  const int first = RenameNoReplace(data_fd, staged, data_fd, name);
  if (first == 0) {
    WriteInstalledFiles(data_fd, name, journal.record);
    return 0;
  }
  if (first != EEXIST && first != ENOTEMPTY) return first;

  journal.earlier = ReadInstalledFiles(data_fd, name);
  if (replace_changed && journal.earlier) {
    // A repair: the earlier install's own files that this one writes again go with the earlier
    // folder as they stand now (changed or damaged); only what the user made is moved across.
    for (auto& [path, stamp] : *journal.earlier) {
      struct stat info{};
      if (stamp == kFolderStamp || journal.own.count(path) == 0) continue;
      if (fstatat(data_fd, (name + "/" + path).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
        stamp = StampOf(info);
    }
  }
  // The earlier folder's new name is chosen and written down before it is used.
  for (int attempt = 0; journal.previous.empty() || ExistsAt(data_fd, journal.previous); ++attempt) {
    if (attempt == 100) return EEXIST;
    journal.previous = FreshName("." + name + kPreviousMark);
    if (journal.previous.empty()) return EIO;
  }
  if (const int error = WriteJournal(data_fd, journal); error != 0) return error;
  if (step) step(InstallStep::JournalWritten);

  if (const int error = RenameNoReplace(data_fd, name, data_fd, journal.previous); error != 0) {
    RemoveRecordFile(data_fd, JournalName(name));
    return error;
  }
  if (step) step(InstallStep::PreviousAside);
  if (const int error = RenameNoReplace(data_fd, staged, data_fd, name); error != 0) {
    // The earlier folder goes back; should even that fail, the journal stays for the next start.
    if (RenameNoReplace(data_fd, journal.previous, data_fd, name) == 0) RemoveRecordFile(data_fd, JournalName(name));
    return error;
  }
  if (step) step(InstallStep::NewInPlace);

  // From here on the new version is in place: whatever happens, the install stands.
  bool done = false;
  const std::string line =
      FinishMerge(data_fd, data_folder, journal.previous, name, Knowledge{&journal.earlier, &journal.own}, step, &done);
  if (!line.empty()) log->push_back(line);
  if (done) {
    WriteInstalledFiles(data_fd, name, journal.record);
    RemoveRecordFile(data_fd, JournalName(name));
  }
  return 0;
}

bool IsSpaceError(int error) { return error == ENOSPC || error == EDQUOT; }

// Makes the hidden folder ".<name>.installing-XXXXXXXX" an install writes into before the swap,
// and opens it; false with the outcome and reason to report (nothing left behind) when it cannot.
bool MakeStaging(int data_fd, const std::string& data_folder, const std::string& name, std::string* staged,
                 Descriptor* staged_fd, InstallOutcome* outcome, std::string* reason) {
  if (const int error = MakeUniqueFolderAt(data_fd, "." + name + kInstallingMark, 0755, staged); error != 0) {
    *outcome = IsSpaceError(error) ? InstallOutcome::NoSpace : InstallOutcome::LocalError;
    *reason = "cannot make a folder in " + data_folder + ": " + SystemText(error);
    return false;
  }
  staged_fd->reset(openat(data_fd, staged->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (staged_fd->get() >= 0) return true;
  const int error = errno;
  RemoveTreeAt(data_fd, *staged);
  *outcome = InstallOutcome::LocalError;
  *reason = "cannot open " + *staged + ": " + SystemText(error);
  return false;
}

}  // namespace

InstallReport InstallProgram(const InstallRequest& request, const std::atomic<bool>& cancel) {
  InstallReport report;
  auto fail = [&](InstallOutcome outcome, std::string reason) {
    report.outcome = outcome;
    report.reason = std::move(reason);
    return report;
  };
  if (!IsPlainName(request.name)) return fail(InstallOutcome::LocalError, "not a program folder name: " + request.name);

  Descriptor archive_fd(open(request.archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (archive_fd.get() < 0) return fail(InstallOutcome::LocalError, "cannot open " + request.archive + ": " + SystemText(errno));
  struct stat info{};
  if (fstat(archive_fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return fail(InstallOutcome::Damaged, request.archive + " is not a regular file");
  // The digest the record keeps, and which the catalogue vouches for when it names one.
  lseek(archive_fd.get(), 0, SEEK_SET);
  const bool vouched = request.verified_download && !request.expected_sha256.empty();
  const std::string archive_sha256 = vouched ? request.expected_sha256 : Sha256Of(archive_fd.get());
  lseek(archive_fd.get(), 0, SEEK_SET);
  if (archive_sha256.empty()) return fail(InstallOutcome::LocalError, "cannot read " + request.archive + ": " + SystemText(errno));
  if (request.expected_size >= 0 && info.st_size != request.expected_size)
    return fail(InstallOutcome::BadSignature, "the archive has " + std::to_string(info.st_size) +
                                                  " bytes, not the catalogue's " + std::to_string(request.expected_size));
  if (!request.expected_sha256.empty() && archive_sha256 != request.expected_sha256)
    return fail(InstallOutcome::BadSignature, "the archive's SHA-256 " + archive_sha256 + " is not the catalogue's " +
                                                  request.expected_sha256);
  if (!request.verify || !request.verify(archive_fd.get()))
    return fail(InstallOutcome::BadSignature, "the archive does not carry the publisher's valid signature");
  if (cancel) return fail(InstallOutcome::Cancelled, "stopped");

  Descriptor data_fd(OpenFolder(request.data_folder));
  if (data_fd.get() < 0) return fail(InstallOutcome::LocalError, "cannot open " + request.data_folder + ": " + SystemText(errno));

  // The archive is read through the very descriptor its signature was checked on.
  int status = 0;
  std::string why;
  ZipArchive* archive = OpenZipArchive(archive_fd.release(), &status, &why);
  if (archive == nullptr) return fail(InstallOutcome::Damaged, why.empty() ? "not a readable zip archive" : why);
  struct ArchiveCloser {
    ZipArchive* archive;
    ~ArchiveCloser() { CloseZipArchive(archive); }
  } closer{archive};
  report.space_needed = archive->unpacked_size;
  // All or nothing: a member the extraction would refuse stops the install before anything is written.
  if (const int refused = FirstRefusedEntry(archive); refused >= 0) {
    const ZipStatus refusal = archive->entries[refused].refusal;
    StoredZipItem item;
    DescribeEntryAt(archive, refused, &item, nullptr);
    const bool unreadable = refusal == ZipUnsupportedMethod || refusal == ZipEncrypted;
    return fail(unreadable ? InstallOutcome::Unsupported : InstallOutcome::Damaged,
                "member " + PrintableName(item.name) + ": " + ZipEntryStatusText(archive, refused, refusal));
  }

  std::string staged;
  Descriptor staged_fd;
  if (InstallOutcome outcome{}; !MakeStaging(data_fd.get(), request.data_folder, request.name, &staged, &staged_fd, &outcome,
                                             &report.reason))
    return fail(outcome, report.reason);
  auto abandon = [&](InstallOutcome outcome, std::string reason) {
    staged_fd.reset();
    RemoveTreeAt(data_fd.get(), staged);
    return fail(outcome, std::move(reason));
  };

  const ZipSpaceCheck space = CheckFreeSpace(archive, staged_fd.get(), request.free_space);
  if (space.free) report.space_free = static_cast<int64_t>(*space.free);
  if (space.status != ZipOk) return abandon(InstallOutcome::NoSpace, "not enough free space");

  const int threads = request.threads > 0 ? request.threads : UsableProcessors();
  ZipMembersRequest members;
  members.threads = threads;
  members.stop_at_first_failure = true;
  members.cancel = &cancel;
  DigestsWhileWriting digests(archive->entry_count);
  if (vouched && !request.known_files.empty()) KnowListedFiles(archive, request.known_files, &digests);
  members.observer = &digests;
  members.on_member = [&request, &digests](const ZipMemberOutcome& member) {
    if (member.status != ZipOk) return;
    digests.Finished(member.index);
    if (request.step) request.step(InstallStep::MemberWritten);
  };
  const ZipMembersReport extraction = ExtractMembers(archive, staged_fd.get(), members);
  report.entries = extraction.extracted;
  if (cancel) return abandon(InstallOutcome::Cancelled, "stopped");
  if (extraction.first_failure) {
    const ZipMemberOutcome& failure = *extraction.first_failure;
    const std::string member = "member " + PrintableName(failure.name) + ": ";
    if (IsSpaceError(failure.system_error)) {
      // The check above passed, but something else filled the disk meanwhile.
      if (const auto now = request.free_space ? request.free_space(staged_fd.get()) : std::nullopt; now)
        report.space_free = static_cast<int64_t>(*now);
      return abandon(InstallOutcome::NoSpace, member + SystemText(failure.system_error));
    }
    if (failure.system_error != 0)
      return abandon(InstallOutcome::LocalError, member + SystemText(failure.system_error));
    return abandon(InstallOutcome::Damaged, member + ZipEntryStatusText(archive, failure.index, failure.status));
  }

  staged_fd.reset();
  // A failure here leaves any earlier folder as it was; the staged folder holds only what this
  // install wrote.
  const WrittenFiles written = digests.Files();
  if (const int error = PlaceFolder(data_fd.get(), request.data_folder, staged,
                                    InstallRecord{request.name, request.version, archive_sha256, {}, {}, request.program_entry}, request.step,
                                    &report.log, false, &written);
      error != 0)
    return abandon(InstallOutcome::LocalError, "cannot put " + staged + " in place of " + request.name + ": " + SystemText(error));

  if (request.placed) request.placed();
  for (const DesktopFile& file : request.desktop_files) {
    const std::string error = WriteFileAtomically(file.path, file.content, file.mode);
    if (!error.empty() && report.desktop_error.empty()) report.desktop_error = error;
  }
  return report;
}

namespace {

// The file at path (relative, '/'-separated) below root_fd, opened for reading without
// following a link anywhere on the way; -1 when there is none such.
int OpenFileBelow(int root_fd, const std::string& path) {
  Descriptor folder(dup(root_fd));
  size_t at = 0;
  for (;;) {
    const size_t slash = path.find('/', at);
    const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (part.empty() || part == "." || part == ".." || folder.get() < 0) return -1;
    if (slash == std::string::npos)
      return openat(folder.get(), part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    folder.reset(openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    at = slash + 1;
  }
}

// Copies what from reads into to; 0 or the error number.
int CopyContent(int from, int to) {
  std::vector<char> buffer(1 << 17);
  for (;;) {
    const ssize_t n = read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return w < 0 ? errno : EIO;
      done += w;
    }
  }
}

// How one file of a parts install failed.
struct PartFailure {
  InstallOutcome outcome = InstallOutcome::Installed;
  std::string reason;
};

// Writes one file of a parts install into the staged folder and checks it against what the
// request says of it; *checked receives the file and its digest, for the record.
PartFailure WritePart(const ZipArchive* archive, int index, const PartFile& file, int program_fd, ZipExtractor* extractor,
                      std::pair<std::pair<dev_t, ino_t>, WrittenFile>* checked) {
  const std::string shown = PrintableName(file.path);
  auto damaged = [&](const std::string& why) { return PartFailure{InstallOutcome::Damaged, "member " + shown + ": " + why}; };
  auto local = [&](const std::string& why, int error) {
    return PartFailure{IsSpaceError(error) ? InstallOutcome::NoSpace : InstallOutcome::LocalError,
                       "file " + shown + ": " + why + ": " + SystemText(error)};
  };
  std::string folder, leaf;
  SplitEntryPath(file.path, &folder, &leaf);
  if (file.fetched) {
    if (archive->entries[index].refusal != ZipOk)
      return damaged(ZipEntryStatusText(archive, index, archive->entries[index].refusal));
    StoredZipItem item;
    CentralHeader header;
    if (const ZipStatus status = DescribeEntryAt(archive, index, &item, &header); status != ZipOk)
      return damaged(ZipStatusText(status));
    if (ZipFileMode(header, item) != file.mode || static_cast<int64_t>(item.uncompressed_size) != file.size)
      return damaged("the archive's directory does not describe it as the manifest does");
    if (const ZipStatus status = ExtractEntry(archive, index, extractor); status != ZipOk) {
      if (extractor->system_error != 0) return local("cannot write it", extractor->system_error);
      return damaged(ZipEntryStatusText(archive, index, status));
    }
  } else {
    FileTime write_time = 0;
    if (const ZipStatus status = CentralWriteTime(archive, index, &write_time); status != ZipOk)
      return damaged(ZipStatusText(status));
    Descriptor from(OpenFileBelow(program_fd, file.path));
    struct stat info{};
    if (from.get() < 0 || fstat(from.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != file.size)
      return PartFailure{InstallOutcome::LocalError, "file " + shown + " changed in the installed folder meanwhile"};
    ZipStatus status = ZipOk;
    const int folder_fd = extractor->folders.Open(folder, &status);
    if (folder_fd < 0) return local("cannot make its folder", errno);
    Descriptor to(CreateEntryFile(folder_fd, leaf, file.mode, &status));
    if (to.get() < 0) return local("cannot make it", errno);
    // A reflink shares the blocks until either side is written; a plain copy otherwise.
    if (ioctl(to.get(), FICLONE, from.get()) != 0) {
      if (const int error = CopyContent(from.get(), to.get()); error != 0) return local("cannot copy it", error);
    }
    SetFileTimes(to.get(), write_time, write_time);
    if (close(to.release()) != 0) return local("cannot copy it", errno);
  }
  // What is in the staged folder now is what goes into place: it is what must match.
  Descriptor written(OpenFileBelow(extractor->folders.root(), file.path));
  struct stat info{};
  if (written.get() < 0 || fstat(written.get(), &info) != 0) return local("cannot read it back", errno);
  const std::string sha256 = Sha256Of(written.get());
  if (info.st_size != file.size || sha256 != file.sha256) {
    if (!file.fetched)
      return PartFailure{InstallOutcome::LocalError, "file " + shown + " changed in the installed folder meanwhile"};
    return damaged("its bytes do not have the manifest's SHA-256 (" + sha256 + ", not " + file.sha256 + ")");
  }
  *checked = {{info.st_dev, info.st_ino}, WrittenFile{info.st_size, sha256}};
  return {};
}

}  // namespace

InstallReport InstallFromParts(const PartsInstallRequest& request, const std::atomic<bool>& cancel) {
  InstallReport report;
  auto fail = [&](InstallOutcome outcome, std::string reason) {
    report.outcome = outcome;
    report.reason = std::move(reason);
    return report;
  };
  if (!IsPlainName(request.name)) return fail(InstallOutcome::LocalError, "not a program folder name: " + request.name);
  Descriptor data_fd(OpenFolder(request.data_folder));
  if (data_fd.get() < 0) return fail(InstallOutcome::LocalError, "cannot open " + request.data_folder + ": " + SystemText(errno));
  const bool copies = std::any_of(request.files.begin(), request.files.end(), [](const PartFile& f) { return !f.fetched; });
  Descriptor program_fd(openat(data_fd.get(), request.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (copies && program_fd.get() < 0)
    return fail(InstallOutcome::LocalError, "cannot open " + request.data_folder + "/" + request.name + ": " + SystemText(errno));

  int status = 0;
  std::string why;
  ZipArchive* archive = OpenZipArchive(open(request.partial_archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), &status, &why);
  if (archive == nullptr) return fail(InstallOutcome::Damaged, why.empty() ? "not a readable zip archive" : why);
  struct ArchiveCloser {
    ZipArchive* archive;
    ~ArchiveCloser() { CloseZipArchive(archive); }
  } closer{archive};
  // The directory's entries by the path they are written under; a path named twice is no
  // directory the manifest describes.
  std::map<std::string, int> entries;
  for (uint32_t i = 0; i < archive->entry_count; ++i) {
    CentralHeader header;
    std::string name, path;
    if (ReadEntryHeader(archive, static_cast<int>(i), &header, &name) != 0 || NormalizeEntryPath(name, &path) != ZipOk ||
        !entries.emplace(path, static_cast<int>(i)).second)
      return fail(InstallOutcome::Damaged, "the archive's directory names an unusable or repeated path");
  }
  std::vector<int> indices;
  uint64_t needed = 0;
  for (const PartFile& file : request.files) {
    const auto found = entries.find(file.path);
    if (found == entries.end() || archive->entries[found->second].is_folder)
      return fail(InstallOutcome::Damaged, "the archive's directory lacks the member " + PrintableName(file.path));
    indices.push_back(found->second);
    needed += static_cast<uint64_t>(std::max<int64_t>(file.size, 0));
  }

  std::string staged;
  Descriptor staged_fd;
  if (InstallOutcome outcome{}; !MakeStaging(data_fd.get(), request.data_folder, request.name, &staged, &staged_fd, &outcome,
                                             &report.reason))
    return fail(outcome, report.reason);
  auto abandon = [&](InstallOutcome outcome, std::string reason) {
    staged_fd.reset();
    RemoveTreeAt(data_fd.get(), staged);
    return fail(outcome, std::move(reason));
  };
  report.space_needed = needed;
  if (request.free_space) {
    if (const auto free = request.free_space(staged_fd.get())) {
      report.space_free = static_cast<int64_t>(*free);
      if (*free < needed) return abandon(InstallOutcome::NoSpace, "not enough free space");
    }
  }
  {
    ZipExtractor folders(staged_fd.get());
    for (const std::string& folder : request.folders) {
      ZipStatus made = ZipOk;
      if (folders.folders.Open(folder, &made) < 0)
        return abandon(IsSpaceError(errno) ? InstallOutcome::NoSpace : InstallOutcome::LocalError,
                       "cannot make the folder " + PrintableName(folder) + ": " + ZipStatusText(made));
    }
  }

  // Several files at once, the largest first; the first failure stops the others.
  std::vector<size_t> order(request.files.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return request.files[a].size > request.files[b].size; });
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  PartFailure first;
  int written = 0;
  WrittenFiles checked;  // every file as read back against its digest: the record takes them
  auto work = [&] {
    ZipExtractor extractor(staged_fd.get());
    for (;;) {
      const size_t k = next.fetch_add(1);
      if (k >= order.size() || failed || cancel) return;
      const size_t i = order[k];
      std::pair<std::pair<dev_t, ino_t>, WrittenFile> file;
      const PartFailure result = WritePart(archive, indices[i], request.files[i], program_fd.get(), &extractor, &file);
      std::lock_guard<std::mutex> hold(lock);
      if (result.outcome != InstallOutcome::Installed) {
        if (!failed.exchange(true)) first = result;
        return;
      }
      checked.insert(std::move(file));
      ++written;
      if (request.step) request.step(InstallStep::MemberWritten);
    }
  };
  const int threads = std::max(1, std::min<int>(request.threads > 0 ? request.threads : UsableProcessors(),
                                                static_cast<int>(std::max<size_t>(order.size(), 1))));
  std::vector<std::thread> workers;
  for (int t = 1; t < threads; ++t) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: this one works on
    }
  }
  work();
  for (std::thread& worker : workers) worker.join();
  report.entries = written;
  if (cancel) return abandon(InstallOutcome::Cancelled, "stopped");
  if (failed) return abandon(first.outcome, first.reason);

  staged_fd.reset();
  if (const int error = PlaceFolder(data_fd.get(), request.data_folder, staged,
                                    InstallRecord{request.name, request.version, request.archive_sha256, {}, {}, request.program_entry},
                                    request.step, &report.log, request.replace_changed, &checked);
      error != 0)
    return abandon(InstallOutcome::LocalError, "cannot put " + staged + " in place of " + request.name + ": " + SystemText(error));
  if (request.placed) request.placed();
  for (const DesktopFile& file : request.desktop_files) {
    const std::string error = WriteFileAtomically(file.path, file.content, file.mode);
    if (!error.empty() && report.desktop_error.empty()) report.desktop_error = error;
  }
  return report;
}

std::string UninstallProgram(const UninstallRequest& request) {
  if (!IsPlainName(request.name)) return "not a program folder name: " + request.name;
  Descriptor data_fd(OpenFolder(request.data_folder));
  if (data_fd.get() < 0) return "cannot open " + request.data_folder + ": " + SystemText(errno);
  std::string problem;
  auto note = [&](const std::string& what, int error) {
    if (problem.empty() && error != 0 && error != ENOENT) problem = "cannot remove " + what + ": " + SystemText(error);
  };
  // The menu entry first, so that it never names a program that is gone.
  for (const std::string& path : request.desktop_files) note(path, unlink(path.c_str()) == 0 ? 0 : errno);
  std::string aside;
  const int moved = MoveAsideAt(data_fd.get(), request.name, "." + request.name + kRemovingMark, &aside);
  if (moved == 0) {
    note(request.data_folder + "/" + request.name, RemoveTreeAt(data_fd.get(), aside));
  } else {
    note(request.data_folder + "/" + request.name, moved);
  }
  // The record of the install's files goes with them.
  RemoveInstalledFiles(data_fd.get(), request.name);
  for (const std::string& name : request.leftovers) {
    if (!name.empty() && name.find('/') == std::string::npos)
      note(request.data_folder + "/" + name, unlinkat(data_fd.get(), name.c_str(), 0) == 0 ? 0 : errno);
  }
  return problem;
}

namespace {

// Settles an earlier folder that a cut-off install left renamed aside as previous: put back as
// name when no new version took its place, else its user's files moved into the new version.
// Adds what it did to log; true when previous is gone.
bool SettlePrevious(int data_fd, const std::string& data_folder, const std::string& name, const std::string& previous,
                    const Knowledge& known, std::vector<std::string>* log) {
  if (!ExistsAt(data_fd, name)) {
    const int error = RenameNoReplace(data_fd, previous, data_fd, name);
    log->push_back(error == 0 ? "put the earlier " + name + " back in place from " + data_folder + "/" + previous +
                                    " (an install was cut off before the new version was in place)"
                              : "cannot put " + data_folder + "/" + previous + " back as " + name + ": " + SystemText(error));
    return error == 0;
  }
  bool done = false;
  const std::string line = FinishMerge(data_fd, data_folder, previous, name, known, nullptr, &done);
  log->push_back("finished the cut-off install of " + name + (line.empty() ? "" : ": " + line));
  return done;
}

}  // namespace

std::vector<std::string> RemoveInstallLeftovers(const std::string& data_folder) {
  std::vector<std::string> log;
  Descriptor data_fd(OpenFolder(data_folder));
  if (data_fd.get() < 0) return log;
  const size_t suffix_length = std::strlen(kJournalSuffix);
  std::set<std::string> settled;

  // First the swaps a kill cut short, each as its journal tells: every program ends whole in its
  // new or its earlier version, and the user's files in it.
  for (const std::string& entry : NamesAt(data_fd.get())) {
    if (entry.size() <= 1 + suffix_length || entry[0] != '.' || !entry.ends_with(kJournalSuffix)) continue;
    const std::string name = entry.substr(1, entry.size() - 1 - suffix_length);
    if (!IsPlainName(name)) continue;
    const std::optional<Journal> journal = ReadJournal(data_fd.get(), name);
    if (!journal) {
      log.push_back("cannot read " + data_folder + "/" + entry + "; left as it is");
      continue;
    }
    settled.insert(journal->previous);
    // The new version stands at name once the staged folder is gone and the earlier folder is not
    // being put back: then what the journal knows holds, and the record of files is the new one's.
    const bool swapped = !ExistsAt(data_fd.get(), journal->staged) &&
                         (!ExistsAt(data_fd.get(), journal->previous) || ExistsAt(data_fd.get(), name));
    bool done = true;
    if (ExistsAt(data_fd.get(), journal->previous)) {
      const std::optional<FileStamps> nothing;
      done = SettlePrevious(data_fd.get(), data_folder, name, journal->previous,
                            swapped ? Knowledge{&journal->earlier, &journal->own} : Knowledge{&nothing, nullptr},
                            &log);
    }
    if (done) {
      // A journal of the version before carries no record: the new version's version is then
      // not known, and its files are listed without digests' use.
      if (swapped && !journal->record.empty()) {
        WriteInstalledFiles(data_fd.get(), name, journal->record);
      } else if (swapped) {
        RemoveInstalledFiles(data_fd.get(), name);
      }
      RemoveRecordFile(data_fd.get(), JournalName(name));
    }
  }

  for (const std::string& entry : NamesAt(data_fd.get())) {
    const bool folder = IsFolderAt(data_fd.get(), entry);
    // An earlier folder without a journal: nothing is known of it, so nothing in it is deleted.
    if (const std::string name = MarkedName(entry, kPreviousMark); !name.empty() && settled.count(entry) == 0) {
      const std::optional<FileStamps> nothing;
      SettlePrevious(data_fd.get(), data_folder, name, entry, Knowledge{&nothing, nullptr}, &log);
      continue;
    }
    // Only what the install or the uninstall itself wrote: the staged new version, a journal
    // never renamed into place, and a folder the user asked to have removed.
    if (folder && (!MarkedName(entry, kInstallingMark).empty() || !MarkedName(entry, kRemovingMark).empty())) {
      RemoveTreeAt(data_fd.get(), entry);
      continue;
    }
    if (!folder && entry.size() > 1 && entry[0] == '.' &&
        (entry.ends_with(std::string(kJournalSuffix) + kTempSuffix) ||
         entry.ends_with(std::string(kRecordSuffix) + kTempSuffix))) {
      struct stat info{};
      if (fstatat(data_fd.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
        unlinkat(data_fd.get(), entry.c_str(), 0);
    }
  }
  // A record being written when the process ended.
  Descriptor records(OpenRecordFolder(data_fd.get(), false));
  if (records.get() >= 0) {
    for (const std::string& entry : NamesAt(records.get())) {
      struct stat info{};
      if (entry.ends_with(std::string(".json") + kTempSuffix) &&
          fstatat(records.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
        unlinkat(records.get(), entry.c_str(), 0);
    }
  }
  return log;
}
