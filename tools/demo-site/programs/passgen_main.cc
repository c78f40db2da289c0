// 密码生成器: makes 16-character passwords from the system's random source.
#include <QClipboard>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>

#include "tools/demo-site/programs/proof.h"
#include "tools/demo-site/programs/window.h"

static QString NewPassword() {
  // I, O, l, 0 and 1 are left out, which leaves 65 characters to pick from.
  static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789!@#%&*-_";
  QString password;
  for (int i = 0; i < 16; ++i)
    password += QChar(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))]);
  return password;
}

int main(int argc, char** argv) {
  LeaveProof("passgen", argc, argv);
  QApplication app(argc, argv);
  QWidget window;
  // The layout installed on window takes these widgets as children, so the plain new calls need no
  // matching delete.
  auto* field = new QLineEdit(NewPassword());
  field->setReadOnly(true);
  auto* again = new QPushButton(QString::fromUtf8("重新生成"));
  auto* copy = new QPushButton(QString::fromUtf8("复制"));
  auto* row = new QHBoxLayout(&window);
  row->addWidget(field);
  row->addWidget(again);
  row->addWidget(copy);
  QObject::connect(again, &QPushButton::clicked, [field] { field->setText(NewPassword()); });
  // Copies whatever the field holds at the moment of the click, so after regenerating, the new
  // password is the one copied.
  QObject::connect(copy, &QPushButton::clicked, [field] { QApplication::clipboard()->setText(field->text()); });
  return ShowAndRun(window, QString::fromUtf8("密码生成器"));
}
