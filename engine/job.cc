#include "engine/job.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <strings.h>

#include "engine/format.h"
#include "engine/job_internal.h"
#include "net/connection.h"
#include "net/tls.h"
#include "net/tcp.h"

namespace {

// Fields of a Connection that its set-up thread and the job's thread hand over to each other.
int Load(int& field) { return std::atomic_ref<int>(field).load(std::memory_order_acquire); }
void Store(int& field, int value) {
  std::atomic_ref<int>(field).store(value, std::memory_order_release);
}

int NowWhole() { return static_cast<int>(NowSeconds()); }

// Sleeps ms milliseconds, or less when the job's task is being stopped or, with also_ready,
// when a connection has begun to transfer.
void JobSleep(DownloadJob* job, int ms, bool also_ready = false) {
  if (ms <= 0) return;
  pollfd waits[2];
  nfds_t count = 0;
  if (job->stop_fd >= 0) waits[count++] = {job->stop_fd, POLLIN, 0};
  if (also_ready && job->ready_fd >= 0) waits[count++] = {job->ready_fd, POLLIN, 0};
  if (count > 0) {
    poll(waits, count, ms);
  } else {
    usleep(static_cast<useconds_t>(ms) * 1000);
  }
}

bool IsHttpPath(const Connection* c) { return c->protocol != Ftp || c->via_proxy != 0; }

// Bytes a connection still has to fetch; an open-ended range (size unknown) has INT64_MAX.
int64_t BytesLeft(const Connection& c) {
  if (c.next_byte > c.last_byte) return 0;
  int64_t after_next = c.last_byte - c.next_byte;
  return after_next == INT64_MAX ? INT64_MAX : after_next + 1;
}

// A name taken from the server (URL path, redirect target, FTP listing) must name a file in
// the current directory: a decoded "%2F" or a bare ".." would otherwise steer the output
// elsewhere.
void MakeLocalName(std::string* name, const std::string& fallback) {
  for (char& ch : *name) {
    if (ch == '/') ch = '_';
  }
  if (name->empty() || *name == "." || *name == "..") *name = fallback;
}

void FireWake(int fd) {
  if (fd < 0) return;
  uint64_t one = 1;
  ssize_t ignored = write(fd, &one, sizeof one);
  (void)ignored;
}

void DrainWake(int fd) {
  if (fd < 0) return;
  uint64_t value;
  ssize_t ignored = read(fd, &value, sizeof value);  // non-blocking eventfd
  (void)ignored;
}

// Whether fd is readable now (a fired wake-up, or bytes or an end on a socket).
bool ReadableNow(int fd) {
  if (fd < 0) return false;
  pollfd wait = {fd, POLLIN, 0};
  return poll(&wait, 1, 0) > 0;
}

// The next URL not dropped, in turn; -1 when every one was.
int NextSource(DownloadJob* job) {
  const size_t n = job->sources.size();
  for (size_t k = 0; k < n; ++k) {
    const size_t u = (job->next_source + k) % n;
    if (!job->sources[u].dropped) {
      job->next_source = (u + 1) % n;
      return static_cast<int>(u);
    }
  }
  return -1;
}

bool SeveralSources(const DownloadJob* job) { return job->sources.size() > 1; }

void AimConnection(DownloadJob* job, Connection* c, SetupSlot* slot) {
  c->config = &job->config;
  c->tls_client = job->tls_client;
  c->http.http10 = job->http10;
  c->wake_fd = slot->wake_fd;
  c->http.wake_fd = slot->wake_fd;
  c->ftp.wake_fd = slot->wake_fd;
}

// Starts the set-up thread of connection i. Returns false when no thread could be made.
bool StartSetup(DownloadJob* job, int i) {
  Connection* c = &job->connections[i];
  SetupSlot* slot = &job->setup_slots[i];
  if (slot->wake_fd < 0) slot->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  DrainWake(slot->wake_fd);
  slot->cancelled = false;
  slot->attempt_start = c->next_byte;
  c->request_last = -1;
  if (job->in_parts && IsHttpPath(c) && c->next_byte <= c->last_byte) {
    const int64_t left = c->last_byte - c->next_byte + 1;
    const int64_t part = std::max<int64_t>(job->config.min_piece, left / 2);
    if (part < left) c->request_last = c->next_byte + part - 1;
  }
  AimConnection(job, c, slot);
  c->setup_thread = slot;
  Store(c->setup_state, 1);
  if (int error = pthread_create(&slot->thread, nullptr, ConnectionSetupThread, c); error != 0) {
    Store(c->setup_state, 0);
    FailJob(job, FailureKind::System, 0, "Could not start a thread for connection %i: %s.", i,
            strerror(error));
    return false;
  }
  slot->started = true;
  Store(c->last_activity, NowWhole());
  return true;
}

void JoinSetup(SetupSlot* slot) {
  if (!slot->started) return;
  pthread_join(slot->thread, nullptr);
  slot->started = false;
}

// Opens a connection (TCP, a proxy's tunnel) ahead of its first request. Its TLS session waits
// for that request: by then it can resume the probe's session, where a handshake now would be
// a full one for each connection.
void* WarmThread(void* argument) {
  auto* c = static_cast<Connection*>(argument);
  auto* slot = static_cast<SetupSlot*>(c->setup_thread);
  slot->warm_ok = OpenConnection(c, false);
  if (!slot->warm_ok) CloseConnection(c);
  slot->warm_done.store(true);
  return nullptr;
}

// How many connections besides the probe's a download of one HTTP URL opens while the probe
// waits for its answer: those it would start with once the size is known (when the caller
// knows it already, exactly those). None for a ranges job, mirrors, FTP (servers there count
// logins) or bound interfaces.
int ConnectionsToWarm(const EngineConfig& config, const Connection* c0, size_t urls, bool ranges,
                      int64_t expected_size) {
  if (urls != 1 || ranges || !IsHttpPath(c0) || !config.interfaces.empty() || config.connection_count < 2 ||
      config.min_piece <= 0 || config.min_piece >= INT64_MAX / 2) {
    return 0;
  }
  int start = config.initial_connections > 0 ? std::min(config.initial_connections, config.connection_count)
                                             : config.connection_count;
  if (expected_size >= 0) start = static_cast<int>(std::clamp<int64_t>(expected_size / config.min_piece, 1, start));
  return std::min(start, MaxConnections) - 1;
}

// Starts opening connections 1..count to url; stops at the first that cannot be started (those
// started run on).
void StartWarming(DownloadJob* job, const std::string& url, int count) {
  for (int i = 1; i <= count; ++i) {
    Connection* c = &job->connections[i];
    SetupSlot* slot = &job->setup_slots[i];
    if (!ParseUrl(c, url)) return;
    if (slot->wake_fd < 0) slot->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (slot->wake_fd < 0) return;
    AimConnection(job, c, slot);
    c->setup_thread = slot;
    slot->warm_done.store(false);
    slot->warm_ok = false;
    if (pthread_create(&slot->thread, nullptr, WarmThread, c) != 0) return;
    slot->started = true;
  }
}

// Once the probe has its answer: a connection still opening is cut short; connections 1..kept
// stay open when they reach the same server as the probe (which may have been sent elsewhere),
// the others are closed.
void EndWarming(DownloadJob* job, int count, int64_t kept) {
  const std::string target = FormatUrl(&job->connections[0]);
  for (int i = 1; i <= count; ++i) {
    Connection* c = &job->connections[i];
    SetupSlot* slot = &job->setup_slots[i];
    if (!slot->started) continue;
    if (!slot->warm_done.load()) FireWake(slot->wake_fd);
    JoinSetup(slot);
    DrainWake(slot->wake_fd);
    c->setup_thread = nullptr;
    if (!(i <= kept && slot->warm_ok && FormatUrl(c) == target)) CloseConnection(c);
  }
}

void ReportStart(DownloadJob* job, int i) {
  if (job->config.verbosity < 2) return;
  const Connection& c = job->connections[i];
  QueueJobMessage(job, "Connection %i downloading from %s:%i using interface %s", i, c.host.c_str(),
                  c.port, c.local_interface != nullptr ? c.local_interface : "");
}

// The first line of the channel's text (a status line, or a message without its line end).
std::string FirstLine(const std::string& text) {
  std::string line = text;
  line.resize(line.find('\n') == std::string::npos ? line.size() : line.find('\n'));
  return line;
}

std::string RangeText(int64_t first, int64_t last, int64_t total) {
  return std::to_string(first) + "-" + std::to_string(last) + "/" +
         (total < 0 ? std::string("*") : std::to_string(total));
}

// Whether an HTTP answer comes from another version of the file than the probe saw: another
// size, or (one URL only) another validator. Such bytes must not join the ones the job has.
std::string AnswerShowsChange(const Connection* c, const DownloadJob* job) {
  int64_t total = job->total_size.load();
  std::string found;
  if (total != UnknownSize) {
    ContentRange range;
    int64_t length = 0;
    if (c->http.status == 206 && HttpContentRange(&c->http, &range) == HeaderState::Valid &&
        range.total >= 0 && range.total != total) {
      found = "its size is now " + std::to_string(range.total);
    } else if (c->http.status == 200 &&
               HttpContentLength(&c->http, &length) == HeaderState::Valid && length != total) {
      found = "its size is now " + std::to_string(length);
    }
  }
  HttpValidators now = HttpReadValidators(&c->http);
  const HttpValidators& then = job->validators;
  if (found.empty() && !then.etag.empty() && !now.etag.empty() && now.etag != then.etag) {
    found = "its ETag is now " + now.etag;
  }
  if (found.empty() && then.etag.empty() && !then.last_modified.empty() &&
      !now.last_modified.empty() && now.last_modified != then.last_modified) {
    found = "it is now from " + now.last_modified;
  }
  if (found.empty()) return "";
  return "The file changed on the server during the download (" + found + ").";
}

// Judges the answer to a transfer's request. Only an answer that carries exactly the asked
// bytes of the same file, framed so that the body is those bytes, may be written at the
// connection's offset.
SetupResult JudgeHttpAnswer(Connection* c, SetupSlot* slot, bool started) {
  const DownloadJob* job = slot->job;
  if (c->http.status == 0) {  // no answer at all
    slot->reason = FirstLine(c->message);
    return SetupResult::Failed;
  }
  if (!CheckBodyFraming(c)) {
    slot->reason = FirstLine(c->message);
    return SetupResult::Failed;
  }
  std::string change = AnswerShowsChange(c, job);
  if (!change.empty()) {
    slot->reason = change;
    return SetupResult::FileChanged;
  }
  if (c->http.status == 200 && !job->spans.empty()) return SetupResult::RangesIgnored;
  if (!started && c->http.status == 200 && c->next_byte > 0) {
    // The same file, whole, for a range: this server (or one behind its balancer) ignores
    // ranges, and asking again would be answered the same way.
    return SetupResult::RangesIgnored;
  }
  if (!started) {
    slot->reason = FirstLine(c->message);
    return SetupResult::Failed;
  }
  int64_t length = -1;
  bool have_length = HttpContentLength(&c->http, &length) == HeaderState::Valid;
  if (c->http.status != 206) {
    // The whole file from byte 0: only asked for by a transfer that starts there.
    if (have_length) slot->body_end = length - 1;
    return SetupResult::Transferring;
  }
  ContentRange range;
  if (HttpContentRange(&c->http, &range) != HeaderState::Valid) {
    slot->reason = "Server answered a range without saying which (no Content-Range).";
    return SetupResult::Failed;
  }
  int64_t total = job->total_size.load();
  int64_t last = c->http.last_byte != 0 ? c->http.last_byte : total - 1;
  if (total != UnknownSize && last > total - 1) last = total - 1;  // the file's end clips it
  if (range.first != c->next_byte || range.last != last ||
      (have_length && length != range.last - range.first + 1)) {
    slot->reason = "Server answered bytes " + RangeText(range.first, range.last, range.total) +
                   (have_length ? " (Content-Length " + std::to_string(length) + ")" : "") +
                   " to a request for bytes " + std::to_string(c->next_byte) + "-" +
                   std::to_string(last) + ".";
    return SetupResult::Failed;
  }
  slot->body_end = range.last;
  return SetupResult::Transferring;
}

// Wakes every set-up thread and waits for it.
void EndSetups(DownloadJob* job) {
  for (int i = 0; i < MaxConnections; ++i) {
    if (job->setup_slots[i].started) FireWake(job->setup_slots[i].wake_fd);
  }
  for (int i = 0; i < MaxConnections; ++i) JoinSetup(&job->setup_slots[i]);
}

// Ends every connection's set-up and transfer.
void StopConnections(DownloadJob* job) {
  EndSetups(job);
  for (int i = 0; i < job->config.connection_count; ++i) {
    Store(job->connections[i].enabled, 0);
    CloseConnection(&job->connections[i]);
  }
}

// The server answered the probe's range but sent a later range's request the whole file (a
// balancer in front of servers that differ): from now on the job treats it as a server without
// range support, one connection from byte 0, as if the probe had said so.
void RestartWithoutRanges(DownloadJob* job) {
  if (!job->spans.empty()) {
    // Only some bytes were asked for: the whole file is the caller's choice, not the job's.
    FailJob(job, FailureKind::RangesIgnored, 200,
            "The server sends the whole file to a request for a part of it.");
    return;
  }
  StopConnections(job);
  QueueJobMessage(job, "Server unsupported, starting from scratch with one connection.");
  job->connections[0].supported = 0;
  ResizeConnections(job, 1);
  SplitRanges(job);
  job->active_limit = 1;
  job->adapting = false;
  job->downloaded.store(0);
  job->resumed_from.store(0);
  job->pending.clear();
  std::fill(job->block_good.begin(), job->block_good.end(), 0);
  std::fill(job->block_touched.begin(), job->block_touched.end(), 0);
  std::fill(job->block_writers.begin(), job->block_writers.end(), 0);
  job->touched.clear();
  job->blocks_good = 0;
  SetupSlot& slot = job->setup_slots[0];
  slot.result = SetupResult::None;
  slot.failures = 0;
  slot.gave_up = false;
  slot.retry_at = 0;
  // The bytes written so far, and the ranged download's state and validator files, no longer
  // count.
  if (ftruncate(job->output_fd, 0) != 0) FailJob(job, LocalFileFailure(errno), 0, "Write error!");
  unlink(StateFileName(job).c_str());
  unlink(ValidatorFileName(job).c_str());
}

void FreeMessages(DownloadJob* job) {
  while (job->messages != nullptr) {
    JobMessage* next = job->messages->next;
    delete job->messages;
    job->messages = next;
  }
  job->messages_tail = nullptr;
}

}  // namespace

