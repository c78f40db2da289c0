#include "engine/front_end.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/args.h"
#include "engine/format.h"
#include "engine/mirror.h"
#include "net/proxy.h"

void EmitMessage(MessageCallback callback, const char* context, const char* format, ...) {
  char text[MessageCapacity] = {};
  va_list values;
  va_start(values, format);
  vsnprintf(text, sizeof text, format, values);
  va_end(values);
  if (callback != nullptr) callback(context, text);
}

void FlushJobMessages(DownloadJob* job) {
  while (JobMessage* message = job->messages) {
    job->messages = message->next;
    EmitMessage(job->message_callback, job->task_name, "%s\n", message->text);
    delete message;
  }
  job->messages_tail = nullptr;
}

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

bool Exists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0;
}

bool IsDirectory(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool ReadNumber(const char* text, int32_t* out) {
  int value;
  if (text == nullptr || sscanf(text, "%i", &value) != 1) return false;
  *out = value;
  return true;
}

// Every write of the task's status and job pointer goes through here. A stop (running cleared
// under the same lock) has the last word: after it the run writes no status.
class Task {
 public:
  explicit Task(const TaskLink& link) : link_(link) {}

  bool Running() const { return link_.running == nullptr || link_.running->load() != 0; }

  void SetStatus(int32_t value) {
    Locked([&] {
      if (Running()) link_.status->store(value);
    });
  }

  void Publish(DownloadJob* job, int32_t status) {
    Locked([&] {
      link_.job->store(job);
      if (Running()) link_.status->store(status);
    });
  }

  void Release(DownloadJob* job) {
    Locked([&] { link_.job->store(nullptr); });
    CloseJob(job);
  }

  // A stop arrived: the run lets go of the job (its state is saved) and writes no status.
  void EndStopped(DownloadJob* job) {
    if (job == nullptr) return;
    EmitMessage(job->message_callback, job->task_name, "\nDownload Stoped\n");
    Release(job);
  }

  void Message(const char* format, auto... values) {
    if constexpr (sizeof...(values) == 0) {
      EmitMessage(link_.callback, link_.name, "%s", format);
    } else {
      EmitMessage(link_.callback, link_.name, format, values...);
    }
  }

  const TaskLink& link() const { return link_; }

 private:
  template <typename F>
  void Locked(F f) {
    if (link_.lock != nullptr) {
      std::lock_guard<std::mutex> hold(*link_.lock);
      f();
    } else {
      f();
    }
  }

  const TaskLink& link_;
};

void Usage() {
  fputs(UsageText(), stdout);
  fflush(stdout);
}

// The kilobyte dots of the plain progress display for the bytes of one step.
void PrintDots(const DownloadJob* job, int64_t previous) {
  int64_t downloaded = job->downloaded.load();
  int64_t total = job->total_size.load();
  int64_t k0 = previous / 1024;
  int64_t k1 = downloaded / 1024;
  if (k1 == k0 || job->config.verbosity < 0) return;
  for (int64_t j = k0; j < k1; ++j) {
    if (j % 50 == 0) {
      if (previous >= 1024) printf("  [%6.1fKB/s]", job->rate.load() / 1024.0);
      long long p = 0;
      if (total > 0 && total < 10240000) {
        p = 102400 * j / total;
      } else if (total >= 10240000) {
        p = j / (total / 102400);
      }
      if (p > 100) p = 100;
      printf("\n[%3lld%%]  ", p);
    } else if (j % 10 == 0) {
      putchar(' ');
    }
    putchar('.');
  }
  fflush(stdout);
}

void DrawProgressLine(const DownloadJob* job) {
  int32_t finish = job->expected_finish.load();
  int32_t left = finish > 0 ? finish - static_cast<int32_t>(NowSeconds()) : -1;
  std::string line = FormatProgressLine(job->downloaded.load(), job->total_size.load(),
                                        job->rate.load(), left);
  printf("\r%-79s", line.c_str());
  fflush(stdout);
}

// Picks the output name when no -o was given: the name from the URL, or with ".0", ".1", ...
// appended until it names neither another file nor a foreign state file.
void ChooseOutputName(DownloadJob* job) {
  char base[TextCapacity];
  CopyText(base, job->file_name);
  char state[TextCapacity + 8];
  for (int i = -1;; ++i) {
    if (i >= 0) {
      char candidate[TextCapacity + 16];
      snprintf(candidate, sizeof candidate, "%s.%i", base, i);
      CopyText(job->file_name, candidate);
    }
    snprintf(state, sizeof state, "%s.st", job->file_name);
    bool have_file = Exists(job->file_name);
    bool have_state = Exists(state);
    if (!have_file && !have_state) return;
    if (have_file && job->connections[0].supported && have_state) return;
  }
}

bool OutputComplete(const DownloadJob* job, const char* name) {
  struct stat info;
  int64_t total = job->total_size.load();
  return total != UnknownSize && stat(name, &info) == 0 && info.st_size == total;
}

// Why an output file found without a state file is not taken as the finished download.
std::string ExistingOutputMismatch(const DownloadJob* job, const char* name) {
  struct stat info;
  int64_t total = job->total_size.load();
  if (stat(name, &info) != 0) return std::string(name) + " cannot be read; it is left as it is.";
  std::string held = std::string(name) + " holds " + std::to_string(info.st_size) + " bytes";
  if (total == UnknownSize) {
    return held + " and the server does not tell the file's size; it is left as it is.";
  }
  return held + ", the file on the server " + std::to_string(total) +
         "; it is left as it is.";
}

}  // namespace

