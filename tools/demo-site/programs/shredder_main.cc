// 文件粉碎机: overwrites files with random bytes, flushes them to disk and deletes them.
// "shredder FILE..." does it at once; without arguments a window takes the files by drag and
// drop and asks before it starts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QVBoxLayout>
#include <cstdio>
#include <vector>

#include "tools/demo-site/programs/proof.h"
#include "tools/demo-site/programs/window.h"

static bool Shred(const QString& path) {
  QByteArray name = QFile::encodeName(path);
  // Only regular files, and never through a symbolic link.
  int fd = open(name.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info;
  if (fd < 0) return false;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  std::vector<quint32> noise(16384);
  bool ok = true;
  for (off_t done = 0; ok && done < info.st_size;) {
    QRandomGenerator::system()->fillRange(noise.data(), noise.size());
    size_t chunk = std::min<off_t>(info.st_size - done, off_t(noise.size() * sizeof(quint32)));
    ssize_t n = pwrite(fd, noise.data(), chunk, done);
    ok = n > 0;
    done += n > 0 ? n : 0;
  }
  ok = ok && fsync(fd) == 0;
  close(fd);
  return ok && unlink(name.constData()) == 0;
}

int main(int argc, char** argv) {
  LeaveProof("shredder", argc, argv);
  QApplication app(argc, argv);
  QStringList args = QApplication::arguments();
  if (args.size() >= 2) {
    int failed = 0;
    for (const QString& path : args.mid(1))
      if (!Shred(path)) fprintf(stderr, "shredder: %s could not be shredded\n", qPrintable(path)), ++failed;
    return failed == 0 ? 0 : 1;
  }
  QWidget window;
  auto* list = new DropList;
  auto* go = new QPushButton(QString::fromUtf8("粉碎"));
  auto* column = new QVBoxLayout(&window);
  column->addWidget(list);
  column->addWidget(go);
  QObject::connect(go, &QPushButton::clicked, [&] {
    if (list->count() == 0 ||
        QMessageBox::question(&window, QString::fromUtf8("文件粉碎机"),
                              QString::fromUtf8("粉碎后无法恢复，确定吗?")) != QMessageBox::Yes)
      return;
    for (int i = list->count() - 1; i >= 0; --i)
      if (Shred(list->item(i)->text())) delete list->takeItem(i);
  });
  window.resize(320, 240);
  return ShowAndRun(window, QString::fromUtf8("文件粉碎机"));
}
