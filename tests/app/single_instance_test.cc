// One launcher per data folder: a later start, by whatever route it reaches the folder, hands its
// activation token to the launcher holding the folder's lock and is told to end; one that gets no
// answer ends too and leaves the running launcher's socket alone; a killed launcher's socket
// does not stop the next one.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstring>
#include <thread>

#include "app/single_instance.h"
#include "tests/support/test_app.h"

namespace {

using Folders = SingleInstance::Folders;
using Role = SingleInstance::Role;

// A socket file at path: listening (a live launcher's) or closed at once (a killed one's).
int MakeSocket(const QString& path, bool listening) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const QByteArray native = QFile::encodeName(path);
  std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  if (listening && listen(fd, 4) == 0) return fd;
  close(fd);
  return -1;
}

QByteArray FirstLine(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readLine().trimmed();
}

class SingleInstanceTest : public testing::Test {
 protected:
  void SetUp() override {
    SharedTestApp("app_tests");
    root_ = QString::fromStdString(testing::TempDir()) + QStringLiteral("tolvane-instance-%1").arg(getpid());
    QDir(root_).removeRecursively();
    for (const char* sub : {"data", "runA", "runB", "tmp"}) ASSERT_TRUE(QDir().mkpath(root_ + "/" + sub));
    for (const char* sub : {"runA", "runB"}) chmod(QFile::encodeName(root_ + "/" + sub).constData(), 0700);
    ASSERT_TRUE(QFile::link(root_ + "/data", root_ + "/link"));
    data_ = root_ + "/data";
  }
  void TearDown() override { QDir(root_).removeRecursively(); }

  Folders Runtime(const char* sub) const { return {root_ + "/" + sub, root_ + "/tmp"}; }
  Folders NoRuntime() const { return {QString(), root_ + "/tmp"}; }
  QString OwnFallback() const { return root_ + QStringLiteral("/tmp/tolvane-%1").arg(getuid()); }

