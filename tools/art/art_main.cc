// Draws the launcher's pictures: the window skin (header, footer, edges, title, logo, house),
// the caption buttons, the message panel, the tile frames (with the installing face's symbol and label), the eight
// program icons and the application icon; every skin picture at 1x and at 2x (<id>@2x.png, loaded on high-density
// screens). Everything is vector-drawn with QPainter so the output is reproducible;
// run tools/art/generate.sh after changing anything here and commit the PNGs.
//
// Usage: tolvane_art RESOURCES_DIR [--sheet FILE] [--mock FILE]   (needs QT_QPA_PLATFORM=offscreen headless)
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

namespace {

// The skin's palette.
const QColor kAccent(10, 146, 239);       // caption-bar backing, footer, panels
const QColor kAccentDark(6, 112, 189);    // outer edge lines
const QColor kAccentDeep(5, 88, 156);     // message panel border
const QColor kWindowBack(239, 246, 252);  // behind the tiles
const QColor kKey(255, 0, 255);           // cut out of window shapes

// Pictures are drawn in logical pixels at this scale: 1, and 2 for the @2x variants that
// high-density screens load. Every drawing below works in logical coordinates; the image's
// device pixel ratio maps them onto its pixels.
qreal g_scale = 1;

QImage NewImage(int w, int h, const QColor& fill = Qt::transparent) {
  QImage img(qRound(w * g_scale), qRound(h * g_scale), QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(g_scale);
  img.fill(fill);
  return img;
}

// Sets one logical pixel: a g_scale x g_scale block of the image's own pixels.
void SetLogicalPixel(QImage& img, QPoint at, const QColor& color) {
  const int s = qRound(img.devicePixelRatio());
  for (int dy = 0; dy < s; ++dy)
    for (int dx = 0; dx < s; ++dx) img.setPixelColor(at.x() * s + dx, at.y() * s + dy, color);
}

void Prepare(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
}

QFont Font(const QString& family, int px, QFont::Weight weight = QFont::Normal) {
  QFont f(family);
  f.setPixelSize(px);
  f.setWeight(weight);
  f.setStyleStrategy(QFont::PreferAntialias);
  f.setHintingPreference(QFont::PreferVerticalHinting);
  return f;
}

QColor Alpha(QColor c, int a) {
  c.setAlpha(a);
  return c;
}

// Three passes of a box blur over a premultiplied image: close to a Gaussian, cheap enough
// for the small pictures here.
QImage Blur(const QImage& src, int logicalRadius) {
  if (logicalRadius <= 0) return src;
  const qreal ratio = src.devicePixelRatio();
  const int r = qRound(logicalRadius * ratio);
  QImage img = src.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int w = img.width(), h = img.height(), n = 2 * r + 1;
  auto pass = [&](bool horizontal) {
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    const int len = horizontal ? w : h, lines = horizontal ? h : w;
    for (int line = 0; line < lines; ++line) {
      auto at = [&](int i) -> QRgb {
        if (i < 0 || i >= len) return 0;
        return horizontal ? reinterpret_cast<const QRgb*>(img.constScanLine(line))[i]
                          : reinterpret_cast<const QRgb*>(img.constScanLine(i))[line];
      };
      int sa = 0, sr = 0, sg = 0, sb = 0;
      for (int i = -r; i <= r; ++i) {
        QRgb c = at(i);
        sa += qAlpha(c), sr += qRed(c), sg += qGreen(c), sb += qBlue(c);
      }
      for (int i = 0; i < len; ++i) {
        QRgb v = qRgba(sr / n, sg / n, sb / n, sa / n);
        if (horizontal)
          reinterpret_cast<QRgb*>(out.scanLine(line))[i] = v;
        else
          reinterpret_cast<QRgb*>(out.scanLine(i))[line] = v;
        QRgb add = at(i + r + 1), sub = at(i - r);
        sa += qAlpha(add) - qAlpha(sub), sr += qRed(add) - qRed(sub);
        sg += qGreen(add) - qGreen(sub), sb += qBlue(add) - qBlue(sub);
      }
    }
    img = out;
  };
  for (int i = 0; i < 3; ++i) {
    pass(true);
    pass(false);
  }
  img.setDevicePixelRatio(ratio);
  return img;
}

// A soft shadow of `shape` (in canvas coordinates), ready to be drawn at `offset`.
QImage ShadowOf(QSize canvas, const std::function<void(QPainter&)>& shape, const QColor& color,
                int blur) {
  QImage layer = NewImage(canvas.width(), canvas.height());
  {
    QPainter p(&layer);
    Prepare(p);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    shape(p);
  }
  return Blur(layer, blur);
}

QPainterPath RoundRect(const QRectF& r, qreal radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

QPen StrokePen(const QColor& c, qreal width) {
  return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Text with a soft dark shadow under it.
void ShadowedText(QPainter& p, QSize canvas, const QPointF& baseline, const QFont& font,
                  const QString& text, const QColor& color, int shadowAlpha) {
  QPainterPath path;
  path.addText(baseline, font, text);
  QImage shadow = ShadowOf(
      canvas, [&](QPainter& s) { s.drawPath(path); }, QColor(0, 40, 90, shadowAlpha), 1);
  p.drawImage(QPointF(0, 1), shadow);
  p.setFont(font);
  p.setPen(color);
  p.drawText(baseline, text);
}

// ---------------------------------------------------------------------------------------------
// Window skin

// 132: header background, 700 x 114, stretched to the window width (400) when painted, so
// the round shapes are drawn pre-stretched to come out round. The top band stays plain accent
// blue: the caption buttons paint their own accent backing there.
QImage Header() {
  const int W = 700, H = 114;
  QImage img = NewImage(W, H, kAccent);
  QPainter p(&img);
  Prepare(p);
  p.scale(W / 400.0, 1.0);
  // A gentle light from the lower left, under the logo.
  QRadialGradient glow(QPointF(90, 118), 170);
  glow.setColorAt(0, QColor(255, 255, 255, 34));
  glow.setColorAt(1, QColor(255, 255, 255, 0));
  p.fillRect(QRectF(0, 30, 400, H - 30), glow);
  // Two translucent discs at the right.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 20));
  p.drawEllipse(QPointF(372, 122), 78, 78);
  p.setBrush(QColor(255, 255, 255, 14));
  p.drawEllipse(QPointF(300, 150), 76, 76);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(255, 255, 255, 30), 1.2));
  p.drawEllipse(QPointF(372, 122), 62, 62);
  // Depth towards the bottom edge, and a crisp line where the header meets the window face.
  QLinearGradient shade(0, 84, 0, H);
  shade.setColorAt(0, QColor(0, 40, 90, 0));
  shade.setColorAt(1, QColor(0, 40, 90, 26));
  p.fillRect(QRectF(0, 84, 400, H - 84), shade);
  p.resetTransform();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(QRect(0, H - 1, W, 1), kAccentDark);
  return img;
}

// 133: footer strip, 895 x 31, stretched to the window width. Plain accent blue under the
// version text and the site link (which paints its own accent background).
QImage Footer() {
  const int W = 895, H = 31;
  QImage img = NewImage(W, H, kAccent);
  QPainter p(&img);
  p.fillRect(QRect(0, 0, W, 1), kAccentDark);
  p.fillRect(QRect(0, 1, W, 1), QColor(84, 182, 245));
  return img;
}

// 140 / 142: the window's left and right edges, 4 x 455, stretched to the window height.
QImage Edge(bool left) {
  const QColor columns[4] = {kAccentDark, kAccent, kAccent, QColor(120, 192, 244)};
  QImage img = NewImage(4, 455);
  QPainter p(&img);
  for (int i = 0; i < 4; ++i) p.fillRect(QRect(left ? i : 3 - i, 0, 1, 455), columns[i]);
  return img;
}

// 141: title lettering at the top left of the header: the name and a dot after it. The word
// after the dot is drawn by the window, in the user's language, at baseline (x + 11, 18.5)
// where x = 4 + the name's width (WenQuanYi Micro Hei 13, white at 230, shadow at 70).
QImage Title() {
  const QSize size(176, 26);
  QImage img = NewImage(size.width(), size.height());
  QPainter p(&img);
  Prepare(p);
  QFont name = Font("DejaVu Sans", 17, QFont::Bold);
  ShadowedText(p, size, QPointF(2, 19), name, "Tolvane", Qt::white, 90);
  const qreal x = 4 + QFontMetricsF(name).horizontalAdvance("Tolvane");
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 150));
  p.drawEllipse(QPointF(x + 5, 13), 1.6, 1.6);
  return img;
}

