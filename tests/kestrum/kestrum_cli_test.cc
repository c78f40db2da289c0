// kestrum's command line, texts and terminal display, run in-process on files standing in for
// its standard streams (the built command itself is driven by tests/engine/kestrum_test.cc).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrum/kestrum.h"
#include "kestrum/terminal_display.h"
#include "tests/kestrum/argv.h"
#include "tests/support/engine_range_server.h"
#include "tests/support/read_file.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_bytes.h"

using testsupport::EngineRangeServer;
using testsupport::ReadFile;

namespace {

std::string Body(size_t size) { return testsupport::PseudoRandomBytes(size); }

struct Ran {
  int status = -1;
  std::string out, errors;
};

class KestrumCli : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return scratch_.Path(name); }

  // Runs kestrum with arguments, its standard input holding input.
  Ran Run(const std::vector<std::string>& arguments, const std::string& input = "") {
    FILE* in = fopen(Path("in").c_str(), "w+");
    fputs(input.c_str(), in);
    rewind(in);
    FILE* out = fopen(Path("out").c_str(), "w");
    FILE* errors = fopen(Path("errors").c_str(), "w");
    Argv argv(arguments);
    Ran ran;
    ran.status = RunKestrum(argv.count(), argv.data(), KestrumStreams{out, errors, in});
    fclose(in);
    fclose(out);
    fclose(errors);
    ran.out = ReadFile(Path("out"));
    ran.errors = ReadFile(Path("errors"));
    return ran;
  }

  testsupport::ScratchFolder scratch_{"kestrum_cli"};
};

}  // namespace

TEST_F(KestrumCli, UsageVersionAndBadOptionsEndWithStatusTwo) {
  Ran ran = Run({"-h"});
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.out, UsageText());
  EXPECT_EQ(ran.out.rfind("Usage: kestrum [options] url1 [url2] [url...]\n\n-s x\t", 0), 0u);
  EXPECT_NE(ran.out.find("\n\nPlease report problems to"), std::string::npos);

  ran = Run({"-V"});
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.out, "Kestrum version 2.4 (CYGWIN_NT-5.1)\n");

  for (const char* bad : {"-x|http://h/", "-n|many|http://h/", "-s|fast|http://h/", "-Sx|http://h/",
                          "-a", "-n", ""}) {
    ran = Run(Argv::Bars(bad).words);
    EXPECT_EQ(ran.status, 2) << bad;
    EXPECT_EQ(ran.out, UsageText()) << bad;
  }

  // A number the engine cannot run with says why before the usage.
  for (const char* count : {"0", "-1", "65"}) {
    ran = Run({std::string("-n") + count, "http://h/"});
    EXPECT_EQ(ran.status, 2) << count;
    EXPECT_EQ(ran.out, std::string("The number of connections must be from 1 to 64.\n") + UsageText())
        << count;
  }
}

TEST_F(KestrumCli, TooManyHeadersOrArgumentsAreUsageErrors) {
  std::vector<std::string> arguments;
  for (int i = 0; i < 11; ++i) arguments.insert(arguments.end(), {"-H", "X-N: " + std::to_string(i)});
  arguments.push_back("http://127.0.0.1:1/a");
  Ran ran = Run(arguments);
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.out, "Too many header strings (at most 10).\n");

  ran = Run(std::vector<std::string>(101, "http://127.0.0.1:1/a"));
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.out, "Too many arguments (at most 100).\n");
}

TEST_F(KestrumCli, QuietLeavesStandardOutputAloneFromWhereItStands) {
  Ran ran = Run({"-q", "-h"});
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.out, "");
  ran = Run({"-V", "-q"});
  EXPECT_EQ(ran.out, "Kestrum version 2.4 (CYGWIN_NT-5.1)\n") << "a -q after the stop changes nothing";

  std::string body = Body(70000);
  EngineRangeServer server(body);
  ran = Run({"-q", "-o", Path("q.bin"), server.Url("/q.bin")});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "");
  EXPECT_TRUE(ReadFile(Path("q.bin")) == body);
}

