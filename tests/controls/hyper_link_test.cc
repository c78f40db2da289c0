// The footer hyperlink: fitting to its text, clicking, and the web-page handler's command.
#include "controls/hyper_link.h"
#include "controls/link_opener.h"
#include "tests/controls/controls_fixture.h"

namespace {

// Each test swaps the global link opener for a recorder, so a click never reaches a real handler.
// The recorder stores every target it is given and returns openerResult, which a test can change
// before it clicks.
class HyperLink : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    // SetOpener returns the opener it replaces. Keeping it in previous lets TearDown restore it,
    // so later tests see the original. The lambda also fails the test if a link asks for a new
    // window.
    previous = link_opener::SetOpener([this](const QString& target, bool newWindow) {
      opened.push_back(target);
      EXPECT_FALSE(newWindow);
      return openerResult;
    });
  }
  void TearDown() override { link_opener::SetOpener(previous); }
  // Moving before the press lets the link see the pointer enter first. Press and release then
  // happen at the same centre point, as they would in a real click through the window.
  void Click(QWidget* link) {
    const QPoint c = link->rect().center();
    PointerMove(link, c);
    PointerPress(link, c);
    PointerRelease(link, c);
  }
  link_opener::Opener previous;
  std::vector<QString> opened;
  int openerResult = link_opener::kOpened;
};

TEST_F(HyperLink, RefitKeepsTheEdgeItsAlignmentNames) {
  struct Case {
    Qt::Alignment align;
    const char* keeps;
  };
  // Each alignment gets a fresh link in a 150 by 40 box at (100, 200). Setting the URL shrinks the
  // link to its text, and the edge that the alignment names must stay where it was.
  for (Case c : {Case{Qt::AlignLeft, "left"}, Case{Qt::AlignRight, "right"},
                 Case{Qt::AlignHCenter | Qt::AlignVCenter, "centre"}}) {
    SCOPED_TRACE(c.keeps);
    CXHyperLink link(QStringLiteral("Tolvane主页"), &host);
    link.setAlignment(c.align);
    link.setGeometry(100, 200, 150, 40);
    link.SetLinkUrl(QStringLiteral("http://127.0.0.1:8460"));
    const QFontMetrics metrics(link.underlineFont());
    const int textWidth = metrics.horizontalAdvance(link.text());
    EXPECT_LT(link.width(), 150);
    if (c.align & Qt::AlignRight) {
      // A right-aligned link keeps its right edge at 100 + 150 = 250 and grows leftward from it.
      EXPECT_EQ(link.geometry().right() + 1, 250);
      EXPECT_EQ(link.width(), textWidth);
    } else if (c.align & Qt::AlignHCenter) {
      // Both sides move in by the same rounded-down half.
      EXPECT_EQ(link.x(), 100 + (150 - textWidth) / 2);
      // If the text is 91 pixels wide, (150 - 91) / 2 = 29. So x becomes 129 and the right edge
      // 221, which leaves the odd pixel inside the link.
      EXPECT_EQ(link.geometry().right() + 1, 250 - (150 - textWidth) / 2);
      EXPECT_EQ(link.y(), 200 + (40 - metrics.height()) / 2);
    } else {
      EXPECT_EQ(link.x(), 100);
      EXPECT_EQ(link.width(), textWidth);
      EXPECT_EQ(link.y(), 200);
      EXPECT_EQ(link.height(), metrics.height());
    }
    EXPECT_EQ(link.toolTip(), QStringLiteral("http://127.0.0.1:8460"));
  }
}

TEST_F(HyperLink, ClickOpensTheTargetAndMarksVisited) {
  auto* link = new CXHyperLink(QStringLiteral("Tolvane主页"), &host);
  link->move(20, 20);
  link->show();
  link->SetBackColor(skin::kAccentRef);
  link->SetLinkUrl(QStringLiteral("http://127.0.0.1:8460"));
  Click(link);
  EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("http://127.0.0.1:8460")});
  EXPECT_TRUE(link->visited());
  const QImage face = Face(link);
  // After the click the corner pixel shows the accent background. Tolerance 40 lets anti-aliased
  // glyph edges still count as white text.
  EXPECT_EQ(At(face, 0, 0), QColor(10, 146, 239));
  EXPECT_FALSE(ColourBox(face, Qt::white, 40, face.rect()).isNull()) << "white text";
}

TEST_F(HyperLink, FailedOpenStaysUnvisitedAndEmptyTargetOpensNothing) {
  auto* link = new CXHyperLink(QStringLiteral("site"), &host);
  link->move(20, 20);
  link->show();
  // A failed open still calls the opener once, but the link must not be marked visited.
  openerResult = link_opener::kNoAssociation;
  Click(link);
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_FALSE(link->visited());

  // An empty target skips the opener entirely, yet the link counts as visited. The static OpenLink
  // reports 36 for an empty target.
  link->SetLinkUrl(QString());
  Click(link);
  EXPECT_EQ(opened.size(), 1u) << "an empty target opens nothing";
  EXPECT_TRUE(link->visited());
  EXPECT_EQ(CXHyperLink::OpenLink(QString(), CXHyperLink::kShow, false), 36);
}

TEST_F(HyperLink, UnderlinedWhileThePointerIsOver) {
  auto* link = new CXHyperLink(QStringLiteral("Tolvane主页"), &host);
  link->move(20, 20);
  link->show();
  EXPECT_EQ(link->linkUrl(), QStringLiteral("Tolvane主页")) << "the target defaults to the text";
  PointerMove(link, QPoint(5, 5));
  EXPECT_TRUE(link->hovering());
  EXPECT_TRUE(link->font().underline());
  PointerMove(&host, QPoint(300, 300));
  // The leave can arrive after the move returns, so the check polls for up to five seconds instead
  // of checking at once.
  QTRY_VERIFY_WITH_TIMEOUT(!link->hovering(), 5000);
  EXPECT_FALSE(link->font().underline());
}

}  // namespace
