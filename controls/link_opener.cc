#include "controls/link_opener.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace link_opener {
namespace {

Opener& CurrentOpener() {
  static Opener opener;
  return opener;
}

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Splits an Exec value into arguments: blanks separate them, double quotes group, and a
// backslash escapes the next character inside quotes.
std::vector<QString> SplitExec(const QString& line) {
  std::vector<QString> args;
  QString current;
  bool inQuotes = false, any = false;
  for (int i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    if (inQuotes) {
      if (c == QLatin1Char('\\') && i + 1 < line.size()) {
        current += line[++i];
      } else if (c == QLatin1Char('"')) {
        inQuotes = false;
      } else {
        current += c;
      }
    } else if (c == QLatin1Char('"')) {
      inQuotes = true;
      any = true;
    } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
      if (any || !current.isEmpty()) args.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
    }
  }
  if (any || !current.isEmpty()) args.push_back(current);
  return args;
}

}  // namespace

Opener SetOpener(Opener opener) {
  Opener previous = CurrentOpener();
  CurrentOpener() = std::move(opener);
  return previous;
}

int Open(const QString& target, bool newWindow) {
  const Opener& opener = CurrentOpener();
  return opener ? opener(target, newWindow) : OpenWithDesktop(target, newWindow);
}

int OpenWithDesktop(const QString& target, bool /*newWindow*/) {
  QUrl url(target, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) url = QUrl::fromUserInput(target);
  if (url.isValid() && QDesktopServices::openUrl(url)) return kOpened;
  const QString exec = HtmlHandlerExecLine();
  if (exec.isEmpty()) return kNoAssociation;
  const std::vector<std::string> argv = HandlerArguments(exec, target);
  if (argv.empty()) return kNoAssociation;
  return SpawnDetached(argv) ? kStarted : kNotStarted;
}

QString HtmlHandlerExecLine() {
  const std::string id = RunForOutput({"xdg-mime", "query", "default", "text/html"});
  const QString desktopId = QString::fromUtf8(id).trimmed();
  if (desktopId.isEmpty() || desktopId.contains(QLatin1Char('/'))) return QString();
  const QString path =
      QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopId);
  if (path.isEmpty()) return QString();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return QString();
  QTextStream in(&file);
  bool inEntry = false;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      inEntry = line == QLatin1String("[Desktop Entry]");
    } else if (inEntry && line.startsWith(QLatin1String("Exec="))) {
      return line.mid(5).trimmed();
    }
  }
  return QString();
}

std::vector<std::string> HandlerArguments(const QString& execLine, const QString& target) {
  std::vector<std::string> argv;
  for (const QString& arg : SplitExec(execLine)) {
    static const QStringList placeholders = {"%u", "%U", "%f", "%F"};
    bool cut = false;
    QString expanded;
    for (int i = 0; i < arg.size(); ++i) {
      if (arg[i] != QLatin1Char('%') || i + 1 >= arg.size()) {
        expanded += arg[i];
        continue;
      }
      const QChar code = arg[++i];
      if (code == QLatin1Char('%')) {
        expanded += code;
      } else if (placeholders.contains(QStringLiteral("%") + code)) {
        cut = true;
        break;
      }
      // Other field codes (%i, %c, %k, deprecated ones) expand to nothing here.
    }
    if (!expanded.isEmpty()) argv.push_back(expanded.toStdString());
    if (cut) break;
  }
  if (argv.empty()) return argv;
  argv.push_back(target.toStdString());
  return argv;
}

bool SpawnDetached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return false;
  std::vector<char*> args = ArgvPointers(argv);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

std::string RunForOutput(const std::vector<std::string>& argv, std::size_t limit) {
  if (argv.empty()) return {};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args = ArgvPointers(argv);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (out.size() < limit) out.append(buffer, std::min<std::size_t>(n, limit - out.size()));
    }
  }
  close(fds[0]);
  if (rc != 0) return {};
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

}  // namespace link_opener
