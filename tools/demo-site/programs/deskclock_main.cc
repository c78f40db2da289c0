// 桌面时钟: a small clock window that ticks every second.
#include <QFont>
#include <QLabel>
#include <QTime>

#include "tools/demo-site/programs/proof.h"
#include "tools/demo-site/programs/window.h"

int main(int argc, char** argv) {
  LeaveProof("deskclock", argc, argv);
  QApplication app(argc, argv);
  QLabel clock;
  clock.setAlignment(Qt::AlignCenter);
  QFont font = clock.font();
  font.setPixelSize(40);
  clock.setFont(font);
  auto tick = [&] { clock.setText(QTime::currentTime().toString("HH:mm:ss")); };
  // Called once before the timer starts, so the label shows the time at once instead of staying
  // blank for the first second.
  tick();
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, tick);
  // Ticks every 1000 ms, and each tick formats the time as 24-hour HH:mm:ss, such as 14:05:09.
  timer.start(1000);
  clock.resize(240, 90);
  return ShowAndRun(clock, QString::fromUtf8("桌面时钟"));
}
