/*
 * A caption styled as a hyperlink, built on SkinnedButton. Create stores the text and places the
 * control. The pointer state then picks the colour and the font, and PaintContent draws the
 * wrapped caption over the window background.
 */
#include "controls/link_button.h"

#include <QPainter>

LinkButton::LinkButton(QWidget* parent) : SkinnedButton(parent) {}

bool LinkButton::Create(int x, int y, int width, int height, QWidget* parent,
                        const QString& caption, int id) {
  // Create sets the size back to 14 each time it is called, whatever the default was.
  textSize_ = 14;
  caption_ = caption;
  PlaceAsChild(parent, id, QRect(x, y, width, height));
  return true;
}

QColor LinkButton::CaptionColor() const {
  // Hover and Pressed both take the hover colour; only Normal keeps the accent.
  return QColor::fromRgb(state() == Normal ? skin::kAccent : skin::kCaptionHover);
}

QFont LinkButton::CaptionFont() const {
  switch (state()) {
    case Normal:
      return SkinFont(QStringLiteral("黑体"), textSize_, skin::kBold);
    case Hover:
      return SkinFont(QStringLiteral("黑体"), textSize_, skin::kBold | skin::kUnderline);
    case Pressed:
      break;
  }
  // Pressed lands here: one pixel smaller than the other looks, bold and underlined, so a 14-pixel
  // caption shrinks to 13 while held.
  return SkinFont(QStringLiteral("黑体"), textSize_ - 1, skin::kBold | skin::kUnderline);
}

QColor LinkButton::BackingColor() const { return QColor::fromRgb(skin::kWindowBack); }

void LinkButton::PaintContent(QPainter& painter) const {
  painter.setPen(CaptionColor());
  painter.setFont(CaptionFont());
  // Lines wrap within the width, each centred; what falls outside the control is cut off.
  painter.drawText(QRect(0, 1, width(), height()),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextShowMnemonic | Qt::TextWordWrap,
                   caption_);
}
