#include "engine/mirror.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/front_end.h"
#include "engine/job.h"
#include "net/connection.h"
#include "net/tcp.h"
#include "net/url.h"

namespace {

constexpr char kLinkMark[] = "<a href=";
constexpr int kLinkMarkLength = 8;

// Bytes of the reply buffer of the search service: it starts at 8192 and doubles. A reply
// beyond the cap is cut there; a result page is a few kilobytes.
constexpr size_t kReplyStart = 8192;
constexpr size_t kReplyCap = 16u << 20;

std::atomic_ref<int32_t> SpeedOf(MirrorCandidate* candidate) {
  return std::atomic_ref<int32_t>(candidate->speed);
}

// Milliseconds since started, plus 1, so that a result is always positive.
int32_t ElapsedSpeed(double started) {
  double ms = (NowSeconds() - started) * 1000 + 1;
  if (ms < 1) ms = 1;
  if (ms > 2147483647.0) ms = 2147483647.0;
  return static_cast<int32_t>(ms);
}

// The first interface of the list, without moving the list on: probes and the search are
// not among the job's connections.
const char* InterfaceName(const EngineConfig* config) {
  return config->interfaces.empty() || config->interfaces[0].empty()
             ? nullptr
             : config->interfaces[0].c_str();
}

using ConnectionPtr = std::unique_ptr<Connection>;

ConnectionPtr NewConnection(EngineConfig* config, int wake_fd) {
  auto c = std::make_unique<Connection>();
  c->config = config;
  c->local_interface = InterfaceName(config);
  c->wake_fd = wake_fd;
  return c;
}

// A file name goes into the query as it is, except the bytes that would end the value or
// break the request line; percent escapes already in the name stay as they are.
std::string EscapeQueryValue(const std::string& text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text.c_str()); *p; ++p) {
    if (*p <= 0x20 || *p >= 0x7f || *p == '&' || *p == '#' || *p == '+') {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", *p);
      out += hex;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out;
}

// True once fd (a stop descriptor) is readable; waits at most timeout_ms for it.
bool Fired(int fd, int timeout_ms) {
  if (fd < 0) {
    if (timeout_ms > 0) usleep(timeout_ms * 1000);
    return false;
  }
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

// Reads what the server sends until it closes, fails or the connection's wake-up fires.
std::string ReadWholeBody(Connection* c) {
  std::string body;
  size_t capacity = kReplyStart;
  std::unique_ptr<char[]> buffer(new char[capacity]);
  size_t used = 0;
  for (;;) {
    if (capacity - used < 11) {
      if (capacity >= kReplyCap) break;
      std::unique_ptr<char[]> bigger(new char[capacity * 2]);
      memcpy(bigger.get(), buffer.get(), used);
      buffer = std::move(bigger);
      capacity *= 2;
    }
    ssize_t n = ReceiveDataWaiting(c, buffer.get() + used, capacity - used - 1);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  return std::string(buffer.get(), used);
}

}  // namespace

int FindLastLink(const char* line, int length) {
  for (int i = length - kLinkMarkLength; i >= 0; --i) {
    if (memcmp(line + i, kLinkMark, kLinkMarkLength) == 0) return i;
  }
  return -1;
}

std::vector<std::string> ParseMirrorList(const char* reply) {
  std::vector<std::string> urls;
  const char* head = strstr(reply, "<pre class=list");
  if (head == nullptr) return urls;
  const char* newline = strchr(head, '\n');
  if (newline == nullptr) return urls;
  const char* p = newline + 1;
  const char* end = strstr(p, "</pre>");
  if (end == nullptr) return urls;
  while (p < end) {
    const char* line_end = static_cast<const char*>(memchr(p, '\n', end - p));
    if (line_end == nullptr) line_end = end;
    int link = FindLastLink(p, static_cast<int>(line_end - p));
    if (link >= 0) {
      const char* start = p + link + kLinkMarkLength;
      const char* stop = start;
      while (stop < line_end && *stop != ' ') ++stop;
      // A line without a space after the URL ends it; a CR of a CRLF line is not part of it.
      while (stop > start && stop[-1] == '\r') --stop;
      if (stop > start) urls.emplace_back(start, stop);
    }
    p = line_end + 1;
  }
  return urls;
}

std::string MirrorSearchUrl(const EngineConfig* config, const std::string& file_name,
                            int64_t size) {
  std::string base = config->mirror_search_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/cgi-bin/s?q=" + EscapeQueryValue(file_name) +
         "&w=a&l=en&t=f&e=on&m=" + std::to_string(config->mirror_query_count) +
         "&o=n&s1=" + std::to_string(size) + "&s2=" + std::to_string(size) + "&x=15&y=15";
}

bool CompareMirrors(const MirrorCandidate& a, const MirrorCandidate& b) {
  // Only a positive speed is a measurement; anything else (failed, unusable, never probed)
  // sorts after every measured candidate.
  bool a_usable = a.speed > 0;
  bool b_usable = b.speed > 0;
  if (a_usable != b_usable) return a_usable;
  return a.speed < b.speed;
}

int SearchMirrors(MirrorCandidate* entries, const char* url, int stop_fd) {
  EngineConfig* config = entries[0].config;
  double t0 = NowSeconds();
  ConnectionPtr probe = NewConnection(config, stop_fd);
  if (!ParseUrl(probe.get(), url) || !OpenConnection(probe.get()) || !ProbeFile(probe.get())) {
    CloseConnection(probe.get());
    return -1;
  }
  entries[0].url = url;
  entries[0].speed = ElapsedSpeed(t0);
  entries[0].size = probe->size;
  std::string request = MirrorSearchUrl(config, probe->file, probe->size);
  CloseConnection(probe.get());
  probe.reset();

  // The service is outside our hands: a search that does not finish within the set-up time
  // is given up like a failed one. The deadline ends every network wait of the connection.
  DeadlineWake wake(stop_fd, std::max(1, config->setup_timeout));
  if (!wake.Bounded()) return 1;
  ConnectionPtr search = NewConnection(config, wake.fd());
  std::string reply;
  // The reply is read to the end of the stream, which an HTTP/1.0 request makes its end.
  search->http.http10 = 1;
  bool asked = ParseUrl(search.get(), request) &&
               PrepareTransfer(search.get()) && StartTransfer(search.get());
  if (asked) reply = ReadWholeBody(search.get());
  CloseConnection(search.get());
  if (!asked) return 1;

  int limit = config->mirror_query_count;
  int count = 1;
  for (const std::string& found : ParseMirrorList(reply.c_str())) {
    if (count >= limit) break;
    if (found == entries[0].url) continue;
    MirrorCandidate* entry = &entries[count];
    entry->url = found;
    entry->size = entries[0].size;
    entry->config = config;
    ++count;
  }
  return count;
}

void* MirrorProbeThread(void* argument) {
  auto* probe = static_cast<MirrorProbe*>(argument);
  MirrorCandidate* candidate = probe->candidate;
  int32_t result = -2;
  ConnectionPtr connection = NewConnection(candidate->config, probe->wake_fd);
  if (ParseUrl(connection.get(), candidate->url) && OpenConnection(connection.get()) &&
      ProbeFile(connection.get()) && connection->size == candidate->size) {
    result = ElapsedSpeed(candidate->probe_started);
  }
  CloseConnection(connection.get());
  // The measuring loop may have given this probe up already (-3); its verdict stands.
  int32_t running = -1;
  SpeedOf(candidate).compare_exchange_strong(running, result);
  return nullptr;
}

int MeasureMirrors(MirrorCandidate* entries, int count, int stop_fd) {
  if (count <= 0) return 0;
  const EngineConfig* config = entries[0].config;
  const int parallelism = std::max(1, config->probe_parallelism);
  const int timeout = config->probe_timeout;

  std::vector<MirrorProbe> probes(count);
  std::vector<bool> started(count, false);
  int done = 0;
  int usable = 0;
  int running = 0;
  for (int i = 0; i < count; ++i) {
    probes[i] = {&entries[i], -1};
    if (entries[i].speed != 0) {
      ++done;
      entries[i].probe_started = 0;
      if (entries[i].speed > 0) ++usable;
    }
  }

  // A probe is never cancelled: its wake-up descriptor ends whatever network wait it is in,
  // and it ends by itself; it is joined before its result is counted.
  auto finish = [&](int i) {
    pthread_join(entries[i].probe_thread, nullptr);
    close(probes[i].wake_fd);
    probes[i].wake_fd = -1;
    started[i] = false;
    --running;
    ++done;
  };
  auto wake = [&](int i) {
    uint64_t one = 1;
    ssize_t ignored = write(probes[i].wake_fd, &one, sizeof one);
    (void)ignored;
  };

  bool start_failed = false;
  bool stopped = false;
  while (done < count && !start_failed && !stopped) {
    bool event = false;
    for (int i = 0; i < count && !event; ++i) {
      MirrorCandidate* entry = &entries[i];
      int32_t speed = SpeedOf(entry).load();
      if (running < parallelism && speed == 0) {
        probes[i].wake_fd = eventfd(0, EFD_CLOEXEC);
        SpeedOf(entry).store(-1);
        entry->probe_started = NowSeconds();
        if (probes[i].wake_fd < 0 ||
            pthread_create(&entry->probe_thread, nullptr, MirrorProbeThread, &probes[i]) != 0) {
          if (probes[i].wake_fd >= 0) close(probes[i].wake_fd);
          probes[i].wake_fd = -1;
          SpeedOf(entry).store(-3);
          start_failed = true;
          break;
        }
        started[i] = true;
        ++running;
        event = true;
      } else if (speed == -1 && started[i] && entry->probe_started + timeout < NowSeconds()) {
        int32_t expected = -1;
        if (SpeedOf(entry).compare_exchange_strong(expected, -3)) {
          wake(i);
          finish(i);
          event = true;
        }
      } else if (speed > 0 && started[i]) {
        finish(i);
        ++usable;
        entry->probe_started = 0;
        event = true;
      } else if (speed == -2 && started[i]) {
        finish(i);
        SpeedOf(entry).store(-3);
        event = true;
      }
    }
    if (!event && !start_failed) stopped = Fired(stop_fd, 100);
  }

  if (start_failed || stopped) {
    // The probes still running are woken and joined so that the array they write into can be
    // released; one that had already measured its candidate keeps its result.
    for (int i = 0; i < count; ++i) {
      if (!started[i]) continue;
      int32_t expected = -1;
      SpeedOf(&entries[i]).compare_exchange_strong(expected, -3);
      wake(i);
      finish(i);
      if (SpeedOf(&entries[i]).load() > 0) {
        ++usable;
        entries[i].probe_started = 0;
      } else {
        SpeedOf(&entries[i]).store(-3);
      }
    }
    return start_failed ? 0 : usable;
  }
  return usable;
}

DownloadJob* CreateMirrorJob(EngineConfig* config, const char* url, DownloadObserver& observer,
                             int stop_fd) {
  const int slots = std::max(1, config->mirror_query_count) + 1;
  std::vector<MirrorCandidate> list(static_cast<size_t>(slots));
  MirrorCandidate* entries = list.data();
  entries[0].config = config;
  if (config->verbosity != 0) EmitMessage(observer, "Doing search...\n");
  int found = SearchMirrors(entries, url, stop_fd);
  if (found < 0) {
    EmitMessage(observer, "File not found\n");
    return nullptr;
  }
  if (config->verbosity != 0) EmitMessage(observer, "Testing speeds, this can take a while...\n");
  int count = MeasureMirrors(entries, found, stop_fd);
  std::stable_sort(entries, entries + found, CompareMirrors);
  if (config->verbosity != 0) {
    EmitMessage(observer, "%i usable servers found, will use these URLs:\n", count);
    if (count > config->mirror_use_count) count = config->mirror_use_count;
    std::vector<MirrorChoice> chosen;
    for (int i = 0; i < count; ++i) chosen.push_back({MaskUrlPassword(entries[i].url), entries[i].speed});
    observer.MirrorsChosen(chosen);
  }
  DownloadJob* job = count > 0 ? CreateJob(config, count, entries, nullptr, stop_fd)
                              : CreateJob(config, 0, nullptr, entries[0].url.c_str(), stop_fd);
  return job;
}
