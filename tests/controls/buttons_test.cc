// The pointer protocol of the skinned buttons and the looks of the tile, the text button and
// the caption link, driven with synthesized pointer events through a real (offscreen) window.
#include <QSignalSpy>

#include "controls/link_button.h"
#include "controls/png_button.h"
#include "controls/t_button.h"
#include "controls/text_button.h"
#include "tests/controls/controls_fixture.h"

namespace {

constexpr int kCloseId = 15000;

class PointerProtocol : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    button = new PNGButton;
    ASSERT_TRUE(button->Create(300, 0, &host, kCloseId, 134, 135, 136));
    log = std::make_unique<PaintLog>(button);
  }
  // Puts the pointer on the button and presses before the hover time has run out; retries
  // when the machine was too slow to do both within the hover time.
  void PressBeforeHover() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      PointerMove(button, QPoint(10, 10));
      PointerPress(button, QPoint(10, 10));
      if (button->state() == Pressed && button->hoverPending()) return;
      PointerRelease(button, QPoint(-30, 40));
      PointerMove(&host, QPoint(10, 200));
      host.commands.clear();
    }
    FAIL() << "could not press within the hover time";
  }
  PNGButton* button = nullptr;
  std::unique_ptr<PaintLog> log;
};

TEST_F(PointerProtocol, CreateTakesTheNormalPictureSizeAndMoves) {
  EXPECT_EQ(button->geometry(), QRect(300, 0, 38, 25));
  EXPECT_EQ(button->controlId(), kCloseId);
  button->MoveTo(200, 5, false);
  EXPECT_EQ(button->geometry(), QRect(200, 5, 38, 25));

  PNGButton missing;
  missing.Create(0, 0, &host, 1, 9999, 135, 136);
  EXPECT_EQ(missing.size(), QSize(0, 0));
}

TEST_F(PointerProtocol, HoverLookOnlyAfterTheTimeOfRest) {
  const QImage atRest = Face(button);
  EXPECT_EQ(At(atRest, 2, 2), QColor(10, 146, 239)) << "transparent picture shows the accent";

  QElapsedTimer sinceEntry;
  sinceEntry.start();
  const qint64 entryOnLog = log->clock.nsecsElapsed();
  PointerMove(button, QPoint(10, 10));
  EXPECT_TRUE(button->tracking());
  if (sinceEntry.elapsed() < SkinnedButton::kHoverTimeMs - 5) {
    EXPECT_EQ(button->state(), Normal);
  }

  QTRY_COMPARE_WITH_TIMEOUT(button->state(), Hover, 5000);
  ASSERT_FALSE(log->looks.empty());
  EXPECT_EQ(log->looks.back(), Hover);
  EXPECT_GE(log->times.back() - entryOnLog, (SkinnedButton::kHoverTimeMs - 1) * 1000000LL);
  const QImage hover = Face(button);
  EXPECT_EQ(At(hover, 2, 2), button->picture(Hover).pixelColor(2, 2));
  EXPECT_NE(At(hover, 2, 2), At(atRest, 2, 2));

  PointerMove(&host, QPoint(10, 200));  // leave
  EXPECT_FALSE(button->tracking());
  EXPECT_EQ(button->state(), Normal);
  EXPECT_EQ(log->looks.back(), Normal);
}

TEST_F(PointerProtocol, ShortRestAndLeaveNeverShowsTheHoverLook) {
  QElapsedTimer onButton;
  onButton.start();
  PointerMove(button, QPoint(10, 10));
  PointerMove(&host, QPoint(10, 200));
  const bool leftInTime = onButton.elapsed() < SkinnedButton::kHoverTimeMs - 5;
  QTest::qWait(3 * SkinnedButton::kHoverTimeMs);
  EXPECT_EQ(button->state(), Normal);
  if (leftInTime) {
    for (ButtonState look : log->looks) EXPECT_NE(look, Hover);
  }
}

