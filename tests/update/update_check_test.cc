#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "build_config.h"
#include "tests/update/update_scratch.h"
#include "tests/update/update_site.h"
#include "update/replacement_script.h"
#include "update/signature.h"
#include "update/update_check.h"

namespace {

using update_test::Exists;
using update_test::LoopbackSite;
using update_test::ReadFile;
using update_test::ScratchFolder;
using update_test::WaitFor;
using update_test::WaitForChild;
using update_test::WriteFile;

// An Ed25519 key pair made for this run; the publisher's real key never exists here.
class Publisher {
 public:
  Publisher() { key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); }
  ~Publisher() { EVP_PKEY_free(key_); }
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  std::string PublicKeyHex() const {
    unsigned char raw[PublicKeySize];
    size_t n = sizeof raw;
    if (key_ == nullptr || EVP_PKEY_get_raw_public_key(key_, raw, &n) != 1) return "";
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : raw) {
      hex += digits[b >> 4];
      hex += digits[b & 15];
    }
    return hex;
  }

  std::string Sign(const std::string& message) const {
    std::string signature(SignatureSize, '\0');
    size_t n = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_) == 1 &&
              EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &n,
                             reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1;
    EVP_MD_CTX_free(context);
    return ok ? signature : "";
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

// The publisher's site with a version file and a signed new launcher, a data folder, and stand-ins
// for the question, the replacement script and the end of the process that record their calls.
class UpdateCheckTest : public testing::Test {
 protected:
  UpdateCheckTest()
      : site_folder_("site"), data_("data"), install_("install"), server_(site_folder_.path()) {
    std::filesystem::create_directories(site_folder_ / "tavun");
    WriteFile(launcher_, "#!/bin/sh\necho launcher 1.40\n", 0755);
    PublishExecutable("#!/bin/sh\necho new launcher 1.41\n");
    PublishVersion("[Main]\r\nVersion=141\r\n");
  }

  void PublishVersion(const std::string& ini) { WriteFile(site_folder_ / "tavun/version.ini", ini); }
  void PublishExecutable(const std::string& content) {
    executable_ = content;
    WriteFile(site_folder_ / "tavun/Tolvane", content);
    WriteFile(site_folder_ / "tavun/Tolvane.sig", publisher_.Sign(content));
  }

  UpdateCheckSetup CheckSetup() {
    UpdateCheckSetup setup;
    setup.data_folder = data_.path();
    setup.site_url = server_.url();
    setup.launcher = launcher_;
    setup.public_key_hex = publisher_.PublicKeyHex();
    setup.ask = [this](const std::string& message) {
      questions_.push_back(message);
      return answer_;
    };
    setup.replace = [this](const char* download, const char* launcher) {
      replaced_.push_back(std::string(download) + "|" + launcher);
      return 0;
    };
    setup.end_process = [this] { ++ended_; };
    return setup;
  }

  // No question, no replacement, no new executable kept and nothing half-fetched left.
  void ExpectNoUpdate(const std::string& what) {
    EXPECT_TRUE(questions_.empty()) << what;
    EXPECT_TRUE(replaced_.empty()) << what;
    EXPECT_EQ(ended_, 0) << what;
    EXPECT_FALSE(Exists(data_ / "Tolvane.bak")) << what;
    for (auto& entry : std::filesystem::directory_iterator(data_.path())) {
      EXPECT_EQ(entry.path().filename(), "version.ini") << what;
    }
  }

  ScratchFolder site_folder_;
  ScratchFolder data_;
  ScratchFolder install_;  // where the running launcher was installed
  std::string launcher_ = install_ / "tolvane";
  LoopbackSite server_;
  Publisher publisher_;
  std::string executable_;
  int answer_ = 1;
  std::vector<std::string> questions_;
  std::vector<std::string> replaced_;
  int ended_ = 0;
};

TEST_F(UpdateCheckTest, OnlyANewerVersionIsOffered) {
  ASSERT_TRUE(server_.started());
  struct Case {
    const char* ini;
    bool offered;
  };
  const Case cases[] = {
      {"[Other]\nVersion=141\n", false},  // no section "Main": 100
      {"[Main]\nBuild=141\n", false},     // no key "Version": 100
      {"[Main]\nVersion=140\n", false},
      {"[Main]\nVersion=-141\n", false},
      {"[main]\nversion=141\n", true},
  };
  for (const Case& c : cases) {
    PublishVersion(c.ini);
    answer_ = 2;
    questions_.clear();
    std::filesystem::remove(data_ / "Tolvane.bak");
    EXPECT_EQ(RunUpdateCheck(CheckSetup()), 1) << c.ini;
    EXPECT_EQ(ReadFile(data_ / "version.ini"), c.ini);
    if (c.offered) {
      EXPECT_EQ(questions_.size(), 1u) << c.ini;
      EXPECT_EQ(ReadFile(data_ / "Tolvane.bak"), executable_);
    } else {
      ExpectNoUpdate(c.ini);
    }
  }
}

