/*
 * A button drawn from three pictures indexed by pointer state. Create loads them and sizes the
 * button from the normal one. SkinnedButton's face rendering calls PaintContent, which copies the
 * current state's picture over the accent backing.
 */
#include "controls/png_button.h"

#include <QPainter>

PNGButton::PNGButton(QWidget* parent) : SkinnedButton(parent) {}

bool PNGButton::Create(int x, int y, QWidget* parent, int id, int normalPicture,
                       int hoverPicture, int pressedPicture) {
  LoadImageResource(normalPicture, QStringLiteral("PNG"), pictures_[Normal]);
  LoadImageResource(hoverPicture, QStringLiteral("PNG"), pictures_[Hover]);
  LoadImageResource(pressedPicture, QStringLiteral("PNG"), pictures_[Pressed]);
  // The size is the logical one, so a 40 x 40 @2x picture at ratio 2 gives a 20 x 20 button.
  PlaceAsChild(parent, id, QRect(QPoint(x, y), LogicalSize(pictures_[Normal])));
  return true;
}

void PNGButton::MoveTo(int x, int y, bool repaint) {
  move(x, y);
  if (repaint) RepaintNow(this);
}

QColor PNGButton::BackingColor() const { return QColor::fromRgb(skin::kAccent); }

void PNGButton::PaintContent(QPainter& painter) const {
  const QImage& picture = pictures_[state()];
  // A state with no picture shows only the accent backing.
  if (picture.isNull()) return;
  // The picture's top-left button-sized part fills the button; its transparent parts show
  // the accent backing.
  const QRect area(0, 0, width(), height());
  // PictureRect turns the logical area into the picture's own pixels, so @2x pictures are not
  // cropped to a quarter.
  painter.drawImage(area, picture, PictureRect(picture, area));
}
