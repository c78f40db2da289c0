// Numeric ids of the pictures and the icon compiled into the program (see resources/png and
// resources/icon; tools/art draws them).
#pragma once

namespace resource_ids {

inline constexpr int kAppIcon = 128;  // 256 x 256; drawn also at 128, 64, 48, 32 and 16

inline constexpr int kHeader = 132;          // 700 x 114, stretched to the window width
inline constexpr int kFooter = 133;          // 895 x 31, stretched to the window width
inline constexpr int kCloseNormal = 134;     // 38 x 25, white cross on transparent
inline constexpr int kCloseHover = 135;      // white cross on red
inline constexpr int kClosePressed = 136;    // white cross on darker red
inline constexpr int kMinimizeNormal = 137;  // 36 x 25, white bar on transparent
inline constexpr int kMinimizeHover = 138;   // white bar on a light veil
inline constexpr int kMinimizePressed = 139;
inline constexpr int kLeftEdge = 140;        // 4 x 455
inline constexpr int kTitle = 141;           // title lettering
inline constexpr int kRightEdge = 142;       // 4 x 455
inline constexpr int kHouse = 143;           // 23 x 23
inline constexpr int kMessagePanel = 144;    // 359 x 134, key-coloured corner pixels
inline constexpr int kLogo = 145;            // 355 x 71, logo with slogan
inline constexpr int kFrameBusyHover = 146;  // 80 x 80 tile frames
inline constexpr int kFrameBusy = 147;
inline constexpr int kFrameIdle = 148;
inline constexpr int kFrameIdleHover = 149;
inline constexpr int kFrameInstalling = 158;  // veil, unpacking symbol and "安装中"
inline constexpr int kUpdateMark = 159;       // 22 x 22 badge over a tile's top right corner
inline constexpr int kFramePaused = 161;      // a tile frame with a pause symbol
inline constexpr int kInstalledMark = 162;    // 20 x 20 tick in a tile's bottom right corner
// 50 x 50, the picture of a program whose own icon is missing or cannot be used.
inline constexpr int kIconDefault = 160;

// Program icons, 50 x 50, one per catalogue entry in catalogue order.
inline constexpr int kIconNotes = 150;        // note page and pencil
inline constexpr int kIconSystemInfo = 151;   // monitor with a pulse line
inline constexpr int kIconClock = 152;        // alarm clock
inline constexpr int kIconPassword = 153;     // padlock with a hidden password
inline constexpr int kIconColorPicker = 154;  // eyedropper and drop
inline constexpr int kIconRename = 155;       // name fields with a text cursor
inline constexpr int kIconShredder = 156;     // sheet cut into strips
inline constexpr int kIconScreenshot = 157;   // capture corners and lens

// True when the compiled-in pictures are present (they are linked in with this library).
bool PicturesLinked();

}  // namespace resource_ids
