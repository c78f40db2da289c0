// Fetching one URL into a file, for the update check. HTTP and HTTPS only, with the system's
// certificates and bounded time.
#pragma once

#include <string>

// Result codes of DownloadUrlToFile.
enum FetchResult {
  kFetchOk = 0,        // the file holds the whole document
  kFetchNetwork = 1,   // no connection, a transfer error, a timeout or a refused protocol
  kFetchHttpError = 2, // the server answered with a status of 400 or more
  kFetchFile = 3,      // the file could not be written (for instance, its folder is missing)
};

// Fetches url into path. The document is received into a temporary file beside path and moved
// over path only when complete, so a failure leaves whatever path held before and never stores
// an error page or a partial document. Follows up to five redirects within HTTP and HTTPS.
int DownloadUrlToFile(const std::string& url, const std::string& path);
