// libs: programs
// The catalogue reader on hostile documents: it never crashes, and what it accepts holds to its
// rules (safe keys and paths, http(s) addresses that resolve to themselves again).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "programs/catalogue.h"

namespace {

void MustBeFixedPoint(const std::string& url) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) abort();
  std::string again, why;
  if (!ResolveUrl(url, url, &again, &why) || again != url) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ProgramCatalogue catalogue;
  std::string why;
  if (ParseCatalogue(text, "https://site.test/tavun/catalogue.json", &catalogue, &why)) {
    for (const CatalogueProgram& program : catalogue.programs) {
      if (!IsValidProgramKey(program.key) || !IsSafeRelativePath(program.exe)) abort();
      if (!program.version.known() || program.archive.size <= 0) abort();
      MustBeFixedPoint(program.archive.url);
      for (const std::string& mirror : program.archive.mirrors) MustBeFixedPoint(mirror);
      MustBeFixedPoint(program.icon.url);
      MustBeFixedPoint(program.page);
      if (ProgramDisplayName(program, "zh_CN.UTF-8").empty()) abort();
    }
  } else if (why.empty()) {
    abort();
  }
  // The same bytes as a reference against a fixed base.
  std::string resolved;
  if (ResolveUrl("https://site.test/a/b/catalogue.json", text, &resolved, &why)) MustBeFixedPoint(resolved);
  return 0;
}
