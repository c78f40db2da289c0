// 极速截图: saves a picture of the whole screen as snapshot-<time>.png beside itself.
#include <QDateTime>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

#include "tools/demo-site/programs/proof.h"

int main(int argc, char** argv) {
  LeaveProof("snapshot", argc, argv);
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    fprintf(stderr, "snapshot: no screen\n");
    return 1;
  }
  // The name has a resolution of one second, so two snapshots taken in the same second get the
  // same path.
  QString path = QString::fromStdString(ProgramFolder()) + "/snapshot-" +
                 QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss") + ".png";
  // grabWindow(0) grabs the root window of the primary screen. When the save fails, the program
  // exits with 1 and prints no path.
  if (!screen->grabWindow(0).save(path, "PNG")) {
    fprintf(stderr, "snapshot: %s could not be written\n", qPrintable(path));
    return 1;
  }
  printf("%s\n", qPrintable(path));
  return 0;
}