TEST_F(UpdateCheckTest, AcceptingHandsOverAndEndsTheProcess) {
  ASSERT_TRUE(server_.started());
  EXPECT_EQ(RunUpdateCheck(CheckSetup()), 1);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0], "发现新版本，是否更新到最新版本?");
  EXPECT_EQ(ReadFile(data_ / "Tolvane.bak"), executable_);
  ASSERT_EQ(replaced_.size(), 1u);
  EXPECT_EQ(replaced_[0], (data_ / "Tolvane.bak") + "|" + launcher_);
  EXPECT_EQ(ended_, 1);
}

TEST_F(UpdateCheckTest, DecliningKeepsTheDownloadAndTheLauncher) {
  ASSERT_TRUE(server_.started());
  answer_ = 2;
  EXPECT_EQ(RunUpdateCheck(CheckSetup()), 1);
  EXPECT_EQ(questions_.size(), 1u);
  EXPECT_EQ(ReadFile(data_ / "Tolvane.bak"), executable_);
  EXPECT_TRUE(replaced_.empty());
  EXPECT_EQ(ended_, 0);

  // The next check that finds a newer version replaces the earlier download.
  PublishExecutable("#!/bin/sh\necho new launcher 1.42\n");
  EXPECT_EQ(RunUpdateCheck(CheckSetup()), 1);
  EXPECT_EQ(ReadFile(data_ / "Tolvane.bak"), executable_);
}

TEST_F(UpdateCheckTest, WritesNothingBeforeTheDataFolderExists) {
  ASSERT_TRUE(server_.started());
  UpdateCheckSetup setup = CheckSetup();
  setup.data_folder = data_ / "not made yet";
  EXPECT_EQ(RunUpdateCheck(setup), 1);
  EXPECT_FALSE(Exists(setup.data_folder));
  EXPECT_TRUE(std::filesystem::is_empty(data_.path()));
  EXPECT_TRUE(questions_.empty());
}

TEST_F(UpdateCheckTest, UnreachableSiteOrMissingVersionFileEndsSilently) {
  ASSERT_TRUE(server_.started());
  std::filesystem::remove(site_folder_ / "tavun/version.ini");
  EXPECT_EQ(RunUpdateCheck(CheckSetup()), 1);
  EXPECT_TRUE(std::filesystem::is_empty(data_.path()));  // the 404 page is not stored

  UpdateCheckSetup setup = CheckSetup();
  setup.site_url = "http://127.0.0.1:1";
  EXPECT_EQ(RunUpdateCheck(setup), 1);
  EXPECT_TRUE(std::filesystem::is_empty(data_.path()));
  EXPECT_TRUE(questions_.empty());
}

TEST_F(UpdateCheckTest, NoValidSignatureNoQuestion) {
  ASSERT_TRUE(server_.started());
  Publisher stranger;
  struct Case {
    const char* name;
    std::string signature;  // empty: no signature on the site
  };
  std::string good = publisher_.Sign(executable_);
  std::string flipped = good;
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  const Case cases[] = {
      {"missing", ""},
      {"another key", stranger.Sign(executable_)},
      {"another file", publisher_.Sign(executable_ + " ")},
      {"damaged", flipped},
      {"short", good.substr(0, 63)},
      {"long", good + "x"},
  };
  for (const Case& c : cases) {
    if (c.signature.empty()) {
      std::filesystem::remove(site_folder_ / "tavun/Tolvane.sig");
    } else {
      WriteFile(site_folder_ / "tavun/Tolvane.sig", c.signature);
    }
    EXPECT_EQ(RunUpdateCheck(CheckSetup()), 1) << c.name;
    ExpectNoUpdate(c.name);
  }

  // A build without a trusted key verifies nothing.
  WriteFile(site_folder_ / "tavun/Tolvane.sig", good);
  UpdateCheckSetup setup = CheckSetup();
  setup.public_key_hex = "not a key";
  EXPECT_EQ(RunUpdateCheck(setup), 1);
  ExpectNoUpdate("bad key");
}

