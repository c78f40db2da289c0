// The background work the window hands to a thread of its own: fetching the site's catalogue
// (at start and every six hours) and the programs' icons, through the download engine.
#pragma once

#include <cstdint>
#include <string>

#include "programs/catalogue_store.h"

// How often a running launcher looks for a new catalogue.
inline constexpr int CatalogueRefreshSeconds = 6 * 60 * 60;
// The interval a running launcher uses: CatalogueRefreshSeconds, unless
// TOLVANE_CATALOGUE_REFRESH_SECONDS holds a whole number of seconds from 1 to that. Meant for
// tests, which watch a republished catalogue arrive without waiting six hours; anything else in
// it is ignored.
int CatalogueRefreshInterval();
// Bound on one icon's bytes.
inline constexpr int64_t MaxIconBytes = 1 << 20;

// Fetches source.catalogue_url and its ".sig" into memory (through a scratch folder inside the
// data folder) and decides on them with OfferCatalogue at time now. A fetch that fails is
// NotFetched with the fetch's reason; the cache stays.
CatalogueOffer FetchCatalogue(const CatalogueSource& source, int64_t now);

// Fetches an icon into memory and checks its bytes against sha256 and MaxIconBytes. False with
// why otherwise; the caller then draws its default picture. The bytes are not decoded here:
// the window decodes them with its image reader, which must treat them as untrusted.
bool FetchIcon(const std::string& url, const std::string& sha256, const std::string& scratch_folder,
               std::string* bytes, std::string* why);
