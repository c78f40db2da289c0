// One launcher per user and data folder. The first launcher listens on a local socket in
// $XDG_RUNTIME_DIR; a later start connects to it, passes its activation token (Wayland's
// XDG_ACTIVATION_TOKEN) and ends, and the running launcher brings its window to the front.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // The socket's full name: <runtime folder>/net.brindlecove.Tolvane-<16 hex digits of the data
  // folder's hash>, so launchers with different data folders (tests, portable use) do not meet.
  // runtime_folder empty: $XDG_RUNTIME_DIR, else a private folder under the temporary folder;
  // empty when that folder belongs to someone else (Claim then fails and the launcher runs alone).
  static QString ServerName(const QString& data_folder, const QString& runtime_folder = QString());

  explicit SingleInstance(QString server_name, QObject* parent = nullptr);
  ~SingleInstance() override;

  enum class Role { kFirst, kHandedOver, kFailed };

  // Either hands token to a launcher that already runs (kHandedOver: this process should end),
  // or starts listening for later starts (kFirst). kFailed: neither worked; `error` says why,
  // and the caller runs alone without the check.
  Role Claim(const QByteArray& token);

  const QString& error() const { return error_; }
  const QString& serverName() const { return server_name_; }

 signals:
  // A later start asked this launcher to come to the front, with its activation token (may be
  // empty).
  void activationRequested(const QByteArray& token);

 private:
  bool HandOver(const QByteArray& token);
  void OnConnection();

  QString server_name_;
  QLocalServer* server_ = nullptr;
  QString error_;
};
