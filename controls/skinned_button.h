// The base of the four skinned buttons: the pointer protocol, the command hand-off to the
// parent and the flicker-free off-screen paint.
//
// Pointer protocol: the first movement over the button starts tracking and an 80 ms hover
// timer (restarted while the pointer moves); when it runs out the button shows its hover look,
// once per entry. Leaving clears tracking and shows the normal look. A left press shows the
// pressed look. A left release shows the hover look (or the normal look when not tracking)
// and, when it lies inside the button (right and bottom edges excluded), first calls the
// parent's OnCommand(id) and only then repaints. Every look change is painted before the
// handler returns.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

#include "controls/skin.h"

class SkinnedButton : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHoverTimeMs = 80;

  ButtonState state() const { return state_; }
  bool tracking() const { return tracking_; }
  int controlId() const { return id_; }
  // True while the pointer is on the button and has not yet rested for the hover time.
  bool hoverPending() const { return hoverTimer_.isActive(); }

  // After a popup menu or a modal box held the pointer, the button may have missed the
  // pointer's leaving: when the pointer is not on it now, it shows its normal look again.
  void ForgetPointerIfGone();

  // The button's face for its current look, drawn off-screen at the given pixel ratio.
  QImage RenderFace(qreal pixelRatio = 1.0) const;

 protected:
  explicit SkinnedButton(QWidget* parent);

  // Makes this a visible child of `parent` at `rect` with the given control id.
  void PlaceAsChild(QWidget* parent, int id, const QRect& rect);

  // The colour the face is filled with before the content is drawn.
  virtual QColor BackingColor() const = 0;
  // Draws the content for the current state onto the filled face (width() x height()).
  virtual void PaintContent(QPainter& painter) const = 0;

  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void PointerMoved(bool inside);
  void PointerLeft();
  void HoverTimeout();

  ButtonState state_ = Normal;
  bool tracking_ = false;
  bool hoverDelivered_ = false;
  int id_ = 0;
  QTimer hoverTimer_;
};
