/*
 * Implements the link label. Bind, run by the constructor, sets up the fonts, size, cursor,
 * tooltip and colour. Mouse, key and screen-reader activation all end in Click, which opens url_
 * through OpenLink and records whether it counts as visited. Hover starts on the first mouse move
 * and ends when the 100 ms timer finds the pointer outside. A paint lays down background, label
 * text and focus ring in that order.
 */
#include "controls/hyper_link.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>

#include "controls/accessible_controls.h"
#include "controls/link_opener.h"

CXHyperLink::CXHyperLink(const QString& text, QWidget* parent) : QLabel(text, parent) {
  // Reached with Tab, opened with Enter or Space, like the skinned buttons.
  setFocusPolicy(Qt::TabFocus);
  InstallAccessibleControls();
  Bind();
}

CXHyperLink::~CXHyperLink() { hoverTimer_.stop(); }

void CXHyperLink::Bind() {
  setMouseTracking(true);
  // The target defaults to the text, so a link made with only its text opens that text.
  if (url_.isEmpty()) url_ = text();
  if (text().isEmpty() && !url_.isEmpty()) {
    setText(QString());
    RepaintNow(this);
    setText(url_);
  }
  normalFont_ = font();
  underlineFont_ = normalFont_;
  underlineFont_.setUnderline(true);
  FitWindowToText();
  setCursor(Qt::PointingHandCursor);
  setToolTip(url_);
  UpdateTextColor();
}

void CXHyperLink::SetLinkUrl(const QString& target) {
  url_ = target;
  FitWindowToText();
  setToolTip(url_);
}

void CXHyperLink::SetBackColor(ColorRef color) {
  // The main window sets the colour on every paint; only a change needs a repaint.
  if (color == backColor_) return;
  backColor_ = color;
  // The paint fills the whole rectangle, so Qt need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  update();
}

int CXHyperLink::OpenLink(const QString& target, int /*showCommand*/, bool newWindow) {
  if (target.isEmpty()) return 36;
  return link_opener::Open(target, newWindow);
}

// Example: the control is 200 px wide, its contents rect 190 px and its text 80 px, so cx is 90.
// Left-aligned, the left edge stays and right becomes left + 90. Centred, each edge moves in by
// (200 - 90) / 2 = 55.
void CXHyperLink::FitWindowToText() {
  const QFontMetrics metrics(underlineFont_);
  const QString label = text();
  int cx = metrics.horizontalAdvance(label);
  int cy = metrics.height();
  // Borders: whatever the frame and margins take around the text.
  const QRect inner = contentsRect();
  cx += width() - inner.width();
  cy += height() - inner.height();

  int left = x(), top = y(), right = x() + width(), bottom = y() + height();
  const Qt::Alignment align = alignment();
  // Without vertical centring the top stays put and the height becomes the text height plus
  // borders.
  if (align & Qt::AlignVCenter) {
    const int d = (height() - cy) / 2;
    top += d;
    bottom -= d;
  } else {
    bottom = top + cy;
  }
  if (align & Qt::AlignHCenter) {
    const int d = (width() - cx) / 2;
    left += d;
    right -= d;
  } else if (align & Qt::AlignRight) {
    left = right - cx;
  } else {
    right = left + cx;
  }
  setGeometry(left, top, right - left, bottom - top);
}

void CXHyperLink::UpdateTextColor() {
  const ColorRef ref = hovering_ ? hoverColor_ : visited_ ? visitedColor_ : linkColor_;
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, ColorFromRef(ref));
  setPalette(pal);
}

void CXHyperLink::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    painter.fillRect(rect(), backColor_ == kNoColor ? palette().color(QPalette::Button)
                                                    : ColorFromRef(backColor_));
  }
  QLabel::paintEvent(event);
  if (hasFocus()) {
    QPainter painter(this);
    DrawFocusRing(painter, rect(), QColor(Qt::white));
  }
}

void CXHyperLink::keyPressEvent(QKeyEvent* event) {
  // Keypad keys count as plain, so the keypad's Enter opens the link; auto-repeat is ignored so a
  // held key opens it only once.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (plain && !event->isAutoRepeat() &&
      (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
    event->accept();
    Click();
    return;
  }
  if (plain && (event->key() == Qt::Key_Right || event->key() == Qt::Key_Down)) {
    event->accept();
    focusNextChild();
    return;
  }
  if (plain && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Up)) {
    event->accept();
    focusPreviousChild();
    return;
  }
  QLabel::keyPressEvent(event);
}

void CXHyperLink::focusInEvent(QFocusEvent* event) {
  update();
  QLabel::focusInEvent(event);
}

void CXHyperLink::focusOutEvent(QFocusEvent* event) {
  update();
  QLabel::focusOutEvent(event);
}

void CXHyperLink::mouseMoveEvent(QMouseEvent* event) {
  if (!hovering_) {
    hovering_ = true;
    setFont(underlineFont_);
    UpdateTextColor();
    update();
    // No leave event is used: the timer polls the pointer's position until it is outside.
    hoverTimer_.start(kHoverTimerMs, this);
  }
  QLabel::mouseMoveEvent(event);
}

void CXHyperLink::timerEvent(QTimerEvent* event) {
  // Other timers belong to QLabel.
  if (event->timerId() != hoverTimer_.timerId()) return QLabel::timerEvent(event);
  if (!rect().contains(mapFromGlobal(QCursor::pos()))) {
    hovering_ = false;
    hoverTimer_.stop();
    setFont(normalFont_);
    UpdateTextColor();
    update();
    // The underline may reach below the control's box.
    if (parentWidget()) parentWidget()->update(geometry().adjusted(0, 0, 0, 10));
  }
}

void CXHyperLink::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    pressed_ = true;
    event->accept();
    return;
  }
  QLabel::mousePressEvent(event);
}

void CXHyperLink::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && pressed_) {
    pressed_ = false;
    // A click needs both the press and the release here, with the release inside; dragging out and
    // releasing cancels it.
    if (rect().contains(event->position().toPoint())) Click();
    event->accept();
    return;
  }
  QLabel::mouseReleaseEvent(event);
}

void CXHyperLink::Click() {
  hovering_ = false;
  const int result = OpenLink(url_, kShow, false);
  // Results above 32 count as success, including 36 for an empty target; on failure it beeps and
  // the link stays unvisited.
  visited_ = result > 32;
  UpdateTextColor();
  if (visited_)
    update();
  else
    QApplication::beep();
}
