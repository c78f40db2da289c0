#include "engine/mirror.h"

#include "engine/front_end.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kLinkMark[] = "<a href=";
constexpr int kLinkMarkLength = 8;

// A file name goes into the query as it is, except the bytes that would end the value or
// break the request line; percent escapes already in the name stay as they are.
std::string EscapeQueryValue(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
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

std::string MirrorSearchUrl(const EngineConfig* config, const char* file_name, int64_t size) {
  std::string base = config->mirror_search_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  char request[TextCapacity];
  snprintf(request, sizeof request,
           "%s/cgi-bin/s?q=%s&w=a&l=en&t=f&e=on&m=%i&o=n&s1=%lld&s2=%lld&x=15&y=15",
           base.c_str(), EscapeQueryValue(file_name).c_str(), config->mirror_query_count,
           static_cast<long long>(size), static_cast<long long>(size));
  return request;
}

// Until the search and the speed probes are wired in, the given URL is the only candidate; it
// must still answer, as the search's own first probe requires.
DownloadJob* CreateMirrorJob(EngineConfig* config, const char* url, MessageCallback callback,
                             const char* context, int stop_fd) {
  DownloadJob* job = CreateJob(config, 0, nullptr, url, stop_fd);
  if (job->completion == -1) {
    CloseJob(job);
    EmitMessage(callback, context, "File not found\n");
    return nullptr;
  }
  return job;
}
