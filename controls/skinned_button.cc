/*
 * The base of the skinned buttons. It tracks the pointer state, renders the whole face offscreen
 * through the subclass's BackingColor and PaintContent, and reports clicks as OnCommand(id) to a
 * parent that implements CommandTarget. Hover shows only after the pointer rests for kHoverTimeMs:
 * PointerMoved restarts a single-shot timer, HoverTimeout sets the state, and PointerLeft resets
 * everything. Mouse release and the activation keys both end in Click.
 */
#include "controls/skinned_button.h"

#include <QCursor>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QtMath>

#include <cmath>

#include "controls/accessible_controls.h"

SkinnedButton::SkinnedButton(QWidget* parent) : QWidget(parent) {
  // Mouse tracking delivers moves without a pressed button, which is what restarts the hover
  // timer.
  setMouseTracking(true);
  // The paint covers every pixel, so the background is never erased first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  hoverTimer_.setSingleShot(true);
  hoverTimer_.setTimerType(Qt::PreciseTimer);
  hoverTimer_.setInterval(kHoverTimeMs);
  connect(&hoverTimer_, &QTimer::timeout, this, &SkinnedButton::HoverTimeout);
  // Tab focus lets the keyboard reach the button without a click taking the focus.
  setFocusPolicy(Qt::TabFocus);
  InstallAccessibleControls();
}

QColor SkinnedButton::FocusRingColor() const { return QColor(6, 112, 189); }

void SkinnedButton::Click() {
  // The handler may open a modal box or delete this button.
  if (auto* target = dynamic_cast<CommandTarget*>(parentWidget())) target->OnCommand(id_);
}

void SkinnedButton::PlaceAsChild(QWidget* parent, int id, const QRect& rect) {
  id_ = id;
  // Reparenting hides a widget, which the show() below undoes.
  if (parent != parentWidget()) setParent(parent);
  setGeometry(rect);
  show();
}

QImage SkinnedButton::RenderFace(qreal pixelRatio) const {
  const int w = width(), h = height();
  if (w <= 0 || h <= 0) return QImage();
  // Rounding up makes a fractional ratio cover every device pixel: 25 wide at 1.25 gives 32, not
  // 31.
  QImage face(qCeil(w * pixelRatio), qCeil(h * pixelRatio), QImage::Format_ARGB32_Premultiplied);
  face.setDevicePixelRatio(pixelRatio);
  QPainter painter(&face);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // The fill reaches one pixel past each edge so no partly covered edge pixel is left unfilled.
  painter.fillRect(QRect(-1, -1, w + 2, h + 2), BackingColor());
  PaintContent(painter);
  return face;
}

void SkinnedButton::paintEvent(QPaintEvent*) {
  const QImage face = RenderFace(devicePixelRatioF());
  if (face.isNull()) return;
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), face);
  if (hasFocus()) DrawFocusRing(painter, rect(), FocusRingColor());
}

void SkinnedButton::PointerMoved(bool inside) {
  // The first movement starts tracking and the hover countdown.
  if (!tracking_) {
    tracking_ = true;
    hoverDelivered_ = false;
    hoverTimer_.start();
  } else if (inside && !hoverDelivered_) {
    hoverTimer_.start();  // the pointer has to rest for the whole hover time
  }
}

void SkinnedButton::HoverTimeout() {
  // A timeout after the pointer has left, or after Hover is already shown, changes nothing.
  if (!tracking_ || hoverDelivered_) return;
  hoverDelivered_ = true;
  state_ = Hover;
  RepaintNow(this);
}

void SkinnedButton::enterEvent(QEnterEvent* event) {
  PointerMoved(true);
  QWidget::enterEvent(event);
}

void SkinnedButton::leaveEvent(QEvent* event) {
  PointerLeft();
  QWidget::leaveEvent(event);
}

void SkinnedButton::PointerLeft() {
  tracking_ = false;
  hoverDelivered_ = false;
  hoverTimer_.stop();
  state_ = Normal;
  RepaintNow(this);
}

void SkinnedButton::ForgetPointerIfGone() {
  // A button that is Normal and not tracking has nothing to reset.
  if (state_ == Normal && !tracking_) return;
  // This checks the real pointer position and resets the look when the pointer is outside.
  if (!rect().contains(mapFromGlobal(QCursor::pos()))) PointerLeft();
}

void SkinnedButton::mouseMoveEvent(QMouseEvent* event) {
  PointerMoved(rect().contains(event->position().toPoint()));
  QWidget::mouseMoveEvent(event);
}

void SkinnedButton::mousePressEvent(QMouseEvent* event) {
  // Buttons other than the left one go to the default handling untouched.
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  state_ = Pressed;
  RepaintNow(this);  // the press keeps the pointer grabbed for this button until the release
  event->accept();
}

void SkinnedButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  // After a release the button shows Hover if the pointer is still tracked, otherwise Normal.
  state_ = tracking_ ? Hover : Normal;
  // Flooring makes -0.5 count as -1, outside, where truncation would give 0, inside.
  const int x = static_cast<int>(std::floor(event->position().x()));
  const int y = static_cast<int>(std::floor(event->position().y()));
  if (x >= 0 && y >= 0 && x < width() && y < height()) {
    // The parent's handler runs to its end first; it may open a modal box or even delete
    // this button, in which case there is nothing left to repaint.
    QPointer<SkinnedButton> alive(this);
    Click();
    if (!alive) return;
  }
  RepaintNow(this);
  event->accept();
}

void SkinnedButton::keyPressEvent(QKeyEvent* event) {
  // The keypad flag is ignored so keypad Enter still counts as plain.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // Auto-repeat is ignored so holding the key clicks only once.
      if (!plain || event->isAutoRepeat()) break;
      event->accept();
      Click();
      return;
    case Qt::Key_Right:
    case Qt::Key_Down:
      if (!plain) break;
      event->accept();
      focusNextChild();
      return;
    case Qt::Key_Left:
    case Qt::Key_Up:
      if (!plain) break;
      event->accept();
      focusPreviousChild();
      return;
    case Qt::Key_Menu:
    case Qt::Key_F10:
      // F10 counts only with Shift alone; the Menu key counts with any modifiers.
      if (event->key() == Qt::Key_F10 && event->modifiers() != Qt::ShiftModifier) break;
      // The signal goes out only under the custom policy, at the button's centre.
      if (contextMenuPolicy() != Qt::CustomContextMenu) break;
      event->accept();
      emit customContextMenuRequested(rect().center());
      return;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

void SkinnedButton::focusInEvent(QFocusEvent* event) {
  // The repaint adds or removes the focus ring.
  update();
  QWidget::focusInEvent(event);
}

void SkinnedButton::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}
