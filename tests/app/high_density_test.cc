// The window on a screen of two device pixels per logical pixel (tolvane-render --ratio 2, Qt's
// QT_SCALE_FACTOR=2 offscreen): the @2x pictures are drawn, so edges stay sharp, and everything
// keeps its place in logical pixels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QImage>
#include <QProcess>

#include <cmath>
#include <cstdlib>

namespace {

constexpr QRgb kEdgeDark = 0xFF0670BD;  // the skin's outer lines: RGB(6, 112, 189)
constexpr QRgb kAccent = 0xFF0A92EF;    // RGB(10, 146, 239)

// Renders both windows into folder; ratio 2 adds "--ratio 2".
bool Render(const QString& folder, bool dense, QString* said) {
  QProcess render;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("TOLVANE_DATA_DIR"), folder + QStringLiteral("/data"));
  env.remove(QStringLiteral("QT_SCALE_FACTOR"));
  render.setProcessEnvironment(env);
  render.setProcessChannelMode(QProcess::MergedChannels);
  QStringList args;
  if (dense) args << QStringLiteral("--ratio") << QStringLiteral("2");
  args << folder;
  render.start(QStringLiteral(TOLVANE_BINARY_DIR "/app/tolvane-render"), args);
  const bool ok = render.waitForFinished(120000) && render.exitStatus() == QProcess::NormalExit &&
                  render.exitCode() == 0;
  *said = QString::fromLocal8Bit(render.readAll());
  return ok;
}

// The header's last line (logical row 113) and the window's dark left column (logical column 0)
// each cover exactly two device rows or columns in the skin's dark blue, with the neighbouring
// row or column already in another colour: drawn from a @2x picture. A 1x picture scaled up
// blends each of them into its neighbour.
bool SharpEdges(const QImage& face) {
  for (int x : {20, 400, 780}) {
    if (face.pixel(x, 226) != kEdgeDark || face.pixel(x, 227) != kEdgeDark) return false;
    if (face.pixel(x, 225) == kEdgeDark) return false;
  }
  for (int y : {300, 900, 1300}) {
    if (face.pixel(0, y) != kEdgeDark || face.pixel(1, y) != kEdgeDark) return false;
    // The stretch to the window's height may round a channel by one.
    const QRgb next = face.pixel(2, y);
    if (std::abs(qRed(next) - qRed(kAccent)) > 2 || std::abs(qGreen(next) - qGreen(kAccent)) > 2 ||
        std::abs(qBlue(next) - qBlue(kAccent)) > 2)
      return false;
  }
  return true;
}

// Mean absolute difference per colour channel of two faces of the same size.
double Difference(const QImage& a, const QImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
             std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (3.0 * a.width() * a.height());
}

TEST(HighDensity, AtRatioTwoTheSharpPicturesAreDrawnAndTheLayoutStays) {
  const QString folder = QString::fromStdString(testing::TempDir()) +
                         QStringLiteral("tolvane-high-density-%1").arg(getpid());
  QDir(folder).removeRecursively();
  QString said;
  ASSERT_TRUE(Render(folder, false, &said)) << said.toStdString();
  ASSERT_TRUE(Render(folder, true, &said)) << said.toStdString();
  const QImage one(folder + QStringLiteral("/main-window.png"));
  const QImage two(folder + QStringLiteral("/main-window@2x.png"));
  const QImage box_two(folder + QStringLiteral("/message-box@2x.png"));
  QDir(folder).removeRecursively();

  ASSERT_EQ(one.size(), QSize(400, 700));
  ASSERT_EQ(two.size(), QSize(800, 1400));
  EXPECT_EQ(box_two.size(), QSize(718, 268));
  // The message box's key-coloured corners are cut at the same logical pixel.
  EXPECT_EQ(qAlpha(box_two.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(box_two.pixel(1, 1)), 0);
  EXPECT_NE(qAlpha(box_two.pixel(2, 2)), 0);

  EXPECT_TRUE(SharpEdges(two));
  EXPECT_FALSE(SharpEdges(one.scaled(800, 1400, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)))
      << "the check must tell a scaled-up 1x face from a 2x one";

  // Averaged down to 400 x 700, the 2x face lies over the 1x face: every picture, tile, label
  // and text in its logical place. Two pixels off would show as a larger difference.
  const QImage down = two.scaled(400, 700, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QImage shifted = one.copy(QRect(2, 2, 400, 700));
  const double same_place = Difference(down, one);
  const double two_pixels_off = Difference(shifted, one);
  EXPECT_LT(same_place, 3.0);
  EXPECT_LT(same_place, two_pixels_off / 2) << same_place << " against " << two_pixels_off;
}

}  // namespace
