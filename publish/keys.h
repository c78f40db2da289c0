// The publisher's Ed25519 key: made once, kept private (a PKCS #8 PEM file of mode 0600, the
// form `openssl genpkey -algorithm ed25519` writes), used to sign everything the site serves.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct PublisherKeyData;

class PublisherKey {
 public:
  PublisherKey();
  ~PublisherKey();
  PublisherKey(PublisherKey&&) noexcept;
  PublisherKey& operator=(PublisherKey&&) noexcept;

  // Reads a private key file. False with why when it is missing, unreadable or not Ed25519.
  bool Load(const std::string& path, std::string* why);
  // The public key as 64 lower-case hex digits (what TOLVANE_PUBLIC_KEY takes).
  std::string PublicHex() const;
  // The 64-byte detached signature of message.
  std::string Sign(std::string_view message) const;

 private:
  std::unique_ptr<PublisherKeyData> data_;
};

// Makes a new key and writes it to path with mode 0600, never replacing an existing file or
// following a link there. Returns the public key's hex, or "" with why.
std::string MakePublisherKey(const std::string& path, std::string* why);
