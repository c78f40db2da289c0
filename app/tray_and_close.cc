// The tray icon, dragging the window by its header, and closing.
#include <QCoreApplication>
#include <QAction>
#include <QCursor>
#include <QEventLoop>
#include <QMenu>
#include <QPropertyAnimation>
#include <QSystemTrayIcon>
#include <QWindow>

#include <cstdio>

#include "app/catalogue.h"
#include "app/tolvane_dlg.h"
#include "app/window_texts.h"
#include "controls/message_box.h"

namespace {

constexpr int kHideAnimationMs = 300;

// Shrinks the window to its centre over the animation time and hides it.
void AnimateAway(QWidget* window) {
  if (!window->isVisible()) return;
  const QRect from = window->geometry();
  // The window has a fixed size; the animation needs it free to shrink.
  window->setMinimumSize(0, 0);
  window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  QPropertyAnimation animation(window, "geometry");
  animation.setDuration(kHideAnimationMs);
  animation.setStartValue(from);
  animation.setEndValue(QRect(from.center(), QSize(1, 1)));
  QEventLoop loop;
  QObject::connect(&animation, &QPropertyAnimation::finished, &loop, &QEventLoop::quit);
  animation.start();
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  window->hide();
}

}  // namespace

void CTolvaneDlg::OnMinimizeCommand() {
  // Without a tray to come back from, hiding would strand the user: minimise instead.
  if (trayIcon != nullptr && QSystemTrayIcon::isSystemTrayAvailable()) {
    trayIcon->show();
    hide();
  } else {
    showMinimized();
  }
}

void CTolvaneDlg::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Trigger) {
    BringToFront(QByteArray());
  } else if (reason == QSystemTrayIcon::Context) {
    const QPoint at = QCursor::pos();
    QMenu menu(this);
    FillTrayMenu(menu);
    if (QAction* chosen = menu.exec(at)) OnCommand(chosen->data().toInt());
  }
}

void CTolvaneDlg::FillTrayMenu(QMenu& menu) {
  menu.addAction(QCoreApplication::translate("Window", "显示窗口"))->setData(kShowWindowId);
  QAction* onTop = menu.addAction(QCoreApplication::translate("Window", "窗口置顶"));
  onTop->setData(kStayOnTopId);
  onTop->setCheckable(true);
  onTop->setChecked(settings_.onTop);
  menu.addSeparator();
  menu.addAction(QCoreApplication::translate("Window", "软件首页"))->setData(kOpenSiteId);
  menu.addAction(QCoreApplication::translate("Window", "关闭软件"))->setData(kCloseMenuId);
}

void CTolvaneDlg::SetStaysOnTop(bool on) {
  if (settings_.onTop != on) {
    settings_.onTop = on;
    // A new flag makes a new native window, hidden: shown again where it was when it showed.
    const bool shown = isVisible();
    const QPoint at = pos();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (shown) {
      move(at);
      show();
    }
  }
  if (!SaveWindowSettings(settingsPath, settings_))
    std::fprintf(stderr, "Tolvane: cannot write %s\n", settingsPath.toLocal8Bit().constData());
}

QStringList CTolvaneDlg::RunningDownloads() const {
  QStringList names;
  const CatalogueTable& catalogue = Catalogue();
  for (size_t i = 0; i < lives.size() && i < catalogue.size(); ++i)
    if (lives[i] && lives[i]->life().state() == LifeState::Downloading)
      names << QString::fromUtf8(catalogue[i].displayName);
  return names;
}

QStringList CTolvaneDlg::RunningDownloadKeys() const {
  QStringList keys;
  const CatalogueTable& catalogue = Catalogue();
  for (size_t i = 0; i < lives.size() && i < catalogue.size(); ++i)
    if (lives[i] && lives[i]->life().state() == LifeState::Downloading) keys << QString::fromUtf8(catalogue[i].key);
  return keys;
}

void CTolvaneDlg::ResumeCutOffDownloads() {
  if (settings_.resumeAtStart.isEmpty()) return;
  const QStringList keys = settings_.resumeAtStart;
  // Said once: a start that cannot resume them leaves them paused, as any cut-off download.
  settings_.resumeAtStart.clear();
  SaveWindowSettings(settingsPath, settings_);
  const CatalogueTable& catalogue = Catalogue();
  for (size_t i = 0; i < lives.size() && i < catalogue.size(); ++i)
    if (keys.contains(QString::fromUtf8(catalogue[i].key)))
      if (ProgramLife* life = LifeOf(static_cast<int>(i))) life->Resume();  // only a paused one goes on
}

void CTolvaneDlg::BringToFront(const QByteArray& token) {
  // Wayland gives the focus only to a window that shows the token of the start that asked for
  // it; Qt hands this variable to the compositor with the next activation.
  if (!token.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", token);
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void CTolvaneDlg::OnCloseCommand() {
  CMessageBox box;
  box.SetMessage(CloseQuestionText(RunningDownloads()));
  if (box.DoModal() != CMessageBox::IDOK) return;
  // Where the window stands and which downloads run, for the next start.
  if (isVisible() && !isMinimized()) settings_.position = pos();
  settings_.resumeAtStart = RunningDownloadKeys();
  if (!SaveWindowSettings(settingsPath, settings_))
    std::fprintf(stderr, "Tolvane: cannot write %s\n", settingsPath.toLocal8Bit().constData());
  AnimateAway(this);
  if (trayIcon != nullptr) trayIcon->hide();
  // Running downloads end with the process, their archives and resume state kept on disk for
  // the next start; running installs remove what they wrote (or the next start does).
  StopForExit();
  if (endProcess) endProcess();
}

bool CTolvaneDlg::OnLeftButtonDown(const QPoint& point, const QPoint& globalPoint) {
  if (point.x() < 0 || point.x() >= width() || point.y() < 0 || point.y() >= kHeaderHeight)
    return false;
  // The window system moves the window when it can; otherwise it follows the pointer by hand
  // while the button is held.
  if (QWindow* window = windowHandle(); window != nullptr && window->startSystemMove()) return true;
  dragging = true;
  dragOffset = globalPoint - pos();
  return true;
}

bool CTolvaneDlg::OnDragMove(const QPoint& globalPoint) {
  if (!dragging) return false;
  move(globalPoint - dragOffset);
  return true;
}

bool CTolvaneDlg::OnDragEnd() {
  if (!dragging) return false;
  dragging = false;
  return true;
}