DownloadJob* CreateJob(const EngineConfig* config, int count, const MirrorCandidate* urls,
                       const char* single_url, int stop_fd, const std::vector<ByteSpan>& spans,
                       const JobChecks& checks) {
  auto* job = new DownloadJob();
  job->spans = spans;
  for (const ByteSpan& span : spans) job->goal += span.last - span.first + 1;
  job->config = *config;
  EngineConfig& own = job->config;
  if (own.connection_count < 1) own.connection_count = 1;
  if (own.connection_count > MaxConnections) own.connection_count = MaxConnections;
  if (own.read_size < 1 || own.read_size > MaxReadSize) own.read_size = MaxReadSize;
  job->output_fd = -1;
  job->stop_fd = stop_fd;
  job->ready_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  job->receive_buffer = new char[UnthrottledReadSize];
  job->tls_client = NewTlsClient();
  job->total_size.store(UnknownSize);
  job->setup_slots = new SetupSlot[MaxConnections]();
  for (int i = 0; i < MaxConnections; ++i) {
    job->setup_slots[i].wake_fd = -1;
    job->setup_slots[i].ready_fd = job->ready_fd;
    job->setup_slots[i].job = job;
  }
  job->connections = new Connection[own.connection_count];
  for (int i = 0; i < own.connection_count; ++i) InitConnection(&job->connections[i], job);

  if (own.speed_limit > 0) {
    if (static_cast<double>(own.speed_limit) / own.read_size < 0.5) {
      own.read_size = own.speed_limit;
      if (own.verbosity >= 2) QueueJobMessage(job, "Buffer resized for this speed.");
    }
    job->throttle_delay = static_cast<int32_t>(1000000.0 / own.speed_limit * own.read_size *
                                               own.connection_count);
  }

  // The URLs the connections take in turn.
  int urls_given = count > 0 ? count : 1;
  for (int i = 0; i < urls_given; ++i) {
    const std::string url = count > 0 ? urls[i].url : std::string(single_url != nullptr ? single_url : "");
    job->sources.push_back(JobSource{url, MaskUrlPassword(url), false});
  }
  // One entry per connection the job may ever have: a resumed state file may bring more
  // connections than were asked for.
  job->source_of.assign(static_cast<size_t>(MaxConnections), -1);
  job->checks = checks;
  const bool several = urls_given > 1;

  // With several URLs the probe goes down the list until one gives a usable answer; each that
  // does not is dropped with its reason. With one, its failure is the job's.
  Connection* c0 = &job->connections[0];
  for (int u = 0; u < urls_given; ++u) {
    const std::string& url = job->sources[static_cast<size_t>(u)].url;
    InitConnection(c0, job);
    if (!ParseUrl(c0, url)) {
      if (several) {
        DropSource(job, u, FailureKind::BadRequest, 0, "not a usable URL: " + DescribeUrlProblem(url));
        if (job->completion == -1) return job;
        continue;
      }
      FailJob(job, FailureKind::BadRequest, 0, "Could not parse URL. %s\n", DescribeUrlProblem(url).c_str());
      return job;
    }
    if (c0->local_interface == nullptr) c0->local_interface = TakeInterface(&own);
    if (job->file_name.empty()) {
      job->file_name = c0->file;
      DecodePercent(&job->file_name);
      if (job->file_name.empty()) job->file_name = own.fallback_file_name;
      if (own.strip_query) job->file_name.resize(std::min(job->file_name.find('?'), job->file_name.size()));
      MakeLocalName(&job->file_name, own.fallback_file_name);
    }

    // Connection 0's probe is its set-up: like every other set-up it is bounded by setup_timeout,
    // and a stop of the task cuts it short.
    DeadlineWake wake(stop_fd, own.setup_timeout);
    c0->wake_fd = wake.fd();
    // With several connections the probe asks for a first part only: a file below two pieces
    // comes whole with it, and of a larger one connection 0 asks the rest of its range on the
    // same connection, leaving nothing of the answer to be cut off.
    c0->request_last = own.connection_count > 1 && own.min_piece > 0 && own.min_piece < INT64_MAX / 2
                           ? 2 * own.min_piece - 1
                           : -1;
    if (!spans.empty()) {
      // A ranges job's probe asks for two bytes of its first span: enough to learn the size and
      // whether the server honours ranges, and nothing outside what was asked for.
      c0->probe_first = spans[0].first;
      c0->request_last = spans[0].last > spans[0].first ? spans[0].first + 1 : spans[0].first;
    }
    // Once the probe's connection is open, the connections the download will start with are
    // opened while it waits for its answer: on a long path that saves each of them the round
    // trip of its TCP set-up (and a proxy's tunnel). Not before: a server that takes one
    // connection at a time must have taken the probe's first.
    const int warm = ConnectionsToWarm(own, c0, static_cast<size_t>(urls_given), !spans.empty(),
                                       checks.expected_size);
    bool probed = OpenConnection(c0);
    if (probed) StartWarming(job, url, warm);
    probed = probed && ProbeFile(c0);
    // Kept only when the file is cut into ranges, and no more than its pieces: one the probe
    // brings whole needs none.
    const int64_t pieces = probed && c0->supported && c0->size != UnknownSize ? c0->size / own.min_piece : 0;
    EndWarming(job, warm, pieces - 1);
    // The channels copied the probe's descriptor, which goes with it.
    c0->wake_fd = c0->http.wake_fd = c0->ftp.wake_fd = stop_fd;
    std::string refusal;
    FailureKind kind = FailureKind::Network;
    int32_t status = 0;
    const bool expired = !probed && wake.Expired();
    if (!probed) {
      if (expired) {
        refusal = "No answer from " + c0->host + ":" + std::to_string(c0->port) + " within " +
                  FormatDuration(own.setup_timeout) + ".";
      } else {
        kind = ConnectionFailure(c0, &status);
        refusal = c0->message;
      }
    } else if (checks.expected_size >= 0 && c0->size != checks.expected_size) {
      // Another file, or another version of it, under this URL.
      kind = FailureKind::FileChanged;
      refusal = "it has " + (c0->size == UnknownSize ? std::string("no size") : std::to_string(c0->size) + " bytes") +
                ", not " + std::to_string(checks.expected_size);
    } else if (!checks.block_sha256.empty() &&
               (c0->size == UnknownSize || c0->size <= 0 ||
                (c0->size - 1) / checks.block_size + 1 != static_cast<int64_t>(checks.block_sha256.size()))) {
      kind = FailureKind::FileChanged;
      refusal = "its size (" + (c0->size == UnknownSize ? std::string("not given") : std::to_string(c0->size)) +
                ") does not fit the " + std::to_string(checks.block_sha256.size()) + " blocks of the file";
    } else if (several && u + 1 < urls_given && !c0->supported) {
      // Another URL may send parts; this one would hold the whole download to one connection.
      kind = FailureKind::RangesIgnored;
      refusal = "it does not send parts of the file";
    }
    if (refusal.empty()) {
      job->source_of[0] = u;
      job->next_source = static_cast<size_t>(u + 1) % job->sources.size();
      break;
    }
    CloseConnection(c0);
    if (!several) {
      if (expired) {
        FailJob(job, FailureKind::Network, 0, "%s\n", refusal.c_str());
      } else {
        FailJob(job, kind, status, "%s", refusal.c_str());
      }
      return job;
    }
    std::string why = refusal;
    while (!why.empty() && (why.back() == '\n' || why.back() == '.')) why.pop_back();
    DropSource(job, u, kind, status, why);
    if (job->completion == -1) return job;
  }
  job->sources[static_cast<size_t>(job->source_of[0])].url = FormatUrl(c0);
  job->http10 = c0->http.http10;
  job->in_parts = IsHttpPath(c0) && c0->http.keep_alive && c0->supported;
  c0->request_last = -1;
  // Every connection of a one-URL job asks the server the probe asked; mirrors each give
  // validators of their own, so there only the size tells one version from another.
  if (IsHttpPath(c0) && urls_given == 1) job->validators = HttpReadValidators(&c0->http);

  job->total_size.store(c0->size);
  if (BlockCount(job) > 0) {
    const size_t blocks = checks.block_sha256.size();
    job->block_good.assign(blocks, 0);
    job->block_touched.assign(blocks, 0);
    job->block_writers.assign(blocks, 0);
    job->block_failures.assign(blocks, 0);
  }
  if (c0->size != UnknownSize && own.verbosity > 0) {
    QueueJobMessage(job, "File size: %lld bytes", static_cast<long long>(c0->size));
  }
  if (job->file_name.find_first_of("*?") != std::string::npos) {
    job->file_name = c0->file;
    MakeLocalName(&job->file_name, own.fallback_file_name);
  }
  return job;
}

