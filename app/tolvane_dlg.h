// The launcher's only window: a fixed 400 x 700 skinned face (less high on a screen too short for
// it, its catalogue scrolling) with the header, two sections of
// catalogue tiles with their labels, the footer with the version and the site link, and the
// caption buttons. It owns its controls and pictures, polls the downloads every 200 ms (and hears
// at once when one ends), runs installs on workers and starts the update check once.
//
// The window's own set-up, painting and command dispatch live in tolvane_dlg.cc; the handlers
// live beside it: item_actions.cc (tiles, progress timer, install and launch), page_actions.cc
// (labels, browser, site), tray_and_close.cc (tray icon, dragging, closing), notices.cc (the
// message boxes) and tile_access.cc (the keyboard's order, the tiles' names for screen readers).
#pragma once

#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>
#include <functional>
#include <string>
#include <string_view>

#include "app/catalogue.h"
#include "app/item_runs.h"
#include "app/window_settings.h"
#include "app/window_texts.h"
#include "controls/skin.h"
#include "engine/task_runner.h"
#include "installer/program_install.h"
#include "programs/catalogue_store.h"
#include "update/update_check.h"

class CMessageBox;
class CXHyperLink;
class LinkButton;
class PNGButton;
class QEventLoop;
class QMouseEvent;
class QPainter;
class TButton;

// What "重试" in a failure's box does: click entry `entry`'s tile again (-1: no such button), or
// run its update again.
struct NoticeRetry {
  int entry = -1;
  bool update = false;
};

class CTolvaneDlg : public QDialog, public CommandTarget {
  Q_OBJECT

 public:
  // Command ids.
  static constexpr int IDOK = 1;
  static constexpr int IDCANCEL = 2;
  static constexpr int kCloseId = 15000;
  static constexpr int kMinimizeId = 15002;
  static constexpr int kTileFirstId = 15060;
  static constexpr int kTileLastId = 15160;
  static constexpr int kLabelFirstId = 15360;
  static constexpr int kLabelLastId = 15460;
  static constexpr int kOpenSiteId = 1026;
  static constexpr int kCloseMenuId = 1027;
  static constexpr int kShowWindowId = 1028;  // the tray menu's "显示窗口"
  static constexpr int kStayOnTopId = 1029;   // the tray menu's "窗口置顶" (toggles)

  static constexpr int kSlotCount = 100;
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 700;
  static constexpr int kProgressPeriodMs = 200;
  static constexpr int kHeaderHeight = 114;  // the drag band: the header picture's height

  // OnPrintClient flag: paint only when visible.
  static constexpr int PRF_CHECKVISIBLE = 1;

  // The pictures of the face, in loading order.
  enum ImageSlot { kTitleImage, kHeaderImage, kFooterImage, kLeftEdgeImage, kRightEdgeImage,
                   kHouseImage, kLogoImage, kImageCount };
  static constexpr int kImageIds[kImageCount] = {141, 132, 133, 140, 142, 143, 145};

  explicit CTolvaneDlg(QWidget* parent = nullptr);
  ~CTolvaneDlg() override;

  // Set-up: pictures, controls, size and place, download engine, progress timer, update check.
  // Runs once; DoModal runs it before showing the window.
  bool OnInitDialog();

  // Shows the window and runs it until done() ends the run (nothing in the launcher does:
  // the process ends instead). Hiding the window, as the tray does, does not end the run.
  // Returns 1 or 2.
  int DoModal();

  // The two section bars with their headings, for a face `width` wide (the window's, or the
  // scrolled catalogue's when the window is too short for all of it).
  static void PaintSectionBars(QPainter& painter, int width);

  // Draws the whole face onto `painter` (client size) and brings the caption buttons and the
  // site link to their places.
  void PaintWindow(QPainter& painter);
  // The face for the platform's window animation. Returns 0.
  int OnPrintClient(QPainter* painter, int flags);
  // The face as PaintWindow draws it, the size of the client area (without the child controls).
  QImage RenderFace();

