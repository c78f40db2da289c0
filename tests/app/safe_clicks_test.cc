// Clicks as a user makes them, through the window system: a double-click on a tile starts one
// download, a later click pauses it and the next resumes it, and the tile's menu cancels it
// after asking. The engine is scripted and the clock the guard reads is the test's; the
// double-click interval is the desktop's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QStyleHints>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/tolvane_dlg.h"
#include "controls/message_box.h"
#include "controls/t_button.h"
#include "platform/paths.h"
#include "tests/support/test_app.h"

namespace fs = std::filesystem;

namespace {

QApplication* TestApp() { return SharedTestApp("app_tests"); }

bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    usleep(5000);
  }
  return true;
}

class SafeClicks : public ::testing::Test {
 protected:
  static constexpr int kItem = 3;

  void SetUp() override {
    TestApp();
    scratch_ = fs::temp_directory_path() / ("safe_clicks_" + std::to_string(getpid()));
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    setenv("TOLVANE_DATA_DIR", scratch_.c_str(), 1);
    dialog = std::make_unique<CTolvaneDlg>();
    dialog->startUpdateCheck = nullptr;
    dialog->endProcess = [] {};
    dialog->fetchCatalogue = nullptr;
    dialog->startTask = [this](const char* name, const DownloadRequest&, TaskEvents) {
      started.push_back(name);
      DownloadSnapshot running;
      running.status = TaskStatus::Downloading;
      running.total_size = 1000;
      running.downloaded = 420;
      states[name] = running;
      return 1;
    };
    dialog->queryTask = [this](const char* name, DownloadSnapshot* snapshot) {
      auto it = states.find(name);
      if (it == states.end()) return 0;
      *snapshot = it->second;
      return 1;
    };
    dialog->clock = [this] { return now; };
    dialog->OnInitDialog();
    dialog->progressTimer.stop();
    dialog->show();
    ASSERT_TRUE(WaitFor([&] { return dialog->isVisible() && dialog->windowHandle() != nullptr; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  }

  void TearDown() override {
    dialog.reset();
    unsetenv("TOLVANE_DATA_DIR");
    fs::remove_all(scratch_);
  }

  LifeState State() const { return dialog->LifeOf(kItem)->state(); }
  TButton* Tile() const { return dialog->tiles[kItem]; }
  QPoint TileCentre() const { return Tile()->mapTo(dialog.get(), Tile()->rect().center()); }
  // Past the desktop's double-click interval.
  void Later() {
    now += std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1);
  }
  void LeftClick() {
    QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, {}, TileCentre());
    QApplication::processEvents();
  }

  // Opens the tile's menu with the right button and chooses the item named choice; returns
  // the items offered.
  QStringList ChooseFromMenu(const QString& choice) {
    QStringList items;
    auto* poll = new QTimer(dialog.get());
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return;
      poll->stop();
      poll->deleteLater();
      for (QAction* action : menu->actions()) {
        items << action->text();
        if (action->text() == choice) menu->setActiveAction(action);
      }
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(menu, &enter);
    });
    poll->start(20);
    QTest::mouseClick(dialog->windowHandle(), Qt::RightButton, {}, TileCentre());
    WaitFor([&] { return !items.isEmpty(); });
    return items;
  }

  // Answers the next question with command once it is open, and keeps its text.
  void AnswerWith(int command) {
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

  fs::path scratch_;
  std::unique_ptr<CTolvaneDlg> dialog;
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  std::vector<std::string> started;
  std::map<std::string, DownloadSnapshot> states;
  QString question;
};

TEST_F(SafeClicks, DoubleClickStartsOnceClickPausesAndResumesMenuCancelsAfterAsking) {
  // A habitual double-click: one download, not one started and at once stopped.
  QTest::mouseDClick(dialog->windowHandle(), Qt::LeftButton, {}, TileCentre());
  QApplication::processEvents();
  EXPECT_EQ(started.size(), 2u);
  EXPECT_EQ(State(), LifeState::Downloading);
  EXPECT_EQ(Tile()->mode(), TButton::Mode::Downloading);

  // What arrived so far, as the engine keeps it beside the archive.
  const std::string archive = PathToNative(ArchivePath(Catalogue()[kItem]));
  std::ofstream(archive) << std::string(420, 'x');
  std::ofstream(archive + ".st") << "state";

  Later();
  LeftClick();
  EXPECT_EQ(State(), LifeState::Paused);
  EXPECT_EQ(Tile()->mode(), TButton::Mode::Paused);
  EXPECT_TRUE(fs::exists(archive)) << "a pause keeps what arrived";

  Later();
  LeftClick();
  EXPECT_EQ(State(), LifeState::Downloading);
  EXPECT_EQ(started.size(), 4u) << "resumed with fresh tasks";

  // Cancel asks first; declined, the download goes on.
  AnswerWith(CMessageBox::kCancelId);
  EXPECT_EQ(ChooseFromMenu(QStringLiteral("取消下载")), QStringList{QStringLiteral("取消下载")});
  ASSERT_TRUE(WaitFor([&] { return !question.isEmpty(); }));
  const QString name = QString::fromUtf8(Catalogue()[kItem].displayName);
  EXPECT_EQ(question, QStringLiteral("确定要取消下载「%1」吗？已经下载的部分会被删除。").arg(name));
  EXPECT_EQ(State(), LifeState::Downloading);
  EXPECT_TRUE(fs::exists(archive));

  // Confirmed, what arrived is gone and the tile is at rest.
  question.clear();
  AnswerWith(CMessageBox::kOkId);
  ChooseFromMenu(QStringLiteral("取消下载"));
  ASSERT_TRUE(WaitFor([&] { return State() == LifeState::NotInstalled; }));
  EXPECT_FALSE(question.isEmpty());
  EXPECT_EQ(Tile()->mode(), TButton::Mode::Idle);
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(archive + ".st"));
}

}  // namespace
