// Saves the screen of the X display in $DISPLAY, or a rectangle of it, as a PNG:
//   tolvane_screenshot OUT.png [X Y WIDTH HEIGHT]
// A display without a window manager or compositor still gives its pixels to the root window,
// so this works on a bare Xvfb, where no desktop screenshot tool runs.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) {
    fprintf(stderr, "usage: %s OUT.png [X Y WIDTH HEIGHT]\n", argv[0]);
    return 2;
  }
  // The pixels of a real display are wanted, never an off-screen stand-in.
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    fprintf(stderr, "no screen on this display\n");
    return 1;
  }
  int x = 0, y = 0, w = -1, h = -1;
  if (argc == 6) {
    x = atoi(argv[2]);
    y = atoi(argv[3]);
    w = atoi(argv[4]);
    h = atoi(argv[5]);
    if (w <= 0 || h <= 0) {
      fprintf(stderr, "the width and height must be positive\n");
      return 2;
    }
  }
  QImage image = screen->grabWindow(0, x, y, w, h).toImage();
  if (image.isNull() || !image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    fprintf(stderr, "could not save %s\n", argv[1]);
    return 1;
  }
  return 0;
}
