// libs: net
// URL parsing and formatting: a parsed URL formats to a text that parses back to the same URL,
// and the percent-coding helpers change exactly what they say.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(strlen(text.c_str()));  // the functions take NUL-terminated text

  auto first = std::make_unique<Connection>();
  if (ParseUrl(first.get(), text)) {
    // Every parsed URL formats to a text that parses back to the same URL, however long.
    std::string url = FormatUrl(first.get());
    auto second = std::make_unique<Connection>();
    if (!ParseUrl(second.get(), url)) abort();
    if (FormatUrl(second.get()) != url) abort();
    if (second->host != first->host || second->file != first->file ||
        second->directory != first->directory) {
      abort();
    }
    std::string shown = FormatUrlForDisplay(first.get());
    if (MaskUrlPassword(url).size() > url.size() + 3) abort();
    (void)shown;
  }

  std::string decoded = text;
  DecodePercent(&decoded);
  if (decoded.size() > text.size() || decoded.find('\0') != std::string::npos) abort();

  std::string encoded = EncodeSpaces(text);
  size_t spaces = static_cast<size_t>(std::count(text.begin(), text.end(), ' '));
  if (encoded.find(' ') != std::string::npos || encoded.size() != text.size() + 2 * spaces) {
    abort();
  }
  return 0;
}
