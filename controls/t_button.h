// The catalogue tile: an 80 x 80 frame around a program icon that reacts to the pointer and,
// while its program downloads, shows the percentage over the icon (large at rest, small under
// a stop symbol while the pointer is on it). The tile knows nothing of the catalogue: the
// window tells it when a download starts or ends and what percentage to show.
#pragma once

#include "controls/skinned_button.h"

class TButton : public SkinnedButton {
  Q_OBJECT

 public:
  explicit TButton(QWidget* parent = nullptr);

  // Loads the four frames and the icon picture (type "PNG"), sizes the tile to the idle frame
  // and places it as a visible child of `parent` at (x, y) with the control id. Always true.
  virtual bool Create(int x, int y, QWidget* parent, int id, int iconPicture);

  // Any non-zero value switches to the download look. Repaints at once.
  void SetDownloading(int flag);
  // The percentage shown while downloading; any integer is shown as it is. Repaints at once.
  void SetPercent(int value);

  bool downloading() const { return downloading_; }
  int percent() const { return percent_; }

  // The text drawn for the percentage ("42%").
  QString PercentText() const;

  static constexpr int kLargeTextSize = 40;
  static constexpr int kSmallTextSize = 20;
  static constexpr int kSmallTextTop = 55;

 protected:
  QColor BackingColor() const override;
  void PaintContent(QPainter& painter) const override;

 private:
  QImage frameIdle_, frameBusy_, frameIdleHover_, frameBusyHover_, icon_;
  bool downloading_ = false;
  int percent_ = 0;
};
