#include "engine/front_end.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/format.h"
#include "engine/mirror.h"
#include "net/proxy.h"

void EmitMessage(DownloadObserver& observer, const char* format, ...) {
  va_list values;
  va_start(values, format);
  std::string text = FormatStringV(format, values);
  va_end(values);
  observer.Message(text.c_str());
}

void FlushJobMessages(DownloadJob* job, DownloadObserver& observer) {
  while (JobMessage* message = job->messages) {
    job->messages = message->next;
    observer.Message((message->text + "\n").c_str());
    delete message;
  }
  job->messages_tail = nullptr;
}

namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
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
    DownloadOutcome outcome{status, std::move(failure)};
    if (job != nullptr) {
      TellSources(job);
      outcome.dropped = job->dropped;
      outcome.verified_blocks = status == TaskStatus::Finished && job->completion == 1 &&
                                BlockCount(job) > 0 && job->blocks_good == BlockCount(job);
    }
    Locked([&] {
      if (!Running()) return;
      if (link_.failure != nullptr) *link_.failure = outcome.failure;
      if (link_.verified_blocks != nullptr) *link_.verified_blocks = outcome.verified_blocks;
      if (link_.status != nullptr) link_.status->store(status);
    });
    if (job != nullptr) Release(job);
    if (!Running()) return Stopped();
    return outcome;
  }

  // Passes on the URLs dropped and the blocks rejected since the last call.
  void TellSources(DownloadJob* job) {
    for (; job->dropped_told < job->dropped.size(); ++job->dropped_told) {
      observer_.UrlDropped(job->dropped[job->dropped_told]);
    }
    for (const auto& [block, served_by] : job->rejected) observer_.BlockRejected(block, served_by);
    job->rejected.clear();
  }

  // Says text and fails the run for kind.
  DownloadOutcome Fail(FailureKind kind, const char* text, DownloadJob* job = nullptr) {
    observer_.Message(text);
    return End(TaskStatus::Failed, DownloadFailure{kind, OneLine(text), 0}, job);
  }

  // Fails the run for the reason the job recorded; its messages are said first.
  DownloadOutcome FailJob(DownloadJob* job) {
    FlushJobMessages(job, observer_);
    TellSources(job);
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

// Why block checks cannot hold for a file of expected_size bytes (-1: not known); "" when they can.
std::string BlockCheckProblem(int64_t expected_size, int64_t block_size, const std::vector<std::string>& digests) {
  if (block_size < 1 || digests.empty()) return "Block checks need a block size and a SHA-256 per block.";
  for (const std::string& digest : digests) {
    if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos) {
      return "A block's SHA-256 must be 64 lower-case hexadecimal digits.";
    }
  }
  const int64_t blocks = static_cast<int64_t>(digests.size());
  if (expected_size >= 0 && (expected_size == 0 || (expected_size - 1) / block_size + 1 != blocks)) {
    return FormatString("A file of %lld bytes does not have %lld blocks of %lld bytes.",
                        static_cast<long long>(expected_size), static_cast<long long>(blocks),
                        static_cast<long long>(block_size));
  }
  return "";
}

// The engine's settings for request, or the reason it cannot run. Texts are taken whole: the
// request lines they become are checked against what servers take when they are built.
std::string ConfigureFrom(const DownloadRequest& request, EngineConfig* config) {
  SetDefaultConfig(config);
  if (request.urls.empty()) return "No URL to download.\n";
  // Fewer than one connection has no ranges; more than the read set holds cannot run.
  if (request.connections < 1 || request.connections > MaxConnections) {
    return FormatString("The number of connections must be from 1 to %d.\n", MaxConnections);
  }
  if (request.headers.size() > MaxExtraHeaders) {
    return FormatString("Too many header strings (at most %d).\n", MaxExtraHeaders);
  }

  if (request.min_piece < 1) return "The smallest piece must be at least one byte.\n";
  if (!request.ranges.empty()) {
    if (request.output.empty() || IsDirectory(request.output)) {
      return "A request for parts of a file needs the output file named.\n";
    }
    if (request.search_mirrors) return "A request for parts of a file cannot search for mirrors.\n";
    if (request.ranges.size() > MaxRequestSpans) {
      return FormatString("Too many parts of the file asked for (at most %zu).\n", MaxRequestSpans);
    }
    for (const ByteSpan& span : request.ranges) {
      if (span.first < 0 || span.last < span.first) {
        return FormatString("Not a part of a file: bytes %lld-%lld.\n", static_cast<long long>(span.first),
                            static_cast<long long>(span.last));
      }
    }
  }
  if (!request.block_sha256.empty() || request.block_size != 0) {
    if (!request.ranges.empty()) return "Block checks are for the whole file, not for parts of it.\n";
    if (std::string problem = BlockCheckProblem(request.expected_size, request.block_size, request.block_sha256);
        !problem.empty()) {
      return problem + "\n";
    }
  }
  config->connection_count = request.connections;
  config->min_piece = request.min_piece;
  if (!request.adaptive_connections) config->initial_connections = 0;
  config->speed_limit = request.speed_limit;
  config->mirror_use_count = request.mirror_count;
  config->verbosity = request.verbosity;
  config->check_free_space = request.check_free_space ? 1 : 0;
  config->extra_headers = request.headers;
  if (!request.user_agent.empty()) config->user_agent = request.user_agent;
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
      config->proxy_address = request.proxy_address;
      break;
  }
  return std::string();
}