namespace {

// With check_free_space: whether the output's file system has room for the bytes the open output
// still lacks (it is sparse, so the blocks it holds are what a resume or an earlier run wrote).
// Fails the job with DiskFull and both figures when it has not; an unknown size or free space
// never refuses.
bool RoomForOutput(DownloadJob* job) {
  const int64_t total = job->total_size.load();
  struct stat info{};
  struct statvfs space{};
  if (!job->config.check_free_space || total == UnknownSize || fstat(job->output_fd, &info) != 0 ||
      fstatvfs(job->output_fd, &space) != 0) {
    return true;
  }
  const int64_t held = static_cast<int64_t>(info.st_blocks) * 512;
  const int64_t goal = JobGoal(job);
  const int64_t needed = goal > held ? goal - held : 0;
  const int64_t free = static_cast<int64_t>(space.f_bavail) * static_cast<int64_t>(space.f_frsize);
  if (needed <= free) return true;
  FailJob(job, FailureKind::DiskFull, 0, "Not enough free space for %s: %lld more bytes needed, %lld free.",
          job->file_name.c_str(), static_cast<long long>(needed), static_cast<long long>(free));
  job->failure.space_needed = needed;
  job->failure.space_free = free;
  return false;
}

}  // namespace

namespace {

// The spans of a ranges job handed to its connections: one each while they last, the rest wait
// in pending for a connection that is done.
void AssignSpans(DownloadJob* job) {
  const int n = job->config.connection_count;
  const int64_t total = job->total_size.load();
  job->pending.assign(job->spans.rbegin(), job->spans.rend());
  for (int i = 0; i < n; ++i) {
    Connection& c = job->connections[i];
    if (!job->pending.empty()) {
      c.next_byte = job->pending.back().first;
      c.last_byte = job->pending.back().last;
      job->pending.pop_back();
    } else {
      c.next_byte = total;
      c.last_byte = total - 1;
    }
  }
  job->downloaded.store(0);
}

// OpenJob for a ranges job: the server must honour ranges, every span must lie in the file,
// and the output is a sparse file of the file's size.
bool OpenRangesJob(DownloadJob* job) {
  Connection& first = job->connections[0];
  const int64_t total = job->total_size.load();
  if (!first.supported) {
    FailJob(job, FailureKind::RangesIgnored, first.http.status,
            "The server does not send parts of the file, only the whole of it.");
    return false;
  }
  if (total == UnknownSize || job->spans.back().last >= total) {
    FailJob(job, FailureKind::FileChanged, 0,
            "The file on the server has %lld bytes; the parts asked for reach byte %lld.",
            static_cast<long long>(total), static_cast<long long>(job->spans.back().last));
    return false;
  }
  // The probe's two bytes are asked again with their span.
  if (first.probe_body) {
    CloseConnection(&first);
    first.probe_body = 0;
  }
  job->active_limit = job->config.connection_count;
  job->adapting = false;
  const bool resumed = ReadJobState(job);
  if (!resumed) AssignSpans(job);
  job->output_fd = open(job->file_name.c_str(), O_WRONLY | O_CLOEXEC | (resumed ? 0 : O_CREAT | O_TRUNC), 0666);
  if (job->output_fd < 0) {
    FailJob(job, LocalFileFailure(errno), 0, "Error opening local file");
    return false;
  }
  if (!resumed && ftruncate(job->output_fd, total) != 0) {
    FailJob(job, LocalFileFailure(errno), 0, "Error opening local file");
    return false;
  }
  return RoomForOutput(job);
}

}  // namespace

