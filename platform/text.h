// Conversion between the narrow text the launcher keeps (catalogue rows, engine arguments, file
// names) and UTF-16, the form everything shown on screen is in. Plain C++ so that the engine
// side can use it without Qt.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

// Marks a text that reaches the window for the translation tools (lupdate knows this name): it
// stays the text itself here, and the window translates it in `context`, so these layers need
// no Qt.
#define TOLVANE_TRANSLATE_NOOP(context, text) text

// The narrow side is always UTF-8, whatever the locale says: the compiled-in rows are UTF-8 and
// Qt 6 reads file names as UTF-8 too, so one fixed encoding keeps both sides agreeing. Malformed
// input never fails: each bad byte (or lone surrogate) becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Holds at most one converted text. Every conversion first drops both buffers, then fills one;
// the returned pointer stays valid until the next conversion on the same converter or its
// destruction. A null or empty input gives an empty, terminated text.
class TextConverter {
 public:
  TextConverter() = default;
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;

  const char16_t* ToWide(const char* narrow);
  const char16_t* ToWide(std::string_view narrow);
  const char* ToNarrow(const char16_t* wide);
  const char* ToNarrow(std::u16string_view wide);

 private:
  void Release();

  std::string narrow_;
  std::u16string wide_;
};

// printf into a string of whatever length the text has.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStringV(const char* format, va_list values);
