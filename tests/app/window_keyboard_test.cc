// The window with the keyboard alone and as a screen reader sees it: the reading order of Tab,
// Shift+Tab and the arrows, Enter and Space acting, the tile menu from the Menu key or Shift+F10,
// the focus ring, and every control's accessible role, name and state, with the changes
// announced.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/catalogue.h"
#include "app/tile_scroller.h"
#include "app/tolvane_dlg.h"
#include "app/window_texts.h"
#include "controls/hyper_link.h"
#include "controls/link_button.h"
#include "controls/link_opener.h"
#include "controls/png_button.h"
#include "controls/t_button.h"
#include "tests/support/test_app.h"

namespace fs = std::filesystem;

namespace {

class KeyedDlg : public CTolvaneDlg {
 public:
  // Each call is kept in the order it arrives, as a name and an index counted from the first tile
  // or label id, so a tile id of kTileFirstId + 3 is recorded as ("tile", 3); tests clear it
  // before a key so that one press can be checked to give exactly one call.
  std::vector<std::pair<std::string, int>> calls;
  void OnTileCommand(int id) override { calls.emplace_back("tile", id - kTileFirstId); }
  void OnLabelCommand(int id) override { calls.emplace_back("label", id - kLabelFirstId); }
  void OnMinimizeCommand() override { calls.emplace_back("minimise", 0); }
  void OnCloseCommand() override { calls.emplace_back("close", 0); }
  // The point is kept as well, so a test can check that the menu opens at the tile's centre in
  // global coordinates.
  void OnTileMenu(int i, const QPoint& at) override {
    calls.emplace_back("menu", i);
    menuAt = at;
  }
  QPoint menuAt;
};

class Keyboard : public ::testing::Test {
 protected:
  // Each run gets its own data folder named by process id, cleared first in case an earlier run
  // left it behind. The update check and the catalogue fetch are set to null and the progress
  // timer is stopped, so nothing starts behind the test. The window is shown and made active
  // because key clicks only move focus within the active window.
  void SetUp() override {
    SharedTestApp("app_tests");
    folder_ = fs::temp_directory_path() / ("window_keyboard_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    setenv("TOLVANE_DATA_DIR", folder_.c_str(), 1);
    window = std::make_unique<KeyedDlg>();
    window->startUpdateCheck = nullptr;
    window->fetchCatalogue = nullptr;
    window->OnInitDialog();
    window->progressTimer.stop();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
  }
  void TearDown() override {
    // The window goes first, so it is gone before the folder it was pointed at is removed.
    window.reset();
    unsetenv("TOLVANE_DATA_DIR");
    fs::remove_all(folder_);
  }
  QWidget* Focused() const { return QApplication::focusWidget(); }
  int count() const { return static_cast<int>(Catalogue().size()); }

  fs::path folder_;
  std::unique_ptr<KeyedDlg> window;
};

TEST_F(Keyboard, TabShiftTabAndTheArrowsGoThroughTheControlsInReadingOrder) {
  // The expected reading order is the two header buttons, then each tile followed by its own
  // label, then the site link; with six catalogue entries that makes 2 + 12 + 1 = 15 stops.
  std::vector<QWidget*> order = {window->minimizeButton, window->closeButton};
  for (int i = 0; i < count(); ++i) {
    order.push_back(window->tiles[i]);
    order.push_back(window->labels[i]);
  }
  order.push_back(window->siteLink);
  // At first no control has the keyboard (and none shows a ring).
  EXPECT_EQ(Focused(), window.get());
  for (size_t k = 0; k < order.size(); ++k) {
    // Each Tab is sent to whatever holds focus now, so every step starts where the last one
    // landed; the ASSERT stops at the first wrong stop and names the class that got focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(Focused(), order[k]) << k << " " << (Focused() ? Focused()->metaObject()->className() : "none");
  }
  // Round from the last to the first and back.
  QTest::keyClick(Focused(), Qt::Key_Tab);
  EXPECT_EQ(Focused(), order.front());
  QTest::keyClick(Focused(), Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(Focused(), order.back());
  // The Shift+Tab above has already landed on the last stop, so k starts at size − 2: with 15
  // stops, k runs 13, 12, … 0.
  for (size_t k = order.size() - 1; k-- > 0;) {
    QTest::keyClick(Focused(), Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(Focused(), order[k]) << k;
  }
  // The arrows: Right and Down on, Left and Up back.
  window->tiles[2]->setFocus(Qt::TabFocusReason);
  // Right goes from tile 2 to its label and Down from there to tile 3; Left then reaches label 2
  // and Up reaches tile 2, so the arrows keep the same order as Tab.
  QTest::keyClick(Focused(), Qt::Key_Right);
  EXPECT_EQ(Focused(), window->labels[2]);
  QTest::keyClick(Focused(), Qt::Key_Down);
  EXPECT_EQ(Focused(), window->tiles[3]);
  QTest::keyClick(Focused(), Qt::Key_Left);
  QTest::keyClick(Focused(), Qt::Key_Up);
  EXPECT_EQ(Focused(), window->tiles[2]);
}

TEST_F(Keyboard, EnterAndSpaceActAndTheMenuKeyOrShiftF10OpensTheTileMenu) {
  int opened = 0;
  // The counter stands in for opening the link, and the previous opener is kept so it can be put
  // back at the end.
  link_opener::Opener before = link_opener::SetOpener([&](const QString&, bool) {
    ++opened;
    return link_opener::kOpened;
  });
  const std::pair<QWidget*, std::pair<std::string, int>> cases[] = {
      {window->tiles[0], {"tile", 0}},
      {window->labels[3], {"label", 3}},
      {window->tiles[count() - 1], {"tile", count() - 1}},
      {window->closeButton, {"close", 0}},
      {window->minimizeButton, {"minimise", 0}},
  };
  for (const auto& [control, call] : cases) {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space, Qt::Key_Enter}) {
      window->calls.clear();
      control->setFocus(Qt::TabFocusReason);
      // Key_Enter is the keypad key, so it carries KeypadModifier. Three keys on five controls
      // make 15 presses, and each press must record one call.
      QTest::keyClick(control, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
      ASSERT_EQ(window->calls.size(), 1u) << call.first << " " << key;
      EXPECT_EQ(window->calls[0], call);
    }
  }
  window->siteLink->setFocus(Qt::TabFocusReason);
  QTest::keyClick(window->siteLink, Qt::Key_Return);
  QTest::keyClick(window->siteLink, Qt::Key_Space);
  // The site link acts through the opener rather than through calls, so Return and Space together
  // give 2.
  EXPECT_EQ(opened, 2);
  link_opener::SetOpener(before);

  // The tile's menu, once per key, at the tile.
  TButton* tile = window->tiles[1];
  tile->setFocus(Qt::TabFocusReason);
  for (auto [key, modifiers] : {std::pair(Qt::Key_Menu, Qt::NoModifier), std::pair(Qt::Key_F10, Qt::ShiftModifier)}) {
    window->calls.clear();
    QTest::keyClick(tile, key, modifiers);
    // Any queued opening of the menu is let run before the check, so a menu that opens late still
    // counts.
    QApplication::processEvents();
    ASSERT_EQ(window->calls.size(), 1u) << key;
    EXPECT_EQ(window->calls[0], std::make_pair(std::string("menu"), 1));
    EXPECT_EQ(window->menuAt, tile->mapToGlobal(tile->rect().center()));
  }
  window->calls.clear();
  // Without Shift, F10 must record nothing.
  QTest::keyClick(tile, Qt::Key_F10);
  EXPECT_TRUE(window->calls.empty()) << "F10 alone is not the menu";
}

TEST_F(Keyboard, TheFocusedControlShowsARing) {
  TButton* tile = window->tiles[0];
  // The tile is grabbed without focus and then with it. A ring shows at the top edge (40, 1) while
  // the centre (40, 40) is unchanged.
  const QImage plain = tile->grab().toImage();
  tile->setFocus(Qt::TabFocusReason);
  const QImage ringed = tile->grab().toImage();
  EXPECT_NE(plain, ringed);
  EXPECT_EQ(ringed.pixelColor(40, 1), QColor(6, 112, 189)) << "a dark ring along the top edge";
  EXPECT_EQ(ringed.pixelColor(40, 40), plain.pixelColor(40, 40)) << "the icon stays as it is";
  window->closeButton->setFocus(Qt::TabFocusReason);
  // The close button sits on the blue header, so its ring is white.
  EXPECT_EQ(window->closeButton->grab().toImage().pixelColor(18, 1), QColor(Qt::white)) << "white on the blue header";
  EXPECT_EQ(tile->grab().toImage(), plain) << "the ring goes with the focus";
}

TEST_F(Keyboard, EveryControlHasARoleAndANameAndTilesSayTheirState) {
  struct Expected {
    QWidget* widget;
    QAccessible::Role role;
    QString name;
  };
  std::vector<Expected> expected = {
      {window.get(), QAccessible::Dialog, QStringLiteral("Tolvane")},
      {window->closeButton, QAccessible::Button, QStringLiteral("关闭")},
      {window->minimizeButton, QAccessible::Button, QStringLiteral("最小化")},
      {window->siteLink, QAccessible::Link, QStringLiteral("Tolvane主页")},
  };
  // The data folder is fresh and nothing is installed, so every tile's name is its display name
  // followed by "，未安装".
  for (int i = 0; i < count(); ++i) {
    const QString name = QString::fromUtf8(Catalogue()[i].displayName);
    expected.push_back({window->tiles[i], QAccessible::Button, name + QStringLiteral("，未安装")});
    expected.push_back({window->labels[i], QAccessible::Link, name});
  }
  for (const Expected& e : expected) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(e.widget);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), e.role) << e.name.toStdString();
    EXPECT_EQ(face->text(QAccessible::Name), e.name);
    // Only the dialog itself is exempt from being focusable.
    EXPECT_TRUE(face->state().focusable || e.widget == window.get()) << e.name.toStdString();
  }
  // A screen reader's "press" clicks the tile.
  QAccessibleInterface* tile = QAccessible::queryAccessibleInterface(window->tiles[2]);
  ASSERT_NE(tile->actionInterface(), nullptr);
  window->calls.clear();
  // A press through the accessibility interface must reach OnTileCommand just as a click does. The
  // tile's description is the same text as its tooltip.
  tile->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(window->calls, (std::vector<std::pair<std::string, int>>{{"tile", 2}}));
  EXPECT_EQ(tile->text(QAccessible::Description), window->tiles[2]->toolTip());
}