bool OpenJob(DownloadJob* job) {
  EngineConfig& config = job->config;
  if (config.verbosity > 0) QueueJobMessage(job, "Opening output file %s", job->file_name.c_str());
  if (!job->spans.empty()) return OpenRangesJob(job);
  bool truncate = false;
  job->active_limit = config.connection_count;
  job->adapting = false;
  if (!job->connections[0].supported) {
    QueueJobMessage(job, "Server unsupported, starting from scratch with one connection.");
    ResizeConnections(job, 1);
    SplitRanges(job);
    job->active_limit = 1;
    // Written again from byte 0: what an earlier run left beyond the new end must go.
    truncate = true;
  } else if (ReadJobState(job)) {
    // The probe's answer runs from byte 0, which the resumed ranges need no more.
    Connection& first = job->connections[0];
    if (first.probe_body) {
      CloseConnection(&first);
      first.probe_body = 0;
    }
    job->active_limit = job->config.connection_count;
    // Read as well: the blocks an earlier run completed are checked again.
    job->output_fd = open(job->file_name.c_str(), (BlockCount(job) > 0 ? O_RDWR : O_WRONLY) | O_CLOEXEC);
    if (job->output_fd < 0) {
      FailJob(job, LocalFileFailure(errno), 0, "Error opening local file");
      return false;
    }
    if (!RoomForOutput(job)) return false;
    if (BlockCount(job) > 0) {
      CheckBlocks(job, true);
      if (job->completion == -1) return false;
    }
  }
  if (job->output_fd < 0) {
    if (job->connections[0].supported) {
      // No range below the minimum piece; the adaptive count starts with a few.
      int64_t total = job->total_size.load();
      int64_t pieces = config.min_piece > 0 ? total / config.min_piece : total;
      int parts = static_cast<int>(std::clamp<int64_t>(pieces, 1, config.connection_count));
      if (config.initial_connections > 0 && parts > config.initial_connections) {
        parts = config.initial_connections;
      }
      job->adapting = config.initial_connections > 0 && config.speed_limit == 0 &&
                      parts < config.connection_count && pieces > parts;
      // Every connection the ceiling allows gets its range now; those beyond the starting count
      // wait, and a connection that is done takes a waiting range whole before it cuts one that
      // is being fetched (whose answer already on its way would be fetched twice).
      job->active_limit = parts;
      int ranges = static_cast<int>(std::clamp<int64_t>(pieces, 1, config.connection_count));
      SplitRanges(job, ranges);
    } else {
      SplitRanges(job);
    }
    job->output_fd = open(job->file_name.c_str(),
                          (BlockCount(job) > 0 ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0),
                          0666);
    if (job->output_fd < 0) {
      FailJob(job, LocalFileFailure(errno), 0, "Error opening local file");
      return false;
    }
    if (!RoomForOutput(job)) return false;
    int64_t total = job->total_size.load();
    // Starting over in a file an earlier run left (its state file unusable): bytes past the
    // end of this file must not survive into the result.
    struct stat info;
    if (total != UnknownSize && fstat(job->output_fd, &info) == 0 && info.st_size > total) {
      if (ftruncate(job->output_fd, total) != 0) {
        FailJob(job, LocalFileFailure(errno), 0, "Error opening local file");
        return false;
      }
    }
    if (total != UnknownSize && lseek(job->output_fd, total, SEEK_SET) < 0 &&
        config.connection_count > 1) {
      QueueJobMessage(job, "The file system cannot make a file of this size at once; filling it with zeros first.");
      lseek(job->output_fd, 0, SEEK_SET);
      char zeros[MaxReadSize] = {};
      for (int64_t left = total; left > 0;) {
        size_t block = static_cast<size_t>(left < config.read_size ? left : config.read_size);
        if (write(job->output_fd, zeros, block) != static_cast<ssize_t>(block)) break;
        left -= static_cast<int64_t>(block);
      }
    }
  }
  return true;
}

void StartJob(DownloadJob* job) {
  job->completion = 0;
  EngineConfig& config = job->config;
  for (int i = 0; i < config.connection_count; ++i) {
    Connection* c = &job->connections[i];
    const int u = i == 0 ? job->source_of[0] : NextSource(job);
    if (u < 0) break;  // every URL was dropped: the job has failed
    ParseUrl(c, job->sources[static_cast<size_t>(u)].url);
    job->source_of[static_cast<size_t>(i)] = u;
    c->local_interface = TakeInterface(&config);
    c->config = &config;
    if (i >= 1) c->supported = 1;
    const HttpValidators& v = job->validators;
    c->if_range = !v.etag.empty() ? v.etag.c_str() : v.last_modified.c_str();
  }
  if (config.verbosity > 0) QueueJobMessage(job, "Starting download");
  Connection* first = &job->connections[0];
  if (first->probe_body) {
    // The probe's answer is the file from byte 0: connection 0 reads on in it.
    first->probe_body = 0;
    SetupSlot* slot = &job->setup_slots[0];
    if (slot->wake_fd < 0) slot->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    AimConnection(job, first, slot);
    slot->attempt_start = first->next_byte;
    slot->body_end = first->probe_body_end;
    ReportStart(job, 0);
    Store(first->last_activity, NowWhole());
    Store(first->enabled, 1);
  }
  for (int i = 0; i < job->active_limit; ++i) {
    Connection* c = &job->connections[i];
    if (c->next_byte > c->last_byte || Load(c->enabled)) continue;
    ReportStart(job, i);
    StartSetup(job, i);
  }
  job->started_at = NowSeconds();
}

