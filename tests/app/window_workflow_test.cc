// The window's handlers that need no network: task names, extraction into the install folder,
// a click on an installed entry, the close question, minimising without a tray, and dragging
// by the header. The download paths run against the demo site in tests/desktop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QAction>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/catalogue.h"
#include "app/item_actions.h"
#include "app/tolvane_dlg.h"
#include "controls/message_box.h"
#include "controls/skin.h"
#include "controls/t_button.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "tests/support/read_file.h"
#include "tests/support/test_app.h"
#include "zip/zip_reader.h"

namespace fs = std::filesystem;

namespace {

QApplication* TestApp() { return SharedTestApp("app_tests"); }

using testsupport::ReadFile;

// Runs events until done() holds or the time is up.
bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    usleep(5000);
  }
  return true;
}

// A scratch data folder for one test, named through TOLVANE_DATA_DIR (restored afterwards).
class ScratchData {
 public:
  ScratchData() : path_(fs::temp_directory_path() / ("window_workflow_" + std::to_string(getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
    if (const char* old = getenv("TOLVANE_DATA_DIR")) old_ = old;
    setenv("TOLVANE_DATA_DIR", path_.c_str(), 1);
  }
  ~ScratchData() {
    if (old_.empty())
      unsetenv("TOLVANE_DATA_DIR");
    else
      setenv("TOLVANE_DATA_DIR", old_.c_str(), 1);
    fs::remove_all(path_);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::string old_;
};

// The window, set up without its update check and without ending the process.
class WindowHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    dialog = std::make_unique<CTolvaneDlg>();
    dialog->startUpdateCheck = nullptr;
    dialog->endProcess = [this] { ++ended; };
    dialog->OnInitDialog();
    dialog->show();
    ASSERT_TRUE(WaitFor([&] { return dialog->isVisible(); }));
  }

  // Answers the next CMessageBox with the given command once it is open.
  void AnswerQuestionWith(int command) {
    auto* poll = new QTimer(dialog.get());
    QObject::connect(poll, &QTimer::timeout, [poll, command, this] {
      if (auto* box = qobject_cast<CMessageBox*>(QApplication::activeModalWidget())) {
        question = box->message();
        poll->stop();
        poll->deleteLater();
        box->OnCommand(command);
      }
    });
    poll->start(20);
  }

  ScratchData data;
  std::unique_ptr<CTolvaneDlg> dialog;
  int ended = 0;
  QString question;
};

TEST(TaskId, UpperCaseGuidInBracesAndFreshEachTime) {
  std::set<std::u16string> seen;
  const std::regex form("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");
  for (int i = 0; i < 50; ++i) {
    const std::u16string id = MakeTaskId();
    ASSERT_EQ(id.size(), 38u);
    EXPECT_TRUE(std::regex_match(Utf16ToUtf8(id), form)) << Utf16ToUtf8(id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(TilePercentage, RoundedCappedAndUnchangedWithoutASize) {
  struct Case {
    int64_t total, done;
    int percent;
  } cases[] = {
      {0, 0, -1},                   // no job yet: the tile keeps what it shows
      {0, 500, -1},
      {1000, 0, 0},
      {1000, 4, 0},                 // 0.4 % rounds down
      {1000, 5, 1},                 // 0.5 % rounds up
      {1000, 994, 99},
      {1000, 995, 100},
      {1000, 1000, 100},
      {1000, 5000, 100},            // never above 100
      {2147483647, 1073741824, 50},  // no size learned: the engine's stand-in size
      {int64_t{1} << 40, (int64_t{1} << 40) / 3, 33},
      {1000, -20, -1},              // a negative count is never shown
  };
  for (const Case& c : cases)
    EXPECT_EQ(DownloadPercentage(c.total, c.done), c.percent) << c.total << " " << c.done;
}

TEST_F(WindowHandlers, InstalledEntryStartsInItsFolderWithoutADownload) {
  CatalogueEntry& e = Catalogue()[3];
  const fs::path executable = PathToNative(ExecutablePath(e));
  const fs::path proof = data.path() / "proof";
  fs::create_directories(executable.parent_path());
  std::ofstream(executable) << "#!/bin/sh\npwd > '" << proof.string() << "'\n";
  fs::permissions(executable, fs::perms::owner_all);

  dialog->OnCommand(CTolvaneDlg::kTileFirstId + 3);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(proof).size() > 1; }));
  EXPECT_EQ(ReadFile(proof), fs::canonical(executable.parent_path()).string() + "\n");
  EXPECT_EQ(dialog->LifeOf(3)->state(), LifeState::Installed);
  EXPECT_FALSE(dialog->tiles[3]->downloading());
  EXPECT_FALSE(fs::exists(PathToNative(ArchivePath(e))));
}

TEST_F(WindowHandlers, TileAndLabelIdsBeyondTheCatalogueDoNothing) {
  // The id ranges reach far past the eight entries; those ids have no entry, tile or page.
  const fs::path browser = data.path() / "browser";
  const fs::path log = data.path() / "browser.log";
  std::ofstream(browser) << "#!/bin/sh\necho \"$@\" >> '" << log.string() << "'\n";
  fs::permissions(browser, fs::perms::owner_all);
  const char* old_browser = getenv("BROWSER");
  const std::string kept = old_browser != nullptr ? old_browser : "";
  setenv("BROWSER", browser.c_str(), 1);

  for (int id : {15068, 15100, 15160, 15368, 15400, 15460}) dialog->OnCommand(id);
  // The last entry's label, for contrast: its page opens.
  dialog->OnCommand(CTolvaneDlg::kLabelFirstId + CatalogueSize - 1);
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(log).empty(); }));
  WaitFor([] { return false; }, 300);  // room for any other browser start to show
  if (old_browser != nullptr) setenv("BROWSER", kept.c_str(), 1); else unsetenv("BROWSER");

  EXPECT_EQ(ReadFile(log), std::string(Catalogue()[CatalogueSize - 1].pageUrl) + "\n");
  for (int i = 0; i < CatalogueSize; ++i) {
    EXPECT_FALSE(dialog->tiles[i]->downloading()) << i;
    EXPECT_EQ(dialog->LifeOf(i)->state(), LifeState::NotInstalled) << i;
  }
  // No download was asked for: the data folder holds only the browser's files.
  for (const auto& entry : fs::directory_iterator(data.path()))
    EXPECT_TRUE(entry.path() == browser || entry.path() == log) << entry.path();
}