// What a screen reader hears of these changes (the name's change events over AT-SPI) is tested
// with the real bridge in tests/desktop/accessibility.sh.
TEST_F(Keyboard, ATileIsNamedByItsProgramAndItsStateThroughADownload) {
  const int i = 1;
  TButton* tile = window->tiles[i];
  const QString name = QString::fromUtf8(Catalogue()[i].displayName);
  QStringList said;
  // The faces a program's life reports through a download, as the window draws them.
  auto step = [&](LifeState state, int percent, ProgramStanding standing) {
    ProgramFace face;
    face.state = state;
    face.percent = percent;
    face.standing = standing;
    window->ShowFace(i, face);
    window->DescribeTile(i);
    said << tile->accessibleName();
  };
  step(LifeState::Downloading, 0, ProgramStanding::NotInstalled);
  step(LifeState::Downloading, 45, ProgramStanding::NotInstalled);
  step(LifeState::Paused, 45, ProgramStanding::NotInstalled);
  step(LifeState::Installing, 45, ProgramStanding::NotInstalled);
  step(LifeState::Installed, 45, ProgramStanding::Installed);
  step(LifeState::UpdateAvailable, 45, ProgramStanding::UpdateAvailable);
  const QStringList states = {"正在下载 0%", "正在下载 45%", "已暂停", "正在安装", "已安装", "有更新"};
  for (int k = 0; k < states.size(); ++k) EXPECT_EQ(said[k], name + QStringLiteral("，") + states[k]);
  // The percentage alone changes the name while downloading, through the tile's own signal.
  step(LifeState::Downloading, 45, ProgramStanding::NotInstalled);
  // Only the tile's percentage is changed here, with no new face. The events are processed so the
  // tile's own signal can update the name from 45% to 46%.
  tile->SetPercent(46);
  QApplication::processEvents();
  EXPECT_EQ(tile->accessibleName(), name + QStringLiteral("，正在下载 46%"));
  window->RefreshStandings();
}

