// The launcher's messages: one box at a time, not modal, the later ones waiting for the earlier
// to close; a failure that a retry can mend offers "重试".
#include "app/catalogue.h"
#include "app/tolvane_dlg.h"
#include "controls/message_box.h"
#include "controls/t_button.h"

void CTolvaneDlg::ShowNotice(const QString& message, NoticeRetry retry) {
  PendingNotice notice{message, retry, {}};
  if (retry.entry >= 0 && static_cast<size_t>(retry.entry) < Catalogue().size())
    notice.key = Catalogue()[retry.entry].program.key;
  else
    notice.retry.entry = -1;
  pendingNotices_.push_back(std::move(notice));
  if (notice_ == nullptr) ShowNextNotice();
}

void CTolvaneDlg::ShowNextNotice() {
  if (pendingNotices_.empty()) return;
  const PendingNotice notice = pendingNotices_.front();
  pendingNotices_.erase(pendingNotices_.begin());
  // Without an owner, like the close question; the window stays usable meanwhile.
  auto* box = new CMessageBox;
  box->SetButtons(notice.retry.entry >= 0 ? CMessageBox::Buttons::RetryOk : CMessageBox::Buttons::Ok);
  box->SetMessage(notice.message);
  box->setModal(false);
  box->OnInitDialog();
  notice_ = box;
  // A dialog says `finished` again on every later done(): only the first, while this box is
  // the one shown, hands over to the next message.
  connect(box, &QDialog::finished, this, [this, box, notice](int result) {
    if (notice_ != box) return;
    box->deleteLater();
    notice_ = nullptr;
    if (result == CMessageBox::IDRETRY) RetryEntry(notice.retry.entry, notice.key, notice.retry.update);
    ShowNextNotice();
  });
  box->show();
  box->raise();
  box->activateWindow();
}

void CTolvaneDlg::RetryEntry(int i, const std::string& key, bool update) {
  // The tiles may have changed with a catalogue, or the user may have clicked meanwhile.
  if (i < 0 || static_cast<size_t>(i) >= Catalogue().size() || Catalogue()[i].program.key != key) return;
  ProgramLife* life = LifeOf(i);
  if (life == nullptr) return;
  switch (life->state()) {
    case LifeState::Paused:
      life->Resume();
      break;
    case LifeState::NotInstalled:
      life->Retry();
      break;
    case LifeState::UpdateAvailable:
      if (update) life->Update();
      break;
    default:
      break;  // busy, or installed meanwhile: nothing to retry
  }
}
