// A caption that behaves like a hyperlink: bold accent-blue text on the window background that
// turns pure blue and underlined under the pointer (the labels under the catalogue tiles).
#pragma once

#include "controls/skinned_button.h"

class LinkButton : public SkinnedButton {
  Q_OBJECT

 public:
  explicit LinkButton(QWidget* parent = nullptr);

  // Places the caption as a visible child of `parent` at (x, y, width, height) with the
  // control id; the text size is 14 pixels. Always true.
  virtual bool Create(int x, int y, int width, int height, QWidget* parent,
                      const QString& caption, int id);

  const QString& caption() const { return caption_; }
  int textSize() const { return textSize_; }

  // The caption's colour and font for the current look.
  QColor CaptionColor() const;
  QFont CaptionFont() const;

  QString SpokenText() const override { return caption_; }

 protected:
  QColor BackingColor() const override;
  void PaintContent(QPainter& painter) const override;

 private:
  QString caption_;
  int textSize_ = 14;
};
