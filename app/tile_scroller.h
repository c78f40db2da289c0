// The second section's tiles when there are more than its two rows hold: a clipped area of the
// window's face that scrolls them with the wheel and a thin skinned scroll bar at its right edge
// (dragged, or clicked above or below its handle), so that the window keeps its size. A tile or
// label that takes the keyboard focus is scrolled into view.
#pragma once

#include <QWidget>

#include <functional>

#include "controls/skin.h"

// The scrolled tiles' parent: their commands go on to the window's. It paints the face's
// background, and what `backdrop` draws on it (the section bars when the whole catalogue scrolls).
class ScrolledTiles : public QWidget, public CommandTarget {
 public:
  ScrolledTiles(QWidget* parent, CommandTarget* target);
  void OnCommand(int id) override { target_->OnCommand(id); }
  std::function<void(QPainter&)> backdrop;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CommandTarget* target_;
};

class TileScroller : public QWidget {
  Q_OBJECT

 public:
  // Placed at area inside parent; the tiles go into content() at their places in it, and
  // content_height is the height they need.
  TileScroller(QWidget* parent, CommandTarget* target, const QRect& area, int content_height);

  QWidget* content() const { return content_; }
  int offset() const { return offset_; }
  int maxOffset() const;
  // Scrolls to offset (held within 0 and maxOffset()).
  void ScrollTo(int offset);
  // Scrolls as little as needed for `child` (a tile or label in content()) to show whole.
  void EnsureVisible(const QWidget* child);
  // The scroll bar's handle, in this widget's coordinates.
  QRect HandleRect() const;

  static constexpr int kBarWidth = 4;
  static constexpr int kWheelStep = 47;  // a third of a row per notch

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ScrolledTiles* content_;
  int offset_ = 0;
  int wheelRest_ = 0;  // eighths of a degree not yet scrolled
  bool dragging_ = false;
  int dragStartY_ = 0;
  int dragStartOffset_ = 0;
};
