// tolvane-render [--ratio 2] OUTDIR: draws the main window and the close question offscreen and
// writes them as OUTDIR/main-window.png and OUTDIR/message-box.png (for the documentation, and to
// look at the face without a display). With --ratio 2 they are drawn for a screen of two device
// pixels per logical pixel, as OUTDIR/main-window@2x.png and OUTDIR/message-box@2x.png.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/tolvane_dlg.h"
#include "controls/message_box.h"
#include "controls/skin.h"

namespace {

// The window as it looks on screen: its face and child controls, with the pixels its shape
// cuts away left transparent.
QImage Snapshot(QWidget* window) {
  QImage image = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QRegion shape = window->mask();  // in logical pixels
  const qreal ratio = image.devicePixelRatio();
  if (!shape.isEmpty()) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (!shape.contains(QPoint(static_cast<int>(x / ratio), static_cast<int>(y / ratio))))
          image.setPixel(x, y, 0);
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
  const bool dense = argc == 4 && std::strcmp(argv[1], "--ratio") == 0 && std::strcmp(argv[2], "2") == 0;
  if (argc != 2 && !dense) {
    fprintf(stderr, "usage: tolvane-render [--ratio 2] OUTDIR\n");
    return 2;
  }
  const char* out = argv[argc - 1];
  // Offscreen unless the caller chose a platform.
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (dense) setenv("QT_SCALE_FACTOR", "2", 1);
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  InstallFontSubstitutions();
  const QString suffix = dense ? QStringLiteral("@2x.png") : QStringLiteral(".png");

  const QString folder = QString::fromLocal8Bit(out);
  if (!QDir().mkpath(folder)) {
    fprintf(stderr, "tolvane-render: cannot create %s\n", out);
    return 1;
  }

  CTolvaneDlg window;
  window.startUpdateCheck = nullptr;  // a picture needs no network
  window.OnInitDialog();
  window.progressTimer.stop();
  window.show();
  if (!QTest::qWaitForWindowExposed(&window))
    fprintf(stderr, "tolvane-render: window not exposed\n");
  bool ok = Save(Snapshot(&window), QDir(folder).filePath(QStringLiteral("main-window") + suffix));

  CMessageBox box;
  box.SetMessage(QStringLiteral("您确定要关闭本软件?"));
  box.OnInitDialog();
  box.show();
  if (!QTest::qWaitForWindowExposed(&box)) fprintf(stderr, "tolvane-render: box not exposed\n");
  box.repaint();  // the shape is cut while painting
  ok &= Save(Snapshot(&box), QDir(folder).filePath(QStringLiteral("message-box") + suffix));
  return ok ? 0 : 1;
}
