/*
 * Shared helpers for the skinned controls: colour and font building, font substitution, resource
 * picture and icon loading, window shapes cut from key-coloured corner pixels, focus rings,
 * shadowed lettering, font fitting and contrast measures. Pictures carry a device pixel ratio from
 * LoadImageResource. LogicalSize, PictureRect and CornerRegion all divide or multiply by that
 * ratio, so drawing, sizing and shape scanning agree on logical pixels. DrawShadowedText renders
 * and blurs its shadow privately in an offscreen image before drawing the text on top.
 */
#include "controls/skin.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>
#include <cmath>

QColor ColorFromRef(ColorRef ref) {
  // Red sits in the low byte: 0xEF920A gives red 0x0A (10), green 0x92 (146), blue 0xEF (239).
  return QColor(ref & 0xFF, (ref >> 8) & 0xFF, (ref >> 16) & 0xFF);
}

QFont SkinFont(const QString& family, int pixelSize, int style) {
  QFont font(family);
  // A size of zero or less becomes 1, since a pixel size must be positive.
  font.setPixelSize(pixelSize > 0 ? pixelSize : 1);
  font.setBold((style & skin::kBold) != 0);
  font.setUnderline((style & skin::kUnderline) != 0);
  return font;
}

void InstallFontSubstitutions() {
  // The static guard keeps a second call from appending the same substitutes again.
  static bool done = false;
  if (done) return;
  done = true;
  // First installed family wins; CJK glyphs missing from a Latin face fall back by themselves.
  const QStringList sans = {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Droid Sans Fallback",
                            "DejaVu Sans"};
  const QStringList serif = {"AR PL UMing CN", "AR PL UMing TW", "Noto Serif CJK SC",
                             "WenQuanYi Micro Hei", "DejaVu Serif"};
  const QStringList arial = {"Liberation Sans", "Arimo", "DejaVu Sans"};
  QFont::insertSubstitutions(QStringLiteral("黑体"), sans);
  QFont::insertSubstitutions(QStringLiteral("SimHei"), sans);
  QFont::insertSubstitutions(QStringLiteral("宋体"), serif);
  QFont::insertSubstitutions(QStringLiteral("SimSun"), serif);
  QFont::insertSubstitutions(QStringLiteral("Arial"), arial);
  QFont::insertSubstitutions(QStringLiteral("MS Shell Dlg"), arial);
  QFont::insertSubstitutions(QStringLiteral("MS Shell Dlg 2"), arial);
}

bool LoadImageResource(int id, const QString& type, QImage& out) {
  const QString kind = type.toLower();
  // An empty type, or one containing a slash, is refused so the type stays a single path segment.
  if (kind.isEmpty() || kind.contains(QLatin1Char('/'))) return false;
  // For example, id 144 with type "PNG" gives ":/png/144.png".
  QString name = QStringLiteral(":/%1/%2.%1").arg(kind).arg(id);
  if (!QFile::exists(name)) return false;
  // Any ratio above 1 takes the @2x picture: scaled down a little it stays sharper than the
  // 1x picture scaled up.
  qreal ratio = 1;
  const QString dense = QStringLiteral(":/%1/%2@2x.%1").arg(kind).arg(id);
  // Without a GUI application there is no screen ratio to ask, so the 1x picture is used.
  if (qGuiApp != nullptr && qGuiApp->devicePixelRatio() > 1 && QFile::exists(dense)) {
    name = dense;
    ratio = 2;
  }
  QFile file(name);
  // An unreadable file returns false and leaves `out` as it was.
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  QImage image;
  if (image.loadFromData(bytes)) {
    // Every loaded picture ends up in one premultiplied format with its ratio attached, so 2x
    // pictures draw at their logical size.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
  } else {
    // A picture that does not decode still overwrites `out`, with a null image, and returns true.
    image = QImage();
  }
  out = image;
  return true;
}

QSize LogicalSize(const QImage& picture) {
  // For example, 40 x 40 pixels at ratio 2 give 20 x 20.
  return picture.deviceIndependentSize().toSize();
}