TEST_F(PointerProtocol, ReleaseInsideSendsTheCommandBeforeTheRepaint) {
  PointerMove(button, QPoint(10, 10));
  QTRY_COMPARE_WITH_TIMEOUT(button->state(), Hover, 5000);
  PointerPress(button, QPoint(10, 10));
  EXPECT_EQ(button->state(), Pressed);
  ASSERT_FALSE(log->looks.empty());
  EXPECT_EQ(log->looks.back(), Pressed) << "the pressed look is painted before the press returns";
  EXPECT_EQ(At(Face(button), 2, 2), button->picture(Pressed).pixelColor(2, 2));

  const size_t paintsAfterPress = log->looks.size();
  size_t paintsAtCommand = 0;
  host.hook = [&](int) { paintsAtCommand = log->looks.size(); };
  PointerRelease(button, QPoint(37, 24));  // last pixel inside
  ASSERT_EQ(host.commands, std::vector<int>{kCloseId});
  EXPECT_EQ(paintsAtCommand, paintsAfterPress) << "no repaint before the parent's handler";
  EXPECT_GT(log->looks.size(), paintsAfterPress);
  EXPECT_EQ(log->looks.back(), Hover);
  EXPECT_EQ(button->state(), Hover);
}

struct OutsidePoint {
  const char* name;
  QPoint (*point)(QWidget*);
};

class ReleaseJustOutside : public PointerProtocol,
                           public ::testing::WithParamInterface<OutsidePoint> {};

