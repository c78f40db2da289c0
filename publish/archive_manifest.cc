/*
 * Builds a ProgramManifest from a published zip archive and compares it with one read from the
 * site. MakeArchiveManifest opens the archive once. HashBlocks reads the raw bytes in fixed blocks
 * to get the whole-archive and per-block SHA-256. The same descriptor then goes to the launcher's
 * zip reader, which locates each member, and MemberDigest unpacks and hashes each member's data.
 * CompareManifests reports field-by-field departures, capped in number, and CompressManifest gzips
 * a manifest document so the same input gives the same bytes.
 */
#include "publish/archive_manifest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "update/digest.h"
#include "zip/zip_archive.h"
#include "zip/zip_paths.h"
#include "zip/zip_reader.h"

namespace {

// The fixed part of a zip local file header, before its name and extra field; used to step back
// from a member's data to the start of its header.
constexpr size_t kLocalHeaderBytes = 30;
// Cap on the lines CompareManifests returns; later faults are dropped, so the first ones in
// archive order remain.
constexpr size_t kMaxFaults = 8;

// Two lower-case hex digits per byte, high nibble first: the byte 0x3f gives "3f".
std::string Hex(const unsigned char* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

// Lets unique_ptr free an OpenSSL digest context on every return path.
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The SHA-256 of a member's unpacked data, read through the launcher's reader (its size and
// CRC-32 checks included). False with why.
bool MemberDigest(const ZipArchive* archive, int index, const std::string& name, std::string* hex,
                  std::string* why) {
  // A null context or a failed init is reported before the member is opened.
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    *why = "cannot start a SHA-256";
    return false;
  }
  MemberReader member;
  // A member that cannot be opened skips the loop, but it is still closed below, and the failure
  // is reported after that.
  bool ok = OpenMemberReader(archive, index, &member) == 0;
  std::vector<unsigned char> buffer(1 << 20);
  while (ok) {
    const int got = ReadMemberData(archive, &member, buffer.data(), static_cast<uint32_t>(buffer.size()));
    // A negative count is a read failure and zero is the end of the data; both stop the loop, but
    // only the first marks it failed.
    if (got < 0) ok = false;
    if (got <= 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got));
  }
  // Close runs even after a failed read, and its nonzero result is taken as a CRC-32 mismatch, so
  // a member whose bytes all read but whose CRC is wrong is still refused.
  const bool crc_failed = CloseMemberReader(&member) != 0;
  if (!ok || crc_failed) {
    *why = "the member \"" + name + "\" cannot be unpacked whole" + (crc_failed ? " (its CRC-32 is wrong)" : "");
    return false;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // For SHA-256 the length comes back as 32, so hex holds 64 digits.
  EVP_DigestFinal_ex(context.get(), digest, &length);
  *hex = Hex(digest, length);
  return true;
}

// The archive's SHA-256 and the SHA-256 of each of its blocks, in one pass.
bool HashBlocks(int fd, ProgramManifest* manifest, std::string* why) {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> whole(EVP_MD_CTX_new());
  if (!whole || EVP_DigestInit_ex(whole.get(), EVP_sha256(), nullptr) != 1) {
    *why = "cannot start a SHA-256";
    return false;
  }
  // One buffer of ManifestBlockBytes is reused for every block.
  std::string block(static_cast<size_t>(ManifestBlockBytes), '\0');
  int64_t offset = 0;
  // Blocks run up to archive_size as fstat gave it. An archive of two and a half blocks gives
  // three block digests, the last over half a block; an empty archive gives none, and the SHA-256
  // of no bytes.
  while (offset < manifest->archive_size) {
    const size_t wanted = static_cast<size_t>(std::min<int64_t>(ManifestBlockBytes, manifest->archive_size - offset));
    size_t have = 0;
    while (have < wanted) {
      // pread reads at an explicit offset and leaves the descriptor's file position where it was;
      // short reads loop until the block is full.
      const ssize_t got = pread(fd, block.data() + have, wanted - have, offset + static_cast<int64_t>(have));
      // An interrupted read is retried.
      if (got < 0 && errno == EINTR) continue;
      // Zero bytes before the block is full means the file is now shorter than fstat said.
      if (got <= 0) {
        *why = "the archive cannot be read" + std::string(got < 0 ? ": " + std::string(strerror(errno)) : " (it shrank)");
        return false;
      }
      have += static_cast<size_t>(got);
    }
    const std::string_view piece(block.data(), wanted);
    manifest->blocks.push_back(Sha256Hex(piece));
    // The same bytes feed both digests, so the archive is read only once here.
    EVP_DigestUpdate(whole.get(), piece.data(), piece.size());
    offset += static_cast<int64_t>(wanted);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(whole.get(), digest, &length);
  manifest->archive_sha256 = Hex(digest, length);
  return true;
}

struct ArchiveCloser {
  void operator()(ZipArchive* archive) const { CloseZipArchive(archive); }
};

}  // namespace

bool MakeArchiveManifest(const std::string& archive_path, const std::string& key,
                         const ProgramVersion& version, ProgramManifest* manifest,
                         std::string* why) {
  // O_NOFOLLOW refuses a link as the last part of the path, and fstat on the open descriptor
  // checks that the file actually opened is regular.
  const int fd = open(archive_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *why = "cannot read the archive " + archive_path;
    // The descriptor is closed here only because no reader has taken it yet.
    if (fd >= 0) close(fd);
    return false;
  }
  ProgramManifest made;
  made.key = key;
  made.version = version;
  made.archive_size = static_cast<int64_t>(info.st_size);
  const bool hashed = HashBlocks(fd, &made, why);
  int status = 0;
  std::string reason;
  // The reader owns the descriptor from here.
  std::unique_ptr<ZipArchive, ArchiveCloser> archive(OpenZipArchive(fd, &status, &reason));
  // Hashing runs first, on the raw descriptor; the reader is opened even when hashing failed, so
  // the descriptor passes to it before this early return.
  if (!hashed) return false;
  if (!archive) {
    *why = archive_path + " is not an archive the launcher reads" + (reason.empty() ? "" : ": " + reason);
    return false;
  }
  // The archive-relative directory offset plus prefix_length gives the offset within the file,
  // counting any bytes placed before the archive proper.
  made.directory_offset = static_cast<int64_t>(archive->directory_offset) + archive->prefix_length;
  // Members are taken in the reader's index order, which becomes the order of files and folders in
  // the manifest; the first refused member ends the whole manifest.
  for (uint32_t i = 0; i < archive->entry_count; ++i) {
    const int index = static_cast<int>(i);
    StoredZipItem item;
    CentralHeader header;
    const ZipEntry& entry = archive->entries[i];
    const ZipStatus described = DescribeEntryAt(archive.get(), index, &item, &header);
    // A failure to describe the entry is reported ahead of the entry's own refusal.
    const ZipStatus refusal = described != ZipOk ? described : entry.refusal;
    if (refusal != ZipOk) {
      *why = "the member \"" + item.name + "\" of " + archive_path + " is refused: " +
             ZipEntryStatusText(archive.get(), index, refusal);
      return false;
    }
    // The path the install writes the member under ("\\" as "/", no "." parts, no final "/").
    std::string path;
    // A name that normalizes to an empty path is refused along with one that fails to normalize.
    if (NormalizeEntryPath(item.name, &path) != ZipOk || path.empty()) {
      *why = "the member \"" + item.name + "\" of " + archive_path + " has no path to write it under";
      return false;
    }
    // Folders carry only their path, since they have no data to hash.
    if (entry.is_folder) {
      made.folders.push_back(path);
      continue;
    }
    ManifestFile file;
    file.path = path;
    file.size = static_cast<int64_t>(entry.uncompressed_size);
    file.mode = ZipFileMode(header, item);
    // The range starts at the member's local header, so a fetch gets header and data together.
    // Data at 1000 with a 4-byte extra field and a 10-byte name starts at 1000 - 4 - 10 - 30 =
    // 956.
    file.offset = entry.data_offset - entry.local_extra_length - entry.name_length -
                  static_cast<int64_t>(kLocalHeaderBytes);
    // The length runs to the end of the compressed data: with 200 compressed bytes it is 1000 +
    // 200 - 956 = 244.
    file.length = entry.data_offset + static_cast<int64_t>(entry.compressed_size) - file.offset;
    // In an error, the member is named by its normalized path.
    if (!MemberDigest(archive.get(), index, path, &file.sha256, why)) return false;
    made.files.push_back(std::move(file));
  }
  *manifest = std::move(made);
  return true;
}

std::vector<std::string> CompareManifests(const ProgramManifest& made,
                                          const ProgramManifest& published) {
  std::vector<std::string> faults;
  // Every fault goes through this cap, so all checks still run but only the first kMaxFaults lines
  // are kept.
  auto fault = [&](std::string line) {
    if (faults.size() < kMaxFaults) faults.push_back(std::move(line));
  };
  // Versions are compared with CompareVersions rather than as text.
  if (made.key != published.key || CompareVersions(made.version, published.version) != 0) {
    fault("it names " + published.key + " " + published.version.ToString() + ", not " + made.key + " " +
          made.version.ToString());
  }
  if (made.archive_size != published.archive_size || made.archive_sha256 != published.archive_sha256) {
    fault("its archive's size or SHA-256 is not the archive's");
  }
  // Blocks are compared position by position over the shorter list; a difference in count is
  // reported separately, after them.
  for (size_t i = 0; i < std::min(made.blocks.size(), published.blocks.size()); ++i) {
    if (made.blocks[i] != published.blocks[i]) fault("block " + std::to_string(i + 1) + " has another SHA-256 in the archive");
  }
  if (made.blocks.size() != published.blocks.size()) fault("it lists another number of blocks than the archive has");
  if (made.directory_offset != published.directory_offset) fault("the archive's directory begins elsewhere");
  // Vector equality is positional, so the folders must match in order as well as in content.
  if (made.folders != published.folders) fault("its folders are not the archive's");
  if (made.files.size() != published.files.size()) fault("it lists another number of files than the archive holds");
  // Files pair up by index, so one inserted file makes every later path differ. The else-if chain
  // gives at most one fault per file, checking the path first.
  for (size_t i = 0; i < std::min(made.files.size(), published.files.size()); ++i) {
    const ManifestFile& a = made.files[i];
    const ManifestFile& b = published.files[i];
    if (a.path != b.path) {
      fault("file " + std::to_string(i + 1) + " is \"" + b.path + "\", the archive's is \"" + a.path + "\"");
    } else if (a.size != b.size || a.sha256 != b.sha256 || a.mode != b.mode) {
      fault("the file \"" + a.path + "\" has another size, SHA-256 or mode in the archive");
    } else if (a.offset != b.offset || a.length != b.length) {
      fault("the file \"" + a.path + "\" lies elsewhere in the archive");
    }
  }
  return faults;
}

std::string CompressManifest(std::string_view document) {
  // The size is checked before zlib starts, so an oversized document throws without a stream to
  // end.
  if (document.size() > MaxManifestBytes) {
    throw std::runtime_error("the manifest is larger than " + std::to_string(MaxManifestBytes) + " bytes");
  }
  z_stream stream{};
  // 15 + 16: gzip framing; with no header set zlib writes time 0 and no name.
  if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("the manifest could not be compressed (zlib would not start)");
  }
  // deflateBound is the most the whole input can compress to, so out is sized once.
  std::string out(deflateBound(&stream, static_cast<uLong>(document.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(document.data()));
  stream.avail_in = static_cast<uInt>(document.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // deflateBound leaves room for the whole stream, so one call ends it.
  const int status = deflate(&stream, Z_FINISH);
  // total_out is the number of bytes actually written; the rest of the bound is cut.
  out.resize(stream.total_out);
  // The stream is ended before the status check, so zlib's memory is freed on both paths.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) {
    throw std::runtime_error("the manifest could not be compressed (zlib status " + std::to_string(status) + ")");
  }
  return out;
}
