// libs: net
// URL parsing and formatting: a parsed URL formats to a text that parses back to the same URL,
// and the percent-coding helpers stay inside their fields.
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
  if (ParseUrl(first.get(), text.c_str())) {
    std::string url = FormatUrl(first.get());
    if (url.size() > TextCapacity - 1) abort();
    // A cut URL may end inside the port or the credentials; only whole ones must round-trip.
    if (url.size() < TextCapacity - 1) {
      auto second = std::make_unique<Connection>();
      if (!ParseUrl(second.get(), url.c_str())) abort();
      if (FormatUrl(second.get()) != url) abort();
    }
    std::string shown = FormatUrlForDisplay(first.get());
    if (MaskUrlPassword(url).size() > url.size() + 3) abort();
    (void)shown;
  }

  char field[TextCapacity];
  CopyText(field, text.c_str());
  size_t before = strlen(field);
  DecodePercent(field);
  if (strlen(field) > before) abort();

  CopyText(field, text.c_str());
  EncodeSpaces(field);
  if (strlen(field) > TextCapacity - 1 || strchr(field, ' ') != nullptr) abort();
  return 0;
}
