// Connection ranges, the resumable state file and the job's message queue.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/format.h"
#include "engine/job_internal.h"
#include "net/connection.h"

double NowSeconds() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec / 1000000) / 1000.0;
}

void QueueJobMessage(DownloadJob* job, const char* format, ...) {
  auto* message = new JobMessage();
  va_list values;
  va_start(values, format);
  message->text = FormatStringV(format, values);
  va_end(values);
  if (job->messages_tail != nullptr) {
    job->messages_tail->next = message;
  } else {
    job->messages = message;
  }
  job->messages_tail = message;
}

void InitConnection(Connection* c, DownloadJob* job) {
  *c = Connection();
  c->config = &job->config;
  c->tls_client = job->tls_client;
}

void ResizeConnections(DownloadJob* job, int count) {
  // Connections that go are closed: one opened ahead of its first request may hold a socket.
  for (int i = 1; i < job->config.connection_count; ++i) CloseConnection(&job->connections[i]);
  auto* resized = new Connection[count];
  // Connection 0 moves over as it is (its FTP reply buffer and TLS session with it, which the
  // record owns by plain pointer); the rest start clear.
  resized[0] = std::move(job->connections[0]);
  for (int i = 1; i < count; ++i) InitConnection(&resized[i], job);
  delete[] job->connections;
  job->connections = resized;
  job->config.connection_count = count;
}

void SplitRanges(DownloadJob* job, int parts) {
  int n = job->config.connection_count;
  if (parts < 1 || parts > n) parts = n;
  int64_t total = job->total_size.load(std::memory_order_relaxed);
  Connection* c = job->connections;
  if (total == UnknownSize) {
    // Without a size there are no ranges: one connection reads until the end of the stream.
    c[0].next_byte = 0;
    c[0].last_byte = INT64_MAX;
    for (int i = 1; i < n; ++i) {
      c[i].next_byte = 1;
      c[i].last_byte = 0;
    }
    return;
  }
  // Even parts inside the file; the connections past parts start with nothing (next past last)
  // and take work over from the others once they run.
  for (int i = 0; i < n; ++i) {
    if (i < parts) {
      c[i].next_byte = static_cast<int64_t>(static_cast<__int128>(total) * i / parts);
      c[i].last_byte = static_cast<int64_t>(static_cast<__int128>(total) * (i + 1) / parts) - 1;
    } else {
      c[i].next_byte = total;
      c[i].last_byte = total - 1;
    }
  }
}

std::string StateFileName(const DownloadJob* job) { return job->file_name + ".st"; }

