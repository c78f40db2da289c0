// One launcher per data folder, whatever route reaches it. The first launcher takes an exclusive
// lock (flock, so a killed launcher frees it) on a file inside the data folder itself and holds
// it for its whole life; it listens on a local socket named from the folder's identity (device
// and inode of the resolved folder, not its spelling) and writes the socket's path into the lock
// file. A later start that finds the lock held connects to the socket the lock file names (or,
// before it is written, to the one it would name itself), checks that the peer is the same user,
// passes its activation token (Wayland's XDG_ACTIVATION_TOKEN) and ends; the running launcher
// brings its window to the front. Two starts that see different runtime folders (a desktop
// session beside cron or ssh) thus still meet.
//
// The lock is what keeps a second launcher out: a start that cannot take it never listens,
// never removes a socket or a folder and never cleans up, whether or not the hand-over worked.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // The lock file inside the data folder; its first line is the listening launcher's socket.
  static constexpr char kLockFileName[] = ".tolvane.lock";
  // The socket in the data folder itself, used when neither socket folder below is fit.
  static constexpr char kDataFolderSocketName[] = ".tolvane.socket";

  // Where the socket may go, in this order: runtime, when it is an absolute path to a folder of
  // this user that nobody else may write to; <temp>/tolvane-<uid>, made private to this user
  // and used only when it is this user's own (never another user's, never a link); else the
  // data folder.
  struct Folders {
    QString runtime;  // $XDG_RUNTIME_DIR, may be empty
    QString temp;     // $TMPDIR when absolute, else /tmp
  };
  static Folders FoldersFromEnvironment();

  // The socket's file name in a socket folder: net.brindlecove.Tolvane-<16 hex digits of a hash
  // of the folder's device and inode>; empty when data_folder cannot be examined.
  static QString SocketFileName(const QString& data_folder);

  SingleInstance(QString data_folder, Folders folders, QObject* parent = nullptr);
  // Stops listening (removing its own socket) before it lets go of the lock.
  ~SingleInstance() override;

  enum class Role {
    kFirst,          // this launcher holds the lock: it may clean up and show its window
    kHandedOver,     // a running launcher took the token: this start ends (status 0)
    kNotResponding,  // the lock is held but nobody took the token in time: end, touch nothing
    kFailed,         // the data folder or its lock could not be had: error() says why
  };

  // Makes the data folder when it is missing, then either takes its lock (kFirst) or hands
  // token to the launcher that holds it, trying for a bounded time. kFirst with a non-empty
  // error(): the lock is held but no socket could be made, so later starts cannot hand over.
  Role Claim(const QByteArray& token);

  const QString& error() const { return error_; }
  // The socket this launcher listens on; empty unless kFirst with a socket.
  const QString& socketPath() const { return socket_path_; }

 signals:
  // A later start asked this launcher to come to the front, with its activation token (may be
  // empty).
  void activationRequested(const QByteArray& token);

 private:
  bool TakeLock();
  void Listen();
  bool ListenAt(const QString& path);
  void OnConnection();

  QString data_folder_;
  Folders folders_;
  QString socket_name_;  // the identity-based file name
  int lock_fd_ = -1;
  bool locked_ = false;
  QLocalServer* server_ = nullptr;
  QString socket_path_;
  QString error_;
};
