// A download of one file over several connections at once: each connection owns one byte
// range, is set up on a thread of its own, and the job's loop receives every transferring
// connection with one poll and writes the blocks in place.
//
// The probe's connection is the first transfer: it asks for the file from byte 0 and keeps
// reading that answer while the others start. A connection whose range is done takes over the
// back half of the largest range still being fetched (when it holds more than min_piece bytes),
// asking for it on the same connection when the server keeps it open, so every connection
// works until the end. The job starts with initial_connections (at most one per min_piece of
// the file) and adds one, up to connection_count, after each AdaptSeconds window whose total
// rate beat the window before the last addition by AdaptMargin; two windows in a row without
// that growth end the adding. A server that caps each connection's rate shows that growth with
// every connection added, a path that one flow fills does not.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/download.h"
#include "engine/records.h"
#include "net/http.h"
#include "net/url.h"

// Connections a job may run at once: the limit of the job's read set.
inline constexpr int MaxConnections = 64;
// Largest block asked of one receive call under a speed limit (the throttle counts in blocks
// of read_size, which is never more than this).
inline constexpr int MaxReadSize = 5120;
// Block asked of one receive call without a speed limit. Each receive costs a system call and,
// on a fast link, a window update; 5120-byte blocks spend about twice the CPU time of 64 KiB
// ones on a loopback gigabyte, with the same one receive per ready connection per pass.
// (The download benchmark builds a second kestrum with 5120 here to show the difference.)
#ifndef TOLVANE_UNTHROTTLED_READ_SIZE
#define TOLVANE_UNTHROTTLED_READ_SIZE 65536
#endif
inline constexpr int UnthrottledReadSize = TOLVANE_UNTHROTTLED_READ_SIZE;

struct JobMessage {
  JobMessage* next = nullptr;
  std::string text;
};

// The adaptive connection count: the length of one measuring window and the growth of the
// total rate that earns one more connection.
inline constexpr double AdaptSeconds = 0.25;
inline constexpr double AdaptMargin = 1.10;

struct SetupSlot;  // a connection's set-up thread and its wake-up descriptor

// What a job checks of the file besides its framing: see DownloadRequest's expected_size,
// block_size and block_sha256.
struct JobChecks {
  int64_t expected_size = -1;
  int64_t block_size = 0;
  std::vector<std::string> block_sha256;
};

// One URL of a job with several: whether it still serves, and the connections on it.
struct JobSource {
  std::string url;   // as the connections ask it (the probe's source as the probe found it)
  std::string name;  // as it was given, password masked: what a message or a drop names
  bool dropped = false;
};

struct DownloadJob {
  Connection* connections;  // config.connection_count entries
  EngineConfig config;      // the job's own copy
  std::string file_name;
  double started_at;
  int32_t next_state_save;
  // Progress counters: written by the job's thread, read by the task runner's query from
  // another thread, hence atomic.
  std::atomic<int32_t> expected_finish;
  std::atomic<int64_t> downloaded;
  std::atomic<int64_t> resumed_from;
  std::atomic<int64_t> total_size;
  std::atomic<int32_t> rate;
  int32_t throttle_delay;  // microseconds
  int output_fd;
  int32_t completion;  // 0 running, 1 complete, -1 failed
  JobMessage* messages;
  JobMessage* messages_tail;
  // Why completion became -1 (or OpenJob failed): set where it happened, on the job's thread.
  DownloadFailure failure;

  // Private to the job's code.
  SetupSlot* setup_slots;  // one per connection
  int stop_fd;             // readable once the job's task is being stopped; -1 for none
  int ready_fd;            // eventfd fired by a set-up thread whose connection now transfers
  char* receive_buffer;    // UnthrottledReadSize bytes
  // The version of the file the probe saw (HTTP, one URL only: mirrors each have their own);
  // sent as If-Range and compared with every answer.
  HttpValidators validators;
  bool validator_saved;     // the validator file of this run is written
  TlsClient* tls_client;   // the connections' TLS context and session cache, owned
  int http10;              // the probe found a server that codes HTTP/1.1 bodies: ask in 1.0
  // The server keeps connections open (the probe's answer said so): a connection asks for its
  // range in parts, half of what is left at a time (at least min_piece), so that the part not
  // yet asked for can go to another connection without being fetched twice.
  bool in_parts;
  // The adaptive connection count: connections 0..active_limit-1 may run.
  int active_limit;
  double window_start;      // when the current measuring window began; 0 before any byte
  int64_t window_bytes;     // downloaded at that moment
  double rate_to_beat;      // bytes per second of the window before the last addition
  int flat_windows;         // windows in a row that did not beat it
  bool adapting;            // false once adding has ended
  // A ranges request: the spans asked for (sorted, merged), those no connection has taken yet
  // (last first, so the next is at the back) and the bytes they hold together. Empty: the
  // whole file.
  std::vector<ByteSpan> spans;
  std::vector<ByteSpan> pending;
  int64_t goal;