namespace {

void PutLittleEndian(unsigned char* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t GetLittleEndian(const unsigned char* in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
  return value;
}

}  // namespace

std::string ValidatorFileName(const DownloadJob* job) { return job->file_name + ".st.validator"; }

namespace {

// The most bytes a validator file may hold: its size line and two values of at most 512
// characters each (HttpReadValidators) take far less. A larger file is no file of ours, and
// is refused whole rather than read in part.
constexpr size_t kValidatorFileLimit = 4096;

// The validator file's text; false when it is missing, unreadable or larger than the limit.
bool ReadValidatorFile(const std::string& name, std::string* text, bool* present) {
  *present = false;
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  *present = true;
  std::string read_text(kValidatorFileLimit + 1, '\0');
  size_t used = 0;
  for (;;) {
    ssize_t got = read(fd, read_text.data() + used, read_text.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<size_t>(got);
    if (used == read_text.size()) break;
  }
  close(fd);
  if (used == 0 || used > kValidatorFileLimit) return false;
  read_text.resize(used);
  *text = std::move(read_text);
  return true;
}

}  // namespace

namespace {

// Writes a small file of the engine's own: to "<name>.tmp", created exclusively and without
// following a link, then renamed over name (which replaces whatever link or file is there,
// never what it points at). A crash mid-write never leaves a torn file. Failures are silent:
// the previous file stays as it was.
void WriteOwnFile(const char* name, const void* data, size_t length) {
  std::string temporary = std::string(name) + ".tmp";
  unlink(temporary.c_str());  // a leftover, or a link someone planted
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return;
  bool written = write(fd, data, length) == static_cast<ssize_t>(length);
  close(fd);
  if (!written || rename(temporary.c_str(), name) != 0) unlink(temporary.c_str());
}

// The validator file: one "key value" line each for the size and, where the server gave them,
// its ETag and Last-Modified.
std::string ValidatorText(const DownloadJob* job) {
  std::string text = "size " + std::to_string(job->total_size.load()) + "\n";
  if (!job->validators.etag.empty()) text += "etag " + job->validators.etag + "\n";
  if (!job->validators.last_modified.empty()) {
    text += "last-modified " + job->validators.last_modified + "\n";
  }
  return text;
}

// What the validator file of an earlier run says differs from this run's probe; empty when
// it is the same file. A file that cannot be read counts as a change.
std::string ValidatorChange(const DownloadJob* job, const std::string& text) {
  std::string size, etag, last_modified;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    size_t blank = line.find(' ');
    std::string key = line.substr(0, blank);
    std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (key == "size") size = value;
    if (key == "etag") etag = value;
    if (key == "last-modified") last_modified = value;
    at = end + 1;
  }
  const HttpValidators& now = job->validators;
  if (size != std::to_string(job->total_size.load())) return "size " + size;
  if (!etag.empty()) return etag == now.etag ? "" : "ETag " + etag;
  if (!last_modified.empty()) {
    return last_modified == now.last_modified ? "" : "Last-Modified " + last_modified;
  }
  return "";
}

// The state file: "KST2", the connection count n (4 bytes), the bytes downloaded (8), then
// per connection the next byte it is to fetch and the last byte of its range (8 each), all
// little-endian. Ranges are re-cut while a download runs (a connection that is done takes
// over half of another's), so each is stored as it stands. The previous layout (the count,
// the bytes downloaded and the next bytes only, the ranges implied by an even split) is still
// read; it never starts with these four bytes, whose count would be far past MaxConnections.
constexpr unsigned char kStateMagic[4] = {'K', 'S', 'T', '2'};
constexpr size_t kStateHead = 16;
constexpr size_t kStateEntry = 16;

// A ranges job's state file: "KST3", the connection count n (4 bytes), the bytes downloaded
// (8), the bytes of all its spans (8), the count m of spans no connection has taken yet (4),
// then n connection entries as above and m span entries (first and last byte, 8 each).
constexpr unsigned char kRangesMagic[4] = {'K', 'S', 'T', '3'};
constexpr size_t kRangesHead = 28;

// What a ranges job's state file holds.
struct StoredSpans {
  int count = 0;  // connections
  int64_t next[MaxConnections];
  int64_t last[MaxConnections];
  int64_t goal = 0;
  std::vector<ByteSpan> pending;  // in file order: the next one to take last
};

// Reads a ranges state file; false when it cannot be read or does not fit a file of total
// bytes: every range inside the file, none overlapping another.
bool ReadStoredSpans(const char* name, int64_t total, StoredSpans* stored) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const size_t limit = kRangesHead + kStateEntry * (MaxConnections + MaxRequestSpans);
  std::vector<unsigned char> data;
  unsigned char block[65536];
  for (;;) {
    ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    data.insert(data.end(), block, block + got);
    if (data.size() > limit) break;
  }
  close(fd);
  if (total == UnknownSize || total <= 0 || data.size() < kRangesHead || data.size() > limit ||
      memcmp(data.data(), kRangesMagic, 4) != 0) {
    return false;
  }
  const int n = static_cast<int32_t>(GetLittleEndian(data.data() + 4, 4));
  const uint64_t m = GetLittleEndian(data.data() + 24, 4);
  if (n < 1 || n > MaxConnections || m > MaxRequestSpans ||
      data.size() != kRangesHead + kStateEntry * (static_cast<size_t>(n) + m)) {
    return false;
  }
  stored->count = n;
  stored->goal = static_cast<int64_t>(GetLittleEndian(data.data() + 16, 8));
  std::vector<ByteSpan> open_ranges;
  for (size_t i = 0; i < static_cast<size_t>(n) + m; ++i) {
    const unsigned char* at = data.data() + kRangesHead + kStateEntry * i;
    uint64_t first = GetLittleEndian(at, 8);
    uint64_t end = GetLittleEndian(at + 8, 8);
    if (end + 1 > static_cast<uint64_t>(total) || first > end + 1) return false;
    ByteSpan span{static_cast<int64_t>(first), static_cast<int64_t>(end)};
    if (i < static_cast<size_t>(n)) {
      stored->next[i] = span.first;
      stored->last[i] = span.last;
    } else {
      if (span.first > span.last) return false;
      stored->pending.push_back(span);
    }
    if (span.first <= span.last) open_ranges.push_back(span);
  }
  std::sort(open_ranges.begin(), open_ranges.end(),
            [](const ByteSpan& a, const ByteSpan& b) { return a.first < b.first; });
  for (size_t i = 1; i < open_ranges.size(); ++i) {
    if (open_ranges[i].first <= open_ranges[i - 1].last) return false;
  }
  return stored->goal >= 0 && stored->goal <= total;
}

// The bytes still to come in a ranges state.
int64_t SpansToGo(const StoredSpans& stored) {
  int64_t to_go = 0;
  for (int i = 0; i < stored.count; ++i) {
    if (stored.next[i] <= stored.last[i]) to_go += stored.last[i] - stored.next[i] + 1;
  }
  for (const ByteSpan& span : stored.pending) to_go += span.last - span.first + 1;
  return to_go;
}

// Whether span lies inside one of spans (sorted, not overlapping).
bool InsideSpans(const std::vector<ByteSpan>& spans, const ByteSpan& span) {
  auto after = std::upper_bound(spans.begin(), spans.end(), span.first,
                                [](int64_t first, const ByteSpan& s) { return first < s.first; });
  if (after == spans.begin()) return false;
  --after;
  return span.first >= after->first && span.last <= after->last;
}

}  // namespace