void* ConnectionSetupThread(void* argument) {
  auto* c = static_cast<Connection*>(argument);
  auto* slot = static_cast<SetupSlot*>(c->setup_thread);
  slot->reason.clear();
  slot->body_end = -1;
  c->http.status = 0;  // so that a request without an answer is not judged by an older one
  // A connection kept from an earlier range is asked again as it is.
  const bool kept = c->http.socket > 0 || c->ftp.control_socket > 0;
  bool prepared = PrepareTransfer(c);
  bool started = false;
  if (prepared) {
    Store(c->last_activity, NowWhole());
    started = StartTransfer(c);
  }
  // The server may have closed a kept connection meanwhile (idle servers do): no answer at all
  // there is no failure of the server's, and one new connection asks again.
  const bool unanswered = IsHttpPath(c) ? c->http.answered == 0 && c->http.too_long == 0
                                        : !started;
  if (kept && unanswered && !ReadableNow(c->wake_fd)) {
    CloseConnection(c);
    c->http.status = 0;
    prepared = PrepareTransfer(c);
    started = false;
    if (prepared) {
      Store(c->last_activity, NowWhole());
      started = StartTransfer(c);
    }
  }
  SetupResult result = SetupResult::Failed;
  if (prepared) {
    if (IsHttpPath(c)) {
      result = JudgeHttpAnswer(c, slot, started);
    } else if (started) {
      result = SetupResult::Transferring;
    }
  }
  if (result == SetupResult::Failed) {
    if (slot->reason.empty()) slot->reason = FirstLine(c->message);
    slot->kind = ConnectionFailure(c, &slot->server_status);
  }
  slot->result = result;
  const bool ok = result == SetupResult::Transferring;
  if (ok) {
    Store(c->last_activity, NowWhole());
    Store(c->enabled, 1);
  } else {
    CloseConnection(c);
  }
  Store(c->setup_state, 0);
  // The job's loop waits on the sockets it knows of, or sleeps when there are none: tell it
  // that one more has data coming, so the transfer does not wait out a pass.
  if (ok) FireWake(slot->ready_fd);
  return nullptr;
}

