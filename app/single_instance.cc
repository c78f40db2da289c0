#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "app/user_install.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a later start keeps trying to reach the launcher that holds the lock (it may be
// starting up, or busy) before it says that launcher does not answer.
constexpr auto kHandOverWait = std::chrono::seconds(10);
// Between two tries.
constexpr auto kRetryPause = std::chrono::milliseconds(100);
// How long the running launcher waits for a connected peer's request.
constexpr int kRequestTimeoutMs = 5000;
// A request line is "activate <token>\n"; tokens are short.
constexpr qint64 kMaxRequest = 4096;
const QByteArray kRequest = "activate ";
const QByteArray kAnswer = "ok\n";

QString ErrorText(int error) { return QString::fromLocal8Bit(strerror(error)); }

// The socket's file name for the folder with this device and inode.
QString IdentityName(dev_t device, ino_t inode) {
  const QByteArray identity = QByteArray::number(static_cast<qulonglong>(device)) + ':' +
                              QByteArray::number(static_cast<qulonglong>(inode));
  const QByteArray hash =
      QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(16);
  return QString::fromLatin1(kLauncherAppId) + QLatin1Char('-') + QString::fromLatin1(hash);
}

// A runtime folder is used only when it is this user's and nobody else may write to it.
bool RuntimeFolderFit(const QString& folder) {
  if (folder.isEmpty() || !folder.startsWith(QLatin1Char('/'))) return false;
  struct stat info;
  return stat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// <temp>/tolvane-<uid>, when it is this user's own folder and not a link; with make, it is made
// when missing and closed to others. Empty otherwise: a folder another user made there first
// could let that user answer for us, or watch.
QString FallbackFolder(const QString& temp, bool make) {
  if (temp.isEmpty()) return QString();
  const QString folder = temp + QStringLiteral("/tolvane-%1").arg(getuid());
  const QByteArray native = QFile::encodeName(folder);
  if (make) mkdir(native.constData(), 0700);
  const int fd = open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return QString();
  struct stat info;
  bool fit = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid();
  if (fit && (info.st_mode & 077) != 0) fit = make && fchmod(fd, 0700) == 0;
  close(fd);
  return fit ? folder : QString();
}

bool FillAddress(const QByteArray& path, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.constData(), static_cast<size_t>(path.size()));
  return true;
}

bool PeerIsThisUser(int fd) {
  ucred credentials = {};
  socklen_t length = sizeof credentials;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
         length == sizeof credentials && credentials.uid == getuid();
}

