// install_probe GAPFILE [launcher options]: runs the launcher exactly as `tolvane` does and,
// from the first release of the mouse button over a catalogue tile on, watches the window's
// event loop with a 5 ms timer: whenever the largest gap between two of its ticks grows, GAPFILE
// is rewritten with "<largest gap in ms> <ticks seen>". A loop that is never held up shows gaps
// of about 5 ms; anything the window's thread does at length shows as a larger one.
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <string>

#include "app/tolvane_app.h"
#include "controls/t_button.h"

namespace {

class GapWatch : public QObject {
 public:
  explicit GapWatch(std::string path) : path_(std::move(path)) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
  }

  bool eventFilter(QObject* object, QEvent* event) override {
    if (!timer_.isActive() && event->type() == QEvent::MouseButtonRelease &&
        qobject_cast<TButton*>(object) != nullptr) {
      clock_.start();
      last_ = 0;
      Write();
      timer_.start();
    }
    return false;
  }

 private:
  void Tick() {
    const qint64 now = clock_.nsecsElapsed();
    const qint64 gap = now - last_;
    last_ = now;
    ++ticks_;
    if (gap > largest_) {
      largest_ = gap;
      Write();
    }
  }

  void Write() {
    if (FILE* f = std::fopen(path_.c_str(), "w")) {
      std::fprintf(f, "%.1f %lld\n", static_cast<double>(largest_) / 1e6, ticks_);
      std::fclose(f);
    }
  }

  std::string path_;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 largest_ = 0;
  long long ticks_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s GAPFILE [launcher options]\n", argv[0]);
    return 2;
  }
  GapWatch watch(argv[1]);
  // The launcher sees its own options only.
  argv[1] = argv[0];
  int count = argc - 1;
  CTolvaneApp app(count, argv + 1);
  app.application().installEventFilter(&watch);
  return app.Run();
}