namespace {

void SaveRangesState(DownloadJob* job) {
  const int n = job->config.connection_count;
  const size_t m = job->pending.size();
  std::vector<unsigned char> data(kRangesHead + kStateEntry * (static_cast<size_t>(n) + m));
  memcpy(data.data(), kRangesMagic, 4);
  PutLittleEndian(data.data() + 4, static_cast<uint32_t>(n), 4);
  PutLittleEndian(data.data() + 8, static_cast<uint64_t>(job->downloaded.load()), 8);
  PutLittleEndian(data.data() + 16, static_cast<uint64_t>(job->goal), 8);
  PutLittleEndian(data.data() + 24, static_cast<uint32_t>(m), 4);
  for (int i = 0; i < n; ++i) {
    const Connection& c = job->connections[i];
    int64_t next = c.next_byte > c.last_byte ? c.last_byte + 1 : c.next_byte;
    unsigned char* at = data.data() + kRangesHead + kStateEntry * static_cast<size_t>(i);
    PutLittleEndian(at, static_cast<uint64_t>(next), 8);
    PutLittleEndian(at + 8, static_cast<uint64_t>(c.last_byte), 8);
  }
  for (size_t k = 0; k < m; ++k) {
    unsigned char* at = data.data() + kRangesHead + kStateEntry * (static_cast<size_t>(n) + k);
    PutLittleEndian(at, static_cast<uint64_t>(job->pending[k].first), 8);
    PutLittleEndian(at + 8, static_cast<uint64_t>(job->pending[k].last), 8);
  }
  if (!job->validator_saved) {
    std::string text = ValidatorText(job);
    WriteOwnFile(ValidatorFileName(job).c_str(), text.data(), text.size());
    job->validator_saved = true;
  }
  WriteOwnFile(StateFileName(job).c_str(), data.data(), data.size());
}

}  // namespace

void SaveJobState(DownloadJob* job) {
  if (!job->connections[0].supported) return;
  if (!job->spans.empty()) {
    SaveRangesState(job);
    return;
  }
  int n = job->config.connection_count;
  unsigned char data[kStateHead + kStateEntry * MaxConnections];
  memcpy(data, kStateMagic, 4);
  PutLittleEndian(data + 4, static_cast<uint32_t>(n), 4);
  PutLittleEndian(data + 8, static_cast<uint64_t>(job->downloaded.load()), 8);
  for (int i = 0; i < n; ++i) {
    const Connection& c = job->connections[i];
    // A range that is done is stored as next = last + 1 whatever its bounds held.
    int64_t next = c.next_byte > c.last_byte ? c.last_byte + 1 : c.next_byte;
    PutLittleEndian(data + kStateHead + kStateEntry * i, static_cast<uint64_t>(next), 8);
    PutLittleEndian(data + kStateHead + kStateEntry * i + 8, static_cast<uint64_t>(c.last_byte), 8);
  }
  // The validator first, so that no state file of this run stands without it.
  if (!job->validator_saved) {
    std::string text = ValidatorText(job);
    WriteOwnFile(ValidatorFileName(job).c_str(), text.data(), text.size());
    job->validator_saved = true;
  }
  WriteOwnFile(StateFileName(job).c_str(), data, kStateHead + kStateEntry * static_cast<size_t>(n));
}

