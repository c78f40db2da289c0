// Entry names between the archive's narrow bytes, the callers' UTF-16 text and file-system
// paths, in the locale's narrow encoding. The C locale counts as UTF-8, as it does for most
// Linux programs today.
#pragma once

#include <cstddef>
#include <string>

// Narrow text in the locale's encoding to UTF-16. Bytes that do not decode become U+FFFD;
// the conversion never fails.
std::u16string NarrowToWide(const char* text, size_t length);

// UTF-16 to the locale's encoding. Unpaired surrogates and characters the encoding lacks
// become "?" (or U+FFFD where the encoding is UTF-8).
std::string WideToNarrow(const char16_t* text);
