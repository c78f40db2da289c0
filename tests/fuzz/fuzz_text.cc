// libs: platform
// UTF-8 <-> UTF-16 conversion of arbitrary bytes: never fails, always yields text that converts
// back and forth without further change, and keeps valid text exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view narrow(reinterpret_cast<const char*>(data), size);
  std::u16string wide = Utf8ToUtf16(narrow);
  std::string back = Utf16ToUtf8(wide);
  if (Utf8ToUtf16(back) != wide) abort();
  if (wide.find(u'\uFFFD') == std::u16string::npos && back != narrow) abort();

  // The same bytes read as UTF-16 code units.
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i + 1 < size; i += 2) units[i / 2] = static_cast<char16_t>(data[i] | data[i + 1] << 8);
  std::string as_narrow = Utf16ToUtf8(units);
  std::u16string again = Utf8ToUtf16(as_narrow);
  if (Utf16ToUtf8(again) != as_narrow) abort();
  if (again.size() > units.size()) abort();

  TextConverter converter;
  std::string terminated(narrow.substr(0, narrow.find('\0')));
  const char16_t* converted = converter.ToWide(terminated.c_str());
  if (std::u16string(converted) != Utf8ToUtf16(terminated)) abort();
  return 0;
}