TEST_P(ReleaseJustOutside, SendsNothingButRepaints) {
  PointerMove(button, QPoint(10, 10));
  PointerPress(button, QPoint(10, 10));
  const size_t paintsAfterPress = log->looks.size();
  const QPoint outside = GetParam().point(button);
  PointerMove(button, outside);
  PointerRelease(button, outside);
  EXPECT_TRUE(host.commands.empty());
  EXPECT_GT(log->looks.size(), paintsAfterPress);
  EXPECT_NE(button->state(), Pressed);
  // The leave that was held back during the press arrives now.
  QTRY_COMPARE_WITH_TIMEOUT(button->state(), Normal, 5000);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ReleaseJustOutside,
    ::testing::Values(OutsidePoint{"RightEdge", [](QWidget* w) { return QPoint(w->width(), 5); }},
                      OutsidePoint{"BottomEdge", [](QWidget* w) { return QPoint(5, w->height()); }},
                      OutsidePoint{"FarAway", [](QWidget* w) { return QPoint(-60, 90) + QPoint(0, w->height()); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PointerProtocol, HoverArrivingWhilePressedShowsTheHoverLook) {
  PressBeforeHover();
  ASSERT_EQ(button->state(), Pressed);
  QTRY_COMPARE_WITH_TIMEOUT(button->state(), Hover, 5000);
  EXPECT_EQ(log->looks.back(), Hover);
  PointerRelease(button, QPoint(10, 10));
  EXPECT_EQ(host.commands, std::vector<int>{kCloseId});
  EXPECT_EQ(button->state(), Hover);
}

TEST_F(PointerProtocol, ParentWithoutCommandHandlerIsLeftAlone) {
  QWidget plain(&host);
  plain.setGeometry(0, 100, 100, 100);
  plain.show();
  PNGButton child;
  child.Create(10, 10, &plain, 7, 137, 138, 139);
  PointerMove(&child, QPoint(5, 5));
  PointerPress(&child, QPoint(5, 5));
  PointerRelease(&child, QPoint(5, 5));
  EXPECT_TRUE(host.commands.empty());
  EXPECT_EQ(child.size(), QSize(36, 25));
}

// ---------------------------------------------------------------------------------------------

class Tile : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    tile = new TButton;
    // A green icon, so the accent-blue percentage stands apart from it.
    ASSERT_TRUE(tile->Create(20, 20, &host, 15063, 153));
  }
  // The percentage's pixels, away from the frame's border.
  QRect TextBox() { return ColourBox(Face(tile), QColor::fromRgb(TButton::kPercentColor), 12, QRect(4, 4, 72, 76)); }
  void HoverOn() {
    PointerMove(tile, QPoint(40, 40));
    QTRY_COMPARE_WITH_TIMEOUT(tile->state(), Hover, 5000);
  }
  TButton* tile = nullptr;
};

TEST_F(Tile, PercentageShowsOnlyWhileDownloadingLargeAtRest) {
  EXPECT_EQ(tile->size(), QSize(80, 80));
  const QImage idle = Face(tile);
  tile->SetPercent(42);
  EXPECT_EQ(Face(tile), idle) << "an idle tile shows no percentage";
  EXPECT_TRUE(TextBox().isNull());

  tile->SetDownloading(5);
  EXPECT_TRUE(tile->downloading());
  EXPECT_EQ(tile->PercentText(), QStringLiteral("42%"));
  const QRect large = TextBox();
  ASSERT_FALSE(large.isNull());
  EXPECT_GE(large.height(), 24);
  EXPECT_NEAR(large.center().y(), 40, 6);
  EXPECT_NEAR(large.center().x(), 40, 6);

  tile->SetDownloading(0);
  EXPECT_EQ(Face(tile), idle);
  EXPECT_EQ(tile->percent(), 42) << "the value stays for the next download";
}

TEST(Contrast, RelativeLuminanceAndRatioAsWcagDefinesThem) {
  const struct {
    QColor a, b;
    double ratio;
  } pairs[] = {
      {Qt::black, Qt::white, 21.0},
      {Qt::white, Qt::white, 1.0},
      {QColor(118, 118, 118), Qt::white, 4.54},  // the grey commonly quoted at 4.5:1
      {QColor(10, 146, 239), Qt::white, 3.30},   // the accent blue
  };
  for (const auto& p : pairs) {
    EXPECT_NEAR(ContrastRatio(p.a, p.b), p.ratio, 0.01) << p.a.name().toStdString();
    EXPECT_NEAR(ContrastRatio(p.b, p.a), p.ratio, 0.01) << "either order";
  }
}

// The percentage stands on its own plate, whatever the icon: the plate shows all round the
// digits, and the digits' colour against the plate's meets 3:1 (WCAG, large text).
TEST_F(Tile, PercentageStandsOnAPlateOfAtLeastThreeToOne) {
  EXPECT_GE(ContrastRatio(QColor::fromRgb(TButton::kPercentColor), QColor::fromRgb(TButton::kPercentPlate)), 3.0);
  // A dark icon, where the old accent blue on the bare icon read at less than 2:1.
  QImage dark(48, 48, QImage::Format_ARGB32_Premultiplied);
  dark.fill(QColor(40, 60, 90));
  tile->SetIconImage(dark);
  tile->SetPercent(88);
  for (bool hover : {false, true}) {
    tile->SetDownloading(1);
    if (hover) HoverOn();
    const QImage face = Face(tile);
    const QRect digits = TextBox();
    ASSERT_FALSE(digits.isNull()) << "hover " << hover;
    // Two pixels outside the digits, all round (past their smoothed edge): the plate, never the
    // icon, so every neighbour of the digits is at least 3:1 from them.
    const QRect ring = digits.adjusted(-2, -2, 2, 2);
    const QColor ink = QColor::fromRgb(TButton::kPercentColor);
    auto check = [&](int x, int y) {
      EXPECT_GE(ContrastRatio(face.pixelColor(x, y), ink), 3.0) << x << "," << y << " hover " << hover;
    };
    for (int x = ring.left(); x <= ring.right(); ++x) check(x, ring.top()), check(x, ring.bottom());
    for (int y = ring.top(); y <= ring.bottom(); ++y) check(ring.left(), y), check(ring.right(), y);
  }
}

TEST_F(Tile, PointerOnABusyTileShowsStopAndSmallPercentage) {
  tile->SetDownloading(1);
  tile->SetPercent(100);
  const QRect large = TextBox();
  HoverOn();
  const QRect small = TextBox();
  ASSERT_FALSE(small.isNull());
  EXPECT_GE(small.top(), TButton::kSmallTextTop);
  EXPECT_LT(small.height(), large.height());
  // The stop symbol's red disc sits above the text.
  const QRect stop = ColourBox(Face(tile), QColor(236, 86, 64), 30, QRect(20, 15, 40, 40));
  EXPECT_FALSE(stop.isNull());

  // Pressing keeps the stop look; the release sends the command.
  PointerPress(tile, QPoint(40, 40));
  EXPECT_EQ(TextBox(), small);
  PointerRelease(tile, QPoint(40, 40));
  EXPECT_EQ(host.commands, std::vector<int>{15063});
}

TEST_F(Tile, NegativePercentageKeepsItsSign) {
  tile->SetDownloading(1);
  tile->SetPercent(3);
  const QRect three = TextBox();
  tile->SetPercent(-3);
  EXPECT_EQ(tile->PercentText(), QStringLiteral("-3%"));
  const QRect minusThree = TextBox();
  EXPECT_GT(minusThree.width(), three.width());
}

TEST_F(Tile, IdleTileUnderThePointerShowsThePlaySymbol) {
  const QImage idle = Face(tile);
  HoverOn();
  const QImage hover = Face(tile);
  EXPECT_NE(hover, idle);
  // The play disc is accent blue in the centre of the tile.
  const QRect play = ColourBox(hover, QColor(10, 146, 239), 25, QRect(25, 25, 30, 30));
  EXPECT_FALSE(play.isNull());
}

TEST_F(Tile, PausedShowsItsPercentageWithPlayUnderThePointerAndInstallingIgnoresThePointer) {
  tile->SetDownloading(1);
  tile->SetPercent(37);
  const QImage busy = Face(tile);
  tile->SetMode(TButton::Mode::Paused);
  // At rest a paused download has a face of its own: the percentage small, under a pause symbol.
  EXPECT_NE(Face(tile), busy);
  EXPECT_FALSE(TextBox().isNull());
  EXPECT_GE(TextBox().top(), TButton::kSmallTextTop);
  HoverOn();
  const QImage pausedHover = Face(tile);
  EXPECT_FALSE(TextBox().isNull());
  EXPECT_GE(TextBox().top(), TButton::kSmallTextTop);
  // Play, not stop: no red disc, the blue one in the centre.
  EXPECT_TRUE(ColourBox(pausedHover, QColor(236, 86, 64), 30, QRect(20, 15, 40, 40)).isNull());
  tile->SetMode(TButton::Mode::Downloading);
  EXPECT_FALSE(ColourBox(Face(tile), QColor(236, 86, 64), 30, QRect(20, 15, 40, 40)).isNull());

  // Installing: its own face, the same under the pointer and away from it, without a percentage.
  tile->SetMode(TButton::Mode::Installing);
  const QImage installing = Face(tile);
  EXPECT_NE(installing, pausedHover);
  EXPECT_NE(installing, busy);
  PointerMove(tile, QPoint(200, 200));
  QTRY_COMPARE_WITH_TIMEOUT(tile->state(), Normal, 5000);
  EXPECT_EQ(Face(tile), installing);
  // The label under the symbol is white with accent-blue writing.
  EXPECT_FALSE(ColourBox(installing, QColor(255, 255, 255), 10, QRect(15, 56, 50, 14)).isNull());
  EXPECT_FALSE(ColourBox(installing, QColor(10, 146, 239), 60, QRect(15, 56, 50, 14)).isNull());
}

// ---------------------------------------------------------------------------------------------

class AnswerButton : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    button = new TextButton;
    ASSERT_TRUE(button->Create(10, 10, 70, 26, &host, 15012, 0xEF9200, 0xE0A54F, 0xE0A54F,
                               0xEF920A, QStringLiteral("确定"), 13));
  }
  TextButton* button = nullptr;
};

