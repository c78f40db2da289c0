// libs: engine
// The search service's reply is outside input: the list parser must stay inside the text
// whatever it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/mirror.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  int link = FindLastLink(text.data(), static_cast<int>(text.size()));
  if (link >= 0 && text.compare(static_cast<size_t>(link), 8, "<a href=") != 0) abort();
  for (const std::string& url : ParseMirrorList(text.c_str())) {
    if (url.empty() || url.find('\n') != std::string::npos || url.find(' ') != std::string::npos) {
      abort();
    }
  }
  return 0;
}
