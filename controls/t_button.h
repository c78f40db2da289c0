// The catalogue tile: an 80 x 80 frame around a program icon that reacts to the pointer and,
// while its program downloads, shows the percentage over the icon (large at rest, small under
// a stop symbol while the pointer is on it). A paused download (or one that was cut off) shows
// the percentage it reached small, under a pause symbol (picture 161), and under a play symbol
// while the pointer is on it; a program being installed shows the installing face (picture 158,
// with the word "安装中" in the window's language on its label) whatever the pointer does. An installed program's tile at rest carries the installed mark
// (picture 162) in its bottom right corner. The tile knows nothing of the catalogue: the window
// tells it what it shows, and hears `looksChanged` after each change of it (to tell screen
// readers).
#pragma once

#include <QRectF>

#include "controls/skinned_button.h"

class TButton : public SkinnedButton {
  Q_OBJECT

 public:
  enum class Mode { Idle, Downloading, Paused, Installing };

  explicit TButton(QWidget* parent = nullptr);

  // Loads the four frames and the icon picture (type "PNG"), sizes the tile to the idle frame
  // and places it as a visible child of `parent` at (x, y) with the control id. Always true.
  virtual bool Create(int x, int y, QWidget* parent, int id, int iconPicture);

  // The program's own picture in place of the one Create loaded (a null image keeps it).
  void SetIconImage(const QImage& image);
  // The mark drawn over the top right corner (the update mark); a null image draws none.
  void SetBadge(const QImage& badge);
  const QImage& badge() const { return badge_; }
  // Marks the tile as the tile of an installed program (drawn while at rest).
  void SetInstalled(bool installed);
  bool installed() const { return installed_; }
  const QImage& iconImage() const { return icon_; }
  // Any non-zero value switches to the download look, zero back to idle. Repaints at once.
  void SetDownloading(int flag);
  // The look; repaints at once when it changes.
  void SetMode(Mode mode);
  // The percentage shown while downloading or paused; any integer is shown as it is. Repaints
  // at once.
  void SetPercent(int value);

  bool downloading() const { return mode_ == Mode::Downloading; }
  Mode mode() const { return mode_; }
  int percent() const { return percent_; }

  // The text drawn for the percentage ("42%").
  QString PercentText() const;

  // The percentage is drawn in a dark accent blue on a white plate of its own, so it reads on
  // any icon (contrast well above 3:1, whatever lies under the plate).
  static constexpr QRgb kPercentColor = 0xFF0670BD;  // RGB(6, 112, 189)
  static constexpr QRgb kPercentPlate = 0xFFFFFFFF;

  // The installing face's word, on the label that picture 158 draws (logical pixels).
  QString InstallingText() const;
  static constexpr QRectF kInstallingLabel{8, 53, 64, 19};

  static constexpr int kLargeTextSize = 40;
  static constexpr int kSmallTextSize = 20;
  static constexpr int kSmallTextTop = 55;

 signals:
  // The mode, percentage, badge or installed mark changed.
  void looksChanged();

 protected:
  QColor BackingColor() const override;
  void PaintContent(QPainter& painter) const override;

 private:
  QImage frameIdle_, frameBusy_, frameIdleHover_, frameBusyHover_, frameInstalling_, framePaused_,
      icon_, badge_, installedMark_;
  bool installed_ = false;
  Mode mode_ = Mode::Idle;
  int percent_ = 0;
};
