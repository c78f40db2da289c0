/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, and one shared helper turns them into
 * lower-case hex. Sha256Hex digests a buffer in memory with a single call. Sha256OfOpenFile feeds
 * a descriptor to a digest context in 64 KiB chunks, each read at an explicit offset, so the
 * descriptor's own file position is neither used nor moved.
 */
#include "update/digest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Two characters for each byte, the high nibble first: 0x3f becomes "3f".
std::string Hex(const unsigned char* bytes, unsigned length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return Hex(digest, length);
}

bool Sha256OfOpenFile(int fd, std::string* hex, int64_t* size) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return false;
  }
  static constexpr size_t kChunk = 1 << 16;
  unsigned char buffer[kChunk];
  int64_t offset = 0;
  bool ok = true;
  while (true) {
    // Reading starts at offset zero, so the digest covers the whole file whatever the descriptor's
    // position. An EINTR repeats the same read, and a read of zero ends the loop.
    ssize_t n = pread(fd, buffer, kChunk, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    EVP_DigestUpdate(context, buffer, static_cast<size_t>(n));
    offset += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  ok = ok && EVP_DigestFinal_ex(context, digest, &length) == 1;
  EVP_MD_CTX_free(context);
  // On failure, *hex and *size are left as they were.
  if (!ok) return false;
  *hex = Hex(digest, length);
  *size = offset;
  return true;
}
