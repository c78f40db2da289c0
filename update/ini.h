// A small reader for the INI files the launcher fetches: "[Section]" headers and "key=value"
// lines, ';' comments. Section and key names match without regard to case.
#pragma once

#include <string>
#include <string_view>

// The integer of key in section of the INI text, or default_value when the file has no such
// key or its value is empty. The value is read as a decimal number after leading blanks and an
// optional sign, up to the first character that is not a digit; a value with no digits gives 0.
// The first section of that name and the first such key in it count.
int ProfileIntFromText(std::string_view text, std::string_view section, std::string_view key,
                       int default_value);

// The same for a file on disk; an unreadable file gives default_value.
int GetPrivateProfileInt(const char* section, const char* key, int default_value,
                         const char* path);
