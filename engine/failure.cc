// Why a job failed, in the kinds a caller can act on.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "engine/format.h"
#include "engine/job.h"

void FailJob(DownloadJob* job, FailureKind kind, int32_t server_status, const char* format, ...) {
  va_list values;
  va_start(values, format);
  std::string text = FormatStringV(format, values);
  va_end(values);
  QueueJobMessage(job, "%s", text.c_str());
  job->completion = -1;
  std::string reason = text;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  job->failure = DownloadFailure{kind, reason, server_status};
}

FailureKind LocalFileFailure(int error) {
  return error == ENOSPC || error == EDQUOT ? FailureKind::DiskFull : FailureKind::LocalFile;
}

FailureKind ConnectionFailure(const Connection* c, int32_t* server_status) {
  const bool http = c->protocol != Ftp || c->via_proxy != 0;
  const int code = http ? c->http.status : c->ftp.reply_code;
  *server_status = code > 0 ? code : 0;
  if (http) {
    if (c->http.too_long) {
      // Refused here before anything was sent: no try will go better.
      *server_status = 0;
      return FailureKind::BadRequest;
    }
    if (c->http.untrusted) {
      *server_status = 0;
      return FailureKind::Certificate;
    }
    if (!c->http.answered) {
      *server_status = 0;
      return FailureKind::Network;
    }
    if (code == 404 || code == 410) return FailureKind::NotFound;
    return FailureKind::ServerRefused;
  }
  // An FTP control connection keeps the code of its last good reply through a later loss.
  if (code < 400) {
    *server_status = 0;
    return FailureKind::Network;
  }
  return code == 550 ? FailureKind::NotFound : FailureKind::ServerRefused;
}