TEST_F(AnswerButton, FaceAtRestAndPressedFaceShrinks) {
  const QColor face(0, 146, 239), hot(79, 165, 224), back(10, 146, 239), rim(228, 241, 247);
  const QImage rest = Face(button);
  EXPECT_EQ(At(rest, 0, 0), rim);
  EXPECT_EQ(At(rest, 69, 25), rim);
  EXPECT_EQ(At(rest, 1, 1), face);
  EXPECT_EQ(At(rest, 68, 24), face);
  const QRect restCaption = ColourBox(rest, Qt::white, 60, rest.rect());
  ASSERT_FALSE(restCaption.isNull());

  PointerMove(button, QPoint(35, 13));
  // The hover first: one landing while the button is held would switch the pressed look to the
  // hover look, and a busy machine can take the 80 ms between the move and the press.
  QTRY_COMPARE_WITH_TIMEOUT(button->state(), Hover, 5000);
  PointerPress(button, QPoint(35, 13));
  const QImage pressed = Face(button);
  EXPECT_EQ(At(pressed, 9, 10), back);
  EXPECT_EQ(At(pressed, 12, 2), back);
  EXPECT_EQ(At(pressed, 10, 3), rim);
  EXPECT_EQ(At(pressed, 11, 4), hot);
  EXPECT_EQ(At(pressed, 59, 22), hot);
  EXPECT_EQ(At(pressed, 60, 12), rim);
  EXPECT_EQ(At(pressed, 61, 12), back);
  EXPECT_EQ(At(pressed, 35, 24), back);
  EXPECT_EQ(button->CaptionSize(), 11);
  const QRect pressedCaption = ColourBox(pressed, Qt::white, 60, pressed.rect());
  ASSERT_FALSE(pressedCaption.isNull());
  EXPECT_LT(pressedCaption.width(), restCaption.width());

  PointerRelease(button, QPoint(35, 13));
  EXPECT_EQ(host.commands, std::vector<int>{15012});
  EXPECT_EQ(At(Face(button), 1, 1), hot) << "hover look after the release";
}

