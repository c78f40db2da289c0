/*
 * Turns kestrum's command line into a DownloadRequest and runs it. RunKestrum caps the argument
 * count and has Command::ScanOptions read each option from NextOption into the request and a
 * progress style. It then takes the operands from first_operand on as URLs, reading a first "-"
 * from the input stream. Last, it builds a TerminalDisplay and a TaskLink for RunDownload and maps
 * the outcome through ExitStatusFor. A usage error, -h or -V returns its status before any
 * download starts.
 */
#include "kestrum/kestrum.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/front_end.h"
#include "kestrum/args.h"
#include "kestrum/terminal_display.h"

// Printed for -h; the exit statuses it lists are the kestrum_exit values that ExitStatusFor
// returns.
const char* UsageText() {
  return "Usage: kestrum [options] url1 [url2] [url...]\n"
         "\n"
         "  -s, --max-speed=x      Specify maximum speed (bytes per second)\n"
         "  -n, --connections=x    Specify maximum number of connections\n"
         "  -k, --min-split=x      Cut no range below x bytes (1048576 by default)\n"
         "  -F, --all-connections  Start every connection at once, not only while the speed grows\n"
         "  -o, --output=f         Specify local output file\n"
         "  -S, --search[=x]       Search for mirrors and download from x servers\n"
         "  -H, --header=x         Add header string\n"
         "  -U, --user-agent=x     Set user agent\n"
         "  -N, --no-proxy         Just don't use any proxy server\n"
         "  -p, --proxy=host:port  Use this proxy server for every address\n"
         "  -q, --quiet            Leave stdout alone\n"
         "  -v, --verbose          More status information\n"
         "  -a, --alternate        Alternate progress indicator: only the one-line display\n"
         "      --progress=dots    Kilobyte dots, on a terminal too\n"
         "  -h, --help             This information\n"
         "  -V, --version          Version information\n"
         "\n"
         "A URL \"-\" is read from standard input. On a terminal the progress is one line with\n"
         "the speed and the time left; elsewhere it is a line of dots for every 50 kilobytes.\n"
         "The progress goes to standard output, messages and errors to standard error.\n"
         "\n"
         "Exit status:\n"
         "    0  the file is complete\n"
         "    1  another failure: the system refused a thread or a wait, or --help or\n"
         "       --version could not write its text\n"
         "    2  usage error: unknown option, missing or bad argument, no URL\n"
         "    3  local file error: the output or its state file cannot be made, opened or\n"
         "       written, or a file already there is not the one on the server\n"
         "    4  network failure: no connection, or the server went silent or away\n"
         "    5  the server's TLS certificate is not trusted\n"
         "    6  the URL or the request cannot be used\n"
         "    7  the file changed on the server during the download\n"
         "    8  the server refused the file (an HTTP status or FTP reply other than 9's)\n"
         "    9  the server has no such file (HTTP 404 or 410, FTP 550), or the mirror\n"
         "       search found none\n"
         "   10  the disk is full\n"
         "  130  stopped by Ctrl-C (143: by SIGTERM); the state is saved for a resume\n"
         "\n"
         "Please report problems to kestrum@brindlecove.net\n";
}

std::string VersionText() {
  utsname system = {};
  // When uname fails or leaves the name empty, the line names Linux instead.
  const char* name = uname(&system) == 0 && system.sysname[0] != '\0' ? system.sysname : "Linux";
  return std::string("Kestrum version 2.4 (") + name + ")\n";
}

int ExitStatusFor(TaskStatus status, FailureKind kind) {
  namespace e = kestrum_exit;
  // The task status decides first: a finished task gives 0 and a stopped one 130, whatever the
  // failure kind; only other statuses are mapped by kind.
  if (status == TaskStatus::Finished) return e::Complete;
  if (status == TaskStatus::Stopped) return e::Stopped;
  switch (kind) {
    case FailureKind::BadRequest:
      return e::BadRequest;
    case FailureKind::Network:
      return e::Network;
    case FailureKind::NotFound:
      return e::NotFound;
    case FailureKind::ServerRefused:
    // A server that ignores ranges counts as refusing the file, status 8.
    case FailureKind::RangesIgnored:
      return e::ServerRefused;
    case FailureKind::FileChanged:
      return e::FileChanged;
    case FailureKind::Certificate:
      return e::Certificate;
    case FailureKind::DiskFull:
      return e::DiskFull;
    case FailureKind::LocalFile:
      return e::LocalFile;
    case FailureKind::Cancelled:
      return e::Stopped;
    case FailureKind::None:
    case FailureKind::System:
      break;
  }
  return e::Other;
}

