/*
 * Reads INI text line by line. FindValue finds the raw value of a key in the first section with a
 * matching name, and ProfileIntFromText turns that value into an int with 32-bit wrap-around.
 * GetPrivateProfileInt loads the whole file into a string and hands it on, so file and text
 * lookups give the same answers. Section and key names compare with an ASCII-only case fold.
 */
#include "update/ini.h"

#include <cstdint>
#include <fstream>
#include <iterator>

namespace {

// '\n' is not a blank because lines are already split on it. '\r' is a blank, so CRLF lines trim
// cleanly.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII only, so non-ASCII bytes in names must match exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The value of key in section, unquoted, or nothing when the key is absent.
bool FindValue(std::string_view text, std::string_view section, std::string_view key,
               std::string_view* value) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // UTF-8 byte-order mark
  bool in_section = false;
  bool section_seen = false;
  while (!text.empty()) {
    // The last line may have no newline: then end is npos, substr takes the rest and the whole
    // remainder is consumed.
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Only ';' starts a comment; a line starting with '#' is read like any other.
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // Only the first section of a name is read, as the platform's reader does.
      if (in_section) return false;
      size_t close = line.find(']');
      // Without ']', the rest of the line after '[' is the name: "[Main" gives "Main".
      std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1
                                                                                  : close - 1));
      // section_seen keeps a later header of the same name from reopening the section. The next
      // header after a matching section ends the search with false.
      in_section = !section_seen && SameName(name, section);
      section_seen = section_seen || in_section;
      continue;
    }
    if (!in_section) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!SameName(Trim(line.substr(0, eq)), key)) continue;
    std::string_view v = Trim(line.substr(eq + 1));
    // Quotes are stripped only when the same kind stands at both ends: 'x' gives x, while "x'
    // stays as it is.
    if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') ||
                          (v.front() == '\'' && v.back() == '\''))) {
      v = v.substr(1, v.size() - 2);
    }
    *value = v;
    return true;
  }
  return false;
}

}  // namespace

int ProfileIntFromText(std::string_view text, std::string_view section, std::string_view key,
                       int default_value) {
  std::string_view value;
  // An empty value gives default_value, but a value without digits, such as "abc", gives 0.
  if (!FindValue(text, section, key, &value) || value.empty()) return default_value;
  value = Trim(value);
  bool negative = false;
  if (!value.empty() && (value.front() == '-' || value.front() == '+')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  // 32-bit unsigned arithmetic: an out-of-range number wraps instead of overflowing.
  uint32_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    // "4294967297" wraps to 1, and "3.7" reads as 3. For "-5", n is 5, and 0 - 5 = 4294967291,
    // which converts to -5.
    n = n * 10u + static_cast<uint32_t>(c - '0');
  }
  if (negative) n = 0u - n;
  return static_cast<int>(n);
}

int GetPrivateProfileInt(const char* section, const char* key, int default_value,
                         const char* path) {
  // Binary mode keeps '\r' for Trim to remove. A file that is missing or cannot be read gives
  // default_value.
  std::ifstream in(path, std::ios::binary);
  if (!in) return default_value;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ProfileIntFromText(text, section, key, default_value);
}
