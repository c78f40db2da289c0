/*
 * Starts the demo publisher site with its serve.sh script on a free loopback port and checks over
 * HTTPS with curl that it serves what the launcher needs. These are the version file, byte ranges,
 * a signed archive that unpacks into a runnable program, a signed catalogue that OfferCatalogue
 * takes, and a site folder that the publish tool's check accepts. The test then stops the site and
 * removes the folders it made. Shell collects the output of a command, and system is used where
 * only the exit status matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/local_peer.h"
#include "tests/support/read_file.h"
#include "programs/catalogue_store.h"
#include "update/signature.h"

namespace fs = std::filesystem;

namespace {

// Runs the command through the shell and reads its output to end-of-file. *status is the exit
// status, or -1 when a signal ended it; when popen fails, the output is empty and *status is left
// as it was.
std::string Shell(const std::string& command, int* status = nullptr) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    int code = pclose(pipe);
    if (status != nullptr) *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
  }
  return output;
}

using testsupport::ReadFile;

// The demo publisher site, served by nginx from the programs this build made: what it serves
// must be what the launcher can fetch, verify, unpack and run.
TEST(DemoSite, ServesSignedArchivesOfRunnablePrograms) {
  fs::path catalogue = fs::path(TOLVANE_BINARY_DIR) / "tools/demo-site/demo_catalogue";
  // Without the built demo programs there is nothing to serve, so the test is skipped rather than
  // failed.
  if (!fs::exists(catalogue)) GTEST_SKIP() << "demo programs not built";
  int port = testsupport::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  const std::string script = std::string(TOLVANE_SOURCE_DIR) + "/tools/demo-site/serve.sh";
  // Variable assignments put before the script's command. The version 141 given here is the one
  // version.ini must report further down.
  const std::string env = "TOLVANE_DEMO_NO_BUILD=1 TOLVANE_DEMO_PORT=" + std::to_string(port) +
                          " TOLVANE_DEMO_BUILD='" + TOLVANE_BINARY_DIR + "' TOLVANE_DEMO_VERSION=141 ";
  int status = -1;
  // Standard error is merged in so that a failure shows the script's messages; the output must
  // list the pid, the URL and the trust file.
  std::string started = Shell(env + "'" + script + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << started;
  const std::string url = "https://127.0.0.1:" + std::to_string(port);
  const std::string trust = std::string(TOLVANE_SOURCE_DIR) + "/build/demo-keys/trust.pem";
  EXPECT_NE(started.find("pid "), std::string::npos) << started;
  EXPECT_NE(started.find("url " + url), std::string::npos) << started;
  EXPECT_NE(started.find("trust " + trust), std::string::npos) << started;

  // Named after the process so that runs at the same time do not share a folder.
  fs::path work = fs::temp_directory_path() / ("demo_site_test_" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work / "install");
  // Over HTTPS, trusting the demo's own authority only.
  const std::string curl = "curl -sf --max-time 10 --cacert '" + trust + "' ";
  // With an empty list of authorities, curl must fail to verify the site, which shows that the
  // demo's certificate is needed.
  EXPECT_NE(system(("curl -sf --max-time 10 --cacert /dev/null -o /dev/null " + url +
                    "/tavun/version.ini")
                       .c_str()),
            0)
      << "the site's certificate verified without the demo authority";

  // -f makes curl fail on HTTP errors, so an error page gives empty output instead of a wrong
  // match.
  EXPECT_EQ(Shell(curl + url + "/tavun/version.ini"), "[Main]\nVersion=141\n");
  // A byte range comes back as such.
  std::string ranged = Shell(curl + "-D - -o /dev/null -r 10-19 " + url + "/soft/sysinfo.zip");
  EXPECT_NE(ranged.find("206 Partial Content"), std::string::npos) << ranged;
  EXPECT_NE(ranged.find("Content-Length: 10"), std::string::npos) << ranged;

  fs::path archive = work / "sysinfo.zip";
  ASSERT_EQ(system((curl + "-o '" + archive.string() + "' " + url + "/soft/sysinfo.zip").c_str()), 0);
  ASSERT_EQ(system((curl + "-o '" + archive.string() + ".sig' " + url + "/soft/sysinfo.zip.sig").c_str()), 0);
  unsigned char key[PublicKeySize];
  std::string hex = ReadFile(fs::path(TOLVANE_SOURCE_DIR) / "build/demo-keys/public.hex");
  // Only the first 64 characters of public.hex are parsed, which leaves out a trailing newline.
  ASSERT_TRUE(ParsePublicKeyHex(hex.substr(0, 64), key)) << hex;
  EXPECT_TRUE(VerifyFileSignature(archive.c_str(), (archive.string() + ".sig").c_str(), key));

  // The program comes out executable and, run from its folder, leaves its proof.
  ASSERT_EQ(system(("unzip -q '" + archive.string() + "' -d '" + (work / "install").string() + "'").c_str()), 0);
  struct stat info;
  ASSERT_EQ(stat((work / "install/sysinfo").c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  fs::path proof = work / "proof.log";
  // TOLVANE_DEMO_PROOF names the file the program writes; it must begin with "sysinfo ran ", and
  // the program must also leave sysinfo.txt in the install folder.
  EXPECT_EQ(system(("TOLVANE_DEMO_PROOF='" + proof.string() + "' '" + (work / "install/sysinfo").string() +
                    "' >/dev/null").c_str()),
            0);
  EXPECT_EQ(ReadFile(proof).rfind("sysinfo ran ", 0), 0u) << ReadFile(proof);
  EXPECT_TRUE(fs::exists(work / "install/sysinfo.txt"));

  // The catalogue the kit made: signed with the demo key, naming every program's archive and
  // icon on this site, and the kit's own check of the folder passes.
  CatalogueSource source;
  source.data_folder = (work / "data").string();
  fs::create_directories(source.data_folder);
  source.catalogue_url = url + "/tavun/catalogue.json";
  source.have_key = ParsePublicKeyHex(hex.substr(0, 64), source.public_key);
  // The catalogue and its signature are fetched separately and judged against the current time.
  CatalogueOffer offer = OfferCatalogue(source, Shell(curl + source.catalogue_url),
                                        Shell(curl + source.catalogue_url + ".sig"), time(nullptr));
  ASSERT_EQ(offer.verdict, CatalogueVerdict::Taken) << offer.reason;
  ASSERT_EQ(offer.catalogue.programs.size(), 8u);
  const CatalogueProgram* sysinfo = offer.catalogue.Find("sysinfo");
  ASSERT_NE(sysinfo, nullptr);
  EXPECT_EQ(sysinfo->archive.url, url + "/soft/sysinfo-1.0.zip");
  // The catalogue names sysinfo-1.0.zip, and that name must serve the same bytes as
  // /soft/sysinfo.zip.
  EXPECT_EQ(Shell(curl + sysinfo->archive.url), ReadFile(archive)) << "the old name serves the same archive";
  EXPECT_EQ(sysinfo->page, url + "/soft/sysinfo.html");
  EXPECT_FALSE(Shell(curl + sysinfo->icon.url).empty());
  // The site folder for this port, under build/demo-site/<port>/www, is checked against the same
  // public key.
  const std::string check = std::string(TOLVANE_BINARY_DIR) + "/publish/tolvane-publish --check '" +
                            std::string(TOLVANE_SOURCE_DIR) + "/build/demo-site/" + std::to_string(port) +
                            "/www' --public-key " + hex.substr(0, 64);
  std::string checked = Shell(check + " 2>&1", &status);
  EXPECT_EQ(status, 0) << checked;

  std::string page = Shell(curl + url + "/soft/sysinfo.html");
  EXPECT_NE(page.find("/soft/sysinfo-1.0.zip"), std::string::npos) << page;

  // Stopped with the same variables, so the script finds the site on this port; afterwards curl
  // must fail to reach it.
  std::string stopped = Shell(env + "'" + script + "' stop 2>&1");
  EXPECT_NE(stopped.find("stopped"), std::string::npos) << stopped;
  EXPECT_NE(system((curl + url + "/tavun/version.ini >/dev/null 2>&1").c_str()), 0);
  fs::remove_all(work);
  fs::remove_all(fs::path(TOLVANE_SOURCE_DIR) / ("build/demo-site/" + std::to_string(port)));
}

}  // namespace
