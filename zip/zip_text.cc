/*
 * Converts entry names between narrow bytes in the locale's encoding and UTF-16, and escapes names
 * for display. LocaleIsUtf8 chooses the direct UTF-8 conversions; any other encoding goes through
 * Convert, an iconv loop that puts a replacement in place of each unit it cannot convert.
 * PrintableName uses both directions as a round trip to learn whether a name's non-ASCII bytes
 * decode.
 */
#include "zip/zip_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

#include "platform/text.h"

namespace {

bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  // With no codeset reported, the UTF-8 path is taken; ASCII, under either name, also takes it,
  // since UTF-8 reads ASCII bytes the same way.
  if (codeset == nullptr) return true;
  return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0 ||
         strcmp(codeset, "ANSI_X3.4-1968") == 0 || strcmp(codeset, "ASCII") == 0;
}

// Other narrow encodings (GBK, say) go through iconv, one unit at a time on errors.
std::string Convert(const char* to, const char* from, const char* in, size_t in_length,
                    const char* replacement, size_t unit) {
  std::string out;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  char buffer[1024];
  char* src = const_cast<char*>(in);
  size_t left = in_length;
  while (left > 0) {
    char* dst = buffer;
    size_t room = sizeof buffer;
    const size_t result = iconv(cd, &src, &left, &dst, &room);
    out.append(buffer, dst - buffer);
    // E2BIG only means the 1024-byte buffer filled, so the loop drains it and goes on. Any other
    // error (invalid or incomplete input) appends the replacement and skips one unit: 1 byte for
    // narrow input, 2 for UTF-16LE, never past the end.
    if (result == static_cast<size_t>(-1) && errno != E2BIG) {
      out.append(replacement);
      const size_t skip = left < unit ? left : unit;
      src += skip;
      left -= skip;
      // Resets the converter's shift state so that conversion starts fresh after the skipped unit.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::u16string NarrowToWide(const char* text, size_t length) {
  if (LocaleIsUtf8()) return Utf8ToUtf16(std::string_view(text, length));
  const std::string bytes =
      Convert("UTF-16LE", nl_langinfo(CODESET), text, length, "\xFD\xFF", 1);
  std::u16string out;
  // Pairs the bytes little-endian into code units; an odd trailing byte is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return out;
}

std::string WideToNarrow(const char16_t* text) {
  if (LocaleIsUtf8()) return Utf16ToUtf8(text);
  std::string bytes;
  // Splits each unit low byte first, building the UTF-16LE input that iconv expects.
  for (size_t i = 0; text[i] != 0; ++i) {
    bytes.push_back(static_cast<char>(text[i] & 0xff));
    bytes.push_back(static_cast<char>(text[i] >> 8));
  }
  return Convert(nl_langinfo(CODESET), "UTF-16LE", bytes.data(), bytes.size(), "?", 2);
}

std::string PrintableName(const std::string& name) {
  std::string out;
  const std::u16string wide = NarrowToWide(name.data(), name.size());
  // Bytes of 0x80 and above count as decodable only when the whole name survives the round trip to
  // UTF-16 and back unchanged.
  const bool decodes = WideToNarrow(wide.c_str()) == name;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    // The pair 0xC2 followed by 0x80..0x9F (a C1 control in UTF-8) is escaped in both bytes
    // whatever the locale, as \xC2\x85 for example, and i steps past the second byte.
    const bool c1 = byte == 0xC2 && i + 1 < name.size() &&
                    static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1 || (byte >= 0x80 && !decodes)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
      if (c1) {
        std::snprintf(escaped, sizeof escaped, "\\x%02X",
                      static_cast<unsigned char>(name[++i]));
        out += escaped;
      }
    } else {
      out += name[i];
    }
  }
  return out;
}
