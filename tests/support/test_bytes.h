// File contents for download tests: bytes that look random (so that a byte at a wrong offset
// shows), the same for the same size and seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

inline std::string PseudoRandomBytes(size_t size, uint32_t seed = 12345) {
  std::string bytes(size, '\0');
  uint32_t x = seed;
  for (char& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<char>(x >> 23);
  }
  return bytes;
}

}  // namespace testsupport
