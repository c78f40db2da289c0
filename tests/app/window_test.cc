// The main window on the offscreen platform: its set-up, where everything lands on its face,
// that Enter, Escape and the close request leave it open, and that commands reach their
// handlers by id range.
#include <QApplication>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/catalogue.h"
#include "app/tolvane_dlg.h"
#include "controls/hyper_link.h"
#include "controls/link_button.h"
#include "controls/message_box.h"
#include "controls/png_button.h"
#include "controls/t_button.h"
#include "platform/settings.h"
#include "tests/support/test_app.h"

namespace {

// The test compares siteLink->linkUrl() against this exact string, so the catalogue must read it
// from TOLVANE_SITE_URL before it first builds a URL.
constexpr char kSite[] = "http://127.0.0.1:9/publisher";

// Both statics are built once per process, so the environment is set and the shared application is
// created only on the first call. The temporary data folder lives until the process exits.
QApplication* TestApp() {
  static QTemporaryDir data;
  static QApplication* app = [] {
    // Before the catalogue is first used: the site address it builds its URLs from.
    setenv("TOLVANE_SITE_URL", kSite, 1);
    // Points the window's data folder at the temporary directory, so no test writes outside it.
    setenv("TOLVANE_DATA_DIR", data.path().toLocal8Bit().constData(), 1);
    return SharedTestApp("app_tests");
  }();
  return app;
}

// Records which handler a command reached, with the index it stands for.
class RecordingDlg : public CTolvaneDlg {
 public:
  // Each handler appends one (handler name, index) pair in call order. Tile and label ids are
  // shifted by their range start, so id 15067 records ("tile", 7), as the command table below
  // expects.
  std::vector<std::pair<std::string, int>> calls;
  void OnTileCommand(int id) override { calls.emplace_back("tile", id - kTileFirstId); }
  void OnLabelCommand(int id) override { calls.emplace_back("label", id - kLabelFirstId); }
  void OnOpenSite() override { calls.emplace_back("site", 0); }
  void OnMinimizeCommand() override { calls.emplace_back("minimise", 0); }
  void OnCloseCommand() override { calls.emplace_back("close", 0); }
  // The progress timer only counts here, so the set-up test can see it firing without any download
  // work.
  void OnProgressTimer() override { ++ticks; }
  int ticks = 0;
};

// Compares the red, green and blue channels one by one and ignores alpha. For example,
// (239,246,252) against (245,246,252) passes with tolerance 6 but fails with 5.
bool Near(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

::testing::AssertionResult ColourAt(const QImage& image, int x, int y, QColor expected,
                                    int tolerance = 0) {
  const QColor seen = image.pixelColor(x, y);
  // Returning an AssertionResult lets a failing check report the coordinates and both colours in
  // hex.
  if (Near(seen, expected, tolerance)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "(" << x << ", " << y << ") is " << seen.name().toStdString() << ", expected "
         << expected.name().toStdString();
}

// The colour a picture stretched from its full size onto `target` shows at window point p.
QColor Stretched(const QImage& picture, const QRect& target, QPoint p) {
  // Scales the point's offset inside `target` to picture coordinates, truncating by integer
  // division. For the 700×114 header over (0,0,400,114), point (380,100) gives x = 380*700/400 =
  // 665 and y = 100.
  const int x = (p.x() - target.x()) * picture.width() / target.width();
  const int y = (p.y() - target.y()) * picture.height() / target.height();
  return picture.pixelColor(x, y);
}

// Whether `part` of the window's picture is exactly what `child` shows of itself there.
bool ShowsChild(const QImage& window, QWidget* child) {
  // Clips the child's rectangle to the window picture, so a child reaching past the right or
  // bottom edge is compared only where it shows. The geometry is in window coordinates, so this
  // holds for direct children.
  const QRect visible = child->geometry() & QRect(QPoint(0, 0), window.size());
  const QImage own = child->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  // Both sides are ARGB32 and compared exactly, with no tolerance, from the child's top-left
  // corner.
  return window.copy(visible) == own.copy(QRect(QPoint(0, 0), visible.size()));
}

const QColor kBack(239, 246, 252), kBar(123, 122, 126), kWhite(255, 255, 255),
    kAccent(10, 146, 239);

// Tile places as the layout gives them, entries 0 to 7.
const QPoint kTiles[CatalogueSize] = {{115, 160}, {208, 160}, {20, 338},  {113, 338},
                                      {206, 338}, {299, 338}, {20, 478},  {113, 478}};

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replaces the update check before OnInitDialog runs, so none really starts. It counts the
    // calls and notes whether an ask function was handed over.
    window.startUpdateCheck = [this](AskFunction ask) {
      ++updateChecks;
      askGiven = static_cast<bool>(ask);
    };
    window.OnInitDialog();
    window.show();
    // Grabs taken before exposure would not show the painted face, so every test waits here first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  // Converting to ARGB32 keeps pixelColor reads and ShowsChild's equality in one format.
  QImage Picture() { return window.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

  // Declared before `window`, so its constructor creates the QApplication before the RecordingDlg
  // widget is built; swapping the two members would build a widget with no application.
  struct AppFirst {
    AppFirst() { TestApp(); }
  } appFirst;
  RecordingDlg window;
  int updateChecks = 0;
  bool askGiven = false;
};

TEST_F(Window, SetUpGivesAFixedCentredFrameAndStartsItsWork) {
  EXPECT_EQ(window.size(), QSize(400, 700));
  EXPECT_EQ(window.minimumSize(), QSize(400, 700));
  EXPECT_EQ(window.maximumSize(), QSize(400, 700));
  EXPECT_FALSE(window.windowFlags() & Qt::WindowStaysOnTopHint) << "not above other windows unless chosen";
  EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Tolvane"));
  const QRect area = window.screen()->availableGeometry();
  // Horizontal centring is checked within one pixel. Vertical centring is expected only when the
  // screen is at least 700 high; otherwise the frame's top must sit on the available area's top.
  EXPECT_NEAR(window.frameGeometry().center().x(), area.center().x(), 1);
  if (area.height() >= 700)
    EXPECT_NEAR(window.frameGeometry().center().y(), area.center().y(), 1);
  else
    EXPECT_EQ(window.frameGeometry().top(), area.top()) << "the header stays on the screen";

  EXPECT_EQ(updateChecks, 1);
  EXPECT_TRUE(askGiven);
  EXPECT_TRUE(window.progressTimer.isActive());
  EXPECT_EQ(window.progressTimer.interval(), 200);
  // At a 200 ms interval, two ticks need about 400 ms, well inside the 2000 ms allowed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.ticks >= 2; }, 2000));

  // The face's pictures, decoded once here.
  const QSize sizes[] = {window.images[0].size(), {700, 114}, {895, 31}, {4, 455},
                         {4, 455}, {23, 23}, {355, 71}};
  // The first expected size is taken from the image itself, so for image 0 only the non-null check
  // has force.
  for (int k = 0; k < CTolvaneDlg::kImageCount; ++k) {
    EXPECT_FALSE(window.images[k].isNull()) << CTolvaneDlg::kImageIds[k];
    EXPECT_EQ(window.images[k].size(), sizes[k]) << CTolvaneDlg::kImageIds[k];
  }

  ASSERT_NE(window.trayIcon, nullptr);
  EXPECT_FALSE(window.trayIcon->isVisible()) << "the icon appears only with the tray";
  EXPECT_EQ(window.trayIcon->toolTip(), QStringLiteral("Tolvane"));
  EXPECT_FALSE(window.windowIcon().isNull());

  ASSERT_NE(window.siteLink, nullptr);
  EXPECT_EQ(window.siteLink->text(), QStringLiteral("Tolvane主页"));
  EXPECT_EQ(window.siteLink->linkUrl(), QString::fromLatin1(kSite));
  EXPECT_EQ(window.siteLink->backColor(), 0xEF920Au);

  // One tile and one label per entry, nothing in the other slots.
  for (int i = 0; i < CTolvaneDlg::kSlotCount; ++i) {
    // Slots past the catalogue must stay null, both tiles and labels.
    if (i >= CatalogueSize) {
      EXPECT_EQ(window.tiles[i], nullptr);
      EXPECT_EQ(window.labels[i], nullptr);
      continue;
    }
    ASSERT_NE(window.tiles[i], nullptr);
    // Tiles take ids from 15060 and labels from 15360, one per catalogue index.
    EXPECT_EQ(window.tiles[i]->controlId(), 15060 + i);
    EXPECT_EQ(window.labels[i]->controlId(), 15360 + i);
    EXPECT_EQ(window.labels[i]->caption(), QString::fromUtf8(Catalogue()[i].displayName));
  }
}

TEST_F(Window, FaceShowsEveryPartAtItsPlace) {
  const QImage picture = Picture();
  ASSERT_EQ(picture.size(), QSize(400, 700));

  // Background between the edge strips, outside bars and tiles.
  for (QPoint p : {QPoint(4, 200), QPoint(60, 200), QPoint(395, 600), QPoint(300, 260)})
    EXPECT_TRUE(ColourAt(picture, p.x(), p.y(), kBack));

  // Section bars: 8 pixels in from each side, 25 high, at 120 and 297; their edges exactly.
  for (int top : {120, 297}) {
    // Each bar covers x 8 to 391 and rows top to top+24. For top 120 that is rows 120 to 144, so
    // rows 119 and 145 and columns 7 and 392 must show background.
    EXPECT_TRUE(ColourAt(picture, 8, top, kBar));
    EXPECT_TRUE(ColourAt(picture, 391, top + 24, kBar));
    EXPECT_TRUE(ColourAt(picture, 7, top + 10, kBack));
    EXPECT_TRUE(ColourAt(picture, 392, top + 10, kBack));
    EXPECT_TRUE(ColourAt(picture, 100, top - 1, kBack));
    EXPECT_TRUE(ColourAt(picture, 100, top + 25, kBack));
  }
  // Headings: white lettering centred in the bars, below their top.
  for (auto [bar, top] : {std::pair(120, 126), std::pair(297, 300)}) {
    // Unites one-pixel rectangles into the bounding box of near-white pixels; tolerance 40 also
    // catches smoothed edges of the lettering.
    QRect white;
    for (int y = bar; y < bar + 25; ++y)
      for (int x = 8; x < 392; ++x)
        if (Near(picture.pixelColor(x, y), kWhite, 40)) white |= QRect(x, y, 1, 1);
    ASSERT_FALSE(white.isNull()) << "heading at " << top;
    EXPECT_NEAR(white.center().x(), 200, 3);
    EXPECT_GE(white.top(), top);
    EXPECT_GT(white.width(), 60);
  }

  // Tiles and labels, each showing its own face at its place.
  for (int i = 0; i < CatalogueSize; ++i) {
    EXPECT_EQ(window.tiles[i]->geometry(), QRect(kTiles[i], QSize(80, 80))) << i;
    // Each label sits 85 below its tile. Tile 0 at (115,160) gives a label at (115,245), sized
    // 80×50.
    EXPECT_EQ(window.labels[i]->geometry(), QRect(kTiles[i] + QPoint(0, 85), QSize(80, 50)))
        << i;
    EXPECT_TRUE(ShowsChild(picture, window.tiles[i])) << i;
    EXPECT_TRUE(ShowsChild(picture, window.labels[i])) << i;
  }

  // Caption buttons at the right end of the header: their accent backing shows.
  EXPECT_EQ(window.closeButton->geometry(), QRect(364, 0, 38, 25));
  EXPECT_EQ(window.minimizeButton->geometry(), QRect(328, 0, 36, 25));
  EXPECT_TRUE(ShowsChild(picture, window.closeButton));
  EXPECT_TRUE(ShowsChild(picture, window.minimizeButton));
  EXPECT_TRUE(ColourAt(picture, 366, 2, kAccent));
  EXPECT_TRUE(ColourAt(picture, 330, 2, kAccent));

  // Header: its picture stretched to the window width, with the edge strips under it only
  // below the header.
  const QRect header(0, 0, 400, 114);
  // Tolerance 16 absorbs the smoothing that scaling adds between neighbouring source pixels.
  EXPECT_TRUE(ColourAt(picture, 380, 100,
                       Stretched(window.images[CTolvaneDlg::kHeaderImage], header, {380, 100}),
                       16));
  EXPECT_TRUE(ColourAt(picture, 1, 300,
                       Stretched(window.images[CTolvaneDlg::kLeftEdgeImage], {0, 0, 4, 700},
                                 {1, 300}),
                       16));
  EXPECT_TRUE(ColourAt(picture, 398, 300,
                       Stretched(window.images[CTolvaneDlg::kRightEdgeImage], {396, 0, 4, 700},
                                 {398, 300}),
                       16));

  // Footer: its strip across the bottom 31 rows, the version in white at its left, the house
  // and the site link at its right.
  const QRect footer(0, 669, 400, 31);
  EXPECT_TRUE(ColourAt(picture, 200, 690,
                       Stretched(window.images[CTolvaneDlg::kFooterImage], footer, {200, 690}),
                       16));
  QRect version;
  // Only the left half of the footer strip, from x 4 to 203 and rows 677 to 699, is searched for
  // the version's white pixels.
  for (int y = 677; y < 700; ++y)
    for (int x = 4; x < 204; ++x)
      if (Near(picture.pixelColor(x, y), kWhite, 30)) version |= QRect(x, y, 1, 1);
  ASSERT_FALSE(version.isNull());
  EXPECT_LE(version.left(), 8);
  EXPECT_GE(version.top(), 677);
  EXPECT_GT(version.width(), 50);
  EXPECT_EQ(window.siteLink->pos(), QPoint(312, 677));
  EXPECT_TRUE(ShowsChild(picture, window.siteLink));
  EXPECT_TRUE(ColourAt(picture, 313, 678, kAccent));
  const QImage& house = window.images[CTolvaneDlg::kHouseImage];
  QRect houseWhite;
  for (int y = 0; y < house.height(); ++y)
    for (int x = 0; x < house.width(); ++x)
      if (Near(picture.pixelColor(285 + x, 673 + y), kWhite, 30)) houseWhite |= QRect(x, y, 1, 1);
  EXPECT_FALSE(houseWhite.isNull()) << "house symbol at (285, 673)";
}

TEST_F(Window, PrintClientDrawsTheFaceUnlessAskedToSkipAHiddenWindow) {
  QImage target(400, 700, QImage::Format_ARGB32);
  auto print = [&](int flags) {
    target.fill(Qt::black);
    QPainter painter(&target);
    return window.OnPrintClient(&painter, flags);
  };
  // With PRF_CHECKVISIBLE the face is drawn only while the window is shown. Once it is hidden the
  // black fill stays, and flags 0 draws regardless; both calls return 0.
  EXPECT_EQ(print(CTolvaneDlg::PRF_CHECKVISIBLE), 0);
  EXPECT_TRUE(ColourAt(target, 60, 200, kBack));
  EXPECT_TRUE(ColourAt(target, 8, 120, kBar));
  window.hide();
  EXPECT_EQ(print(CTolvaneDlg::PRF_CHECKVISIBLE), 0);
  EXPECT_TRUE(ColourAt(target, 60, 200, Qt::black));
  print(0);
  EXPECT_TRUE(ColourAt(target, 60, 200, kBack));
}

TEST_F(Window, OnlyCaptionButtonsAndSiteLinkFollowTheEdges) {
  // Widening by 100 and heightening by 60 moves the caption buttons right by 100 (364 to 464) and
  // the site link by (100,60) (677 to 737). The tiles keep their fixed places.
  window.setFixedSize(500, 760);
  const QImage picture = Picture();
  EXPECT_EQ(window.closeButton->pos(), QPoint(464, 0));
  EXPECT_EQ(window.minimizeButton->pos(), QPoint(428, 0));
  EXPECT_EQ(window.siteLink->pos(), QPoint(412, 737));
  for (int i = 0; i < CatalogueSize; ++i) EXPECT_EQ(window.tiles[i]->pos(), kTiles[i]) << i;
  // The bar keeps its 8-pixel margins, so its last column becomes 491 (500 − 9) and 492 is
  // background.
  EXPECT_TRUE(ColourAt(picture, 491, 130, kBar)) << "bars span the new width";
  EXPECT_TRUE(ColourAt(picture, 492, 130, kBack));
}

TEST_F(Window, EnterAndEscapeLeaveItOpenAndACloseRequestAsksTheCloseQuestion) {
  QTest::keyClick(&window, Qt::Key_Escape);
  QTest::keyClick(&window, Qt::Key_Return);
  QTest::keyClick(&window, Qt::Key_Enter);
  window.reject();
  window.accept();
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.calls.empty()) << "OK and Cancel reach no handler";
  // The window manager's close and Alt+F4 go to the close question; the window stays meanwhile.
  EXPECT_FALSE(window.close());
  QTest::keyClick(&window, Qt::Key_F4, Qt::AltModifier);
  EXPECT_TRUE(window.isVisible());
  const std::vector<std::pair<std::string, int>> closes = {{"close", 0}, {"close", 0}};
  EXPECT_EQ(window.calls, closes);
}

// DoModal runs its own event loop; the zero-delay timer fires inside it. `stillRunning` proves the
// loop outlived Escape, Return, close() and hide() by 50 ms, and done(IDCANCEL) is what ends it.
TEST(WindowRun, RunsUntilDoneAndSurvivesHidingAndTheKeys) {
  TestApp();
  RecordingDlg window;
  window.startUpdateCheck = nullptr;
  bool stillRunning = false;
  QTimer::singleShot(0, &window, [&] {
    QTest::keyClick(&window, Qt::Key_Escape);
    QTest::keyClick(&window, Qt::Key_Return);
    window.close();
    window.hide();  // as the tray does
    QTimer::singleShot(50, &window, [&] {
      stillRunning = true;
      window.show();
      window.done(CTolvaneDlg::IDCANCEL);
    });
  });
  EXPECT_EQ(window.DoModal(), CTolvaneDlg::IDCANCEL);
  EXPECT_TRUE(stillRunning);
}

// The table probes both ends of each range. 15059 and 15161 fall outside the tiles, 15359 and
// 15461 outside the labels, and 15160 and 15460 are the last ids taken, index 100. Both 15000 and
// 1027 lead to the close handler.
TEST_F(Window, CommandsReachTheirHandlerByIdRange) {
  const struct {
    int id;
    const char* handler;  // "" when nothing should run
    int index;
  } cases[] = {
      {1, "", 0},           {2, "", 0},           {15000, "close", 0}, {1027, "close", 0},
      {15002, "minimise", 0}, {1026, "site", 0},  {15060, "tile", 0},  {15067, "tile", 7},
      {15160, "tile", 100}, {15059, "", 0},       {15161, "", 0},      {15360, "label", 0},
      {15363, "label", 3},  {15460, "label", 100}, {15359, "", 0},     {15461, "", 0},
      {15001, "", 0},       {1025, "", 0},
  };
  for (const auto& c : cases) {
    window.calls.clear();
    window.OnCommand(c.id);
    // An empty handler name means the id must reach no handler at all.
    if (c.handler[0] == '\0') {
      EXPECT_TRUE(window.calls.empty()) << c.id;
      continue;
    }
    ASSERT_EQ(window.calls.size(), 1u) << c.id;
    EXPECT_EQ(window.calls[0].first, c.handler) << c.id;
    EXPECT_EQ(window.calls[0].second, c.index) << c.id;
  }
}

TEST_F(Window, ClicksOnTheControlsReachTheirHandlers) {
  auto click = [&](QPoint p) {
    // Events go to the window handle in window coordinates, so Qt's own hit testing picks the
    // child; the move comes first, as a real pointer would.
    QTest::mouseMove(window.windowHandle(), p);
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, p);
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, p);
  };
  for (int i = 0; i < CatalogueSize; ++i) {
    window.calls.clear();
    click(kTiles[i] + QPoint(40, 40));
    // Ten pixels into the label below the tile's 80-pixel face.
    click(kTiles[i] + QPoint(40, 85 + 10));
    ASSERT_EQ(window.calls.size(), 2u) << i;
    EXPECT_EQ(window.calls[0], std::make_pair(std::string("tile"), i));
    EXPECT_EQ(window.calls[1], std::make_pair(std::string("label"), i));
  }
  window.calls.clear();
  // (380,12) lies in the close button (x 364 to 401) and (345,12) in the minimise button (x 328 to
  // 363).
  click({380, 12});
  click({345, 12});
  ASSERT_EQ(window.calls.size(), 2u);
  EXPECT_EQ(window.calls[0].first, "close");
  EXPECT_EQ(window.calls[1].first, "minimise");
}