namespace {

// Counts a failure of connection i that kept no byte: it tries again after a pause that grows
// with each failure in a row, and gives up after retry_limit of them. kind and server_status
// say what the failure was, for the job's failure should the connection give up.
void RecordFailure(DownloadJob* job, int i, const std::string& reason,
                   FailureKind kind = FailureKind::Network, int32_t server_status = 0) {
  const EngineConfig& config = job->config;
  SetupSlot& slot = job->setup_slots[i];
  slot.last_failure = DownloadFailure{kind, reason, server_status};
  std::string why = reason;
  while (!why.empty() && (why.back() == '\n' || why.back() == '.')) why.pop_back();
  if (SeveralSources(job)) {
    // Another URL serves the same bytes: this one is not asked again, and the connection goes
    // on at once from the next.
    DropSource(job, job->source_of[static_cast<size_t>(i)], kind, server_status, why);
    slot.failures = 0;
    slot.retry_at = 0;
    return;
  }
  if (++slot.failures >= config.retry_limit) {
    slot.gave_up = true;
    QueueJobMessage(job, "Connection %i gave up after %i failures in a row: %s.", i,
                    slot.failures, why.c_str());
    return;
  }
  double pause = config.retry_pause_ms / 1000.0;
  for (int k = 1; k < slot.failures && k <= 4; ++k) pause *= 2;
  slot.retry_at = NowSeconds() + pause;
  if (config.verbosity != 0) {
    QueueJobMessage(job, "Connection %i failed: %s; trying again in %.1f s.", i, why.c_str(),
                    pause);
  }
}

// An FTP transfer that runs to the end of the file ends with the server's word on it: all
// bytes counted is not enough when the server says the transfer failed, and without a size
// the end of the data connection is all there is. Bounded like a set-up.
bool ConfirmEnd(DownloadJob* job, Connection* c) {
  if (IsHttpPath(c)) return true;
  DeadlineWake wake(job->stop_fd, job->config.setup_timeout);
  int own = c->ftp.wake_fd;
  c->ftp.wake_fd = wake.fd();
  bool confirmed = FinishTransfer(c);
  c->ftp.wake_fd = own;
  return confirmed;
}

// Whether connection c's range runs to the end of the file (or the size is unknown): only
// then does its FTP data connection end by itself, with a reply to read.
bool ReachesTheEnd(const DownloadJob* job, const Connection& c) {
  int64_t total = job->total_size.load();
  return total == UnknownSize || c.last_byte >= total - 1;
}

// An FTP transfer whose range is complete but whose end is not yet confirmed.
bool AwaitingEnd(DownloadJob* job) {
  for (int i = 0; i < job->config.connection_count; ++i) {
    Connection& c = job->connections[i];
    if (Load(c.enabled) && !IsHttpPath(&c) && ReachesTheEnd(job, c)) return true;
  }
  return false;
}

enum class Ending { Closed, Failed, Stalled };

// A transfer of connection i is over: the server closed it, it failed or it stalled. Decides
// whether its bytes count, whether the job is complete, and whether this was a failure.
void EndTransfer(DownloadJob* job, int i, Ending ending, const std::string& error = "") {
  const EngineConfig& config = job->config;
  Connection& c = job->connections[i];
  SetupSlot& slot = job->setup_slots[i];
  int64_t total = job->total_size.load();
  bool range_done = c.next_byte > c.last_byte;
  bool open_ended = total == UnknownSize;
  Store(c.enabled, 0);
  if (config.verbosity != 0) {
    if (ending == Ending::Failed) {
      QueueJobMessage(job, "Error on connection %i! Connection closed", i);
    } else if (ending == Ending::Stalled) {
      QueueJobMessage(job, "Connection %i timed out", i);
    } else {
      QueueJobMessage(job, range_done || open_ended ? "Connection %i finished"
                                                    : "Connection %i unexpectedly closed",
                      i);
    }
  }
  std::string failure;
  bool keep = true;
  if (ending == Ending::Closed && (range_done || open_ended) && !ConfirmEnd(job, &c)) {
    failure = "the server did not confirm the end of the transfer (" + FirstLine(c.message) + ")";
    keep = false;
  } else if (!IsHttpPath(&c) && range_done && ReachesTheEnd(job, c) && ending != Ending::Closed) {
    failure = "the transfer did not end after the last byte";
    keep = false;
  }
  if (failure.empty() && ending == Ending::Closed && range_done && !IsHttpPath(&c)) {
    // The server confirmed the end: its control connection can ask for another range (a new
    // REST), so only the data connection, already closed, goes.
  } else {
    CloseConnection(&c);
  }

  if (failure.empty() && ending == Ending::Closed && open_ended) {
    if (slot.body_end >= 0 && c.next_byte <= slot.body_end) {
      failure = "the server closed the connection after " + std::to_string(c.next_byte) +
                " of the " + std::to_string(slot.body_end + 1) + " bytes it announced";
      keep = false;
    } else {
      // Without a size, the end of the stream is the end of the file; an earlier try may
      // have left bytes past it.
      if (ftruncate(job->output_fd, c.next_byte) != 0) {
        FailJob(job, LocalFileFailure(errno), 0, "Write error!");
        return;
      }
      job->completion = 1;
      return;
    }
  }
  if (failure.empty() && !range_done) {
    if (!job->connections[0].supported) {
      // Without ranges there is no going on from here: the next try starts from byte 0.
      failure = "the server closed the connection after " + std::to_string(c.next_byte) +
                " of " + std::to_string(total) + " bytes";
      keep = false;
    } else if (c.next_byte == slot.attempt_start) {
      if (ending == Ending::Stalled) {
        failure = "no data for " + FormatDuration(config.stall_timeout);
      } else if (ending == Ending::Failed) {
        failure = "receive error (" + error + ")";
      } else {
        failure = "the server closed the connection before byte " + std::to_string(c.next_byte);
      }
    }
  }
  if (failure.empty() && ending == Ending::Stalled && SeveralSources(job)) {
    // The bytes that came are kept; the rest comes from a URL that keeps sending.
    failure = "no data for " + FormatDuration(config.stall_timeout);
  }
  if (!keep) {
    job->downloaded.fetch_sub(c.next_byte - slot.attempt_start);
    c.next_byte = slot.attempt_start;
  }
  if (!failure.empty()) {
    RecordFailure(job, i, failure);
  } else if (c.next_byte > slot.attempt_start) {
    slot.failures = 0;  // bytes kept: the connection works
  }
}

// Connection i has nothing left to fetch, but its server sent more: for the FTP transfer that
// reaches the end of the file, that means the file is longer than its size said.
void EndOverrun(DownloadJob* job, int i) {
  Connection& c = job->connections[i];
  Store(c.enabled, 0);
  if (!IsHttpPath(&c) && ReachesTheEnd(job, c)) {
    CloseConnection(&c);
    FailJob(job, FailureKind::FileChanged, 0,
            "The file changed on the server during the download (it is longer than the %lld bytes "
            "its size said).",
            static_cast<long long>(job->total_size.load()));
    return;
  }
  if (job->config.verbosity != 0) QueueJobMessage(job, "Connection %i finished", i);
  CloseConnection(&c);
  if (c.next_byte > job->setup_slots[i].attempt_start) job->setup_slots[i].failures = 0;
}

// Connection i has fetched its whole range (an HTTP range, or an FTP range before the end of
// the file), or the part of it its last request asked for. The connection stays open for the
// next request only when its answer ended exactly there, the server keeps it open and nothing
// more has arrived; otherwise it closes.
void FinishRange(DownloadJob* job, int i, bool overrun) {
  Connection& c = job->connections[i];
  SetupSlot& slot = job->setup_slots[i];
  Store(c.enabled, 0);
  if (job->config.verbosity != 0 && c.next_byte > c.last_byte) {
    QueueJobMessage(job, "Connection %i finished", i);
  }
  const bool reusable = IsHttpPath(&c) && !overrun && c.http.keep_alive && slot.body_end >= 0 &&
                        slot.body_end == c.next_byte - 1 && !DataPending(&c) &&
                        !ReadableNow(c.data_socket);
  if (!reusable) CloseConnection(&c);
  if (c.next_byte > slot.attempt_start) slot.failures = 0;
}

// Connection i is done with its range: it takes over the back half of the largest range a
// connection is transferring, when that range holds more than min_piece bytes. Ranges of connections
// being set up are left alone (their requests are on the way). Returns false when there is
// nothing worth taking.
bool TakeOverWork(DownloadJob* job, int i) {
  const int64_t total = job->total_size.load();
  if (total == UnknownSize || !job->connections[0].supported) return false;
  Connection& c = job->connections[i];
  // A range no connection has started yet is taken whole.
  for (int j = job->active_limit; j < job->config.connection_count; ++j) {
    Connection& waiting = job->connections[j];
    if (Load(waiting.enabled) || Load(waiting.setup_state) || waiting.next_byte > waiting.last_byte) {
      continue;
    }
    c.next_byte = waiting.next_byte;
    c.last_byte = waiting.last_byte;
    waiting.next_byte = waiting.last_byte + 1;
    if (job->config.verbosity >= 2) {
      QueueJobMessage(job, "Connection %i takes over bytes %lld-%lld from connection %i", i,
                      static_cast<long long>(c.next_byte), static_cast<long long>(c.last_byte), j);
    }
    return true;
  }
  // A span of a ranges job that no connection has taken yet.
  if (!job->pending.empty()) {
    c.next_byte = job->pending.back().first;
    c.last_byte = job->pending.back().last;
    job->pending.pop_back();
    return true;
  }
  const int64_t piece = std::max<int64_t>(job->config.min_piece, 1);
  // Best the part of a range its connection has not asked for yet: nothing of it is on the way.
  int victim = -1;
  int64_t most = 0;
  for (int j = 0; j < job->config.connection_count; ++j) {
    Connection& other = job->connections[j];
    if (j == i || !Load(other.enabled)) continue;
    const int64_t asked = job->setup_slots[j].body_end;
    if (!IsHttpPath(&other) || asked < other.next_byte || asked >= other.last_byte) continue;
    if (other.last_byte - asked > most) {
      most = other.last_byte - asked;
      victim = j;
    }
  }
  if (victim >= 0 && most > piece) {
    Connection& from = job->connections[victim];
    const int64_t middle = job->setup_slots[victim].body_end + 1 + most / 2;
    c.next_byte = middle;
    c.last_byte = from.last_byte;
    from.last_byte = middle - 1;
    if (job->config.verbosity >= 2) {
      QueueJobMessage(job, "Connection %i takes over bytes %lld-%lld from connection %i", i,
                      static_cast<long long>(c.next_byte), static_cast<long long>(c.last_byte),
                      victim);
    }
    return true;
  }
  // Else the back half of what a connection is fetching: what is on its way past the cut comes
  // twice, which near the end is cheaper than waiting for one connection.
  victim = -1;
  most = 0;
  for (int j = 0; j < job->config.connection_count; ++j) {
    Connection& other = job->connections[j];
    if (j == i || !Load(other.enabled)) continue;
    int64_t left = BytesLeft(other);
    if (left > most) {
      most = left;
      victim = j;
    }
  }
  // Above the minimum piece a range is shared, so that the last bytes of the file come over
  // every connection, not over the slowest one.
  if (victim < 0 || most == INT64_MAX || most <= piece) return false;
  Connection& from = job->connections[victim];
  const int64_t middle = from.next_byte + most / 2;
  c.next_byte = middle;
  c.last_byte = from.last_byte;
  from.last_byte = middle - 1;
  if (job->config.verbosity >= 2) {
    QueueJobMessage(job, "Connection %i takes over bytes %lld-%lld from connection %i", i,
                    static_cast<long long>(c.next_byte), static_cast<long long>(c.last_byte),
                    victim);
  }
  return true;
}

// The adaptive connection count, once per pass: at the end of each measuring window, one
// more connection may run when the window's rate beat the one before the last addition by the
// margin and there is a range worth taking over.
void AdaptConnections(DownloadJob* job, double now) {
  if (!job->adapting) return;
  const int64_t downloaded = job->downloaded.load();
  if (job->window_start == 0) {
    if (downloaded == job->resumed_from.load()) return;  // the window opens with the first bytes
    job->window_start = now;
    job->window_bytes = downloaded;
    return;
  }
  if (now - job->window_start < AdaptSeconds) return;
  const double rate = static_cast<double>(downloaded - job->window_bytes) / (now - job->window_start);
  job->window_start = now;
  job->window_bytes = downloaded;
  int64_t largest = 0;
  for (int j = 0; j < job->config.connection_count; ++j) {
    Connection& c = job->connections[j];
    // A range that waits for a connection counts whole: the one added takes it.
    if (j >= job->active_limit && !Load(c.enabled) && !Load(c.setup_state)) {
      largest = std::max(largest, BytesLeft(c) > 0 ? INT64_MAX - 1 : 0);
    } else if (Load(c.enabled)) {
      largest = std::max(largest, BytesLeft(c));
    }
  }
  if (largest == INT64_MAX || largest <= std::max<int64_t>(job->config.min_piece, 1)) return;
  if (rate < job->rate_to_beat * AdaptMargin) {
    if (++job->flat_windows >= 2) job->adapting = false;
    return;
  }
  job->flat_windows = 0;
  job->rate_to_beat = rate;
  ++job->active_limit;
  if (job->active_limit >= job->config.connection_count) job->adapting = false;
  if (job->config.verbosity >= 2) {
    QueueJobMessage(job, "%.0f KB/s: one more connection (%i)", rate / 1024, job->active_limit);
  }
}

// Bytes offset..offset+length-1 were written by connection i: the blocks they touch are
// checked again once complete, and remember which URL wrote into them.
void NoteBlockWrite(DownloadJob* job, int i, int64_t offset, int64_t length) {
  const int64_t size = job->checks.block_size;
  const int source = job->source_of[static_cast<size_t>(i)];
  const uint64_t bit = source >= 0 && source < 64 ? uint64_t{1} << source : 0;
  for (int64_t b = offset / size; b <= (offset + length - 1) / size && b < BlockCount(job); ++b) {
    const size_t k = static_cast<size_t>(b);
    job->block_writers[k] |= bit;
    if (job->block_good[k]) {
      job->block_good[k] = 0;
      --job->blocks_good;
    }
    if (!job->block_touched[k]) {
      job->block_touched[k] = 1;
      job->touched.push_back(b);
    }
  }
}

// Receives one block on connection i and writes it in place.
void Receive(DownloadJob* job, int i, size_t block) {
  Connection& c = job->connections[i];
  char* buffer = job->receive_buffer;
  ssize_t k = ReceiveData(&c, buffer, block);
  if (k == NothingReceivedYet) return;  // part of a TLS record: the rest comes later
  if (k < 0) {
    EndTransfer(job, i, Ending::Failed, strerror(errno));
    return;
  }
  if (k == 0) {
    EndTransfer(job, i, Ending::Closed);
    return;
  }
  int64_t room = BytesLeft(c);
  const SetupSlot& slot = job->setup_slots[i];
  if (IsHttpPath(&c) && slot.body_end >= 0 && slot.body_end < c.last_byte) {
    room = std::max<int64_t>(0, std::min(room, slot.body_end - c.next_byte + 1));
  }
  bool overrun = room < k;
  if (overrun) k = static_cast<ssize_t>(room);
  ssize_t written = k > 0 ? pwrite(job->output_fd, buffer, static_cast<size_t>(k), c.next_byte) : 0;
  if (written < k) {
    // A write cut short on a regular file means the disk (or the file size limit) is full.
    FailJob(job, LocalFileFailure(written < 0 ? errno : ENOSPC), 0, "Write error!");
    return;
  }
  if (BlockCount(job) > 0 && written > 0) NoteBlockWrite(job, i, c.next_byte, written);
  c.next_byte += written;
  job->downloaded.fetch_add(written, std::memory_order_relaxed);
  if (c.next_byte <= c.last_byte) {
    // An answer for a part of the range is over: the rest is asked next.
    if (IsHttpPath(&c) && slot.body_end >= 0 && c.next_byte > slot.body_end) {
      FinishRange(job, i, overrun);
    }
    return;
  }
  if (!IsHttpPath(&c) && ReachesTheEnd(job, c)) {
    // The FTP transfer that reaches the end of the file ends with the server's word on it.
    if (overrun) EndOverrun(job, i);
    return;
  }
  FinishRange(job, i, overrun);
}

// Takes in the result of connection i's ended set-up thread. False when the job went on
// without ranges: its connections were remade.
bool CollectSetup(DownloadJob* job, int i) {
  SetupSlot& slot = job->setup_slots[i];
  if (!slot.started) return true;
  JoinSetup(&slot);
  SetupResult result = slot.result;
  slot.result = SetupResult::None;
  const int source = job->source_of[static_cast<size_t>(i)];
  if (SeveralSources(job) && result == SetupResult::RangesIgnored && job->spans.empty()) {
    DropSource(job, source, FailureKind::RangesIgnored, 200,
               "it sends the whole file to a request for a part of it");
    return true;
  }
  if (SeveralSources(job) && result == SetupResult::FileChanged) {
    // Mirrors keep validators of their own; another size means another file.
    std::string why = slot.reason;
    while (!why.empty() && (why.back() == '\n' || why.back() == '.')) why.pop_back();
    DropSource(job, source, FailureKind::FileChanged, 0, why);
    return true;
  }
  if (result == SetupResult::RangesIgnored) {
    RestartWithoutRanges(job);
    return false;
  }
  if (result == SetupResult::FileChanged) {
    FailJob(job, FailureKind::FileChanged, 0, "%s", slot.reason.c_str());
  } else if (result == SetupResult::Failed) {
    const Connection& c = job->connections[i];
    if (slot.cancelled) {
      RecordFailure(job, i, "No answer from " + c.host + ":" + std::to_string(c.port) +
                                " within " + FormatDuration(job->config.setup_timeout));
    } else {
      RecordFailure(job, i, slot.reason, slot.kind, slot.server_status);
    }
  }
  return true;
}

}  // namespace

