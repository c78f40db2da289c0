/*
 * Tests the update module's file signature check, its hex key parser and its choice of trusted
 * key, using Ed25519 keys that OpenSSL makes fresh for each run. Each fixture test writes a
 * 200000-byte archive into a per-process temporary folder, signs it with the fixture's KeyPair and
 * calls VerifyFileSignature through Verify; TearDown removes the folder. One test signs with the
 * openssl command-line tool instead, so that tool must be on the path. The last test changes
 * TOLVANE_PUBLIC_KEY and restores it afterward.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "build_config.h"
#include "update/signature.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  // Truncating makes each write replace the whole file, so a shorter rewrite, such as the empty
  // archive, leaves no old bytes behind.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string Hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // Writes the high nibble first, then the low one, in lower case: 0xAB becomes "ab", so 32
    // bytes give 64 digits.
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

// A key pair made for this run only.
class KeyPair {
 public:
  KeyPair() {
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    size_t n = PublicKeySize;
    // The length is checked so that a key of any other size is reported. ADD_FAILURE is used
    // because a constructor cannot use ASSERT and return early.
    if (key_ == nullptr || EVP_PKEY_get_raw_public_key(key_, public_key_, &n) != 1 || n != PublicKeySize)
      ADD_FAILURE() << "no Ed25519 key pair";
  }
  ~KeyPair() { EVP_PKEY_free(key_); }
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;

  const unsigned char* public_key() const { return public_key_; }
  EVP_PKEY* key() const { return key_; }

  Bytes Sign(const Bytes& message) const {
    // No digest is passed because Ed25519 hashes internally; it signs in one shot with
    // EVP_DigestSign.
    Bytes signature(SignatureSize);
    size_t n = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // An empty vector's data() may be null, so this gives EVP_DigestSign a real pointer with
    // length 0.
    static const unsigned char empty = 0;
    bool ok = EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_) == 1 &&
              EVP_DigestSign(context, signature.data(), &n, message.empty() ? &empty : message.data(),
                             message.size()) == 1;
    EVP_MD_CTX_free(context);
    EXPECT_TRUE(ok && n == SignatureSize);
    return signature;
  }

 private:
  EVP_PKEY* key_ = nullptr;
  unsigned char public_key_[PublicKeySize] = {};
};

class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test runs apart. remove_all clears whatever an earlier run
    // with the same id left.
    folder_ = fs::temp_directory_path() / ("signature_test_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    archive_ = folder_ / "lxnote.zip";
    signature_ = folder_ / "lxnote.zip.sig";
    content_.resize(200000);
    // The value is truncated to a byte: byte 0 is 7, byte 1 is 138, byte 2 is 269 mod 256 = 13.
    // The content varies, so it is not a constant run of bytes.
    for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<unsigned char>(i * 131 + 7);
    WriteBytes(archive_, content_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  bool Verify(const unsigned char* key) const {
    return VerifyFileSignature(archive_.c_str(), signature_.c_str(), key);
  }

  fs::path folder_, archive_, signature_;
  Bytes content_;
  KeyPair keys_;
};

TEST_F(SignatureTest, GoodSignatureVerifiesAndAnyChangedByteFails) {
  Bytes signature = keys_.Sign(content_);
  WriteBytes(signature_, signature);
  EXPECT_TRUE(Verify(keys_.public_key()));

  Bytes tampered = content_;
  // Index 123456 lies inside the 200000 bytes; XOR with 1 flips only its lowest bit.
  tampered[123456] ^= 1;
  WriteBytes(archive_, tampered);
  EXPECT_FALSE(Verify(keys_.public_key()));

  // The archive is restored so that in the next check only the signature differs.
  WriteBytes(archive_, content_);
  signature[10] ^= 0x40;
  WriteBytes(signature_, signature);
  EXPECT_FALSE(Verify(keys_.public_key()));

  // An appended byte changes the message too.
  Bytes longer = content_;
  longer.push_back(0);
  WriteBytes(archive_, longer);
  // The signature is made afresh because the earlier one was damaged; only the extra byte makes
  // this check fail.
  WriteBytes(signature_, keys_.Sign(content_));
  EXPECT_FALSE(Verify(keys_.public_key()));
}

TEST_F(SignatureTest, WrongKeyFails) {
  WriteBytes(signature_, keys_.Sign(content_));
  KeyPair other;
  EXPECT_FALSE(Verify(other.public_key()));
  unsigned char zero[PublicKeySize] = {};
  EXPECT_FALSE(Verify(zero));
}

TEST_F(SignatureTest, SignatureFileMustHoldExactlySixtyFourBytes) {
  Bytes signature = keys_.Sign(content_);
  // No signature file has been written yet in this test, so the first check covers a missing file.
  EXPECT_FALSE(Verify(keys_.public_key())) << "missing signature file";
  WriteBytes(signature_, Bytes());
  EXPECT_FALSE(Verify(keys_.public_key())) << "empty signature file";
  WriteBytes(signature_, Bytes(signature.begin(), signature.end() - 1));
  EXPECT_FALSE(Verify(keys_.public_key())) << "short signature file";
  Bytes longer = signature;
  longer.push_back('\n');
  WriteBytes(signature_, longer);
  EXPECT_FALSE(Verify(keys_.public_key())) << "trailing byte";
  fs::remove(signature_);
  // A directory now sits at the signature path.
  fs::create_directory(signature_);
  EXPECT_FALSE(Verify(keys_.public_key())) << "a folder";
}

TEST_F(SignatureTest, MissingOrEmptyFiles) {
  WriteBytes(signature_, keys_.Sign(content_));
  fs::remove(archive_);
  EXPECT_FALSE(Verify(keys_.public_key()));
  // An empty file has a signature of its own like any other message.
  WriteBytes(archive_, Bytes());
  EXPECT_FALSE(Verify(keys_.public_key()));
  WriteBytes(signature_, keys_.Sign(Bytes()));
  EXPECT_TRUE(Verify(keys_.public_key()));
  // A null archive path must be rejected.
  EXPECT_FALSE(VerifyFileSignature(nullptr, signature_.c_str(), keys_.public_key()));
}

TEST_F(SignatureTest, SignatureMadeByTheOpensslCommandVerifies) {
  // The demo site signs its archives with the command-line tool; both must agree.
  fs::path private_pem = folder_ / "private.pem";
  // The paths are wrapped in single quotes so that the shell passes each one as a single word.
  std::string make = "openssl genpkey -algorithm ed25519 -out '" + private_pem.string() + "' 2>/dev/null";
  ASSERT_EQ(system(make.c_str()), 0);
  std::string sign = "openssl pkeyutl -sign -rawin -inkey '" + private_pem.string() + "' -in '" +
                     archive_.string() + "' -out '" + signature_.string() + "'";
  ASSERT_EQ(system(sign.c_str()), 0);
  // The tool writes a raw signature, which must be exactly SignatureSize bytes to be comparable.
  ASSERT_EQ(fs::file_size(signature_), static_cast<uintmax_t>(SignatureSize));
  std::string public_der = (folder_ / "public.der").string();
  std::string export_public =
      "openssl pkey -in '" + private_pem.string() + "' -pubout -outform DER -out '" + public_der + "'";
  ASSERT_EQ(system(export_public.c_str()), 0);
  Bytes der = ReadBytes(public_der);
  ASSERT_GE(der.size(), static_cast<size_t>(PublicKeySize));
  // The raw key is the last 32 bytes of the DER form.
  EXPECT_TRUE(Verify(der.data() + der.size() - PublicKeySize));
  // This signature came from the tool's own key, not from the fixture's.
  EXPECT_FALSE(Verify(keys_.public_key()));
}

TEST(PublicKeyHex, TakesExactlySixtyFourHexDigits) {
  unsigned char key[PublicKeySize];
  // Mixed case checks that both upper- and lower-case digits parse. The 56 sevens fill bytes 4 to
  // 31 with 0x77, for 64 digits in all.
  std::string hex = "00FF10ab" + std::string(56, '7');
  ASSERT_TRUE(ParsePublicKeyHex(hex, key));
  EXPECT_EQ(key[0], 0x00);
  EXPECT_EQ(key[1], 0xFF);
  EXPECT_EQ(key[2], 0x10);
  EXPECT_EQ(key[3], 0xAB);
  EXPECT_EQ(key[31], 0x77);
  unsigned char untouched[PublicKeySize];
  memset(untouched, 0x5A, sizeof untouched);
  // The cases are: empty, one digit short, one digit over, a non-hex 'g', and a leading space.
  for (const std::string& bad : {std::string(), std::string(63, 'a'), std::string(65, 'a'),
                                 std::string(62, 'a') + "g0", " " + std::string(63, 'a')}) {
    EXPECT_FALSE(ParsePublicKeyHex(bad, untouched)) << bad;
    // The 0x5A fill shows whether a failed parse wrote into the output.
    EXPECT_EQ(untouched[0], 0x5A) << "key changed by a failed parse";
  }
}

TEST(TrustedPublicKey, EnvironmentCountsOnlyInABuildWithoutKey) {
  KeyPair keys;
  std::string env_hex = Hex(keys.public_key(), PublicKeySize);
  std::optional<std::string> old;
  // The earlier value is saved so it can be restored at the end.
  if (const char* value = getenv("TOLVANE_PUBLIC_KEY")) old = value;
  setenv("TOLVANE_PUBLIC_KEY", env_hex.c_str(), 1);
  unsigned char key[PublicKeySize];
  bool found = TrustedPublicKey(key);
  // The build value comes from build_config.h. When it is empty, the key from the environment must
  // be used; otherwise the built-in key wins over the environment.
  if (std::string(TOLVANE_PUBLIC_KEY).empty()) {
    ASSERT_TRUE(found);
    EXPECT_EQ(Hex(key, PublicKeySize), env_hex);
  } else {
    ASSERT_TRUE(found);
    EXPECT_NE(Hex(key, PublicKeySize), env_hex);
    unsigned char built[PublicKeySize];
    ASSERT_TRUE(ParsePublicKeyHex(TOLVANE_PUBLIC_KEY, built));
    EXPECT_EQ(Hex(key, PublicKeySize), Hex(built, PublicKeySize));
  }
  if (old)
    setenv("TOLVANE_PUBLIC_KEY", old->c_str(), 1);
  else
    unsetenv("TOLVANE_PUBLIC_KEY");
}

}  // namespace
