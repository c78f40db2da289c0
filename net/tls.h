// TLS for the HTTP client, on OpenSSL: a client context per job (verification rules and a cache
// of sessions, so that a job's later connections resume the first one's session instead of each
// making a full handshake) and a stream per connection. The trust store is loaded once for the
// process and shared by every context, until the settings or files it came from change.
//
// Every wait polls the wake-up descriptor beside the socket, as the plain socket calls of
// net/tcp.h do, and every pass of a handshake, send or receive looks at it first, even when
// bytes are waiting, so a stop or a set-up time-out ends a handshake or a receive at once. The
// socket is switched to non-blocking mode for good; nothing here raises SIGPIPE.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

struct TlsClient;
struct TlsStream;

// A client context. Its OpenSSL state, the trust store included, is made on first use, so a
// plain download loads nothing. Thread-safe: a job's set-up threads share one.
TlsClient* NewTlsClient();
void FreeTlsClient(TlsClient* client);
// The process's own context, for connections that carry none.
TlsClient* DefaultTlsClient();

// TLS over the connected socket to host (a name or a dotted address) and port: TLS 1.2 or
// newer, SNI for a name, the chain verified against the system's trust store (OpenSSL's default
// paths, so SSL_CERT_FILE and SSL_CERT_DIR apply) and the certificate checked against host.
// A session the client kept for host:port is offered for resumption. Returns the stream, or
// null with *error saying why in one line without a line end; *untrusted (when given) then
// tells whether the reason is the server's certificate.
TlsStream* TlsConnect(TlsClient* client, int socket, const char* host, int port, int wake_fd,
                      std::string* error, bool* untrusted = nullptr);

// Sends the whole buffer. Returns length, or -1 on an error or when woken.
ssize_t TlsSend(TlsStream* stream, const void* data, size_t length, int wake_fd);

// Receives at most length bytes, waiting as long as it takes: the count, 0 when the peer ended
// the session (close_notify), -1 on an error (a connection cut without close_notify included)
// or when woken.
ssize_t TlsReceive(TlsStream* stream, void* data, size_t length, int wake_fd);

// Receives what has arrived, without waiting, up to length bytes: the count, 0 when the peer
// ended the session, -1 on an error, TlsNothingYet when no whole record is there yet.
inline constexpr ssize_t TlsNothingYet = -2;
ssize_t TlsReceiveReady(TlsStream* stream, void* data, size_t length);

// True when received bytes wait inside the stream: the next TlsReceiveReady may return data
// although the socket will not become readable for them.
bool TlsPending(const TlsStream* stream);

// True when the handshake resumed an earlier session.
bool TlsSessionReused(const TlsStream* stream);

// Ends the session (close_notify when it is healthy) and frees the stream. The socket stays
// open for its owner to close.
void TlsClose(TlsStream* stream);