  // The command of a control, by id: 1 and 2 do nothing, 15000 and 1027 close, 15002 minimises,
  // 15060..15160 a tile, 15360..15460 a label, 1026 opens the site, 1028 shows the window, 1029
  // toggles staying on top.
  void OnCommand(int id) override;

  // Asks `message` with a CMessageBox on the window's thread and returns its answer (1 or 2).
  // Any thread may call it; another thread waits for the answer.
  static int AskQuestion(const QString& message);

  // The handlers are virtual so that a test can watch the dispatch reach them.

  // --- Item actions (item_actions.cc) ---
  // Each tile's program goes through its ProgramLife (programs/program_life.h), which decides;
  // these forward what the user does and what other threads report, and draw what it says.
  // A click on a tile: starts the installed program, starts the download, pauses it or resumes
  // it; a tile being installed or uninstalled ignores clicks, and so does the second press of a
  // double-click.
  virtual void OnTileCommand(int id);
  // Every 200 ms: the percentage and tooltip of each download; an ended one goes on as below.
  virtual void OnProgressTimer();
  // The task named task of entry i ended (posted by the task's thread, after it closed its
  // files): once both of the download's tasks have, in either order, the archive is installed
  // on a worker, or the failure is told in one message. The end of a task that is not the
  // entry's current one (a download paused or cancelled) is ignored.
  void OnDownloadEnded(int i, const std::string& task);
  // Entry i's program folder is in place (its install still writing the menu entry): the
  // program starts.
  void OnProgramPlaced(int i);
  // Entry i's install ended on its worker: the program starts (unless it already has), or the
  // failure is told.
  void OnInstallEnded(int i, const InstallReport& report);
  // Entry i's update or repair from parts ended on its worker.
  void OnPartsEnded(int i, const PartsReport& report);
  // Entry i's update or repair from parts has done of total bytes of its parts in place.
  void OnPartsProgress(int i, int64_t done, int64_t total);
  // Entry i's uninstall ended on its worker; problem says what could not be removed.
  void OnUninstallEnded(int i, const std::string& problem);
  // The right button on tile i: the menu its life offers: "取消下载" while it downloads or is
  // paused; for an installed program "打开所在文件夹" and "卸载", with "更新到 X" first when the
  // catalogue offers a newer version.
  virtual void OnTileMenu(int i, const QPoint& globalPos);
  // Downloads, checks and installs the catalogue's newer version of entry i's program over the
  // installed one (the user's files kept); refused with a message while the program runs.
  virtual void OnUpdateCommand(int i);
  virtual void OnOpenFolderCommand(int i);
  // "修复": fetches again the files of entry i's program that changed or went missing.
  virtual void OnRepairCommand(int i);
  // Asks first, then removes the program's folder, its menu entry and icons on a worker.
  virtual void OnUninstallCommand(int i);
  // Asks first, then stops entry i's download and discards what arrived.
  virtual void OnCancelDownloadCommand(int i);
  // Entry i's life, or nullptr.
  ProgramLife* LifeOf(int i);
  // Shows message in the launcher's box without waiting for it: one box at a time, later
  // messages after the user closed the earlier ones (notices.cc). With an entry to retry, the box
  // offers "重试" beside "确定", which clicks entry i's tile again (or updates it again) if it
  // still shows the same program and nothing runs on it.
  void ShowNotice(const QString& message, NoticeRetry retry = {});
  void RetryEntry(int i, const std::string& key, bool update);
  // At the end of the process: running downloads stop with their resume state saved, and
  // installs stop and remove what they wrote, within a bound.
  void StopForExit();

  // --- The catalogue the window follows (catalogue_follow.cc) ---
  // A catalogue fetch ended on its worker: a taken catalogue changes the tiles at once (or, while
  // a download, an install, an uninstall or a menu runs, as soon as they are over).
  void OnCatalogueOffer(const CatalogueOffer& offer);
  // Shows catalogue: the tiles of ProgramsToShow against the one shown so far.
  void ShowCatalogue(const ProgramCatalogue& catalogue);
  // Starts one catalogue fetch in the background unless one runs.
  void StartCatalogueFetch();
  // A program's icon arrived (bytes checked against the catalogue's digest and bound): decoded
  // with bounds, or the default picture stays.
  void OnIconFetched(const std::string& key, const std::string& bytes);
  // Reads each tile's standing again (update mark and tooltip) from the installed records.
  void RefreshStandings();

