// The tray icon, dragging the window by its header, and closing.
#include "app/tolvane_dlg.h"

void CTolvaneDlg::OnMinimizeCommand() {}

int CTolvaneDlg::OnTrayNotify(int iconId, int mouseMessage) {
  (void)mouseMessage;
  return iconId == kTrayIconId ? 0 : 1;
}

void CTolvaneDlg::OnCloseCommand() {}

bool CTolvaneDlg::OnLeftButtonDown(const QPoint& point, const QPoint& globalPoint) {
  (void)point;
  (void)globalPoint;
  return false;
}

bool CTolvaneDlg::OnDragMove(const QPoint& globalPoint) {
  (void)globalPoint;
  return false;
}

bool CTolvaneDlg::OnDragEnd() { return false; }