TEST_F(AnswerButton, AmpersandUnderlinesInsteadOfShowing) {
  TextButton plain, marked;
  plain.Create(10, 50, 70, 26, &host, 1, 0xEF9200, 0xE0A54F, 0xE0A54F, 0xEF920A, "OK", 13);
  marked.Create(10, 90, 70, 26, &host, 2, 0xEF9200, 0xE0A54F, 0xE0A54F, 0xEF920A, "&OK", 13);
  const QImage plainFace = Face(&plain), markedFace = Face(&marked);
  const QRect a = ColourBox(plainFace, Qt::white, 60, QRect(2, 2, 66, 22));
  const QRect b = ColourBox(markedFace, Qt::white, 60, QRect(2, 2, 66, 22));
  EXPECT_LE(std::abs(a.width() - b.width()), 2) << "no ampersand drawn";
  QRect underline;  // what the marked caption adds below the letters
  for (int y = a.bottom() + 1; y < plainFace.height(); ++y)
    for (int x = 0; x < plainFace.width(); ++x)
      if (plainFace.pixel(x, y) != markedFace.pixel(x, y)) underline |= QRect(x, y, 1, 1);
  ASSERT_FALSE(underline.isNull()) << "the O is underlined";
  EXPECT_LT(underline.center().x(), a.center().x()) << "under the first letter";
}

// ---------------------------------------------------------------------------------------------

TEST_F(ControlsTest, CaptionLinkTurnsBlueUnderlinedAndSmallerWhenPressed) {
  auto* link = new LinkButton;
  ASSERT_TRUE(link->Create(20, 20, 80, 50, &host, QStringLiteral("系统清理工具"), 15362));
  const QImage rest = Face(link);
  const QRect restText = ColourBox(rest, QColor(10, 146, 239), 20, rest.rect());
  ASSERT_FALSE(restText.isNull());
  EXPECT_LE(restText.top(), 4) << "top-aligned, one pixel down";
  EXPECT_GT(restText.height(), 20) << "wider than 80 pixels: wraps onto a second line";

  PointerMove(link, QPoint(40, 10));
  QTRY_COMPARE_WITH_TIMEOUT(link->state(), Hover, 5000);
  const QImage hover = Face(link);
  EXPECT_TRUE(ColourBox(hover, QColor(10, 146, 239), 20, hover.rect()).isNull());
  EXPECT_FALSE(ColourBox(hover, QColor(0, 0, 255), 20, hover.rect()).isNull());
  EXPECT_TRUE(link->CaptionFont().underline());
  EXPECT_EQ(link->CaptionFont().pixelSize(), 14);

  PointerPress(link, QPoint(40, 10));
  EXPECT_EQ(link->CaptionFont().pixelSize(), 13);
  PointerMove(link, QPoint(40, 50));
  PointerRelease(link, QPoint(40, 50));
  EXPECT_TRUE(host.commands.empty()) << "y = 50 lies below the control";

  PointerMove(link, QPoint(40, 10));
  PointerPress(link, QPoint(40, 10));
  PointerRelease(link, QPoint(40, 10));
  EXPECT_EQ(host.commands, std::vector<int>{15362});
}

}  // namespace