TEST_F(KestrumCli, PlainProgressShowsKilobyteDotsUnderPercentHeads) {
  std::string body = Body(120 * 1024);
  EngineRangeServer server(body);
  Ran ran = Run({"-n", "1", "-o", Path("p.bin"), server.Url("/p.bin")});
  EXPECT_EQ(ran.status, 0);
  EXPECT_NE(ran.out.find("\n[  0%]  .......... .......... .......... .......... .........."),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("\n[ 41%]  "), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("Downloaded 120.0 Kilobyte in "), std::string::npos) << ran.out;
  EXPECT_EQ(ran.errors, "");
  EXPECT_TRUE(ReadFile(Path("p.bin")) == body);
}

TEST_F(KestrumCli, AlternateIndicatorOffATerminalDrawsNothingButItsWipes) {
  std::string body = Body(150000);
  EngineRangeServer server(body);
  std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/a.zip";
  Ran ran = Run({"-a", "-n", "5", "-o", Path("item.zip"), url});
  EXPECT_EQ(ran.status, 0);
  EXPECT_TRUE(ReadFile(Path("item.zip")) == body);
  EXPECT_EQ(ran.out.find('['), std::string::npos) << ran.out;
  EXPECT_EQ(ran.out.find("secret"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("Initializing download: http://user:***@127.0.0.1:"), std::string::npos);
}

TEST_F(KestrumCli, TheUrlMayComeFromStandardInput) {
  std::string body = Body(3000);
  EngineRangeServer server(body);
  Ran ran = Run({"-o", Path("s.bin"), "-"}, server.Url("/s.bin") + "\n");
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(ran.out.find("Initializing download: " + server.Url("/s.bin") + "\n"), std::string::npos);
  EXPECT_TRUE(ReadFile(Path("s.bin")) == body);

  // A line is taken whole, however long.
  const std::string long_url = server.Url("/s.bin?sig=" + std::string(5000, 's'));
  ran = Run({"-o", Path("s2.bin"), "-"}, long_url + "\n");
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(ran.out.find("Initializing download: " + long_url + "\n"), std::string::npos);
  EXPECT_TRUE(ReadFile(Path("s2.bin")) == body);

  for (const char* nothing : {"", "\n"}) {
    ran = Run({"-"}, nothing);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "Error when trying to read URL (Too long?).\n");
  }
}

TEST_F(KestrumCli, EveryFailureButUsageExitsWithOne) {
  EngineRangeServer server(Body(100));
  Ran ran = Run({"gopher://h/x"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "Initializing download: gopher://h/x\nCould not parse URL. Unsupported scheme "
                     "\"gopher\": only http, https and ftp can be downloaded.\n\n");
  ran = Run({"-H", "X-Long: " + std::string(9000, 'x'), "-o", Path("never.bin"),
             server.Url("/f.bin")});
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.out.find("Header line \"X-Long\" too long (9008 characters; servers take at most "
                         "8190).\n"),
            std::string::npos)
      << ran.out;
}

TEST(TerminalDisplay, MirrorTableListsTheChosenServersInColumns) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  TerminalDisplay display(out, stderr, false, false, 1);
  const std::string long_url = "http://127.0.0.1:8000/" + std::string(80, 'x');
  display.MirrorsChosen({{"http://kim:***@127.0.0.1:1/f.bin", 12}, {long_url, 345}});
  fclose(out);
  std::string table(text, size);
  free(text);
  char head[100], first[100], second[100];
  snprintf(head, sizeof head, "%-60s %15s\n", "URL", "Speed");
  snprintf(first, sizeof first, "%-70s %5i\n", "http://kim:***@127.0.0.1:1/f.bin", 12);
  snprintf(second, sizeof second, "%s %5i\n", long_url.substr(0, 70).c_str(), 345);
  EXPECT_EQ(table, std::string(head) + first + second + "\n");
}
