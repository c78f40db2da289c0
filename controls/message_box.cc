#include "controls/message_box.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextOption>
#include <QWindow>

#include "controls/png_button.h"
#include "controls/text_button.h"

namespace {
constexpr int kPanelPicture = 144;
constexpr ColorRef kFaceColor = 0xEF9200;     // red 0, green 146, blue 239
constexpr ColorRef kFaceHotColor = 0xE0A54F;  // red 79, green 165, blue 224
const QRect kMessageRect(80, 45, 270, 115);
}  // namespace

CMessageBox::CMessageBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setModal(true);
}

CMessageBox::~CMessageBox() = default;

void CMessageBox::SetMessage(const QString& text) {
  message_ = text;
  // Screen readers read the box by its title and the message as its description.
  setAccessibleDescription(text);
  update();
}

void CMessageBox::OnInitDialog() {
  if (initialised_) return;
  initialised_ = true;
  LoadImageResource(kPanelPicture, QStringLiteral("png"), background_);
  setFixedSize(LogicalSize(background_));

  closeButton_ = new PNGButton(this);
  closeButton_->Create(320, 1, this, kCloseId, 134, 135, 136);
  const bool okOnly = buttons_ != Buttons::OkCancel;
  okButton_ = new TextButton(this);
  okButton_->Create(okOnly ? 270 : 190, 100, 70, 26, this, kOkId, kFaceColor, kFaceHotColor,
                    kFaceHotColor, skin::kAccentRef, QCoreApplication::translate("MessageBox", "确定"), 13);
  cancelButton_ = new TextButton(this);
  cancelButton_->Create(270, 100, 70, 26, this, kCancelId, kFaceColor, kFaceHotColor,
                        kFaceHotColor, skin::kAccentRef, QCoreApplication::translate("MessageBox", "取消"), 13);
  if (okOnly) cancelButton_->hide();
  if (buttons_ == Buttons::RetryOk) {
    retryButton_ = new TextButton(this);
    retryButton_->Create(190, 100, 70, 26, this, kRetryId, kFaceColor, kFaceHotColor, kFaceHotColor,
                         skin::kAccentRef, QCoreApplication::translate("MessageBox", "重试"), 13);
  }
  setWindowTitle(QCoreApplication::translate("MessageBox", "消息提示"));
  // The keyboard starts on "确定".
  closeButton_->setAccessibleName(QCoreApplication::translate("MessageBox", "关闭"));
  okButton_->setFocus(Qt::OtherFocusReason);
}

int CMessageBox::DoModal() {
  OnInitDialog();
  const int result = exec();
  return result == IDOK || result == IDRETRY ? result : IDCANCEL;
}

void CMessageBox::OnCommand(int id) {
  switch (id) {
    case IDOK:
    case kOkId:
      accept();
      break;
    case IDCANCEL:
    case kCancelId:
    case kCloseId:
      reject();
      break;
    case kRetryId:
      if (retryButton_ != nullptr) done(IDRETRY);
      break;
    default:
      break;
  }
}

QImage CMessageBox::RenderFace() const {
  if (width() <= 0 || height() <= 0) return QImage();
  const qreal ratio = devicePixelRatioF();
  QImage face(qRound(width() * ratio), qRound(height() * ratio), QImage::Format_ARGB32_Premultiplied);
  face.setDevicePixelRatio(ratio);
  face.fill(QColor::fromRgb(skin::kAccent));
  QPainter painter(&face);
  painter.drawImage(QPoint(0, 0), background_);
  // The caption's word, where the panel picture leaves room for it, in the picture's lettering.
  QFont caption(QStringLiteral("WenQuanYi Micro Hei"));
  caption.setPixelSize(14);
  caption.setBold(true);
  caption.setStyleStrategy(QFont::PreferAntialias);
  const QString title = QCoreApplication::translate("MessageBox", "信息提示");
  DrawShadowedText(painter, QPointF(13, 23), FitFont(caption, title, 300, 9), title, Qt::white, 70);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(QColor::fromRgb(skin::kWhite));
  painter.setFont(SkinFont(QStringLiteral("Arial"), 14, skin::kRegular));
  painter.setClipRect(kMessageRect);  // a message too long for the box is cut off
  // Lines break between words, and inside a word that is wider than the box on its own.
  QTextOption layout(Qt::AlignLeft | Qt::AlignTop);
  layout.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  painter.drawText(QRectF(kMessageRect), message_, layout);
  return face;
}

void CMessageBox::paintEvent(QPaintEvent*) {
  const QImage face = RenderFace();
  if (face.isNull()) return;
  // The shape follows the key-coloured corner pixels of the face, before it reaches the screen.
  ApplyCornerRegion(this, face);
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), face);
}

void CMessageBox::keyPressEvent(QKeyEvent* event) {
  if (!SendDialogKeyCommand(this, event)) QDialog::keyPressEvent(event);
}

void CMessageBox::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (event->button() == Qt::LeftButton && p.y() >= 0 && p.y() < kDragBandHeight &&
      p.x() >= 0 && p.x() < width()) {
    // The top band acts as the caption. Without a window manager the system move is refused;
    // then the box follows the pointer itself until the button is released.
    QWindow* window = windowHandle();
    if (window && window->startSystemMove()) return;
    moving_ = true;
    grabOffset_ = event->globalPosition().toPoint() - pos();
    return;
  }
  QDialog::mousePressEvent(event);
}

void CMessageBox::mouseMoveEvent(QMouseEvent* event) {
  if (moving_ && (event->buttons() & Qt::LeftButton)) {
    move(event->globalPosition().toPoint() - grabOffset_);
    return;
  }
  QDialog::mouseMoveEvent(event);
}

void CMessageBox::mouseReleaseEvent(QMouseEvent* event) {
  if (moving_ && event->button() == Qt::LeftButton) {
    moving_ = false;
    return;
  }
  QDialog::mouseReleaseEvent(event);
}
