// A static text turned into a web link: white text on a coloured background, underlined while
// the pointer is over it, a hand cursor and a tooltip with the target, sized to its text, and
// opening the target when clicked (through link_opener, which tests can replace). Tab reaches it;
// Enter or Space opens it.
#pragma once

#include <QBasicTimer>
#include <QFont>
#include <QLabel>

#include "controls/skin.h"

class CXHyperLink : public QLabel {
  Q_OBJECT

 public:
  static constexpr int kHoverTimerMs = 100;
  static constexpr ColorRef kNoColor = 0xFFFFFFFF;  // "no background colour" (-1)
  static constexpr int kShow = 5;                    // show command of OpenLink

  // Binds at once (as a dialog binds its static control): the target defaults to the text.
  explicit CXHyperLink(const QString& text = QString(), QWidget* parent = nullptr);
  ~CXHyperLink() override;

  // Sets the target (also the tooltip) and refits the control to its text.
  void SetLinkUrl(const QString& target);
  const QString& linkUrl() const { return url_; }

  // The background colour, a colour reference; kNoColor for the system's button face.
  void SetBackColor(ColorRef color);
  ColorRef backColor() const { return backColor_; }

  // Opens `target`: an empty target opens nothing and counts as success (36); otherwise the
  // opener's result. Values above 32 mean success.
  static int OpenLink(const QString& target, int showCommand, bool newWindow);

  // Resizes the control to its text measured with the underlined font, keeping the left edge,
  // or the right edge when right-aligned, or the centre when centred.
  void FitWindowToText();

  // Opens the target as a click does (Enter, Space, a screen reader's "press").
  void Activate() { Click(); }

  bool hovering() const { return hovering_; }
  bool visited() const { return visited_; }
  const QFont& normalFont() const { return normalFont_; }
  const QFont& underlineFont() const { return underlineFont_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void Bind();
  void Click();
  void UpdateTextColor();

  ColorRef linkColor_ = 0xFFFFFF, visitedColor_ = 0xFFFFFF, hoverColor_ = 0xFFFFFF;
  ColorRef backColor_ = kNoColor;
  QString url_;
  bool hovering_ = false;
  bool visited_ = false;
  bool pressed_ = false;
  QFont normalFont_, underlineFont_;
  QBasicTimer hoverTimer_;
};
