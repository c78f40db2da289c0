// 颜色拾取器: pick a colour and read its #RRGGBB value; the last pick is kept in color.txt.
#include <QColorDialog>
#include <QFile>

#include "tools/demo-site/programs/proof.h"
#include "tools/demo-site/programs/window.h"

int main(int argc, char** argv) {
  LeaveProof("colorpick", argc, argv);
  QApplication app(argc, argv);
  const QString path = QString::fromStdString(ProgramFolder()) + "/color.txt";
  QColorDialog dialog;
  dialog.setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
  QFile in(path);
  // If color.txt can be opened, its trimmed text is parsed as a colour name, such as "#1a2b3c"; if
  // the file is missing, the dialog keeps its default colour.
  if (in.open(QIODevice::ReadOnly)) dialog.setCurrentColor(QColor(QString::fromUtf8(in.readAll()).trimmed()));
  // Each change rewrites color.txt in full, because of Truncate, with color.name() in #rrggbb
  // form, and updates the title to match.
  QObject::connect(&dialog, &QColorDialog::currentColorChanged, [&](const QColor& color) {
    dialog.setWindowTitle(QString::fromUtf8("颜色拾取器 ") + color.name());
    QFile out(path);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) out.write(color.name().toUtf8());
  });
  // The first title uses the colour as loaded, so the saved value shows before any pick.
  return ShowAndRun(dialog, QString::fromUtf8("颜色拾取器 ") + dialog.currentColor().name());
}
