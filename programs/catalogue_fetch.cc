/*
 * Fetches the catalogue, its signature and icons into memory through FetchToMemory, each with a
 * size bound. It also reads the refresh interval from the environment. FetchCatalogue gets both
 * files before OfferCatalogue decides on them.
 */
#include "programs/catalogue_fetch.h"

#include <cstdlib>
#include <string_view>

#include "update/digest.h"
#include "update/fetch.h"

// Texts over five characters are refused first, so the value stays at most 99999 and cannot
// overflow. "0", "30000" and "1m" give the default; "60" gives 60.
int CatalogueRefreshInterval() {
  const char* text = getenv("TOLVANE_CATALOGUE_REFRESH_SECONDS");
  if (text == nullptr || *text == '\0' || std::string_view(text).size() > 5) return CatalogueRefreshSeconds;
  int seconds = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return CatalogueRefreshSeconds;
    seconds = seconds * 10 + (*c - '0');
  }
  return seconds >= 1 && seconds <= CatalogueRefreshSeconds ? seconds : CatalogueRefreshSeconds;
}

CatalogueOffer FetchCatalogue(const CatalogueSource& source, int64_t now) {
  std::string document, signature, why;
  CatalogueOffer failed;
  failed.verdict = CatalogueVerdict::NotFetched;
  if (FetchToMemory(source.catalogue_url, source.data_folder, MaxCatalogueBytes, &document, &why) != kFetchOk) {
    failed.verdict = CatalogueVerdict::NotFetched;
    failed.reason = "catalogue not fetched: " + why;
    return failed;
  }
  // The signature sits at the catalogue's address plus ".sig", bounded by SignatureSize.
  if (FetchToMemory(source.catalogue_url + ".sig", source.data_folder, SignatureSize, &signature, &why) != kFetchOk) {
    failed.verdict = CatalogueVerdict::NotFetched;
    failed.reason = "catalogue signature not fetched: " + why;
    return failed;
  }
  return OfferCatalogue(source, document, signature, now);
}

bool FetchIcon(const std::string& url, const std::string& sha256, const std::string& scratch_folder,
               std::string* bytes, std::string* why) {
  std::string fetched;
  if (FetchToMemory(url, scratch_folder, MaxIconBytes, &fetched, why) != kFetchOk) return false;
  // Compared as text, so *bytes is set only on an exact match of the hex strings.
  if (Sha256Hex(fetched) != sha256) {
    *why = "the icon at " + url + " does not match its digest";
    return false;
  }
  *bytes = std::move(fetched);
  return true;
}