TEST(KeyboardOnAShortScreen, AFocusedTileScrollsIntoView) {
  SharedTestApp("app_tests");
  const fs::path folder = fs::temp_directory_path() / ("window_keyboard_short_" + std::to_string(getpid()));
  fs::create_directories(folder);
  setenv("TOLVANE_DATA_DIR", folder.c_str(), 1);
  {
    CTolvaneDlg window;
    window.startUpdateCheck = nullptr;
    window.fetchCatalogue = nullptr;
    // The available area is made 640 × 380, shorter than the window's face, so the catalogue has
    // to scroll.
    window.availableArea = [](std::optional<QPoint>) { return QRect(0, 0, 640, 380); };
    window.OnInitDialog();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The keyboard reaches the controls of the active window.
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    TileScroller* scroller = window.scroller();
    ASSERT_NE(scroller, nullptr);
    // A widget counts as shown only if its whole rectangle, mapped into window coordinates, lies
    // inside the scroller's geometry; a partly clipped widget is not shown.
    auto shownWhole = [&](QWidget* w) {
      return scroller->geometry().contains(QRect(w->mapTo(&window, QPoint(0, 0)), w->size()));
    };
    const int last = static_cast<int>(Catalogue().size()) - 1;
    // The last label starts out below the visible part. Focusing it must scroll it in, and
    // focusing tile 0 with the Backtab reason must scroll back to the top.
    EXPECT_FALSE(shownWhole(window.labels[last]));
    window.labels[last]->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(shownWhole(window.labels[last]));
    window.tiles[0]->setFocus(Qt::BacktabFocusReason);
    EXPECT_TRUE(shownWhole(window.tiles[0]));
  }
  unsetenv("TOLVANE_DATA_DIR");
  fs::remove_all(folder);
}

}  // namespace