// The product mark: a 2 x 2 grid of program tiles whose last one carries a download arrow.
// Drawn into `box`; `onBlue` gives white tiles for the blue header, else the mark stands on a
// blue rounded square of its own (the application icon).
void Mark(QPainter& p, const QRectF& box, bool onBlue) {
  const qreal s = box.width();
  auto at = [&](qreal x, qreal y, qreal w, qreal h) {
    return QRectF(box.x() + x * s, box.y() + y * s, w * s, h * s);
  };
  if (!onBlue) {
    QLinearGradient g(box.topLeft(), box.bottomLeft());
    g.setColorAt(0, QColor(52, 172, 248));
    g.setColorAt(1, QColor(8, 118, 212));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(RoundRect(at(0, 0, 1, 1), 0.22 * s));
    QLinearGradient gloss(box.topLeft(), QPointF(box.x(), box.y() + 0.55 * s));
    gloss.setColorAt(0, QColor(255, 255, 255, 60));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(gloss);
    p.drawPath(RoundRect(at(0, 0, 1, 1), 0.22 * s));
  }
  const qreal m = 0.17, gap = 0.06, t = (1 - 2 * m - gap) / 2, r = 0.07 * s;
  const QColor tile = onBlue ? QColor(255, 255, 255) : QColor(255, 255, 255, 245);
  const QColor tile2 = onBlue ? QColor(255, 255, 255, 200) : QColor(214, 238, 255);
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  p.drawPath(RoundRect(at(m, m, t, t), r));
  p.setBrush(tile2);
  p.drawPath(RoundRect(at(m + t + gap, m, t, t), r));
  p.drawPath(RoundRect(at(m, m + t + gap, t, t), r));
  // The download tile: warm orange with a white arrow.
  QRectF d = at(m + t + gap, m + t + gap, t, t);
  QLinearGradient og(d.topLeft(), d.bottomLeft());
  og.setColorAt(0, QColor(255, 176, 59));
  og.setColorAt(1, QColor(243, 128, 18));
  p.setBrush(og);
  p.drawPath(RoundRect(d, r));
  const qreal cx = d.center().x(), w = d.width();
  p.setPen(StrokePen(Qt::white, std::max(1.2, 0.1 * w)));
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(cx, d.top() + 0.2 * w), QPointF(cx, d.top() + 0.66 * w));
  QPainterPath head;
  head.moveTo(cx - 0.2 * w, d.top() + 0.47 * w);
  head.lineTo(cx, d.top() + 0.67 * w);
  head.lineTo(cx + 0.2 * w, d.top() + 0.47 * w);
  p.drawPath(head);
  p.drawLine(QPointF(d.left() + 0.24 * w, d.top() + 0.8 * w),
             QPointF(d.right() - 0.24 * w, d.top() + 0.8 * w));
}

