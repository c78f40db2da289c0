// tolvane-publish: the publisher's kit. Makes the publisher's key, makes or updates a static
// site folder from a description of the programs, and checks such a folder.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "publish/keys.h"
#include "publish/site.h"
#include "update/signature.h"

namespace {

// One line per mode; both --help and an unusable command line print it.
constexpr char kUsage[] =
    "usage: tolvane-publish --new-key FILE\n"
    "       tolvane-publish --key FILE DESCRIPTION.json SITE_DIR\n"
    "       tolvane-publish --check SITE_DIR --public-key HEX\n";

// Exit status 2 marks a command line that cannot be used.
int Usage() {
  fputs(kUsage, stderr);
  return 2;
}

}  // namespace

// The mode is chosen by the argument count and the first argument; anything else is a usage error.
int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "--new-key") == 0) {
    std::string why;
    std::string hex = MakePublisherKey(argv[2], &why);
    if (hex.empty()) {
      fprintf(stderr, "tolvane-publish: %s\n", why.c_str());
      return 1;
    }
    // The messages go to stderr and only the hex goes to stdout, so the public key can be captured
    // from the output alone.
    fprintf(stderr, "tolvane-publish: the private key is in %s (mode 0600); keep it, and keep it to yourself.\n"
                    "Build the launcher with the public key below: cmake -DTOLVANE_PUBLIC_KEY=<it> ...\n",
            argv[2]);
    printf("%s\n", hex.c_str());
    return 0;
  }
  if (argc == 5 && strcmp(argv[1], "--key") == 0) {
    PublisherKey key;
    std::string why;
    if (!key.Load(argv[2], &why)) {
      fprintf(stderr, "tolvane-publish: %s\n", why.c_str());
      return 1;
    }
    PublishReport report;
    // The clock at run time is the now from which the catalogue's expiry is counted.
    if (!PublishSite(key, argv[3], argv[4], static_cast<int64_t>(time(nullptr)), &report, &why)) {
      fprintf(stderr, "tolvane-publish: refused: %s\n", why.c_str());
      return 1;
    }
    // The report lines are printed only after the whole publish has succeeded.
    for (const std::string& line : report.lines) printf("%s\n", line.c_str());
    printf("published %s with the key %s\n", argv[4], key.PublicHex().c_str());
    return 0;
  }
  if (argc == 5 && strcmp(argv[1], "--check") == 0 && strcmp(argv[3], "--public-key") == 0) {
    unsigned char key[PublicKeySize];
    // A malformed key exits with 2, like a usage error, rather than 1, which marks faults in the
    // site.
    if (!ParsePublicKeyHex(argv[4], key)) {
      fprintf(stderr, "tolvane-publish: the public key must be 64 hexadecimal digits\n");
      return 2;
    }
    // The raw bytes verify the signatures, and the text is compared with the catalogue's
    // public_key.
    SiteCheck check = CheckSite(argv[2], key, argv[4]);
    for (const std::string& fault : check.faults) printf("%s\n", fault.c_str());
    // Any fault gives exit status 1, after every fault has been printed.
    if (!check.faults.empty()) {
      fprintf(stderr, "tolvane-publish: %zu fault(s) in %s\n", check.faults.size(), argv[2]);
      return 1;
    }
    printf("%s: %d files checked, every signature, digest and size holds\n", argv[2], check.files_checked);
    return 0;
  }
  return Usage();
}
