/*
 * Loads, makes and uses the publisher's Ed25519 key through OpenSSL's EVP interface. PublisherKey
 * owns a PublisherKeyData, which frees the EVP_PKEY it holds. Load fills it; PublicHex and Sign
 * return empty strings until Load has succeeded. MakePublisherKey generates a key, writes it as a
 * new PKCS #8 PEM file and then loads that file back to return its public hex.
 */
#include "publish/keys.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "update/signature.h"

// Keeps OpenSSL types out of the header; the destructor frees the key, and EVP_PKEY_free accepts
// null.
struct PublisherKeyData {
  EVP_PKEY* key = nullptr;
  ~PublisherKeyData() { EVP_PKEY_free(key); }
};

// Defined here, where PublisherKeyData is complete, because unique_ptr's deleter needs the full
// type.
PublisherKey::PublisherKey() = default;
PublisherKey::~PublisherKey() = default;
PublisherKey::PublisherKey(PublisherKey&&) noexcept = default;
PublisherKey& PublisherKey::operator=(PublisherKey&&) noexcept = default;

bool PublisherKey::Load(const std::string& path, std::string* why) {
  // The "e" in the mode opens the file close-on-exec (a glibc mode letter).
  FILE* file = fopen(path.c_str(), "rbe");
  if (file == nullptr) {
    *why = "cannot open the key " + path + ": " + strerror(errno);
    return false;
  }
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  fclose(file);
  // A key of another type is freed before the refusal, so nothing leaks.
  if (key == nullptr || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    *why = path + " is not an Ed25519 private key in PEM form";
    return false;
  }
  // data_ is replaced only on success, so a failed Load keeps any key that was loaded before.
  data_ = std::make_unique<PublisherKeyData>();
  data_->key = key;
  return true;
}

std::string PublisherKey::PublicHex() const {
  unsigned char raw[PublicKeySize];
  size_t length = sizeof raw;
  // No key loaded, or any OpenSSL failure, gives "".
  if (!data_ || EVP_PKEY_get_raw_public_key(data_->key, raw, &length) != 1) return "";
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    hex += kDigits[raw[i] >> 4];
    hex += kDigits[raw[i] & 15];
  }
  return hex;
}

std::string PublisherKey::Sign(std::string_view message) const {
  unsigned char signature[SignatureSize];
  size_t length = sizeof signature;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // Ed25519 signs the message in one pass with no separate digest, so the digest arguments are
  // null and the one-shot EVP_DigestSign is used.
  bool signed_ok = data_ && context != nullptr && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, data_->key) == 1 &&
                   EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size()) == 1;
  EVP_MD_CTX_free(context);
  // An empty string stands for every failure, including no key loaded.
  return signed_ok ? std::string(reinterpret_cast<char*>(signature), length) : "";
}

std::string MakePublisherKey(const std::string& path, std::string* why) {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (context == nullptr || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &key) != 1) {
    EVP_PKEY_CTX_free(context);
    *why = "OpenSSL made no Ed25519 key";
    return "";
  }
  EVP_PKEY_CTX_free(context);
  // O_EXCL with O_CREAT fails when anything, a link included, already has the name, so no existing
  // file is overwritten.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    EVP_PKEY_free(key);
    *why = errno == EEXIST ? path + " exists already; a key is never overwritten"
                           : "cannot create " + path + ": " + strerror(errno);
    return "";
  }
  // The mode given to open is reduced by the umask; fchmod sets exactly 0600.
  fchmod(fd, 0600);  // whatever the umask
  FILE* file = fdopen(fd, "wb");
  bool written = file != nullptr && PEM_write_PKCS8PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // Flush and fsync put the key on disk before success is reported; once any step fails, written
  // stays false.
  written = file != nullptr && fflush(file) == 0 && fsync(fd) == 0 && written;
  if (file != nullptr) {
    // fclose also closes fd; close is called directly only when fdopen failed.
    written = fclose(file) == 0 && written;
  } else {
    close(fd);
  }
  if (!written) {
    EVP_PKEY_free(key);
    // A partly written file is removed, so the path is free for another try.
    unlink(path.c_str());
    *why = "cannot write " + path;
    return "";
  }
  // The key is read back from the file, so the hex returned is what Load gives for that file.
  PublisherKey loaded;
  EVP_PKEY_free(key);
  if (!loaded.Load(path, why)) return "";
  return loaded.PublicHex();
}
