#include "net/tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "net/tcp.h"
#include "net/url.h"

struct TlsClient {
  std::mutex mutex;
  SSL_CTX* context = nullptr;
  // The newest resumable session per "host:port"; each holds one reference.
  std::map<std::string, SSL_SESSION*> sessions;

  ~TlsClient() {
    for (auto& [key, session] : sessions) SSL_SESSION_free(session);
    SSL_CTX_free(context);
  }
};

namespace {

// What the socket BIO knows of its socket.
struct SocketIo {
  int fd = -1;
  bool eof = false;
  int error = 0;  // errno of the last send or receive that failed other than for want of data
};

}  // namespace

struct TlsStream {
  TlsClient* client = nullptr;
  SSL* ssl = nullptr;
  SocketIo io;
  std::string session_key;  // "host:port"
  bool pending = false;     // received bytes may wait inside OpenSSL
  bool broken = false;      // a fatal error: no close_notify, no further use
  int ended = 1;            // 1 while open; 0 once the peer ended it, -1 after an error
};

namespace {

// OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE on a connection the peer
// has closed; this one sends with MSG_NOSIGNAL, so the library never touches the process's
// signal handling.
int SocketWrite(BIO* bio, const char* data, size_t length, size_t* written) {
  auto* io = static_cast<SocketIo*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t n = send(io->fd, data, length, MSG_NOSIGNAL);
    if (n >= 0) {
      *written = static_cast<size_t>(n);
      return 1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_write(bio);
    } else {
      io->error = errno;
    }
    return 0;
  }
}

int SocketRead(BIO* bio, char* data, size_t length, size_t* read) {
  auto* io = static_cast<SocketIo*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t n = recv(io->fd, data, length, 0);
    if (n > 0) {
      *read = static_cast<size_t>(n);
      return 1;
    }
    if (n == 0) {
      io->eof = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_read(bio);
    } else {
      io->error = errno;
    }
    return 0;
  }
}

long SocketControl(BIO* bio, int command, long, void*) {
  auto* io = static_cast<SocketIo*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return io->eof ? 1 : 0;
    default:
      return 0;
  }
}

BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tolvane socket");
    if (m != nullptr) {
      BIO_meth_set_write_ex(m, SocketWrite);
      BIO_meth_set_read_ex(m, SocketRead);
      BIO_meth_set_ctrl(m, SocketControl);
    }
    return m;
  }();
  return method;
}

std::string LastErrorReason(const char* fallback) {
  unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason != nullptr ? reason : fallback;
}

// Keeps the newest resumable session the server gave for the stream's host and port. Called
// by OpenSSL on the thread of the connection, which may run beside the job's other set-ups.
int KeepSession(SSL* ssl, SSL_SESSION* session) {
  auto* stream = static_cast<TlsStream*>(SSL_get_app_data(ssl));
  if (stream == nullptr || !SSL_SESSION_is_resumable(session)) return 0;
  std::lock_guard<std::mutex> hold(stream->client->mutex);
  SSL_SESSION*& kept = stream->client->sessions[stream->session_key];
  if (kept != nullptr) SSL_SESSION_free(kept);
  kept = session;
  return 1;  // the reference is ours now
}

// What the default trust store is made from: the file and folder OpenSSL's default paths name
// (SSL_CERT_FILE and SSL_CERT_DIR apply) and the file's and folder's identity and age, so that a
// changed setting or a rewritten bundle makes a new store.
std::string TrustSettings() {
  const char* file_env = getenv(X509_get_default_cert_file_env());
  const char* dir_env = getenv(X509_get_default_cert_dir_env());
  const std::string file = file_env != nullptr ? file_env : X509_get_default_cert_file();
  const std::string dir = dir_env != nullptr ? dir_env : X509_get_default_cert_dir();
  std::string key = file + '\n' + dir;
  for (const std::string& path : {file, dir}) {
    struct stat info{};
    if (stat(path.c_str(), &info) != 0) {
      key += "\n-";
      continue;
    }
    key += '\n' + std::to_string(info.st_dev) + ':' + std::to_string(info.st_ino) + ':' +
           std::to_string(info.st_size) + ':' + std::to_string(info.st_mtim.tv_sec) + '.' +
           std::to_string(info.st_mtim.tv_nsec);
  }
  return key;
}

