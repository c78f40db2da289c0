// Prints the compiled-in catalogue, one program a line: key, executable, picture id, section
// ("recommended" or "own"), zh_CN name and English name separated by tabs, so that the demo site
// publishes exactly the programs a first start shows.
#include <cstdio>

#include "programs/builtin_catalogue.h"

int main() {
  for (const BuiltInProgramRow& row : BuiltInPrograms()) {
    printf("%s\t%s\t%d\t%s\t%s\t%s\n", row.key, row.exe, row.picture, row.recommended ? "recommended" : "own",
           row.name_zh, row.name_en);
  }
  return 0;
}