void StepJob(DownloadJob* job) {
  EngineConfig& config = job->config;
  int n = config.connection_count;
  double now = NowSeconds();
  if (job->next_state_save < now) {
    SaveJobState(job);
    job->next_state_save = static_cast<int32_t>(now + config.state_save_interval);
  }

  pollfd waits[MaxConnections + 1];
  int socket_of[MaxConnections];  // index into waits per connection, -1 when not waited on
  // Bytes already inside a connection's TLS stream are read without waiting for its socket,
  // which may never become readable for them.
  bool pending[MaxConnections];
  bool any_pending = false;
  int waiting = 0;
  for (int i = 0; i < n; ++i) {
    socket_of[i] = -1;
    pending[i] = false;
    Connection& c = job->connections[i];
    if (!Load(c.enabled)) continue;
    pending[i] = DataPending(&c);
    any_pending = any_pending || pending[i];
    for (int w = 0; w < waiting; ++w) {
      if (waits[w].fd == c.data_socket) socket_of[i] = w;
    }
    if (socket_of[i] < 0) {
      waits[waiting] = {c.data_socket, POLLIN, 0};
      socket_of[i] = waiting++;
    }
  }

  if (waiting == 0) {
    JobSleep(job, 100, true);
    DrainWake(job->ready_fd);
  } else {
    // A connection whose set-up ends during the wait ends the wait too: it joins the next pass.
    int watched = waiting;
    if (job->ready_fd >= 0) waits[watched++] = {job->ready_fd, POLLIN, 0};
    int ready = poll(waits, static_cast<nfds_t>(watched), any_pending ? 0 : 100);
    if (ready < 0 && errno != EINTR) {
      job->completion = -1;
      job->failure = DownloadFailure{FailureKind::System,
                                     std::string("Waiting for the connections failed: ") + strerror(errno), 0};
      return;
    }
    if (ready < 0) {
      for (int w = 0; w < watched; ++w) waits[w].revents = 0;
    }
    if (watched > waiting && waits[waiting].revents != 0) DrainWake(job->ready_fd);
    now = NowSeconds();
    // Under a speed limit the throttle counts in read_size blocks; without one, larger blocks
    // save system calls.
    size_t block = static_cast<size_t>(config.speed_limit > 0 ? config.read_size
                                                              : UnthrottledReadSize);
    for (int i = 0; i < n; ++i) {
      Connection& c = job->connections[i];
      if (!Load(c.enabled) || socket_of[i] < 0) continue;
      if (waits[socket_of[i]].revents != 0 || pending[i]) {
        Store(c.last_activity, static_cast<int>(now));
        Receive(job, i, block);
      } else if (Load(c.last_activity) + config.stall_timeout < now) {
        EndTransfer(job, i, Ending::Stalled);
      }
      if (job->completion != 0) return;
    }
  }

  // Restarts: an idle connection whose range is not done starts again, once the pause after
  // its last failure is over, unless it has given up.
  now = NowSeconds();
  bool going_on = false;     // a connection transfers, sets up or will try again
  const SetupSlot* stranded = nullptr;  // a connection with bytes left that gave up
  for (int i = 0; i < n; ++i) {
    Connection& c = job->connections[i];
    SetupSlot* slot = &job->setup_slots[i];
    // The set-up state is read before enabled: a set-up thread marks its connection enabled
    // before it clears the state, so a cleared state read first means enabled is seen as the
    // thread left it. Read the other way round, a set-up that succeeds between the two reads
    // looks idle and would be started again over the transfer it just began.
    const int setup_state = Load(c.setup_state);
    if (Load(c.enabled)) {
      const int source = job->source_of[static_cast<size_t>(i)];
      if (source >= 0 && job->sources[static_cast<size_t>(source)].dropped) {
        // Its set-up ended just as its URL was dropped: it goes on from another.
        Store(c.enabled, 0);
        CloseConnection(&c);
      }
      going_on = true;
      continue;
    }
    if (setup_state == 0) {
      if (!CollectSetup(job, i) || job->completion != 0) return;
      if (c.next_byte > c.last_byte) {
        // Done: it takes work over from another, or closes what it kept open.
        if (i >= job->active_limit || slot->gave_up || !TakeOverWork(job, i)) {
          if (c.http.socket > 0 || c.ftp.control_socket > 0) CloseConnection(&c);
          continue;
        }
      }
      if (slot->gave_up) {
        stranded = slot;
        continue;
      }
      if (i >= job->active_limit) continue;  // its range waits for a connection to take it
      going_on = true;
      if (now < slot->retry_at) continue;
      // A connection kept open asks its own server again; a new one takes the next URL.
      if (c.http.socket <= 0 && c.ftp.control_socket <= 0) {
        const int u = NextSource(job);
        if (u < 0) return;  // none left: DropSource failed the job
        ParseUrl(&c, job->sources[static_cast<size_t>(u)].url);
        job->source_of[static_cast<size_t>(i)] = u;
      }
      ReportStart(job, i);
      StartSetup(job, i);
    } else {
      going_on = true;
      if (!slot->cancelled && Load(c.last_activity) + config.setup_timeout < now) {
        // The set-up thread gives up at once when woken; it is joined before the restart.
        FireWake(slot->wake_fd);
        slot->cancelled = true;
      }
    }
  }
  if (stranded != nullptr && !going_on) {
    // The job fails for what made its connections give up.
    const DownloadFailure& last = stranded->last_failure;
    FailJob(job, last.kind, last.server_status, "No connection can go on: the download is incomplete.");
    job->failure.reason += " The last failure: " + last.reason;
    return;
  }

  AdaptConnections(job, now);

  int64_t fresh = job->downloaded.load() - job->resumed_from.load();
  double elapsed = now - job->started_at;
  int32_t rate = elapsed > 0 ? static_cast<int32_t>(static_cast<double>(fresh) / elapsed) : 0;
  job->rate.store(rate);
  if (rate > 0 && job->total_size.load() != UnknownSize) {
    int64_t to_fetch = JobGoal(job) - job->resumed_from.load();
    job->expected_finish.store(static_cast<int32_t>(to_fetch / rate + job->started_at));
  } else {
    job->expected_finish.store(0);
  }

  if (config.speed_limit > 0) {
    double ratio = static_cast<double>(rate) / config.speed_limit;
    if (ratio > 1.05) {
      job->throttle_delay += 10000;
    } else if (ratio < 0.95) {
      job->throttle_delay = job->throttle_delay >= 10000 ? job->throttle_delay - 10000 : 0;
    }
    JobSleep(job, job->throttle_delay / 1000);
  }

  int64_t total = job->total_size.load();
  if (BlockCount(job) > 0) {
    CheckBlocks(job, job->downloaded.load() == JobGoal(job) && job->blocks_good != BlockCount(job));
    if (job->completion != 0) return;
  }
  if (total != UnknownSize && job->downloaded.load() == JobGoal(job) && !AwaitingEnd(job) &&
      job->blocks_good == BlockCount(job)) {
    job->completion = 1;
  }
}

