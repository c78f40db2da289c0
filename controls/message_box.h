// The launcher's own yes-or-no box: a borderless window drawn from picture 144 with a message,
// "确定" and "取消" buttons and a close button. DoModal returns 1 (accepted: "确定" or Enter)
// or 2 (declined: "取消", Esc, the close button or the window system's close request). A box
// that only tells something has "确定" alone, in the place of "取消"; one that tells of a failure
// a retry can mend has "重试" beside it (DoModal and `finished` give 4 for it).
#pragma once

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QRegion>

#include "controls/skin.h"

class PNGButton;
class TextButton;

class CMessageBox : public QDialog, public CommandTarget {
  Q_OBJECT

 public:
  static constexpr int IDOK = 1;
  static constexpr int IDCANCEL = 2;
  static constexpr int IDRETRY = 4;
  static constexpr int kCloseId = 15000;
  static constexpr int kOkId = 15012;
  static constexpr int kCancelId = 15013;
  static constexpr int kRetryId = 15014;
  static constexpr int kDragBandHeight = 35;

  // The box has no owner by default; it stays above other windows (the launcher's window
  // stays on top, and the question must not hide behind it).
  explicit CMessageBox(QWidget* parent = nullptr);
  ~CMessageBox() override;

  void SetMessage(const QString& text);
  const QString& message() const { return message_; }

  enum class Buttons { OkCancel, Ok, RetryOk };
  // Before the box opens.
  void SetButtons(Buttons buttons) { buttons_ = buttons; }

  // Opens the box (once), runs it modally and returns IDOK, IDCANCEL or IDRETRY.
  int DoModal();

  // The answers: 1 and 15012 accept, 2, 15013 and 15000 decline, 15014 asks for a retry.
  void OnCommand(int id) override;

  // Builds the face and the buttons; DoModal does this when the box opens.
  void OnInitDialog();

  PNGButton* closeButton() const { return closeButton_; }
  TextButton* okButton() const { return okButton_; }
  TextButton* cancelButton() const { return cancelButton_; }
  TextButton* retryButton() const { return retryButton_; }  // RetryOk boxes only
  const QImage& background() const { return background_; }

  // The face as painted (background and message), the size of the window.
  QImage RenderFace() const;
  // True while the box follows the pointer after a press in its top band.
  bool moving() const { return moving_; }

  void accept() override { done(IDOK); }
  void reject() override { done(IDCANCEL); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString message_;
  QImage background_;
  PNGButton* closeButton_ = nullptr;
  TextButton* okButton_ = nullptr;
  TextButton* cancelButton_ = nullptr;
  TextButton* retryButton_ = nullptr;
  Buttons buttons_ = Buttons::OkCancel;
  bool initialised_ = false;
  bool moving_ = false;
  QPoint grabOffset_;
};