TEST_F(WindowHandlers, CancelledCloseQuestionLeavesTheWindowAsItWas) {
  AnswerQuestionWith(CMessageBox::kCancelId);
  dialog->OnCommand(CTolvaneDlg::kCloseId);
  EXPECT_EQ(question, QStringLiteral("您确定要关闭本软件?"));
  EXPECT_EQ(ended, 0);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->size(), QSize(CTolvaneDlg::kWidth, CTolvaneDlg::kHeight));
}

TEST_F(WindowHandlers, ConfirmedCloseShrinksTheWindowAwayThenEnds) {
  const QPoint centre = dialog->geometry().center();
  AnswerQuestionWith(CMessageBox::kOkId);
  QElapsedTimer clock;
  clock.start();
  dialog->OnCommand(CTolvaneDlg::kCloseMenuId);  // the tray menu's "关闭软件" asks the same
  EXPECT_GE(clock.elapsed(), 300);
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_LE(dialog->width(), 2);
  EXPECT_LE((dialog->geometry().center() - centre).manhattanLength(), 2);
}

TEST_F(WindowHandlers, WithoutATrayMinimiseMinimisesAndTheTrayIconBringsTheWindowBack) {
  dialog->OnCommand(CTolvaneDlg::kMinimizeId);
  ASSERT_TRUE(WaitFor([&] { return dialog->isMinimized(); }));
  EXPECT_TRUE(dialog->isVisible());  // never hidden with no tray icon to bring it back

  dialog->hide();
  dialog->OnTrayActivated(QSystemTrayIcon::DoubleClick);  // only a click counts
  EXPECT_FALSE(dialog->isVisible());
  dialog->OnTrayActivated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(dialog->isVisible());
}

// A later start of the launcher brings the window back from the tray or the minimised state,
// and leaves its activation token where Qt's Wayland activation picks it up.
TEST_F(WindowHandlers, ALaterStartBringsTheWindowBack) {
  unsetenv("XDG_ACTIVATION_TOKEN");
  dialog->hide();  // as the tray does
  dialog->BringToFront("token-from-the-second-start");
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(qgetenv("XDG_ACTIVATION_TOKEN"), "token-from-the-second-start");

  dialog->showMinimized();
  ASSERT_TRUE(WaitFor([&] { return dialog->isMinimized(); }));
  dialog->BringToFront(QByteArray());
  EXPECT_FALSE(dialog->isMinimized());
  EXPECT_TRUE(dialog->isVisible());
  unsetenv("XDG_ACTIVATION_TOKEN");
}

TEST_F(WindowHandlers, TrayMenuOffersTheSiteAndTheCloseQuestion) {
  // A right click on the icon: the menu, read and answered once it is open.
  QStringList items;
  auto* poll = new QTimer(dialog.get());
  QObject::connect(poll, &QTimer::timeout, [&, poll] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    poll->stop();
    QAction* close = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) continue;
      items << action->text();
      if (action->text() == QStringLiteral("关闭软件")) close = action;
    }
    AnswerQuestionWith(CMessageBox::kCancelId);
    // Chosen as a user would: the item made current, then Enter.
    if (close != nullptr) menu->setActiveAction(close);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(menu, &enter);
  });
  poll->start(20);
  dialog->OnTrayActivated(QSystemTrayIcon::Context);
  EXPECT_EQ(items, QStringList({QStringLiteral("显示窗口"), QStringLiteral("窗口置顶"), QStringLiteral("软件首页"),
                                QStringLiteral("关闭软件")}));
  // "关闭软件" asks what the close button asks; declined, nothing ends.
  EXPECT_EQ(question, QStringLiteral("您确定要关闭本软件?"));
  EXPECT_EQ(ended, 0);
  EXPECT_TRUE(dialog->isVisible());
}

TEST_F(WindowHandlers, HeaderBandDragsTheWindowAndBelowItNothingMoves) {
  const QPoint start = dialog->pos();
  EXPECT_FALSE(dialog->OnLeftButtonDown(QPoint(200, CTolvaneDlg::kHeaderHeight), start + QPoint(200, 114)));
  EXPECT_FALSE(dialog->OnDragMove(start + QPoint(250, 150)));
  EXPECT_EQ(dialog->pos(), start);

  const QPoint grab = start + QPoint(50, 60);
  ASSERT_TRUE(dialog->OnLeftButtonDown(QPoint(50, 60), grab));
  if (dialog->dragging) {  // the window system did not take the move: it is carried by hand
    EXPECT_TRUE(dialog->OnDragMove(grab + QPoint(30, 40)));
    EXPECT_EQ(dialog->pos(), start + QPoint(30, 40));
    EXPECT_TRUE(dialog->OnDragEnd());
    EXPECT_FALSE(dialog->OnDragMove(grab + QPoint(90, 90)));
    EXPECT_EQ(dialog->pos(), start + QPoint(30, 40));
  }
}

}  // namespace
