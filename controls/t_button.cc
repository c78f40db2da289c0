#include "controls/t_button.h"

#include <QPainter>

#include <cmath>

TButton::TButton(QWidget* parent) : SkinnedButton(parent) {}

bool TButton::Create(int x, int y, QWidget* parent, int id, int iconPicture) {
  const QString png = QStringLiteral("PNG");
  LoadImageResource(148, png, frameIdle_);
  LoadImageResource(149, png, frameIdleHover_);
  LoadImageResource(146, png, frameBusyHover_);
  LoadImageResource(147, png, frameBusy_);
  LoadImageResource(158, png, frameInstalling_);
  LoadImageResource(161, png, framePaused_);
  LoadImageResource(162, png, installedMark_);
  LoadImageResource(iconPicture, png, icon_);
  PlaceAsChild(parent, id, QRect(QPoint(x, y), LogicalSize(frameIdle_)));
  return true;
}

void TButton::SetIconImage(const QImage& image) {
  if (image.isNull()) return;
  icon_ = image;
  update();
}

void TButton::SetBadge(const QImage& badge) {
  badge_ = badge;
  update();
  emit looksChanged();
}

void TButton::SetInstalled(bool installed) {
  if (installed == installed_) return;
  installed_ = installed;
  update();
  emit looksChanged();
}

void TButton::SetDownloading(int flag) {
  mode_ = flag != 0 ? Mode::Downloading : Mode::Idle;
  RepaintNow(this);
  emit looksChanged();
}

void TButton::SetMode(Mode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  RepaintNow(this);
  emit looksChanged();
}

void TButton::SetPercent(int value) {
  const bool changed = value != percent_;
  percent_ = value;
  RepaintNow(this);
  if (changed) emit looksChanged();
}

QString TButton::PercentText() const { return QString::asprintf("%d%%", percent_); }

QColor TButton::BackingColor() const { return QColor::fromRgb(skin::kWindowBack); }

void TButton::PaintContent(QPainter& painter) const {
  const int w = width(), h = height();
  if (!icon_.isNull()) {
    // Centred, halves rounded down.
    const QSize size = LogicalSize(icon_);
    const int left = static_cast<int>(std::floor((w - size.width()) / 2.0));
    const int top = static_cast<int>(std::floor((h - size.height()) / 2.0));
    painter.drawImage(QPoint(left, top), icon_);
  }
  const bool pointerOn = state() == Hover || state() == Pressed;
  const QImage* overlay = &frameIdle_;
  switch (mode_) {
    case Mode::Idle: overlay = pointerOn ? &frameIdleHover_ : &frameIdle_; break;
    case Mode::Downloading: overlay = pointerOn ? &frameBusyHover_ : &frameBusy_; break;
    case Mode::Paused: overlay = pointerOn ? &frameIdleHover_ : &framePaused_; break;
    case Mode::Installing: overlay = &frameInstalling_; break;
  }
  if (!overlay->isNull())
    painter.drawImage(QRect(0, 0, w, h), *overlay, PictureRect(*overlay, QRect(0, 0, w, h)));
  if (!badge_.isNull()) {
    const QSize size = LogicalSize(badge_);
    painter.drawImage(QRect(QPoint(w - size.width(), 0), size), badge_, badge_.rect());
  }
  if (installed_ && mode_ == Mode::Idle && !installedMark_.isNull()) {
    const QSize size = LogicalSize(installedMark_);
    painter.drawImage(QRect(QPoint(w - size.width(), h - size.height()), size), installedMark_, installedMark_.rect());
  }
  if (mode_ != Mode::Downloading && mode_ != Mode::Paused) return;

  painter.setPen(QColor::fromRgb(skin::kAccent));
  // A paused tile shows its pause symbol with the share under it, at rest too.
  if (pointerOn || mode_ == Mode::Paused) {
    painter.setFont(SkinFont(QStringLiteral("宋体"), kSmallTextSize, skin::kBold));
    painter.drawText(QRect(w - 80, kSmallTextTop, w, h),
                     Qt::TextSingleLine | Qt::AlignHCenter | Qt::AlignTop, PercentText());
  } else {
    painter.setFont(SkinFont(QStringLiteral("宋体"), kLargeTextSize, skin::kBold));
    painter.drawText(QRect(0, 0, w, h), Qt::TextSingleLine | Qt::AlignCenter, PercentText());
  }
}
