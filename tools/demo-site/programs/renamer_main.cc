// 批量改名: renames files to PREFIX_001.ext, PREFIX_002.ext, ... in their own folders, never
// over an existing file. "renamer PREFIX FILE..." does it at once; without arguments a window
// takes the files by drag and drop.
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

#include "tools/demo-site/programs/proof.h"
#include "tools/demo-site/programs/window.h"

// Numbers files by their place in the list, not by what the folder already holds. With prefix "x",
// the files {a.txt, b} become x_001.txt and x_002, each in its own folder. A file is skipped with
// a message when its target exists or its rename fails, and the next file does not take its
// number.
static int RenameAll(const QString& prefix, const QStringList& files) {
  int renamed = 0;
  for (int i = 0; i < files.size(); ++i) {
    QFileInfo info(files[i]);
    QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
    // arg(i + 1, 3, 10, '0') pads the number to at least three digits, so the 1000th file gets
    // 1000.
    QString target = info.dir().filePath(QString("%1_%2%3").arg(prefix).arg(i + 1, 3, 10, QChar('0')).arg(suffix));
    if (QFileInfo::exists(target) || !QFile::rename(info.filePath(), target)) {
      fprintf(stderr, "renamer: %s stays as it is\n", qPrintable(info.filePath()));
      continue;
    }
    ++renamed;
  }
  return renamed;
}

int main(int argc, char** argv) {
  LeaveProof("renamer", argc, argv);
  QApplication app(argc, argv);
  QStringList args = QApplication::arguments();
  // The program name, a prefix and at least one file: then the renames run at once and no window
  // opens.
  if (args.size() >= 3) {
    int renamed = RenameAll(args[1], args.mid(2));
    printf("renamer: %d of %d renamed\n", renamed, int(args.size() - 2));
    // Exits with 0 only when every named file was renamed, and 1 otherwise.
    return renamed == args.size() - 2 ? 0 : 1;
  }
  QWidget window;
  auto* prefix = new QLineEdit(QString::fromUtf8("文件"));
  auto* list = new DropList;
  auto* go = new QPushButton(QString::fromUtf8("改名"));
  auto* column = new QVBoxLayout(&window);
  column->addWidget(prefix);
  column->addWidget(list);
  column->addWidget(go);
  // The window path ignores the count RenameAll returns, and it clears the list whether or not the
  // renames worked.
  QObject::connect(go, &QPushButton::clicked, [&] {
    QStringList files;
    for (int i = 0; i < list->count(); ++i) files << list->item(i)->text();
    RenameAll(prefix->text(), files);
    list->clear();
  });
  window.resize(320, 240);
  return ShowAndRun(window, QString::fromUtf8("批量改名"));
}
