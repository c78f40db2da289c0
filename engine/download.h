// The typed seam between the download engine and whoever drives it (the launcher's window,
// the kestrum command): what to download, how a download stands, why it failed, and the
// interface through which a run reports what it says and how its transfer goes. Nothing here is
// text to be cut up, and the engine prints nothing: what a caller shows is its own business.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/config.h"

// Which proxy a download goes through.
enum class ProxyChoice {
  Default,  // the environment's http_proxy, https_proxy and no_proxy (see net/proxy.h)
  None,     // never a proxy, whatever the environment says
  Given,    // DownloadRequest::proxy_address for every protocol
};

// A span of a file's bytes, first to last inclusive.
struct ByteSpan {
  int64_t first = 0;
  int64_t last = -1;
};

// Spans of a ranges request whose gap is at most this many bytes are asked as one: a request
// and its answer's header cost a few hundred bytes, so a wider gap fetches more than it saves
// (an update of 150 small members of 3000: 8 KiB fetched 118 KB of unchanged bytes to save 23
// requests; bench/update/run.sh prints the figures).
inline constexpr int64_t RangeMergeGap = 1024;
// The spans in file order, those that overlap or lie within RangeMergeGap of each other made
// one: the ranges a ranges request's job fetches (engine/front_end.cc).
std::vector<ByteSpan> MergedSpans(std::vector<ByteSpan> spans);

// The most spans one ranges request takes.
inline constexpr size_t MaxRequestSpans = 1 << 20;

// One download. The defaults are the engine's own.
struct DownloadRequest {
  // One URL, or several URLs of the same file that the connections take in turn. With
  // search_mirrors the first is the one the mirror search starts from.
  std::vector<std::string> urls;
  bool search_mirrors = false;
  int32_t mirror_count = DefaultMirrorUseCount;  // the fastest servers the search keeps
  // The output file, or an existing folder to put the URL's file name in; empty: the URL's file
  // name in the current folder (with ".0", ".1", ... when that is taken).
  std::string output;
  int32_t connections = DefaultConnectionCount;  // 1 to MaxConnections: the most at once
  // No range below this many bytes (a smaller file comes over one connection); at least 1.
  int64_t min_piece = 1 << 20;
  // Start with a few connections and add one while the total rate grows (up to connections);
  // false: start them all at once.
  bool adaptive_connections = true;
  int32_t speed_limit = 0;                       // bytes a second over all connections; 0: none
  std::vector<std::string> headers;              // extra request lines, at most MaxExtraHeaders
  std::string user_agent;                        // empty: the engine's own
  ProxyChoice proxy = ProxyChoice::Default;
  std::string proxy_address;  // with ProxyChoice::Given: host and port
  // -1 quiet, 1 the usual messages, 2 and more every connection's comings and goings.
  int32_t verbosity = 1;
  // Fail with DiskFull before writing when the output's file system has no room for the rest
  // of the file (known from the first answer), instead of filling the disk.
  bool check_free_space = false;
  // Only these bytes of the file (HTTP and HTTPS, one URL or several of the same file; the
  // output must be named). The output is a sparse file of the whole file's size with each span
  // written at its own offset; the rest stays holes. The job's ranges are the spans (sorted, and
  // merged where they overlap or lie within RangeMergeGap of each other), its state file keeps
  // what is left of them for a resume, and the progress counts their bytes only. A server that
  // answers a ranged request with the whole file fails it with RangesIgnored.
  std::vector<ByteSpan> ranges;

  // The file's size when the caller knows it (-1: not known): a URL that gives another size is
  // dropped, and the job takes its size from the first URL that gives this one.
  int64_t expected_size = -1;
  // Checks of the whole file's bytes (not with ranges): the SHA-256 (lower-case hex) of every
  // block_size bytes from the file's start, the last block shorter. Each block is checked as
  // soon as all its bytes are in place, whichever connections wrote them; a block that fails is
  // fetched again, and a URL that alone served a failing block is dropped. A resumed download
  // checks again the blocks it finds complete.
  int64_t block_size = 0;
  std::vector<std::string> block_sha256;
  // For a caller whose block checks must be fetched themselves: called once on the run's
  // thread before the first request of the file, when block_sha256 is empty, with the run's
  // own stop (running: non-zero while it may go on, or null; stop_fd: readable once a stop was
  // asked, or -1), which its fetch must honour. It fills block size and digests, or returns why
  // there are none (the file then comes unchecked, and the run says why).
  std::function<std::string(const std::atomic<int32_t>* running, int stop_fd, int64_t* block_size,
                            std::vector<std::string>* block_sha256)>
      fetch_block_checks;
};

// Where a task stands. Starting and Downloading are the running states; the others are final.
enum class TaskStatus : int32_t {
  Starting,     // started, no job yet
  Downloading,  // the job exists: its counters are valid
  Finished,     // the output file is complete
  Failed,       // it ended without the file; the failure says why
  Stopped,      // stopped on request; what arrived is kept with its state file for a resume
};

inline bool IsRunning(TaskStatus status) {
  return status == TaskStatus::Starting || status == TaskStatus::Downloading;
}