QRect PictureRect(const QImage& picture, const QRect& area) {
  const qreal ratio = picture.devicePixelRatio();
  // For example, area (0, 0, 20, 20) of a ratio-2 picture gives (0, 0, 40, 40).
  return QRect(qRound(area.x() * ratio), qRound(area.y() * ratio), qRound(area.width() * ratio),
               qRound(area.height() * ratio));
}

QIcon LoadIconResource(int id) {
  QIcon icon;
  // The base file is tried first, then the smaller sizes. Each one that exists is added, so none
  // gives a null icon.
  for (const QString& suffix : {QString(), QStringLiteral("_128"), QStringLiteral("_64"),
                                QStringLiteral("_48"), QStringLiteral("_32"), QStringLiteral("_16")}) {
    const QString path = QStringLiteral(":/icon/%1%2.png").arg(id).arg(suffix);
    if (QFile::exists(path)) icon.addFile(path);
  }
  return icon;
}

QRegion CornerRegion(const QImage& surface, int w, int h) {
  QRegion region(0, 0, w, h);
  // An empty size returns the rectangle unchanged, with no scan.
  if (w <= 0 || h <= 0) return region;
  const int c = skin::kCornerSize;
  // A face drawn at a device pixel ratio holds several pixels per logical one; the first of
  // them decides.
  const qreal ratio = surface.devicePixelRatio();
  auto scanRow = [&](int y) {
    // Device coordinates are truncated: at ratio 1.5, logical row 3 reads device row 4 (from 4.5).
    const int py = static_cast<int>(y * ratio);
    if (y < 0 || y >= h || py >= surface.height()) return;
    auto check = [&](int x) {
      const int px = static_cast<int>(x * ratio);
      if (x < 0 || x >= w || px >= surface.width()) return;
      if (surface.pixel(px, py) == skin::kKey) region -= QRegion(x, y, 1, 1);
    };
    // Left corner columns, then right ones. On a window narrower than 12 they overlap, and
    // removing a pixel twice is harmless.
    for (int x = 0; x < c; ++x) check(x);
    for (int x = w - c; x < w; ++x) check(x);
  };
  // The top corner rows, then the bottom ones; the bounds checks skip rows outside a short window.
  for (int y = 0; y < c; ++y) scanRow(y);
  for (int y = h - c; y < h; ++y) scanRow(y);
  return region;
}

QRegion ApplyCornerRegion(QWidget* window, const QImage& surface) {
  const QRegion region = CornerRegion(surface, window->width(), window->height());
  // Setting an equal mask again would only cost a round trip to the window system.
  if (window->mask() != region) window->setMask(region);
  return region;
}

void RepaintNow(QWidget* window) {
  // A null window is ignored.
  if (window) window->repaint();
}

bool SendDialogKeyCommand(CommandTarget* target, const QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter and keypad Enter both send 1, Escape sends 2; the key is consumed either way.
      target->OnCommand(1);
      return true;
    case Qt::Key_Escape:
      target->OnCommand(2);
      return true;
    default:
      return false;
  }
}

void DrawFocusRing(QPainter& painter, const QRect& area, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setBrush(Qt::NoBrush);
  // A light ring colour (lightness above 128) gets a blue rim, and a dark one gets a white rim.
  const QColor rim = color.lightness() > 128 ? QColor(6, 112, 189) : QColor(Qt::white);
  painter.setPen(QPen(color, 2));
  // With antialiasing off, a 2-pixel pen centred one pixel in covers the outer two pixel rows. The
  // 1-pixel rim at 2.5 then fills the third row.
  painter.drawRect(QRectF(area).adjusted(1, 1, -1, -1));
  painter.setPen(QPen(rim, 1));
  painter.drawRect(QRectF(area).adjusted(2.5, 2.5, -2.5, -2.5));
  painter.restore();
}