// The default trust store, with a reference for the caller. Loading it parses every certificate
// of the system's bundle (tens of milliseconds), so the jobs of a process share the one made for
// the same settings instead of each loading its own. Null when it cannot be made.
X509_STORE* SharedTrustStore() {
  static std::mutex mutex;
  static std::string settings;
  static X509_STORE* store = nullptr;
  const std::string now = TrustSettings();
  std::lock_guard<std::mutex> hold(mutex);
  if (store == nullptr || settings != now) {
    X509_STORE* made = X509_STORE_new();
    if (made == nullptr || X509_STORE_set_default_paths(made) != 1) {
      X509_STORE_free(made);
      return nullptr;
    }
    X509_STORE_free(store);  // contexts still using it hold their own references
    store = made;
    settings = now;
  }
  return X509_STORE_up_ref(store) == 1 ? store : nullptr;
}

SSL_CTX* ContextOf(TlsClient* client, std::string* error) {
  std::lock_guard<std::mutex> hold(client->mutex);
  if (client->context != nullptr) return client->context;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  X509_STORE* trust = context != nullptr ? SharedTrustStore() : nullptr;
  if (context == nullptr || trust == nullptr || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
    *error = "TLS cannot be set up: " + LastErrorReason("out of memory");
    X509_STORE_free(trust);
    SSL_CTX_free(context);
    return nullptr;
  }
  SSL_CTX_set_cert_store(context, trust);  // takes the reference
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(context,
                                 SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context, KeepSession);
  // Whole records and more per read: fewer system calls on a fast transfer.
  SSL_CTX_set_read_ahead(context, 1);
  client->context = context;
  return context;
}

bool IsAddress(const char* host) {
  unsigned char scratch[16];
  return inet_pton(AF_INET, host, scratch) == 1 || inet_pton(AF_INET6, host, scratch) == 1;
}

// The names a certificate carries (subject alternative names), for a mismatch message. The
// text comes from the server: only printable characters, and not too many of them.
std::string NamesOf(X509* certificate) {
  std::string names;
  auto* list = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  if (list == nullptr) return names;
  for (int i = 0; i < sk_GENERAL_NAME_num(list) && names.size() < 200; ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(list, i);
    std::string one;
    if (name->type == GEN_DNS) {
      const unsigned char* data = ASN1_STRING_get0_data(name->d.dNSName);
      int length = ASN1_STRING_length(name->d.dNSName);
      for (int k = 0; k < length && k < 100; ++k) {
        one += data[k] > 0x20 && data[k] < 0x7f ? static_cast<char>(data[k]) : '?';
      }
    } else if (name->type == GEN_IPADD) {
      char text[INET6_ADDRSTRLEN] = "";
      int length = ASN1_STRING_length(name->d.iPAddress);
      const unsigned char* data = ASN1_STRING_get0_data(name->d.iPAddress);
      if (length == 4 || length == 16) {
        inet_ntop(length == 4 ? AF_INET : AF_INET6, data, text, sizeof text);
      }
      one = text;
    }
    if (one.empty()) continue;
    if (!names.empty()) names += ", ";
    names += one;
  }
  GENERAL_NAMES_free(list);
  return names;
}

// Why the socket failed under OpenSSL, which reports only that it did (SSL_ERROR_SYSCALL).
std::string SocketFailure(const SocketIo& io) {
  if (io.error == ECONNRESET) return "the server reset the connection";
  if (io.error != 0) return strerror(io.error);
  return "the server closed the connection";
}

