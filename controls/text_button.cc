/*
 * Implements a flat push button whose colours, caption and font size all come from Create,
 * unchecked. PaintContent picks the fill by state and draws the face, its outline and then the
 * caption. In the pressed look the face is inset and the caption is 2 pixels smaller.
 */
#include "controls/text_button.h"

#include <QPainter>

TextButton::TextButton(QWidget* parent) : SkinnedButton(parent) {}

bool TextButton::Create(int x, int y, int width, int height, QWidget* parent, int id,
                        ColorRef normalColor, ColorRef hoverColor, ColorRef pressedColor,
                        ColorRef backColor, const QString& caption, int fontSize) {
  normalColor_ = normalColor;
  hoverColor_ = hoverColor;
  pressedColor_ = pressedColor;
  backColor_ = backColor;
  fontSize_ = fontSize;
  caption_ = caption;
  PlaceAsChild(parent, id, QRect(x, y, width, height));
  return true;
}

QRect TextButton::FaceRect() const {
  // A 100 x 30 button pressed gives QRect(10, 3, 80, 24).
  if (state() == Pressed) return QRect(10, 3, width() - 20, height() - 6);
  return QRect(0, 0, width(), height());
}

int TextButton::CaptionSize() const { return state() == Pressed ? fontSize_ - 2 : fontSize_; }

QColor TextButton::BackingColor() const { return ColorFromRef(backColor_); }

void TextButton::PaintContent(QPainter& painter) const {
  const ColorRef fill = state() == Pressed ? pressedColor_
                        : state() == Hover ? hoverColor_
                                           : normalColor_;
  const QRect face = FaceRect();
  painter.fillRect(face, ColorFromRef(fill));
  // A one-pixel outline on the face's edge pixels (the pressed outline, like the fill
  // rectangle it follows, reaches one pixel further right and down).
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(QColor::fromRgb(skin::kButtonBorder), 1));
  painter.setBrush(Qt::NoBrush);
  if (state() == Pressed)
    painter.drawRect(face);
  else
    painter.drawRect(QRect(0, 0, width() - 1, height() - 1));
  painter.restore();

  painter.setPen(QColor::fromRgb(skin::kWhite));
  painter.setFont(SkinFont(QStringLiteral("黑体"), CaptionSize(), skin::kBold));
  // The caption is shifted one pixel down, wraps when too wide, and shows an ampersand mnemonic as
  // an underline.
  painter.drawText(QRect(0, 1, width(), height()),
                   Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextWordWrap, caption_);
}
