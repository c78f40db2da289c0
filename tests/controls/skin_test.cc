// Pictures compiled into the program, the window shape cut from key-coloured corner pixels and
// the font mapping.
#include <QFontInfo>
#include <QPainter>

#include <algorithm>

#include "tests/controls/controls_fixture.h"

namespace {

// A compiled picture's id and its expected size. An invalid size means only loading and alpha are
// checked.
struct PictureSize {
  int id;
  QSize size;
};

class Pictures : public ::testing::TestWithParam<PictureSize> {
 protected:
  void SetUp() override { TestApp(); }
};

TEST_P(Pictures, LoadWithTheirSize) {
  QImage image;
  ASSERT_TRUE(LoadImageResource(GetParam().id, "png", image));
  EXPECT_FALSE(image.isNull());
  if (GetParam().size.isValid()) {
    EXPECT_EQ(image.size(), GetParam().size);
  }
  EXPECT_TRUE(image.hasAlphaChannel());
}

// Entry 141 gives {} as its size, so its size is not compared. The id serves as the test name.
INSTANTIATE_TEST_SUITE_P(
    All, Pictures,
    ::testing::Values(PictureSize{132, {700, 114}}, PictureSize{133, {895, 31}},
                      PictureSize{134, {38, 25}}, PictureSize{135, {38, 25}},
                      PictureSize{136, {38, 25}}, PictureSize{137, {36, 25}},
                      PictureSize{138, {36, 25}}, PictureSize{139, {36, 25}},
                      PictureSize{140, {4, 455}}, PictureSize{141, {}},
                      PictureSize{142, {4, 455}}, PictureSize{143, {23, 23}},
                      PictureSize{144, {359, 134}}, PictureSize{145, {355, 71}},
                      PictureSize{146, {80, 80}}, PictureSize{147, {80, 80}},
                      PictureSize{148, {80, 80}}, PictureSize{149, {80, 80}},
                      PictureSize{150, {50, 50}}, PictureSize{151, {50, 50}},
                      PictureSize{152, {50, 50}}, PictureSize{153, {50, 50}},
                      PictureSize{154, {50, 50}}, PictureSize{155, {50, 50}},
                      PictureSize{156, {50, 50}}, PictureSize{157, {50, 50}}),
    [](const auto& info) { return std::to_string(info.param.id); });

TEST(LoadImageResource, TypeNameIgnoresCaseAndAbsentPicturesLeaveTheOutput) {
  TestApp();
  QImage upper, lower;
  // The type name is compared without regard to case, so both spellings load the same image.
  ASSERT_TRUE(LoadImageResource(144, "PNG", upper));
  ASSERT_TRUE(LoadImageResource(144, "Png", lower));
  EXPECT_EQ(upper, lower);

  QImage kept(3, 2, QImage::Format_ARGB32);
  kept.fill(Qt::red);
  const qint64 key = kept.cacheKey();
  // Unknown ids, a wrong type, an empty type and a type with a path part must all fail. An
  // unchanged cacheKey shows that the output image was neither reassigned nor written.
  for (auto [id, type] : {std::pair<int, const char*>{999, "png"}, {131, "PNG"}, {998, "png"},
                          {132, "gif"}, {132, ""}, {132, "png/.."}}) {
    SCOPED_TRACE(std::to_string(id) + " " + type);
    EXPECT_FALSE(LoadImageResource(id, type, kept));
    EXPECT_EQ(kept.cacheKey(), key);
    EXPECT_EQ(kept.size(), QSize(3, 2));
  }
}

TEST(LoadImageResource, ApplicationIconHasItsSizes) {
  TestApp();
  const QIcon icon = LoadIconResource(128);
  ASSERT_FALSE(icon.isNull());
  QList<QSize> sizes = icon.availableSizes();
  // The sort keeps the comparison from depending on the order availableSizes returns.
  std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
  EXPECT_EQ(sizes, (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
  // An id with no icon gives a null icon rather than failing some other way.
  EXPECT_TRUE(LoadIconResource(127).isNull());
}

// ---------------------------------------------------------------------------------------------

QImage Surface(int w, int h, std::initializer_list<QPoint> keys) {
  // A single-colour test face where only the listed pixels carry the key colour.
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(10, 146, 239));
  for (QPoint p : keys) image.setPixel(p, skin::kKey);
  return image;
}

// The expected shape: the full rectangle with the given single pixels taken out.
QRegion Less(int w, int h, std::initializer_list<QPoint> pixels) {
  QRegion region(0, 0, w, h);
  for (QPoint p : pixels) region -= QRegion(p.x(), p.y(), 1, 1);
  return region;
}

TEST(CornerRegion, CutsOnlyKeyPixelsInsideTheCornerSquares) {
  TestApp();
  // Corner pixels, a key pixel just outside a corner square (6, 0) and (0, 6), one in the
  // middle, one near-key pixel, and the innermost pixel of the bottom-right square.
  QImage face = Surface(40, 30, {{0, 0}, {39, 0}, {0, 29}, {39, 29}, {6, 0}, {0, 6}, {20, 15},
                                 {34, 24}});
  face.setPixel(1, 0, 0xFFFE00FF);
  // Only the four corners and (34, 24) are cut. The corner squares are therefore 6 by 6: 39 - 5 =
  // 34 and 29 - 5 = 24 is the innermost pixel of the bottom-right square. Key pixels at (6, 0),
  // (0, 6) and (20, 15) lie outside every square and stay. The near-key pixel at (1, 0) stays too,
  // so the colour match is exact. A face with no key pixels keeps its whole rectangle.
  EXPECT_EQ(CornerRegion(face, 40, 30),
            Less(40, 30, {{0, 0}, {39, 0}, {0, 29}, {39, 29}, {34, 24}}));
  EXPECT_EQ(CornerRegion(Surface(40, 30, {}), 40, 30), QRegion(0, 0, 40, 30));
}

TEST_F(ControlsTest, ApplyCornerRegionGivesTheWindowItsShape) {
  QWidget window(&host, Qt::Window | Qt::FramelessWindowHint);
  window.resize(20, 12);
  const QImage face = Surface(20, 12, {{0, 0}, {6, 0}, {19, 11}});
  // ApplyCornerRegion returns the region and also sets it as the window mask. On a 20 by 12 face,
  // (6, 0) lies outside the top-left square and stays.
  const QRegion shape = ApplyCornerRegion(&window, face);
  EXPECT_EQ(shape, Less(20, 12, {{0, 0}, {19, 11}}));
  EXPECT_EQ(window.mask(), shape);
}

TEST(CornerRegion, MessagePanelLosesExactlyItsFourCornerPixels) {
  TestApp();
  QImage panel;
  ASSERT_TRUE(LoadImageResource(144, "png", panel));
  // The message-box panel picture must lose exactly its four corner pixels, the same shape
  // message_box_test expects for the box.
  EXPECT_EQ(CornerRegion(panel, panel.width(), panel.height()),
            Less(359, 134, {{0, 0}, {358, 0}, {0, 133}, {358, 133}}));
}

// ---------------------------------------------------------------------------------------------

TEST(Fonts, SkinFamiliesMapToInstalledFonts) {
  TestApp();
  // Each family maps to a 14-pixel font, and it is bold exactly when the kBold bit is set in its
  // style.
  for (auto [family, style] : {std::pair<const char*, int>{"黑体", skin::kBold},
                               {"宋体", skin::kBold}, {"Arial", skin::kRegular}}) {
    SCOPED_TRACE(family);
    const QFont font = SkinFont(QString::fromUtf8(family), 14, style);
    EXPECT_EQ(font.pixelSize(), 14);
    EXPECT_EQ(font.bold(), (style & skin::kBold) != 0);
    const QFontInfo info(font);
    // The family actually used must be one of the substitute names registered for the requested
    // family, compared without regard to case.
    EXPECT_TRUE(QFont::substitutes(QString::fromUtf8(family)).contains(info.family(), Qt::CaseInsensitive))
        << "resolved to " << info.family().toStdString();
  }
  // The Chinese captions draw real glyphs.
  QImage canvas(60, 20, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  painter.setFont(SkinFont(QStringLiteral("黑体"), 14, skin::kBold));
  painter.setPen(Qt::black);
  painter.drawText(canvas.rect(), Qt::AlignCenter, QStringLiteral("确定"));
  painter.end();
  // Dark pixels within tolerance 80 must span more than 20 pixels. This shows the two glyphs took
  // up width on the canvas rather than leaving it blank.
  EXPECT_GT(ColourBox(canvas, Qt::black, 80, canvas.rect()).width(), 20);
}

}  // namespace
