// Prints the launcher's catalogue, one entry a line: key, executable name, icon id and display
// name separated by tabs, so that the demo site serves exactly what the launcher asks for.
#include <cstdio>

#include "app/catalogue.h"

int main() {
  CatalogueTable table;
  FillCatalogue(table, "");
  for (const CatalogueEntry& e : table) printf("%s\t%s\t%d\t%s\n", e.key, e.exeName, e.iconId, e.displayName);
  return 0;
}