// 145: the logo's badge, 355 x 71, on the header below the title.
QImage Logo() {
  const QSize size(355, 71);
  QImage img = NewImage(size.width(), size.height());
  QPainter p(&img);
  Prepare(p);
  // A frosted badge behind the mark.
  const QRectF badge(4, 5, 60, 60);
  p.drawImage(QPointF(0, 2), ShadowOf(
                                 size,
                                 [&](QPainter& s) { s.drawPath(RoundRect(badge, 14)); },
                                 QColor(0, 40, 90, 70), 3));
  QLinearGradient bg(badge.topLeft(), badge.bottomLeft());
  bg.setColorAt(0, QColor(255, 255, 255, 70));
  bg.setColorAt(1, QColor(255, 255, 255, 30));
  p.setPen(QPen(QColor(255, 255, 255, 110), 1));
  p.setBrush(bg);
  p.drawPath(RoundRect(badge.adjusted(0.5, 0.5, -0.5, -0.5), 14));
  Mark(p, badge.adjusted(4, 4, -4, -4), true);
  // The slogan beside the badge is drawn by the window, in the user's language: baselines
  // (78, 33) in WenQuanYi Micro Hei 23 bold, white, shadow at 90, and (79, 56) in 13, white at
  // 215, shadow at 60.
  return img;
}

// 143: house symbol, 23 x 23, white on the footer left of the site link.
QImage House() {
  QImage img = NewImage(23, 23);
  QPainter p(&img);
  Prepare(p);
  p.setPen(StrokePen(Qt::white, 1.8));
  p.setBrush(Qt::NoBrush);
  QPainterPath roof;
  roof.moveTo(3.5, 11);
  roof.lineTo(11.5, 3.8);
  roof.lineTo(19.5, 11);
  p.drawPath(roof);
  QPainterPath body;
  body.moveTo(6, 9.5);
  body.lineTo(6, 19);
  body.lineTo(17, 19);
  body.lineTo(17, 9.5);
  p.drawPath(body);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawPath(RoundRect(QRectF(9.7, 12.6, 3.6, 6.4), 0.8));
  p.drawRect(QRectF(15, 4.5, 2, 4));  // chimney
  return img;
}

// 134-136: close button, 38 x 25; 137-139: minimise button, 36 x 25.
QImage CaptionButton(int w, bool cross, const QColor& back) {
  QImage img = NewImage(w, 25);
  QPainter p(&img);
  Prepare(p);
  if (back.isValid()) p.fillRect(QRect(0, 0, w, 25), back);
  p.setPen(StrokePen(Qt::white, 1.6));
  const QPointF c(w / 2.0, 12.5);
  if (cross) {
    const qreal h = 4.6;
    p.drawLine(c + QPointF(-h, -h), c + QPointF(h, h));
    p.drawLine(c + QPointF(h, -h), c + QPointF(-h, h));
  } else {
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(c.x() - 5, 13.9), QPointF(c.x() + 5, 13.9));
  }
  return img;
}

// 144: the message panel, 359 x 134: accent blue, one-pixel dark-blue border, the corner
// pixels in the key colour so the box's window loses them, caption divider and warning sign.
QImage MessagePanel() {
  const QSize size(359, 134);
  QImage img = NewImage(size.width(), size.height(), kAccentDeep);
  QPainter p(&img);
  p.fillRect(QRect(1, 1, size.width() - 2, size.height() - 2), kAccent);
  // Soften the corners: the pixel inside each cut corner takes the border colour too.
  for (QPoint c : {QPoint(1, 1), QPoint(357, 1), QPoint(1, 132), QPoint(357, 132)})
    SetLogicalPixel(img, c, QColor(40, 118, 197));
  Prepare(p);
  // The caption band: a faint divider under it.
  p.fillRect(QRectF(12, 33, 335, 1), QColor(255, 255, 255, 55));
  // The caption's word is drawn by the box, in the user's language: baseline (13, 23),
  // WenQuanYi Micro Hei 14 bold, white, shadow at 70.
  // The warning sign: an orange disc with a white exclamation mark.
  const QPointF c(44, 70);
  const qreal r = 20;
  p.drawImage(QPointF(0, 2), ShadowOf(
                                 size, [&](QPainter& s) { s.drawEllipse(c, r, r); },
                                 QColor(0, 40, 90, 90), 3));
  QLinearGradient og(c.x(), c.y() - r, c.x(), c.y() + r);
  og.setColorAt(0, QColor(255, 184, 64));
  og.setColorAt(1, QColor(240, 122, 14));
  p.setPen(QPen(QColor(255, 255, 255, 200), 1.5));
  p.setBrush(og);
  p.drawEllipse(c, r, r);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  QPainterPath bar;
  bar.moveTo(c.x() - 2.6, c.y() - 12);
  bar.lineTo(c.x() + 2.6, c.y() - 12);
  bar.lineTo(c.x() + 1.5, c.y() + 3.5);
  bar.lineTo(c.x() - 1.5, c.y() + 3.5);
  bar.closeSubpath();
  p.drawPath(bar);
  p.drawEllipse(QPointF(c.x(), c.y() + 9.5), 2.5, 2.5);
  p.end();
  for (QPoint k : {QPoint(0, 0), QPoint(358, 0), QPoint(0, 133), QPoint(358, 133)})
    SetLogicalPixel(img, k, kKey);
  return img;
}