  // The URLs (one, or several of the same file), the one each connection is on (-1: none yet),
  // and the next to hand out. With several, a URL that fails is dropped for the rest of the
  // job and the others take over its ranges.
  std::vector<JobSource> sources;
  std::vector<int> source_of;  // per connection
  size_t next_source;
  std::vector<DroppedUrl> dropped;       // every URL dropped, oldest first
  size_t dropped_told;                   // how many of them the front end has passed on
  // Block checks: the file's blocks, each open, waiting for its last bytes, or checked good;
  // the URLs that wrote into each (a bit per source, the first 64); the blocks written to
  // since their last check.
  JobChecks checks;
  std::vector<uint8_t> block_good;
  std::vector<uint64_t> block_writers;
  std::vector<uint8_t> block_failures;   // checks failed per block
  std::vector<int64_t> touched;
  std::vector<uint8_t> block_touched;
  int64_t blocks_good;
  std::vector<std::pair<int64_t, std::vector<std::string>>> rejected;  // for the observer
};

// Whether the job checks blocks, and how many the file has.
inline int64_t BlockCount(const DownloadJob* job) {
  return static_cast<int64_t>(job->checks.block_sha256.size());
}

// The bytes the job is to have in place when it is done: the spans' bytes, or the file's size.
inline int64_t JobGoal(const DownloadJob* job) {
  return job->spans.empty() ? job->total_size.load() : job->goal;
}

// Creates a job from count MirrorCandidate entries, or, with a count of 0, from the single URL
// text single_url. Probes the file on connection 0. Always returns a job; its completion is -1
// when it failed, with the reason queued. stop_fd (readable once a stop was asked; -1 for none)
// cuts short the probe and the job's sleeps.
// With spans (sorted, merged, see DownloadRequest::ranges) the job fetches only those, and its
// probe asks for the first bytes of the first span instead of the file's start.
// With several URLs the probe takes them in turn until one answers with a usable file (of
// checks.expected_size when that is known); those before it are dropped.
DownloadJob* CreateJob(const EngineConfig* config, int count, const MirrorCandidate* urls,
                       const char* single_url, int stop_fd = -1,
                       const std::vector<ByteSpan>& spans = {}, const JobChecks& checks = {});

// Fills every connection's next_byte and last_byte from total_size: the file cut into parts
// even ranges (all connection_count connections when parts is 0 or more than that) for the
// first connections; the others get an empty range (next_byte past last_byte).
void SplitRanges(DownloadJob* job, int parts = 0);

// Opens the output file, resuming from its state file when there is a fitting one.
bool OpenJob(DownloadJob* job);

// Starts the set-up of every connection that has bytes to fetch.
void StartJob(DownloadJob* job);

// One pass of the transfer loop; repeat while completion is 0.
void StepJob(DownloadJob* job);

// Ends the set-up threads, writes or deletes the state and validator files, closes everything,
// frees the job.
void CloseJob(DownloadJob* job);

void QueueJobMessage(DownloadJob* job, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Queues the message, sets completion to -1 and records the failure (kind, the message as its
// reason, server_status).
void FailJob(DownloadJob* job, FailureKind kind, int32_t server_status, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The failure kind of a local file operation's errno: DiskFull when the disk or quota is full,
// else LocalFile.
FailureKind LocalFileFailure(int error);

// The failure of a connection whose probe or set-up failed, from what its last answer was: an
// HTTP status or FTP reply code of 400 or more refused the file (404, 410 and FTP 550 say it is
// not there); another answer that could not be used is a refusal too; no answer at all is a
// network failure.
FailureKind ConnectionFailure(const Connection* connection, int32_t* server_status);

// Body of a connection's set-up thread; its argument is the Connection.
void* ConnectionSetupThread(void* connection);

// Seconds since the epoch, millisecond resolution.
double NowSeconds();

// The state file beside the output: "<file_name>.st".
// The validator file beside it is "<file_name>.st.validator".
std::string StateFileName(const DownloadJob* job);

// Writes the state file (nothing when connection 0's server does not accept ranges), and
// before the first one of a run the validator file beside it: the file's size and the
// validators the probe saw, so that a later run can tell whether the file changed.
// Both are written to a temporary name created exclusively and renamed into place, so a link
// planted at either name is replaced, never written through.
void SaveJobState(DownloadJob* job);

// Reads the state file into a job whose connection 0 accepts ranges. Returns true when the job
// now resumes from it (count, ranges and downloaded set, message queued). A missing file gives
// false; a file that does not fit the job (wrong length, a count outside 1..MaxConnections,
// a next_byte outside its recomputed range) gives false with a message, and the job starts from
// scratch. So does a validator file that shows another version of the file (another size, or
// a validator the server no longer gives); a state file without one (written before there
// were any) is taken as it is.
bool ReadJobState(DownloadJob* job);

// Checks the blocks written to since their last check that are now complete (no connection
// and no waiting span holds any of their bytes): a good one is marked, a bad one is fetched
// again (its bytes no longer counted) and the URL that alone wrote it dropped. With all,
// every block of the file is looked at (a resume). Fails the job when a block cannot be had.
void CheckBlocks(DownloadJob* job, bool all = false);

// Drops source u of a job with several URLs for the rest of the job: its connections stop, and
// when no URL is left the job fails, naming each and why it went.
void DropSource(DownloadJob* job, int u, FailureKind kind, int32_t server_status,
                const std::string& why);

// Resizes the connection array to count entries (keeping connection 0, clearing the others)
// and sets config.connection_count. Only before StartJob.
void ResizeConnections(DownloadJob* job, int count);
