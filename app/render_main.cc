// tolvane-render [--ratio 2] OUTDIR: in the language the launcher would speak here (LANG and the
// like: Chinese for zh_*, else English), draws the main window and the close question offscreen and
// writes them as OUTDIR/main-window.png and OUTDIR/message-box.png (for the documentation, and to
// look at the face without a display). With --ratio 2 they are drawn for a screen of two device
// pixels per logical pixel, as OUTDIR/main-window@2x.png and OUTDIR/message-box@2x.png. At the
// normal ratio it also draws the install's faces: OUTDIR/installing.png (one tile downloading,
// one installing, one cut off at its percentage), OUTDIR/install-failed.png (a failure told in
// the launcher's box) and OUTDIR/tile-menu.png (an installed program's right-click menu).
#include <QCoreApplication>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QMenu>

#include "app/catalogue.h"
#include "app/install_messages.h"
#include "app/tolvane_dlg.h"
#include "app/ui_language.h"
#include "app/window_texts.h"
#include "controls/t_button.h"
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
  // The pictures show a fresh launcher, and the window's start-up clean-up must never run on a
  // data folder that a running launcher holds: without a folder of the caller's choosing, an
  // empty one of its own.
  QTemporaryDir scratch_data;
  if (getenv("TOLVANE_DATA_DIR") == nullptr) {
    if (!scratch_data.isValid()) {
      fprintf(stderr, "tolvane-render: cannot make a temporary data folder\n");
      return 1;
    }
    setenv("TOLVANE_DATA_DIR", QFile::encodeName(scratch_data.path()).constData(), 1);
  }
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  InstallFontSubstitutions();
  // In the launcher's language for this environment: LANG=zh_CN.UTF-8 draws the Chinese window.
  InstallWindowLanguage(app, LanguageFromEnvironment());
  const QString suffix = dense ? QStringLiteral("@2x.png") : QStringLiteral(".png");

  const QString folder = QString::fromLocal8Bit(out);
  if (!QDir().mkpath(folder)) {
    fprintf(stderr, "tolvane-render: cannot create %s\n", out);
    return 1;
  }

  CTolvaneDlg window;
  window.startUpdateCheck = nullptr;  // a picture needs no network
  // The window as a screen with room for all of it shows it, whatever screen draws it here.
  window.availableArea = [](std::optional<QPoint>) { return QRect(0, 0, 1280, 1024); };
  window.OnInitDialog();
  window.progressTimer.stop();
  window.show();
  if (!QTest::qWaitForWindowExposed(&window))
    fprintf(stderr, "tolvane-render: window not exposed\n");
  bool ok = Save(Snapshot(&window), QDir(folder).filePath(QStringLiteral("main-window") + suffix));

  CMessageBox box;
  box.SetMessage(CloseQuestionText({}));
  box.OnInitDialog();
  box.show();
  if (!QTest::qWaitForWindowExposed(&box)) fprintf(stderr, "tolvane-render: box not exposed\n");
  box.repaint();  // the shape is cut while painting
  ok &= Save(Snapshot(&box), QDir(folder).filePath(QStringLiteral("message-box") + suffix));
  if (dense) return ok ? 0 : 1;

  // The install's faces, drawn as the window shows them.
  window.tiles[0]->SetMode(TButton::Mode::Installing);
  window.tiles[2]->SetPercent(34);
  window.tiles[2]->SetMode(TButton::Mode::Downloading);
  window.tiles[5]->SetPercent(58);
  window.tiles[5]->SetMode(TButton::Mode::Paused);
  window.repaint();
  ok &= Save(Snapshot(&window), QDir(folder).filePath(QStringLiteral("installing.png")));

  CMessageBox failed;
  failed.SetButtons(CMessageBox::Buttons::Ok);
  failed.SetMessage(DownloadFailureMessage(QString::fromUtf8(Catalogue()[1].displayName),
                                           DownloadFailure{FailureKind::NotFound, "", 404}));
  failed.OnInitDialog();
  failed.show();
  if (!QTest::qWaitForWindowExposed(&failed)) fprintf(stderr, "tolvane-render: box not exposed\n");
  failed.repaint();
  ok &= Save(Snapshot(&failed), QDir(folder).filePath(QStringLiteral("install-failed.png")));

  QMenu menu(&window);
  menu.addAction(QCoreApplication::translate("Window", "打开所在文件夹"));
  menu.addAction(QCoreApplication::translate("Window", "卸载"));
  menu.ensurePolished();
  menu.adjustSize();
  ok &= Save(menu.grab().toImage(), QDir(folder).filePath(QStringLiteral("tile-menu.png")));
  return ok ? 0 : 1;
}
