// URLs and the per-transfer connection record.
#pragma once

#include <cstdint>
#include <string>

#include "net/config.h"
#include "net/ftp.h"
#include "net/http.h"

enum Protocol : int32_t { Ftp = 1, Http = 2, Https = 3 };

struct TlsClient;

// The password used for the anonymous FTP login when a URL names no user.
extern const char DefaultAnonymousPassword[];

struct Connection {
  EngineConfig* config = nullptr;  // the job's configuration, not owned
  int protocol = 0;                // Protocol
  int port = 0;
  int via_proxy = 0;
  std::string host;
  std::string directory;  // begins and ends with "/"
  std::string file;       // after the last slash, query included; may be empty
  std::string user;
  std::string password;
  FtpChannel ftp;
  HttpChannel http;
  int64_t size = UnknownSize;  // UnknownSize when not learned
  int64_t next_byte = 0;       // next byte this connection is to fetch
  int64_t last_byte = 0;       // last byte (inclusive); 0 = to the end of the file
  // The last byte the next HTTP request asks for when it is to stop short of last_byte (so
  // that the rest of the range can still be handed to another connection without fetching it
  // twice); -1: up to last_byte. The probe's request ends here too.
  int64_t request_last = -1;
  // The first byte the probe asks for (the file's start, or a ranges job's first span).
  int64_t probe_first = 0;
  int data_socket = -1;        // -1 when none
  int enabled = 0;
  int supported = 0;  // 1 when the server honours byte ranges
  int last_activity = 0;
  std::string message;  // the current failure text of the channel in use
  const char* local_interface = nullptr;  // null: no binding
  int setup_state = 0;
  void* setup_thread = nullptr;  // engine: its set-up thread's record
  // Wake-up descriptor that cuts short every blocking network wait of this connection
  // (see net/tcp.h); -1 for none. Copied into the channels like local_interface.
  int wake_fd = -1;
  // Validator sent as If-Range with every ranged HTTP request (a strong ETag or a
  // Last-Modified date), so that a changed file is answered whole instead of mixed; null or
  // empty for none. Not owned.
  const char* if_range = nullptr;
  // After an HTTP probe: 1 when the probe's answer is the file from byte 0 and its body waits
  // unread on the open connection, to be taken as the first transfer; probe_body_end is the
  // last byte that answer carries (-1 when it runs to the end of the stream).
  int probe_body = 0;
  int64_t probe_body_end = -1;
  // TLS settings and session cache shared by a job's connections, not owned; null: the
  // process-wide one. Copied into the HTTP channel like local_interface.
  TlsClient* tls_client = nullptr;
};

// Fills protocol, port, host, directory, file, user and password from text.
// Returns true when the resulting port is greater than 0. The scheme before "://" is read whole
// and without regard to case: "http", "https" and "ftp" are known; any other scheme fails with
// no field changed. A text without a scheme is an FTP address.
bool ParseUrl(Connection* connection, const std::string& text);

// Why ParseUrl refuses text, in a sentence for people ("" when it does not).
std::string DescribeUrlProblem(const std::string& text);

// "http", "https" or "ftp".
const char* SchemeName(int protocol);

// The connection's URL, password in clear: a job needs it to
// reconnect. Use FormatUrlForDisplay for anything shown to people.
std::string FormatUrl(const Connection* connection);

// The same URL with any password replaced by "***".
std::string FormatUrlForDisplay(const Connection* connection);

// A host name as it is compared with names the user or a certificate gives: "localhost." and
// "localhost" are one host (the trailing dot only anchors the name at the DNS root), so one
// trailing dot is left out. Lower case is the caller's business.
std::string HostForMatching(const std::string& host);

// Masks the password of a URL text ("user:secret@" becomes "user:***@").
std::string MaskUrlPassword(const std::string& url);

// text with each space written as "%20".
std::string EncodeSpaces(const std::string& text);

// Rewrites text in place, "%XX" becoming one byte; a decoded NUL ends the text.
void DecodePercent(std::string* text);