// 146-149: tile frames, 80 x 80, drawn over the program icon; 158 the same while the program
// is being installed: an unpacking symbol and the word for it on a light label; 161 while its
// download is paused: a pause symbol on a calm grey, above the share reached.
enum class Symbol { None, Play, Stop, Install, Pause };
QImage TileFrame(bool veil, bool hover, Symbol symbol) {
  const QSize size(80, 80);
  QImage img = NewImage(size.width(), size.height());
  QPainter p(&img);
  Prepare(p);
  const QRectF outer(0.5, 0.5, 79, 79);
  if (veil) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 51));
    p.drawPath(RoundRect(outer, 10));
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(255, 255, 255, 170), 1));
  p.drawPath(RoundRect(outer.adjusted(1, 1, -1, -1), 9));
  p.setPen(QPen(hover ? Alpha(kAccent, 235) : QColor(194, 214, 233), hover ? 1.2 : 1));
  p.drawPath(RoundRect(outer, 10));
  if (symbol == Symbol::None) return img;

  if (symbol == Symbol::Install) {
    const QPointF c(40, 31);
    const qreal r = 14.5;
    p.drawImage(QPointF(0, 1.5), ShadowOf(
                                     size, [&](QPainter& s) { s.drawEllipse(c, r, r); },
                                     QColor(0, 30, 70, 80), 2));
    p.setPen(QPen(QColor(255, 255, 255, 220), 1.5));
    p.setBrush(Alpha(kAccent, 232));
    p.drawEllipse(c, r, r);
    // A tray with an arrow coming down into it.
    p.setPen(StrokePen(Qt::white, 1.8));
    p.setBrush(Qt::NoBrush);
    QPainterPath tray;
    tray.moveTo(c.x() - 7.5, c.y() + 1);
    tray.lineTo(c.x() - 7.5, c.y() + 6.5);
    tray.lineTo(c.x() + 7.5, c.y() + 6.5);
    tray.lineTo(c.x() + 7.5, c.y() + 1);
    p.drawPath(tray);
    p.drawLine(QPointF(c.x(), c.y() - 8), QPointF(c.x(), c.y() + 2.5));
    p.drawLine(QPointF(c.x() - 4, c.y() - 1.5), QPointF(c.x(), c.y() + 2.5));
    p.drawLine(QPointF(c.x() + 4, c.y() - 1.5), QPointF(c.x(), c.y() + 2.5));
    // The label's word is drawn by the tile, in the user's language, centred on the label in
    // WenQuanYi Micro Hei 12 bold, accent blue; wide enough for a short English word.
    const QRectF label(8, 53, 64, 19);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawPath(RoundRect(label, 9.5));
    return img;
  }

  if (symbol == Symbol::Pause) {
    const QPointF c(40, 33);
    const qreal r = 14.5;
    p.drawImage(QPointF(0, 1.5), ShadowOf(
                                     size, [&](QPainter& s) { s.drawEllipse(c, r, r); },
                                     QColor(0, 30, 70, 80), 2));
    p.setPen(QPen(QColor(255, 255, 255, 220), 1.5));
    p.setBrush(QColor(112, 128, 150, 235));
    p.drawEllipse(c, r, r);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(RoundRect(QRectF(c.x() - 5.5, c.y() - 6.5, 4, 13), 1));
    p.drawPath(RoundRect(QRectF(c.x() + 1.5, c.y() - 6.5, 4, 13), 1));
    return img;
  }

  const bool play = symbol == Symbol::Play;
  const QPointF c = play ? QPointF(40, 40) : QPointF(40, 33);
  const qreal r = play ? 16 : 14.5;
  p.drawImage(QPointF(0, 1.5), ShadowOf(
                                   size, [&](QPainter& s) { s.drawEllipse(c, r, r); },
                                   QColor(0, 30, 70, 80), 2));
  p.setPen(QPen(QColor(255, 255, 255, 220), 1.5));
  p.setBrush(play ? Alpha(kAccent, 232) : QColor(236, 86, 64, 235));
  p.drawEllipse(c, r, r);
  p.setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::white);
  if (play) {
    QPainterPath tri;
    tri.moveTo(c.x() - 4.5, c.y() - 7.5);
    tri.lineTo(c.x() + 7.5, c.y());
    tri.lineTo(c.x() - 4.5, c.y() + 7.5);
    tri.closeSubpath();
    p.drawPath(tri);
  } else {
    p.setPen(Qt::NoPen);
    p.drawPath(RoundRect(QRectF(c.x() - 5.5, c.y() - 5.5, 11, 11), 2));
  }
  return img;
}

// ---------------------------------------------------------------------------------------------
// Program icons, 50 x 50: a rounded square in the program's colour with a white glyph.

using Glyph = std::function<void(QPainter&, const QColor& ink)>;

QImage ProgramIcon(const QColor& top, const QColor& bottom, const Glyph& glyph) {
  const QSize size(50, 50);
  QImage img = NewImage(size.width(), size.height());
  QPainter p(&img);
  Prepare(p);
  const QRectF tile(3, 2, 44, 44);
  const QPainterPath shape = RoundRect(tile, 11);
  p.drawImage(QPointF(0, 1.5), ShadowOf(
                                   size, [&](QPainter& s) { s.drawPath(shape); },
                                   QColor(20, 40, 70, 90), 1));
  QLinearGradient g(tile.topLeft(), tile.bottomLeft());
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawPath(shape);
  // Gloss on the upper half and a fine rim.
  QLinearGradient gloss(0, tile.top(), 0, tile.top() + 24);
  gloss.setColorAt(0, QColor(255, 255, 255, 56));
  gloss.setColorAt(1, QColor(255, 255, 255, 0));
  p.setBrush(gloss);
  p.drawPath(shape);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(bottom.darker(118), 1));
  p.drawPath(RoundRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), 10.5));
  p.setPen(QPen(QColor(255, 255, 255, 60), 1));
  p.drawPath(RoundRect(tile.adjusted(1.5, 1.5, -1.5, -1.5), 9.5));

  // The glyph on its own layer, with a faint shadow for depth.
  QImage layer = NewImage(size.width(), size.height());
  {
    QPainter gp(&layer);
    Prepare(gp);
    glyph(gp, bottom.darker(105));
  }
  QImage shadow = layer;
  {
    QPainter sp(&shadow);
    sp.setCompositionMode(QPainter::CompositionMode_SourceIn);
    sp.fillRect(shadow.rect(), QColor(0, 0, 0, 60));
  }
  p.drawImage(QPointF(0, 1), Blur(shadow, 1));
  p.drawImage(QPointF(0, 0), layer);
  return img;
}

