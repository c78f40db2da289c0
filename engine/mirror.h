// Mirror search and speed test: other URLs of the same file are asked of a file-search web
// service, every candidate is probed in parallel for its size and answer time, and the
// fastest ones become the URL list of a job.
#pragma once

#include <string>
#include <vector>

#include "engine/download.h"
#include "engine/records.h"

struct DownloadJob;

// Position of the last "<a href=" in the first length bytes of line, or -1 when none.
int FindLastLink(const char* line, int length);

// The result URLs of a search reply, in list order: the lines after the one holding
// "<pre class=list" up to the next "</pre>", each giving the text between its last "<a href="
// and the next space. Lines without a link give nothing. A reply without a list gives none.
std::vector<std::string> ParseMirrorList(const char* reply);

// The search request for a file name and size, below config->mirror_search_url.
std::string MirrorSearchUrl(const EngineConfig* config, const std::string& file_name,
                            int64_t size);

// Sort order for std::sort: usable candidates (positive speed) first, fastest first, then the
// others.
bool CompareMirrors(const MirrorCandidate& a, const MirrorCandidate& b);

// Probes url (entry 0, which carries the config) and asks the search service for other URLs
// of the same file. Fills entries from 0; the array holds config->mirror_query_count + 1
// entries. Returns the number of filled entries (at least 1), or -1 when url itself cannot be
// probed. stop_fd (readable once the task is being stopped; -1 for none) cuts the network
// waits short. The request to the service is given up after config->setup_timeout seconds.
int SearchMirrors(MirrorCandidate* entries, const char* url, int stop_fd = -1);

// One running probe: the candidate and the wake-up descriptor that ends its network waits.
struct MirrorProbe {
  MirrorCandidate* candidate;
  int wake_fd;
};

// Probes every filled entry whose speed is still 0, at most probe_parallelism at once, each
// bounded by probe_timeout seconds. Returns the number of usable entries, or 0 when a probe
// thread cannot be started. Every probe thread has ended when it returns. A stop (stop_fd
// readable) ends the measurement early.
int MeasureMirrors(MirrorCandidate* entries, int count, int stop_fd = -1);

// Body of one probe thread; its argument is a MirrorProbe.
void* MirrorProbeThread(void* probe);

// The mirror mode of a download: searches, measures, tells observer what it does and which
// servers it chose, then creates the job from the fastest candidates (CreateJob, which takes
// stop_fd too). Returns the job, or null after "File not found" when url cannot be probed.
DownloadJob* CreateMirrorJob(EngineConfig* config, const char* url, DownloadObserver& observer,
                             int stop_fd = -1);
