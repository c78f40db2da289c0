// What every skinned control shares: the pointer states, the command hand-off to the parent,
// the palette and fonts, loading the compiled-in pictures, the window shape cut from
// key-coloured corner pixels, and the synchronous repaint.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QRegion>
#include <QString>

#include <cstdint>

class QKeyEvent;
class QPainter;
class QWidget;

// Pointer state of a skinned button.
enum ButtonState : int { Normal = 0, Hover = 1, Pressed = 2 };

// Receives the command of a skinned control: a window that hosts skinned controls implements
// this, and a control whose parent widget implements it calls OnCommand(control id)
// synchronously when it is clicked.
class CommandTarget {
 public:
  virtual ~CommandTarget() = default;
  virtual void OnCommand(int id) = 0;
};

// Enter and Escape as a dialog takes them: target receives the OK (1) or Cancel (2) command.
// Returns false for any other key, which the caller passes on.
bool SendDialogKeyCommand(CommandTarget* target, const QKeyEvent* event);

// Colours travel between the window parts as colour references, 0x00BBGGRR (red in the low
// byte), and are drawn opaque.
using ColorRef = std::uint32_t;
QColor ColorFromRef(ColorRef ref);

namespace skin {
inline constexpr ColorRef kAccentRef = 0xEF920A;  // red 10, green 146, blue 239
inline constexpr ColorRef kKeyRef = 0xFF00FF;     // transparent key of window shapes
inline constexpr QRgb kWindowBack = 0xFFEFF6FC;   // behind tiles and captions
inline constexpr QRgb kAccent = 0xFF0A92EF;       // caption-bar backing, percentage, captions
inline constexpr QRgb kCaptionHover = 0xFF0000FF; // caption text under the pointer
inline constexpr QRgb kWhite = 0xFFFFFFFF;        // text on coloured buttons, message text
inline constexpr QRgb kButtonBorder = 0xFFE4F1F7; // outline of coloured buttons
inline constexpr QRgb kKey = 0xFFFF00FF;

// Font style bits.
inline constexpr int kRegular = 0;
inline constexpr int kBold = 1;
inline constexpr int kUnderline = 4;

// Side of the corner squares that ApplyCornerRegion scans.
inline constexpr int kCornerSize = 6;
}  // namespace skin

// A font by family, size in pixels and style bits (skin::kBold, skin::kUnderline).
QFont SkinFont(const QString& family, int pixelSize, int style);

// Maps the family names the skin uses ("黑体", "宋体", "Arial", and the dialog font) onto the
// installed fonts. Call once at start-up, after the application object exists.
void InstallFontSubstitutions();

// Decodes the picture stored under (id, type); type names match without regard to case
// ("png" and "PNG" find :/png/<id>.png). On a screen of more than one device pixel per logical
// pixel the picture's @2x variant (:/png/<id>@2x.png, drawn at twice the size) is taken when
// present, with a device pixel ratio of 2, so it draws at the same logical size, sharply.
// Returns false and leaves `out` untouched when there is no such picture. A picture that is
// present but does not decode still returns true and gives a null image (size 0 x 0, draws
// nothing).
bool LoadImageResource(int id, const QString& type, QImage& out);

// A picture's size in logical pixels: its pixels divided by its device pixel ratio.
QSize LogicalSize(const QImage& picture);

// The picture's own pixels that show the logical area `area` of it.
QRect PictureRect(const QImage& picture, const QRect& area);

// The application icon stored under `id` (:/icon/<id>.png and its hand-sized smaller
// versions); a null icon when absent.
QIcon LoadIconResource(int id);

// The shape of a window of size w x h whose face is `surface`: the rectangle (0, 0, w, h) less
// every pixel of the four 6 x 6 corner squares that has exactly the key colour.
QRegion CornerRegion(const QImage& surface, int w, int h);

// Reshapes `window` after the face drawn on `surface` (its client size): see CornerRegion.
// Returns the region given to the window.
QRegion ApplyCornerRegion(QWidget* window, const QImage& surface);

// Invalidates the whole window and repaints it before returning.
void RepaintNow(QWidget* window);

// The keyboard focus ring: a two-pixel line of `color` just inside `area`, with a one-pixel
// contrasting rim, so it shows on the light face and on the blue header alike.
void DrawFocusRing(QPainter& painter, const QRect& area, const QColor& color);

// Lettering drawn over the skin's pictures, with the look the pictures' own lettering has: a
// soft dark shadow (blue-black at `shadowAlpha`, blurred over about a pixel) one pixel below
// the text. `baseline` is where the text's baseline starts, in the painter's coordinates.
void DrawShadowedText(QPainter& painter, const QPointF& baseline, const QFont& font, const QString& text,
                      const QColor& color, int shadowAlpha);

// `font`, made smaller a pixel at a time (not below `smallest` pixels) until `text` fits in
// `width` pixels: a translation longer than the original keeps to the original's place.
QFont FitFont(QFont font, const QString& text, qreal width, int smallest);

// WCAG relative luminance of an opaque colour (0 black to 1 white), and the contrast ratio of
// two colours (1 to 21): what tells whether a text can be read on what lies under it.
double RelativeLuminance(const QColor& color);
double ContrastRatio(const QColor& a, const QColor& b);