// A launcher in a folder the user cannot write to (installed by the system) fetches nothing,
// not even the version file, and asks nothing; one the user can replace is offered the update.
// Run in a child process, as an unprivileged user when the tests run as root.
TEST_F(UpdateCheckTest, ALauncherTheUserCannotReplaceFetchesNothing) {
  ASSERT_TRUE(server_.started());
  constexpr uid_t kNobody = 65534;
  const bool root = geteuid() == 0;
  for (bool writable : {false, true}) {
    SCOPED_TRACE(writable ? "writable" : "not writable");
    std::filesystem::remove_all(data_.path());
    std::filesystem::create_directories(data_.path());
    if (root) {
      ASSERT_EQ(chown(data_.path().c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(chown(install_.path().c_str(), writable ? kNobody : 0, writable ? kNobody : 0), 0);
    }
    ASSERT_EQ(chmod(install_.path().c_str(), writable ? 0755 : 0555), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (root && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(3);
      UpdateCheckSetup setup = CheckSetup();
      answer_ = 2;
      RunUpdateCheck(setup);
      _exit(questions_.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_TRUE(WaitForChild(child, &status));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (writable) {
      EXPECT_EQ(WEXITSTATUS(status), 1) << "no question asked";
      EXPECT_TRUE(Exists(data_ / "version.ini"));
      EXPECT_EQ(ReadFile(data_ / "Tolvane.bak"), executable_);
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "asked anyway";
      EXPECT_TRUE(std::filesystem::is_empty(data_.path()));
    }
  }
  chmod(install_.path().c_str(), 0755);
}

// The whole hand-over with the real script: the check fetches and verifies the new launcher,
// the user accepts, the script waits for the old launcher to end, renames the new one over the
// launcher's own file and starts it from there; nothing else is deleted.
TEST_F(UpdateCheckTest, AcceptedUpdateReplacesTheLauncherInPlace) {
  ASSERT_TRUE(server_.started());
  ScratchFolder scratch("it's a scratch");
  std::string marker = scratch / "started";
  PublishExecutable("#!/bin/sh\nprintf '%s' \"$0\" > " + ShellQuote(marker) + "\n");
  WriteFile(install_ / "kestrum", "another program", 0755);

  ReplacementStart started;
  UpdateCheckSetup setup = CheckSetup();
  setup.replace = [&](const char* download, const char* launcher) {
    return StartReplacementScript({launcher, scratch.path()}, download, &started);
  };
  setup.end_process = [&] { close(started.keep_alive_fd); };
  EXPECT_EQ(RunUpdateCheck(setup), 1);
  ASSERT_GT(started.pid, 0);
  int status = 0;
  ASSERT_TRUE(WaitForChild(started.pid, &status));

  EXPECT_EQ(ReadFile(launcher_), executable_);
  EXPECT_EQ(ReadFile(install_ / "kestrum"), "another program");
  EXPECT_FALSE(Exists(data_ / "Tolvane.bak"));
  EXPECT_FALSE(Exists(data_ / "Tolvane"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install_.path()),
                          std::filesystem::directory_iterator()),
            2);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(marker) == launcher_; })) << ReadFile(marker);
}

// The launcher's own setup: data folder, site and trusted key as a run configures them.
TEST_F(UpdateCheckTest, ThreadUsesTheLaunchersDataFolderSiteAndKey) {
  ASSERT_TRUE(server_.started());
  if (std::string(TOLVANE_PUBLIC_KEY).size() != 0) {
    GTEST_SKIP() << "this build trusts a fixed key";
  }
  setenv("TOLVANE_DATA_DIR", data_.path().c_str(), 1);
  setenv("TOLVANE_SITE_URL", server_.url().c_str(), 1);
  setenv("TOLVANE_PUBLIC_KEY", publisher_.PublicKeyHex().c_str(), 1);
  UpdateCheckSetup setup = DefaultUpdateCheckSetup(nullptr);
  EXPECT_EQ(setup.data_folder, data_.path());
  EXPECT_EQ(setup.launcher, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(setup.site_url, server_.url());
  // Declined, so the real script is never written.
  EXPECT_EQ(UpdateCheckThread([this](const std::string& message) {
              questions_.push_back(message);
              return 2;
            }),
            1);
  unsetenv("TOLVANE_DATA_DIR");
  unsetenv("TOLVANE_SITE_URL");
  unsetenv("TOLVANE_PUBLIC_KEY");
  EXPECT_EQ(questions_.size(), 1u);
  EXPECT_EQ(ReadFile(data_ / "Tolvane.bak"), executable_);
}

}  // namespace