std::string HandshakeFailure(SSL* ssl, int code, const SocketIo& io, const char* host, int port,
                             bool* untrusted) {
  unsigned long last = ERR_peek_last_error();
  if (last != 0 && ERR_GET_REASON(last) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
    *untrusted = true;
    long result = SSL_get_verify_result(ssl);
    std::string text = std::string("Certificate of ") + host + " not trusted: " +
                       X509_verify_cert_error_string(result);
    if (result == X509_V_ERR_HOSTNAME_MISMATCH || result == X509_V_ERR_IP_ADDRESS_MISMATCH) {
      STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
      X509* leaf = chain != nullptr && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
      std::string names = leaf != nullptr ? NamesOf(leaf) : "";
      if (!names.empty()) text += " (it is issued for " + names + ")";
    }
    return text;
  }
  // A failed socket is the cause whatever OpenSSL queued after it.
  std::string reason = io.error != 0 || (code == SSL_ERROR_SYSCALL && last == 0)
                           ? SocketFailure(io)
                           : LastErrorReason("unknown error");
  return "TLS handshake with " + std::string(host) + ":" + std::to_string(port) +
         " failed: " + reason;
}

// Waits for what OpenSSL asked for. False when woken or on an error.
bool WaitForIo(const TlsStream* stream, int code, int wake_fd) {
  short events = code == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
  return NetWait(stream->io.fd, events, -1, wake_fd) == 1;
}

void Free(TlsStream* stream) {
  if (stream == nullptr) return;
  SSL_free(stream->ssl);
  ERR_clear_error();  // the error queue is per thread: leave nothing behind for others
  delete stream;
}

}  // namespace

TlsClient* NewTlsClient() { return new TlsClient(); }

void FreeTlsClient(TlsClient* client) { delete client; }

TlsClient* DefaultTlsClient() {
  static TlsClient* client = NewTlsClient();
  return client;
}

TlsStream* TlsConnect(TlsClient* client, int socket, const char* host, int port, int wake_fd,
                      std::string* error, bool* untrusted) {
  bool refused = false;
  if (untrusted == nullptr) untrusted = &refused;
  *untrusted = false;
  if (client == nullptr) client = DefaultTlsClient();
  ERR_clear_error();
  SSL_CTX* context = ContextOf(client, error);
  BIO_METHOD* method = SocketMethod();
  if (context == nullptr) return nullptr;
  // "localhost." names the host "localhost": SNI carries no trailing dot (RFC 6066), a
  // certificate names hosts without one, and both spellings share one session.
  const std::string name = HostForMatching(host);
  auto* stream = new TlsStream();
  stream->client = client;
  stream->io.fd = socket;
  stream->session_key = name + ":" + std::to_string(port);
  stream->ssl = SSL_new(context);
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (stream->ssl == nullptr || bio == nullptr) {
    BIO_free(bio);
    *error = "TLS cannot be set up: out of memory";
    Free(stream);
    return nullptr;
  }
  BIO_set_data(bio, &stream->io);
  BIO_set_init(bio, 1);
  SSL_set_bio(stream->ssl, bio, bio);
  SSL_set_app_data(stream->ssl, stream);

  bool configured;
  if (IsAddress(name.c_str())) {
    // No SNI for an address (RFC 6066); the certificate must name the address itself.
    configured = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream->ssl), name.c_str()) == 1;
  } else {
    SSL_set_hostflags(stream->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    configured = SSL_set_tlsext_host_name(stream->ssl, name.c_str()) == 1 &&
                 SSL_set1_host(stream->ssl, name.c_str()) == 1;
  }
  if (!configured) {
    *error = "TLS cannot be set up for the host name " + std::string(host);
    Free(stream);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(client->mutex);
    auto kept = client->sessions.find(stream->session_key);
    if (kept != client->sessions.end()) SSL_set_session(stream->ssl, kept->second);
  }

  int flags = fcntl(socket, F_GETFL);
  if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) {
    *error = "TLS cannot be set up: the socket cannot wait without blocking";
    Free(stream);
    return nullptr;
  }
  SSL_set_connect_state(stream->ssl);
  for (;;) {
    // Asked on every pass: a server that keeps sending may never leave OpenSSL wanting data.
    if (NetWoken(wake_fd)) {
      *error = "TLS handshake with " + std::string(host) + ":" + std::to_string(port) +
               " abandoned";
      Free(stream);
      return nullptr;
    }
    ERR_clear_error();
    int rc = SSL_connect(stream->ssl);
    if (rc == 1) break;
    int code = SSL_get_error(stream->ssl, rc);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
      if (WaitForIo(stream, code, wake_fd)) continue;
      *error = "TLS handshake with " + std::string(host) + ":" + std::to_string(port) +
               " abandoned";
    } else {
      *error = HandshakeFailure(stream->ssl, code, stream->io, host, port, untrusted);
    }
    Free(stream);
    return nullptr;
  }
  ERR_clear_error();
  return stream;
}

