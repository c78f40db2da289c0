// window_first_frame [--bare]: starts exactly as the launcher does and, once its main window's
// first frame is painted, prints two figures and ends:
//   <wall clock at the first frame, nanoseconds since the epoch> <peak RSS so far, KiB>
// With --bare it shows a plain 400 x 700 Qt window instead: the floor Qt itself sets. With
// --stay it prints the figures and keeps running (for the idle measurement).
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "app/tolvane_app.h"
#include "app/tolvane_dlg.h"

namespace {

long PeakRssKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Reports after the first paint of a window of the watched kind has reached the screen: the
// report is queued behind the paint, so it runs once the frame is flushed.
class FirstFrame : public QObject {
 public:
  FirstFrame(bool bare, bool stay) : bare_(bare), stay_(stay) {}
  bool eventFilter(QObject* object, QEvent* event) override {
    if (!seen_ && event->type() == QEvent::Paint && object->isWidgetType() &&
        (bare_ ? static_cast<QWidget*>(object)->isWindow()
               : qobject_cast<CTolvaneDlg*>(object) != nullptr)) {
      seen_ = true;
      QTimer::singleShot(0, [stay = stay_] {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        printf("%lld %ld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
               PeakRssKib());
        fflush(stdout);
        if (!stay) _exit(0);
      });
    }
    return false;
  }

 private:
  bool bare_;
  bool stay_;
  bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  bool bare = false, stay = false;
  for (int i = 1; i < argc; ++i) {
    bare |= strcmp(argv[i], "--bare") == 0;
    stay |= strcmp(argv[i], "--stay") == 0;
  }
  FirstFrame watcher(bare, stay);
  if (bare) {
    QApplication app(argc, argv);
    app.installEventFilter(&watcher);
    QWidget window;
    window.setFixedSize(400, 700);
    window.show();
    return app.exec();
  }
  CTolvaneApp app(argc, argv);
  app.application().installEventFilter(&watcher);
  return app.Run();
}