namespace {

// Three passes of a box blur over a premultiplied image: close enough to a Gaussian.
void BoxBlur(QImage& img, int r) {
  // A radius of zero or less leaves the image as it is.
  if (r <= 0) return;
  // Each output pixel averages n = 2r + 1 neighbours; for r = 1 an alpha row 0, 255, 0 gives 85 in
  // the middle.
  const int w = img.width(), h = img.height(), n = 2 * r + 1;
  auto pass = [&](bool horizontal) {
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    const int len = horizontal ? w : h, lines = horizontal ? h : w;
    for (int line = 0; line < lines; ++line) {
      auto at = [&](int i) -> QRgb {
        // Pixels beyond the edge count as transparent, so the blur fades out at the borders.
        if (i < 0 || i >= len) return 0;
        return horizontal ? reinterpret_cast<const QRgb*>(img.constScanLine(line))[i]
                          : reinterpret_cast<const QRgb*>(img.constScanLine(i))[line];
      };
      // The running sums start over the window centred on position 0.
      int sa = 0, sr = 0, sg = 0, sb = 0;
      for (int i = -r; i <= r; ++i) {
        const QRgb c = at(i);
        sa += qAlpha(c), sr += qRed(c), sg += qGreen(c), sb += qBlue(c);
      }
      for (int i = 0; i < len; ++i) {
        // Averaging premultiplied channels keeps the colours right where alpha varies.
        const QRgb v = qRgba(sr / n, sg / n, sb / n, sa / n);
        if (horizontal)
          reinterpret_cast<QRgb*>(out.scanLine(line))[i] = v;
        else
          reinterpret_cast<QRgb*>(out.scanLine(i))[line] = v;
        // The window slides by one: it adds the pixel entering at i + r + 1 and drops the one
        // leaving at i - r.
        const QRgb add = at(i + r + 1), sub = at(i - r);
        sa += qAlpha(add) - qAlpha(sub), sr += qRed(add) - qRed(sub);
        sg += qGreen(add) - qGreen(sub), sb += qBlue(add) - qBlue(sub);
      }
    }
    img = out;
  };
  // Three horizontal and vertical passes of the box approximate a Gaussian.
  for (int i = 0; i < 3; ++i) {
    pass(true);
    pass(false);
  }
}

double Linear(int channel) {
  const double c = channel / 255.0;
  // The sRGB transfer curve, taking an 8-bit channel to linear light.
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

void DrawShadowedText(QPainter& painter, const QPointF& baseline, const QFont& font, const QString& text,
                      const QColor& color, int shadowAlpha) {
  // Empty text draws nothing, not even a shadow.
  if (text.isEmpty()) return;
  QPainterPath path;
  path.addText(baseline, font, text);
  // The 4-pixel margin leaves room for the blur to spread without being cut at the image edge.
  const QRect area = path.boundingRect().toAlignedRect().adjusted(-4, -4, 4, 4);
  const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1;
  QImage shadow(qRound(area.width() * ratio), qRound(area.height() * ratio), QImage::Format_ARGB32_Premultiplied);
  shadow.fill(Qt::transparent);
  {
    QPainter p(&shadow);
    p.setRenderHint(QPainter::Antialiasing);
    // Scaling and then translating maps the painter's coordinates onto the shadow's device pixels.
    p.scale(ratio, ratio);
    p.translate(-area.topLeft());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 40, 90, shadowAlpha));
    p.drawPath(path);
  }
  // The radius is one device pixel per logical pixel: 1 at ratio 1 and 2 at ratio 2.
  BoxBlur(shadow, qRound(ratio));
  shadow.setDevicePixelRatio(ratio);
  painter.save();
  painter.setRenderHint(QPainter::TextAntialiasing);
  // The shadow is placed one pixel lower than the text itself.
  painter.drawImage(QPointF(area.left(), area.top() + 1), shadow);
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(baseline, text);
  painter.restore();
}

QFont FitFont(QFont font, const QString& text, qreal width, int smallest) {
  // This stops at `smallest` even if the text is still too wide. A font sized in points reports -1
  // here and comes back unchanged.
  while (font.pixelSize() > smallest && QFontMetricsF(font).horizontalAdvance(text) > width)
    font.setPixelSize(font.pixelSize() - 1);
  return font;
}

double RelativeLuminance(const QColor& color) {
  // The Rec. 709 weights used by WCAG: black gives 0, white gives 1.
  return 0.2126 * Linear(color.red()) + 0.7152 * Linear(color.green()) + 0.0722 * Linear(color.blue());
}

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
  // For example, white against black gives (1 + 0.05) / (0 + 0.05) = 21; equal colours give 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