int RunDownloadArguments(const TaskLink& link, int count, char** vector) {
  Task task(link);
  EngineConfig config;
  SetDefaultConfig(&config);
  // The proxy variables every command-line tool honours; -p and -N below win over them.
  ReadProxyEnvironment(&config);
  char output[TextCapacity] = {};
  bool output_too_long = false;
  bool mirror = false;
  int verbose = 0;

  if (count > MaxArguments) {
    task.Message("Too many arguments (at most %d).\n", MaxArguments);
    task.SetStatus(BadCommand);
    return 0;
  }

  OptionScanner scanner;
  for (;;) {
    int letter = NextOption(&scanner, count, vector, kOptions);
    if (letter == OptionsEnd) break;
    const char* value = scanner.option_argument;
    switch (letter) {
      case 's':
        if (!ReadNumber(value, &config.speed_limit)) {
          Usage();
          task.SetStatus(BadCommand);
          return 0;
        }
        break;
      case 'n':
        if (!ReadNumber(value, &config.connection_count)) {
          Usage();
          task.SetStatus(BadCommand);
          return 0;
        }
        // Fewer than one connection has no ranges; more than the read set holds cannot run.
        if (config.connection_count < 1 || config.connection_count > MaxConnections) {
          task.Message("The number of connections must be from 1 to %d.\n", MaxConnections);
          Usage();
          task.SetStatus(BadCommand);
          return 0;
        }
        break;
      case 'o':
        output_too_long = strlen(value) >= TextCapacity;
        CopyText(output, value);
        break;
      case 'S':
        mirror = true;
        if (value != nullptr && !ReadNumber(value, &config.mirror_use_count)) {
          Usage();
          task.SetStatus(BadCommand);
          return 0;
        }
        break;
      case 'H':
        if (config.extra_header_count >= MaxExtraHeaders) {
          task.Message("Too many header strings (at most %d).\n", MaxExtraHeaders);
          task.SetStatus(BadCommand);
          return 0;
        }
        CopyText(config.extra_headers[config.extra_header_count++], value);
        break;
      case 'U':
        CopyText(config.user_agent, value);
        break;
      case 'N':
        ClearProxies(&config);
        break;
      case 'p':
        CopyText(config.proxy_address, value);
        break;
      case 'q':
        fflush(stdout);
        if (freopen("/dev/null", "w", stdout) == nullptr || fileno(stdout) != 1) {
          task.Message("Can't redirect stdout to /dev/null.\n");
          task.SetStatus(BadCommand);
          return 0;
        }
        config.verbosity = -1;
        break;
      case 'v':
        ++verbose;
        break;
      case 'a':
        config.alternate_progress = 1;
        break;
      case 'V':
        printf("Kestrum version %s (%s)\n", "2.4", "CYGWIN_NT-5.1");
        fflush(stdout);
        task.SetStatus(BadCommand);
        return 0;
      default:  // -h, '?' and any other letter
        Usage();
        task.SetStatus(BadCommand);
        return 0;
    }
  }
  if (verbose > 0) config.verbosity = verbose;

  // URL intake.
  if (scanner.first_operand >= count) {
    Usage();
    task.SetStatus(BadCommand);
    return 0;
  }
  char read_url[TextCapacity] = {};
  const char* url = vector[scanner.first_operand];
  if (strcmp(url, "-") == 0) {
    int next = 0;
    if (scanf("%2083[^\n]", read_url) != 1 || ((next = getchar()) != '\n' && next != EOF)) {
      task.Message("Error when trying to read URL (Too long?).\n");
      task.SetStatus(BadUrl);
      return 0;
    }
    url = read_url;
  } else if (strlen(url) >= TextCapacity) {
    // A URL must fit the 2083 characters of the records that hold it.
    task.Message("Can't handle URLs of length over %d\n", TextCapacity - 1);
    task.SetStatus(BadUrl);
    return 0;
  }
  task.Message("Initializing download: %s\n", MaskUrlPassword(url).c_str());
  if (!task.Running()) return 0;

  // Job creation.
  DownloadJob* job = nullptr;
  int urls = count - scanner.first_operand;
  if (mirror) {
    job = CreateMirrorJob(&config, url, link.callback, link.name, link.stop_fd);
    if (job == nullptr) {  // "File not found" was reported
      if (!task.Running()) return 0;
      task.SetStatus(SetupFailed);
      return 0;
    }
  } else if (urls == 1) {
    job = CreateJob(&config, 0, nullptr, url, link.stop_fd);
  } else {
    std::vector<MirrorCandidate> candidates(static_cast<size_t>(urls));
    for (int i = 0; i < urls; ++i) {
      memset(static_cast<void*>(&candidates[static_cast<size_t>(i)]), 0,
             sizeof(MirrorCandidate));
      CopyText(candidates[static_cast<size_t>(i)].url,
               i == 0 ? url : vector[scanner.first_operand + i]);
    }
    job = CreateJob(&config, urls, candidates.data(), nullptr, link.stop_fd);
  }
  if (!task.Running()) {
    // Stopped while the job was being created: the task never had a job to report on.
    CloseJob(job);
    return 0;
  }
  // Every mode reports through the task, so a failed set-up never goes unexplained.
  snprintf(job->task_name, sizeof job->task_name, "%s", link.name != nullptr ? link.name : "");
  job->message_callback = link.callback;
  task.Publish(job, Downloading);
  if (!task.Running()) {
    task.EndStopped(job);
    return 0;
  }
  if (job->completion == -1) {
    FlushJobMessages(job);
    task.SetStatus(SetupFailed);
    task.Release(job);
    return 0;
  }
  FlushJobMessages(job);

  // Output name and resume decision.
  if (output[0] != '\0') {
    if (IsDirectory(output)) {
      if (strlen(output) + strlen(job->file_name) + 2 > TextCapacity) output_too_long = true;
      if (!output_too_long) {
        size_t length = strlen(output);
        snprintf(output + length, sizeof output - length, "/%s", job->file_name);
      }
    }
    if (output_too_long) {
      task.Message("Filename too long!\n");
      task.SetStatus(SetupFailed);
      task.Release(job);
      return 0;
    }
    char state[TextCapacity + 8];
    snprintf(state, sizeof state, "%s.st", output);
    bool have_file = Exists(output);
    bool have_state = Exists(state);
    if (have_file && !have_state) {
      // Taken as an already complete download only when it is the server's size; anything
      // else is left as it is, and said.
      task.Message("No state file, cannot resume!\n");
      int complete = OutputComplete(job, output) ? 1 : 0;
      if (!complete) task.Message("%s\n", ExistingOutputMismatch(job, output).c_str());
      task.SetStatus(complete ? Finished : SetupFailed);
      task.Release(job);
      return complete;
    }
    if (have_state && !have_file) {
      task.Message("State file found, but no downloaded data. Starting from scratch.\n");
      unlink(state);
    }
    CopyText(job->file_name, output);
  } else {
    ChooseOutputName(job);
  }

  // Run.
  if (!OpenJob(job)) {
    FlushJobMessages(job);
    task.SetStatus(SetupFailed);
    task.Release(job);
    return 0;
  }
  FlushJobMessages(job);
  StartJob(job);
  FlushJobMessages(job);
  bool alternate = job->config.alternate_progress != 0;
  bool draw_line = alternate && job->config.verbosity >= 0 && isatty(STDOUT_FILENO);
  if (alternate) {
    putchar('\n');
    fflush(stdout);
  } else if (job->downloaded.load() > 0) {
    putchar('\n');
    PrintResumedMarks(job->downloaded.load());
  }
  job->resumed_from.store(job->downloaded.load());

  double next_draw = 0;
  while (job->completion == 0 && task.Running()) {
    int64_t previous = job->downloaded.load();
    StepJob(job);
    if (!alternate) PrintDots(job, previous);
    if (draw_line && (NowSeconds() >= next_draw || job->completion != 0)) {
      DrawProgressLine(job);
      next_draw = NowSeconds() + 0.2;
    }
    if (job->messages != nullptr) {
      if (alternate) {
        printf("\r%79s\r", "");
      } else {
        putchar('\n');
      }
      fflush(stdout);
      FlushJobMessages(job);
      if (job->completion == 0 && !alternate) PrintResumedMarks(job->downloaded.load());
      next_draw = 0;
    } else if (job->completion != 0) {
      putchar('\n');
      fflush(stdout);
    }
  }
  if (!task.Running()) {
    task.EndStopped(job);
    return 0;
  }

  // Summary.
  std::string size = FormatSize(job->downloaded.load() - job->resumed_from.load());
  std::string duration = FormatDuration(static_cast<int32_t>(NowSeconds() - job->started_at));
  EmitMessage(job->message_callback, job->task_name, "\nDownloaded %s in %s. (%.2f KB/s)\n",
              size.c_str(), duration.c_str(), job->rate.load() / 1024.0);
  int complete = job->completion == 1 ? 1 : 0;
  task.SetStatus(job->completion != 0 ? Finished : Stopped);
  task.Release(job);
  return complete;
}

int RunDownloadCommand(std::atomic<int32_t>* status, std::atomic<DownloadJob*>* job,
                       const char* task_name, const std::atomic<int32_t>* running,
                       char* arguments, MessageCallback callback, std::mutex* task_lock,
                       int stop_fd) {
  TaskLink link{status, job, task_name, running, callback, task_lock, stop_fd};
  char* vector[MaxArguments + 1];
  int count = SplitArguments(arguments, vector);
  return RunDownloadArguments(link, count, vector);
}
