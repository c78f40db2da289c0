// The window for the keyboard and for screen readers: each tile named by its program and its
// state (announced as it changes, through the widget's accessible name), and the order in which
// Tab, Shift+Tab and the arrow keys go through the controls.
#include <QAccessible>
#include <QApplication>

#include <algorithm>
#include <vector>

#include "app/catalogue.h"
#include "app/tolvane_dlg.h"
#include "controls/hyper_link.h"
#include "controls/link_button.h"
#include "controls/png_button.h"
#include "controls/t_button.h"

TileState CTolvaneDlg::TileStateOf(int i) const {
  if (i < 0 || i >= kSlotCount) return TileState::NotInstalled;
  switch (shownStates_[i]) {
    case LifeState::Downloading:
      return TileState::Downloading;
    case LifeState::Paused:
      return TileState::Paused;
    case LifeState::Installing:
      return TileState::Installing;
    case LifeState::Uninstalling:
      return TileState::Uninstalling;
    case LifeState::UpdateAvailable:
      return TileState::UpdateAvailable;
    case LifeState::Installed:
      return TileState::Installed;
    case LifeState::NotInstalled:
      break;
  }
  return TileState::NotInstalled;
}

void CTolvaneDlg::DescribeTile(int i) {
  if (i < 0 || i >= kSlotCount || tiles[i] == nullptr || static_cast<size_t>(i) >= Catalogue().size()) return;
  TButton* tile = tiles[i];
  const QString program = QString::fromUtf8(Catalogue()[i].displayName);
  const TileState state = TileStateOf(i);
  const int percent = state == TileState::Downloading ? tile->percent() : -1;
  // Setting a different name or description announces it (QAccessible::NameChanged,
  // DescriptionChanged); an unchanged one says nothing.
  tile->setAccessibleName(TileAccessibleName(program, state, percent));
  tile->setAccessibleDescription(tile->toolTip());

  // A failed first install ends not installed, a failed update with its update still offered:
  // only a program that is now installed as offered was installed.
  auto& [told, before] = described_[i];
  const bool finished = told == tile && before == TileState::Installing && state == TileState::Installed;
  told = tile;
  before = state;
  const bool inFront = isVisible() && !isMinimized() && isActiveWindow();
  if (finished && !inFront && notifyDesktop) notifyDesktop(InstalledNoticeTitle(), InstalledNoticeText(program));
}

std::vector<QWidget*> CTolvaneDlg::ReadingOrder() const {
  std::vector<QWidget*> order;
  if (minimizeButton != nullptr) order.push_back(minimizeButton);
  if (closeButton != nullptr) order.push_back(closeButton);
  for (int i = 0; i < kSlotCount; ++i) {
    if (tiles[i] != nullptr) order.push_back(tiles[i]);
    if (labels[i] != nullptr) order.push_back(labels[i]);
  }
  if (siteLink != nullptr) order.push_back(siteLink);
  return order;
}

bool CTolvaneDlg::focusNextPrevChild(bool next) {
  // The order is the window's own rather than the focus chain's, which follows the order the
  // controls were made in (the tiles are made again with each catalogue).
  std::vector<QWidget*> order = ReadingOrder();
  std::erase_if(order, [](QWidget* w) { return !w->isVisibleTo(w->window()) || !w->isEnabled(); });
  if (order.empty()) return QDialog::focusNextPrevChild(next);
  const auto at = std::find(order.begin(), order.end(), QApplication::focusWidget());
  QWidget* target = nullptr;
  if (at == order.end())
    target = next ? order.front() : order.back();
  else if (next)
    target = at + 1 == order.end() ? order.front() : *(at + 1);
  else
    target = at == order.begin() ? order.back() : *(at - 1);
  target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}