  // Claims on a thread of its own, as another process would, while this thread runs the first
  // launcher's events (or, with stalled, runs nothing, as a stopped launcher would).
  Role ClaimFromAnotherStart(const QString& data, const Folders& folders, const QByteArray& token,
                             bool stalled = false) {
    std::atomic<bool> done{false};
    Role role = Role::kFailed;
    std::thread second([&] {
      SingleInstance other(data, folders);
      role = other.Claim(token);
      done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!stalled && !done && timer.elapsed() < 60000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    second.join();
    return role;
  }

  QString root_;
  QString data_;
};

TEST_F(SingleInstanceTest, ALaterStartHandsItsTokenOverAndEnds) {
  SingleInstance first(data_, Runtime("runA"));
  QList<QByteArray> tokens;
  QObject::connect(&first, &SingleInstance::activationRequested,
                   [&tokens](const QByteArray& token) { tokens.append(token); });
  ASSERT_EQ(first.Claim(""), Role::kFirst) << first.error().toStdString();
  EXPECT_EQ(first.socketPath(), root_ + "/runA/" + SingleInstance::SocketFileName(data_));
  EXPECT_TRUE(first.socketPath().contains(QStringLiteral("/net.brindlecove.Tolvane-")));
  // Named from the folder, not from how it is written.
  EXPECT_EQ(SingleInstance::SocketFileName(root_ + "/link"), SingleInstance::SocketFileName(data_));
  EXPECT_EQ(SingleInstance::SocketFileName(root_ + "/runA/../data/"), SingleInstance::SocketFileName(data_));
  EXPECT_NE(SingleInstance::SocketFileName(root_ + "/runA"), SingleInstance::SocketFileName(data_));

  EXPECT_EQ(ClaimFromAnotherStart(data_, Runtime("runA"), "wayland-token-1"), Role::kHandedOver);
  EXPECT_EQ(ClaimFromAnotherStart(data_, Runtime("runA"), ""), Role::kHandedOver);
  // A token cannot smuggle a second request in.
  EXPECT_EQ(ClaimFromAnotherStart(data_, Runtime("runA"), "a\nactivate b"), Role::kHandedOver);
  QElapsedTimer timer;
  timer.start();
  while (tokens.size() < 3 && timer.elapsed() < 10000) QCoreApplication::processEvents();
  EXPECT_EQ(tokens, (QList<QByteArray>{"wayland-token-1", "", "aactivate b"}));
}

// Every way two starts can see one data folder differently still meets one launcher: the lock
// is in the folder, the socket's name comes from the folder's identity, and the lock file says
// where the running launcher listens. The later start deletes nothing of the first's.
TEST_F(SingleInstanceTest, EveryRouteToOneDataFolderReachesTheOneLauncher) {
  const bool root = getuid() == 0;
  struct Route {
    const char* name;
    Folders first;
    QString second_data;
    Folders second;
    bool foreign_fallback;  // another user made <temp>/tolvane-<uid> first
  };
  const Route routes[] = {
      {"the data folder through a link", Runtime("runA"), root_ + "/link", Runtime("runA"), false},
      {"first with a runtime folder, second without", Runtime("runA"), data_, NoRuntime(), false},
      {"first without a runtime folder, second with", NoRuntime(), data_, Runtime("runA"), false},
      {"two runtime folders", Runtime("runA"), data_, Runtime("runB"), false},
      {"another user's fallback folder", NoRuntime(), root_ + "/link", NoRuntime(), true},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    if (route.foreign_fallback) {
      if (!root) {
        std::printf("not root: the foreign fallback folder is not tried\n");
        continue;
      }
      QDir(OwnFallback()).removeRecursively();
      ASSERT_TRUE(QDir().mkdir(OwnFallback()));
      ASSERT_EQ(chown(QFile::encodeName(OwnFallback()).constData(), 65534, 65534), 0);
    }
    auto first = std::make_unique<SingleInstance>(data_, route.first);
    QByteArray token;
    QObject::connect(first.get(), &SingleInstance::activationRequested,
                     [&token](const QByteArray& t) { token = t; });
    ASSERT_EQ(first->Claim(""), Role::kFirst) << first->error().toStdString();
    const QString socket = first->socketPath();
    ASSERT_FALSE(socket.isEmpty()) << first->error().toStdString();
    EXPECT_EQ(FirstLine(data_ + "/" + SingleInstance::kLockFileName), QFile::encodeName(socket));
    if (route.first.runtime.isEmpty() && !route.foreign_fallback) {
      EXPECT_EQ(QFileInfo(socket).absolutePath(), OwnFallback());
      EXPECT_EQ(QFileInfo(OwnFallback()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    }

    EXPECT_EQ(ClaimFromAnotherStart(route.second_data, route.second, route.name), Role::kHandedOver);
    QElapsedTimer timer;
    timer.start();
    while (token.isEmpty() && timer.elapsed() < 10000) QCoreApplication::processEvents();
    EXPECT_EQ(token, QByteArray(route.name));
    EXPECT_TRUE(QFileInfo::exists(socket)) << "the first launcher's socket was removed";
    if (!route.first.runtime.isEmpty()) {
      EXPECT_FALSE(QFileInfo::exists(OwnFallback())) << "a fallback folder made without need";
    }

    if (route.foreign_fallback) {
      EXPECT_EQ(QFileInfo(socket).absolutePath(), data_) << "not in the other user's folder";
      const QFileInfo foreign(OwnFallback());
      EXPECT_EQ(foreign.ownerId(), 65534u);
      EXPECT_TRUE(QDir(OwnFallback()).isEmpty(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot));
      QDir(OwnFallback()).removeRecursively();
    }
    first.reset();
    EXPECT_FALSE(QFileInfo::exists(socket)) << "the launcher's orderly end removes its own socket";
    QDir(OwnFallback()).removeRecursively();
  }
}

// A first launcher that takes no request (stopped, or hung) keeps its place: the later start
// gives up after its bounded wait and removes nothing; once the first runs again, the next start
// hands over to it.
TEST_F(SingleInstanceTest, ALauncherThatDoesNotAnswerKeepsItsPlace) {
  SingleInstance first(data_, Runtime("runA"));
  ASSERT_EQ(first.Claim(""), Role::kFirst) << first.error().toStdString();
  const QString socket = first.socketPath();

  for (const Folders& folders : {Runtime("runA"), NoRuntime()})
    EXPECT_EQ(ClaimFromAnotherStart(data_, folders, "", /*stalled=*/true), Role::kNotResponding);
  EXPECT_TRUE(QFileInfo::exists(socket));
  EXPECT_EQ(FirstLine(data_ + "/" + SingleInstance::kLockFileName), QFile::encodeName(socket));
  EXPECT_EQ(ClaimFromAnotherStart(data_, Runtime("runB"), ""), Role::kHandedOver);
}

// Under the lock, a socket a killed launcher left is taken over; a live socket at the same name,
// or something else there, is never removed, and the launcher listens in the next place.
TEST_F(SingleInstanceTest, OnlyASocketNobodyListensOnIsReplaced) {
  const QString name = root_ + "/runA/" + SingleInstance::SocketFileName(data_);
  struct Case {
    const char* what;
    bool listening;
    bool socket;
  };
  for (const Case& c : {Case{"a killed launcher's socket", false, true},
                        Case{"a live socket", true, true}, Case{"a plain file", false, false}}) {
    SCOPED_TRACE(c.what);
    int live = -1;
    if (c.socket) {
      live = MakeSocket(name, c.listening);
      ASSERT_TRUE(QFileInfo::exists(name));
    } else {
      QFile file(name);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    {
      SingleInstance next(data_, Runtime("runA"));
      ASSERT_EQ(next.Claim(""), Role::kFirst) << next.error().toStdString();
      const bool stale = c.socket && !c.listening;
      EXPECT_EQ(next.socketPath() == name, stale) << next.socketPath().toStdString();
      EXPECT_FALSE(next.socketPath().isEmpty());
      EXPECT_TRUE(QFileInfo::exists(name));
      if (!stale) {
        EXPECT_EQ(QFileInfo(name).isFile(), !c.socket) << "what was there was replaced";
      }
      EXPECT_EQ(ClaimFromAnotherStart(data_, Runtime("runA"), ""), Role::kHandedOver);
    }
    if (live >= 0) close(live);
    QFile::remove(name);
  }
}

// A data folder whose lock cannot be had stops the start with the reason, touching nothing.
TEST_F(SingleInstanceTest, ADataFolderWithoutAUsableLockFileFails) {
  const QString outside = root_ + "/outside";
  QFile target(outside);
  ASSERT_TRUE(target.open(QIODevice::WriteOnly));
  target.write("keep");
  target.close();
  QFile blocker(root_ + "/file");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QString lock = data_ + "/" + SingleInstance::kLockFileName;
  struct Case {
    const char* what;
    QString data;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"the lock file is a link", data_, [&] { QFile::link(outside, lock); }},
      {"the lock file is a pipe", data_, [&] { mkfifo(QFile::encodeName(lock).constData(), 0600); }},
      {"the lock file has a second name", data_,
       [&] { link(QFile::encodeName(outside).constData(), QFile::encodeName(lock).constData()); }},
      {"the data folder cannot be made", root_ + "/file/data", [] {}},
      {"no data folder at all", QString(), [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    SingleInstance start(c.data, Runtime("runA"));
    EXPECT_EQ(start.Claim(""), Role::kFailed);
    EXPECT_FALSE(start.error().isEmpty());
    QFile::remove(lock);
  }
  ASSERT_TRUE(target.open(QIODevice::ReadOnly));
  EXPECT_EQ(target.readAll(), "keep");
  EXPECT_TRUE(QDir(root_ + "/runA").isEmpty(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot));
}

}  // namespace
