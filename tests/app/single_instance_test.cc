// The one-launcher rule: a later start hands its activation token to the launcher that runs and
// is told to end; a socket left by a launcher that died does not stop the next one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/single_instance.h"
#include "tests/support/test_app.h"

namespace {

class SingleInstanceTest : public testing::Test {
 protected:
  void SetUp() override {
    SharedTestApp("app_tests");
    runtime_ = QString::fromStdString(testing::TempDir()) +
               QStringLiteral("tolvane-instance-%1").arg(getpid());
    QDir(runtime_).removeRecursively();
    QDir().mkpath(runtime_);
    name_ = SingleInstance::ServerName(QStringLiteral("/data/one"), runtime_);
  }
  void TearDown() override { QDir(runtime_).removeRecursively(); }

  // Claims name_ on a thread of its own, as a second process would, while this thread runs the
  // events of the first launcher; returns the second start's role.
  SingleInstance::Role ClaimFromAnotherStart(const QByteArray& token) {
    std::atomic<bool> done{false};
    SingleInstance::Role role = SingleInstance::Role::kFailed;
    std::thread second([&] {
      SingleInstance other(name_);
      role = other.Claim(token);
      done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    second.join();
    return role;
  }

  QString runtime_;
  QString name_;
};

TEST_F(SingleInstanceTest, NamesASocketPerDataFolderInTheRuntimeFolder) {
  EXPECT_EQ(QFileInfo(name_).absolutePath(), runtime_);
  EXPECT_TRUE(QFileInfo(name_).fileName().startsWith(QStringLiteral("net.brindlecove.Tolvane-")));
  EXPECT_EQ(SingleInstance::ServerName(QStringLiteral("/data/one"), runtime_), name_);
  EXPECT_NE(SingleInstance::ServerName(QStringLiteral("/data/two"), runtime_), name_);
}

TEST_F(SingleInstanceTest, ALaterStartHandsItsTokenOverAndEnds) {
  SingleInstance first(name_);
  QList<QByteArray> tokens;
  QObject::connect(&first, &SingleInstance::activationRequested,
                   [&tokens](const QByteArray& token) { tokens.append(token); });
  ASSERT_EQ(first.Claim(""), SingleInstance::Role::kFirst) << first.error().toStdString();

  EXPECT_EQ(ClaimFromAnotherStart("wayland-token-1"), SingleInstance::Role::kHandedOver);
  EXPECT_EQ(ClaimFromAnotherStart(""), SingleInstance::Role::kHandedOver);
  // A token cannot smuggle a second request in.
  EXPECT_EQ(ClaimFromAnotherStart("a\nactivate b"), SingleInstance::Role::kHandedOver);
  QElapsedTimer timer;
  timer.start();
  while (tokens.size() < 3 && timer.elapsed() < 10000) QCoreApplication::processEvents();
  EXPECT_EQ(tokens, (QList<QByteArray>{"wayland-token-1", "", "aactivate b"}));
}

TEST_F(SingleInstanceTest, ASocketLeftByALauncherThatDiedIsTakenOver) {
  // What a killed launcher leaves: the socket file, with nobody listening.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(name_);
  ASSERT_LT(static_cast<size_t>(path.size()), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  ASSERT_TRUE(QFileInfo::exists(name_));

  SingleInstance next(name_);
  ASSERT_EQ(next.Claim(""), SingleInstance::Role::kFirst) << next.error().toStdString();
  EXPECT_EQ(ClaimFromAnotherStart(""), SingleInstance::Role::kHandedOver);
}

// Without XDG_RUNTIME_DIR the socket goes to a folder of our own under the temporary folder; a
// folder someone else put there first, or a link, is not used, and the launcher runs alone.
TEST_F(SingleInstanceTest, WithoutARuntimeFolderAForeignFolderIsNotUsed) {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  const QByteArray temp = qgetenv("TMPDIR");
  qunsetenv("XDG_RUNTIME_DIR");
  qputenv("TMPDIR", QFile::encodeName(runtime_));
  const QString own = runtime_ + QStringLiteral("/tolvane-%1").arg(getuid());

  const QString name = SingleInstance::ServerName(QStringLiteral("/data/one"));
  EXPECT_EQ(QFileInfo(name).absolutePath(), own);
  EXPECT_EQ(QFileInfo(own).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther), 0);
  ASSERT_TRUE(QDir(own).removeRecursively());

  ASSERT_TRUE(QFile::link(runtime_, own));
  EXPECT_TRUE(SingleInstance::ServerName(QStringLiteral("/data/one")).isEmpty()) << "a link";
  SingleInstance alone{QString()};
  EXPECT_EQ(alone.Claim(""), SingleInstance::Role::kFailed);
  EXPECT_FALSE(alone.error().isEmpty());
  QFile::remove(own);
  if (getuid() == 0) {
    ASSERT_TRUE(QDir().mkdir(own));
    ASSERT_EQ(chown(QFile::encodeName(own).constData(), 65534, 65534), 0);
    EXPECT_TRUE(SingleInstance::ServerName(QStringLiteral("/data/one")).isEmpty()) << "another user's";
  }

  qputenv("XDG_RUNTIME_DIR", runtime);
  if (temp.isNull()) qunsetenv("TMPDIR"); else qputenv("TMPDIR", temp);
}

}  // namespace
