// A flat coloured push button with a centred white caption; its look is given entirely by
// the caller (the answer buttons of the message box).
#pragma once

#include "controls/skinned_button.h"

class TextButton : public SkinnedButton {
  Q_OBJECT

 public:
  explicit TextButton(QWidget* parent = nullptr);

  // Stores the look and places the button as a visible child of `parent` at (x, y, width,
  // height) with the control id. Colours are colour references (0x00BBGGRR). Always true.
  virtual bool Create(int x, int y, int width, int height, QWidget* parent, int id,
                      ColorRef normalColor, ColorRef hoverColor, ColorRef pressedColor,
                      ColorRef backColor, const QString& caption, int fontSize);

  const QString& caption() const { return caption_; }

  // Where the coloured face lies for the current look, and the caption size.
  QRect FaceRect() const;
  int CaptionSize() const;

  QString SpokenText() const override { return caption_; }

 protected:
  QColor FocusRingColor() const override { return QColor(Qt::white); }
  QColor BackingColor() const override;
  void PaintContent(QPainter& painter) const override;

 private:
  QString caption_;
  ColorRef normalColor_ = 0, hoverColor_ = 0, pressedColor_ = 0, backColor_ = 0;
  int fontSize_ = 12;
};
