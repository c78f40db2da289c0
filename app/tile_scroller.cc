/*
 * A scrolling view over the tile area. ScrolledTiles is the tall content, painted with the face's
 * background and then the optional backdrop callback. TileScroller is the visible window over it:
 * it moves the content up by offset_ and draws a thin rounded bar at its right edge. An event
 * filter on the content, and on every child added to it, sends wheel turns to the scroller and
 * brings a focused child into view. Clicking the bar above or below its handle pages by one view
 * height; pressing on the handle starts a drag that lasts until the button is released.
 */
#include "app/tile_scroller.h"

#include <QCoreApplication>
#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>

#include "controls/skin.h"

namespace {

constexpr QRgb kBackground = 0xFFEFF6FC;  // the face's own
constexpr QRgb kTrack = 0x28000000;
constexpr QRgb kHandle = 0xB07B7A7E;      // the section bars' grey
// The handle is never shorter than this many pixels, however tall the content.
constexpr int kMinHandle = 24;

}  // namespace

ScrolledTiles::ScrolledTiles(QWidget* parent, CommandTarget* target) : QWidget(parent), target_(target) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAccessibleName(QCoreApplication::translate("Window", "软件列表"));
}

void ScrolledTiles::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(kBackground));
  if (backdrop) backdrop(painter);
}

TileScroller::TileScroller(QWidget* parent, CommandTarget* target, const QRect& area, int content_height)
    : QWidget(parent), content_(new ScrolledTiles(this, target)) {
  setGeometry(area);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The width leaves room for the bar. The height is at least the view's, so content that fits
  // gives a maxOffset of 0.
  content_->setGeometry(0, 0, area.width() - kBarWidth - 2, std::max(content_height, area.height()));
  // Wheel turns over a tile or a label arrive here, whichever child has the pointer.
  content_->installEventFilter(this);
  show();
}

// For example, content 900 high in a view 300 high can scroll by up to 600.
int TileScroller::maxOffset() const { return std::max(0, content_->height() - height()); }

void TileScroller::ScrollTo(int offset) {
  offset = std::clamp(offset, 0, maxOffset());
  if (offset == offset_) return;
  offset_ = offset;
  content_->move(0, -offset_);
  update();
}

void TileScroller::EnsureVisible(const QWidget* child) {
  if (child == nullptr || child->parentWidget() != content_) return;
  const QRect place = child->geometry();
  // A 4 px margin is kept. A child at top 100 with offset 200 scrolls to 96.
  if (place.top() < offset_) ScrollTo(place.top() - 4);
  else if (place.bottom() + 1 > offset_ + height()) ScrollTo(place.bottom() + 1 + 4 - height());
}

QRect TileScroller::HandleRect() const {
  const int track = height() - 4;
  const int total = content_->height();
  // The length is the visible share of the track. With height 304 the track is 300; with content
  // 1216 it is 300*304/1216 = 75, and the top runs from 2 to 227 as the offset goes from 0 to 912.
  const int length = std::max(kMinHandle, total > 0 ? track * height() / total : track);
  const int max = maxOffset();
  const int top = 2 + (max > 0 ? (track - length) * offset_ / max : 0);
  return QRect(width() - kBarWidth - 1, top, kBarWidth, length);
}

bool TileScroller::eventFilter(QObject* watched, QEvent* event) {
  // Children of watched children also report ChildAdded, so nested widgets are filtered too.
  if (event->type() == QEvent::ChildAdded) {
    // Every tile and label passes its wheel turns on.
    if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) child->installEventFilter(this);
  }
  if (event->type() == QEvent::FocusIn && watched != this && watched != content_)
    EnsureVisible(qobject_cast<QWidget*>(watched));
  if (event->type() == QEvent::Wheel && watched != this) {
    wheelEvent(static_cast<QWheelEvent*>(event));
    // Consumed, so the child under the pointer does not scroll or act on the turn as well.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TileScroller::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(kBackground));
  if (maxOffset() == 0) return;
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRect handle = HandleRect();
  QPainterPath track;
  track.addRoundedRect(QRectF(handle.x(), 2, kBarWidth, height() - 4), kBarWidth / 2.0, kBarWidth / 2.0);
  painter.fillPath(track, QColor::fromRgba(kTrack));
  QPainterPath thumb;
  thumb.addRoundedRect(QRectF(handle), kBarWidth / 2.0, kBarWidth / 2.0);
  painter.fillPath(thumb, QColor::fromRgba(kHandle));
}

void TileScroller::wheelEvent(QWheelEvent* event) {
  if (!event->pixelDelta().isNull()) {
    ScrollTo(offset_ - event->pixelDelta().y());
  } else {
    // 120 eighths of a degree per notch; finer wheels add up.
    wheelRest_ += event->angleDelta().y();
    // Integer division keeps the remainder: three turns of 40 add up to one notch of kWheelStep.
    const int notches = wheelRest_ / 120;
    wheelRest_ -= notches * 120;
    ScrollTo(offset_ - notches * kWheelStep);
  }
  event->accept();
}

void TileScroller::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  // Presses left of the bar strip, or when nothing can scroll, go to QWidget as usual.
  if (event->button() != Qt::LeftButton || at.x() < width() - kBarWidth - 3 || maxOffset() == 0) {
    QWidget::mousePressEvent(event);
    return;
  }
  const QRect handle = HandleRect();
  if (at.y() < handle.top()) {
    ScrollTo(offset_ - height());
  } else if (at.y() > handle.bottom()) {
    ScrollTo(offset_ + height());
  } else {
    dragging_ = true;
    dragStartY_ = at.y();
    dragStartOffset_ = offset_;
  }
  event->accept();
}

void TileScroller::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QWidget::mouseMoveEvent(event);
  const int track = height() - 4 - HandleRect().height();
  // The pointer's travel over the track's free length is scaled to the offset range: a 50 px drag
  // with 225 free and maxOffset 912 moves the content by 202.
  if (track > 0) ScrollTo(dragStartOffset_ + (event->position().toPoint().y() - dragStartY_) * maxOffset() / track);
  event->accept();
}

void TileScroller::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_) return QWidget::mouseReleaseEvent(event);
  dragging_ = false;
  event->accept();
}
