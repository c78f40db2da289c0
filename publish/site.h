// The publisher's kit: a static site folder made from a description of the programs, signed
// with the publisher's key, and the check of such a folder. The layout (docs/catalogue.md):
//   tavun/catalogue.json(.sig)       the signed catalogue
//   tavun/version.ini(.sig), tavun/Tolvane(.sig)   the launcher's self-update, when described
//   soft/<key>-<version>.zip(.sig)   one archive per program version
//   icons/<key>-<digest>.<ext>       the icons, named by their content
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "publish/keys.h"
#include "update/signature.h"

// What one publication did, one line each (archives packed or kept, the catalogue's serial).
struct PublishReport {
  std::vector<std::string> lines;
  uint64_t serial = 0;
};

// Makes or updates site from the description file (JSON; paths in it relative to its own
// folder) at time now (seconds since the epoch). Refuses, before writing anything, a
// description with faults or naming missing files, a program version lower than the site's, a
// launcher version lower than the site's, and a key other than the one the site's catalogue was
// published with. False with why.
bool PublishSite(const PublisherKey& key, const std::string& description, const std::string& site, int64_t now,
                 PublishReport* report, std::string* why);

struct SiteCheck {
  std::vector<std::string> faults;  // one line each, naming the file
  int files_checked = 0;
};

// Verifies a site folder against the public key: the catalogue's signature, its key, every
// archive and icon it names (size and SHA-256, and the archive's signature), and every other
// detached signature in the folder; a published archive or launcher without a signature is a
// fault too.
SiteCheck CheckSite(const std::string& site, const unsigned char public_key[PublicKeySize],
                    const std::string& public_key_hex);
