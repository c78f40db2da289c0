/*
 * Converts between UTF-8 and UTF-16 by decoding each text into code points and encoding them
 * again, with U+FFFD standing in for whatever cannot be decoded. TextConverter keeps the latest
 * result in one of its two strings and hands out a pointer into it. FormatStringV measures the
 * formatted text with a first vsnprintf on a copy of the arguments, then writes it into a string
 * of that size.
 */
#include "platform/text.h"

#include <cstdio>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    // Example: U+1F600 becomes 0xF600 after the subtraction, which gives the units 0xD83D and
    // 0xDE00.
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

void AppendUtf8(std::string& out, char32_t c) {
  // Values reach this function only from Utf16ToUtf8 and never exceed 0x10FFFF, so four bytes
  // suffice. For example, U+20AC gives E2 82 AC.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    size_t extra;
    char32_t c;
    char32_t min;
    // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 and above only values
    // past U+10FFFF, so all of them fall to the replacement branch.
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3, c = b & 0x07, min = 0x10000;
    } else {
      out.push_back(kReplacement);  // continuation byte or an impossible lead byte
      ++i;
      continue;
    }
    size_t k = 1;
    // The loop stops at the first byte that is not a continuation byte, or at the end of the text,
    // and k then stays at or below extra.
    for (; k <= extra && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k) c = (c << 6) | (s[i + k] & 0x3F);
    // Truncated, overlong, surrogate or beyond U+10FFFF: only the lead byte is consumed, so the
    // following bytes get their own chance to start a character.
    if (k <= extra || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    AppendUtf16(out, c);
    i += extra + 1;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    char32_t c = text[i];
    // Only a high surrogate directly followed by a low one forms a pair, so D83D DE00 gives
    // U+1F600. Any other surrogate becomes U+FFFD on its own, and the unit after it is read by
    // itself.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

void TextConverter::Release() {
  // Swapping with a fresh empty string also frees the memory, which clear alone may keep.
  std::string().swap(narrow_);
  std::u16string().swap(wide_);
}

const char16_t* TextConverter::ToWide(const char* narrow) {
  return ToWide(narrow ? std::string_view(narrow) : std::string_view());
}

const char16_t* TextConverter::ToWide(std::string_view narrow) {
  Release();
  wide_ = Utf8ToUtf16(narrow);
  return wide_.c_str();
}

const char* TextConverter::ToNarrow(const char16_t* wide) {
  return ToNarrow(wide ? std::u16string_view(wide) : std::u16string_view());
}

const char* TextConverter::ToNarrow(std::u16string_view wide) {
  Release();
  narrow_ = Utf16ToUtf8(wide);
  return narrow_.c_str();
}

std::string FormatStringV(const char* format, va_list values) {
  va_list copy;
  va_copy(copy, values);
  // vsnprintf uses up a va_list, so the measuring call works on a copy and the second call can
  // still read values.
  int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A negative length marks a formatting error; both that and an empty result give an empty
  // string.
  if (length <= 0) return std::string();
  // The extra byte holds the terminator that vsnprintf writes; resize then drops it.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  vsnprintf(text.data(), text.size(), format, values);
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string FormatString(const char* format, ...) {
  va_list values;
  va_start(values, format);
  std::string text = FormatStringV(format, values);
  va_end(values);
  return text;
}
