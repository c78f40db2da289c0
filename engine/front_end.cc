#include "engine/front_end.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/format.h"
#include "engine/mirror.h"
#include "net/proxy.h"

void EmitMessage(DownloadObserver& observer, const char* format, ...) {
  char text[MessageCapacity] = {};
  va_list values;
  va_start(values, format);
  vsnprintf(text, sizeof text, format, values);
  va_end(values);
  observer.Message(text);
}

void FlushJobMessages(DownloadJob* job, DownloadObserver& observer) {
  while (JobMessage* message = job->messages) {
    job->messages = message->next;
    EmitMessage(observer, "%s\n", message->text);
    delete message;
  }
  job->messages_tail = nullptr;
}

namespace {

bool Exists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0;
}

bool IsDirectory(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

std::string OneLine(const char* text) {
  std::string line = text;
  while (!line.empty() && (line.front() == '\n' || line.front() == '\r')) line.erase(0, 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// The network layer's remarks reach the observer (from whichever connection's thread).
void NoteToObserver(void* observer, const char* text) {
  static_cast<DownloadObserver*>(observer)->Note(text);
}

// Every write of the task's status, job pointer and failure goes through here. A stop (running
// cleared under the same lock) has the last word: after it the run writes no status.
class Task {
 public:
  Task(const TaskLink& link, DownloadObserver& observer) : link_(link), observer_(observer) {}

  bool Running() const { return link_.running == nullptr || link_.running->load() != 0; }

  // Says text (when given) and ends the run with outcome; the job, if any, is released.
  DownloadOutcome End(TaskStatus status, DownloadFailure failure, DownloadJob* job = nullptr) {
    Locked([&] {
      if (!Running()) return;
      if (link_.failure != nullptr) *link_.failure = failure;
      if (link_.status != nullptr) link_.status->store(status);
    });
    if (job != nullptr) Release(job);
    if (!Running()) return Stopped();
    return DownloadOutcome{status, std::move(failure)};
  }

  // Says text and fails the run for kind.
  DownloadOutcome Fail(FailureKind kind, const char* text, DownloadJob* job = nullptr) {
    observer_.Message(text);
    return End(TaskStatus::Failed, DownloadFailure{kind, OneLine(text), 0}, job);
  }

  // Fails the run for the reason the job recorded; its messages are said first.
  DownloadOutcome FailJob(DownloadJob* job) {
    FlushJobMessages(job, observer_);
    DownloadFailure failure = job->failure;
    if (failure.kind == FailureKind::None) failure = {FailureKind::System, "Download failed.", 0};
    return End(TaskStatus::Failed, std::move(failure), job);
  }

  void Publish(DownloadJob* job) {
    Locked([&] {
      if (link_.job != nullptr) link_.job->store(job);
      if (Running() && link_.status != nullptr) link_.status->store(TaskStatus::Downloading);
    });
  }

  void Release(DownloadJob* job) {
    Locked([&] {
      if (link_.job != nullptr) link_.job->store(nullptr);
    });
    CloseJob(job);
  }

  // A stop arrived: the run lets go of the job (its state is saved) and writes no status.
  DownloadOutcome EndStopped(DownloadJob* job) {
    if (job != nullptr) {
      EmitMessage(observer_, "\nDownload stopped.\n");
      Release(job);
    }
    return Stopped();
  }

  static DownloadOutcome Stopped() {
    return DownloadOutcome{TaskStatus::Stopped, DownloadFailure{FailureKind::Cancelled, "Stopped.", 0}};
  }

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
  DownloadObserver& observer_;
};

// The engine's settings for request, or the reason it cannot run.
std::string ConfigureFrom(const DownloadRequest& request, EngineConfig* config) {
  SetDefaultConfig(config);
  char text[200];
  if (request.urls.empty()) return "No URL to download.\n";
  for (const std::string& url : request.urls) {
    // A URL must fit the 2083 characters of the records that hold it.
    if (url.size() >= TextCapacity) {
      snprintf(text, sizeof text, "Can't handle URLs of length over %d\n", TextCapacity - 1);
      return text;
    }
  }
  // Fewer than one connection has no ranges; more than the read set holds cannot run.
  if (request.connections < 1 || request.connections > MaxConnections) {
    snprintf(text, sizeof text, "The number of connections must be from 1 to %d.\n", MaxConnections);
    return text;
  }
  if (request.headers.size() > MaxExtraHeaders) {
    snprintf(text, sizeof text, "Too many header strings (at most %d).\n", MaxExtraHeaders);
    return text;
  }
  // A header, agent or proxy cut to fit its field would ask for something else.
  for (const std::string& header : request.headers) {
    if (header.size() >= TextCapacity) return "Header string too long.\n";
  }
  if (request.user_agent.size() >= TextCapacity) return "User agent too long.\n";
  if (request.proxy_address.size() >= TextCapacity) return "Proxy address too long.\n";

  config->connection_count = request.connections;
  config->speed_limit = request.speed_limit;
  config->mirror_use_count = request.mirror_count;
  config->verbosity = request.verbosity;
  config->check_free_space = request.check_free_space ? 1 : 0;
  for (const std::string& header : request.headers) {
    CopyText(config->extra_headers[config->extra_header_count++], header.c_str());
  }
  if (!request.user_agent.empty()) CopyText(config->user_agent, request.user_agent.c_str());
  switch (request.proxy) {
    case ProxyChoice::Default:
      // The proxy variables every command-line tool honours.
      ReadProxyEnvironment(config);
      break;
    case ProxyChoice::None:
      ClearProxies(config);
      break;
    case ProxyChoice::Given:
      ReadProxyEnvironment(config);
      CopyText(config->proxy_address, request.proxy_address.c_str());
      break;
  }
  return std::string();
}

TransferProgress ProgressOf(const DownloadJob* job) {
  TransferProgress progress;
  progress.downloaded = job->downloaded.load();
  progress.total_size = job->total_size.load();
  progress.rate = job->rate.load();
  progress.expected_finish = job->expected_finish.load();
  progress.ended = job->completion != 0;
  return progress;
}

// Picks the output name when no output was given: the name from the URL, or with ".0", ".1",
// ... appended until it names neither another file nor a foreign state file.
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

DownloadOutcome RunDownload(const DownloadRequest& request, DownloadObserver& observer,
                            const TaskLink& link) {
  Task task(link, observer);
  EngineConfig config;
  if (std::string refusal = ConfigureFrom(request, &config); !refusal.empty()) {
    return task.Fail(FailureKind::BadRequest, refusal.c_str());
  }
  config.note = NoteToObserver;
  config.note_context = &observer;
  const char* url = request.urls[0].c_str();
  EmitMessage(observer, "Initializing download: %s\n", MaskUrlPassword(url).c_str());
  if (!task.Running()) return Task::Stopped();

  // Job creation.
  DownloadJob* job = nullptr;
  const size_t urls = request.urls.size();
  if (request.search_mirrors) {
    job = CreateMirrorJob(&config, url, observer, link.stop_fd);
    if (job == nullptr) {  // "File not found" was said
      if (!task.Running()) return Task::Stopped();
      return task.End(TaskStatus::Failed, DownloadFailure{FailureKind::NotFound, "File not found", 0});
    }
  } else if (urls == 1) {
    job = CreateJob(&config, 0, nullptr, url, link.stop_fd);
  } else {
    std::vector<MirrorCandidate> candidates(urls);
    for (size_t i = 0; i < urls; ++i) {
      memset(static_cast<void*>(&candidates[i]), 0, sizeof(MirrorCandidate));
      CopyText(candidates[i].url, request.urls[i].c_str());
    }
    job = CreateJob(&config, static_cast<int>(urls), candidates.data(), nullptr, link.stop_fd);
  }
  if (!task.Running()) {
    // Stopped while the job was being created: the task never had a job to report on.
    CloseJob(job);
    return Task::Stopped();
  }
  task.Publish(job);
  if (!task.Running()) return task.EndStopped(job);
  if (job->completion == -1) return task.FailJob(job);
  FlushJobMessages(job, observer);

  // Output name and resume decision.
  if (!request.output.empty()) {
    char output[TextCapacity] = {};
    bool too_long = request.output.size() >= TextCapacity;
    CopyText(output, request.output.c_str());
    if (IsDirectory(output)) {
      if (strlen(output) + strlen(job->file_name) + 2 > TextCapacity) too_long = true;
      if (!too_long) {
        size_t length = strlen(output);
        snprintf(output + length, sizeof output - length, "/%s", job->file_name);
      }
    }
    if (too_long) return task.Fail(FailureKind::BadRequest, "Filename too long!\n", job);
    char state[TextCapacity + 8];
    snprintf(state, sizeof state, "%s.st", output);
    bool have_file = Exists(output);
    bool have_state = Exists(state);
    if (have_file && !have_state) {
      // Taken as an already complete download only when it is the server's size; anything
      // else is left as it is, and said.
      EmitMessage(observer, "No state file, cannot resume!\n");
      if (OutputComplete(job, output)) return task.End(TaskStatus::Finished, DownloadFailure{}, job);
      const std::string mismatch = ExistingOutputMismatch(job, output) + "\n";
      return task.Fail(FailureKind::LocalFile, mismatch.c_str(), job);
    }
    if (have_state && !have_file) {
      EmitMessage(observer, "State file found, but no downloaded data. Starting from scratch.\n");
      unlink(state);
    }
    CopyText(job->file_name, output);
  } else {
    ChooseOutputName(job);
  }

  // Run.
  if (!OpenJob(job)) return task.FailJob(job);
  FlushJobMessages(job, observer);
  StartJob(job);
  FlushJobMessages(job, observer);
  observer.TransferStarted(ProgressOf(job));
  job->resumed_from.store(job->downloaded.load());

  while (job->completion == 0 && task.Running()) {
    int64_t previous = job->downloaded.load();
    StepJob(job);
    const bool messages = job->messages != nullptr;
    observer.Stepped(previous, ProgressOf(job), messages);
    if (messages) {
      FlushJobMessages(job, observer);
      observer.MessagesShown(ProgressOf(job));
    }
  }
  if (!task.Running()) return task.EndStopped(job);

  // Summary.
  std::string size = FormatSize(job->downloaded.load() - job->resumed_from.load());
  std::string duration = FormatDuration(static_cast<int32_t>(NowSeconds() - job->started_at));
  EmitMessage(observer, "\nDownloaded %s in %s. (%.2f KB/s)\n", size.c_str(), duration.c_str(),
              job->rate.load() / 1024.0);
  if (job->completion == 1) return task.End(TaskStatus::Finished, DownloadFailure{}, job);
  DownloadFailure failure = job->failure;
  if (failure.kind == FailureKind::None) failure = {FailureKind::System, "Download failed.", 0};
  return task.End(TaskStatus::Failed, std::move(failure), job);
}