// Glyphs, centred on (25, 24), one per catalogue program in catalogue order.
void GlyphNotes(QPainter& p, const QColor& ink) {
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawPath(RoundRect(QRectF(14, 10.5, 19, 26), 2.5));
  p.setPen(StrokePen(ink, 1.6));
  for (int k = 0; k < 3; ++k) p.drawLine(QPointF(17.5, 17 + 5 * k), QPointF(k == 2 ? 24 : 29.5, 17 + 5 * k));
  // A pencil across the lower right corner, outlined in the tile colour to stand off the page.
  p.save();
  p.translate(32.5, 30.5);
  p.rotate(-50);
  QPainterPath pencil;
  pencil.moveTo(-9, -3);
  pencil.lineTo(5, -3);
  pencil.lineTo(10, 0);
  pencil.lineTo(5, 3);
  pencil.lineTo(-9, 3);
  pencil.closeSubpath();
  p.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::white);
  p.drawPath(pencil);
  p.setPen(QPen(ink, 1.1));
  p.drawLine(QPointF(5, -3), QPointF(5, 3));
  p.drawLine(QPointF(-5.5, -3), QPointF(-5.5, 3));
  p.restore();
}

// A monitor showing a pulse line: system information.
void GlyphSystemInfo(QPainter& p, const QColor&) {
  p.setPen(StrokePen(Qt::white, 2.6));
  p.setBrush(Qt::NoBrush);
  p.drawPath(RoundRect(QRectF(11.5, 11.5, 27, 19.5), 3));
  p.drawLine(QPointF(25, 31.5), QPointF(25, 36));
  p.drawLine(QPointF(18.5, 37.5), QPointF(31.5, 37.5));
  QPainterPath pulse;
  pulse.moveTo(15.5, 22);
  pulse.lineTo(19.5, 22);
  pulse.lineTo(21.8, 16.5);
  pulse.lineTo(24.6, 27);
  pulse.lineTo(27.2, 19.5);
  pulse.lineTo(29, 22);
  pulse.lineTo(34.5, 22);
  p.setPen(StrokePen(Qt::white, 2));
  p.drawPath(pulse);
}

void GlyphClock(QPainter& p, const QColor&) {
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  // Bells.
  for (qreal side : {-1.0, 1.0}) {
    p.save();
    p.translate(25 + side * 9.5, 14);
    p.rotate(side * 40);
    p.drawChord(QRectF(-5, -4, 10, 9), 0, 180 * 16);
    p.restore();
  }
  p.setPen(StrokePen(Qt::white, 2.4));
  p.drawLine(QPointF(18, 34.5), QPointF(15.5, 38));
  p.drawLine(QPointF(32, 34.5), QPointF(34.5, 38));
  p.setPen(StrokePen(Qt::white, 2.6));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(25, 26), 10.5, 10.5);
  p.setPen(StrokePen(Qt::white, 2.2));
  p.drawLine(QPointF(25, 26), QPointF(25, 20));
  p.drawLine(QPointF(25, 26), QPointF(29.5, 28.5));
}

// A padlock with a hidden password on it.
void GlyphPassword(QPainter& p, const QColor& ink) {
  p.setPen(StrokePen(Qt::white, 2.8));
  p.setBrush(Qt::NoBrush);
  QPainterPath shackle;
  shackle.moveTo(18.5, 21);
  shackle.lineTo(18.5, 16.5);
  shackle.arcTo(QRectF(18.5, 9.5, 13, 13), 180, -180);
  shackle.lineTo(31.5, 21);
  p.drawPath(shackle);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawPath(RoundRect(QRectF(12.5, 20, 25, 17.5), 3.5));
  p.setBrush(ink);
  for (int k = 0; k < 3; ++k) p.drawEllipse(QPointF(19 + 6 * k, 28.75), 2, 2);
}

// An eyedropper above the drop it picked.
void GlyphColorPicker(QPainter& p, const QColor&) {
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.save();
  p.translate(28, 20.5);
  p.rotate(-45);
  p.drawPath(RoundRect(QRectF(5.5, -4.6, 9, 9.2), 4));
  p.drawPath(RoundRect(QRectF(2.6, -6, 3, 12), 1.2));
  QPainterPath tube;
  tube.moveTo(2.8, -2.5);
  tube.lineTo(-9.5, -2.5);
  tube.lineTo(-13.5, 0);
  tube.lineTo(-9.5, 2.5);
  tube.lineTo(2.8, 2.5);
  tube.closeSubpath();
  p.drawPath(tube);
  p.restore();
  QPainterPath drop;
  drop.moveTo(13.5, 31);
  drop.cubicTo(13.5, 31, 10, 35, 10, 37.2);
  drop.arcTo(QRectF(10, 33.7, 7, 7), 180, 180);
  drop.cubicTo(17, 35, 13.5, 31, 13.5, 31);
  p.drawPath(drop);
}

