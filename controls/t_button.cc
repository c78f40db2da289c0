/*
 * Implements the catalogue tile: Create loads the frame pictures and the icon, sizes the tile from
 * the idle frame and places it. The setters change what the tile shows and either schedule a
 * repaint (update) or repaint at once (RepaintNow), mostly followed by looksChanged. PaintContent
 * then layers everything onto the face the base class has filled. The order is the icon, a frame
 * overlay chosen by mode and pointer, the badge, the installed mark, the installing word and,
 * last, the percentage on its plate.
 */
#include "controls/t_button.h"

#include <QCoreApplication>
#include <QFontMetricsF>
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
  // Unlike SetMode, this repaints and signals even when nothing changes, and zero sends Paused or
  // Installing back to Idle too.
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

// Always repaints, but signals only when the value differs.
void TButton::SetPercent(int value) {
  const bool changed = value != percent_;
  percent_ = value;
  RepaintNow(this);
  if (changed) emit looksChanged();
}

QString TButton::PercentText() const { return QString::asprintf("%d%%", percent_); }

QString TButton::InstallingText() const { return QCoreApplication::translate("TButton", "安装中"); }

QColor TButton::BackingColor() const { return QColor::fromRgb(skin::kWindowBack); }

void TButton::PaintContent(QPainter& painter) const {
  const int w = width(), h = height();
  if (!icon_.isNull()) {
    // Centred, halves rounded down.
    const QSize size = LogicalSize(icon_);
    // Floor keeps odd differences leaning left, even when negative: a 48-pixel icon on an 80-pixel
    // tile starts at 16, and an 81-pixel one starts at floor(-0.5) = -1.
    const int left = static_cast<int>(std::floor((w - size.width()) / 2.0));
    const int top = static_cast<int>(std::floor((h - size.height()) / 2.0));
    painter.drawImage(QPoint(left, top), icon_);
  }
  // Pressed counts as pointer-on, so the hover frame stays while the button is held.
  const bool pointerOn = state() == Hover || state() == Pressed;
  const QImage* overlay = &frameIdle_;
  // Installing ignores the pointer; a paused tile at rest has its own frame, but under the pointer
  // it borrows the idle hover frame.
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
    // The whole badge image is scaled into its logical size at the top right.
    painter.drawImage(QRect(QPoint(w - size.width(), 0), size), badge_, badge_.rect());
  }
  // The mark is kept off every busy face; it shows only in Idle.
  if (installed_ && mode_ == Mode::Idle && !installedMark_.isNull()) {
    const QSize size = LogicalSize(installedMark_);
    painter.drawImage(QRect(QPoint(w - size.width(), h - size.height()), size), installedMark_, installedMark_.rect());
  }
  if (mode_ == Mode::Installing && !frameInstalling_.isNull()) {
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPixelSize(12);
    font.setBold(true);
    const QString word = InstallingText();
    // The word is fitted to the label's 64-pixel width less 4.
    painter.setFont(FitFont(font, word, kInstallingLabel.width() - 4, 8));
    painter.setPen(QColor::fromRgb(skin::kAccent));
    painter.drawText(kInstallingLabel.translated(0, 0.5), Qt::TextSingleLine | Qt::AlignCenter, word);
  }
  if (mode_ != Mode::Downloading && mode_ != Mode::Paused) return;

  // A paused tile shows its pause symbol with the share under it, at rest too.
  const bool small = pointerOn || mode_ == Mode::Paused;
  const QFont font = SkinFont(QStringLiteral("宋体"), small ? kSmallTextSize : kLargeTextSize, skin::kBold);
  // On an 80-pixel tile the small area starts at x 0, y 55, and top alignment puts the digits just
  // under the symbol.
  const QRect area = small ? QRect(w - 80, kSmallTextTop, w, h) : QRect(0, 0, w, h);
  const int flags = Qt::TextSingleLine | Qt::AlignHCenter | (small ? Qt::AlignTop : Qt::AlignVCenter);
  const QString text = PercentText();
  painter.setFont(font);
  // The plate hugs the digits' ink, a little wider than high, inside the tile.
  const QFontMetricsF metrics(font);
  const QRectF box = painter.boundingRect(QRectF(area), flags, text);
  const QRectF ink = metrics.tightBoundingRect(text);
  // box.top() + ascent is the baseline, and ink.top() (negative) lifts it to the top of the
  // digits' ink, so the plate covers the glyphs and not the line's full height.
  QRectF plate(box.left(), box.top() + metrics.ascent() + ink.top(), box.width(), ink.height());
  // The plate gets 4 pixels of padding on each side and 3 above and below, then is clipped to stay
  // one pixel inside the tile's edge.
  plate = plate.adjusted(-4, -3, 4, 3).intersected(QRectF(1, 1, w - 2, h - 2));
  // save and restore keep the antialiasing hint and the brush from reaching later drawing.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgb(kPercentPlate));
  painter.drawRoundedRect(plate, 3, 3);
  painter.restore();
  painter.setPen(QColor::fromRgb(kPercentColor));
  painter.drawText(area, flags, text);
}
