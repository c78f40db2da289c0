// SHA-256 digests as lower-case hex, of bytes in memory or of an open file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

std::string Sha256Hex(std::string_view data);

// The digest of the file open at fd from its start, and its size. False when it cannot be read.
bool Sha256OfOpenFile(int fd, std::string* hex, int64_t* size);
