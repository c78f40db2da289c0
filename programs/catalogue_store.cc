/*
 * Decides which signed program catalogue the launcher follows. Verify is the one gate: a trusted
 * key, then a signature of exactly SignatureSize bytes that verifies over the document, then a
 * parse. ReadCachedCatalogue runs that gate again on the file in the data folder, and
 * StartingCatalogue falls back from that file to the compiled-in table. OfferCatalogue runs the
 * gate on a fetched pair, then compares it with the cached serial and with the expiry. Only after
 * all of that does it write the signature and the document into that one file.
 */
#include "programs/catalogue_store.h"

#include "platform/paths.h"
#include "platform/settings.h"
#include "programs/builtin_catalogue.h"
#include "programs/data_files.h"

std::string CatalogueUrl(std::string_view site_url) { return std::string(site_url) + "/tavun/catalogue.json"; }

CatalogueSource DefaultCatalogueSource() {
  CatalogueSource source;
  // Trailing slashes are stripped so that joins such as data_folder + "/" + name hold one slash; a
  // folder of "/" alone becomes empty.
  source.data_folder = PathToNative(DataFolderPath(PathFromNative(DataFolderName)));
  while (!source.data_folder.empty() && source.data_folder.back() == '/') source.data_folder.pop_back();
  source.catalogue_url = CatalogueUrl(SiteBaseUrl());
  // have_key is what TrustedPublicKey returns; while it is false, Verify refuses every document
  // before looking at it.
  source.have_key = TrustedPublicKey(source.public_key);
  return source;
}

namespace {

// Verifies and reads a (document, signature) pair; the verdict is Taken when both hold.
CatalogueVerdict Verify(const CatalogueSource& source, std::string_view document, std::string_view signature,
                        ProgramCatalogue* catalogue, std::string* why) {
  if (!source.have_key) {
    *why = "the launcher trusts no publisher key";
    return CatalogueVerdict::NoTrustedKey;
  }
  if (signature.size() != SignatureSize) {
    *why = "the signature is " + std::to_string(signature.size()) + " bytes, not " + std::to_string(SignatureSize);
    return CatalogueVerdict::BadSignature;
  }
  if (!VerifySignature(document, signature, source.public_key)) {
    *why = "the signature does not verify with the trusted key";
    return CatalogueVerdict::BadSignature;
  }
  // Parsing comes only after the signature check, so a document the key did not sign never reaches
  // ParseCatalogue.
  if (!ParseCatalogue(document, source.catalogue_url, catalogue, why)) return CatalogueVerdict::Malformed;
  return CatalogueVerdict::Taken;
}

}  // namespace

bool ReadCachedCatalogue(const CatalogueSource& source, ProgramCatalogue* catalogue, std::string* why) {
  std::string cached;
  SmallFileRead read = ReadSmallFile(source.data_folder, CachedCatalogueName, SignatureSize + MaxCatalogueBytes,
                                     &cached, why);
  if (read == SmallFileRead::Missing) *why = "no catalogue is cached";
  if (read != SmallFileRead::Read) return false;
  std::string problem;
  std::string_view both(cached);
  // The file is the signature followed by the document, as OfferCatalogue writes it: the first
  // SignatureSize bytes are split off and the rest is verified. A file of exactly SignatureSize
  // bytes leaves an empty document.
  if (both.size() < SignatureSize) {
    problem = "the file is shorter than a signature";
  } else if (Verify(source, both.substr(SignatureSize), both.substr(0, SignatureSize), catalogue, &problem) ==
             CatalogueVerdict::Taken) {
    return true;
  }
  *why = "the cached catalogue is refused: " + problem;
  return false;
}

ProgramCatalogue StartingCatalogue(const CatalogueSource& source, std::string_view site_url, std::string* note) {
  ProgramCatalogue cached;
  std::string why;
  if (ReadCachedCatalogue(source, &cached, &why)) {
    *note = "showing the cached catalogue, serial " + std::to_string(cached.serial);
    return cached;
  }
  *note = "showing the compiled-in catalogue: " + why;
  return BuiltInCatalogue(site_url);
}

CatalogueOffer OfferCatalogue(const CatalogueSource& source, std::string_view document,
                              std::string_view signature, int64_t now) {
  CatalogueOffer offer;
  std::string why;
  offer.verdict = Verify(source, document, signature, &offer.catalogue, &why);
  if (offer.verdict != CatalogueVerdict::Taken) {
    offer.reason = "catalogue refused: " + why;
    offer.catalogue = {};
    return offer;
  }
  ProgramCatalogue cached;
  std::string cache_problem;
  // With no readable cache, held is 0, so any serial above 0 passes; with a cache of serial 7, an
  // offer of 7 is NotNewer and 8 goes on to the expiry check.
  const uint64_t held = ReadCachedCatalogue(source, &cached, &cache_problem) ? cached.serial : 0;
  if (offer.catalogue.serial <= held) {
    offer.verdict = CatalogueVerdict::NotNewer;
    offer.reason = "catalogue refused: its serial " + std::to_string(offer.catalogue.serial) +
                   " is not higher than the cached " + std::to_string(held);
  } else if (offer.catalogue.expires <= now) {
    offer.verdict = CatalogueVerdict::Expired;
    offer.reason = "catalogue refused: it expired at " + FormatUtcTime(offer.catalogue.expires);
  } else if (!ReplaceFileAtomically(source.data_folder, CachedCatalogueName,
                                    std::string(signature) + std::string(document), &why)) {
    offer.verdict = CatalogueVerdict::NotStored;
    offer.reason = "catalogue not taken: " + why;
  } else {
    offer.reason = "catalogue taken: serial " + std::to_string(offer.catalogue.serial) + ", " +
                   std::to_string(offer.catalogue.programs.size()) + " programs";
    return offer;
  }
  // Every refusal after verification clears the catalogue, so only Taken hands one back.
  offer.catalogue = {};
  return offer;
}