namespace {

// The ranges a state file holds, when they fit a file of total bytes: the format carries
// nothing that ties it to the remote file, so every range must lie inside the file, no two
// ranges still to fetch may overlap, and in the previous layout every stored position must lie
// in the range its connection would own; otherwise blocks would be written at wrong offsets.
// Returns the connection count, or 0 when the file cannot be read or does not fit.
int ReadStoredRanges(const char* name, int64_t total, int64_t next[MaxConnections],
                     int64_t last[MaxConnections]) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  unsigned char data[kStateHead + kStateEntry * MaxConnections + 1];
  ssize_t length = read(fd, data, sizeof data);
  close(fd);
  if (total == UnknownSize || total <= 0 || length < 4) return 0;
  if (memcmp(data, kStateMagic, 4) == 0) {
    int n = length >= 8 ? static_cast<int32_t>(GetLittleEndian(data + 4, 4)) : 0;
    if (n < 1 || n > MaxConnections || length != static_cast<ssize_t>(kStateHead + kStateEntry * n)) {
      return 0;
    }
    for (int i = 0; i < n; ++i) {
      uint64_t first = GetLittleEndian(data + kStateHead + kStateEntry * i, 8);
      uint64_t end = GetLittleEndian(data + kStateHead + kStateEntry * i + 8, 8);
      // last may be -1 (an empty range at the start); next at most last + 1.
      if (end + 1 > static_cast<uint64_t>(total) || first > end + 1) return 0;
      next[i] = static_cast<int64_t>(first);
      last[i] = static_cast<int64_t>(end);
      for (int j = 0; j < i; ++j) {
        bool open_i = next[i] <= last[i], open_j = next[j] <= last[j];
        if (open_i && open_j && next[i] <= last[j] && next[j] <= last[i]) return 0;
      }
    }
    return n;
  }
  int n = static_cast<int32_t>(GetLittleEndian(data, 4));
  if (n < 1 || n > MaxConnections || length != 12 + 8 * n) return 0;
  // The ranges an even split gave for n connections.
  int64_t q = total / n;
  int64_t end = -1;
  for (int i = 0; i < n; ++i) {
    int64_t start = end + 1;
    end = i == 0 ? q - 1 : start + q;
    if (i == n - 1) end = total - 1;
    next[i] = static_cast<int64_t>(GetLittleEndian(data + 12 + 8 * i, 8));
    int64_t after = end + 1 > start ? end + 1 : start;
    if (next[i] < start || next[i] > after) return 0;
    // That split could reach past the end of a small file; nothing is fetched there.
    last[i] = end < total - 1 ? end : total - 1;
    if (next[i] > last[i]) next[i] = last[i] + 1;
  }
  return n;
}

// The bytes still to come in n ranges.
int64_t BytesToGo(int n, const int64_t next[], const int64_t last[]) {
  int64_t to_go = 0;
  for (int i = 0; i < n; ++i) {
    if (next[i] <= last[i]) to_go += last[i] - next[i] + 1;
  }
  return to_go;
}

// The size a validator file names ("size N"), or UnknownSize.
int64_t ValidatorSize(const std::string& text) {
  if (text.rfind("size ", 0) != 0) return UnknownSize;
  char* end = nullptr;
  const long long size = strtoll(text.c_str() + 5, &end, 10);
  return end != text.c_str() + 5 && (*end == '\n' || *end == '\0') && size > 0 ? size : UnknownSize;
}

}  // namespace

std::vector<std::string> DownloadFiles(const std::string& output) {
  return {output, output + ".st", output + ".st.validator", output + ".st.tmp", output + ".st.validator.tmp"};
}

