// Compression methods of zip members other than stored and deflated: bzip2 (12), LZMA (14),
// Zstandard (93) and XZ (95), each through its Debian library, decoded in steps into the
// caller's buffer. Deflate stays in the reader itself (its hot path).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t ZipMethodStored = 0;
inline constexpr uint16_t ZipMethodDeflated = 8;
inline constexpr uint16_t ZipMethodBzip2 = 12;
inline constexpr uint16_t ZipMethodLzma = 14;
inline constexpr uint16_t ZipMethodZstandard = 93;
inline constexpr uint16_t ZipMethodXz = 95;
inline constexpr uint16_t ZipMethodAes = 99;  // AES encryption; the real method is in its extra

// Whether members of this method can be read.
bool ZipMethodReadable(uint16_t method);

// The common name of a method number ("Deflate64", "PPMd"), or null for an unknown number.
const char* ZipMethodName(uint16_t method);

// A decoder of one member: its library's state. Made per member, used by one thread.
struct ZipDecoder;

// A decoder for a member of method (one of the readable ones other than stored and deflated)
// that unpacks to uncompressed_size bytes; null when the library cannot set one up.
ZipDecoder* OpenZipDecoder(uint16_t method, uint64_t uncompressed_size);

enum class ZipDecodeResult {
  Progress,  // some input taken or output made (or nothing to do)
  End,       // the member's stream ended; nothing more comes out
  Error,     // damaged data, or more memory than allowed
};

// Decodes from *input (its *input_length bytes; both advanced past what was taken) into
// output (*output_length bytes; set to the count made). last: no input follows what is given.
ZipDecodeResult ZipDecode(ZipDecoder* decoder, const unsigned char** input, size_t* input_length,
                          unsigned char* output, size_t* output_length, bool last);

void CloseZipDecoder(ZipDecoder* decoder);