void CloseJob(DownloadJob* job) {
  int n = job->config.connection_count;
  // No set-up thread may outlive the job.
  EndSetups(job);

  if (job->completion == 1) {
    unlink(StateFileName(job).c_str());
    unlink(ValidatorFileName(job).c_str());
  } else if (job->downloaded.load() > 0) {
    SaveJobState(job);
  }
  FreeMessages(job);
  if (job->output_fd >= 0) close(job->output_fd);
  for (int i = 0; i < n; ++i) CloseConnection(&job->connections[i]);
  FreeTlsClient(job->tls_client);
  for (int i = 0; i < MaxConnections; ++i) {
    if (job->setup_slots[i].wake_fd >= 0) close(job->setup_slots[i].wake_fd);
  }
  if (job->ready_fd >= 0) close(job->ready_fd);
  delete[] job->receive_buffer;
  delete[] job->setup_slots;
  delete[] job->connections;
  delete job;
}

void DropSource(DownloadJob* job, int u, FailureKind kind, int32_t server_status, const std::string& why) {
  if (u < 0 || static_cast<size_t>(u) >= job->sources.size() || job->sources[static_cast<size_t>(u)].dropped) return;
  JobSource& source = job->sources[static_cast<size_t>(u)];
  source.dropped = true;
  DroppedUrl dropped{source.name, kind, server_status, why};
  QueueJobMessage(job, "Dropped %s: %s.", dropped.url.c_str(), why.c_str());
  job->dropped.push_back(dropped);
  // Its connections stop where they are: what they wrote stays (the block checks judge it) and
  // the rest of their ranges goes to another URL.
  for (int i = 0; i < job->config.connection_count; ++i) {
    if (job->source_of[static_cast<size_t>(i)] != u) continue;
    Connection& c = job->connections[i];
    SetupSlot& slot = job->setup_slots[i];
    if (Load(c.setup_state)) {
      FireWake(slot.wake_fd);
      slot.cancelled = true;
      continue;
    }
    Store(c.enabled, 0);
    CloseConnection(&c);
    slot.failures = 0;
    slot.retry_at = 0;
  }
  for (const JobSource& other : job->sources) {
    if (!other.dropped) return;
  }
  std::string list;
  for (const DroppedUrl& d : job->dropped) list += (list.empty() ? "" : "; ") + d.url + " (" + d.why + ")";
  if (job->sources.size() == 1) {
    FailJob(job, kind, server_status, "%s: %s.", job->dropped.back().url.c_str(), why.c_str());
  } else {
    FailJob(job, kind, server_status, "No URL of the file can go on: %s.", list.c_str());
  }
  job->failure.dropped = job->dropped;
}

namespace {

std::string Sha256Hex(const unsigned char* data, size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data, length, digest, &size, EVP_sha256(), nullptr) != 1) return "";
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int k = 0; k < size; ++k) {
    text += hex[digest[k] >> 4];
    text += hex[digest[k] & 15];
  }
  return text;
}

// The bytes of block b the file has: [first, last].
ByteSpan BlockSpan(const DownloadJob* job, int64_t b) {
  const int64_t size = job->checks.block_size;
  return ByteSpan{b * size, std::min(job->total_size.load(), (b + 1) * size) - 1};
}

}  // namespace

void CheckBlocks(DownloadJob* job, bool all) {
  if (BlockCount(job) == 0 || job->completion == -1) return;
  if (all) {
    for (int64_t b = 0; b < BlockCount(job); ++b) {
      const size_t k = static_cast<size_t>(b);
      if (!job->block_good[k] && !job->block_touched[k]) {
        job->block_touched[k] = 1;
        job->touched.push_back(b);
      }
    }
  }
  if (job->touched.empty()) return;
  // What is still to come: every connection's range and the spans waiting for one.
  std::vector<ByteSpan> open;
  for (int i = 0; i < job->config.connection_count; ++i) {
    const Connection& c = job->connections[i];
    if (c.next_byte <= c.last_byte) open.push_back(ByteSpan{c.next_byte, c.last_byte});
  }
  open.insert(open.end(), job->pending.begin(), job->pending.end());
  std::vector<int64_t> waiting;
  std::vector<unsigned char> buffer;
  for (const int64_t b : job->touched) {
    const size_t k = static_cast<size_t>(b);
    const ByteSpan span = BlockSpan(job, b);
    bool complete = true;
    for (const ByteSpan& o : open) complete = complete && (o.last < span.first || o.first > span.last);
    if (!complete || job->completion == -1) {
      waiting.push_back(b);
      continue;
    }
    job->block_touched[k] = 0;
    const size_t length = static_cast<size_t>(span.last - span.first + 1);
    buffer.resize(length);
    const ssize_t got = pread(job->output_fd, buffer.data(), length, span.first);
    if (got != static_cast<ssize_t>(length)) {
      FailJob(job, LocalFileFailure(got < 0 ? errno : EIO), 0, "Cannot read back block %lld of %s to check it.",
              static_cast<long long>(b), job->file_name.c_str());
      return;
    }
    if (Sha256Hex(buffer.data(), length) == job->checks.block_sha256[k]) {
      job->block_good[k] = 1;
      ++job->blocks_good;
      continue;
    }
    // Bytes that are not the file's: fetched again, and the URL that alone wrote them is one
    // that lies.
    const uint64_t writers = job->block_writers[k];
    std::vector<std::string> served_by;
    int only = -1;
    for (size_t u = 0; u < job->sources.size() && u < 64; ++u) {
      if (writers & (uint64_t{1} << u)) {
        served_by.push_back(job->sources[u].name);
        only = served_by.size() == 1 ? static_cast<int>(u) : -2;
      }
    }
    job->rejected.emplace_back(b, served_by);
    ++job->block_failures[k];
    job->block_writers[k] = 0;
    job->downloaded.fetch_sub(static_cast<int64_t>(length));
    QueueJobMessage(job, "Block %lld (bytes %lld-%lld) failed its SHA-256 check; it is fetched again.",
                    static_cast<long long>(b), static_cast<long long>(span.first), static_cast<long long>(span.last));
    if (!job->connections[0].supported) {
      FailJob(job, FailureKind::FileChanged, 0,
              "Block %lld of the file failed its SHA-256 check, and the server sends no parts to fetch it again.",
              static_cast<long long>(b));
      return;
    }
    if (only >= 0) {
      DropSource(job, only, FailureKind::FileChanged, 0,
                 "block " + std::to_string(b) + " it sent failed its SHA-256 check");
      if (job->completion == -1) return;
    } else if (job->block_failures[k] > job->sources.size() + 1) {
      // Fetched again and again from URLs together and never right: nothing to be had.
      FailJob(job, FailureKind::FileChanged, 0, "Block %lld of the file failed its SHA-256 check %u times.",
              static_cast<long long>(b), static_cast<unsigned>(job->block_failures[k]));
      return;
    }
    job->pending.push_back(span);
    open.push_back(span);
  }
  job->touched.swap(waiting);
}
