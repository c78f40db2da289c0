// tolvane-render OUTDIR: draws the main window and the close question offscreen and writes
// them as OUTDIR/main-window.png and OUTDIR/message-box.png (for the documentation, and to look
// at the face without a display).
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cstdio>
#include <cstdlib>

#include "app/tolvane_dlg.h"
#include "controls/message_box.h"
#include "controls/skin.h"

namespace {

// The window as it looks on screen: its face and child controls, with the pixels its shape
// cuts away left transparent.
QImage Snapshot(QWidget* window) {
  QImage image = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QRegion shape = window->mask();
  if (!shape.isEmpty()) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (!shape.contains(QPoint(x, y))) image.setPixel(x, y, 0);
  }
  return image;
}

bool Save(const QImage& image, const QString& path) {
  if (image.save(path, "PNG")) {
    printf("%s\n", qPrintable(path));
    return true;
  }
  fprintf(stderr, "tolvane-render: cannot write %s\n", qPrintable(path));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: tolvane-render OUTDIR\n");
    return 2;
  }
  // Offscreen unless the caller chose a platform.
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  InstallFontSubstitutions();

  const QString folder = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(folder)) {
    fprintf(stderr, "tolvane-render: cannot create %s\n", argv[1]);
    return 1;
  }

  CTolvaneDlg window;
  window.startUpdateCheck = nullptr;  // a picture needs no network
  window.OnInitDialog();
  window.progressTimer.stop();
  window.show();
  if (!QTest::qWaitForWindowExposed(&window))
    fprintf(stderr, "tolvane-render: window not exposed\n");
  bool ok = Save(Snapshot(&window), QDir(folder).filePath(QStringLiteral("main-window.png")));

  CMessageBox box;
  box.SetMessage(QStringLiteral("您确定要关闭本软件?"));
  box.OnInitDialog();
  box.show();
  if (!QTest::qWaitForWindowExposed(&box)) fprintf(stderr, "tolvane-render: box not exposed\n");
  box.repaint();  // the shape is cut while painting
  ok &= Save(Snapshot(&box), QDir(folder).filePath(QStringLiteral("message-box.png")));
  return ok ? 0 : 1;
}