  // --- Keyboard and screen readers (tile_access.cc) ---
  // Where entry i's program stands as its tile shows it (a tile of no entry: NotInstalled).
  TileState TileStateOf(int i) const;
  // Names tile i for screen readers by its program and state, and describes it by its tooltip;
  // a change is announced. Runs whenever the tile's looks change. A tile that goes from
  // installing to installed while the window is hidden or not active tells the desktop.
  void DescribeTile(int i);
  // Draws what tile i's life reports (its face, its tooltip, its marks).
  void ShowFace(int i, const ProgramFace& face);
  // The keyboard's reading order (Tab, Shift+Tab and the arrows go through it, round): the
  // caption buttons, then each tile with its label in the catalogue's order, then the site link.
  std::vector<QWidget*> ReadingOrder() const;
  // The catalogue shown, and the one taken while the tiles could not change yet.
  const ProgramCatalogue& shownCatalogue() const { return shown_; }
  // The second section's scrolling area when it holds more tiles than fit, else nullptr.
  class TileScroller* scroller() const { return scroller_; }

  // --- Product pages (page_actions.cc) ---
  virtual void OnLabelCommand(int id);
  virtual void OnOpenSite();

  // --- Tray, dragging and closing (tray_and_close.cc) ---
  virtual void OnMinimizeCommand();
  // A click on the tray icon: the left button brings the window back, the right one opens the
  // menu; other activations do nothing.
  virtual void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
  // Asks the close question (naming the downloads that are running) and, when answered yes,
  // remembers where the window stands and ends the process. Alt+F4 and the window manager's
  // close come here too.
  virtual void OnCloseCommand();
  // The tray menu's "窗口置顶": keeps the window above others or not, and remembers the choice.
  void SetStaysOnTop(bool on);
  // The tray menu: "显示窗口", "窗口置顶" (checked when chosen), "软件首页", "关闭软件"; each
  // action's data is the command it runs.
  void FillTrayMenu(class QMenu& menu);
  // The downloads a close cut off, started again at set-up (once; they stay paused if not).
  void ResumeCutOffDownloads();
  bool staysOnTop() const { return settings_.onTop; }
  // A later start of the launcher asked for the window: out of the tray or the minimised state,
  // raised and activated. token is that start's Wayland activation token (may be empty).
  void BringToFront(const QByteArray& token);
  // Left button on the window's own surface (not on a child control), in client coordinates;
  // true when handled (a drag started). The move and release handlers carry a drag the window
  // system refuses to do itself; true when they handled the event.
  bool OnLeftButtonDown(const QPoint& point, const QPoint& globalPoint);
  bool OnDragMove(const QPoint& globalPoint);
  bool OnDragEnd();

  // --- Members ---
  CXHyperLink* siteLink = nullptr;  // "Tolvane主页", the site link in the footer
  std::array<QImage, kImageCount> images;
  PNGButton* closeButton = nullptr;
  PNGButton* minimizeButton = nullptr;
  TButton* tiles[kSlotCount] = {};
  LinkButton* labels[kSlotCount] = {};
  QIcon icon;
  QSystemTrayIcon* trayIcon = nullptr;  // made in set-up, shown by the tray handling
  QTimer progressTimer;                 // timer 1
  std::vector<std::unique_ptr<TileLife>> lives;  // one per entry of Catalogue()
  QTimer catalogueTimer;      // the next catalogue fetch

  // Drag state of a move carried by hand.
  bool dragging = false;
  QPoint dragOffset;

