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

// An entry name as it may go into a message and to a terminal: control characters (C0, DEL
// and, in UTF-8, C1) and bytes that do not decode are shown as \xNN, so a name can neither
// drive the terminal nor pass for another.
std::string PrintableName(const std::string& name);
