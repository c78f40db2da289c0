// kestrum's command line, texts and terminal display, run in-process on files standing in for
// its standard streams (the built command itself is driven by tests/engine/kestrum_test.cc).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrum/kestrum.h"
#include "kestrum/terminal_display.h"
#include "tests/kestrum/argv.h"
#include "tests/support/engine_range_server.h"
#include "tests/support/env_guard.h"
#include "tests/support/fake_http.h"
#include "tests/support/read_file.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_bytes.h"

using testsupport::EngineRangeServer;
using testsupport::FakeHttpServer;
using testsupport::HttpResponse;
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

TEST_F(KestrumCli, HelpAndVersionGoToStandardOutputAndEndWithStatusZero) {
  for (const char* help : {"-h", "--help"}) {
    Ran ran = Run({help});
    EXPECT_EQ(ran.status, 0) << help;
    EXPECT_EQ(ran.out, UsageText()) << help;
    EXPECT_EQ(ran.errors, "") << help;
  }
  for (const char* version : {"-V", "--version"}) {
    Ran ran = Run({version, "http://h/"});
    EXPECT_EQ(ran.status, 0) << version;
    EXPECT_EQ(ran.out, "Kestrum version 2.4 (Linux)\n") << version;
    EXPECT_EQ(ran.errors, "") << version;
  }
  // A text that could not be written is no success.
  for (const char* option : {"--help", "--version"}) {
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    FILE* errors = fopen(Path("errors").c_str(), "w");
    Argv argv({option});
    EXPECT_EQ(RunKestrum(argv.count(), argv.data(), KestrumStreams{full, errors, stdin}), 1) << option;
    fclose(full);
    fclose(errors);
    EXPECT_EQ(ReadFile(Path("errors")),
              "kestrum: cannot write to standard output: No space left on device\n")
        << option;
  }
  const std::string usage = UsageText();
  EXPECT_EQ(usage.rfind("Usage: kestrum [options] url1 [url2] [url...]\n\n", 0), 0u);
  EXPECT_NE(usage.find("\n\nPlease report problems to"), std::string::npos);
}

TEST_F(KestrumCli, UsageErrorsSayWhyOnStandardErrorAndEndWithStatusTwo) {
  struct Case {
    const char* bars;
    const char* says;
  } cases[] = {
      {"", "no URL given"},
      {"-a", "no URL given"},
      {"-x|http://h/", "unknown option -x"},
      {"-ax|http://h/", "unknown option -x"},
      {"--outptu=f|http://h/", "unknown option --outptu"},
      {"-n", "option -n needs an argument"},
      {"--output", "option --output needs an argument"},
      {"--quiet=yes|http://h/", "option --quiet takes no argument"},
      {"-n|many|http://h/", "invalid number 'many' for -n"},
      {"--connections=many|http://h/", "invalid number 'many' for --connections"},
      {"-s|fast|http://h/", "invalid number 'fast' for -s"},
      {"--max-speed|fast|http://h/", "invalid number 'fast' for --max-speed"},
      {"-Sx|http://h/", "invalid number 'x' for -S"},
      {"--search=x|http://h/", "invalid number 'x' for --search"},
      {"-n0|http://h/", "The number of connections must be from 1 to 64."},
      {"--connections=65|http://h/", "The number of connections must be from 1 to 64."},
      {"--progress=bar|http://h/", "--progress takes dots or line, not 'bar'"},
  };
  for (const Case& c : cases) {
    Ran ran = Run(Argv::Bars(c.bars).words);
    EXPECT_EQ(ran.status, 2) << c.bars;
    EXPECT_EQ(ran.out, "") << c.bars;
    EXPECT_EQ(ran.errors, std::string("kestrum: ") + c.says +
                              "\nUsage: kestrum [options] url1 [url2] [url...]\n"
                              "Try 'kestrum --help' for more information.\n")
        << c.bars;
  }
}

TEST_F(KestrumCli, TooManyHeadersOrArgumentsAreUsageErrors) {
  std::vector<std::string> arguments;
  for (int i = 0; i < 11; ++i) arguments.insert(arguments.end(), {"-H", "X-N: " + std::to_string(i)});
  arguments.push_back("http://127.0.0.1:1/a");
  Ran ran = Run(arguments);
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.errors.rfind("kestrum: Too many header strings (at most 10).\n", 0), 0u) << ran.errors;

  ran = Run(std::vector<std::string>(101, "http://127.0.0.1:1/a"));
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.errors.rfind("kestrum: Too many arguments (at most 100).\n", 0), 0u) << ran.errors;
}

