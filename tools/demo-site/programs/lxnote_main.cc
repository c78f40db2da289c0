// 灵犀便签: a note pad that keeps its text in note.txt beside itself, saved as it is typed.
#include <QFile>
#include <QPlainTextEdit>

#include "tools/demo-site/programs/proof.h"
#include "tools/demo-site/programs/window.h"

int main(int argc, char** argv) {
  LeaveProof("lxnote", argc, argv);
  QApplication app(argc, argv);
  const QString path = QString::fromStdString(ProgramFolder()) + "/note.txt";
  QPlainTextEdit edit;
  QFile in(path);
  if (in.open(QIODevice::ReadOnly)) edit.setPlainText(QString::fromUtf8(in.readAll()));
  QObject::connect(&edit, &QPlainTextEdit::textChanged, [&] {
    QFile out(path);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) out.write(edit.toPlainText().toUtf8());
  });
  // An empty pad would show as a blank rectangle; say what it is until something is typed.
  edit.setPlaceholderText(QString::fromUtf8("灵犀便签：在这里记下想法，输入即保存到 note.txt。"));
  edit.resize(360, 260);
  return ShowAndRun(edit, QString::fromUtf8("灵犀便签"));
}