// Two name fields, the front one with a letter and the text cursor: renaming many files.
void GlyphRename(QPainter& p, const QColor& ink) {
  p.setPen(StrokePen(QColor(255, 255, 255, 150), 2.2));
  p.setBrush(Qt::NoBrush);
  p.drawPath(RoundRect(QRectF(15.5, 11, 24, 15), 3));
  p.setPen(StrokePen(Qt::white, 2.4));
  p.setBrush(ink);
  p.drawPath(RoundRect(QRectF(10.5, 18, 26, 17), 3));
  p.setBrush(Qt::NoBrush);
  p.setPen(StrokePen(Qt::white, 2.1));
  QPainterPath letter;
  letter.moveTo(14.5, 31);
  letter.lineTo(18.5, 21.8);
  letter.lineTo(22.5, 31);
  p.drawPath(letter);
  p.drawLine(QPointF(16.1, 27.6), QPointF(20.9, 27.6));
  p.setPen(StrokePen(Qt::white, 1.7));
  p.drawLine(QPointF(28.5, 21.5), QPointF(28.5, 31.5));
  p.drawLine(QPointF(26.3, 21.5), QPointF(30.7, 21.5));
  p.drawLine(QPointF(26.3, 31.5), QPointF(30.7, 31.5));
}

// A sheet going into a shredder and coming out in strips.
void GlyphShredder(QPainter& p, const QColor& ink) {
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRect(QRectF(17.5, 9, 15, 12));
  p.setPen(StrokePen(ink, 1.3));
  p.drawLine(QPointF(20.5, 13), QPointF(29.5, 13));
  p.drawLine(QPointF(20.5, 16.5), QPointF(27, 16.5));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawPath(RoundRect(QRectF(11, 19, 28, 10), 2.5));
  p.setPen(StrokePen(ink, 1.4));
  p.drawLine(QPointF(15, 24), QPointF(35, 24));
  p.setPen(StrokePen(Qt::white, 2.2));
  const qreal lengths[] = {7.5, 5.5, 8.5, 6, 7.5};
  for (int k = 0; k < 5; ++k)
    p.drawLine(QPointF(16 + 4.5 * k, 31.5), QPointF(16 + 4.5 * k, 31.5 + lengths[k]));
}

void GlyphCapture(QPainter& p, const QColor&) {
  p.setPen(StrokePen(Qt::white, 3));
  p.setBrush(Qt::NoBrush);
  const qreal l = 13, t = 12, r = 37, b = 36, a = 6.5;
  auto corner = [&](QPointF c, qreal dx, qreal dy) {
    QPainterPath path;
    path.moveTo(c + QPointF(0, dy * a));
    path.lineTo(c);
    path.lineTo(c + QPointF(dx * a, 0));
    p.drawPath(path);
  };
  corner({l, t}, 1, 1);
  corner({r, t}, -1, 1);
  corner({l, b}, 1, -1);
  corner({r, b}, -1, -1);
  p.setPen(StrokePen(Qt::white, 2.4));
  p.drawEllipse(QPointF(25, 24), 6.2, 6.2);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(25, 24), 2.6, 2.6);
}

// Icon 128: the product mark on its blue square.
QImage AppIcon(int px) {
  QImage img = NewImage(px, px);
  QPainter p(&img);
  Prepare(p);
  const qreal pad = px >= 32 ? px * 0.06 : 0;
  Mark(p, QRectF(pad, pad, px - 2 * pad, px - 2 * pad), false);
  return img;
}

