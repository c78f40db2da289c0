// The launcher. It takes nothing from its command line.
#include "app/tolvane_app.h"

int main(int argc, char** argv) {
  CTolvaneApp app(argc, argv);
  return app.Run();
}
