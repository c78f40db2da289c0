// The yes-or-no box: its answers, its shape and its drag band.
#include <QTimer>

#include "controls/message_box.h"
#include "controls/png_button.h"
#include "controls/text_button.h"
#include "tests/controls/controls_fixture.h"

namespace {

// One row of the answer table. name becomes the test-name suffix, act runs once the box is on
// screen, and expected is what DoModal must return.
struct Answer {
  const char* name;
  std::function<void(CMessageBox&)> act;
  int expected;
};

// Sends enter, press and release through the box's window, so the button's press grab works as it
// would with a real pointer inside the modal loop.
void ClickChild(QWidget* child) {
  const QPoint c = child->rect().center();
  PointerMove(child, c);
  PointerPress(child, c);
  PointerRelease(child, c);
}

// There is no host window here; the box is its own top-level window, and SetUp only makes sure the
// application object exists.
class MessageBoxAnswers : public ::testing::TestWithParam<Answer> {
 protected:
  void SetUp() override { TestApp(); }
};

TEST_P(MessageBoxAnswers, ReturnTheAnswer) {
  CMessageBox box;
  box.SetMessage(QStringLiteral("您确定要关闭本软件?"));
  bool acted = false;
  // DoModal blocks in its own event loop. The action is therefore queued on a zero timer and runs
  // only once that loop handles events. acted proves that it really ran.
  QTimer::singleShot(0, &box, [&] {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    acted = true;
    GetParam().act(box);
  });
  // If the action did not end the box, end it with a third value so the test fails, not hangs.
  QTimer::singleShot(10000, &box, [&] { box.done(77); });
  // Return, keypad Enter and the ok button answer 1. Escape, the cancel and close buttons and
  // closing the window all answer 2.
  EXPECT_EQ(box.DoModal(), GetParam().expected);
  EXPECT_TRUE(acted);
}

INSTANTIATE_TEST_SUITE_P(
    All, MessageBoxAnswers,
    ::testing::Values(
        Answer{"Enter", [](CMessageBox& b) { QTest::keyClick(&b, Qt::Key_Return); }, 1},
        Answer{"KeypadEnter", [](CMessageBox& b) { QTest::keyClick(&b, Qt::Key_Enter); }, 1},
        Answer{"Escape", [](CMessageBox& b) { QTest::keyClick(&b, Qt::Key_Escape); }, 2},
        Answer{"OkButton", [](CMessageBox& b) { ClickChild(b.okButton()); }, 1},
        Answer{"CancelButton", [](CMessageBox& b) { ClickChild(b.cancelButton()); }, 2},
        Answer{"CloseButton", [](CMessageBox& b) { ClickChild(b.closeButton()); }, 2},
        Answer{"WindowClose", [](CMessageBox& b) { b.close(); }, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageBox, OpensAtItsPictureSizeWithItsButtonsAndShape) {
  TestApp();
  CMessageBox box;
  box.SetMessage(QStringLiteral("发现新版本，是否更新到最新版本?"));
  // Calling OnInitDialog directly lays the box out without starting a modal loop. The size matches
  // picture 144, which skin_test checks at 359 by 134.
  box.OnInitDialog();
  EXPECT_EQ(box.size(), QSize(359, 134));
  EXPECT_EQ(box.windowTitle(), QStringLiteral("消息提示"));
  EXPECT_EQ(box.closeButton()->geometry(), QRect(320, 1, 38, 25));
  EXPECT_EQ(box.okButton()->geometry(), QRect(190, 100, 70, 26));
  EXPECT_EQ(box.cancelButton()->geometry(), QRect(270, 100, 70, 26));
  EXPECT_EQ(box.okButton()->caption(), QStringLiteral("确定"));
  EXPECT_EQ(box.cancelButton()->caption(), QStringLiteral("取消"));

  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  box.repaint();
  // The window shape is the full face minus its four corner pixels. This matches what CornerRegion
  // gives for the same panel picture.
  QRegion expected(0, 0, 359, 134);
  for (QPoint p : {QPoint(0, 0), QPoint(358, 0), QPoint(0, 133), QPoint(358, 133)})
    expected -= QRegion(p.x(), p.y(), 1, 1);
  EXPECT_EQ(box.mask(), expected);
  box.hide();
}

TEST(MessageBox, ABoxThatOnlyTellsHasOkAloneInTheCancelButtonsPlace) {
  TestApp();
  CMessageBox box;
  // With only Ok, the ok button moves into the cancel button's slot at x 270 and cancel stays
  // hidden.
  box.SetButtons(CMessageBox::Buttons::Ok);
  box.SetMessage(QStringLiteral("「灵犀便签」下载失败：无法连接到网站。"));
  QTimer::singleShot(0, &box, [&] {
    EXPECT_EQ(box.okButton()->geometry(), QRect(270, 100, 70, 26));
    EXPECT_FALSE(box.cancelButton()->isVisible());
    ClickChild(box.okButton());
  });
  QTimer::singleShot(10000, &box, [&] { box.done(77); });
  EXPECT_EQ(box.DoModal(), CMessageBox::IDOK);
}

TEST(MessageBox, AFailureARetryCanMendHasRetryBesideOkAndTellsWhichWasPressed) {
  TestApp();
  // A fresh box runs modally twice. The first time, focus moves to retry and Space presses it. The
  // second time, Return goes to ok, which holds the focus from the start.
  for (bool retry : {true, false}) {
    CMessageBox box;
    box.SetButtons(CMessageBox::Buttons::RetryOk);
    box.SetMessage(QStringLiteral("「灵犀便签」下载失败：无法连接到网站。"));
    QTimer::singleShot(0, &box, [&] {
      ASSERT_NE(box.retryButton(), nullptr);
      EXPECT_EQ(box.retryButton()->geometry(), QRect(190, 100, 70, 26));
      EXPECT_EQ(box.retryButton()->caption(), QStringLiteral("重试"));
      EXPECT_EQ(box.okButton()->geometry(), QRect(270, 100, 70, 26));
      EXPECT_FALSE(box.cancelButton()->isVisible());
      // With the keyboard: "确定" has the focus; Tab goes to the other buttons, Space presses.
      EXPECT_EQ(box.focusWidget(), box.okButton());
      if (retry) {
        box.retryButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(box.retryButton(), Qt::Key_Space);
      } else {
        QTest::keyClick(box.okButton(), Qt::Key_Return);
      }
    });
    QTimer::singleShot(10000, &box, [&] { box.done(77); });
    EXPECT_EQ(box.DoModal(), retry ? CMessageBox::IDRETRY : CMessageBox::IDOK);
  }
}

TEST(MessageBox, LongMessageWrapsInsideItsRectangle) {
  TestApp();
  CMessageBox box;
  box.OnInitDialog();
  // The face with no message is the baseline. Every pixel that differs from it counts as message
  // text.
  const QImage empty = box.RenderFace();
  for (const char* message :
       {"The new version fixes downloads that stopped halfway. It also makes the window "
        "start faster on older machines, and much more besides that does not fit.",
        // One word wider than the box breaks inside the word.
        "Tolvaneinstallsandstartstheprogramsofthepublisherfromitsownsitewithoutanyblanks"}) {
    SCOPED_TRACE(message);
    box.SetMessage(QString::fromUtf8(message));
    const QImage face = box.RenderFace();
    QRect text;
    for (int y = 0; y < face.height(); ++y)
      for (int x = 0; x < face.width(); ++x)
        if (face.pixel(x, y) != empty.pixel(x, y)) text |= QRect(x, y, 1, 1);
    ASSERT_FALSE(text.isNull());
    // The text must start at x 80 (within 3) and end by 80 + 270 - 1 = 349. It must start no
    // higher than y 45, stay inside the 134-pixel face, and run over several lines.
    EXPECT_GE(text.left(), 80);
    EXPECT_NEAR(text.left(), 80, 3);
    EXPECT_GE(text.top(), 45);
    EXPECT_LE(text.right(), 80 + 270 - 1);
    EXPECT_GT(text.height(), 25) << "several lines";
    EXPECT_LE(text.bottom(), 133);
  }
}

TEST(MessageBox, PressInTheTopBandMovesTheBox) {
  TestApp();
  // y 34 is the last row that starts a drag and 35 the first that does not, so the band's lower
  // edge lies between them.
  for (auto [y, moves] : {std::pair{34, true}, std::pair{35, false}}) {
    SCOPED_TRACE(y);
    CMessageBox box;
    box.OnInitDialog();
    box.move(100, 100);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    const QPoint start = box.pos();
    const QPoint grab(60, y);
    const QPoint global = box.mapToGlobal(grab);
    QMouseEvent press(QEvent::MouseButtonPress, grab, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // The events go straight to the box with sendEvent, so they are handled before the next check.
    // Both the local and the global positions move by (25, 15).
    QApplication::sendEvent(&box, &press);
    EXPECT_EQ(box.moving(), moves);
    QMouseEvent drag(QEvent::MouseMove, grab + QPoint(25, 15), global + QPoint(25, 15),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&box, &drag);
    QMouseEvent release(QEvent::MouseButtonRelease, grab + QPoint(25, 15),
                        global + QPoint(25, 15), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&box, &release);
    // A press inside the band moves the box by the pointer's delta, (25, 15). Outside the band the
    // box stays put. Either way, the release ends the moving state.
    EXPECT_EQ(box.pos(), moves ? start + QPoint(25, 15) : start);
    EXPECT_FALSE(box.moving());
    box.hide();
  }
}

}  // namespace