ssize_t TlsSend(TlsStream* stream, const void* data, size_t length, int wake_fd) {
  const char* p = static_cast<const char*>(data);
  size_t sent = 0;
  while (sent < length && !stream->broken) {
    if (NetWoken(wake_fd)) return -1;
    ERR_clear_error();
    size_t n = 0;
    int rc = SSL_write_ex(stream->ssl, p + sent, length - sent, &n);
    if (rc == 1) {
      sent += n;
      continue;
    }
    int code = SSL_get_error(stream->ssl, rc);
    if ((code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) &&
        WaitForIo(stream, code, wake_fd)) {
      continue;
    }
    if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) stream->broken = true;
    ERR_clear_error();
    return -1;
  }
  return stream->broken ? -1 : static_cast<ssize_t>(sent);
}

ssize_t TlsReceive(TlsStream* stream, void* data, size_t length, int wake_fd) {
  for (;;) {
    // Bytes may wait inside OpenSSL or keep coming on the socket, so the wake-up is looked at
    // before every read, not only when there is nothing to read.
    if (NetWoken(wake_fd)) return -1;
    ssize_t n = TlsReceiveReady(stream, data, length);
    if (n != TlsNothingYet) return n;
    if (!WaitForIo(stream, SSL_ERROR_WANT_READ, wake_fd)) return -1;
  }
}

ssize_t TlsReceiveReady(TlsStream* stream, void* data, size_t length) {
  if (stream->ended != 1) return stream->ended;
  char* p = static_cast<char*>(data);
  size_t total = 0;
  stream->pending = false;
  while (total < length) {
    ERR_clear_error();
    size_t n = 0;
    int rc = SSL_read_ex(stream->ssl, p + total, length - total, &n);
    if (rc == 1) {
      total += n;
      continue;
    }
    int code = SSL_get_error(stream->ssl, rc);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
      return total > 0 ? static_cast<ssize_t>(total) : TlsNothingYet;
    }
    // The end or an error: reported now, or on the next call when bytes came before it.
    stream->ended = code == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    if (stream->ended < 0) stream->broken = true;
    ERR_clear_error();
    if (total == 0) return stream->ended;
    stream->pending = true;
    return static_cast<ssize_t>(total);
  }
  stream->pending = SSL_has_pending(stream->ssl) == 1;
  return static_cast<ssize_t>(total);
}

bool TlsPending(const TlsStream* stream) { return stream != nullptr && stream->pending; }

bool TlsSessionReused(const TlsStream* stream) {
  return stream != nullptr && SSL_session_reused(stream->ssl) == 1;
}

void TlsClose(TlsStream* stream) {
  if (stream == nullptr) return;
  if (!stream->broken) {
    // One attempt, without waiting: the socket is closed right after.
    ERR_clear_error();
    SSL_shutdown(stream->ssl);
  }
  Free(stream);
}
