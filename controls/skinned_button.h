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
//
// Keyboard: the button takes the focus with Tab and Shift+Tab (not with the pointer) and shows a
// ring while it has it; Enter and Space act as a click; the arrow keys move the focus on in the
// window's reading order (Right and Down) or back (Left and Up); the Menu key and Shift+F10 ask
// for the button's context menu, as a right click does. Screen readers see a button (a link for
// the captions) named by its accessible name, else its caption, with a "press" action.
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

  // What a click does: the parent's OnCommand(id). Enter, Space and a screen reader's "press".
  void Click();
  // The text a screen reader names the button by when it has no accessible name of its own.
  virtual QString SpokenText() const { return QString(); }

 protected:
  explicit SkinnedButton(QWidget* parent);

  // Makes this a visible child of `parent` at `rect` with the given control id.
  void PlaceAsChild(QWidget* parent, int id, const QRect& rect);

  // The colour the face is filled with before the content is drawn.
  virtual QColor BackingColor() const = 0;
  // Draws the content for the current state onto the filled face (width() x height()).
  virtual void PaintContent(QPainter& painter) const = 0;
  // The focus ring's colour: dark blue on the light face; white on the blue caption and box.
  virtual QColor FocusRingColor() const;

  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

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
