// How the window behaves among other windows: not above them unless chosen (remembered), the
// close question naming running downloads, opening where it was closed, and fitting a screen too
// short for it by scrolling its catalogue.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "app/catalogue.h"
#include "app/tile_scroller.h"
#include "app/tolvane_dlg.h"
#include "app/window_settings.h"
#include "controls/hyper_link.h"
#include "controls/link_button.h"
#include "controls/message_box.h"
#include "controls/t_button.h"
#include "tests/support/read_file.h"
#include "tests/support/test_app.h"

namespace fs = std::filesystem;

namespace {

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

class WindowManners : public ::testing::Test {
 protected:
  void SetUp() override {
    SharedTestApp("app_tests");
    folder_ = fs::temp_directory_path() / ("window_manners_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    setenv("TOLVANE_DATA_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    windows_.clear();
    unsetenv("TOLVANE_DATA_DIR");
    fs::remove_all(folder_);
  }
  // A window set up as a start makes it, on a screen whose available area is `area` (none: the
  // test screen's own).
  CTolvaneDlg& Open(std::optional<QRect> area = std::nullopt) {
    auto window = std::make_unique<CTolvaneDlg>();
    window->startUpdateCheck = nullptr;
    window->fetchCatalogue = nullptr;
    window->endProcess = [this] { ++ended; };
    window->startTask = [this](const char* name, const DownloadRequest&, TaskEvents) {
      started.push_back(name);
      return 1;
    };
    if (area) window->availableArea = [area](std::optional<QPoint>) { return *area; };
    window->OnInitDialog();
    window->progressTimer.stop();
    window->show();
    windows_.push_back(std::move(window));
    return *windows_.back();
  }
  std::string Settings() const { return testsupport::ReadFile(folder_ / "window.ini"); }

  // Answers the next box with the command once it is open, keeping its message.
  void Answer(int command) {
    auto* poll = new QTimer;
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

  fs::path folder_;
  std::vector<std::unique_ptr<CTolvaneDlg>> windows_;
  std::vector<std::string> started;
  int ended = 0;
  QString question;
};

TEST_F(WindowManners, StayingOnTopIsAChoiceOfTheTrayMenuThatTheNextStartRemembers) {
  CTolvaneDlg& first = Open();
  EXPECT_FALSE(first.windowFlags() & Qt::WindowStaysOnTopHint);
  QMenu menu;
  first.FillTrayMenu(menu);
  QStringList items;
  for (QAction* action : menu.actions())
    if (!action->isSeparator()) items << action->text();
  EXPECT_EQ(items, QStringList({QStringLiteral("显示窗口"), QStringLiteral("窗口置顶"), QStringLiteral("软件首页"),
                                QStringLiteral("关闭软件")}));
  QAction* onTop = menu.actions().at(1);
  EXPECT_TRUE(onTop->isCheckable());
  EXPECT_FALSE(onTop->isChecked());

  first.OnCommand(onTop->data().toInt());
  EXPECT_TRUE(first.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(WaitFor([&] { return first.isVisible(); })) << "the window shows again with its new flag";
  EXPECT_NE(Settings().find("on_top=1"), std::string::npos) << Settings();

  CTolvaneDlg& second = Open();
  EXPECT_TRUE(second.windowFlags() & Qt::WindowStaysOnTopHint);
  QMenu again;
  second.FillTrayMenu(again);
  EXPECT_TRUE(again.actions().at(1)->isChecked());
  second.OnCommand(CTolvaneDlg::kStayOnTopId);
  EXPECT_FALSE(second.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(Open().windowFlags() & Qt::WindowStaysOnTopHint);

  // "显示窗口" brings a window hidden in the tray back.
  second.hide();
  second.OnCommand(menu.actions().at(0)->data().toInt());
  EXPECT_TRUE(second.isVisible());
}

TEST_F(WindowManners, TheCloseQuestionNamesRunningDownloadsAndTheNextStartOpensWhereTheWindowWas) {
  CTolvaneDlg& window = Open();
  const QString a = QString::fromUtf8(Catalogue()[1].displayName);
  const QString b = QString::fromUtf8(Catalogue()[4].displayName);
  // Declined: nothing ends, nothing is written.
  Answer(CMessageBox::kCancelId);
  window.OnCloseCommand();
  EXPECT_EQ(question, QStringLiteral("您确定要关闭本软件?"));
  EXPECT_EQ(ended, 0);

  window.LifeOf(1)->Click();
  window.LifeOf(4)->Click();
  ASSERT_EQ(window.LifeOf(1)->state(), LifeState::Downloading);
  ASSERT_EQ(window.LifeOf(4)->state(), LifeState::Downloading);
  window.move(123, 77);
  ASSERT_TRUE(WaitFor([&] { return window.pos() == QPoint(123, 77); }));
  Answer(CMessageBox::kOkId);
  window.OnCloseCommand();
  EXPECT_TRUE(question.contains(a) && question.contains(b)) << question.toStdString();
  EXPECT_TRUE(question.contains(QStringLiteral("下次启动时自动继续"))) << question.toStdString();
  EXPECT_TRUE(question.endsWith(QStringLiteral("您确定要关闭本软件?")));
  EXPECT_EQ(ended, 1);
  EXPECT_NE(Settings().find("resume=" + std::string(Catalogue()[1].key) + "," + Catalogue()[4].key),
            std::string::npos)
      << Settings();

  // The next start opens where the window was. Nothing was left to go on with (the tasks were
  // made up and wrote nothing): nothing starts, and the list is said once.
  started.clear();
  CTolvaneDlg& next = Open();
  EXPECT_EQ(next.pos(), QPoint(123, 77));
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(Settings().find("resume="), std::string::npos) << Settings();
}

TEST(WindowPlace, FitsTheAvailableAreaWhereverItWasRemembered) {
  const QRect roomy(0, 0, 1280, 1024), offset(1280, 30, 1024, 738), shallow(0, 0, 640, 400);
  const QSize face(400, 700);
  const struct {
    QRect area;
    std::optional<QPoint> remembered;
    QRect expected;
  } cases[] = {
      {roomy, std::nullopt, QRect(440, 162, 400, 700)},                 // centred
      {roomy, QPoint(100, 50), QRect(100, 50, 400, 700)},               // where it was
      {roomy, QPoint(1100, 900), QRect(880, 324, 400, 700)},            // pulled back inside
      {roomy, QPoint(-300, -40), QRect(0, 0, 400, 700)},
      {offset, QPoint(0, 0), QRect(1280, 30, 400, 700)},                // a second screen's area
      {shallow, std::nullopt, QRect(120, 0, 400, 400)},                 // cut to the height
      {shallow, QPoint(500, 300), QRect(240, 0, 400, 400)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FitWindow(c.area, face, c.remembered), c.expected)
        << c.area.height() << " " << (c.remembered ? c.remembered->x() : -1);
}

TEST(WindowPlace, SettingsSurviveTheirFileAndIgnoreWhatTheyDoNotKnow) {
  const fs::path folder = fs::temp_directory_path() / ("window_settings_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const QString path = WindowSettingsPath(QString::fromStdString(folder.string()));
  EXPECT_FALSE(LoadWindowSettings(path).onTop) << "no file: the defaults";
  WindowSettings saved;
  saved.onTop = true;
  saved.position = QPoint(-20, 35);
  saved.resumeAtStart = QStringList{QStringLiteral("lxnote"), QStringLiteral("lxclock")};
  ASSERT_TRUE(SaveWindowSettings(path, saved));
  WindowSettings read = LoadWindowSettings(path);
  EXPECT_TRUE(read.onTop);
  EXPECT_EQ(read.position, saved.position);
  EXPECT_EQ(read.resumeAtStart, saved.resumeAtStart);

  // A later version's keys and garbage are skipped; a link at the path is replaced, not followed.
  { std::ofstream(folder / "window.ini") << "colour=blue\non_top=1\nx=oops\ny=5\n\n=3\n"; }
  read = LoadWindowSettings(path);
  EXPECT_TRUE(read.onTop);
  EXPECT_FALSE(read.position.has_value());
  fs::remove(folder / "window.ini");
  { std::ofstream(folder / "elsewhere") << "kept"; }
  fs::create_symlink(folder / "elsewhere", folder / "window.ini");
  ASSERT_TRUE(SaveWindowSettings(path, saved));
  EXPECT_FALSE(fs::is_symlink(folder / "window.ini"));
  EXPECT_EQ(testsupport::ReadFile(folder / "elsewhere"), "kept");
  fs::remove_all(folder);
}

TEST_F(WindowManners, OnAShortScreenTheWholeCatalogueScrollsAndItsLastTileCanBeReached) {
  // 1280 x 800 device pixels at a ratio of 2, less a panel.
  const QRect area(0, 0, 640, 380);
  CTolvaneDlg& window = Open(area);
  ASSERT_EQ(window.size(), QSize(400, 380));
  EXPECT_TRUE(area.contains(window.geometry()));
  TileScroller* scroller = window.scroller();
  ASSERT_NE(scroller, nullptr);
  EXPECT_EQ(scroller->geometry(), QRect(4, CTolvaneDlg::kHeaderHeight, 392, 380 - 31 - CTolvaneDlg::kHeaderHeight));
  // The footer and its link stay in the window.
  EXPECT_EQ(window.siteLink->y(), 380 - 23);
  const int last = static_cast<int>(Catalogue().size()) - 1;
  for (int i = 0; i <= last; ++i) ASSERT_EQ(window.tiles[i]->parentWidget(), scroller->content()) << i;

  auto shownWhole = [&](QWidget* w) {
    const QRect in_window(w->mapTo(&window, QPoint(0, 0)), w->size());
    return scroller->geometry().contains(in_window);
  };
  EXPECT_FALSE(shownWhole(window.tiles[last]));
  scroller->ScrollTo(scroller->maxOffset());
  EXPECT_TRUE(shownWhole(window.tiles[last]));
  EXPECT_TRUE(shownWhole(window.labels[last]));
  // The section bars scroll with the tiles: the second one's grey shows above the last row.
  const QImage content = scroller->content()->grab().toImage();
  EXPECT_EQ(content.pixelColor(100, 297 - CTolvaneDlg::kHeaderHeight + 5), QColor(123, 122, 126));
}

}  // namespace