TransferProgress ProgressOf(const DownloadJob* job) {
  TransferProgress progress;
  progress.downloaded = job->downloaded.load();
  progress.total_size = JobGoal(job);
  progress.rate = job->rate.load();
  progress.expected_finish = job->expected_finish.load();
  progress.ended = job->completion != 0;
  return progress;
}

// Picks the output name when no output was given: the name from the URL, or with ".0", ".1",
// ... appended until it names neither another file nor a foreign state file.
void ChooseOutputName(DownloadJob* job) {
  const std::string base = job->file_name;
  for (int i = -1;; ++i) {
    if (i >= 0) job->file_name = base + "." + std::to_string(i);
    const std::string state = job->file_name + ".st";
    bool have_file = Exists(job->file_name);
    bool have_state = Exists(state);
    if (!have_file && !have_state) return;
    if (have_file && job->connections[0].supported && have_state) return;
  }
}

bool OutputComplete(const DownloadJob* job, const std::string& name) {
  struct stat info;
  int64_t total = job->total_size.load();
  return total != UnknownSize && stat(name.c_str(), &info) == 0 && info.st_size == total;
}

// Why an output file found without a state file is not taken as the finished download.
std::string ExistingOutputMismatch(const DownloadJob* job, const std::string& name) {
  struct stat info;
  int64_t total = job->total_size.load();
  if (stat(name.c_str(), &info) != 0) return name + " cannot be read; it is left as it is.";
  std::string held = name + " holds " + std::to_string(info.st_size) + " bytes";
  if (total == UnknownSize) {
    return held + " and the server does not tell the file's size; it is left as it is.";
  }
  return held + ", the file on the server " + std::to_string(total) +
         "; it is left as it is.";
}

}  // namespace

std::vector<ByteSpan> MergedSpans(std::vector<ByteSpan> spans) {
  std::sort(spans.begin(), spans.end(), [](const ByteSpan& a, const ByteSpan& b) { return a.first < b.first; });
  std::vector<ByteSpan> merged;
  for (const ByteSpan& span : spans) {
    if (!merged.empty() && span.first - merged.back().last <= RangeMergeGap + 1) {
      merged.back().last = std::max(merged.back().last, span.last);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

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
  JobChecks checks;
  checks.expected_size = request.expected_size;
  checks.block_size = request.block_size;
  checks.block_sha256 = request.block_sha256;
  if (checks.block_sha256.empty() && request.fetch_block_checks && request.ranges.empty()) {
    std::string why = request.fetch_block_checks(link.running, link.stop_fd, &checks.block_size, &checks.block_sha256);
    if (why.empty()) why = BlockCheckProblem(request.expected_size, checks.block_size, checks.block_sha256);
    if (!why.empty()) {
      EmitMessage(observer, "The file comes without block checks: %s\n", why.c_str());
      checks.block_size = 0;
      checks.block_sha256.clear();
    }
    if (!task.Running()) return Task::Stopped();
  }
  DownloadJob* job = nullptr;
  const size_t urls = request.urls.size();
  if (request.search_mirrors) {
    job = CreateMirrorJob(&config, url, observer, link.stop_fd);
    if (job == nullptr) {  // "File not found" was said
      if (!task.Running()) return Task::Stopped();
      return task.End(TaskStatus::Failed, DownloadFailure{FailureKind::NotFound, "File not found", 0});
    }
  } else if (urls == 1) {
    job = CreateJob(&config, 0, nullptr, url, link.stop_fd, MergedSpans(request.ranges), checks);
  } else {
    std::vector<MirrorCandidate> candidates(urls);
    for (size_t i = 0; i < urls; ++i) candidates[i].url = request.urls[i];
    job = CreateJob(&config, static_cast<int>(urls), candidates.data(), nullptr, link.stop_fd,
                    MergedSpans(request.ranges), checks);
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
  task.TellSources(job);

  // Output name and resume decision.
  if (!request.output.empty()) {
    std::string output = request.output;
    if (IsDirectory(output)) output += "/" + job->file_name;
    // The system takes no longer path; with the longest name beside it (the validator
    // file's temporary one), the output must fit.
    if (output.size() + strlen(".st.validator.tmp") >= PATH_MAX) {
      return task.Fail(FailureKind::BadRequest, "Filename too long!\n", job);
    }
    const std::string state = output + ".st";
    bool have_file = Exists(output);
    bool have_state = Exists(state);
    if (have_file && !have_state && request.ranges.empty()) {
      // Taken as an already complete download only when it is the server's size; anything
      // else is left as it is, and said.
      EmitMessage(observer, "No state file, cannot resume!\n");
      if (OutputComplete(job, output)) return task.End(TaskStatus::Finished, DownloadFailure{}, job);
      const std::string mismatch = ExistingOutputMismatch(job, output) + "\n";
      return task.Fail(FailureKind::LocalFile, mismatch.c_str(), job);
    }
    if (have_state && !have_file) {
      EmitMessage(observer, "State file found, but no downloaded data. Starting from scratch.\n");
      unlink(state.c_str());
    }
    job->file_name = output;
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
    task.TellSources(job);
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