namespace {

// A letter followed by ':' takes an argument, attached or separate; "S::" takes one only attached,
// so "-S 3" leaves 3 as a URL.
const char kOptions[] = "p:s:n:k:Fo:S::NqvhVaH:U:";

// The only option without a letter.
constexpr int kProgressOption = 256;

// Each long name maps to its letter's code, so ScanOptions handles both spellings in one case; the
// null-named entry ends the table for NextLongOption.
const LongOption kLongOptions[] = {
    {"max-speed", 's', LongArgument::Required},   {"connections", 'n', LongArgument::Required},
    {"min-split", 'k', LongArgument::Required},   {"all-connections", 'F', LongArgument::None},
    {"output", 'o', LongArgument::Required},      {"search", 'S', LongArgument::Optional},
    {"header", 'H', LongArgument::Required},      {"user-agent", 'U', LongArgument::Required},
    {"no-proxy", 'N', LongArgument::None},        {"proxy", 'p', LongArgument::Required},
    {"quiet", 'q', LongArgument::None},           {"verbose", 'v', LongArgument::None},
    {"alternate", 'a', LongArgument::None},       {"progress", kProgressOption, LongArgument::Required},
    {"help", 'h', LongArgument::None},            {"version", 'V', LongArgument::None},
    {nullptr, 0, LongArgument::None},
};

// How the transfer is shown: as a line on a terminal and as dots elsewhere, unless asked.
enum class ProgressStyle { Auto, Line, Dots };

// Decimal and the whole text only: the first character must be a digit, so signs and spaces are
// refused, trailing characters fail, and a value beyond long long fails through errno.
bool ReadNumber(const char* text, int64_t* out) {
  long long value;
  char* end = nullptr;
  if (text == nullptr || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  value = strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = value;
  return true;
}

// Reads with %i, which accepts a sign, a leading 0x for hex and a leading 0 for octal, and stops
// at the first character not part of the number: "010" gives 8, "-3" gives -3, "5k" gives 5.
bool ReadNumber(const char* text, int32_t* out) {
  int value;
  if (text == nullptr || sscanf(text, "%i", &value) != 1) return false;
  *out = value;
  return true;
}

// The option as the user wrote it, for an error: "-n" or "--connections".
std::string OptionName(int letter, const OptionScanner& scanner) {
  // A long spelling is reported as typed, cut before any '=', so "--output=f" gives "--output";
  // otherwise the short form is rebuilt from the letter.
  if (scanner.option_element != nullptr && strncmp(scanner.option_element, "--", 2) == 0) {
    std::string name = scanner.option_element;
    return name.substr(0, name.find('='));
  }
  return std::string("-") + static_cast<char>(letter);
}

class Command {
 public:
  explicit Command(const KestrumStreams& streams) : streams_(streams) {}

  // The usage or version text on standard output: status 0 only once it is written.
  int Say(const std::string& text) {
    fputs(text.c_str(), streams_.out);
    // fputs alone can leave a failed write hidden in the buffer; the flush and the error flag
    // decide the status.
    if (fflush(streams_.out) != 0 || ferror(streams_.out)) {
      const int error = errno;
      Error(std::string("cannot write to standard output: ") + strerror(error));
      return kestrum_exit::Other;
    }
    return kestrum_exit::Complete;
  }

  // One error on standard error, as "kestrum: text".
  void Error(const std::string& text) {
    // Pending progress on the output stream is flushed first, so on a shared terminal the message
    // comes after it.
    fflush(streams_.out);
    fprintf(streams_.errors, "kestrum: %s\n", text.c_str());
    fflush(streams_.errors);
  }

  // A usage error: why, and where the whole usage is.
  int UsageError(const std::string& text) {
    Error(text);
    fputs("Usage: kestrum [options] url1 [url2] [url...]\n"
          "Try 'kestrum --help' for more information.\n",
          streams_.errors);
    fflush(streams_.errors);
    return kestrum_exit::Usage;
  }

  int BadNumber(int letter, const OptionScanner& scanner, const char* value) {
    return UsageError("invalid number '" + std::string(value != nullptr ? value : "") + "' for " +
                      OptionName(letter, scanner));
  }

  // Scans the options into request; returns -1 to go on, else the exit status.
  int ScanOptions(int count, char** vector, OptionScanner* scanner) {
    // -v may repeat; its count is applied after the loop and then replaces -q's -1, so "-q -v"
    // gives verbosity 1 with the output still on /dev/null.
    int verbose = 0;
    for (;;) {
      // Each call returns one option, or OptionsEnd once only operands remain; value is null for a
      // flag or an absent optional argument.
      int letter = NextOption(scanner, count, vector, kOptions, kLongOptions);
      if (letter == OptionsEnd) break;
      const char* value = scanner->option_argument;
      switch (letter) {
        case 's':
          if (!ReadNumber(value, &request.speed_limit)) return BadNumber(letter, *scanner, value);
          break;
        case 'n':
          if (!ReadNumber(value, &request.connections)) return BadNumber(letter, *scanner, value);
          // Fewer than one connection has no ranges; more than a job holds cannot run.
          if (request.connections < 1 || request.connections > MaxConnections) {
            return UsageError("The number of connections must be from 1 to " +
                              std::to_string(MaxConnections) + ".");
          }
          break;
        case 'k': {
          int64_t piece = 0;
          if (!ReadNumber(value, &piece)) return BadNumber(letter, *scanner, value);
          // ReadNumber already refuses a sign, so only 0 reaches this check.
          if (piece < 1) return UsageError("The smallest piece must be at least one byte.");
          request.min_piece = piece;
          break;
        }
        case 'F':
          request.adaptive_connections = false;
          break;
        case 'o':
          request.output = value;
          break;
        case 'S':
          request.search_mirrors = true;
          // Without an attached value only the search is switched on, and mirror_count keeps its
          // earlier value.
          if (value != nullptr && !ReadNumber(value, &request.mirror_count)) {
            return BadNumber(letter, *scanner, value);
          }
          break;
        case 'H':
          // Checked before the push, so at most MaxExtraHeaders strings are kept.
          if (request.headers.size() >= MaxExtraHeaders) {
            return UsageError("Too many header strings (at most " + std::to_string(MaxExtraHeaders) +
                              ").");
          }
          request.headers.push_back(value);
          break;
        case 'U':
          request.user_agent = value;
          break;
        case 'N':
          // -N and -p overwrite one another; the last one given wins.
          request.proxy = ProxyChoice::None;
          request.proxy_address.clear();
          break;
        case 'p':
          request.proxy = ProxyChoice::Given;
          request.proxy_address = value;
          break;
        case 'q':
          // "Leave stdout alone": from here on nothing goes to standard output, and only
          // errors to standard error.
          fflush(streams_.out);
          // For stdout the reopened stream must still use descriptor STDOUT_FILENO; otherwise it
          // counts as a failure, as a null from freopen does.
          if (freopen("/dev/null", "w", streams_.out) == nullptr ||
              (streams_.out == stdout && fileno(stdout) != STDOUT_FILENO)) {
            Error("Can't redirect stdout to /dev/null.");
            return kestrum_exit::Usage;
          }
          request.verbosity = -1;
          break;
        case 'v':
          ++verbose;
          break;
        case 'a':
          style = ProgressStyle::Line;
          break;
        case kProgressOption:
          // value is not null here: --progress requires an argument, and a missing one comes back
          // as '?'.
          if (strcmp(value, "dots") == 0) {
            style = ProgressStyle::Dots;
          } else if (strcmp(value, "line") == 0) {
            style = ProgressStyle::Line;
          } else {
            return UsageError("--progress takes dots or line, not '" + std::string(value) + "'");
          }
          break;
        case 'V':
          // -V and -h end the scan at once; options after them are not read.
          return Say(VersionText());
        case 'h':
          return Say(UsageText());
        default:
          // '?' lands here; the scanner's problem picks the message.
          return Refused(*scanner);
      }
    }
    if (verbose > 0) request.verbosity = verbose;
    return -1;
  }

  DownloadRequest request;
  ProgressStyle style = ProgressStyle::Auto;

 private:
  int Refused(const OptionScanner& scanner) {
    using Problem = OptionScanner::Problem;
    const std::string name = OptionName(scanner.bad_letter, scanner);
    switch (scanner.problem) {
      case Problem::MissingArgument:
        return UsageError("option " + name + " needs an argument");
      case Problem::UnwantedArgument:
        return UsageError("option " + name + " takes no argument");
      default:
        return UsageError("unknown option " + name);
    }
  }

  const KestrumStreams& streams_;
};

}  // namespace

int RunKestrum(int count, char** vector, const KestrumStreams& streams,
               const std::atomic<int32_t>* running, int stop_fd) {
  Command command(streams);
  // Counted before any scan, so an over-long command line fails with status 2 even when it holds
  // -h.
  if (count > MaxArguments) {
    return command.UsageError("Too many arguments (at most " + std::to_string(MaxArguments) + ").");
  }
  OptionScanner scanner;
  // ScanOptions returns -1 to continue; a status of 0 or more ends the run, as after -h, -V or a
  // usage error.
  if (int status = command.ScanOptions(count, vector, &scanner); status >= 0) return status;

  // The URLs: what follows the options; a first URL "-" is read from standard input.
  if (scanner.first_operand >= count) return command.UsageError("no URL given");
  DownloadRequest& request = command.request;
  // The scan has rotated the operands to the end, so the URLs run from first_operand to count in
  // their given order.
  for (int i = scanner.first_operand; i < count; ++i) request.urls.push_back(vector[i]);
  // Only the first URL may be "-"; a later "-" stays as written.
  if (request.urls[0] == "-") {
    // One line, whole; an empty one (or none) is no URL.
    char* line = nullptr;
    size_t capacity = 0;
    // getline allocates and grows line itself, so any length of line is read whole; -1 at end of
    // input or on error leaves url empty.
    ssize_t length = getline(&line, &capacity, streams.in);
    std::string url = length > 0 ? std::string(line, static_cast<size_t>(length)) : std::string();
    free(line);
    // Only one trailing newline is dropped; a line of "\n" alone becomes empty and is refused,
    // with status 6.
    if (!url.empty() && url.back() == '\n') url.pop_back();
    if (url.empty()) {
      command.Error("Error when trying to read URL (Too long?).");
      return kestrum_exit::BadRequest;
    }
    request.urls[0] = url;
  }

  const bool quiet = request.verbosity < 0;
  const bool terminal = !quiet && isatty(fileno(streams.out));
  // The one-line indicator is used when asked for (-a or --progress=line) or, by default, on a
  // terminal; draw_line also needs the terminal, so -a into a pipe shows neither line nor dots.
  const bool alternate = command.style == ProgressStyle::Line ||
                         (command.style == ProgressStyle::Auto && terminal);
  TerminalDisplay display(streams.out, streams.errors, alternate, alternate && terminal,
                          request.verbosity);
  TaskLink link;
  link.running = running;
  link.stop_fd = stop_fd;
  const DownloadOutcome outcome = RunDownload(request, display, link);
  fflush(streams.out);
  // Quiet, the run said nothing: a failure still says why, once.
  if (quiet && outcome.status == TaskStatus::Failed) {
    command.Error(outcome.failure.reason.empty() ? "Download failed." : outcome.failure.reason);
  }
  // Only a complete file is success.
  return ExitStatusFor(outcome.status, outcome.failure.kind);
}
