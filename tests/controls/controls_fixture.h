// Shared pieces of the control tests: the application object, a host window that records the
// commands it receives, pointer driving through the window (so enter, leave and the press grab
// behave as with a real pointer) and a few helpers to read painted faces.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "controls/skin.h"
#include "controls/skinned_button.h"
#include "tests/support/test_app.h"

inline QApplication* TestApp() { return SharedTestApp("controls_tests"); }

// A top-level window that hosts controls and records their commands.
class Host : public QWidget, public CommandTarget {
 public:
  Host() { resize(420, 320); }
  void OnCommand(int id) override {
    commands.push_back(id);
    if (hook) hook(id);
  }
  std::vector<int> commands;
  std::function<void(int)> hook;
};

// Records the look of a button at each of its paints, and when it happened.
class PaintLog : public QObject {
 public:
  explicit PaintLog(SkinnedButton* button) : button_(button) {
    button->installEventFilter(this);
    clock.start();
  }
  bool eventFilter(QObject* object, QEvent* event) override {
    if (object == button_ && event->type() == QEvent::Paint) {
      looks.push_back(button_->state());
      times.push_back(clock.nsecsElapsed());
    }
    return false;
  }
  std::vector<ButtonState> looks;
  std::vector<qint64> times;
  QElapsedTimer clock;

 private:
  SkinnedButton* button_;
};

// Pointer actions at a point of `widget`, sent through its top-level window.
inline QPoint InWindow(QWidget* widget, QPoint local) { return widget->mapTo(widget->window(), local); }
inline void PointerMove(QWidget* widget, QPoint local) {
  QTest::mouseMove(widget->window()->windowHandle(), InWindow(widget, local));
}
inline void PointerPress(QWidget* widget, QPoint local) {
  QTest::mousePress(widget->window()->windowHandle(), Qt::LeftButton, {}, InWindow(widget, local));
}
inline void PointerRelease(QWidget* widget, QPoint local) {
  QTest::mouseRelease(widget->window()->windowHandle(), Qt::LeftButton, {},
                      InWindow(widget, local));
}

// Bounding box of the pixels in `area` within `tolerance` (per channel) of `colour`.
inline QRect ColourBox(const QImage& image, QColor colour, int tolerance, QRect area) {
  QRect box;
  area &= image.rect();
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= tolerance &&
          std::abs(c.green() - colour.green()) <= tolerance &&
          std::abs(c.blue() - colour.blue()) <= tolerance)
        box |= QRect(x, y, 1, 1);
    }
  return box;
}

inline QColor At(const QImage& image, int x, int y) { return image.pixelColor(x, y); }
inline QImage Face(QWidget* widget) {
  return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    PointerMove(&host, QPoint(410, 310));  // start with the pointer off every control
  }
  struct AppFirst {
    AppFirst() { TestApp(); }
  } appFirst;  // the application object must exist before the host window
  Host host;
};
