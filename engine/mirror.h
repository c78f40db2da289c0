// Mirror search and speed test: other URLs of the same file are asked of a file-search web
// service, every candidate is probed in parallel for its size and answer time, and the
// fastest ones become the URL list of a job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/config.h"

// Position of the last "<a href=" in the first length bytes of line, or -1 when none.
int FindLastLink(const char* line, int length);

// The result URLs of a search reply, in list order: the lines after the one holding
// "<pre class=list" up to the next "</pre>", each giving the text between its last "<a href="
// and the next space. Lines without a link give nothing. A reply without a list gives none.
std::vector<std::string> ParseMirrorList(const char* reply);

// The search request for a file name and size, below config->mirror_search_url.
std::string MirrorSearchUrl(const EngineConfig* config, const char* file_name, int64_t size);


#include "engine/job.h"

// The mirror mode of the command front end: returns the job, or null after "File not found"
// (through callback, with context) when url cannot be probed.
DownloadJob* CreateMirrorJob(EngineConfig* config, const char* url, MessageCallback callback,
                             const char* context, int stop_fd = -1);