// A connected, non-blocking socket to path, or -1 with errno set.
int ConnectTo(const QByteArray& path) {
  sockaddr_un address;
  if (!FillAddress(path, &address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Waits until fd is ready for events; false at the deadline or on an error.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p = {fd, events, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Passes request to the launcher listening on path and waits for its answer until deadline.
// Only a peer of this same user hears the request.
bool HandOverTo(const QByteArray& path, const QByteArray& request, Clock::time_point deadline) {
  const int fd = ConnectTo(path);
  if (fd < 0) return false;
  bool ok = PeerIsThisUser(fd);
  qsizetype sent = 0;
  while (ok && sent < request.size()) {
    ok = WaitFor(fd, POLLOUT, deadline);
    if (!ok) break;
    const ssize_t n = send(fd, request.constData() + sent, static_cast<size_t>(request.size() - sent),
                           MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    ok = n > 0;
    if (ok) sent += n;
  }
  // The answer says the running launcher took the request; only then may this start end.
  QByteArray answer;
  while (ok && answer.size() < kAnswer.size() && WaitFor(fd, POLLIN, deadline)) {
    char buffer[16];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    answer.append(buffer, n);
  }
  close(fd);
  return ok && answer.startsWith(kAnswer);
}

// The socket path the lock holder wrote into the lock file: its first line, when whole.
QByteArray RecordedSocket(int lock_fd) {
  char buffer[512];
  const ssize_t n = pread(lock_fd, buffer, sizeof buffer, 0);
  if (n <= 0) return QByteArray();
  const QByteArray text(buffer, n);
  const qsizetype end = text.indexOf('\n');
  if (end <= 0 || text[0] != '/') return QByteArray();
  return text.left(end);
}

}  // namespace

SingleInstance::Folders SingleInstance::FoldersFromEnvironment() {
  Folders folders;
  folders.runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  folders.temp = qEnvironmentVariable("TMPDIR");
  if (!folders.temp.startsWith(QLatin1Char('/'))) folders.temp = QStringLiteral("/tmp");
  return folders;
}

QString SingleInstance::SocketFileName(const QString& data_folder) {
  struct stat info;
  if (data_folder.isEmpty() || stat(QFile::encodeName(data_folder).constData(), &info) != 0 ||
      !S_ISDIR(info.st_mode))
    return QString();
  return IdentityName(info.st_dev, info.st_ino);
}

SingleInstance::SingleInstance(QString data_folder, Folders folders, QObject* parent)
    : QObject(parent), data_folder_(std::move(data_folder)), folders_(std::move(folders)) {}

SingleInstance::~SingleInstance() {
  // The socket goes before the lock: once the lock is free, the name may be another's.
  delete server_;
  server_ = nullptr;
  if (lock_fd_ >= 0) close(lock_fd_);
}

bool SingleInstance::TakeLock() {
  if (data_folder_.isEmpty()) {
    error_ = QStringLiteral("no data folder (neither TOLVANE_DATA_DIR nor HOME is set)");
    return false;
  }
  const QByteArray native = QFile::encodeName(data_folder_);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(native.toStdString()), ignored);
  // A data folder reached through a link is the folder the link names: its identity, and the
  // lock file inside it, are the same by every route.
  const int folder = open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    error_ = QStringLiteral("cannot open the data folder %1: %2").arg(data_folder_, ErrorText(errno));
    return false;
  }
  struct stat info;
  if (fstat(folder, &info) != 0) {
    error_ = QStringLiteral("cannot examine the data folder %1: %2").arg(data_folder_, ErrorText(errno));
    close(folder);
    return false;
  }
  socket_name_ = IdentityName(info.st_dev, info.st_ino);
  // Never through a link, never blocking on something that is not a file.
  lock_fd_ = openat(folder, kLockFileName,
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  const int open_error = errno;
  close(folder);
  const QString lock_path = data_folder_ + QLatin1Char('/') + QLatin1String(kLockFileName);
  if (lock_fd_ < 0) {
    error_ = QStringLiteral("cannot open %1: %2").arg(lock_path, ErrorText(open_error));
    return false;
  }
  // The lock holder writes into the file: one with a second name could be any file of the user's.
  if (fstat(lock_fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
    error_ = QStringLiteral("%1 is not a plain file of its own").arg(lock_path);
    close(lock_fd_);
    lock_fd_ = -1;
    return false;
  }
  return true;
}

SingleInstance::Role SingleInstance::Claim(const QByteArray& token) {
  if (lock_fd_ < 0 && !TakeLock()) return Role::kFailed;
  if (locked_) return Role::kFirst;

  QByteArray clean = token;
  clean.replace('\n', "").replace('\r', "");
  const QByteArray request = kRequest + clean.left(kMaxRequest - kRequest.size() - 1) + '\n';
  // Where a running launcher may listen: where the lock file says, else where this start would
  // listen itself. Nothing is made or changed on the way.
  std::vector<QByteArray> own;
  if (RuntimeFolderFit(folders_.runtime))
    own.push_back(QFile::encodeName(folders_.runtime + QLatin1Char('/') + socket_name_));
  if (const QString fallback = FallbackFolder(folders_.temp, false); !fallback.isEmpty())
    own.push_back(QFile::encodeName(fallback + QLatin1Char('/') + socket_name_));

  const Clock::time_point deadline = Clock::now() + kHandOverWait;
  for (;;) {
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
      locked_ = true;
      Listen();
      return Role::kFirst;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      error_ = QStringLiteral("cannot lock %1/%2: %3")
                   .arg(data_folder_, QLatin1String(kLockFileName), ErrorText(errno));
      return Role::kFailed;
    }
    std::vector<QByteArray> places;
    if (QByteArray recorded = RecordedSocket(lock_fd_); !recorded.isEmpty()) places.push_back(recorded);
    for (const QByteArray& path : own)
      if (std::find(places.begin(), places.end(), path) == places.end()) places.push_back(path);
    for (const QByteArray& path : places)
      if (HandOverTo(path, request, deadline)) return Role::kHandedOver;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      error_ = QStringLiteral("another launcher holds %1/%2 but does not answer")
                   .arg(data_folder_, QLatin1String(kLockFileName));
      return Role::kNotResponding;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(left, kRetryPause));
  }
}

void SingleInstance::Listen() {
  // The places in order; a later one is looked at (the fallback folder made) only when the ones
  // before it cannot be used.
  const std::function<QString()> places[] = {
      [this] {
        return RuntimeFolderFit(folders_.runtime) ? folders_.runtime + QLatin1Char('/') + socket_name_
                                                  : QString();
      },
      [this] {
        const QString fallback = FallbackFolder(folders_.temp, true);
        return fallback.isEmpty() ? QString() : fallback + QLatin1Char('/') + socket_name_;
      },
      // Last, the data folder itself: this user's, and where every later start looks.
      [this] {
        const QString data = QFileInfo(data_folder_).canonicalFilePath();
        return data.isEmpty() ? QString() : data + QLatin1Char('/') + QLatin1String(kDataFolderSocketName);
      },
  };
  for (const auto& place : places) {
    if (const QString path = place(); !path.isEmpty() && ListenAt(path)) {
      // Later starts read where this launcher listens, whatever runtime folder they see. The
      // new line is written over the old one before the file is cut to it, so a reader sees one
      // whole line or another.
      const QByteArray line = QFile::encodeName(path) + '\n';
      if (pwrite(lock_fd_, line.constData(), static_cast<size_t>(line.size()), 0) == line.size())
        (void)!ftruncate(lock_fd_, line.size());
      return;
    }
  }
  (void)!ftruncate(lock_fd_, 0);
  error_ = QStringLiteral("no place for the instance socket; later starts cannot hand over");
}

bool SingleInstance::ListenAt(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  sockaddr_un address;
  if (!FillAddress(native, &address)) return false;
  struct stat info;
  if (lstat(native.constData(), &info) == 0) {
    // Only a socket of this user is ever removed, and only when nobody listens on it: under the
    // lock, that is one a launcher of this data folder left when it was killed.
    if (!S_ISSOCK(info.st_mode) || info.st_uid != getuid()) return false;
    const int probe = ConnectTo(native);
    if (probe >= 0) {
      close(probe);
      return false;
    }
    if (errno != ECONNREFUSED || unlink(native.constData()) != 0) return false;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return false;
  }
  // The socket is reachable by its owner alone (the peer is checked as well).
  if (chmod(native.constData(), 0600) != 0 || listen(fd, 16) != 0) {
    close(fd);
    unlink(native.constData());
    return false;
  }
  server_ = new QLocalServer(this);
  if (!server_->listen(fd)) {
    delete server_;
    server_ = nullptr;
    close(fd);
    unlink(native.constData());
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::OnConnection);
  socket_path_ = path;
  return true;
}

void SingleInstance::OnConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!PeerIsThisUser(static_cast<int>(socket->socketDescriptor()))) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    QPointer<QLocalSocket> guard(socket);
    connect(socket, &QLocalSocket::readyRead, this, [this, guard] {
      if (!guard) return;
      if (!guard->canReadLine()) {
        // A peer that sends a long line without an end is cut off.
        if (guard->bytesAvailable() > kMaxRequest) guard->abort();
        return;
      }
      const QByteArray line = guard->readLine(kMaxRequest).trimmed();
      if (!line.startsWith(kRequest.trimmed())) {
        guard->abort();
        return;
      }
      guard->write(kAnswer);
      guard->flush();
      guard->disconnectFromServer();
      emit activationRequested(line.mid(kRequest.size()).trimmed());
    });
    // A peer that connects and says nothing is dropped after a while.
    QTimer* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [guard] {
      if (guard) guard->abort();
    });
    timer->start(kRequestTimeoutMs);
  }
}
