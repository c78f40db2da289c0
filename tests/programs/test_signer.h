// A throw-away Ed25519 key pair for tests: signs documents the way the publisher's kit does.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "update/signature.h"

namespace programs_test {

// Owns one freshly generated key per instance and frees it in the destructor; copying is deleted
// so the key is freed exactly once. The constructor also caches the raw public key for tests that
// verify signatures.
class TestSigner {
 public:
  TestSigner() {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(context);
    EVP_PKEY_keygen(context, &key_);
    EVP_PKEY_CTX_free(context);
    size_t length = PublicKeySize;
    EVP_PKEY_get_raw_public_key(key_, public_key_, &length);
  }
  ~TestSigner() { EVP_PKEY_free(key_); }
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  // Ed25519 signs the whole message in one call with no separate digest, hence the null digest in
  // the init and a single EVP_DigestSign. The returned string holds length bytes.
  std::string Sign(std::string_view message) const {
    unsigned char signature[SignatureSize];
    size_t length = sizeof signature;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    EVP_MD_CTX_free(context);
    return std::string(reinterpret_cast<char*>(signature), length);
  }
  const unsigned char* public_key() const { return public_key_; }
  // Lowercase hex, high nibble first: a byte 0xa3 becomes "a3".
  std::string PublicHex() const {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : public_key_) {
      hex += kDigits[b >> 4];
      hex += kDigits[b & 15];
    }
    return hex;
  }

 private:
  EVP_PKEY* key_ = nullptr;
  unsigned char public_key_[PublicKeySize] = {};
};

}  // namespace programs_test
