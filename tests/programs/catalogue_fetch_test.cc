/*
 * Runs the catalogue and icon fetchers end to end against a local nginx that serves over TLS, then
 * checks how the refresh interval is read from the environment. Document builds a one-program
 * catalogue and takes the icon digest from the caller. The main test publishes that catalogue and
 * fetches it first without and then with its signature file. It fetches once more so the serial is
 * compared with the cache, then fetches icons with a right digest, a wrong digest and an oversized
 * body. Every fetch shares one scratch data folder, which is checked for leftovers at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "programs/catalogue_fetch.h"
#include "tests/programs/test_signer.h"
#include "tests/support/env_guard.h"
#include "tests/support/peer_nginx.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_certificates.h"
#include "update/digest.h"

namespace {

using nlohmann::json;

// Only the icon digest is a parameter, because FetchIcon is later checked against it; the icon
// address is relative and gets resolved against the catalogue's own URL.
std::string Document(uint64_t serial, const std::string& icon_sha) {
  json program = {{"key", "lxnote"},
                  {"name", {{"zh_CN", "便签"}, {"en", "Notes"}}},
                  {"section", "own"},
                  {"version", "1.0"},
                  {"archive", {{"url", "../soft/lxnote-1.0.zip"}, {"size", 10}, {"sha256", std::string(64, '0')}}},
                  {"exe", "lxnote"},
                  {"icon", {{"url", "../icons/lxnote.png"}, {"sha256", icon_sha}}},
                  {"page", "https://www.example.net/"}};
  return json{{"format", 1}, {"serial", serial}, {"expires", "2099-01-01T00:00:00Z"},
              {"public_key", std::string(64, 'c')}, {"programs", {program}}}
      .dump();
}

// The site's catalogue and icon over real nginx with TLS, as the launcher fetches them.
TEST(CatalogueFetch, TakesTheSitesCatalogueOnceAndChecksIcons) {
  testsupport::TestCertificates certs;
  std::string error;
  ASSERT_TRUE(testsupport::GetTestCertificates(&certs, &error)) << error;
  // This runs after the certificates are made, so a failure to make them still fails the test on
  // hosts without nginx.
  if (!testsupport::NginxPeer::Available()) GTEST_SKIP() << "nginx is not installed";
  testsupport::NginxOptions options;
  options.tls_certificate = certs.good.certificate;
  options.tls_key = certs.good.key;
  testsupport::NginxPeer nginx(options);
  ASSERT_TRUE(nginx.Start(&error)) << error;
  // Certificate checks are pointed at the test authority, and both spellings of the proxy variable
  // are cleared, so the request goes straight to the local server.
  EnvGuard trust("SSL_CERT_FILE", certs.authority.c_str());
  EnvGuard no_proxy("https_proxy", nullptr);
  EnvGuard no_proxy_upper("HTTPS_PROXY", nullptr);

  const std::string icon = "\x89PNG not really a picture";
  programs_test::TestSigner signer;
  const std::string document = Document(4, Sha256Hex(icon));
  ASSERT_TRUE(nginx.WriteFile("tavun/catalogue.json", document));
  ASSERT_TRUE(nginx.WriteFile("icons/lxnote.png", icon));
  ASSERT_TRUE(nginx.WriteFile("icons/big.png", std::string(MaxIconBytes + 1, 'x')));

  testsupport::ScratchFolder data("catalogue_fetch");
  CatalogueSource source;
  source.data_folder = data.path().string();
  source.catalogue_url = nginx.TlsUrl("/tavun/catalogue.json");
  memcpy(source.public_key, signer.public_key(), PublicKeySize);
  source.have_key = true;

  // Every fetch passes the same time, so each outcome depends only on what nginx serves and what
  // is already cached.
  CatalogueOffer offer = FetchCatalogue(source, 1800000000);
  EXPECT_EQ(offer.verdict, CatalogueVerdict::NotFetched) << offer.reason;  // no signature yet
  ASSERT_TRUE(nginx.WriteFile("tavun/catalogue.json.sig", signer.Sign(document)));
  offer = FetchCatalogue(source, 1800000000);
  ASSERT_EQ(offer.verdict, CatalogueVerdict::Taken) << offer.reason;
  const CatalogueProgram& program = offer.catalogue.programs.at(0);
  // "../icons/lxnote.png" resolved against "/tavun/catalogue.json" climbs out of /tavun/ and lands
  // on "/icons/lxnote.png" on the same TLS host.
  EXPECT_EQ(program.icon.url, nginx.TlsUrl("/icons/lxnote.png"));
  // The catalogue taken just before was cached, so fetching serial 4 again is refused as not
  // newer.
  EXPECT_EQ(FetchCatalogue(source, 1800000000).verdict, CatalogueVerdict::NotNewer);

  std::string bytes, why;
  EXPECT_TRUE(FetchIcon(program.icon.url, program.icon.sha256, data.path(), &bytes, &why)) << why;
  EXPECT_EQ(bytes, icon);
  // The same icon bytes checked against a different digest must fail, and the reason must name the
  // digest.
  EXPECT_FALSE(FetchIcon(program.icon.url, std::string(64, '0'), data.path(), &bytes, &why));
  EXPECT_NE(why.find("digest"), std::string::npos) << why;
  // This file is one byte past MaxIconBytes, and its digest would not match either; the reason
  // reports the size.
  EXPECT_FALSE(FetchIcon(nginx.TlsUrl("/icons/big.png"), program.icon.sha256, data.path(), &bytes, &why));
  EXPECT_NE(why.find("larger"), std::string::npos) << why;
  // Only the cache is left in the data folder: no fetch folder, no partial file.
  std::vector<std::string> left;
  // The failed icon fetches left no partial file, and the three catalogue fetches left only the
  // cache.
  for (const auto& entry : std::filesystem::directory_iterator(data.path())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{CachedCatalogueName});
}

}  // namespace

// The refresh interval a test may shorten; anything but a whole number of seconds within the
// default keeps the default.
TEST(CatalogueRefresh, AShorterIntervalIsTakenOnlyAsAWholeNumberWithinTheDefault) {
  // The nullptr row unsets the variable through EnvGuard, while "" sets it to empty; both rows
  // must give the default.
  const struct {
    const char* value;
    int seconds;
  } cases[] = {
      {nullptr, CatalogueRefreshSeconds}, {"", CatalogueRefreshSeconds}, {"2", 2},
      {"21600", CatalogueRefreshSeconds}, {"21601", CatalogueRefreshSeconds}, {"0", CatalogueRefreshSeconds},
      {"-5", CatalogueRefreshSeconds},    {"3s", CatalogueRefreshSeconds},   {"99999999999", CatalogueRefreshSeconds},
      {"60", 60},
  };
  // Only "2" and "60" come back as written. Zero, a negative, trailing letters, a number too large
  // for int, 21600 and 21601 all yield CatalogueRefreshSeconds.
  for (const auto& c : cases) {
    EnvGuard refresh("TOLVANE_CATALOGUE_REFRESH_SECONDS", c.value);
    EXPECT_EQ(CatalogueRefreshInterval(), c.seconds) << (c.value != nullptr ? c.value : "(unset)");
  }
}
