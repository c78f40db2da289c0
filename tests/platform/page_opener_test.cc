// Opening a page: the browser, else the desktop's web-page handler, always with an argument
// vector.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/page_opener.h"
#include "tests/support/env_guard.h"
#include "tests/support/read_file.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

class PageOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "data" / "applications");
  }

  // A program in bin/ that writes its arguments, one a line, into record.
  void Recorder(const std::string& name) {
    Script(name, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + Record().string() + ".tmp'; /bin/mv '" +
                     Record().string() + ".tmp' '" + Record().string() + "'\n");
  }
  void Script(const std::string& name, const std::string& body) {
    const fs::path path = root_ / "bin" / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
  }
  fs::path Record() const { return root_ / "record"; }

  // What the recorder was given, once it has run.
  std::string Recorded() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(Record()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return testsupport::ReadFile(Record());
  }

  testsupport::ScratchFolder scratch_{"page_opener"};
  const fs::path root_ = scratch_.path();
};

}  // namespace

TEST_F(PageOpener, TheBrowserGetsTheAddressAsItsOneArgument) {
  Recorder("mybrowser");
  const std::string bin = (root_ / "bin").string();
  EnvGuard path("PATH", bin.c_str());
  EnvGuard browser("BROWSER", "mybrowser");
  const std::string address = "http://127.0.0.1:8460/a page?x=1&y=$(z)";
  ASSERT_EQ(OpenPage(address), 0);
  EXPECT_EQ(Recorded(), address + "\n");
}

TEST_F(PageOpener, WithoutABrowserTheWebPageHandlerOpensIt) {
  Recorder("viewer");
  Script("xdg-mime", "[ \"$*\" = 'query default text/html' ] && echo fake-viewer.desktop\n");
  std::ofstream(root_ / "data" / "applications" / "fake-viewer.desktop")
      << "[Desktop Action other]\nExec=wrong %u\n[Desktop Entry]\nName=Viewer\nExec=viewer --new %u --tail\n";
  const std::string bin = (root_ / "bin").string();
  const std::string data = (root_ / "data").string();
  EnvGuard path("PATH", bin.c_str());
  EnvGuard browser("BROWSER", nullptr);
  EnvGuard data_home("XDG_DATA_HOME", data.c_str());
  EXPECT_EQ(HtmlHandlerExecLine(), "viewer --new %u --tail");
  ASSERT_EQ(OpenPage("http://127.0.0.1:8460/"), 0);
  EXPECT_EQ(Recorded(), "--new\nhttp://127.0.0.1:8460/\n");
}

TEST_F(PageOpener, RefusesWhatIsNoAddressAndSaysWhenNothingCanOpenIt) {
  Recorder("mybrowser");
  const std::string bin = (root_ / "bin").string();
  EnvGuard path("PATH", bin.c_str());
  {
    EnvGuard browser("BROWSER", "mybrowser");
    EXPECT_EQ(OpenPage(""), EINVAL);
    EXPECT_EQ(OpenPage("--version"), EINVAL) << "a browser would take it for an option";
  }
  EnvGuard browser("BROWSER", nullptr);
  const std::string data = (root_ / "data").string();
  EnvGuard data_home("XDG_DATA_HOME", data.c_str());
  EnvGuard data_dirs("XDG_DATA_DIRS", data.c_str());
  EXPECT_EQ(OpenPage("http://127.0.0.1:8460/"), ENOENT);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(Record()));
}

TEST_F(PageOpener, AFolderGoesToTheDesktopsOpenerElseToItsFolderHandler) {
  const std::string bin = (root_ / "bin").string();
  const std::string data = (root_ / "data").string();
  EnvGuard path("PATH", bin.c_str());
  EnvGuard data_home("XDG_DATA_HOME", data.c_str());
  EnvGuard data_dirs("XDG_DATA_DIRS", data.c_str());
  const std::string folder = (root_ / "a folder; $(x)").string();
  EXPECT_EQ(OpenFolder(folder), ENOENT) << "nothing to open it with";
  EXPECT_EQ(OpenFolder("relative/folder"), EINVAL);

  Recorder("filer");
  Script("xdg-mime", "[ \"$*\" = 'query default inode/directory' ] && echo fake-filer.desktop\n");
  std::ofstream(root_ / "data" / "applications" / "fake-filer.desktop")
      << "[Desktop Entry]\nName=Files\nExec=filer --new-window %U\n";
  ASSERT_EQ(OpenFolder(folder), 0);
  EXPECT_EQ(Recorded(), "--new-window\n" + folder + "\n");

  fs::remove(Record());
  Recorder("xdg-open");
  ASSERT_EQ(OpenFolder(folder), 0);
  EXPECT_EQ(Recorded(), folder + "\n");
}

TEST(HandlerArguments, CutAtThePlaceholderAndTakeTheTarget) {
  using V = std::vector<std::string>;
  const std::string url = "http://127.0.0.1:8460/a b";
  struct Case {
    const char* exec;
    V expected;
  } cases[] = {
      {"firefox-esr %u", {"firefox-esr", url}},
      {"\"/opt/My Browser/run\" --new \"%u\" --tail", {"/opt/My Browser/run", "--new", url}},
      {"browser --url=%U", {"browser", "--url=", url}},
      {"viewer %i --x", {"viewer", "--x", url}},
      {"plain", {"plain", url}},
      {"say \"100%%\" %f", {"say", "100%", url}},
      {"\"esc\\\"aped\" %u", {"esc\"aped", url}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exec);
    EXPECT_EQ(HandlerArguments(c.exec, url), c.expected);
  }
}