TEST(AskQuestion, RunsTheBoxOnTheWindowThreadAndHandsTheAnswerBack) {
  TestApp();
  // Answers the box once it is open: Enter the first time, Esc the second.
  int answered = 0;
  QString seen;
  QTimer answerer;
  // Runs on the main thread every 20 ms and answers the first visible box. The first answer is
  // Return and later ones Escape, which must map to IDOK and then IDCANCEL in the loop's order.
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<CMessageBox*>(w);
      if (box == nullptr || !box->isVisible()) continue;
      EXPECT_EQ(QThread::currentThread(), QApplication::instance()->thread());
      seen = box->message();
      QTest::keyClick(box, answered++ == 0 ? Qt::Key_Return : Qt::Key_Escape);
      return;
    }
  });
  answerer.start(20);

  for (int expected : {CTolvaneDlg::IDOK, CTolvaneDlg::IDCANCEL}) {
    // -1 marks "not yet returned"; the value is atomic because the asking thread writes it while
    // the main thread polls.
    std::atomic<int> answer{-1};
    std::thread asker([&] { answer = CTolvaneDlg::AskQuestion(QStringLiteral("更新吗?")); });
    // qWaitFor keeps the main event loop running, which the box needs in order to open while the
    // other thread waits inside AskQuestion.
    const bool done = QTest::qWaitFor([&] { return answer.load() != -1; }, 5000);
    asker.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(answer.load(), expected);
    EXPECT_EQ(seen, QStringLiteral("更新吗?"));
  }
}

}  // namespace

