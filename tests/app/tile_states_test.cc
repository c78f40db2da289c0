// What a tile tells at rest and after an install: the installed mark, the tooltips by standing,
// size and version, the window's own texts, and the desktop notice of an install that finished
// while the window was not in front.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/tolvane_dlg.h"
#include "app/window_texts.h"
#include "controls/t_button.h"
#include "platform/paths.h"
#include "tests/support/test_app.h"

namespace fs = std::filesystem;

namespace {

TEST(WindowTexts, RestToolTipsAndTheCloseQuestion) {
  const struct {
    bool installed;
    int64_t size;
    const char* version;
    const char* expected;
  } tips[] = {
      {false, 12'400'000, "", "点击下载并安装（12 MB）"},
      {false, 12'600'000, "1.2.0", "点击下载并安装（13 MB）\n版本 1.2.0"},
      {false, 12'076, "", "点击下载并安装（1 MB）"},  // never "0 MB" for something to fetch
      {false, -1, "", "点击下载并安装"},
      {true, 12'400'000, "2.0", "点击启动\n版本 2.0"},
      {true, -1, "", "点击启动"},
  };
  for (const auto& t : tips)
    EXPECT_EQ(TileRestToolTip(t.installed, t.size, QString::fromUtf8(t.version)), QString::fromUtf8(t.expected))
        << t.expected;

  EXPECT_EQ(CloseQuestionText({}), QStringLiteral("您确定要关闭本软件?"));
  EXPECT_EQ(CloseQuestionText({QStringLiteral("甲"), QStringLiteral("乙")}),
            QStringLiteral("正在下载：甲、乙。\n关闭后下载暂停，下次启动时自动继续。\n您确定要关闭本软件?"));
  EXPECT_EQ(CloseQuestionText({"一", "二", "三", "四", "五"}),
            QStringLiteral("正在下载：一、二、三 等 5 个。\n关闭后下载暂停，下次启动时自动继续。\n您确定要关闭本软件?"));
  EXPECT_EQ(TileStateText(TileState::Downloading, -1), QStringLiteral("正在下载")) << "size not known yet";

  EXPECT_EQ(UpdateAvailableToolTip(QStringLiteral("1.10")), QStringLiteral("有新版本 1.10：右键更新"));
  EXPECT_EQ(UpdateMenuText(QStringLiteral("1.10")), QStringLiteral("更新到 1.10"));
  EXPECT_EQ(CloseBeforeUpdateText(QStringLiteral("灵犀便签")), QStringLiteral("请先关闭「灵犀便签」再更新"));
}

class TileStates : public ::testing::Test {
 protected:
  void SetUp() override {
    SharedTestApp("app_tests");
    folder_ = fs::temp_directory_path() / ("tile_states_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    setenv("TOLVANE_DATA_DIR", folder_.c_str(), 1);
    window = std::make_unique<CTolvaneDlg>();
    window->startUpdateCheck = nullptr;
    window->fetchCatalogue = nullptr;
    window->notifyDesktop = [this](const QString& title, const QString& text) { notices << title + "|" + text; };
    window->OnInitDialog();
    window->progressTimer.stop();
  }
  void TearDown() override {
    window.reset();
    unsetenv("TOLVANE_DATA_DIR");
    fs::remove_all(folder_);
  }
  // Puts entry i's program in place as an install would (its executable is what counts).
  void PutInPlace(int i) {
    const fs::path exe = PathToNative(ExecutablePath(Catalogue()[i]));
    fs::create_directories(exe.parent_path());
    std::ofstream(exe) << "#!/bin/sh\n";
  }
  // Entry i's install as the window goes through it: installing, then its end.
  void Install(int i, bool succeeds) {
    ProgramFace installing;
    installing.state = LifeState::Installing;
    window->ShowFace(i, installing);
    QApplication::processEvents();
    if (succeeds) PutInPlace(i);
    window->RefreshStandings();  // the life at rest reads the disk again and shows the end
    QApplication::processEvents();
  }

  fs::path folder_;
  std::unique_ptr<CTolvaneDlg> window;
  QStringList notices;
};

TEST_F(TileStates, AnInstalledProgramsTileCarriesTheMarkAndSaysAClickStartsIt) {
  const int i = 2;
  TButton* tile = window->tiles[i];
  EXPECT_FALSE(tile->installed());
  EXPECT_TRUE(tile->toolTip().startsWith(QStringLiteral("点击下载并安装"))) << tile->toolTip().toStdString();
  const QImage before = tile->RenderFace();
  PutInPlace(i);
  window->RefreshStandings();
  EXPECT_TRUE(tile->installed());
  EXPECT_EQ(tile->toolTip(), QStringLiteral("点击启动"));
  EXPECT_EQ(tile->accessibleName(), QString::fromUtf8(Catalogue()[i].displayName) + QStringLiteral("，已安装"));
  // The mark: green in the bottom right corner, nothing changed in the top left.
  const QImage after = tile->RenderFace();
  const QColor corner = after.pixelColor(70, 68);
  EXPECT_GT(corner.green(), corner.red() + 40) << corner.name().toStdString();
  EXPECT_NE(after.pixelColor(70, 68), before.pixelColor(70, 68));
  EXPECT_EQ(after.pixelColor(10, 10), before.pixelColor(10, 10));
  // At work the mark gives way to the download's face.
  tile->SetMode(TButton::Mode::Downloading);
  EXPECT_NE(tile->RenderFace().pixelColor(70, 68), after.pixelColor(70, 68));
}

TEST_F(TileStates, AnInstallThatEndsWhileTheWindowIsNotInFrontTellsTheDesktop) {
  const QString program = QString::fromUtf8(Catalogue()[1].displayName);
  // Hidden in the tray: told, once.
  Install(1, true);
  EXPECT_EQ(notices, QStringList{QStringLiteral("安装完成|「%1」已安装，可以使用了。").arg(program)});
  // A failed install says nothing here (its box does).
  notices.clear();
  Install(3, false);
  EXPECT_TRUE(notices.isEmpty());
  // In front: the window shows it already.
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->activateWindow();
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  Install(4, true);
  EXPECT_TRUE(notices.isEmpty()) << notices.join(',').toStdString();
}

}  // namespace