// Why a download did not give the file, as a caller can act on it.
enum class FailureKind {
  None,
  BadRequest,     // the request cannot run: no usable URL, a count out of range, a name too long
  Network,        // no connection to the server, or it went silent or away
  NotFound,       // the server has no such file (HTTP 404 or 410, FTP 550)
  ServerRefused,  // the server answered, but not with the file (any other refusal)
  FileChanged,    // the file changed on the server during the download (size or validator)
  Certificate,    // the server's certificate is not trusted
  DiskFull,       // no room left for the output
  LocalFile,      // the output or its state file cannot be made, opened or written
  System,         // the machine refused a thread or a wait
  Cancelled,      // stopped on request
  // A ranges request met a server that sends the whole file to a request for a part of it:
  // only the whole file can be had from it.
  RangesIgnored,
};

// A URL that a job with several URLs of the same file stopped using, and why. The job goes on
// with the others; it fails only when none is left.
struct DroppedUrl {
  std::string url;  // password masked
  FailureKind kind = FailureKind::Network;
  int32_t server_status = 0;
  std::string why;  // one line
};

struct DownloadFailure {
  FailureKind kind = FailureKind::None;
  std::string reason;  // the engine's own words for it, one line, passwords masked
  // The HTTP status, or the FTP reply code, of the answer that refused the file; 0 when none.
  int32_t server_status = 0;
  // With DiskFull from the free-space check: the bytes the file still needed and the bytes
  // that were free; -1 otherwise.
  int64_t space_needed = -1;
  int64_t space_free = -1;
  // A job with several URLs that failed because none was left: each URL and why it was
  // dropped, in the order they went (kind and server_status are those of the last one).
  std::vector<DroppedUrl> dropped = {};
};


// A task as a query sees it.
struct DownloadSnapshot {
  TaskStatus status = TaskStatus::Starting;
  // The counters, while the status is Downloading (else 0).
  int64_t total_size = 0;    // the file's size in bytes; 0 while not known
  int64_t downloaded = 0;    // bytes of the file in place, resumed ones included
  int64_t resumed_from = 0;  // bytes already in place when this run began
  int32_t rate = 0;          // bytes a second over this run
  int32_t seconds_left = -1;  // expected time to the end; -1 while not known
  std::vector<std::string> messages;  // what the task said since the last query, oldest first
  DownloadFailure failure;            // with Failed and Stopped: why
  // With Finished: every block of the request's block_sha256 was checked good.
  bool verified_blocks = false;
  // The URLs dropped so far (with a final status: all of them), oldest first.
  std::vector<DroppedUrl> dropped = {};
};

// The transfer as a display sees it after a pass of the job.
struct TransferProgress {
  int64_t downloaded = 0;
  int64_t total_size = UnknownSize;  // UnknownSize while not known
  int32_t rate = 0;                  // bytes a second over this run
  int32_t expected_finish = 0;       // seconds since the epoch; 0 while not known
  bool ended = false;                // the job is complete or has failed
};

// One server the mirror search chose.
struct MirrorChoice {
  std::string url;  // password masked
  int32_t speed;    // probe time in milliseconds plus 1
};

// What a run tells whoever shows it. Every call but Note comes on the run's thread, in order.
class DownloadObserver {
 public:
  virtual ~DownloadObserver() = default;
  // One message: a finished text that carries its own line ends.
  virtual void Message(const char* text) = 0;
  // A remark of the network layer, from whichever connection's thread (kestrum writes it to its
  // standard error). By default it is dropped.
  virtual void Note(const char* /*text*/) {}
  // The transfer begins; progress.downloaded bytes were in place already (a resume).
  virtual void TransferStarted(const TransferProgress& /*progress*/) {}
  // After each pass: previous is what was in place before it. With messages_follow the pass
  // left messages, which come next, followed by MessagesShown.
  virtual void Stepped(int64_t /*previous*/, const TransferProgress& /*progress*/,
                       bool /*messages_follow*/) {}
  virtual void MessagesShown(const TransferProgress& /*progress*/) {}
  // The servers the mirror search chose, fastest first; only when verbosity is not 0.
  virtual void MirrorsChosen(const std::vector<MirrorChoice>& /*chosen*/) {}
  // A URL of several was dropped for the rest of the run (its ranges go to the others).
  virtual void UrlDropped(const DroppedUrl& /*dropped*/) {}
  // A block failed its check and is fetched again; served_by lists the URLs that wrote it.
  virtual void BlockRejected(int64_t /*block*/, const std::vector<std::string>& /*served_by*/) {}
};

// What an earlier run left for a resume of the download to output: the bytes in place and the
// file's size, from "<output>.st" and the validator file beside it. False when there is nothing
// to resume (no output, no state file, or one that does not fit the size the validator names).
struct SavedProgress {
  int64_t downloaded = 0;
  int64_t total_size = 0;
};
bool ReadSavedProgress(const std::string& output, SavedProgress* progress);

// The files a download to output is made of: output itself, then the engine's own files beside
// it (the state and validator files and their temporary copies), which only the engine names.
std::vector<std::string> DownloadFiles(const std::string& output);
// Gives up a download to output that is not running: removes output and the engine's files
// beside it, so that the next download of it starts from nothing. Never follows a link (a link
// in its place is removed, not its target).
void DiscardDownload(const std::string& output);
