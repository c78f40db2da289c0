// Fetching small documents from the publisher's site (the update check's files, the catalogue,
// icons) through the download engine: one connection, the engine's TLS, proxy, redirect and
// retry rules, bounded in size and in time.
#pragma once

#include <cstdint>
#include <string>

// Result codes of the fetches.
enum FetchResult {
  kFetchOk = 0,        // the whole document arrived
  kFetchNetwork = 1,   // no connection, a transfer error, a timeout or a refused protocol
  kFetchHttpError = 2, // the server answered with a status of 400 or more
  kFetchFile = 3,      // the file could not be written (for instance, its folder is missing)
  kFetchTooLarge = 4,  // the document is larger than the bound
};

// Bounds on one fetch.
inline constexpr int64_t DefaultFetchLimit = int64_t{256} << 20;  // bytes
inline constexpr int FetchTimeLimitSeconds = 600;                 // the whole transfer

// Fetches url into path. The document is received beside path (in a hidden folder of its own,
// with the engine's state file) and moved over path only when complete, so a failure leaves
// whatever path held before and never stores an error page or a partial document. Redirects
// are followed as the engine follows them (never from https to http). why, when given, gets the
// engine's reason for a failure.
int DownloadUrlToFile(const std::string& url, const std::string& path, int64_t max_bytes = DefaultFetchLimit,
                      std::string* why = nullptr);

// Fetches url into memory: at most max_bytes, received in a hidden folder of its own inside
// scratch_folder (which must exist) that is removed again either way.
int FetchToMemory(const std::string& url, const std::string& scratch_folder, int64_t max_bytes,
                  std::string* body, std::string* why = nullptr);

// Removes what fetches cut off by the end of the process left in folder: the hidden
// ".<name>.fetch-XXXXXX" folders and the files in them, never following a link. Call it only
// while no fetch into folder runs (the launcher: at start, under its data folder's lock).
// Returns how many folders it removed.
int RemoveFetchLeftovers(const std::string& folder);
