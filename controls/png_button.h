// A button drawn entirely from pictures, one per pointer state, on the accent blue: the
// caption-bar buttons of the skinned windows (close 15000, minimise 15002).
#pragma once

#include "controls/skinned_button.h"

class PNGButton : public SkinnedButton {
  Q_OBJECT

 public:
  explicit PNGButton(QWidget* parent = nullptr);

  // Loads the pictures for the normal, hover and pressed looks (resource type "PNG"), sizes
  // the button to the normal picture (0 x 0 when it is missing) and places it as a visible
  // child of `parent` at (x, y) with the control id.
  virtual bool Create(int x, int y, QWidget* parent, int id, int normalPicture, int hoverPicture,
                      int pressedPicture);

  // Moves the top-left corner to (x, y), keeping the size; `repaint` asks for a repaint now.
  void MoveTo(int x, int y, bool repaint);

  const QImage& picture(ButtonState look) const { return pictures_[look]; }

 protected:
  QColor FocusRingColor() const override { return QColor(Qt::white); }
  QColor BackingColor() const override;
  void PaintContent(QPainter& painter) const override;

 private:
  QImage pictures_[3];
};