  // Replaceable for tests: how the update check is started (set-up step 15) and how the
  // process ends (after the close question).
  std::function<void(AskFunction)> startUpdateCheck;
  std::function<void()> endProcess;
  // Replaceable for tests: how a download task is started and asked about (the engine's
  // StartDownloadTask and QueryDownloadTask).
  std::function<int(const char* name, const DownloadRequest& request, TaskEvents events)> startTask;
  std::function<int(const char* name, DownloadSnapshot* snapshot)> queryTask;
  // Replaceable for tests: the clock the double-click guard reads, and the interval (the
  // desktop's, from the style hints, when negative).
  std::function<std::chrono::steady_clock::time_point()> clock;
  int doubleClickMs = -1;
  // Replaceable for tests: the catalogue fetch and the icon fetch (run on a worker), and the
  // catalogue shown at start.
  std::function<CatalogueOffer(const CatalogueSource& source)> fetchCatalogue;
  std::function<bool(const CatalogueProgram& program, const std::string& scratch_folder, std::string* bytes,
                     std::string* why)>
      fetchIcon;
  std::function<ProgramCatalogue()> startingCatalogue;
  // Replaceable for tests: the screen area the window must fit in, on the screen that shows the
  // given point (the remembered place), or on the window's own screen without one.
  std::function<QRect(std::optional<QPoint> near)> availableArea;
  // Replaceable for tests: how the desktop is told of a finished install while the window is
  // hidden or not active (ShowDesktopNotice).
  std::function<void(const QString& title, const QString& text)> notifyDesktop;
  // Where the window's remembered choices are kept (window.ini in the data folder).
  QString settingsPath;

  bool initialised() const { return initialised_; }

 public slots:
  // Enter and Escape arrive here and do nothing; the window system's close request asks the close
  // question.
  void accept() override;
  void reject() override;
  void done(int result) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void PlaceSiteLink(int w, int h);

  // Set-up of the tiles from what is on disk: leftovers of unfinished installs removed, cut-off
  // downloads shown with the percentage they reached.
  void RestoreItems();
  // Makes the tiles and labels of Catalogue() (deleting earlier ones), places them and starts
  // their icons' fetches.
  void BuildTiles();
  // Fetches, on a worker, the icons of the shown programs that have their own.
  void StartIconFetches();
  void ApplyPendingCatalogue();
  bool TilesMayChange() const;
  // What tile i's life reports, drawn and said.
  friend class TileLife;
  void ShowLifeNotice(int i, const ProgramNotice& notice);
  bool AskLife(int i, LifeQuestion question);
  void OnLifeSettled(int i);
  void ShowNextNotice();

  // Where and how the window opens: remembered choices, the screen's area, its height.
  void PlaceOnScreen();
  // The downloads running now, by program name, for the close question.
  QStringList RunningDownloads() const;
  QStringList RunningDownloadKeys() const;

  WindowSettings settings_;
  // The state each tile was last named by (for the tile it was told of).
  std::array<std::pair<QPointer<TButton>, TileState>, kSlotCount> described_{};
  // What each tile was last told to show (ShowFace): what screen readers are told it is.
  std::array<LifeState, kSlotCount> shownStates_{};
  std::shared_ptr<WindowRelay> relay_;
  ProgramCatalogue shown_;  // with the installed programs it no longer lists
  ProgramCatalogue taken_;  // as it came
  std::optional<ProgramCatalogue> pending_;
  std::unique_ptr<BackgroundWork> catalogueWork_;
  std::unique_ptr<BackgroundWork> iconWork_;
  std::vector<std::unique_ptr<BackgroundWork>> retiredWork_;  // stopping; dropped once ended
  class TileScroller* scroller_ = nullptr;
  int menusOpen_ = 0;
  bool leftoversSettled_ = false;
  bool tilesBuilt_ = false;
  QPointer<CMessageBox> notice_;
  struct PendingNotice {
    QString message;
    NoticeRetry retry;
    std::string key;  // the retried entry's program
  };
  std::vector<PendingNotice> pendingNotices_;
  bool initialised_ = false;
  bool insidePaint_ = false;
  int result_ = 0;
  QEventLoop* modalLoop_ = nullptr;
};

// Item actions' supporting operations (item_actions.cc).
// Starts the program at path, without waiting for it; nothing is reported.
void LaunchExecutable(std::u16string_view path);
// A fresh task name: a GUID in upper case with braces (38 characters); empty when none can be
// made.
std::u16string MakeTaskId();
