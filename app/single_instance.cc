#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QTimer>

#include <unistd.h>

#include "app/user_install.h"

namespace {

// Waits for each step of the hand-over, so a hung launcher cannot hold a new start for ever.
constexpr int kStepTimeoutMs = 5000;
// A request line is "activate <token>\n"; tokens are short.
constexpr qint64 kMaxRequest = 4096;
const QByteArray kRequest = "activate ";
const QByteArray kAnswer = "ok\n";

// Empty when no folder fit for the socket can be had.
QString RuntimeFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) return runtime;
  // No runtime folder (a bare session): a folder of our own, private to this user. One that
  // another user made there first (or a link) is not used: whoever owns it could answer for us.
  const QString own = QDir::tempPath() + QStringLiteral("/tolvane-%1").arg(getuid());
  QDir().mkdir(own);
  const QFileInfo info(own);
  if (info.isSymLink() || !info.isDir() || info.ownerId() != getuid()) return QString();
  QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return own;
}

}  // namespace

QString SingleInstance::ServerName(const QString& data_folder, const QString& runtime_folder) {
  const QString folder = runtime_folder.isEmpty() ? RuntimeFolder() : runtime_folder;
  if (folder.isEmpty()) return QString();
  const QString canonical = QFileInfo(data_folder).absoluteFilePath();
  const QByteArray hash =
      QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  return folder + QLatin1Char('/') + QString::fromLatin1(kLauncherAppId) + QLatin1Char('-') +
         QString::fromLatin1(hash);
}

SingleInstance::SingleInstance(QString server_name, QObject* parent)
    : QObject(parent), server_name_(std::move(server_name)) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::Role SingleInstance::Claim(const QByteArray& token) {
  if (server_name_.isEmpty()) {
    error_ = QStringLiteral("no private folder for the instance socket");
    return Role::kFailed;
  }
  // Two launchers started together must not both find nobody and both listen: the check and
  // the listening happen under a lock.
  QLockFile lock(server_name_ + QStringLiteral(".lock"));
  if (!lock.tryLock(kStepTimeoutMs)) {
    error_ = QStringLiteral("cannot lock %1.lock").arg(server_name_);
    return Role::kFailed;
  }
  if (HandOver(token)) return Role::kHandedOver;
  // Nobody answers: a socket left there belongs to a launcher that ended without removing it.
  QLocalServer::removeServer(server_name_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(server_name_)) {
    error_ = server_->errorString();
    delete server_;
    server_ = nullptr;
    return Role::kFailed;
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::OnConnection);
  return Role::kFirst;
}

bool SingleInstance::HandOver(const QByteArray& token) {
  QLocalSocket socket;
  socket.connectToServer(server_name_);
  if (!socket.waitForConnected(kStepTimeoutMs)) return false;
  QByteArray clean = token;
  clean.replace('\n', "").replace('\r', "");
  socket.write(kRequest + clean.left(kMaxRequest - kRequest.size() - 1) + '\n');
  if (!socket.waitForBytesWritten(kStepTimeoutMs)) return false;
  // The answer says the running launcher took the request; only then may this one end.
  QByteArray answer;
  while (answer.size() < kAnswer.size() && socket.waitForReadyRead(kStepTimeoutMs))
    answer += socket.readAll();
  return answer.startsWith(kAnswer);
}

void SingleInstance::OnConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    QPointer<QLocalSocket> guard(socket);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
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
    timer->start(kStepTimeoutMs);
  }
}
