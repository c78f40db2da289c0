// The catalogue the launcher follows: the last verified one, cached in the data folder, and the
// decision whether a freshly fetched one replaces it. The window calls these from its own
// background work; nothing here shows anything, every refusal comes back with its reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "programs/catalogue.h"
#include "update/signature.h"

// The catalogue's place on the publisher's site, beside the update documents, and its
// detached signature (the same URL with ".sig", the raw 64 bytes).
std::string CatalogueUrl(std::string_view site_url);  // <site_url>/tavun/catalogue.json

// The cached copy in the data folder: the 64 signature bytes followed by the document, exactly
// as fetched, in one file so that one rename replaces both together.
inline constexpr char CachedCatalogueName[] = "catalogue.signed";

// Where a catalogue comes from and who must have signed it.
struct CatalogueSource {
  std::string data_folder;    // file-system name, no trailing '/'
  std::string catalogue_url;  // what relative addresses resolve against
  unsigned char public_key[PublicKeySize] = {};
  bool have_key = false;      // false: nothing verifies, so nothing fetched is ever taken
};

// The launcher's own: its data folder, CatalogueUrl(SiteBaseUrl()) and the key it trusts.
CatalogueSource DefaultCatalogueSource();

enum class CatalogueVerdict {
  Taken,         // verified, newer, in time: cached, and the caller shows it
  NoTrustedKey,  // the launcher has no key to verify with
  BadSignature,  // the signature is missing, malformed or not by the trusted key
  Malformed,     // signed, but the document is not a valid catalogue
  NotNewer,      // its serial is not higher than the cached one's (a replay, a stale mirror)
  Expired,       // its expiry has passed
  NotStored,     // valid, but the cache could not be written; the old one stays
  NotFetched,    // the document or its signature could not be fetched (FetchCatalogue)
};

struct CatalogueOffer {
  CatalogueVerdict verdict = CatalogueVerdict::BadSignature;
  std::string reason;          // one line for the log: why it was taken or refused
  ProgramCatalogue catalogue;  // with Taken: the new catalogue
};

// Reads the cached catalogue back and verifies it again (signature and document; its serial
// and expiry are not held against it: it was in time when taken). False with why when there is
// none or it does not verify.
bool ReadCachedCatalogue(const CatalogueSource& source, ProgramCatalogue* catalogue, std::string* why);

// What the window shows at start: the cached catalogue when it verifies, else the compiled-in
// table with its archives under site_url. note says which, and why the cache was not used.
ProgramCatalogue StartingCatalogue(const CatalogueSource& source, std::string_view site_url, std::string* note);

// Decides on a fetched (document, signature) pair at time now (seconds since the epoch): taken
// only when the signature verifies with the trusted key, the document is a valid catalogue,
// its serial is higher than the cached one's and it has not expired. A taken catalogue
// replaces the cache atomically before Taken is returned; otherwise the cache is untouched.
CatalogueOffer OfferCatalogue(const CatalogueSource& source, std::string_view document,
                              std::string_view signature, int64_t now);
