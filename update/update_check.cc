#include "update/update_check.h"

#include <unistd.h>

#include <system_error>
#include <thread>

#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "update/fetch.h"
#include "update/ini.h"
#include "update/replacement_script.h"
#include "update/signature.h"

const char kUpdateQuestion[] = TOLVANE_TRANSLATE_NOOP("UpdateCheck", "发现新版本，是否更新到最新版本?");

namespace {

// The launcher's file name, on the site and in the data folder.
constexpr char kExecutableName[] = "Tolvane";
constexpr int kIdOk = 1;

}  // namespace

UpdateCheckSetup DefaultUpdateCheckSetup(AskFunction ask) {
  UpdateCheckSetup setup;
  setup.data_folder = PathToNative(DataFolderPath(PathFromNative(DataFolderName)));
  while (!setup.data_folder.empty() && setup.data_folder.back() == '/') {
    setup.data_folder.pop_back();
  }
  setup.site_url = SiteBaseUrl();
  setup.launcher = RunningExecutablePath();
  setup.ask = std::move(ask);
  setup.replace = WriteReplacementScript;
  setup.end_process = [] { _exit(0); };
  return setup;
}

int RunUpdateCheck(const UpdateCheckSetup& setup) {
  // Without a data folder the paths would fall to the file-system root: nothing to do.
  if (setup.data_folder.empty()) return 1;
  // A launcher the user cannot replace is updated by whoever installed it: fetch nothing.
  if (!LauncherFolderWritable(setup.launcher)) return 1;

  // The version file stays in the data folder. The fetch creates no folder, so before the
  // first download has made the data folder this ends the check with nothing written.
  std::string version_file = setup.data_folder + "/version.ini";
  if (DownloadUrlToFile(setup.site_url + "/tavun/version.ini", version_file) != kFetchOk) return 1;

  int version = GetPrivateProfileInt("Main", "Version", 100, version_file.c_str());
  if (version <= BuiltInVersion) return 1;

  // The new executable is fetched into the data folder under a name of its own, and must carry
  // a valid signature by the publisher before it is kept as "Tolvane.bak" and offered.
  std::string base = setup.data_folder + "/" + kExecutableName;
  std::string url = setup.site_url + "/tavun/" + kExecutableName;
  std::string fetched = base + ".new";
  std::string signature = base + ".sig";
  std::string kept = base + ".bak";
  unsigned char key[PublicKeySize];
  bool have_key = setup.public_key_hex.empty() ? TrustedPublicKey(key)
                                               : ParsePublicKeyHex(setup.public_key_hex, key);
  bool verified = have_key && DownloadUrlToFile(url, fetched) == kFetchOk &&
                  DownloadUrlToFile(url + ".sig", signature) == kFetchOk &&
                  VerifyFileSignature(fetched.c_str(), signature.c_str(), key);
  unlink(signature.c_str());
  if (!verified || rename(fetched.c_str(), kept.c_str()) != 0) {
    unlink(fetched.c_str());
    return 1;
  }

  if (!setup.ask || setup.ask(kUpdateQuestion) != kIdOk) return 1;

  setup.replace(kept.c_str(), setup.launcher.c_str());
  setup.end_process();
  return 1;
}

int UpdateCheckThread(AskFunction ask) { return RunUpdateCheck(DefaultUpdateCheckSetup(std::move(ask))); }

void StartUpdateCheck(AskFunction ask) {
  try {
    std::thread(UpdateCheckThread, std::move(ask)).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the launcher simply runs without checking this time.
  }
}