bool Save(const QImage& img, const QString& path) {
  QImage out = img.convertToFormat(QImage::Format_ARGB32);
  if (!out.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

// A contact sheet of every picture on the window background, for looking them over.
QImage Sheet(const std::map<QString, QImage>& all) {
  const int W = 1000;
  int x = 10, y = 10, row = 0;
  QImage sheet = NewImage(W, 900, QColor(200, 200, 200));
  QPainter p(&sheet);
  for (const auto& [name, img] : all) {
    if (x + img.width() > W - 10) {
      x = 10;
      y += row + 24;
      row = 0;
    }
    p.fillRect(QRect(x - 2, y - 2, img.width() + 4, img.height() + 4), kWindowBack);
    p.drawImage(x, y, img);
    p.setPen(Qt::black);
    p.drawText(x, y + img.height() + 14, name);
    x += std::max(img.width(), 40) + 16;
    row = std::max(row, img.height());
  }
  return sheet;
}


// A mock-up of the whole window as the main window paints it (tiles, captions and the footer
// link included), at twice the size, for looking the skin over as a whole.
QImage Mock(const std::map<int, QImage>& png, const QImage& icon32) {
  const int w = 400, h = 700;
  QImage face = NewImage(w, h, kWindowBack);
  QPainter p(&face);
  Prepare(p);
  p.fillRect(QRect(8, 120, w - 16, 25), QColor(123, 122, 126));
  p.fillRect(QRect(8, 297, w - 16, 25), QColor(123, 122, 126));
  QFont bold = Font("Liberation Sans", 14, QFont::Bold);
  p.setFont(bold);
  p.setPen(Qt::white);
  p.drawText(QRect(8, 126, w - 16, 25), Qt::AlignHCenter | Qt::AlignTop, "强力推荐软件");
  p.drawText(QRect(8, 300, w - 16, 25), Qt::AlignHCenter | Qt::AlignTop, "原创软件列表");
  const QImage& l = png.at(140);
  const QImage& r = png.at(142);
  p.drawImage(QRect(0, 0, l.width(), h), l);
  p.drawImage(QRect(w - r.width(), 0, r.width(), h), r);
  p.drawImage(QRect(0, 0, w, png.at(132).height()), png.at(132));
  p.drawImage(13, 4, png.at(141));
  p.drawImage(QRect(0, h - png.at(133).height(), w, png.at(133).height()), png.at(133));
  p.drawImage(w - 115, h - 27, png.at(143));
  p.drawImage(10, 35, png.at(145));
  p.setFont(bold);
  p.drawText(QRect(4, h - 23, 200, 30), Qt::AlignLeft | Qt::TextSingleLine, "版本 : 1.40");
  p.fillRect(QRect(w - 72, 0, 72, 25), kAccent);
  p.drawImage(w - 36, 0, png.at(135));
  p.drawImage(w - 72, 0, png.at(137));
  QFont link = Font("Liberation Sans", 12);
  p.setFont(link);
  p.drawText(QPoint(w - 88, h - 9), "Tolvane主页");
  const char* names[8] = {"灵犀便签", "系统信息", "桌面时钟", "密码生成器",
                          "颜色拾取器", "批量改名", "文件粉碎机", "极速截图"};
  for (int i = 0; i < 8; ++i) {
    int x, y;
    if (i < 2) {
      x = 115 + 93 * (i % 4), y = 160;
    } else {
      x = 20 + 93 * ((i - 2) % 4), y = 338 + 140 * ((i - 2) / 4);
    }
    p.drawImage(x + 15, y + 15, png.at(150 + i));
    int frame = i == 1 ? 149 : i == 3 ? 147 : i == 4 ? 146 : 148;
    p.drawImage(x, y, png.at(frame));
    if (i == 3 || i == 4) {
      p.setPen(kAccent);
      p.setFont(Font("AR PL UMing CN", i == 3 ? 40 : 20, QFont::Bold));
      p.drawText(i == 3 ? QRect(x, y, 80, 80) : QRect(x, y + 55, 80, 80),
                 Qt::TextSingleLine | Qt::AlignHCenter | (i == 3 ? Qt::AlignVCenter : Qt::AlignTop),
                 i == 3 ? "42%" : "67%");
    }
    p.setPen(i == 1 ? QColor(0, 0, 255) : kAccent);
    QFont cap = Font("WenQuanYi Micro Hei", 14, QFont::Bold);
    cap.setUnderline(i == 1);
    p.setFont(cap);
    p.drawText(QRect(x, y + 86, 80, 50), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, names[i]);
  }
  p.drawImage(w - 50, h - 60, icon32);
  // The message box beside it.
  QImage out = NewImage(2 * (w + 380), 2 * h, QColor(60, 60, 60));
  QPainter o(&out);
  o.setRenderHint(QPainter::SmoothPixmapTransform, false);
  o.drawImage(QRect(0, 0, 2 * w, 2 * h), face);
  QImage box = png.at(144);
  {
    QPainter b(&box);
    Prepare(b);
    b.drawImage(320, 1, png.at(134));
    b.setFont(Font("Liberation Sans", 14));
    b.setPen(Qt::white);
    b.drawText(QRect(80, 45, 270, 115), Qt::TextWordWrap, "您确定要关闭本软件?");
    for (int k = 0; k < 2; ++k) {
      QRect br(190 + 80 * k, 100, 70, 26);
      b.fillRect(br, k ? QColor(79, 165, 224) : QColor(0, 146, 239));
      b.setPen(QColor(228, 241, 247));
      b.setRenderHint(QPainter::Antialiasing, false);
      b.drawRect(br.adjusted(0, 0, -1, -1));
      b.setPen(Qt::white);
      b.setFont(Font("WenQuanYi Micro Hei", 13, QFont::Bold));
      b.drawText(br.translated(0, 1), Qt::AlignCenter, k ? "取消" : "确定");
    }
  }
  o.drawImage(QRect(2 * w + 20, 40, 2 * box.width(), 2 * box.height()), box);
  return out;
}

// 160: the picture of a program whose own icon is missing or cannot be used: a parcel.
void GlyphParcel(QPainter& p, const QColor& ink) {
  p.setPen(StrokePen(Qt::white, 2));
  p.setBrush(QColor(255, 255, 255, 60));
  QPainterPath box;
  box.moveTo(25, 12);
  box.lineTo(37, 18);
  box.lineTo(37, 31);
  box.lineTo(25, 37);
  box.lineTo(13, 31);
  box.lineTo(13, 18);
  box.closeSubpath();
  p.drawPath(box);
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(13, 18), QPointF(25, 24));
  p.drawLine(QPointF(37, 18), QPointF(25, 24));
  p.drawLine(QPointF(25, 24), QPointF(25, 37));
  p.setPen(StrokePen(ink, 1.4));
  p.drawLine(QPointF(19, 15), QPointF(31, 21));
}

// 159: the update mark, 22 x 22, drawn over a tile's top right corner when a newer version of
// its program is offered: a round badge with an arrow pointing up.
QImage UpdateMark() {
  const QSize size(22, 22);
  QImage img = NewImage(size.width(), size.height());
  QPainter p(&img);
  Prepare(p);
  const QPointF c(11, 10.5);
  const qreal r = 8.5;
  p.drawImage(QPointF(0, 1), ShadowOf(
                                 size, [&](QPainter& s) { s.drawEllipse(c, r, r); },
                                 QColor(60, 20, 0, 90), 1));
  QLinearGradient g(0, c.y() - r, 0, c.y() + r);
  g.setColorAt(0, QColor(255, 150, 60));
  g.setColorAt(1, QColor(232, 84, 28));
  p.setPen(QPen(Qt::white, 1.4));
  p.setBrush(g);
  p.drawEllipse(c, r, r);
  p.setPen(StrokePen(Qt::white, 1.9));
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(c.x(), c.y() + 4.5), QPointF(c.x(), c.y() - 4));
  QPainterPath head;
  head.moveTo(c.x() - 4, c.y() - 0.5);
  head.lineTo(c.x(), c.y() - 4.5);
  head.lineTo(c.x() + 4, c.y() - 0.5);
  p.drawPath(head);
  return img;
}

