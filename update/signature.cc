#include "update/signature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "build_config.h"

namespace {

// Memory for a whole file: anonymous pages, not zero-filled by us, in huge pages where the system
// allows. A 100 MB archive then costs a few dozen page faults instead of some 25000, and the hash
// over it far fewer TLB misses: together about half the time of the check.
class WholeFileBuffer {
 public:
  WholeFileBuffer() = default;
  ~WholeFileBuffer() {
    if (data_ != nullptr) munmap(data_, capacity_);
  }
  WholeFileBuffer(const WholeFileBuffer&) = delete;
  WholeFileBuffer& operator=(const WholeFileBuffer&) = delete;

  // Room for at least size bytes, keeping what is there; false when there is no memory.
  bool Reserve(size_t size) {
    constexpr size_t kHugePage = size_t{2} << 20;
    if (size <= capacity_) return true;
    const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* grown = data_ == nullptr
                      ? mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                      : mremap(data_, capacity_, rounded, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) return false;
    madvise(grown, rounded, MADV_HUGEPAGE);  // a hint: without it the pages are small
    data_ = static_cast<unsigned char*>(grown);
    capacity_ = rounded;
    return true;
  }
  unsigned char* data() const { return data_; }
  size_t capacity() const { return capacity_; }

 private:
  unsigned char* data_ = nullptr;
  size_t capacity_ = 0;
};

class FileDescriptor {
 public:
  explicit FileDescriptor(const char* path) : fd_(open(path, O_RDONLY | O_CLOEXEC)) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads the signature; anything but exactly SignatureSize bytes is refused.
bool ReadSignature(const char* path, unsigned char signature[SignatureSize]) {
  FileDescriptor fd(path);
  if (fd.get() < 0) return false;
  size_t got = 0;
  while (got < SignatureSize) {
    ssize_t n = read(fd.get(), signature + got, SignatureSize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  unsigned char extra;
  ssize_t n;
  do {
    n = read(fd.get(), &extra, 1);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool VerifyFileSignature(const char* file, const char* signature_file,
                         const unsigned char public_key[PublicKeySize]) {
  if (file == nullptr) return false;
  FileDescriptor fd(file);
  return VerifyOpenFileSignature(fd.get(), signature_file, public_key);
}

bool VerifyOpenFileSignature(int fd, const char* signature_file,
                             const unsigned char public_key[PublicKeySize]) {
  if (fd < 0 || signature_file == nullptr || public_key == nullptr) return false;
  unsigned char signature[SignatureSize];
  if (!ReadSignature(signature_file, signature)) return false;

  // Ed25519 signs the message as a whole, so the file is read in full, from its start whatever
  // the descriptor's offset. Reading (not mapping) keeps a file that shrinks meanwhile from
  // ending the process with SIGBUS.
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  WholeFileBuffer message;
  if (!message.Reserve(static_cast<size_t>(info.st_size) + 1)) return false;
  size_t length = 0;
  for (;;) {
    if (length == message.capacity() && !message.Reserve(2 * message.capacity())) return false;  // it grew
    const ssize_t n = pread(fd, message.data() + length, message.capacity() - length, static_cast<off_t>(length));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    length += static_cast<size_t>(n);
  }

  return VerifySignature(std::string_view(reinterpret_cast<const char*>(message.data()), length),
                         std::string_view(reinterpret_cast<const char*>(signature), SignatureSize), public_key);
}

bool VerifySignature(std::string_view message, std::string_view signature,
                     const unsigned char public_key[PublicKeySize]) {
  if (public_key == nullptr || signature.size() != SignatureSize) return false;
  bool valid = false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key, PublicKeySize);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (key != nullptr && context != nullptr &&
      EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1) {
    valid = EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), SignatureSize,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  }
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return valid;
}

bool ParsePublicKeyHex(std::string_view hex, unsigned char key[PublicKeySize]) {
  if (hex.size() != 2 * PublicKeySize) return false;
  unsigned char parsed[PublicKeySize];
  for (int i = 0; i < PublicKeySize; ++i) {
    int high = HexValue(hex[2 * i]);
    int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    parsed[i] = static_cast<unsigned char>(high << 4 | low);
  }
  for (int i = 0; i < PublicKeySize; ++i) key[i] = parsed[i];
  return true;
}

bool TrustedPublicKey(unsigned char key[PublicKeySize]) {
  std::string_view built = TOLVANE_PUBLIC_KEY;
  if (!built.empty()) return ParsePublicKeyHex(built, key);
  const char* own = getenv("TOLVANE_PUBLIC_KEY");
  return own != nullptr && ParsePublicKeyHex(own, key);
}