void DiscardDownload(const std::string& output) {
  if (output.empty()) return;
  for (const std::string& file : DownloadFiles(output)) unlink(file.c_str());
}

bool ReadSavedProgress(const std::string& output, SavedProgress* progress) {
  struct stat info{};
  if (output.empty() || stat(output.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::string text;
  bool present = false;
  if (!ReadValidatorFile(output + ".st.validator", &text, &present)) return false;
  const int64_t total = ValidatorSize(text);
  StoredSpans stored;
  if (ReadStoredSpans((output + ".st").c_str(), total, &stored)) {
    progress->total_size = stored.goal;
    progress->downloaded = std::max<int64_t>(0, stored.goal - SpansToGo(stored));
    return true;
  }
  int64_t next[MaxConnections], last[MaxConnections];
  const int n = ReadStoredRanges((output + ".st").c_str(), total, next, last);
  if (n == 0) return false;
  progress->total_size = total;
  progress->downloaded = total - BytesToGo(n, next, last);
  return true;
}

namespace {

// ReadJobState for a ranges job: what is left must lie inside the spans this run asks for (a
// state file of other spans, or of the whole file, starts the job from scratch).
bool ReadRangesState(DownloadJob* job, const std::string& name) {
  StoredSpans stored;
  bool fits = ReadStoredSpans(name.c_str(), job->total_size.load(), &stored) && stored.goal == job->goal;
  for (int i = 0; fits && i < stored.count; ++i) {
    if (stored.next[i] <= stored.last[i]) fits = InsideSpans(job->spans, {stored.next[i], stored.last[i]});
  }
  for (size_t k = 0; fits && k < stored.pending.size(); ++k) fits = InsideSpans(job->spans, stored.pending[k]);
  if (!fits) {
    QueueJobMessage(job, "State file does not fit this download, starting from scratch.");
    return false;
  }
  std::string text;
  bool present = false;
  bool readable = ReadValidatorFile(ValidatorFileName(job), &text, &present);
  std::string change = !present ? "no validator file" : readable ? ValidatorChange(job, text) : "an unreadable validator file";
  if (!change.empty()) {
    QueueJobMessage(job, "The file changed on the server since the last run (it had %s), starting from scratch.",
                    change.c_str());
    return false;
  }
  if (stored.count != job->config.connection_count) ResizeConnections(job, stored.count);
  for (int i = 0; i < stored.count; ++i) {
    job->connections[i].next_byte = stored.next[i];
    job->connections[i].last_byte = stored.last[i];
  }
  job->pending = stored.pending;
  const int64_t to_go = SpansToGo(stored);
  job->downloaded.store(job->goal - to_go);
  QueueJobMessage(job, "State file found: %lld bytes downloaded, %lld to go.",
                  static_cast<long long>(job->goal - to_go), static_cast<long long>(to_go));
  return true;
}

}  // namespace

bool ReadJobState(DownloadJob* job) {
  const std::string name = StateFileName(job);
  if (access(name.c_str(), F_OK) != 0) return false;
  if (!job->spans.empty()) return ReadRangesState(job, name);
  int64_t total = job->total_size.load();
  int64_t next[MaxConnections], last[MaxConnections];
  const int n = ReadStoredRanges(name.c_str(), total, next, last);
  if (n == 0) {
    QueueJobMessage(job, "State file does not fit this download, starting from scratch.");
    return false;
  }
  std::string text;
  bool present = false;
  bool readable = ReadValidatorFile(ValidatorFileName(job), &text, &present);
  if (present) {
    std::string change = readable ? ValidatorChange(job, text) : "an unreadable validator file";
    if (!change.empty()) {
      QueueJobMessage(job,
                      "The file changed on the server since the last run (it had %s), starting "
                      "from scratch.",
                      change.c_str());
      return false;
    }
  }

  if (n != job->config.connection_count) ResizeConnections(job, n);
  for (int i = 0; i < n; ++i) {
    job->connections[i].next_byte = next[i];
    job->connections[i].last_byte = last[i];
  }
  const int64_t to_go = BytesToGo(n, next, last);
  int64_t downloaded = total - to_go;
  job->downloaded.store(downloaded);
  QueueJobMessage(job, "State file found: %lld bytes downloaded, %lld to go.",
                  static_cast<long long>(downloaded), static_cast<long long>(to_go));
  return true;
}