// 162: the installed mark, 20 x 20, drawn in a tile's bottom right corner when its program is
// installed: a green round badge with a white tick.
QImage InstalledMark() {
  const QSize size(20, 20);
  QImage img = NewImage(size.width(), size.height());
  QPainter p(&img);
  Prepare(p);
  const QPointF c(10, 9.5);
  const qreal r = 7.5;
  p.drawImage(QPointF(0, 1), ShadowOf(
                                 size, [&](QPainter& s) { s.drawEllipse(c, r, r); },
                                 QColor(0, 50, 20, 90), 1));
  QLinearGradient g(0, c.y() - r, 0, c.y() + r);
  g.setColorAt(0, QColor(64, 196, 104));
  g.setColorAt(1, QColor(22, 138, 64));
  p.setPen(QPen(Qt::white, 1.4));
  p.setBrush(g);
  p.drawEllipse(c, r, r);
  p.setPen(StrokePen(Qt::white, 1.8));
  p.setBrush(Qt::NoBrush);
  QPainterPath tick;
  tick.moveTo(c.x() - 3.6, c.y() + 0.2);
  tick.lineTo(c.x() - 1.0, c.y() + 2.8);
  tick.lineTo(c.x() + 3.8, c.y() - 2.6);
  p.drawPath(tick);
  return img;
}

// Every picture of the skin by its resource id, at the scale g_scale.
std::map<int, QImage> DrawPictures() {
  std::map<int, QImage> png;
  png[132] = Header();
  png[133] = Footer();
  png[134] = CaptionButton(38, true, QColor());
  png[135] = CaptionButton(38, true, QColor(232, 72, 60));
  png[136] = CaptionButton(38, true, QColor(196, 46, 36));
  png[137] = CaptionButton(36, false, QColor());
  png[138] = CaptionButton(36, false, QColor(255, 255, 255, 56));
  png[139] = CaptionButton(36, false, QColor(0, 40, 90, 46));
  png[140] = Edge(true);
  png[141] = Title();
  png[142] = Edge(false);
  png[143] = House();
  png[144] = MessagePanel();
  png[145] = Logo();
  png[146] = TileFrame(true, true, Symbol::Stop);
  png[147] = TileFrame(true, false, Symbol::None);
  png[148] = TileFrame(false, false, Symbol::None);
  png[149] = TileFrame(true, true, Symbol::Play);
  png[158] = TileFrame(true, false, Symbol::Install);
  png[161] = TileFrame(true, false, Symbol::Pause);
  png[150] = ProgramIcon(QColor(52, 200, 196), QColor(16, 132, 140), GlyphNotes);
  png[151] = ProgramIcon(QColor(46, 168, 250), QColor(10, 108, 214), GlyphSystemInfo);
  png[152] = ProgramIcon(QColor(112, 128, 250), QColor(58, 70, 204), GlyphClock);
  png[153] = ProgramIcon(QColor(255, 190, 70), QColor(228, 128, 16), GlyphPassword);
  png[154] = ProgramIcon(QColor(250, 104, 164), QColor(204, 48, 112), GlyphColorPicker);
  png[155] = ProgramIcon(QColor(70, 212, 132), QColor(24, 150, 84), GlyphRename);
  png[156] = ProgramIcon(QColor(255, 134, 100), QColor(226, 78, 52), GlyphShredder);
  png[157] = ProgramIcon(QColor(170, 124, 250), QColor(112, 64, 214), GlyphCapture);
  png[159] = UpdateMark();
  png[162] = InstalledMark();
  png[160] = ProgramIcon(QColor(150, 164, 184), QColor(92, 106, 128), GlyphParcel);
  return png;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s RESOURCES_DIR [--sheet FILE] [--mock FILE]\n", argv[0]);
    return 2;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(root + "/png");
  QDir().mkpath(root + "/icon");

  std::map<int, QImage> png = DrawPictures();
  g_scale = 2;
  const std::map<int, QImage> png2x = DrawPictures();
  g_scale = 1;

  bool ok = true;
  std::map<QString, QImage> named;
  for (const auto& [id, img] : png) {
    ok = Save(img, QString("%1/png/%2.png").arg(root).arg(id)) && ok;
    ok = Save(png2x.at(id), QString("%1/png/%2@2x.png").arg(root).arg(id)) && ok;
    named[QString::number(id)] = img;
  }
  // 256 is the icon itself; the others are drawn at their own size rather than scaled, for the
  // window and tray and for the desktop's icon theme (48, 64, 128 and 256).
  for (int px : {256, 128, 64, 48, 32, 16}) {
    QImage icon = AppIcon(px);
    const QString name = px == 256 ? QString("128") : QString("128_%1").arg(px);
    ok = Save(icon, QString("%1/icon/%2.png").arg(root, name)) && ok;
    if (px != 256) named["icon " + QString::number(px)] = icon;
  }
  for (int i = 2; i + 1 < argc; i += 2) {
    if (QString(argv[i]) == "--sheet") ok = Save(Sheet(named), argv[i + 1]) && ok;
    if (QString(argv[i]) == "--mock") ok = Save(Mock(png, AppIcon(32)), argv[i + 1]) && ok;
  }
  return ok ? 0 : 1;
}
