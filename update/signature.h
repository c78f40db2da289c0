// Checking that downloaded code comes from the publisher: every archive and update file is
// published with a detached Ed25519 signature beside it ("<file>.sig", the raw 64 bytes), made
// with the publisher's private key, which never leaves the publisher. The launcher holds only the
// public key, fixed at build time (TOLVANE_PUBLIC_KEY). Plain C++ on OpenSSL.
#pragma once

#include <string_view>

inline constexpr int PublicKeySize = 32;
inline constexpr int SignatureSize = 64;

// True only when signature_file holds exactly SignatureSize bytes that are a valid Ed25519
// signature of the whole of file under public_key. Every failure (a missing, short or long
// signature file, an unreadable file, a wrong key) is false.
bool VerifyFileSignature(const char* file, const char* signature_file,
                         const unsigned char public_key[PublicKeySize]);

// The same for the file open at fd, read from its start: the bytes checked are the bytes a
// later reader of the same descriptor gets.
bool VerifyOpenFileSignature(int fd, const char* signature_file,
                             const unsigned char public_key[PublicKeySize]);

// True only when signature is exactly SignatureSize bytes that are a valid Ed25519 signature of
// message under public_key: for small documents held in memory (the catalogue).
bool VerifySignature(std::string_view message, std::string_view signature,
                     const unsigned char public_key[PublicKeySize]);

// Reads 64 hexadecimal digits (either case, nothing else) into key. False for anything else.
bool ParsePublicKeyHex(std::string_view hex, unsigned char key[PublicKeySize]);

// The public key the launcher trusts: the build's TOLVANE_PUBLIC_KEY. A build made without one
// (a development build) takes $TOLVANE_PUBLIC_KEY instead; a build that has a key never lets the
// environment replace it. False when no valid key is available, and then nothing verifies.
bool TrustedPublicKey(unsigned char key[PublicKeySize]);

