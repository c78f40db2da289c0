#include "kestrum/kestrum.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/front_end.h"
#include "kestrum/args.h"
#include "kestrum/terminal_display.h"

const char* UsageText() {
  return "Usage: kestrum [options] url1 [url2] [url...]\n"
         "\n"
         "-s x\tSpecify maximum speed (bytes per second)\n"
         "-n x\tSpecify maximum number of connections\n"
         "-o f\tSpecify local output file\n"
         "-S [x]\tSearch for mirrors and download from x servers\n"
         "-H x\tAdd header string\n"
         "-U x\tSet user agent\n"
         "-N\tJust don't use any proxy server\n"
         "-q\tLeave stdout alone\n"
         "-v\tMore status information\n"
         "-a\tAlternate progress indicator\n"
         "-h\tThis information\n"
         "-V\tVersion information\n"
         "\n"
         "Please report problems to kestrum@brindlecove.net\n";
}

namespace {

const char kOptions[] = "p:s:n:o:S::NqvhVaH:U:";

constexpr int kComplete = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

bool ReadNumber(const char* text, int32_t* out) {
  int value;
  if (text == nullptr || sscanf(text, "%i", &value) != 1) return false;
  *out = value;
  return true;
}

class Command {
 public:
  explicit Command(const KestrumStreams& streams) : streams_(streams) {}

  void Say(const char* text) {
    fputs(text, streams_.out);
    fflush(streams_.out);
  }

  int Usage() {
    Say(UsageText());
    return kUsage;
  }

  // Scans the options into request; returns -1 to go on, else the exit status.
  int ScanOptions(int count, char** vector, OptionScanner* scanner) {
    int verbose = 0;
    for (;;) {
      int letter = NextOption(scanner, count, vector, kOptions);
      if (letter == OptionsEnd) break;
      const char* value = scanner->option_argument;
      switch (letter) {
        case 's':
          if (!ReadNumber(value, &request.speed_limit)) return Usage();
          break;
        case 'n':
          if (!ReadNumber(value, &request.connections)) return Usage();
          // Fewer than one connection has no ranges; more than a job holds cannot run.
          if (request.connections < 1 || request.connections > MaxConnections) {
            char text[80];
            snprintf(text, sizeof text, "The number of connections must be from 1 to %d.\n",
                     MaxConnections);
            Say(text);
            return Usage();
          }
          break;
        case 'o':
          request.output = value;
          break;
        case 'S':
          request.search_mirrors = true;
          if (value != nullptr && !ReadNumber(value, &request.mirror_count)) return Usage();
          break;
        case 'H':
          if (request.headers.size() >= MaxExtraHeaders) {
            char text[80];
            snprintf(text, sizeof text, "Too many header strings (at most %d).\n", MaxExtraHeaders);
            Say(text);
            return kUsage;
          }
          request.headers.push_back(value);
          break;
        case 'U':
          request.user_agent = value;
          break;
        case 'N':
          request.proxy = ProxyChoice::None;
          request.proxy_address.clear();
          break;
        case 'p':
          request.proxy = ProxyChoice::Given;
          request.proxy_address = value;
          break;
        case 'q':
          // "Leave stdout alone": from here on everything kestrum would print is discarded.
          fflush(streams_.out);
          if (freopen("/dev/null", "w", streams_.out) == nullptr ||
              (streams_.out == stdout && fileno(stdout) != STDOUT_FILENO)) {
            Say("Can't redirect stdout to /dev/null.\n");
            return kUsage;
          }
          request.verbosity = -1;
          break;
        case 'v':
          ++verbose;
          break;
        case 'a':
          alternate = true;
          break;
        case 'V':
          fprintf(streams_.out, "Kestrum version %s (%s)\n", "2.4", "CYGWIN_NT-5.1");
          fflush(streams_.out);
          return kUsage;
        default:  // -h, '?' and any other letter
          return Usage();
      }
    }
    if (verbose > 0) request.verbosity = verbose;
    return -1;
  }

  DownloadRequest request;
  bool alternate = false;

 private:
  const KestrumStreams& streams_;
};

}  // namespace

int RunKestrum(int count, char** vector, const KestrumStreams& streams,
               const std::atomic<int32_t>* running, int stop_fd) {
  Command command(streams);
  if (count > MaxArguments) {
    char text[80];
    snprintf(text, sizeof text, "Too many arguments (at most %d).\n", MaxArguments);
    command.Say(text);
    return kUsage;
  }
  OptionScanner scanner;
  if (int status = command.ScanOptions(count, vector, &scanner); status >= 0) return status;

  // The URLs: what follows the options; a first URL "-" is read from standard input.
  if (scanner.first_operand >= count) return command.Usage();
  DownloadRequest& request = command.request;
  for (int i = scanner.first_operand; i < count; ++i) request.urls.push_back(vector[i]);
  if (request.urls[0] == "-") {
    // One line, whole; an empty one (or none) is no URL.
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length = getline(&line, &capacity, streams.in);
    std::string url = length > 0 ? std::string(line, static_cast<size_t>(length)) : std::string();
    free(line);
    if (!url.empty() && url.back() == '\n') url.pop_back();
    if (url.empty()) {
      command.Say("Error when trying to read URL (Too long?).\n");
      return kFailed;
    }
    request.urls[0] = url;
  }

  const bool draw_line = command.alternate && request.verbosity >= 0 && isatty(fileno(streams.out));
  TerminalDisplay display(streams.out, streams.errors, command.alternate, draw_line, request.verbosity);
  TaskLink link;
  link.running = running;
  link.stop_fd = stop_fd;
  const DownloadOutcome outcome = RunDownload(request, display, link);
  fflush(streams.out);
  // Only a complete file is success.
  return outcome.status == TaskStatus::Finished ? kComplete : kFailed;
}