namespace {

// Counts the paints, moves and resizes of the widgets it watches, by class and event type.
class PaintCounter : public QObject {
 public:
  // Keys are the class name, a space and the numeric event type. Returning false lets every event
  // through unchanged.
  bool eventFilter(QObject* object, QEvent* event) override {
    const auto type = event->type();
    if (type == QEvent::Paint || type == QEvent::Resize || type == QEvent::Move)
      ++counts[QString::fromLatin1(object->metaObject()->className()) + QLatin1Char(' ') +
               QString::number(type)];
    return false;
  }
  std::map<QString, int> counts;
};

TEST_F(Window, IdleWindowDoesNotRepaintItself) {
  // Lets start-up painting settle before counting begins.
  QTest::qWait(100);
  PaintCounter counter;
  window.installEventFilter(&counter);
  // Only direct children are watched.
  for (QObject* child : window.children()) child->installEventFilter(&counter);
  QTest::qWait(600);
  // A paint must not move or resize what it places: each change would ask for the next paint.
  window.repaint();
  window.repaint();
  for (const auto& [name, count] : counter.counts) {
    // QEvent::Paint is type 12. The two forced repaints plus one spare are allowed, while any Move
    // or Resize during the idle wait or the repaints fails.
    if (name.endsWith(QLatin1String(" 12")))  // paints: the two forced ones at most
      EXPECT_LE(count, 3) << name.toStdString() << " repaints while idle";
    else
      EXPECT_EQ(count, 0) << name.toStdString() << " changes geometry while painting";
  }
}

}  // namespace