TEST_F(KestrumCli, LongOptionsTakeTheirValueAttachedOrSeparate) {
  const std::string body = Body(5000);
  FakeHttpServer server({{HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 5000"}, body)}});
  const std::string url = server.Url("/long.bin");
  const std::vector<std::vector<std::string>> spellings = {
      {"--header", "X-Probe: one", "--user-agent=Agent/7", "--connections=1", "--output",
       Path("separate.bin"), url},
      {"--header=X-Probe: one", "--user-agent", "Agent/7", "--connections", "1",
       "--output=" + Path("attached.bin"), url},
  };
  for (const std::vector<std::string>& spelling : spellings) {
    const size_t before = server.requests().size();
    Ran ran = Run(spelling);
    EXPECT_EQ(ran.status, 0) << ran.errors;
    // A connection's request is recorded when its handler returns, which may come after the
    // run ended.
    ASSERT_TRUE(server.WaitForFinished(static_cast<int>(before) + 1));
    ASSERT_TRUE(server.WaitForFinished(server.connections()));
    const std::vector<std::string> requests = server.requests();
    int asked = 0;
    for (size_t i = before; i < requests.size(); ++i) {
      if (requests[i].empty()) continue;  // a connection opened and let go unused
      ++asked;
      EXPECT_NE(requests[i].find("\r\nX-Probe: one\r\n"), std::string::npos) << requests[i];
      EXPECT_NE(requests[i].find("\r\nUser-Agent: Agent/7\r\n"), std::string::npos) << requests[i];
    }
    EXPECT_GT(asked, 0);
  }
  EXPECT_TRUE(ReadFile(Path("separate.bin")) == body);
  EXPECT_TRUE(ReadFile(Path("attached.bin")) == body);
}

TEST_F(KestrumCli, LongProxyOptionsNameOneOrNone) {
  const std::string body = Body(3000);
  FakeHttpServer proxy({{HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 3000"}, body)}});
  for (const std::vector<std::string>& spelling :
       {std::vector<std::string>{"--proxy", proxy.Address()}, {"--proxy=" + proxy.Address()}}) {
    std::vector<std::string> arguments = spelling;
    arguments.insert(arguments.end(), {"-n", "1", "-o", Path("p.bin"), "http://files.invalid/p.bin"});
    std::filesystem::remove(Path("p.bin"));
    const size_t before = proxy.requests().size();
    Ran ran = Run(arguments);
    EXPECT_EQ(ran.status, 0) << ran.errors;
    EXPECT_TRUE(ReadFile(Path("p.bin")) == body);
    EXPECT_GT(proxy.requests().size(), before) << "the proxy was not asked";
    ASSERT_TRUE(proxy.WaitForFinished(static_cast<int>(before) + 1));
  }
  for (const std::string& request : proxy.requests()) {
    if (request.empty()) continue;
    EXPECT_EQ(request.rfind("GET http://files.invalid:80/p.bin HTTP/1.1\r\n", 0), 0u) << request;
  }

  // The environment's proxy is dead; --no-proxy goes direct.
  EnvGuard dead("http_proxy", "http://127.0.0.1:1");
  EngineRangeServer server(body);
  Ran ran = Run({"-o", Path("via.bin"), server.Url("/via.bin")});
  EXPECT_EQ(ran.status, 4) << ran.errors;
  ran = Run({"--no-proxy", "-o", Path("direct.bin"), server.Url("/direct.bin")});
  EXPECT_EQ(ran.status, 0) << ran.errors;
  EXPECT_TRUE(ReadFile(Path("direct.bin")) == body);
}

TEST_F(KestrumCli, QuietLeavesStandardOutputAloneAndSaysOnlyWhyItFailed) {
  Ran ran = Run({"-q", "-h"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "");
  ran = Run({"-V", "--quiet"});
  EXPECT_EQ(ran.out, "Kestrum version 2.4 (Linux)\n") << "a -q after the stop changes nothing";

  std::string body = Body(70000);
  EngineRangeServer server(body);
  for (const char* quiet : {"-q", "--quiet"}) {
    ran = Run({quiet, "-o", Path("q.bin"), server.Url("/q.bin")});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.errors, "");
    EXPECT_TRUE(ReadFile(Path("q.bin")) == body);
    std::filesystem::remove(Path("q.bin"));
  }
  ran = Run({"-q", "-o", Path("none.bin"), "http://127.0.0.1:1/none.bin"});
  EXPECT_EQ(ran.status, 4);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.errors, "kestrum: Unable to connect to server 127.0.0.1:1\n");
}

TEST_F(KestrumCli, ProgressDotsGoToStandardOutputAndMessagesToStandardError) {
  std::string body = Body(120 * 1024);
  EngineRangeServer server(body);
  Ran ran = Run({"-n", "1", "-o", Path("p.bin"), server.Url("/p.bin")});
  EXPECT_EQ(ran.status, 0);
  EXPECT_NE(ran.out.find("\n[  0%]  .......... .......... .......... .......... .........."),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("\n[ 41%]  "), std::string::npos) << ran.out;
  EXPECT_EQ(ran.out.find("Downloaded"), std::string::npos) << ran.out;
  EXPECT_EQ(ran.errors.rfind("Initializing download: " + server.Url("/p.bin") + "\n", 0), 0u)
      << ran.errors;
  EXPECT_NE(ran.errors.find("Downloaded 120.0 Kilobyte in "), std::string::npos) << ran.errors;
  EXPECT_EQ(ran.errors.find('.' + std::string(9, '.')), std::string::npos) << ran.errors;
  EXPECT_TRUE(ReadFile(Path("p.bin")) == body);

  // More messages with --verbose, each time it is given.
  std::filesystem::remove(Path("p.bin"));
  ran = Run({"--verbose", "--verbose", "-n", "1", "-o", Path("p.bin"), server.Url("/p.bin")});
  EXPECT_EQ(ran.status, 0);
  EXPECT_NE(ran.errors.find("Connection 0 downloading from 127.0.0.1:"), std::string::npos)
      << ran.errors;
}

TEST_F(KestrumCli, TheLineOffATerminalDrawsNothing) {
  std::string body = Body(150000);
  EngineRangeServer server(body);
  std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/a.zip";
  for (const char* line : {"-a", "--alternate", "--progress=line"}) {
    std::filesystem::remove(Path("item.zip"));
    Ran ran = Run({line, "-n", "5", "-o", Path("item.zip"), url});
    EXPECT_EQ(ran.status, 0) << line;
    EXPECT_TRUE(ReadFile(Path("item.zip")) == body) << line;
    EXPECT_EQ(ran.out.find_first_not_of('\n'), std::string::npos) << line << ": " << ran.out;
    EXPECT_EQ(ran.errors.find("secret"), std::string::npos) << ran.errors;
    EXPECT_NE(ran.errors.find("Initializing download: http://user:***@127.0.0.1:"), std::string::npos);
  }
}

TEST_F(KestrumCli, TheUrlMayComeFromStandardInput) {
  std::string body = Body(3000);
  EngineRangeServer server(body);
  Ran ran = Run({"-o", Path("s.bin"), "-"}, server.Url("/s.bin") + "\n");
  EXPECT_EQ(ran.status, 0) << ran.errors;
  EXPECT_NE(ran.errors.find("Initializing download: " + server.Url("/s.bin") + "\n"), std::string::npos);
  EXPECT_TRUE(ReadFile(Path("s.bin")) == body);

  // A line is taken whole, however long.
  const std::string long_url = server.Url("/s.bin?sig=" + std::string(5000, 's'));
  ran = Run({"-o", Path("s2.bin"), "-"}, long_url + "\n");
  EXPECT_EQ(ran.status, 0) << ran.errors;
  EXPECT_NE(ran.errors.find("Initializing download: " + long_url + "\n"), std::string::npos);
  EXPECT_TRUE(ReadFile(Path("s2.bin")) == body);

  for (const char* nothing : {"", "\n"}) {
    ran = Run({"-"}, nothing);
    EXPECT_EQ(ran.status, 6);
    EXPECT_EQ(ran.errors, "kestrum: Error when trying to read URL (Too long?).\n");
  }
}

TEST_F(KestrumCli, AnUnusableUrlEndsWithStatusSix) {
  EngineRangeServer server(Body(100));
  Ran ran = Run({"gopher://h/x"});
  EXPECT_EQ(ran.status, 6);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.errors, "Initializing download: gopher://h/x\nCould not parse URL. Unsupported scheme "
                        "\"gopher\": only http, https and ftp can be downloaded.\n\n");
  // A line no server would take is refused before it is sent, naming it.
  ran = Run({"-H", "X-Long: " + std::string(9000, 'x'), "-o", Path("never.bin"),
             server.Url("/f.bin")});
  EXPECT_EQ(ran.status, 6);
  EXPECT_NE(ran.errors.find("Header line \"X-Long\" too long (9008 characters; servers take at "
                            "most 8190).\n"),
            std::string::npos)
      << ran.errors;
}

TEST(KestrumExit, EveryFailureKindHasItsOwnStatusAndOnlyAFinishedFileHasZero) {
  const FailureKind kinds[] = {FailureKind::BadRequest,  FailureKind::Network,
                               FailureKind::NotFound,    FailureKind::ServerRefused,
                               FailureKind::FileChanged, FailureKind::Certificate,
                               FailureKind::DiskFull,    FailureKind::LocalFile,
                               FailureKind::System};
  std::vector<int> seen = {kestrum_exit::Usage};
  for (FailureKind kind : kinds) {
    const int status = ExitStatusFor(TaskStatus::Failed, kind);
    EXPECT_NE(status, 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), status), 0) << "status " << status << " twice";
    seen.push_back(status);
    // Every status is in the usage text's table.
    char row[16];
    snprintf(row, sizeof row, "\n%5d  ", status);
    EXPECT_NE(std::string(UsageText()).find(row), std::string::npos) << status;
  }
  EXPECT_EQ(ExitStatusFor(TaskStatus::Finished, FailureKind::None), 0);
  EXPECT_EQ(ExitStatusFor(TaskStatus::Stopped, FailureKind::Cancelled), 130);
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
